#pragma once
// A Bunny Storage session copy as the shared transfer core sees it.
#include <string>

#include "services/bunny_storage_client.h"
#include "services/transfer/listed_folders.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::sessions {

// An object store: existence and times come from the parent's listing (to
// the minute), a PUT replaces whatever the replace allowance says and makes
// the folders above it, and there is no rename. Works on its own copy of the
// session, so no lock is held while it transfers. One adapter serves one
// command: each folder is listed once for all the names asked about in it
// (ListedFolders).
class BunnyRemoteFiles : public services::transfer::RemoteFiles {
 public:
  // `cancel` (the transfer's flag, may be null) also stops its listings,
  // existence checks, time look-ups and folder creation.
  explicit BunnyRemoteFiles(services::BunnyStorageSession session, services::transfer::CancelRef cancel = nullptr)
      : s_(std::move(session)), cancel_(cancel) {}
  BunnyRemoteFiles(const BunnyRemoteFiles&) = delete;
  BunnyRemoteFiles& operator=(const BunnyRemoteFiles&) = delete;
  services::transfer::RemoteCapabilities capabilities() const override;
  bool exists(const std::string& path) override;
  std::optional<int64_t> mtime(const std::string& path) override;
  // Makes sure the one folder exists (the service makes its parents); the
  // zone's root always does.
  void mkdir_p(const std::string& path) override;
  std::vector<models::FileItem> list_for_walk(const std::string& folder) override;
  bool upload(const std::string& local, const std::string& remote, const services::transfer::ByteProgress& progress,
              services::transfer::CancelRef cancel, bool allow_replace,
              std::shared_ptr<const services::HeldFolder> source_folder = {}) override;
  void download(const std::string& remote, const std::string& local, const services::transfer::ByteProgress& progress,
                services::transfer::CancelRef cancel, bool allow_replace,
                std::shared_ptr<const services::HeldFolder> folder = {}) override;
  // Always refused: the service has no rename.
  void rename(const std::string& from, const std::string& to) override;

 private:
  services::BunnyStorageSession s_;
  services::transfer::CancelRef cancel_;
  services::transfer::ListedFolders known_{[this](const std::string& folder) { return listing(folder); }};
  services::transfer::FolderListing listing(const std::string& folder);
};

// The service's refusal of every rename.
inline constexpr const char* kNoRename =
    "Bunny Storage API does not support atomic rename. Create a copy/upload plan instead.";

}  // namespace quarn::services::sessions
