#pragma once
// FTP transfers: one file or one folder tree up or down, with conflict
// policies, progress events and cancellation.
#include <optional>
#include <string>

#include "lib/app.h"
#include "models/transfer.h"

namespace quarn::commands::ftp {

bool ftp_upload(App& app, const std::string& hosting_id, const std::string& local_path,
                const std::string& remote_path, const std::string& transfer_id,
                const std::optional<models::TransferOptions>& options);
bool ftp_download(App& app, const std::string& hosting_id, const std::string& remote_path,
                  const std::string& local_path, const std::string& transfer_id,
                  const std::optional<models::TransferOptions>& options);
bool ftp_upload_dir(App& app, const std::string& hosting_id, const std::string& local_dir,
                    const std::string& remote_dir, const std::string& transfer_id,
                    const std::optional<models::TransferOptions>& options);
bool ftp_download_dir(App& app, const std::string& hosting_id, const std::string& remote_dir,
                      const std::string& local_dir, const std::string& transfer_id,
                      const std::optional<models::TransferOptions>& options);

}  // namespace quarn::commands::ftp
