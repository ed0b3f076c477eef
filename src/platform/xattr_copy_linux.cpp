/*
 * Copies extended attributes in two steps. First list_names gathers the source's names, and in
 * Replace mode the target's own names that the source lacks are removed. Then each value is read
 * from the source and set on the target. Throughout, a file system that lacks attribute support
 * counts as having none.
 */
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/xattr_copy.h"

namespace quarn::platform {

namespace {

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The names of a file's extended attributes into `names`; answers 0 or the
// errno (none on a file system without them).
int list_names(int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> buf;
  for (;;) {
    // The first call only asks for the size; the loop repeats when the list grows before the
    // second call fills the buffer.
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return unsupported(errno) ? 0 : errno;
    if (size == 0) return 0;
    buf.resize(static_cast<size_t>(size));
    size = ::flistxattr(fd, buf.data(), buf.size());
    if (size >= 0) {
      buf.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return unsupported(errno) ? 0 : errno;  // ERANGE: the list grew meanwhile
  }
  // The buffer holds names back to back, each ended by a NUL, so each step moves past the name and
  // its terminator.
  for (size_t pos = 0; pos < buf.size();) {
    std::string name(buf.data() + pos);
    pos += name.size() + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return 0;
}

}  // namespace

int copy_xattrs(int from_fd, int to_fd, XattrCopy mode) noexcept {
  try {
    std::vector<std::string> names;
    if (int err = list_names(from_fd, names); err != 0) return err;
    if (mode == XattrCopy::Replace) {
      std::vector<std::string> own;
      if (int err = list_names(to_fd, own); err != 0) return err;
      for (const auto& name : own) {
        // Removal failures are ignored; names the source also has are overwritten later rather
        // than removed.
        if (std::find(names.begin(), names.end(), name) == names.end()) ::fremovexattr(to_fd, name.c_str());
      }
    }
    std::vector<char> value;
    for (const auto& name : names) {
      ssize_t len;
      for (;;) {
        len = ::fgetxattr(from_fd, name.c_str(), nullptr, 0);
        if (len < 0) break;
        value.resize(static_cast<size_t>(len));
        // A zero-length value needs no second read and is set as an empty value.
        len = len == 0 ? 0 : ::fgetxattr(from_fd, name.c_str(), value.data(), value.size());
        if (len >= 0 || errno != ERANGE) break;
      }
      if (len < 0) {
        // ENODATA means the attribute was removed between listing and reading, so it is skipped.
        if (errno == ENODATA || unsupported(errno)) continue;  // gone meanwhile
        return errno;
      }
      // Flags 0 create the attribute or replace an existing value.
      if (::fsetxattr(to_fd, name.c_str(), value.data(), static_cast<size_t>(len), 0) != 0) {
        if (unsupported(errno)) continue;
        return errno;
      }
    }
    return 0;
  } catch (...) {
    // Every exception, such as an allocation failure, becomes ENOMEM so the function stays
    // noexcept.
    return ENOMEM;
  }
}

}  // namespace quarn::platform
