#include "commands/sftp/transfer_commands.h"

#include "commands/sftp/state.h"
#include "lib/app.h"
#include "services/sftp_client.h"
#include "services/transfer/transfer_commands.h"

namespace quarn::commands::sftp {

namespace transfer = services::transfer;

namespace {

// The SFTP session as the shared transfer code sees it: folder walks read the
// one listing; an upload without the replace flag creates the remote file
// exclusively, so it never replaces an existing one.
class SftpRemoteFiles : public transfer::RemoteFiles {
 public:
  explicit SftpRemoteFiles(services::SftpSession& s) : s_(s) {}
  bool exists(const std::string& path) override { return s_.exists(path); }
  std::optional<int64_t> mtime(const std::string& path) override {
    auto t = s_.file_mtime(path);
    if (!t) return std::nullopt;
    return static_cast<int64_t>(*t);
  }
  void mkdir_p(const std::string& path) override { s_.mkdir_p(path); }
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override { return s_.list_dir(folder); }
  void upload(const std::string& local, const std::string& remote, const transfer::ByteProgress& progress,
              transfer::CancelRef cancel, bool allow_replace) override {
    s_.upload_with_progress_cancel(local, remote, progress, cancel, allow_replace);
  }
  void download(const std::string& remote, const std::string& local, const transfer::ByteProgress& progress,
                transfer::CancelRef cancel, bool allow_replace) override {
    s_.download_with_progress_cancel(remote, local, progress, cancel, allow_replace);
  }

 private:
  services::SftpSession& s_;
};

// The session of the hosting, adapted for the shared transfer commands.
transfer::WithRemote remote_of(App& app, const std::string& hosting_id) {
  return [&app, &hosting_id](const transfer::RemoteWork& work) {
    return app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& session) {
      SftpRemoteFiles remote(session);
      return work(remote);
    });
  };
}

}  // namespace

bool sftp_upload(App& app, const std::string& hosting_id, const std::string& local_path,
                 const std::string& remote_path, const std::string& transfer_id,
                 const std::optional<models::TransferOptions>& options) {
  return transfer::upload_file_command(app, remote_of(app, hosting_id), local_path, remote_path, transfer_id, options);
}

bool sftp_download(App& app, const std::string& hosting_id, const std::string& remote_path,
                   const std::string& local_path, const std::string& transfer_id,
                   const std::optional<models::TransferOptions>& options) {
  return transfer::download_file_command(app, remote_of(app, hosting_id), remote_path, local_path, transfer_id,
                                         options);
}

bool sftp_upload_dir(App& app, const std::string& hosting_id, const std::string& local_dir,
                     const std::string& remote_dir, const std::string& transfer_id,
                     const std::optional<models::TransferOptions>& options) {
  return transfer::upload_dir_command(app, remote_of(app, hosting_id), local_dir, remote_dir, transfer_id, options);
}

bool sftp_download_dir(App& app, const std::string& hosting_id, const std::string& remote_dir,
                       const std::string& local_dir, const std::string& transfer_id,
                       const std::optional<models::TransferOptions>& options) {
  return transfer::download_dir_command(app, remote_of(app, hosting_id), remote_dir, local_dir, transfer_id,
                                        options);
}

}  // namespace quarn::commands::sftp
