#include "services/sessions/sftp_remote_files.h"

#include <ctime>
#include <utility>

#include "net/sftp/client.h"
#include "services/sftp_batch.h"
#include "services/transfer/names.h"
#include "util/error.h"

namespace quarn::services::sessions {

namespace transfer = services::transfer;
using services::SftpBatch;

namespace {

// Entries a download's walk reads ahead at most.
constexpr size_t kTreeEntries = 200000;

// A remote path as a key: no repeated or trailing '/', "/" for the top.
std::string key(const std::string& path) {
  std::string out;
  for (char ch : path) {
    if (ch == '/' && !out.empty() && out.back() == '/') continue;
    out += ch;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The last component of a key, "" for "/" or a bare name's own parent.
std::string name_in(const std::string& k) {
  size_t slash = k.rfind('/');
  return slash == std::string::npos ? std::string() : k.substr(slash + 1);
}

}  // namespace


SftpRemoteFiles::SftpRemoteFiles(services::SftpSession& session, transfer::CancelRef cancel)
    : s_(session), hold_(session) {
  s_.set_cancel(cancel);
}

SftpRemoteFiles::~SftpRemoteFiles() {
  try {
    flush_folders();
  } catch (const std::exception&) {
    // The command has ended; every path that needs them made them already.
  }
  s_.set_cancel(nullptr);
  s_.set_share_private(false);
}

void SftpRemoteFiles::share_private_files(bool share) { s_.set_share_private(share); }


transfer::RemoteCapabilities SftpRemoteFiles::capabilities() const {
  transfer::RemoteCapabilities c;
  c.exclusive_create = true;
  c.server_mtime = true;
  c.rename = true;
  c.rename_never_replaces = true;
  c.set_mtime = true;
  return c;
}

void SftpRemoteFiles::learn(Folder& f, const std::vector<net::sftp::NameEntry>& entries) {
  for (const auto& e : entries) {
    Entry& known = f.entries[e.name];
    const uint32_t type = e.attrs.permissions ? (*e.attrs.permissions & net::sftp::kTypeMask) : 0;
    known.folder = type == net::sftp::kTypeDirectory;
    known.link = type != net::sftp::kTypeDirectory && type != net::sftp::kTypeRegular;
    if (e.attrs.mtime) known.mtime = static_cast<int64_t>(*e.attrs.mtime);
  }
  f.complete = true;
}

SftpRemoteFiles::Folder* SftpRemoteFiles::known_folder(const std::string& folder, bool list_now) {
  Folder& f = folders_[folder];
  if (f.complete) return &f;
  if (f.unlistable) return nullptr;
  if (++f.lookups < 2 && !list_now) return nullptr;
  std::vector<net::sftp::NameEntry> entries;
  try {
    entries = s_.list_entries(folder);
  } catch (const Error&) {
    // Unreadable (or gone): its names are asked about one by one.
    f.unlistable = true;
    return nullptr;
  }
  learn(f, entries);
  return &f;
}

bool SftpRemoteFiles::exists(const std::string& path) {
  flush_folders();
  const std::string k = key(path);
  const std::string parent = transfer::remote_parent(k);
  const std::string name = name_in(k);
  if (parent.empty() || name.empty()) return s_.exists(path);
  if (Folder* f = known_folder(parent, false)) return f->entries.count(name) > 0;
  return s_.exists(path);
}

std::optional<int64_t> SftpRemoteFiles::mtime(const std::string& path) {
  flush_folders();
  const std::string k = key(path);
  const std::string parent = transfer::remote_parent(k);
  const std::string name = name_in(k);
  if (!parent.empty() && !name.empty()) {
    if (Folder* f = known_folder(parent, false)) {
      auto it = f->entries.find(name);
      // A link's own time is not its target's: the server is asked.
      if (it != f->entries.end() && !it->second.link) {
        if (it->second.mtime) return it->second.mtime;
        if (!it->second.folder) return static_cast<int64_t>(std::time(nullptr));
      }
    }
  }
  auto t = s_.file_mtime(path);
  if (!t) return std::nullopt;
  return static_cast<int64_t>(*t);
}

void SftpRemoteFiles::note_folder(const std::string& k, bool made_now) {
  real_folders_.insert(k);
  if (made_now) {
    Folder& f = folders_[k];
    f.complete = true;
    f.unlistable = false;
  }
  auto parent = folders_.find(transfer::remote_parent(k));
  if (parent != folders_.end()) parent->second.entries[name_in(k)].folder = true;
}

void SftpRemoteFiles::mkdir_p(const std::string& path) {
  const std::string k = key(path);
  if (k.empty() || k == "/" || real_folders_.count(k)) return;
  const std::string parent = transfer::remote_parent(k);
  if (parent == "/" || real_folders_.count(parent)) {
    // Made with the folders that follow, before anything else is asked of
    // the server (flush_folders).
    real_folders_.insert(k);
    deferred_.push_back(k);
    return;
  }
  flush_folders();
  const bool made_now = s_.mkdir_p(k);
  for (std::string p = transfer::remote_parent(k); !p.empty() && p != "/"; p = transfer::remote_parent(p)) {
    real_folders_.insert(p);
  }
  note_folder(k, made_now);
}

void SftpRemoteFiles::mkdir_below(const std::string& existing, const std::string& path) {
  const std::string top = key(existing);
  std::vector<std::string> below;
  for (std::string k = key(path); k != top; k = transfer::remote_parent(k)) {
    if (k.empty() || k == "/") return mkdir_p(path);  // not below `existing`
    below.push_back(k);
  }
  // Each one's parent is a real folder by then: one MKDIR each, sent
  // together.
  real_folders_.insert(top);
  for (auto it = below.rbegin(); it != below.rend(); ++it) mkdir_p(*it);
  flush_folders();
}

void SftpRemoteFiles::flush_folders() {
  if (deferred_.empty()) return;
  std::vector<std::string> folders = std::move(deferred_);
  deferred_.clear();
  for (const auto& k : folders) real_folders_.erase(k);
  std::vector<bool> made = s_.make_dirs_in(folders);
  for (size_t i = 0; i < folders.size(); ++i) note_folder(folders[i], made[i]);
}

void SftpRemoteFiles::note_written(const std::string& path) {
  const std::string k = key(path);
  Folder& f = folders_[transfer::remote_parent(k)];
  Entry& e = f.entries[name_in(k)];
  e.folder = false;
  e.link = false;
  e.mtime.reset();
}

std::vector<models::FileItem> SftpRemoteFiles::list_for_walk(const std::string& folder) {
  flush_folders();
  const std::string k = key(folder);
  auto cached = walks_.find(k);
  if (cached != walks_.end()) return cached->second;
  // A walk that goes on below the first folder listed: the rest of that
  // tree is read at once, many folders in flight, and each folder taken
  // from it when the walk comes. A single listing stays one listing.
  if (walk_root_.empty()) {
    walk_root_ = k;
  } else if (!tree_read_.count(walk_root_) &&
             (walk_root_ == "/" || k.rfind(walk_root_ + "/", 0) == 0)) {
    tree_read_.insert(walk_root_);
    for (auto& [path, entries] : s_.list_tree(walk_root_, kTreeEntries)) {
      prefetched_[key(path)] = std::move(entries);
    }
  }
  std::vector<net::sftp::NameEntry> entries;
  auto ready = prefetched_.find(k);
  if (ready != prefetched_.end()) {
    entries = std::move(ready->second);
    prefetched_.erase(ready);
  } else {
    entries = s_.list_entries(folder);
  }
  Folder& f = folders_[k];
  learn(f, entries);
  auto items = services::SftpSession::items_of(std::move(entries));
  walks_[k] = items;
  return items;
}

std::vector<models::FileItem> SftpRemoteFiles::list_folder(const std::string& folder) {
  flush_folders();
  std::vector<net::sftp::NameEntry> entries = s_.list_entries(folder);
  learn(folders_[key(folder)], entries);
  return services::SftpSession::items_of(std::move(entries));
}

bool SftpRemoteFiles::upload(const std::string& local, const std::string& remote,
                             const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace,
                             std::shared_ptr<const services::HeldFolder> source_folder) {
  flush_folders();
  const auto written =
      s_.upload_with_progress_cancel(local, remote, progress, cancel, allow_replace, std::move(source_folder));
  note_written(remote);
  return written == services::SftpSession::Written::InPlace;
}

void SftpRemoteFiles::download(const std::string& remote, const std::string& local,
                               const transfer::ByteProgress& progress, transfer::CancelRef cancel, bool allow_replace,
                               std::shared_ptr<const services::HeldFolder> folder) {
  flush_folders();
  s_.download_with_progress_cancel(remote, local, progress, cancel, allow_replace, std::move(folder));
}

void SftpRemoteFiles::rename(const std::string& from, const std::string& to) {
  flush_folders();
  s_.rename_no_replace(from, to);
  const std::string k = key(from);
  auto f = folders_.find(transfer::remote_parent(k));
  if (f != folders_.end()) f->second.entries.erase(name_in(k));
  note_written(to);
}

bool SftpRemoteFiles::set_mtime(const std::string& path, int64_t seconds) {
  flush_folders();
  if (!s_.set_mtime(path, seconds)) return false;
  const std::string k = key(path);
  folders_[transfer::remote_parent(k)].entries[name_in(k)].mtime = seconds;
  return true;
}

std::unique_ptr<transfer::FileQueue> SftpRemoteFiles::upload_queue(transfer::CancelRef cancel, bool allow_replace) {
  flush_folders();
  return transfer::noting_queue(std::make_unique<SftpBatch>(s_, SftpBatch::Direction::Upload, cancel, allow_replace),
                               [this](const std::string& path) { note_written(path); });
}

std::unique_ptr<transfer::FileQueue> SftpRemoteFiles::download_queue(transfer::CancelRef cancel, bool allow_replace) {
  flush_folders();
  return std::make_unique<SftpBatch>(s_, SftpBatch::Direction::Download, cancel, allow_replace);
}

std::optional<models::FileItem> SftpRemoteFiles::entry(const std::string& path) {
  flush_folders();
  return s_.entry(path);
}

void SftpRemoteFiles::remove_file(const std::string& path) {
  flush_folders();
  s_.delete_file(path);
  const std::string k = key(path);
  auto f = folders_.find(transfer::remote_parent(k));
  if (f != folders_.end()) f->second.entries.erase(name_in(k));
}

void SftpRemoteFiles::remove_dir(const std::string& path) {
  flush_folders();
  s_.delete_dir(path);
  const std::string k = key(path);
  auto f = folders_.find(transfer::remote_parent(k));
  if (f != folders_.end()) f->second.entries.erase(name_in(k));
}

}  // namespace quarn::services::sessions
