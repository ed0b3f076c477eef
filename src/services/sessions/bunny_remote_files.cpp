#include "services/sessions/bunny_remote_files.h"

#include "util/error.h"
#include "util/time_text.h"

namespace quarn::services::sessions {

namespace transfer = services::transfer;

transfer::RemoteCapabilities BunnyRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = false;
  c.server_mtime = false;
  c.rename = false;
  c.object_store = true;
  return c;
}

transfer::FolderListing BunnyRemoteFiles::listing(const std::string& folder) {
  transfer::FolderListing out;
  for (auto& row : s_.list_dir(folder, cancel_)) {
    const auto mtime = parse_utc_minute(row.modified);
    out.insert_or_assign(std::move(row.name), transfer::ListedEntry{row.is_directory, mtime});
  }
  return out;
}

bool BunnyRemoteFiles::exists(const std::string& path) {
  if (!transfer::ListedFolders::answerable(path)) return s_.exists(path, cancel_);
  return known_.find(path).has_value();
}

std::optional<int64_t> BunnyRemoteFiles::mtime(const std::string& path) {
  if (!transfer::ListedFolders::answerable(path)) return s_.file_mtime(path, cancel_);
  // An unknown time, as the session's own answer, when the listing fails.
  try {
    if (auto entry = known_.find(path)) return entry->mtime;
  } catch (const Error&) {
    // A cancel ends the transfer; any other failure is an unknown time.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
  }
  return std::nullopt;
}

void BunnyRemoteFiles::mkdir_p(const std::string& path) {
  if (services::basename(path).empty()) return;
  if (known_.known_folder(path)) return;
  s_.ensure_dir(path, cancel_);
  known_.found_folder(path);
}

std::vector<models::FileItem> BunnyRemoteFiles::list_for_walk(const std::string& folder) {
  return s_.list_dir(folder, cancel_);
}

bool BunnyRemoteFiles::upload(const std::string& local, const std::string& remote,
                              const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool,
                              std::shared_ptr<const services::HeldFolder> source_folder) {
  s_.upload_file_with_progress(local, remote, cancel, progress, source_folder.get());
  known_.stored_file(remote);
  return false;
}

void BunnyRemoteFiles::download(const std::string& remote, const std::string& local,
                                const transfer::ByteProgress& progress, transfer::CancelRef cancel,
                                bool allow_replace, std::shared_ptr<const services::HeldFolder> folder) {
  s_.download_with_policy(remote, local, allow_replace, cancel, progress, std::move(folder));
}

void BunnyRemoteFiles::rename(const std::string&, const std::string&) { throw Error(kNoRename); }

}  // namespace quarn::services::sessions
