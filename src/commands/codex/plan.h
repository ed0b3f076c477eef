#pragma once
// A plan the agent prepared through the bridge (an upload or a sync): kept
// pending until the user confirms or dismisses it in the interface. Besides
// what the agent and the interface see (its JSON form), a stored plan keeps
// the evidence its execution re-checks: the identity of the hosting profile,
// the server its session was connected to and the local base folder at
// planning time, and for every planned delete the version of the file the
// user was shown.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/sessions/endpoint.h"
#include "util/confusable.h"
#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// One step of a plan. Action types: "uploadFile", "uploadNewFile",
// "uploadChangedFile", "downloadNewFile", "downloadChangedFile",
// "skipSameFile", "remoteOnlyFile", "deleteRemoteFile", "localOnlyFile",
// "deleteLocalFile".
struct CodexPlanAction {
  std::string action_type;
  std::optional<std::string> local_path;
  std::optional<std::string> remote_path;
  std::optional<uint64_t> size;
  bool destructive = false;
  std::optional<std::string> reason;

  bool operator==(const CodexPlanAction&) const = default;
};

// Device, inode and the modification time's nanoseconds of a local file.
struct LocalFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t nanoseconds = 0;
  bool operator==(const LocalFileIdentity&) const = default;
};

// The content version of one file. A local file carries its identity, so a
// replaced or merely touched file counts as another version; a remote file is
// known by its listed time, its size and its content.
struct SyncFileVersion {
  std::optional<int64_t> modified;  // whole seconds since 1970
  std::optional<LocalFileIdentity> local_identity;
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
  bool operator==(const SyncFileVersion&) const = default;
};

// What a planned delete was approved on: the candidate's version and its path
// below the plan's base folder on its own side ('/'-separated).
struct DeleteGuard {
  SyncFileVersion version;
  std::string relative_path;
  bool operator==(const DeleteGuard&) const = default;
};

// A local file as it was planned for upload: an upload runs only while the
// file is still this one (same device and inode, same size, modification and
// change time to the nanosecond). A file rewritten in place whose
// modification time was put back still has a new change time.
struct PlannedFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  int64_t change_seconds = 0;
  int64_t change_nanoseconds = 0;
  bool operator==(const PlannedFile&) const = default;
};

// A remote file as a plan saw it in its folder's listing: absent (nothing
// under that name: a new file), or its size, listed time and the listing's
// revision (the server's own change token, where it gives one).
struct ListedFile {
  bool present = false;
  uint64_t size = 0;
  std::string modified;
  std::optional<std::string> revision;
  bool operator==(const ListedFile&) const = default;
};

// Device and inode of a local folder.
struct RootIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const RootIdentity&) const = default;
};

inline constexpr const char* kUploadPlan = "upload";
inline constexpr const char* kSyncLocalToRemote = "syncLocalToRemote";
inline constexpr const char* kSyncRemoteToLocal = "syncRemoteToLocal";

struct CodexPlan {
  std::string id;
  std::string kind;
  std::optional<std::string> hosting_id;
  std::optional<std::string> local_base_path;
  std::optional<std::string> remote_base_path;
  std::vector<CodexPlanAction> actions;
  std::vector<std::string> risks;
  bool requires_confirmation = true;

  // Never written out; a plan read back from JSON has none of them.
  std::optional<std::string> host_identity;
  // Where the hosting's session was connected when the plan was made (or,
  // for an upload planned without one, where its profile would connect),
  // and the profile's name: the interface names the hosting by them.
  std::optional<services::sessions::SessionEndpoint> session;
  std::optional<std::string> hosting_name;
  std::optional<RootIdentity> local_root_identity;
  std::map<std::string, DeleteGuard> delete_guards;  // by delete path
  std::map<std::string, PlannedFile> upload_sources;  // by local path of an upload
  // What each upload and download was approved on, checked right before it
  // writes: the remote file as listed (by remote path; an upload planned
  // while the hosting had no open session has none, and never replaces a
  // file), and a download's local target (by local path; none: it did not
  // exist).
  std::map<std::string, ListedFile> remote_files;
  std::map<std::string, std::optional<PlannedFile>> download_targets;
  // The remote folder from which every folder down to a target is listed
  // at the run, so that no link on the way is written through: the folder
  // the remote panel showed. It, or a folder above it, may be a link. None:
  // "/".
  std::optional<std::string> remote_folder;
  // The plan's names that look like another name (see lookalike.h), with
  // what tells each apart; of them, those that pass for a plainer name,
  // with that name and what makes them pass for it.
  std::map<std::string, std::string> lookalike_names;
  std::map<std::string, LatinLookalike> plain_lookalikes;
};

// Records in the order of their fields; absent texts and sizes as null, an
// absent reason left out.
// The payload of `quarn-codex-plan-pending`: the plan's summary and report,
// its hosting's name and address ("user@host:port") when known, and every
// action that changes something (in plan order; "actionsNotListed" 0), so
// that the person approving sees each file, "lookalikeNames": each name
// that looks like another, with what tells it apart, and "lookalikes": each
// name that passes for a plainer one, as `ui_lookalike_names` answers it.
Json pending_plan_payload(const CodexPlan& plan);
Json to_json(const CodexPlanAction& action);
Json to_json(const CodexPlan& plan);

// The readers of those forms (objects, or arrays of the values in order; an
// action array may stop before its reason). Throw Error with the reader's
// text ("missing field `kind`", "invalid type: ..., expected a string").
CodexPlanAction plan_action_from_json(const Json& value);
CodexPlan plan_from_json(const Json& value);

// The path a delete action removes: `remotePath` of "deleteRemoteFile",
// `localPath` of "deleteLocalFile"; none for other actions or without it.
std::optional<std::string> delete_path(const CodexPlanAction& action);
// The delete paths of the actions, in plan order.
std::vector<std::string> collect_delete_paths(const std::vector<CodexPlanAction>& actions);

// The plan's change report (members in key order): actionCounts,
// destructiveActions, executed, kind, planId, risks, rollbackRecommendation,
// totalActions, totalBytes.
Json change_report_from_plan(const CodexPlan& plan, bool executed);

// Tells every window that a plan waits for the user's decision
// ("quarn-codex-plan-pending": hostingId, kind, localBasePath, planId,
// remoteBasePath and the report with executed false).
void emit_pending_plan(App& app, const CodexPlan& plan);

}  // namespace quarn::commands::codex
