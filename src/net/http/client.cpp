/*
 * Runs HTTP exchanges through libcurl easy handles that a client keeps in a small pool and reuses.
 * send takes an idle handle or makes one, points a per-call Exchange at the request, and configure
 * installs the callbacks. The header, body, read, seek and progress callbacks reach that Exchange
 * through libcurl's user pointers: on_header picks out the final head, on_write and on_read stream
 * the bodies, and on_progress checks the cancel flag and reports upload progress. The socket
 * callbacks keep the handle's list of open sockets. After curl_easy_perform the handle is reset
 * and pooled before any exception a callback stored is rethrown.
 */
#include "net/http/client.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/send_queue.h"
#include "util/decimal.h"
#include "util/error.h"
#include "util/net_timeouts.h"

namespace quarn::net::http {

namespace {

// Idle handles kept per client; more parallel requests open their own.
constexpr size_t kIdleHandles = 4;

void ensure_curl_global() {
  // The static runs curl_global_init once per process, and C++ makes that initialisation
  // thread-safe; a failed code is kept, so every later call throws the same error again.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw Error(curl_easy_strerror(rc));
}

// The sockets libcurl opened for a handle's connections and has not closed
// yet: the handle's connection cache keeps them across its requests.
struct Sockets {
  std::vector<curl_socket_t> open;
};

// Per-send state shared by the callbacks; it lives on send's stack for the length of
// curl_easy_perform, and request and sockets must be set before configure reads them.
struct Exchange {
  const Request* request = nullptr;
  Sockets* sockets = nullptr;
  // A streamed body's bytes handed to libcurl, and the same with the chunk
  // framing that goes on the wire with them.
  uint64_t body_given = 0;
  uint64_t wire_given = 0;
  Result result;
  // Fields of the head now arriving, cleared at each status line, because interim 1xx heads and
  // followed redirect heads come before the final one.
  long block_status = 0;
  std::optional<uint64_t> block_length;
  bool block_location = false;
  // Set when on_write refused a body nobody reads, so that send can tell this deliberate write
  // error from a real one.
  bool body_left_unread = false;
  // A callback's exception, kept because it cannot unwind through libcurl's C frames; send
  // rethrows it.
  std::exception_ptr thrown;
};

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  // The length check comes first, so strncasecmp never reads past the end of a line that is not
  // null-terminated.
  return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// A Content-Length header's value, between the colon and the line's end.
std::optional<uint64_t> parse_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // Example: " 1234\r\n" is trimmed to "1234" before it is parsed.
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return util::parse_decimal_u64(v);
}

// The answers libcurl follows when it follows redirects (with a Location).
bool is_redirect(long status) {
  // A head with one of these codes and a Location is passed over by on_header only when redirects
  // are enabled.
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Once the final head is taken, later header lines such as chunked trailers change nothing.
  if (x->result.head_complete) return n;  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (an interim 1xx one may come first).
    x->block_status = 0;
    x->block_length.reset();
    x->block_location = false;
    size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 4 <= line.size()) {
      long code = 0;
      bool digits = true;
      // Example: in "HTTP/1.1 404 Not Found\r\n" the space is at index 8, and characters 9 to 11
      // give 404. Without three digits the status stays 0, so that head can never count as final.
      for (size_t i = space + 1; i < space + 4; ++i) {
        digits = digits && line[i] >= '0' && line[i] <= '9';
        code = code * 10 + (line[i] - '0');
      }
      if (digits) x->block_status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    // The head of a redirect that libcurl follows is not the final one.
    const bool followed = x->block_location && x->request->max_redirects > 0 && is_redirect(x->block_status);
    // The first head that is neither 1xx nor followed is final, and head_complete freezes it.
    if (x->block_status >= 200 && !followed) {
      x->result.head = Head{x->block_status, x->block_length};
      x->result.head_complete = true;
      if (x->request->on_head) {
        try {
          x->request->on_head(x->result.head);
        } catch (...) {
          x->thrown = std::current_exception();
          // Returning fewer bytes than were given makes libcurl abort the transfer.
          return 0;
        }
      }
    }
  } else if (starts_with_nocase(line, "content-length:")) {
    // 15 is the length of "content-length:". The last such header of a head wins, and one that
    // does not parse leaves no length.
    x->block_length = parse_length(line.substr(15));
  } else if (starts_with_nocase(line, "location:")) {
    x->block_location = true;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Returning 0 makes libcurl fail with CURLE_WRITE_ERROR, which send reports as a finished
  // exchange that has only its head. This ends requests without on_body, and non-2xx answers
  // without read_any_status, at the first body bytes.
  if ((!x->result.head.success() && !x->request->read_any_status) || !x->request->on_body) {
    x->body_left_unread = true;
    return 0;
  }
  try {
    x->request->on_body(std::string_view(data, n));
  } catch (...) {
    x->thrown = std::current_exception();
    return 0;
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // Answering 0 tells libcurl the upload has ended.
  if (!x->request->body) return 0;
  try {
    const size_t n = x->request->body(buffer, size * count);
    // A chunk goes out as its length in hex, CRLF, the bytes, CRLF; the
    // last one as "0", CRLF, CRLF.
    size_t digits = 1;
    // Example: n = 300 (0x12c) has 3 hex digits, so the wire carries 300 + 3 + 4 = 307 bytes. The
    // final n = 0 counts 1 + 4 = 5.
    for (size_t v = n; v >= 16; v /= 16) ++digits;
    x->body_given += n;
    x->wire_given += n + digits + 4;
    return n;
  } catch (...) {
    x->thrown = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* x = static_cast<Exchange*>(user);
  // Only a rewind to the start is supported. The counters are cleared so progress counts from 0
  // again; an exception here becomes CURL_SEEKFUNC_FAIL and is not kept in thrown.
  if (offset != 0 || origin != SEEK_SET || !x->request->rewind) return CURL_SEEKFUNC_CANTSEEK;
  try {
    x->body_given = 0;
    x->wire_given = 0;
    return x->request->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  } catch (...) {
    return CURL_SEEKFUNC_FAIL;
  }
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* sockets = static_cast<Sockets*>(user);
  // The socket is opened here instead of by libcurl, so its descriptor can be listed for
  // body_taken; SOCK_CLOEXEC keeps it out of child processes.
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) sockets->open.push_back(fd);
  return fd;
}

int on_close_socket(void* user, curl_socket_t fd) {
  auto* sockets = static_cast<Sockets*>(user);
  // The number is dropped from the list before it is closed, so a later socket reusing that number
  // is not counted twice.
  std::erase(sockets->open, fd);
  return ::close(fd);
}

// The body bytes the server has taken: the bytes libcurl sent (`sent`,
// chunk framing included) less what the socket still holds unsent or
// unacknowledged, without the framing's share. libcurl does not name the
// connection in use while a request runs; the handle's idle connections
// hold nothing unsent, so the queues of all its sockets are summed.
uint64_t body_taken(const Exchange& x, curl_off_t sent) {
  // Nothing is reported before a chunk has been handed over, which also keeps the division below
  // from dividing by zero.
  if (sent <= 0 || x.wire_given == 0) return 0;
  uint64_t wire = static_cast<uint64_t>(sent);
  uint64_t queued = 0;
  for (curl_socket_t fd : x.sockets->open) queued += platform::unacknowledged_bytes(fd);
  wire = wire > queued ? wire - queued : 0;
  // Example: 10000 body bytes given as 10040 on the wire, with 8000 sent and 2000 queued, leaves a
  // wire count of 6000. That gives 6000 × 10000 / 10040 ≈ 5976. The long double keeps the product
  // from overflowing 64 bits.
  const auto body = static_cast<uint64_t>(static_cast<long double>(wire) * x.body_given / x.wire_given);
  // Capped so that the report never exceeds what the body callback has produced.
  return std::min(body, x.body_given);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(user);
  if (x->request->cancel && x->request->cancel->load(std::memory_order_relaxed)) {
    x->result.cancelled = true;
    // A nonzero return aborts the transfer, and cancelled tells send why.
    return 1;
  }
  if (x->request->on_sent && x->request->body) {
    try {
      x->request->on_sent(body_taken(*x, ulnow));
    } catch (...) {
      x->thrown = std::current_exception();
      return 1;
    }
  }
  return 0;
}

// The one setup of every request's handle.
void configure(CURL* h, Exchange& x, curl_slist* headers, char* errbuf) {
  const Request& r = *x.request;
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  // Stops libcurl from using signals, for example for name-lookup time-outs, which matters when
  // several threads send at once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.allow_http ? "http,https" : "https");
  // Redirects may only lead to https, even when the first URL was plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  if (r.max_redirects > 0) curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // OpenSSL's usual override of the system trust store.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(util::connect_timeout().count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Aborts when less than 1 byte per second moves for the whole I/O time-out.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, util::timeout_seconds(util::io_timeout()));
  if (r.total_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout->count()));
  // errbuf belongs to send's stack and must outlive curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  // Bodies arrive in pieces of up to this size (libcurl's default is 16 KiB):
  // fewer, larger writes for a download.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  // Progress reports must be on, or on_progress, and with it the cancel check, never runs.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  // The header list is not freed by libcurl; send frees it only after the handle has been reset.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, x.sockets);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, x.sockets);
  if (r.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    // Without a body a zero length is declared, so the PUT goes out empty instead of chunked.
    if (!r.body) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
    if (r.rewind) {
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
    }
  } else if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy, so the payload must stay alive through the perform; it does, as
    // part of the request.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.payload.size()));
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Any other method, such as DELETE, is sent as given.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
}

}  // namespace

// curl is null when curl_easy_init fails; take_handle checks this before handing the handle out.
struct Client::Handle {
  CURL* curl = curl_easy_init();
  // Its address is given to the socket callbacks; the handle is not copyable and is held by
  // pointer, so that address stays valid.
  Sockets sockets;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The connections close with their handle (the socket callbacks were
  // reset with the handle's options after its last request).
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

std::shared_ptr<Client> Client::create() {
  ensure_curl_global();
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<Client> client(new Client());
  // One handle up front, so that a client that cannot work fails here.
  Handle* h = client->take_handle();
  if (!h) throw Error("could not start the HTTP client");
  client->give_back(h);
  return client;
}

Client::~Client() {
  // Only idle handles are deleted here, since a handle in use is not in idle_.
  for (Handle* h : idle_) delete h;
}

Client::Handle* Client::take_handle() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The handle returned last is reused first, so its cached connections are the most recent.
    if (!idle_.empty()) {
      Handle* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  // A new handle is made outside the lock; null is returned when curl_easy_init failed.
  auto h = std::make_unique<Handle>();
  return h->curl ? h.release() : nullptr;
}

void Client::give_back(Handle* handle) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // At most kIdleHandles are kept; a surplus handle is deleted outside the lock, and its
    // connections close with it.
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  delete handle;
}

Result Client::send(const Request& request) {
  Exchange x;
  x.request = &request;
  Handle* handle = take_handle();
  if (!handle) {
    x.result.failure = "could not start the HTTP client";
    return x.result;
  }
  CURL* h = handle->curl;
  x.sockets = &handle->sockets;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // libcurl drops a header given as "Name:"; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if ((request.method == "PUT" && request.body) || request.method == "POST") {
    // "Expect:" with no value stops libcurl from sending "Expect: 100-continue", so the body
    // follows the head without a wait.
    headers = curl_slist_append(headers, "Expect:");
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(h, x, headers, errbuf);
  CURLcode rc = curl_easy_perform(h);
  // The reset clears every callback and pointer into this call's stack before the handle is
  // pooled; libcurl keeps the connection cache across a reset.
  curl_easy_reset(h);
  give_back(handle);
  curl_slist_free_all(headers);
  // A callback's exception wins over any libcurl code; by this point the handle is already back in
  // the pool and the headers are freed.
  if (x.thrown) std::rethrow_exception(x.thrown);
  // This is the abort on_write caused: the result keeps its head and has no failure.
  if (rc == CURLE_WRITE_ERROR && x.body_left_unread) return x.result;
  if (rc != CURLE_OK) {
    x.result.cut_short = rc == CURLE_PARTIAL_FILE;
    if (x.result.cancelled) {
      x.result.failure = "Transfer cancelled";
    } else {
      // errbuf holds libcurl's detailed message when it wrote one; otherwise the generic text for
      // the code is used.
      x.result.failure = *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
  }
  return x.result;
}

std::string status_text(long code) {
  const char* reason = nullptr;
  switch (code) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  // Example: 299 gives "299 <unknown status code>".
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

}  // namespace quarn::net::http
