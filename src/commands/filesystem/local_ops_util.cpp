/*
 * Implements the helpers shared by the local file operations: message texts for paths, trimming of
 * Unicode white space over a small UTF-8 decoder, quoted texts for messages, exclusive creation of
 * staging files, opening that does not hang on a FIFO, and streamed byte copies. decode_at serves
 * only trim_unicode_space, quoted_text builds on path_text, and quoted_list on quoted_text.
 * copy_bytes tries the in-kernel copy first and then a buffered loop, and both share one running
 * count, so the fallback resumes where the kernel copy stopped. Failures become Error with the
 * system's error text, plus the path when it names the file being written.
 */
#include "commands/filesystem/local_ops_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "commands/filesystem/fs_util.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::filesystem {

std::string path_text(std::string_view path) { return utf8_lossy(path); }

namespace {

bool is_unicode_space(char32_t c) {
  // The Unicode White_Space code points: the ASCII controls TAB through CR, space, NEL, no-break
  // space, the Ogham space, the U+2000 to U+200A spaces, the line and paragraph separators, and
  // the narrow, medium-mathematical and ideographic spaces.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at i (valid UTF-8 assumed where it matters:
// an invalid byte decodes as itself and is never white space).
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte sets the length. For example, bytes C3 A9 give n = 2 and cp = ((0xC3 & 0x1F) <<
  // 6) | (0xA9 & 0x3F) = 0xE9.
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A stray continuation byte is read as a one-byte code point, so a scan always moves forward.
  if (c >= 0x80 && c < 0xC0) n = 1;
  // A sequence cut short by the end of the text decodes as its lead byte alone.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  *len = n;
  return cp;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 1;
    if (!is_unicode_space(decode_at(text, start, &len))) break;
    start += len;
  }
  size_t end = text.size();
  // The scan steps back over at most three continuation bytes and decodes from there. For example,
  // text "  a" followed by E3 80 80 steps back to the E3, decodes U+3000, which ends exactly at
  // `end`, and trims it. The leading loop has already skipped two spaces, so the answer is "a".
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len = 1;
    char32_t cp = decode_at(text, k, &len);
    // If the decoded length does not land on `end`, the tail is malformed and is kept as it is.
    if (k + len != end || !is_unicode_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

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
    // Items are separated by ", ", and an empty vector gives "[]".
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

StagingFile create_staging_file(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    std::string path = join_path(folder, ".tmp" + random_alnum(6));
    // O_EXCL makes a name that is already taken fail with EEXIST instead of opening an existing
    // file.
    util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return {path, std::move(fd)};
    // A taken name is drawn again, up to 101 attempts in all. Any other error ends the loop at
    // once.
    if (errno != EEXIST || attempt >= 100) staging_failure(errno, path);
  }
}

util::UniqueFd open_for_reading(const std::string& path) {
  // O_NONBLOCK lets open return on a FIFO that has no writer. The flag is then cleared so that
  // reads block. If F_GETFL fails, the descriptor stays non-blocking.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fd;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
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
    // Null offsets make the call use and advance the file offsets of both descriptors, which lets
    // the buffered loop below continue from the same place.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
    } else if (n == 0) {
      // Zero means the end of `in`, so the count so far is answered.
      return done;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      kernel_copy = false;
    } else {
      int err = errno;
      // Only out-of-space, quota, file-size and read-only errors are blamed on the output path.
      throw fail(err, err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS);
    }
  }
  constexpr size_t kBuffer = 1 << 20;
  // The 1 MiB buffer is allocated once per thread and reused by later calls.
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

}  // namespace quarn::commands::filesystem
