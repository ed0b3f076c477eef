#pragma once
// FTP transfers: the FTP session as the shared transfer core sees it, and the
// four transfer commands registered from it.
#include <string>

#include "lib/dispatcher.h"
#include "services/ftp_client.h"
#include "services/transfer/remote_files.h"

namespace quarn::commands::ftp {

// Folder walks use the strict MLSD listing; STOR replaces an existing remote
// file whatever the replace allowance says.
class FtpRemoteFiles : public services::transfer::RemoteFiles {
 public:
  explicit FtpRemoteFiles(services::FtpSession& session) : s_(session) {}
  services::transfer::RemoteCapabilities capabilities() const override;
  bool exists(const std::string& path) override;
  std::optional<int64_t> mtime(const std::string& path) override;
  void mkdir_p(const std::string& path) override;
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override;
  void upload(const std::string& local, const std::string& remote, const services::transfer::ByteProgress& progress,
              services::transfer::CancelRef cancel, bool allow_replace) override;
  void download(const std::string& remote, const std::string& local, const services::transfer::ByteProgress& progress,
                services::transfer::CancelRef cancel, bool allow_replace) override;
  void rename(const std::string& from, const std::string& to) override;

 private:
  services::FtpSession& s_;
};

// ftp_upload, ftp_download, ftp_upload_dir, ftp_download_dir.
void install_transfer_commands(CommandTable& table);

}  // namespace quarn::commands::ftp
