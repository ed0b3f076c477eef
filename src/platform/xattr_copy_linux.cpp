#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/xattr_copy.h"

namespace quarn::platform {

namespace {
bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }
}  // namespace

int copy_xattrs(int from_fd, int to_fd) noexcept {
  try {
    std::vector<char> names;
    for (;;) {
      ssize_t size = ::flistxattr(from_fd, nullptr, 0);
      if (size < 0) return unsupported(errno) ? 0 : errno;
      if (size == 0) return 0;
      names.resize(static_cast<size_t>(size));
      size = ::flistxattr(from_fd, names.data(), names.size());
      if (size >= 0) {
        names.resize(static_cast<size_t>(size));
        break;
      }
      if (errno != ERANGE) return unsupported(errno) ? 0 : errno;
    }
    std::vector<char> value;
    for (size_t pos = 0; pos < names.size();) {
      const char* name = names.data() + pos;
      pos += std::char_traits<char>::length(name) + 1;
      ssize_t len;
      for (;;) {
        len = ::fgetxattr(from_fd, name, nullptr, 0);
        if (len < 0) break;
        value.resize(static_cast<size_t>(len));
        len = ::fgetxattr(from_fd, name, value.data(), value.size());
        if (len >= 0 || errno != ERANGE) break;
      }
      if (len < 0) {
        if (errno == ENODATA || unsupported(errno)) continue;  // gone meanwhile
        return errno;
      }
      if (::fsetxattr(to_fd, name, value.data(), static_cast<size_t>(len), 0) != 0) {
        if (unsupported(errno)) continue;
        return errno;
      }
    }
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

}  // namespace quarn::platform
