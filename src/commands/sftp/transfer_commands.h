#pragma once
// The SFTP file and folder transfer commands.
#include <optional>
#include <string>

#include "models/transfer.h"

namespace quarn {
class App;
}

namespace quarn::commands::sftp {

bool sftp_upload(App& app, const std::string& hosting_id, const std::string& local_path,
                 const std::string& remote_path, const std::string& transfer_id,
                 const std::optional<models::TransferOptions>& options);
bool sftp_download(App& app, const std::string& hosting_id, const std::string& remote_path,
                   const std::string& local_path, const std::string& transfer_id,
                   const std::optional<models::TransferOptions>& options);
bool sftp_upload_dir(App& app, const std::string& hosting_id, const std::string& local_dir,
                     const std::string& remote_dir, const std::string& transfer_id,
                     const std::optional<models::TransferOptions>& options);
bool sftp_download_dir(App& app, const std::string& hosting_id, const std::string& remote_dir,
                       const std::string& local_dir, const std::string& transfer_id,
                       const std::optional<models::TransferOptions>& options);

}  // namespace quarn::commands::sftp
