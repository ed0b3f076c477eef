#pragma once
// What the agent may look at through the bridge, read-only: local folders,
// remote folders through the sessions the user opened (the bridge never
// connects or reads a credential), text previews, a name comparison of a
// local and a remote folder, and the transfers the application runs. Also
// the single-file fetch of a remote file through an open session, for plan
// execution.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/path_policy.h"
#include "models/file_item.h"
#include "util/json.h"
#include "util/unique_fd.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// The bytes a preview reads at most, whatever the agent asks.
inline constexpr size_t kPreviewCap = 131072;

// The rows of a local folder in the order the file system gives them, links
// listed as themselves: `name`, `size` (regular files only, else 0),
// `modified` (whole seconds since 1970 in decimal, an em dash when unknown or
// earlier) and `isDirectory`. All or nothing: "Read local directory failed:
// {}", or an entry's system error text alone.
std::vector<models::FileItem> list_local_metadata(const std::string& folder);
// The same for a folder open as `dir` (taken over).
std::vector<models::FileItem> list_local_metadata_at(util::UniqueFd dir);

// A remote folder of a saved hosting through its open session
// (services::sessions::with_remote): `strict` lists it as a folder walk does (FTP: only a
// machine-readable listing), else as the user browses it. Throws
// with_remote's errors or the session's own.
std::vector<models::FileItem> remote_listing(App& app, const std::string& hosting_id, const std::string& path,
                                             bool strict);
inline std::vector<models::FileItem> list_remote_metadata(App& app, const std::string& hosting_id,
                                                          const std::string& path) {
  return remote_listing(app, hosting_id, path, false);
}

// Fetches one remote file of a hosting into `local_path` through the open
// session (the local file is replaced only by a complete download). Missing
// parent folders are made first ("Create local dir failed: {}"). No transfer
// id, no progress event, no cancel.
void remote_download_file(App& app, const std::string& hosting_id, const std::string& remote_path,
                          const std::string& local_path);
// How a plan's download is made: `check` runs first, once the session is
// held, and may refuse by throwing; without
// `allow_replace` an existing local file is never replaced; a file whose
// size turns out other than `expected_size` is given up as it arrives and
// fails with `changed_text`.
struct RemoteDownload {
  std::function<void()> check;
  bool allow_replace = true;
  std::optional<uint64_t> expected_size;
  std::string changed_text;
};
void remote_download_file(App& app, const std::string& hosting_id, const std::string& remote_path,
                          const std::string& local_path, const RemoteDownload& how);

// Opens a regular file for reading without ever waiting: a pipe, a device, a
// socket or a folder is refused before any read. Throws the system's error
// text, EISDIR's for a folder, or "Not a regular file".
util::UniqueFd open_regular_file(const std::string& path);

// At most min(limit, 131072) bytes from the start of the file, as text
// (text_from_bytes: UTF-16 and UTF-32 by their byte-order mark, UTF-16
// also without one, else UTF-8 with invalid sequences replaced), masked
// line by line (every value of a
// .env-like file; the columns named for secrets of a .csv file; a file
// of one pre-shared key in hexadecimal whole). A credential file (by its
// name) or one that holds a private key's block (holds_private_key: not a
// line that names the armour as text) is withheld: "{path} holds
// credentials; Quarn does not show it to the agent". Throws "Read preview
// failed: {}".
std::string read_text_preview(const std::string& path, uint64_t limit);
// The same for a file the path policy opened (open_allowed_local): read
// through that handle, and refused when it has several hard links.
std::string read_text_preview(const LocalHandle& handle, uint64_t limit);

// The preview text of `bytes` read from a file named `name` (shown as
// `shown`), or the withholding error.
std::string preview_text(const std::string& shown, std::string_view name, std::string_view bytes);
std::string withheld_text(const std::string& shown);

// {"common", "new", "remoteOnly"}: the names in both lists, only in the local
// one, only in the remote one (exact names; kinds, sizes and times ignored).
Json compare_metadata(const std::vector<models::FileItem>& local, const std::vector<models::FileItem>& remote);

// A listing's `modified` as whole seconds since 1970: a decimal count
// (optional sign, no blanks), an RFC 3339 time, or "%Y-%m-%d %H:%M" read as
// UTC; nothing for an em dash, blanks or anything else.
std::optional<int64_t> parse_modified_time(std::string_view text);

// {"transfer": record or null} for an id, else {"transfers": all records,
// newest first}.
Json transfer_status(App& app, const std::optional<std::string>& transfer_id);
// Sets the cancel flag of a running transfer and marks its latest record
// "cancelled" at once: {"cancelled", "transfer", "transferId"}.
Json cancel_bridge_transfer(App& app, const std::string& transfer_id);

}  // namespace quarn::commands::codex
