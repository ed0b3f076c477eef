#pragma once
// The checks between a plan the agent prepared and the files it would change:
// identities of the hosting profile and of the local base folder (recorded at
// planning, compared before every action), names and remote bases that a
// sync may use, the links and special entries a sync leaves alone, and the
// content versions of delete candidates (SHA-256 of the whole content, taken
// only after the counterpart on the other side was found absent).
//
// Local steps work on folder handles opened without following links, so a
// folder on the way that is replaced by a link fails the step instead of
// leading elsewhere. Remote steps use only the session the user opened; every
// folder from "/" down to a file's parent is listed (strictly: FTP only with
// its machine-readable listing), so a link anywhere on the way is seen.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/plan.h"
#include "models/file_item.h"
#include "util/unique_fd.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// One entry of a local or remote walk below a root folder.
struct SyncEntry {
  std::string relative_path;  // '/'-separated, never starting with '/'
  std::string path;           // absolute local path, or full remote path
  uint64_t size = 0;          // 0 for local entries that are not regular files
  std::optional<int64_t> modified;  // whole seconds since 1970
  // The listing gave the time only to the minute (remote walks), so the
  // seconds of `modified` say nothing.
  bool modified_to_minute = false;
  bool is_dir = false;
  bool opaque = false;  // a link or a special file: never entered, never planned
  // A remote name its listing left out whose path the server could not say
  // is there or not: never entered, never planned (opaque too).
  bool existence_unknown = false;
  // A local regular file with more than one hard link: its content may be a
  // file's outside the folder, so it is never planned.
  bool hard_linked = false;
  std::optional<PlannedFile> local_file;  // a local regular file as walked
  ListedFile listed;                      // a remote entry as listed
};

// Not empty, not "." or "..", no '/' or '\', no control character (below
// U+0020 or U+007F..U+009F), and valid UTF-8.
bool valid_sync_name(std::string_view name);

// An absolute remote folder whose every component is a valid name ("/" is
// valid). Throws "Sync requires an absolute remote directory with valid
// components".
void validate_remote_base(std::string_view path);

// Whether a remote listing entry is a link or a special file: its link flag,
// or the file-type bits of an octal permissions text. Throws "Unknown file
// type in sync listing: {}" when the listing does not say whether it is a
// link.
bool opaque_remote(const models::FileItem& item);

// The relative paths a sync leaves alone: every opaque entry of either side
// (with everything below it), each noted once in `risks` as "Link or special
// file and its subtree excluded: {}". A path that is a file on one side and
// a folder on the other throws "File/directory conflict in sync: {}" unless
// it lies below an excluded path. A local file with several hard links is
// excluded too, noted as "File with several hard links excluded: {}".
std::set<std::string> protected_paths(const std::vector<SyncEntry>& local, const std::vector<SyncEntry>& remote,
                                      std::vector<std::string>& risks);
// The path or one of its ancestors is in the set.
bool is_protected(std::string_view relative_path, const std::set<std::string>& protected_set);

// The saved profile as the store loads it (no password), as compact JSON:
// any change of a saved field changes it. Throws "Hosting profile not found"
// or the store's error.
std::string hosting_identity(const std::string& hosting_id);
// Device and inode of a local folder, not following a link. Throws "Inspect
// sync root: {}" or "Sync root is no longer a directory".
RootIdentity root_identity(const std::string& path);

// Where the hosting's session is connected as a plan is made: the open
// session's server, or without one (an upload may be planned for a hosting
// that is not connected) where its profile would connect. Fills the plan's
// `session` and `hosting_name`. Throws "Hosting profile not found", the
// profile store's error or the poisoned-lock text.
void record_plan_session(App& app, CodexPlan& plan);

// Whether a session connected at `live` is the one the plan was made with:
// same protocol, server, login and Bunny Storage endpoint, and for SFTP the
// same host key when the plan knows it.
bool same_session(const CodexPlan& plan, const services::sessions::SessionEndpoint& live);
inline constexpr const char* kOtherServer = "The hosting now points to another server; create a new plan.";

// The hosting profile, the server its open session is connected to (a
// hosting without an open session fails later, at its first remote step) and
// for sync plans the local base folder are still the ones the plan was made
// for. Throws "Plan is missing hostingId", "Hosting changed after the plan
// was prepared. Create a new plan.", kOtherServer, "Missing sync root", "The
// local directory has been replaced. Create a new sync plan." or the errors
// of the identities.
void check_plan_host(App& app, const CodexPlan& plan);

// The remote path an upload or sync plan may use: `path` normalised (a
// relative one below the active remote folder), lying in the remote folder
// the interface shows (the active context's `activeRemotePath`, "/" when it
// reports none) on the hosting it shows (any, when it reports none). Throws
// "Remote path is outside the active remote folder: {}" with the normalised
// path.
std::string admit_remote_path(App& app, const std::optional<std::string>& hosting_id, std::string_view path);
// The same, with the remote folder it was admitted in.
struct AdmittedRemotePath {
  std::string path;
  std::string folder;
};
AdmittedRemotePath admit_remote_target(App& app, const std::optional<std::string>& hosting_id, std::string_view path);

struct SyncBases {
  std::string local_base;
  std::string remote_base;
  std::string hosting_id;
};
// Throws "Missing local base", "Missing remote base" or "Missing hosting".
SyncBases sync_bases(const CodexPlan& plan);

// The open parent folder of `relative` below the local base, reached without
// following any link; none when a folder on the way does not exist. Throws
// "Local sync root changed: {}" (base not canonical), "Invalid local sync
// path", "Open sync parent for {}: {}" or the system's error text.
std::optional<util::UniqueFd> local_parent(const std::string& base, std::string_view relative);
// Whether anything (a link included) exists at `relative`. Throws "Invalid
// sync file", "Check local counterpart {}: {}" or local_parent's errors.
bool local_present(const std::string& base, std::string_view relative);
// The version of the regular file at `relative`, none when it does not exist.
// The file is hashed through a handle opened without following a link, then
// its status is read again: a file written meanwhile throws "File changed
// while reading: {}". Other texts: "Invalid sync filename", "Open sync file
// {}: {}", "Expected a regular file: {}", "Read {}: {}".
std::optional<SyncFileVersion> local_version(const std::string& base, std::string_view relative);
// The same for the file `name` in an open folder; `relative` names it in the
// messages.
std::optional<SyncFileVersion> local_version_at(int dir, const std::string& name, std::string_view relative);

// The listing entry of `relative` below the remote base, found by listing
// every folder from the base down (the base, or a folder above it, may be a
// link); none when it (or a folder of it below the base) does not exist.
// Throws "Remote sync root disappeared: {}: {}" (the base's listing failed,
// with its error), "Ambiguous sync path: {}" (a name listed twice, or a link
// or special entry on the way),
// "Sync parent is no longer a directory: {}" and the listing's errors.
std::optional<models::FileItem> remote_probe(App& app, const std::string& hosting_id, const std::string& base,
                                             std::string_view relative);
// The version of the remote file: it is downloaded into a private temporary
// folder (removed afterwards) and hashed. Throws "Expected a remote file: {}",
// "Create verification directory: {}", "Remote file changed during
// verification: {}" (size other than listed) and the download's errors.
std::optional<SyncFileVersion> remote_version(App& app, const std::string& hosting_id, const std::string& base,
                                              std::string_view relative);

// The version of a delete candidate, taken after checking that its
// counterpart on the other side is still absent. Throws "Remote counterpart
// now exists: {}", "Local counterpart now exists: {}", "Delete candidate has
// disappeared: {}" and the errors above.
SyncFileVersion guarded_version(App& app, const CodexPlan& plan, std::string_view relative, bool local);

}  // namespace quarn::commands::codex
