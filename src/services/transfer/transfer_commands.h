#pragma once
// The four transfer commands as every protocol runs them: register the
// transfer id for cancellation, read what the local side tells before any
// lock is taken, then run the shared transfer logic on the protocol's session.
#include <functional>
#include <optional>
#include <string>

#include "lib/app.h"
#include "models/transfer.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

// The work of one command, given the session adapted to RemoteFiles.
using RemoteWork = std::function<bool(RemoteFiles&)>;
// Takes the protocol's session of one hosting under its lock ("Not connected"
// and the like otherwise) and runs the work on it.
using WithRemote = std::function<bool(const RemoteWork&)>;

bool upload_file_command(App& app, const WithRemote& with_remote, const std::string& local_path,
                         const std::string& remote_path, const std::string& transfer_id,
                         const std::optional<models::TransferOptions>& options);
bool download_file_command(App& app, const WithRemote& with_remote, const std::string& remote_path,
                           const std::string& local_path, const std::string& transfer_id,
                           const std::optional<models::TransferOptions>& options);
bool upload_dir_command(App& app, const WithRemote& with_remote, const std::string& local_dir,
                        const std::string& remote_dir, const std::string& transfer_id,
                        const std::optional<models::TransferOptions>& options);
bool download_dir_command(App& app, const WithRemote& with_remote, const std::string& remote_dir,
                          const std::string& local_dir, const std::string& transfer_id,
                          const std::optional<models::TransferOptions>& options);

}  // namespace quarn::services::transfer
