/*
 * Adapts an open FtpSession to the transfer service's remote-file calls and registers the "ftp"
 * transfer commands. Each FtpRemoteFiles method forwards to one session call.
 * install_transfer_commands supplies the callback that finds the session and runs the transfer
 * work on this adapter.
 */
#include "commands/ftp/transfer_commands.h"

#include "commands/ftp/state.h"
#include "commands/remote/transfer_commands.h"

namespace quarn::commands::ftp {

namespace transfer = services::transfer;

// Fields not set here keep the defaults of RemoteCapabilities.
transfer::RemoteCapabilities FtpRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = true;
  c.server_mtime = true;
  c.rename = true;
  return c;
}

bool FtpRemoteFiles::exists(const std::string& path) { return s_.exists(path); }

std::optional<int64_t> FtpRemoteFiles::mtime(const std::string& path) { return s_.file_mtime(path); }

void FtpRemoteFiles::mkdir_p(const std::string& path) { s_.mkdir_p(path); }

// Folder walks use the strict listing; list() uses the plain one.
std::vector<models::FileItem> FtpRemoteFiles::list_for_walk(const std::string& folder) {
  return s_.list_dir_strict(folder);
}

void FtpRemoteFiles::upload(const std::string& local, const std::string& remote,
                            const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace) {
  s_.upload_with_progress_cancel(local, remote, progress, cancel, allow_replace);
}

void FtpRemoteFiles::download(const std::string& remote, const std::string& local,
                              const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace) {
  s_.download_with_progress_cancel(remote, local, progress, cancel, allow_replace);
}

void FtpRemoteFiles::rename(const std::string& from, const std::string& to) { s_.rename(from, to); }

std::vector<models::FileItem> FtpRemoteFiles::list(const std::string& folder) { return s_.list_dir(folder); }

void FtpRemoteFiles::remove_file(const std::string& path) { s_.delete_file(path); }

void install_transfer_commands(CommandTable& table) {
  remote::install_transfer_commands(
      table, "ftp",
      [](App& app, const std::string& hosting_id, transfer::CancelRef cancel, const remote::RemoteWork& work) {
        // with_session holds the state's lock for the whole transfer, answers "Not connected" when
        // no session is stored, and rethrows an Error from the work only after the lock is
        // released.
        return with_session(app.state<FtpState>(), hosting_id, [&](services::FtpSession& session) {
          FtpRemoteFiles remote(session, cancel);
          return work(remote);
        });
      });
}

}  // namespace quarn::commands::ftp
