#pragma once
// The planners behind the agent's plan tools: an upload of a local file or
// folder, and a one-way sync between a local and a remote folder with its
// decision per file, the paths it leaves alone and the guarded delete
// section. Planning reads metadata (and, for remote delete candidates, their
// content to record a version); it changes no file on either side.
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "commands/codex/path_policy.h"
#include "commands/codex/plan.h"
#include "commands/codex/sync_guard.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// Both walks stop beyond this many entries (folders and links included) and
// this many levels of folders below the root.
inline constexpr size_t kSyncEntryLimit = 10000;
inline constexpr int kSyncDepthLimit = 24;

// Everything below a local folder, depth first (a folder before its
// content), never entering a link. A name no plan can use (not valid UTF-8,
// a control character, a backslash) is left out with everything below it and
// noted in `risks` as "Name that cannot be mapped excluded: {}" with its
// path escaped (escape_name_bytes); it counts toward the entry limit.
// Otherwise all or nothing: "Inspect {}: {}", "Sync root must be a directory:
// {}", "Incomplete local listing: {}", "Local sync exceeds depth limit {}:
// {}", "Sync plan exceeds the {} file limit".
std::vector<SyncEntry> collect_local_sync_entries(const std::string& root, std::vector<std::string>& risks);
// The same below a folder the path policy opened, read through its handle.
std::vector<SyncEntry> collect_local_sync_entries_at(const LocalHandle& root, std::vector<std::string>& risks);

// The path below `root` of `path` ('/'-separated, compared by whole
// components, empty components dropped); none when it does not lie strictly
// below.
std::optional<std::string> relative_below(std::string_view path, std::string_view root);

// The identity an upload is checked against (see PlannedFile).
PlannedFile planned_file(const struct stat& st);

// Everything below a remote folder `root` of a connected hosting, at or below
// the remote panel's `folder`, depth first, in listing order, through strict
// listings. The way from `folder` to `root` is judged as remote_probe does
// (`folder` itself, or a folder above it, may be a link). Throws "Remote sync
// root is not an accessible directory: {}", "Remote sync traversal exceeds depth limit {}",
// "Invalid or duplicate name in complete listing of {}", the entry limit's
// text and the listings' errors. The paths of `local` (the other side's walk)
// that the listings lack through a name beginning with a dot are asked about
// on the server itself: a server may hide such names from its listings.
std::vector<SyncEntry> collect_remote_sync_entries(App& app, const std::string& hosting_id, const std::string& folder,
                                                   const std::string& root, const std::vector<SyncEntry>& local);

// An upload plan (without host identity) of a canonical local file or folder:
// one destructive "uploadFile" per file, each file's identity kept for the
// execution; links, special files, files with several hard links and names
// that cannot be mapped left out with a risk note.
CodexPlan create_upload_plan(const std::string& local_path, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id);
CodexPlan create_upload_plan(const LocalHandle& source, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id);

enum class SyncDirection { LocalToRemote, RemoteToLocal };

// The actions and risks of a sync plan from the two walks, by the decision
// table of the direction: the source side's files first (new, changed or
// same), then the files only on the target side (kept, or deletes when
// `include_deletes`). Protected paths are never planned. Fills `plan.kind`,
// `plan.actions` and `plan.risks`; the bases are read from the plan.
void decide_sync_actions(CodexPlan& plan, SyncDirection direction, const std::vector<SyncEntry>& local,
                         const std::vector<SyncEntry>& remote, bool include_deletes);

// Records a guard (the candidate's version, taken after its counterpart was
// found absent) for every delete action. Throws the guard's errors, "Bunny
// Storage cannot guarantee a file-only delete in a sync plan. Create the plan
// with deletes disabled.", "Delete path outside sync root", "Invalid sync
// path encoding", "Invalid sync delete path" and "File changed during
// planning: {}".
void attach_delete_guards(App& app, CodexPlan& plan);

}  // namespace quarn::commands::codex
