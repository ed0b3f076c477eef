#include "services/sessions/ftp_remote_files.h"

#include "services/ftp_batch.h"
#include "services/transfer/names.h"

namespace quarn::services::sessions {

namespace transfer = services::transfer;

transfer::RemoteCapabilities FtpRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = true;
  c.server_mtime = true;
  c.rename = true;
  c.listed_answers = true;
  c.set_mtime = true;
  return c;
}

bool FtpRemoteFiles::exists(const std::string& path) {
  if (!transfer::ListedFolders::answerable(path)) return s_.exists(path);
  services::check_path("FTP list failed", path);
  if (known_.find(path)) return true;
  // The folder's key as ListedFolders keeps it ("/a/b/" -> "/a").
  std::string_view k = path;
  while (k.size() > 1 && k.back() == '/') k.remove_suffix(1);
  const size_t slash = k.rfind('/');
  const std::string_view name = k.substr(slash + 1);
  const std::string folder(slash == 0 ? std::string_view("/") : k.substr(0, slash));
  // (A folder this command made holds no name it did not put there: its
  // listing was never read.)
  if (name.front() == '.' && partial_.count(folder) != 0) {
    if (s_.probe_path(path)) return true;
  } else if (const auto parsed = parsed_.find(folder); parsed != parsed_.end()) {
    ParsedFolder& f = parsed->second;
    if (!f.names) f.names = s_.name_list(folder);
    const auto said = services::name_list_says(std::string(name), f.listed, *f.names);
    if (said ? *said : s_.probe_path(path)) return true;
  }
  known_.absent(path);
  return false;
}

std::optional<int64_t> FtpRemoteFiles::mtime(const std::string& path) {
  if (transfer::ListedFolders::answerable(path)) {
    services::check_path("FTP list failed", path);
    if (auto entry = known_.find(path); entry && entry->mtime) return entry->mtime;
  }
  return s_.file_mtime(path);
}

std::optional<int64_t> FtpRemoteFiles::latest_mtime(const std::string& path) { return s_.file_mtime(path); }

void FtpRemoteFiles::mkdir_p(const std::string& path) { s_.mkdir_p(path, &known_); }

void FtpRemoteFiles::mkdir_below(const std::string& existing, const std::string& path) {
  // `existing` and the folders above it count as found: only the folders
  // below it are made.
  for (std::string k = existing; !k.empty() && k != "/"; k = transfer::remote_parent(k)) known_.found_folder(k);
  s_.mkdir_p(path, &known_);
}

std::vector<models::FileItem> FtpRemoteFiles::list_for_walk(const std::string& folder) {
  auto cached = walks_.find(folder);
  if (cached != walks_.end()) return cached->second;
  auto rows = s_.list_dir_strict(folder);
  walks_.emplace(folder, rows);
  return rows;
}

std::vector<models::FileItem> FtpRemoteFiles::list_folder(const std::string& folder) {
  return s_.list_dir_strict(folder);
}

bool FtpRemoteFiles::upload(const std::string& local, const std::string& remote,
                            const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace,
                            std::shared_ptr<const services::HeldFolder> source_folder) {
  // A destination this command's conflict check found free is not looked
  // for in the folder's name list again (see FtpSession::taken).
  const bool seen_free = !allow_replace && known_.seen_absent(remote);
  const auto written = s_.upload_with_progress_cancel(local, remote, progress, cancel, allow_replace, seen_free,
                                                      std::move(source_folder));
  known_.stored_file(remote);
  return written == services::FtpSession::Written::InPlace;
}

void FtpRemoteFiles::download(const std::string& remote, const std::string& local,
                              const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace,
                              std::shared_ptr<const services::HeldFolder> folder) {
  s_.download_with_progress_cancel(remote, local, progress, cancel, allow_replace, std::move(folder));
}

void FtpRemoteFiles::rename(const std::string& from, const std::string& to) {
  s_.rename(from, to);
  known_.changed(from);
  known_.changed(to);
}

bool FtpRemoteFiles::set_mtime(const std::string& path, int64_t seconds) { return s_.set_mtime(path, seconds); }

std::vector<models::FileItem> FtpRemoteFiles::list(const std::string& folder) { return s_.list_dir(folder); }

std::optional<models::FileItem> FtpRemoteFiles::entry(const std::string& path) { return s_.entry(path); }

std::optional<models::FileItem> FtpRemoteFiles::unlisted_entry(const std::string& path) {
  services::check_path("FTP list failed", path);
  const std::string name = services::basename(path);
  if (name.empty() || name.front() != '.' || name == "." || name == "..") return std::nullopt;
  if (s_.listed_hidden_names(services::parent_ftp_path(path))) return std::nullopt;
  return s_.entry(path, true);
}

void FtpRemoteFiles::remove_file(const std::string& path) { s_.delete_file(path); }

std::unique_ptr<transfer::FileQueue> FtpRemoteFiles::upload_queue(transfer::CancelRef cancel, bool allow_replace) {
  // Each destination is taken as soon as it is handed over, so that a later
  // conflict check (a free numbered name) sees it.
  return transfer::noting_queue(
      std::make_unique<services::FtpBatch>(s_, services::FtpBatch::Direction::Upload, cancel, allow_replace),
      [this](const std::string& path) { known_.stored_file(path); });
}

std::unique_ptr<transfer::FileQueue> FtpRemoteFiles::download_queue(transfer::CancelRef cancel, bool allow_replace) {
  return std::make_unique<services::FtpBatch>(s_, services::FtpBatch::Direction::Download, cancel, allow_replace);
}

void FtpRemoteFiles::remove_dir(const std::string& path) { s_.delete_dir(path); }

}  // namespace quarn::services::sessions
