#include "commands/sftp/transfer_commands.h"

#include "commands/sftp/state.h"
#include "lib/app.h"
#include "services/sftp_client.h"
#include "services/transfer/names.h"
#include "services/transfer/transfers.h"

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

template <class F>
bool run_transfer(App& app, const std::string& hosting_id, const models::TransferCancellation& registration,
                  const std::string& transfer_id, const std::optional<models::TransferOptions>& options, F&& work) {
  return app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& session) {
    SftpRemoteFiles remote(session);
    transfer::TransferContext ctx{app, transfer_id, registration.flag().get(), options};
    return work(ctx, remote);
  });
}

}  // namespace

bool sftp_upload(App& app, const std::string& hosting_id, const std::string& local_path,
                 const std::string& remote_path, const std::string& transfer_id,
                 const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  const std::string name = transfer::last_component(local_path);
  const uint64_t total = transfer::local_size(local_path);
  return run_transfer(app, hosting_id, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return transfer::upload_file(ctx, remote, local_path, remote_path, name, total);
  });
}

bool sftp_download(App& app, const std::string& hosting_id, const std::string& remote_path,
                   const std::string& local_path, const std::string& transfer_id,
                   const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  const std::string name = transfer::last_component(remote_path);
  return run_transfer(app, hosting_id, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return transfer::download_file(ctx, remote, remote_path, local_path, name);
  });
}

bool sftp_upload_dir(App& app, const std::string& hosting_id, const std::string& local_dir,
                     const std::string& remote_dir, const std::string& transfer_id,
                     const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  return run_transfer(app, hosting_id, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return transfer::upload_dir(ctx, remote, local_dir, remote_dir);
  });
}

bool sftp_download_dir(App& app, const std::string& hosting_id, const std::string& remote_dir,
                       const std::string& local_dir, const std::string& transfer_id,
                       const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  return run_transfer(app, hosting_id, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return transfer::download_dir(ctx, remote, remote_dir, local_dir);
  });
}

}  // namespace quarn::commands::sftp
