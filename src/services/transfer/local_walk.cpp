#include "services/transfer/local_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "services/transfer/names.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::transfer {

namespace {

std::string canonical_or_self(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

void collect_entries_inner(const std::string& root, const std::string& folder, std::vector<LocalDirEntry>& out,
                           bool follow_symlinks, std::set<std::string>& visited, CancelRef cancel) {
  const std::string key = canonical_or_self(folder);
  if (visited.count(key)) throw Error("Symlink cycle detected while reading: " + folder);
  visited.insert(key);
  util::DirStream dir(::opendir(folder.c_str()));
  if (!dir) throw Error(wrap_error("Read dir failed", last_os_error_text()));
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) throw Error(wrap_error("Read directory entry", last_os_error_text()));
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
    std::string full = folder;
    if (full.empty() || full.back() != '/') full += '/';
    full += d->d_name;
    if (!is_valid_utf8(full)) throw Error("Local entry name is not valid UTF-8");
    struct stat lst {};
    if (::lstat(full.c_str(), &lst) != 0) throw Error(wrap_error("Read local entry failed", last_os_error_text()));
    if (!follow_symlinks && S_ISLNK(lst.st_mode)) throw Error("Symlink transfer disabled: " + full);
    std::string relative = full;
    if (relative.compare(0, root.size(), root) == 0) relative.erase(0, root.size());
    size_t lead = 0;
    while (lead < relative.size() && relative[lead] == '/') ++lead;
    relative.erase(0, lead);
    struct stat st {};
    bool readable = ::stat(full.c_str(), &st) == 0;
    if (readable && S_ISDIR(st.st_mode)) {
      out.push_back(LocalDirEntry{relative, full, true, nullptr, 0});
      collect_entries_inner(root, full, out, follow_symlinks, visited, cancel);
    } else if (readable && S_ISREG(st.st_mode)) {
      out.push_back(LocalDirEntry{relative, full, false, nullptr, 0});
    } else {
      throw Error("Unsupported local entry: " + full);
    }
  }
  visited.erase(key);
}

namespace {

std::string relative_of(const std::string& root, const std::string& full) {
  std::string relative = full;
  if (relative.compare(0, root.size(), root) == 0) relative.erase(0, root.size());
  size_t lead = 0;
  while (lead < relative.size() && relative[lead] == '/') ++lead;
  return relative.erase(0, lead);
}

// The walk without following links: each folder read through its held
// descriptor. A link met there is refused as the path walk refuses it; a
// folder cannot be reached twice, so there is no cycle to look for.
void collect_held(const std::string& root, const std::shared_ptr<const HeldFolder>& folder,
                  std::vector<LocalDirEntry>& out, CancelRef cancel) {
  util::UniqueFd readable(::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) throw Error(wrap_error("Read dir failed", last_os_error_text()));
  util::DirStream dir(::fdopendir(readable.get()));
  if (!dir) throw Error(wrap_error("Read dir failed", last_os_error_text()));
  readable.release();
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) throw Error(wrap_error("Read directory entry", last_os_error_text()));
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("Transfer cancelled");
    std::string full = folder->path();
    if (full.empty() || full.back() != '/') full += '/';
    full += d->d_name;
    if (!is_valid_utf8(full)) throw Error("Local entry name is not valid UTF-8");
    struct stat lst {};
    if (::fstatat(folder->fd(), d->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
      throw Error(wrap_error("Read local entry failed", last_os_error_text()));
    }
    if (S_ISLNK(lst.st_mode)) throw Error("Symlink transfer disabled: " + full);
    LocalDirEntry entry{relative_of(root, full), full, S_ISDIR(lst.st_mode), folder, 0};
    if (S_ISDIR(lst.st_mode)) {
      out.push_back(entry);
      collect_held(root, folder->source_child(d->d_name), out, cancel);
    } else if (S_ISREG(lst.st_mode)) {
      entry.size = static_cast<uint64_t>(lst.st_size);
      out.push_back(std::move(entry));
    } else {
      throw Error("Unsupported local entry: " + full);
    }
  }
}

}  // namespace

std::vector<LocalDirEntry> collect_entries(const std::string& root, bool follow_symlinks, CancelRef cancel) {
  std::vector<LocalDirEntry> out;
  if (follow_symlinks) {
    std::set<std::string> visited;
    collect_entries_inner(root, root, out, follow_symlinks, visited, cancel);
    return out;
  }
  // The chosen folder itself is taken as named (a link to it included).
  util::UniqueFd fd(::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw Error(wrap_error("Read dir failed", last_os_error_text()));
  collect_held(root, std::make_shared<const HeldFolder>(std::move(fd), root, std::string(), nullptr), out, cancel);
  return out;
}

uint64_t entry_size(const LocalDirEntry& entry) { return entry.folder ? entry.size : local_size(entry.full); }

}  // namespace quarn::services::transfer
