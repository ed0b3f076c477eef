#pragma once
// FTP transfers: the FTP session as the shared transfer core sees it, and the
// four transfer commands registered from it.
#include <string>

#include "lib/dispatcher.h"
#include "services/ftp_client.h"
#include "services/transfer/remote_files.h"

namespace quarn::commands::ftp {

// Folder walks use the strict MLSD listing; an upload goes to a staging file
// renamed onto its destination, and without the replace allowance refuses an
// existing file (checked right before the rename). While the adapter lives, every
// wait of the session looks at `cancel`, so a cancel also ends a listing or
// a folder check that waits on a silent server.
class FtpRemoteFiles : public services::transfer::RemoteFiles {
 public:
  explicit FtpRemoteFiles(services::FtpSession& session, services::transfer::CancelRef cancel = nullptr)
      : s_(session), before_(session.cancel()) {
    if (cancel) s_.set_cancel(cancel);
  }
  ~FtpRemoteFiles() override { s_.set_cancel(before_); }
  FtpRemoteFiles(const FtpRemoteFiles&) = delete;
  FtpRemoteFiles& operator=(const FtpRemoteFiles&) = delete;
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
  std::vector<models::FileItem> list(const std::string& folder) override;
  void remove_file(const std::string& path) override;

 private:
  services::FtpSession& s_;
  services::transfer::CancelRef before_;
};

// ftp_upload, ftp_download, ftp_upload_dir, ftp_download_dir.
void install_transfer_commands(CommandTable& table);

}  // namespace quarn::commands::ftp
