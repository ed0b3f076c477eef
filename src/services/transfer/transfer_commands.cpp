/*
 * Runs the four transfer commands in the same way. Each command first registers its transfer id
 * with the app's cancellation state and reads what it needs from the local side. It then passes a
 * lambda to run_transfer, which runs it inside with_remote on the locked session. The lambda gets
 * a TransferContext built from the app, the id, the registration's cancel flag and the options.
 * The registration is a local of each command, so it stays tracked until the command returns.
 */
#include "services/transfer/transfer_commands.h"

#include "services/transfer/names.h"
#include "services/transfer/transfers.h"

namespace quarn::services::transfer {

namespace {

// Runs the work on the session with the transfer's context; the registration
// stays tracked until the command ends.
bool run_transfer(App& app, const WithRemote& with_remote, const models::TransferCancellation& registration,
                  const std::string& transfer_id, const std::optional<models::TransferOptions>& options,
                  const std::function<bool(const TransferContext&, RemoteFiles&)>& work) {
  // with_remote returns false or throws without calling the lambda when there is no session, so no
  // context is built in that case.
  return with_remote([&](RemoteFiles& remote) {
    // The context holds the registration's flag as a raw pointer. This is sound only because the
    // calling command keeps the registration alive until with_remote returns.
    TransferContext ctx{app, transfer_id, registration.flag().get(), options};
    return work(ctx, remote);
  });
}

}  // namespace

bool upload_file_command(App& app, const WithRemote& with_remote, const std::string& local_path,
                         const std::string& remote_path, const std::string& transfer_id,
                         const std::optional<models::TransferOptions>& options) {
  // Registered before with_remote is called, so a cancel sent while the session lock is awaited
  // already sets the flag that the work will see.
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  const std::string name = last_component(local_path);
  // Name and size are read from the local file before the lock is taken. The lambda captures them
  // by reference.
  const uint64_t total = local_size(local_path);
  return run_transfer(app, with_remote, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return upload_file(ctx, remote, local_path, remote_path, name, total);
  });
}

bool download_file_command(App& app, const WithRemote& with_remote, const std::string& remote_path,
                           const std::string& local_path, const std::string& transfer_id,
                           const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  // The name shown comes from the remote path. No size is read here, because the final report
  // takes it from the downloaded local file.
  const std::string name = last_component(remote_path);
  return run_transfer(app, with_remote, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return download_file(ctx, remote, remote_path, local_path, name);
  });
}

bool upload_dir_command(App& app, const WithRemote& with_remote, const std::string& local_dir,
                        const std::string& remote_dir, const std::string& transfer_id,
                        const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  // Folder commands read nothing up front: the shared logic lists the local or remote tree itself
  // under the lock.
  return run_transfer(app, with_remote, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return upload_dir(ctx, remote, local_dir, remote_dir);
  });
}

bool download_dir_command(App& app, const WithRemote& with_remote, const std::string& remote_dir,
                          const std::string& local_dir, const std::string& transfer_id,
                          const std::optional<models::TransferOptions>& options) {
  auto registration = app.state<models::CancellationState>().track(transfer_id);
  return run_transfer(app, with_remote, registration, transfer_id, options, [&](auto& ctx, auto& remote) {
    return download_dir(ctx, remote, remote_dir, local_dir);
  });
}

}  // namespace quarn::services::transfer
