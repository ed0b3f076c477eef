#include "services/transfer/local_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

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
      out.push_back(LocalDirEntry{relative, full, true});
      collect_entries_inner(root, full, out, follow_symlinks, visited, cancel);
    } else if (readable && S_ISREG(st.st_mode)) {
      out.push_back(LocalDirEntry{relative, full, false});
    } else {
      throw Error("Unsupported local entry: " + full);
    }
  }
  visited.erase(key);
}

}  // namespace quarn::services::transfer
