#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/rename_noreplace.h"
#include "util/error.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quarn::platform {

namespace {

// The canonical path of a folder-relative name's parent joined with its last
// component, or empty when it cannot be resolved.
std::string resolved(int dir, const char* name) {
  std::string full;
  if (name[0] == '/' || dir == AT_FDCWD) {
    full = name;
  } else {
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(dir);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0) return {};
    full.assign(buf, static_cast<size_t>(n));
    full += '/';
    full += name;
  }
  std::string parent = ".", last = full;
  if (auto slash = full.find_last_of('/'); slash != std::string::npos) {
    parent = slash == 0 ? "/" : full.substr(0, slash);
    last = full.substr(slash + 1);
  }
  char* real = ::realpath(parent.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  ::free(real);
  if (out != "/") out += '/';
  return out + last;
}

// True when `to` lies inside the folder `from`: the one case where the kernel's
// EINVAL is a genuine refusal rather than a missing no-replace flag.
bool moves_into_itself(int from_dir, const char* from, int to_dir, const char* to) {
  std::string a = resolved(from_dir, from), b = resolved(to_dir, to);
  if (a.empty() || b.empty()) return true;
  return b == a || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
}

}  // namespace

int rename_by_link_at(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  struct stat st {};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EOPNOTSUPP;
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  if (::unlinkat(from_dir, from, 0) != 0) {
    int unlink_err = errno;
    // Undo the new name so that the item is not left under two names.
    ::unlinkat(to_dir, to, 0);
    return unlink_err;
  }
  return 0;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // EINVAL also answers a folder moved into itself: that stays the refusal.
  struct stat st {};
  if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode) && moves_into_itself(from_dir, from, to_dir, to)) return EINVAL;
  return rename_by_link_at(from_dir, from, to_dir, to);
}

int rename_noreplace(const std::string& from, const std::string& to) noexcept {
  return rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::string rename_noreplace_error_text(int err) {
  std::string text = os_error_text(err);
  if (err == EOPNOTSUPP) text += ": this file system cannot rename a folder without the risk of replacing the destination";
  return text;
}

}  // namespace quarn::platform
