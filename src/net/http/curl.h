#pragma once
// libcurl as every HTTP client of the application sets it up.
#include <curl/curl.h>

#include <memory>

namespace quarn::net::http {

// Initialises libcurl for the process, once (safe from any thread).
void curl_global();

struct CurlEasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// A new easy handle (libcurl initialised first), or null when libcurl could
// not make one.
CurlEasy new_easy();

// Verifies the server's certificate chain and host name; the trust store is
// the file named by SSL_CERT_FILE when set (OpenSSL's usual override), else
// the system's.
void verify_tls(CURL* curl);

// Appends one "Name: value" line to a header list.
void append_header(CurlHeaders& list, const char* line);

}  // namespace quarn::net::http
