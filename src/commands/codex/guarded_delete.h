#pragma once
// The delete of one file of a confirmed sync plan, run only while that file
// is still exactly the one the user approved and its counterpart on the other
// side is still absent. The file is first claimed: a local file is moved into
// a fresh private folder beside it, a remote file renamed to a fresh hidden
// name in its folder. The claimed file is checked again, then moved to the
// Trash (local) or deleted (remote). Any failure after the claim puts the
// file back under its name with a rename that never replaces (local files,
// and remote files on SFTP); where that cannot be done safely the file stays
// claimed and the error names where it is.
#include <functional>
#include <optional>
#include <string>

#include "commands/codex/plan.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// Renames a remote file through the hosting's open session. SFTP refuses an
// existing target; FTP's rename would replace it, so callers look first;
// Bunny Storage has no rename ("File-only sync deletion is unavailable on
// Bunny Storage"). Other texts: "FTP profile is not connected", "SFTP profile
// is not connected", the poisoned-lock text, the profile store's and the
// session's errors.
void rename_remote_file(App& app, const std::string& hosting_id, const std::string& from, const std::string& to);

// What a finished delete has to say although the file is gone: a local file
// is in the Trash but its empty claim folder could not be removed.
struct DeleteOutcome {
  std::optional<std::string> note;
};

// Deletes the file of a delete action of the plan. Answers once the file is
// gone (a local file in the Trash); throws the reason otherwise, the file then
// being where it was unless the text says where it was kept.
DeleteOutcome delete_verified(App& app, const CodexPlan& plan, const CodexPlanAction& action);

// For tests: runs right after a file was claimed, before it is checked again
// (an empty function removes the hook).
void set_claim_hook_for_test(std::function<void()> hook);

}  // namespace quarn::commands::codex
