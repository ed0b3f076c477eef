/*
 * Shared libcurl setup: initialisation once per process, easy handles made after it, TLS
 * verification options, and a header list that stays owned by its smart pointer while it grows.
 */
#include "net/http/curl.h"

#include <cstdlib>
#include <new>

namespace quarn::net::http {

void curl_global() {
  // The lambda-initialised static makes curl_global_init run once, thread-safely under C++ rules.
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

CurlEasy new_easy() {
  curl_global();
  return CurlEasy(curl_easy_init());
}

void verify_tls(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
}

void append_header(CurlHeaders& list, const char* line) {
  // On success libcurl returns the list head; release then reset hands it back without freeing
  // nodes. On null, the old list stays owned.
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

}  // namespace quarn::net::http
