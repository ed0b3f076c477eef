#pragma once
// The last step of a verified move whose source is on a server: the source's
// entries go, each file only once a fresh download of it still has the
// digest that was copied (and its local copy, when there is one, too).
//
//   "{prefix}_remove_moved"  hostingId, transferId, workFolder, entries
//
// `entries` is the source tree as it was copied, each folder before its
// contents: {path, isDirectory, size, modified, revision?} as listed then,
// and for a file its "digest" and optionally "localCopy". Every folder is
// listed once and each entry checked against that listing first; then the
// files are read back in runs through the session's download queue (many in
// flight on its channel) into `workFolder`, checked and removed, and the
// folders last, deepest first. Right before its removal each file is looked
// at once more (RemoteFiles::entry): a file changed since its run was read
// back is refused as "changed". A cancel (the transfer id) stops before the
// next removal. Each removal sends a "move-removal-progress" event
// {transferId, removed, total}.
//
// Answers {"removed": n} or, when an entry no longer is what was copied,
// {"removed": n, "refused": "changed" | "unverified", "path": p}: that entry
// and everything not yet removed stays.
#include <string>

#include "lib/app.h"
#include "services/transfer/remote_files.h"
#include "util/json.h"

namespace quarn::commands::common {

Json remove_moved(App& app, services::transfer::RemoteFiles& remote, const std::string& transfer_id,
                  services::transfer::CancelRef cancel, const std::string& work_folder, const Json& entries);

// One removal-progress event; a failed emit is not the removal's failure.
void emit_removal_progress(App& app, const std::string& transfer_id, uint64_t removed, uint64_t total);

}  // namespace quarn::commands::common
