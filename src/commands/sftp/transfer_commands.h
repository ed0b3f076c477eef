#pragma once
// SFTP transfers: the SFTP session as the shared transfer core sees it, and
// the four transfer commands registered from it.
#include <string>

#include "lib/dispatcher.h"
#include "services/transfer/remote_files.h"

namespace quarn::services {
class SftpSession;
}

namespace quarn::commands::sftp {

// Folder walks read the one listing; an upload without the replace allowance
// creates the remote file exclusively, so it never replaces an existing one.
class SftpRemoteFiles : public services::transfer::RemoteFiles {
 public:
  // `cancel` (the transfer's flag, may be null) also stops the session's
  // listings, existence checks, time look-ups and folder creation.
  explicit SftpRemoteFiles(services::SftpSession& session, services::transfer::CancelRef cancel = nullptr);
  ~SftpRemoteFiles() override;
  SftpRemoteFiles(const SftpRemoteFiles&) = delete;
  SftpRemoteFiles& operator=(const SftpRemoteFiles&) = delete;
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
  void remove_file(const std::string& path) override;

 private:
  services::SftpSession& s_;
};

// sftp_upload, sftp_download, sftp_upload_dir, sftp_download_dir.
void install_transfer_commands(CommandTable& table);

}  // namespace quarn::commands::sftp
