#pragma once
// The transfer commands of a remote protocol, registered once from its
// RemoteFiles adapter (services/transfer/remote_files.h):
//   "{prefix}_upload"       hostingId, localPath, remotePath, transferId, options
//   "{prefix}_download"     hostingId, remotePath, localPath, transferId, options
//   "{prefix}_upload_dir"   hostingId, localDir, remoteDir, transferId, options
//   "{prefix}_download_dir" hostingId, remoteDir, localDir, transferId, options
//   "{prefix}_remove_moved"  hostingId, transferId, workFolder, entries (see remove_moved.h)
// Each registers its transfer id for cancellation, reads what the local side
// tells before any session is taken, runs the shared transfer core on the
// adapted session, and answers true, or false when the conflict policy
// skipped the item.
//
// A protocol adopts them with one call from its install_commands:
//   common::install_transfer_commands(table, "ftp", open_ftp_remote);
#include <functional>
#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "services/transfer/remote_files.h"

namespace quarn::commands::common {

// The work of one command on the adapted session.
using RemoteWork = std::function<bool(services::transfer::RemoteFiles&)>;

// Finds the session of `hosting_id` (failing with the protocol's "Not
// connected" and the like), adapts it to RemoteFiles and runs `work` on it
// under the protocol's rules for sessions (FTP and SFTP: with the state's lock
// held for the whole run). `cancel` is the transfer's flag, for adapters
// whose waits can block (see RemoteFiles).
using OpenRemote = std::function<bool(App& app, const std::string& hosting_id, services::transfer::CancelRef cancel,
                                      const RemoteWork& work)>;

void install_transfer_commands(CommandTable& table, const std::string& prefix, OpenRemote open);

}  // namespace quarn::commands::common
