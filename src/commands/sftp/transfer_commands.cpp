/*
 * Adapts an SFTP session to the remote-files interface the shared transfer code uses and installs
 * the sftp transfer commands with it. Each adapter is built inside with_session, so the session
 * lock is held for the whole transfer, and the adapter forwards each call to the session.
 */
#include "commands/sftp/transfer_commands.h"

#include "commands/remote/transfer_commands.h"
#include "commands/sftp/state.h"
#include "lib/app.h"
#include "services/sftp_client.h"

namespace quarn::commands::sftp {

namespace transfer = services::transfer;

// Binds the cancel reference to the session for the adapter's lifetime; the destructor clears it,
// which in the installer below happens before with_session returns.
SftpRemoteFiles::SftpRemoteFiles(services::SftpSession& session, transfer::CancelRef cancel) : s_(session) {
  s_.set_cancel(cancel);
}

SftpRemoteFiles::~SftpRemoteFiles() { s_.set_cancel(nullptr); }

transfer::RemoteCapabilities SftpRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = true;
  c.server_mtime = true;
  c.rename = true;
  // Every flag is set: creation can be exclusive, modification times come from the server and
  // renames never replace a target.
  c.rename_never_replaces = true;
  return c;
}

bool SftpRemoteFiles::exists(const std::string& path) { return s_.exists(path); }

std::optional<int64_t> SftpRemoteFiles::mtime(const std::string& path) {
  auto t = s_.file_mtime(path);
  if (!t) return std::nullopt;
  // No time from the session gives nullopt; otherwise the value is converted to int64_t.
  return static_cast<int64_t>(*t);
}

void SftpRemoteFiles::mkdir_p(const std::string& path) { s_.mkdir_p(path); }

std::vector<models::FileItem> SftpRemoteFiles::list_for_walk(const std::string& folder) { return s_.list_dir(folder); }

void SftpRemoteFiles::upload(const std::string& local, const std::string& remote,
                             const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace) {
  s_.upload_with_progress_cancel(local, remote, progress, cancel, allow_replace);
}

void SftpRemoteFiles::download(const std::string& remote, const std::string& local,
                               const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace) {
  s_.download_with_progress_cancel(remote, local, progress, cancel, allow_replace);
}

void SftpRemoteFiles::rename(const std::string& from, const std::string& to) { s_.rename_no_replace(from, to); }

void SftpRemoteFiles::remove_file(const std::string& path) { s_.delete_file(path); }

void install_transfer_commands(CommandTable& table) {
  remote::install_transfer_commands(
      table, "sftp",
      [](App& app, const std::string& hosting_id, transfer::CancelRef cancel, const remote::RemoteWork& work) {
        // The lock from with_session covers the whole work, so one session never runs two
        // transfers at once.
        return app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& session) {
          SftpRemoteFiles remote(session, cancel);
          return work(remote);
        });
      });
}

}  // namespace quarn::commands::sftp
