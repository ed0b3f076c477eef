#pragma once
// The client of the Bunny Storage HTTP API. A session is one connection
// profile (endpoint, storage zone, access key) with a shared HTTP client; it
// never changes after it was made, and copies share the client, so commands
// take a copy and work on it without any lock. Every request carries the
// access key in the header `AccessKey`, succeeds only with a status from 200
// to 299 (no redirect is followed), and fails with the request's own texts:
// "Bunny {what} failed: {}" when no status came back (the HTTP client's
// description), "Bunny {what} failed: HTTP {}" otherwise. The access key never
// appears in an error text. The service has no calls for existence, file
// times or "make sure a folder exists"; they are answered from a listing of
// the parent folder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_item.h"
#include "net/http/client.h"
#include "services/held_folder.h"

namespace quarn::services {

// The service's main storage endpoint, used when a profile names none.
inline constexpr const char* kBunnyMainEndpoint = "https://storage.bunnycdn.com";

// The endpoint text a session keeps: trimmed of white space and of '/' at the
// end; the main endpoint when nothing is left; "https://" put in front unless
// it begins with "http://" or "https://". Text only, no check.
std::string normalize_bunny_endpoint(std::string_view endpoint);
// The zone name a session keeps: without '/' at either end.
std::string normalize_bunny_zone(std::string_view zone);

class BunnyStorageSession {
 public:
  // Checks the endpoint ("Invalid Bunny Storage endpoint: {}", "Bunny Storage
  // requires an HTTPS endpoint without embedded credentials, query or
  // fragment") and builds the HTTP client ("Create Bunny Storage client: {}").
  // No network I/O.
  static BunnyStorageSession create(std::string_view endpoint, std::string_view storage_zone_name,
                                    std::string access_key);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& storage_zone_name() const { return storage_zone_name_; }

  // The URL of a file, or of a folder (with a trailing '/'): the endpoint, the
  // zone and the path's non-empty pieces other than "." and "..", each piece
  // percent-encoded. Throws "Invalid Bunny endpoint: {}".
  std::string url_for(std::string_view path, bool is_folder) const;

  // The folder's entries in the service's order. Every name must pass the
  // remote-name rule and appear once, or the whole listing fails.
  // A listing stops at util::kMaxListingEntries entries or
  // util::kMaxListingBytes of text ("Folder listing is too large: ..."), and
  // with "Transfer cancelled" once `cancel` is set, even while the service
  // is silent; so do the calls below that list a folder.
  std::vector<models::FileItem> list_dir(std::string_view path, const std::atomic<bool>* cancel = nullptr) const;
  // PUT on the folder URL: "Bunny mkdir failed: {}".
  void mkdir(std::string_view path, const std::atomic<bool>* cancel = nullptr) const;
  // DELETE on the folder URL (the service removes the whole tree) or the file
  // URL: "Bunny delete failed: {}".
  void delete_object(std::string_view path, bool is_dir) const;
  // A listing of the zone's root.
  void test_connection() const;

  // Whether the parent's listing has an entry of that name; false for the
  // root without a request.
  bool exists(std::string_view path, const std::atomic<bool>* cancel = nullptr) const;
  // The entry's listed time read as UTC, in whole seconds; none on any
  // failure or when the time is not known.
  std::optional<int64_t> file_mtime(std::string_view path, const std::atomic<bool>* cancel = nullptr) const;
  // mkdir; when that fails, success only if the parent lists a folder of
  // that name (a failed listing answers its own error, else the mkdir error).
  void ensure_dir(std::string_view path, const std::atomic<bool>* cancel = nullptr) const;

  // Called with (bytes done, bytes in all): once with 0 before the first
  // byte, then after every chunk.
  using Progress = std::function<void(uint64_t, uint64_t)>;

  // PUT of a local file on the file URL, its body streamed without a
  // declared length: read from the file in chunks of at most 4096 bytes, the
  // cancel flag looked at and `progress` called for each chunk before it
  // goes to the HTTP client. Answers the file's size when it was opened.
  // Throws "Read local file failed: {}", "Read local file metadata failed:
  // {}", "Bunny upload failed: {}" (also for a file that cannot be read on),
  // "Bunny upload failed: HTTP {}", or "Transfer cancelled". The service
  // keeps an object only when its whole body arrived, so a cancelled upload
  // leaves an earlier object of that name as it was.
  uint64_t upload_file_with_progress(const std::string& local_path, std::string_view remote_path,
                                     const std::atomic<bool>* cancel, const Progress& progress,
                                     const HeldFolder* source_folder = nullptr) const;
  // GET of the file URL into a StagedDownload of `local_path`, which is
  // published only once the whole body arrived (checked against the length
  // the answer announced). Nothing local is made before the service answered
  // with success: then the destination's missing parent folders ("Create
  // local dir failed: {}") and the staging file (the staged download's texts,
  // such as "Destination already exists: {}" without `allow_replace`).
  // Answers the bytes written. Other failures: "Bunny download failed: {}",
  // "Bunny download failed: HTTP {}", "Read Bunny download failed: {}",
  // "Write local file failed: {}", "Flush local file failed: {}",
  // "Incomplete download: received {} bytes, expected {}" (a body cut short),
  // "Transfer cancelled". A failed or cancelled download leaves no staging
  // file and the destination as it was.
  // With `folder` (the local path's folder as a folder transfer opened it)
  // the file is staged and published relative to it.
  uint64_t download_with_policy(std::string_view remote_path, const std::string& local_path, bool allow_replace,
                                const std::atomic<bool>* cancel, const Progress& progress,
                                std::shared_ptr<const HeldFolder> folder = {}) const;

 private:
  BunnyStorageSession() = default;

  // Sends the request with the access key. Throws "Transfer cancelled" when
  // the request's cancel flag stopped it, "{prefix}: {}" when no status came
  // back and "{prefix}: HTTP {}" for a status outside 200-299; answers the
  // result otherwise (its failure, if any, happened in the body).
  net::http::Result send(net::http::Request request, std::string_view prefix) const;
  // The client's description with the access key masked.
  std::string describe(const std::string& failure) const;

  std::string endpoint_;
  std::string storage_zone_name_;
  std::string access_key_;
  std::shared_ptr<net::http::Client> client_;
};

// The listing's JSON text as rows (conversion and checks of list_dir).
// Throws "Bunny list parse failed: {}", "Invalid remote entry name: {}" or
// "Duplicate Bunny Storage entry: {}".
std::vector<models::FileItem> parse_bunny_listing(std::string_view body);

// A listed time for display: the wall-clock time "%Y-%m-%d %H:%M" at the
// offset written in an RFC 3339 text; another text unchanged; an em dash
// when there is none.
std::string format_bunny_time(const std::optional<std::string>& text);

// The folder above a path ("/" at the top): /a/b/ gives /a, /a and a give /.
std::string parent_remote_path(std::string_view path);
// The last piece of a path after '/' at its end is removed: /a/b/ gives b,
// / gives "".
std::string basename(std::string_view path);

}  // namespace quarn::services
