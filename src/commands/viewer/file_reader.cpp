#include "commands/viewer/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::commands::viewer {

namespace {

OpenedFile check_opened(int fd) {
  if (fd < 0) throw Error(last_os_error_text());
  OpenedFile f{util::UniqueFd(fd), {}};
  if (::fstat(fd, &f.st) != 0) throw Error(last_os_error_text());
  if (!S_ISREG(f.st.st_mode)) throw Error(kSelectRegularFile);
  return f;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

OpenedFile regular_file(const std::string& path) {
  // A FIFO, socket or device is refused from its status, without opening it:
  // opening some devices has effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Error(kSelectRegularFile);
  return check_opened(::open(path.c_str(), kReadFlags));
}

OpenedFile regular_file_at(int dir_fd, const char* name) {
  return check_opened(::openat(dir_fd, name, kReadFlags | O_NOFOLLOW));
}

void read_up_to(int fd, uint64_t limit, uint64_t size_hint, std::string& out) {
  out.resize(static_cast<size_t>(std::min(limit, size_hint)));
  size_t got = 0;
  char probe[64 * 1024];
  while (got < limit) {
    // Up to the status size into the buffer; past it (a file that grew) in
    // slices appended to it, still bounded by the limit.
    const bool inside = got < out.size();
    char* dest = inside ? out.data() + got : probe;
    const size_t room = inside ? out.size() - got : static_cast<size_t>(std::min<uint64_t>(sizeof probe, limit - got));
    const ssize_t n = util::read_all(fd, dest, room);
    if (n < 0) {
      const int err = errno;
      out.clear();
      throw Error(os_error_text(err));
    }
    if (n == 0) break;
    if (!inside) out.append(probe, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  out.resize(got);
}

}  // namespace quarn::commands::viewer
