/*
 * Path text helpers for transfers. They split and join remote paths as plain strings with '/' as
 * separator, build numbered alternatives for the rename policy, and read or set local modification
 * times and sizes. The pure path helpers touch no file system. unique_local_path probes numbered
 * candidates with lstat, and unique_remote_path asks RemoteFiles::exists. Both try 1 through 999
 * in order through numbered_path and throw once every candidate is taken.
 */
#include "services/transfer/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::transfer {

namespace {

// A lone "/" is kept so the root never trims to empty; "/a//" becomes "/a".
std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::string last_component(const std::string& path) {
  std::string_view p = trim_trailing_slashes(path);
  size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // A path ending in "." or ".." names no component of its own, so the caller gets "" rather than
  // a dot name.
  if (last == "." || last == ".." || last == "/") return "";
  return utf8_lossy(last);
}

std::string directory_label(const std::string& remote_dir) {
  std::string last = last_component(remote_dir);
  return last.empty() ? "/" : last;
}

std::string remote_parent(const std::string& path) {
  std::string_view p = trim_trailing_slashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  // Repeated slashes before the last name are trimmed too. For example, "a//b" gives "a", and
  // "//a" gives "/" because the loop keeps one character.
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

std::string remote_child(const std::string& folder, const std::string& name) {
  std::string_view n = name;
  while (!n.empty() && n.front() == '/') n.remove_prefix(1);
  if (folder.empty() || folder == "/") return "/" + std::string(n);
  std::string_view f = folder;
  while (!f.empty() && f.back() == '/') f.remove_suffix(1);
  return std::string(f) + "/" + std::string(n);
}

std::string numbered_path(const std::string& path, unsigned number) {
  std::string_view p = trim_trailing_slashes(path);
  size_t slash = p.rfind('/');
  // A slash at index 0 keeps "/" as the parent, so "/a.txt" gives "/a-1.txt" through the
  // trailing-slash branch below.
  std::string parent = slash == std::string_view::npos ? "" : std::string(p.substr(0, slash == 0 ? 1 : slash));
  std::string file = utf8_lossy(slash == std::string_view::npos ? p : p.substr(slash + 1));
  std::string stem = file, ext;
  size_t dot = file.rfind('.');
  // A dot at index 0 starts a hidden name, not an extension.
  bool has_ext = dot != std::string::npos && dot != 0;
  if (has_ext) {
    stem = file.substr(0, dot);
    ext = file.substr(dot + 1);
  }
  std::string name = stem + "-" + std::to_string(number);
  if (has_ext && !ext.empty()) name += "." + ext;
  parent = utf8_lossy(parent);
  if (parent.empty()) return name;
  if (parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

std::string unique_local_path(const std::string& path) {
  for (unsigned n = 1; n <= 999; ++n) {
    std::string candidate = numbered_path(path, n);
    struct stat st {};
    // Only ENOENT marks a free name. lstat does not follow links, so a dangling link counts as
    // taken. Any other lstat error also moves on to the next number.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  throw Error("Could not find an available local filename");
}

std::string unique_remote_path(RemoteFiles& remote, const std::string& path,
                               const std::optional<std::string>& exhausted) {
  for (unsigned n = 1; n <= 999; ++n) {
    std::string candidate = numbered_path(path, n);
    if (!remote.exists(candidate)) return candidate;
  }
  throw Error(exhausted.value_or("Could not create unique destination for " + path));
}

std::optional<int64_t> local_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

bool set_local_mtime(const std::string& path, int64_t seconds, const HeldFolder* folder) {
  // UTIME_OMIT leaves the access time as it is; the modification time gets whole seconds and zero
  // nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (!folder) return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  // Only the final name of `path` is used, looked up relative to the held folder's descriptor.
  const std::string name = std::filesystem::path(path).filename().string();
  return ::utimensat(folder->fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

uint64_t local_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quarn::services::transfer
