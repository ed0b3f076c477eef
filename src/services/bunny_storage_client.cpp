/*
 * Talks to the Bunny Storage HTTP API. create checks the endpoint and access key and builds the
 * HTTP client, and url_for turns a remote path into a percent-encoded URL under the zone. send
 * adds the access key to each request and turns status and transport failures into error texts.
 * Listings are JSON arrays that parse_bunny_listing turns into FileItem rows, and exists,
 * file_mtime and ensure_dir answer from a listing of the parent folder. Uploads stream a local
 * file as the request body; downloads write into a StagedDownload made only after a successful
 * head. Error texts quoting the client or the service pass through describe, which masks the
 * access key.
 */
#include "services/bunny_storage_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "models/transfer.h"
#include "services/staged_download.h"
#include "util/unique_fd.h"
#include "util/error.h"
#include "util/remote_limits.h"
#include "util/secret_mask.h"
#include "util/json.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace quarn::services {

namespace {

// A listing is read whole before it is parsed; beyond this it is refused
// rather than filling memory.

constexpr const char* kEndpointRule =
    "Bunny Storage requires an HTTPS endpoint without embedded credentials, query or fragment";

// Owns one CURLU handle, freed when it leaves scope; copying is deleted so the handle is freed
// once.
struct CurlUrl {
  CURLU* u = curl_url();
  ~CurlUrl() { curl_url_cleanup(u); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  // The part's text, or none when the URL does not have it.
  std::optional<std::string> get(CURLUPart part) const {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, 0) != CURLUE_OK) return std::nullopt;
    std::string out(p);
    curl_free(p);
    return out;
  }
};

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Everything but unreserved printable ASCII and the sub-delimiters that a
// path segment may carry as they are.
bool needs_encoding(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '\\': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// Each byte that needs it becomes '%' and two upper-case hex digits: a space gives %20 and '/'
// gives %2F. Each byte of a multi-byte UTF-8 character is encoded on its own.
std::string encode_segment(std::string_view segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (needs_encoding(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Marked noreturn, so read_member's catch needs no value after it.
[[noreturn]] void listing_fault(const std::string& why) { throw Error("Bunny list parse failed: " + why); }

template <class Reader>
auto read_member(Reader reader, const Json& v) -> decltype(reader(v)) {
  try {
    return reader(v);
  } catch (const Error& e) {
    listing_fault(e.text());
  }
}

std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_member(read_string, v);
}

// "%Y-%m-%d %H:%M" of the wall clock written in an RFC 3339 text.
std::optional<std::string> rfc3339_wall_clock(std::string_view s) {
  // Once the text parses, keeps the first 10 characters and the 5 after the separator:
  // YYYY-MM-DDThh:mm:ssZ gives YYYY-MM-DD hh:mm.
  if (!parse_rfc3339(s)) return std::nullopt;
  return std::string(s.substr(0, 10)) + " " + std::string(s.substr(11, 5));
}

// Line breaks or other control characters in the key would end the header
// early and let the rest pass as headers of its own.
bool has_control_character(std::string_view s) {
  for (unsigned char c : s) {
    // A tab is let through; every other C0 control character and DEL counts.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// A listed checksum as lower-case hexadecimal when it is a SHA-256 digest
// (64 hexadecimal digits, the service writes them in upper case); anything
// else is no checksum.
std::optional<std::string> sha256_text(const std::optional<std::string>& text) {
  if (!text || text->size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (char c : *text) {
    if (c >= '0' && c <= '9') {
      out += c;
    } else if (c >= 'a' && c <= 'f') {
      out += c;
    } else if (c >= 'A' && c <= 'F') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string normalize_bunny_endpoint(std::string_view endpoint) {
  std::string_view t = trim_unicode_space(endpoint);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return kBunnyMainEndpoint;
  if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) return std::string(t);
  return "https://" + std::string(t);
}

std::string normalize_bunny_zone(std::string_view zone) { return trim_slashes(zone); }

BunnyStorageSession BunnyStorageSession::create(std::string_view endpoint, std::string_view storage_zone_name,
                                                std::string access_key) {
  std::string text = normalize_bunny_endpoint(endpoint);
  {
    CurlUrl url;
    CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, text.c_str(), 0);
    if (rc != CURLUE_OK) throw Error(std::string("Invalid Bunny Storage endpoint: ") + curl_url_strerror(rc));
    // A '?' or '#' anywhere starts a query or fragment, even an empty one;
    // an '@' before the path means user information.
    const size_t authority = text.find("://") + 3;
    const std::string_view rest = std::string_view(text).substr(authority);
    const std::string_view host_part = rest.substr(0, rest.find('/'));
    if (url.get(CURLUPART_SCHEME) != "https" || !url.get(CURLUPART_HOST) || text.find_first_of("?#") != std::string::npos ||
        host_part.find('@') != std::string_view::npos) {
      throw Error(kEndpointRule);
    }
  }
  // The key goes into a header as it is, so control characters are refused before any request
  // exists.
  if (has_control_character(access_key)) {
    throw Error("Bunny Storage access key must not contain line breaks or other control characters");
  }
  BunnyStorageSession s;
  try {
    s.client_ = net::http::Client::create();
  } catch (const Error& e) {
    throw Error(wrap_error("Create Bunny Storage client", e.text()));
  }
  s.endpoint_ = std::move(text);
  s.storage_zone_name_ = normalize_bunny_zone(storage_zone_name);
  s.access_key_ = std::move(access_key);
  return s;
}

std::string BunnyStorageSession::url_for(std::string_view path, bool is_folder) const {
  std::string base = endpoint_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += '/';
  CurlUrl url;
  CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, base.c_str(), 0);
  if (rc != CURLUE_OK) throw Error(std::string("Invalid Bunny endpoint: ") + curl_url_strerror(rc));
  // The endpoint's own path stays in front: drop only the empty last piece.
  // (The pieces are appended as text: the URL parser would rewrite their
  // escapes in lower case.)
  std::string out = url.get(CURLUPART_URL).value_or(base);
  if (!out.empty() && out.back() == '/') out.pop_back();
  auto push = [&](std::string_view piece) {
    if (piece == "." || piece == "..") return;
    out += '/';
    out += encode_segment(piece);
  };
  // The zone is pushed as one piece, so a '/' inside it is encoded as %2F rather than splitting
  // it.
  push(storage_zone_name_);
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) push(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (is_folder) out += '/';
  return out;
}

std::string BunnyStorageSession::describe(const std::string& failure) const {
  return util::mask_secret(failure, access_key_, "***");
}

net::http::Result BunnyStorageSession::send(net::http::Request request, std::string_view prefix) const {
  // The key goes first among the headers, and describe keeps it out of failure texts.
  request.headers.insert(request.headers.begin(), {"AccessKey", access_key_});
  net::http::Result r = client_->send(request);
  // The checks run in order: a cancel wins over any status, and a received non-success status wins
  // over the client's failure text. A missing head gives the masked failure. A failure after a
  // successful head stays in the result for the caller.
  if (r.cancelled) throw Error("Transfer cancelled");
  if (r.head_complete && !r.head.success()) {
    throw Error(std::string(prefix) + ": HTTP " + net::http::status_text(r.head.status));
  }
  if (!r.head_complete) throw Error(wrap_error(prefix, describe(r.failure.value_or("no response"))));
  return r;
}

std::vector<models::FileItem> BunnyStorageSession::list_dir(std::string_view path,
                                                            const std::atomic<bool>* cancel) const {
  net::http::Request request;
  request.url = url_for(path, true);
  request.cancel = cancel;
  std::string body;
  request.on_body = [&body](std::string_view piece) {
    // The cap is checked before appending, so body never grows past util::kMaxListingBytes.
    if (body.size() + piece.size() > util::kMaxListingBytes) throw Error(util::listing_too_many_bytes_text());
    body.append(piece);
  };
  net::http::Result r = send(std::move(request), "Bunny list failed");
  // A failure here came after a successful status, while the body arrived, and is reported as a
  // listing fault.
  if (r.failure) listing_fault(describe(*r.failure));
  try {
    return parse_bunny_listing(body);
  } catch (const Error& e) {
    // A listing's fault quotes what the service sent (a name, a field).
    throw Error(describe(e.text()));
  }
}

void BunnyStorageSession::mkdir(std::string_view path, const std::atomic<bool>* cancel) const {
  net::http::Request request;
  request.cancel = cancel;
  request.method = "PUT";
  request.url = url_for(path, true);
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  send(std::move(request), "Bunny mkdir failed");
}

void BunnyStorageSession::delete_object(std::string_view path, bool is_dir) const {
  net::http::Request request;
  request.method = "DELETE";
  request.url = url_for(path, is_dir);
  send(std::move(request), "Bunny delete failed");
}

// The rows are thrown away; only whether the request and the parse succeed matters.
void BunnyStorageSession::test_connection() const { (void)list_dir("/"); }

bool BunnyStorageSession::exists(std::string_view path, const std::atomic<bool>* cancel) const {
  const std::string name = basename(path);
  // The root or an empty path has no basename and is never listed.
  if (name.empty()) return false;
  // Listed names have their trailing '/' removed, so a folder matches by its bare name.
  for (const auto& row : list_dir(parent_remote_path(path), cancel)) {
    if (row.name == name) return true;
  }
  return false;
}

std::optional<int64_t> BunnyStorageSession::file_mtime(std::string_view path, const std::atomic<bool>* cancel) const {
  try {
    const std::string name = basename(path);
    for (const auto& row : list_dir(parent_remote_path(path), cancel)) {
      // The time is read from the row's modified text, which format_bunny_time builds down to the
      // minute.
      if (row.name == name) return parse_utc_minute(row.modified);
    }
  } catch (const Error&) {
    // A cancel ends the transfer; any other failure is an unknown time.
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
  }
  return std::nullopt;
}

void BunnyStorageSession::ensure_dir(std::string_view path, const std::atomic<bool>* cancel) const {
  try {
    mkdir(path, cancel);
    return;
  } catch (const Error&) {
    // Any other mkdir failure leads to a listing of the parent, where a file of the same name does
    // not count. If no folder matches, `throw;` rethrows the mkdir error, but an error from the
    // listing itself propagates in its place.
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
    const std::string name = basename(path);
    for (const auto& row : list_dir(parent_remote_path(path), cancel)) {
      if (row.name == name && row.is_directory) return;
    }
    throw;
  }
}

uint64_t BunnyStorageSession::upload_file_with_progress(const std::string& local_path, std::string_view remote_path,
                                                        const std::atomic<bool>* cancel,
                                                        const Progress& progress,
                                                        const HeldFolder* source_folder) const {
  util::UniqueFd file = open_upload_source(local_path, source_folder);
  struct stat st {};
  // The size is taken once here; it is the total for every progress call and the value returned,
  // whatever the reads later find.
  if (::fstat(file.get(), &st) != 0) throw Error(wrap_error("Read local file metadata failed", last_os_error_text()));
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  if (progress) progress(0, total);
  uint64_t counted = 0;

  net::http::Request request;
  request.method = "PUT";
  request.url = url_for(remote_path, false);
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.cancel = cancel;
  // One read fills the HTTP client's buffer (the body goes out in few large
  // pieces). A cancel drops the whole buffer, so the service never receives
  // the end of the body.
  request.body = [&](char* buffer, size_t capacity) -> size_t {
    // A read error throws with both prefixes, giving "Bunny upload failed: Read local file failed:
    // {}".
    const ssize_t n = util::read_all(file.get(), buffer, capacity);
    if (n < 0) {
      throw Error(wrap_error("Bunny upload failed", wrap_error("Read local file failed", last_os_error_text())));
    }
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
    return static_cast<size_t>(n);
  };
  // The bytes counted are those the service has taken, not those read.
  request.on_sent = [&](uint64_t taken) {
    // Repeated reports of the same count are dropped, so progress sees only changes.
    if (taken == counted) return;
    counted = taken;
    if (progress) progress(counted, total);
  };
  // If the client resends the body, it starts again from byte 0; a failed seek answers false.
  request.rewind = [&] { return ::lseek(file.get(), 0, SEEK_SET) == 0; };
  send(std::move(request), "Bunny upload failed");
  // When the last on_sent fell short of the full size, the caller still sees completion.
  if (progress && counted < total) progress(total, total);
  return total;
}

uint64_t BunnyStorageSession::download_with_policy(std::string_view remote_path, const std::string& local_path,
                                                   bool allow_replace, const std::atomic<bool>* cancel,
                                                   const Progress& progress,
                                                   std::shared_ptr<const HeldFolder> folder) const {
  net::http::Request request;
  request.url = url_for(remote_path, false);
  request.cancel = cancel;
  std::optional<StagedDownload> staged;
  util::UniqueFd out;
  std::optional<uint64_t> announced;
  uint64_t written = 0;
  // Only a successful answer gets this far: before it nothing local exists.
  request.on_head = [&](const net::http::Head& head) {
    // A non-success head creates nothing, and send then throws the HTTP status.
    if (!head.success()) return;
    // content_length may be absent; then progress reports a total of 0 and no overflow check runs.
    announced = head.content_length;
    if (progress) progress(0, announced.value_or(0));
    const std::filesystem::path parent = std::filesystem::path(local_path).parent_path();
    // With a held folder, staging happens relative to it, so no directories are made by path.
    if (!parent.empty() && !folder) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) throw Error(wrap_error("Create local dir failed", os_error_text(ec.value())));
    }
    staged.emplace(
        StagedDownload::create_in(folder, local_path, allow_replace, inspect_in(folder.get(), local_path)));
    out = staged->writer();
  };
  request.on_body = [&](std::string_view piece) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
    // More than the answer announced: stop at once, as the size check would.
    if (announced && written + piece.size() > *announced) {
      throw Error("Incomplete download: received " + std::to_string(written + piece.size()) + " bytes, expected " +
                  std::to_string(*announced));
    }
    if (!util::write_all(out.get(), piece)) throw Error(wrap_error("Write local file failed", last_os_error_text()));
    written += piece.size();
    if (progress) progress(written, announced.value_or(0));
  };
  net::http::Result r = send(std::move(request), "Bunny download failed");
  // A body cut short before its announced length is left to the size check
  // of the publication, which names both counts.
  if (r.failure && !(r.cut_short && announced)) throw Error(wrap_error("Read Bunny download failed", describe(*r.failure)));
  // staged is empty only when on_head never ran for a successful answer.
  if (!staged) throw Error("Bunny download failed: no answer");
  // The file is closed before the last cancel check and publish, so a close error stops the
  // download before anything is published.
  if (out.close() != 0) throw Error(wrap_error("Flush local file failed", last_os_error_text()));
  if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
  staged->publish(announced);
  return written;
}

std::vector<models::FileItem> parse_bunny_listing(std::string_view body) {
  Json doc;
  try {
    doc = parse_json_strict(body);
  } catch (const Error& e) {
    listing_fault(e.text());
  }
  if (!doc.is_array()) listing_fault(invalid_type_text(doc, "a sequence"));
  // The entry cap is checked before space is reserved for the rows.
  if (doc.size() > util::kMaxListingEntries) throw Error(util::listing_too_many_entries_text());
  std::vector<models::FileItem> rows;
  rows.reserve(doc.size());
  for (const Json& entry : doc) {
    if (!entry.is_object()) listing_fault(invalid_type_text(entry, "struct BunnyEntry"));
    std::optional<std::string> object_name, last_changed, guid, checksum;
    std::optional<uint64_t> length;
    std::optional<bool> is_directory;
    std::unordered_set<std::string> seen;
    // Only the six known keys are read and others are ignored. A known key repeated in one object
    // fails the whole listing.
    for_each_member(entry, [&](const std::string& key, const Json& v) {
      const bool known = key == "ObjectName" || key == "Length" || key == "LastChanged" || key == "Guid" ||
                         key == "Checksum" || key == "IsDirectory";
      if (!known) return;
      if (!seen.insert(key).second) listing_fault("duplicate field `" + key + "`");
      if (key == "ObjectName") {
        object_name = read_member(read_string, v);
      } else if (key == "Length") {
        // A null Length counts as absent and gives size 0.
        if (!v.is_null()) length = read_member(read_u64, v);
      } else if (key == "LastChanged") {
        last_changed = read_optional_text(v);
      } else if (key == "Guid") {
        guid = read_optional_text(v);
      } else if (key == "Checksum") {
        checksum = read_optional_text(v);
      } else {
        is_directory = read_member(read_bool, v);
      }
    });
    if (!object_name) listing_fault("missing field `ObjectName`");
    if (!is_directory) listing_fault("missing field `IsDirectory`");
    models::FileItem item;
    std::string_view name = *object_name;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    item.name = std::string(name);
    item.size = length.value_or(0);
    item.modified = format_bunny_time(last_changed);
    if (last_changed) {
      // The service writes its times in UTC without a zone.
      item.exact_mtime = rfc3339_seconds(*last_changed);
      // The text is tried as given, then with "Z" appended.
      if (!item.exact_mtime) item.exact_mtime = rfc3339_seconds(*last_changed + "Z");
    }
    item.is_directory = *is_directory;
    item.is_symlink = false;
    // The revision joins guid, LastChanged and checksum with ':', leaving missing parts empty.
    // Without LastChanged there is no revision.
    if (last_changed) item.revision = guid.value_or("") + ":" + *last_changed + ":" + checksum.value_or("");
    // Folders never get a checksum.
    if (!item.is_directory) item.checksum = sha256_text(checksum);
    rows.push_back(std::move(item));
  }
  // Names are checked and de-duplicated after trimming, so "a" and "a/" in one listing collide.
  std::unordered_set<std::string> names;
  for (const auto& row : rows) {
    models::validate_remote_name(row.name);
    if (!names.insert(row.name).second) throw Error("Duplicate Bunny Storage entry: " + row.name);
  }
  return rows;
}

std::string format_bunny_time(const std::optional<std::string>& text) {
  // kUnknownTime stands for a missing time, and a text that does not parse as RFC 3339 is shown as
  // sent.
  if (!text) return models::kUnknownTime;
  return rfc3339_wall_clock(*text).value_or(*text);
}

std::string parent_remote_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // No slash, or only a leading one, means the parent is the root: "a" and "/a" give "/", while
  // "a/b" gives "a".
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string basename(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // "/a/b/" gives "b", while "/" and "" give "".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace quarn::services
