/*
 * Adapts a BunnyStorageSession to the transfer layer's remote-files interface and registers the
 * Bunny Storage transfer commands with it. The capabilities describe an object store with no
 * exclusive create, no server mtime and no rename. Metadata calls use the cancel reference stored
 * at construction, while uploads and downloads use the one passed to each call.
 * install_transfer_commands builds one adapter per command from a copied session.
 */
#include "commands/bunny_storage/transfer_commands.h"

#include "commands/bunny_storage/session_commands.h"
#include "commands/remote/transfer_commands.h"
#include "util/error.h"

namespace quarn::commands::bunny_storage {

namespace transfer = services::transfer;

// The transfer layer reads these flags to choose its strategy; rename stays false because rename()
// always throws.
transfer::RemoteCapabilities BunnyRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = false;
  c.server_mtime = false;
  c.rename = false;
  c.object_store = true;
  return c;
}

bool BunnyRemoteFiles::exists(const std::string& path) { return s_.exists(path, cancel_); }

std::optional<int64_t> BunnyRemoteFiles::mtime(const std::string& path) { return s_.file_mtime(path, cancel_); }

void BunnyRemoteFiles::mkdir_p(const std::string& path) {
  // A path with an empty basename, such as the root, needs no folder and sends no request.
  if (services::basename(path).empty()) return;
  s_.ensure_dir(path, cancel_);
}

std::vector<models::FileItem> BunnyRemoteFiles::list_for_walk(const std::string& folder) {
  return s_.list_dir(folder, cancel_);
}

void BunnyRemoteFiles::upload(const std::string& local, const std::string& remote,
                              const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool) {
  // The trailing flag is ignored: the session's upload is called the same way whatever its value.
  s_.upload_file_with_progress(local, remote, cancel, progress);
}

void BunnyRemoteFiles::download(const std::string& remote, const std::string& local,
                                const transfer::ByteProgress& progress, transfer::CancelRef cancel,
                                bool allow_replace) {
  // Unlike upload, download passes allow_replace through to the session.
  s_.download_with_policy(remote, local, allow_replace, cancel, progress);
}

// Always throws kNoRename, matching capabilities().rename == false.
void BunnyRemoteFiles::rename(const std::string&, const std::string&) { throw Error(kNoRename); }

void install_transfer_commands(CommandTable& table) {
  remote::install_transfer_commands(
      table, "bunny_storage",
      [](App& app, const std::string& hosting_id, transfer::CancelRef cancel, const remote::RemoteWork& work) {
        BunnyRemoteFiles remote(get_session(app, hosting_id), cancel);
        return work(remote);
      });
}

}  // namespace quarn::commands::bunny_storage
