/*
 * Shared helpers of the local file operations: message text for paths, exclusive staging files,
 * reads that do not hang on a FIFO, a modification-time test and a byte copier. copy_bytes tries
 * copy_file_range first and switches to a buffered read-and-write loop when the kernel cannot
 * serve the descriptors.
 */
#include "services/local/local_ops_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "services/local/fs_util.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::local {

std::string path_text(std::string_view path) { return utf8_lossy(path); }

std::string quoted_text(std::string_view value) {
  std::string text = path_text(value);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string quoted_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += quoted_text(values[i]);
  }
  return out + "]";
}

namespace {

[[noreturn]] void staging_failure(int err, const std::string& path) {
  throw Error(os_error_text(err) + " at path \"" + path_text(path) + "\"");
}

}  // namespace

StagingFile create_staging_file(const std::string& folder, const std::string* shown) {
  for (int attempt = 0;; ++attempt) {
    std::string path = join_path(folder, ".tmp" + random_alnum(6));
    // O_EXCL fails with EEXIST when the name exists, so an existing file is never opened or
    // truncated.
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return {path, std::move(fd)};
    // A name clash draws again, for at most 101 tries in all; any other error, or the last clash,
    // throws.
    if (errno != EEXIST || attempt >= 100) staging_failure(errno, shown ? *shown : path);
  }
}

util::UniqueFd open_for_reading(const std::string& path) {
  // O_NONBLOCK stops open from waiting on a FIFO without a writer; clearing it afterwards restores
  // blocking reads. A failed F_GETFL leaves it non-blocking.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fd;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool dest_not_older(const std::string& source, const std::string& dest) {
  struct stat s {}, d {};
  if (::stat(source.c_str(), &s) != 0 || ::stat(dest.c_str(), &d) != 0) return false;
  if (d.st_mtim.tv_sec != s.st_mtim.tv_sec) return d.st_mtim.tv_sec > s.st_mtim.tv_sec;
  return d.st_mtim.tv_nsec >= s.st_mtim.tv_nsec;
}

uint64_t copy_bytes(int in, int out, uint64_t count, const std::string* out_path) {
  auto fail = [&](int err, bool writing) -> Error {
    if (writing && out_path) return Error(os_error_text(err) + " at path \"" + path_text(*out_path) + "\"");
    return Error(os_error_text(err));
  };
  // In-kernel copy first (no user-space buffer, reflinks where the file
  // system offers them); plain reads and writes where it is not supported.
  uint64_t done = 0;
  bool kernel_copy = true;
  while (done < count && kernel_copy) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
    } else if (n == 0) {
      // A zero return is the end of `in`, so the count copied so far is the answer.
      return done;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      kernel_copy = false;
    } else {
      int err = errno;
      // Space, quota, file-size and read-only errors are blamed on the written side and name
      // out_path; any other error carries the system text alone.
      throw fail(err, err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS);
    }
  }
  constexpr size_t kBuffer = 1 << 20;
  // One 1 MiB buffer per thread, allocated on first use and reused by later calls on that thread.
  thread_local std::unique_ptr<char[]> buf(new char[kBuffer]);
  while (done < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, kBuffer));
    ssize_t n = util::read_all(in, buf.get(), want);
    if (n < 0) throw fail(errno, false);
    if (n == 0) break;
    if (!util::write_all(out, buf.get(), static_cast<size_t>(n))) throw fail(errno, true);
    done += static_cast<uint64_t>(n);
  }
  return done;
}

}  // namespace quarn::services::local
