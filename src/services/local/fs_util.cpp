/*
 * Path-text and folder helpers of the local commands: splitting and joining path strings without
 * touching the disk, reading a link target into a growing buffer, resolving a canonical path, and
 * making a new folder by retrying mkdir under random names. parent_of reuses file_name_of's
 * rejection of paths without a final name.
 */
#include "services/local/fs_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/error.h"
#include "util/random.h"
#include "util/utf8.h"

namespace quarn::services::local {

namespace {
std::string trim_trailing_slashes(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}
}  // namespace

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminator and silently fills the buffer when the target is longer, so a
    // full buffer is treated as cut and doubled (256, 512, ...).
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> canonical_path(const std::string& path, int& err) {
  // Given a null buffer, realpath allocates the result, which is copied and then freed.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    err = errno;
    return std::nullopt;
  }
  std::string out(real);
  ::free(real);
  err = 0;
  return out;
}

std::optional<std::string> file_name_of(const std::string& path) {
  std::string p = trim_trailing_slashes(path);
  if (p.empty() || p == "/") return std::nullopt;
  size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> parent_of(const std::string& path) {
  if (!file_name_of(path)) return std::nullopt;
  std::string p = trim_trailing_slashes(path);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  size_t end = slash;
  while (end > 0 && p[end - 1] == '/') --end;
  return end == 0 ? std::string("/") : p.substr(0, end);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string create_unique_dir(const std::string& parent, const std::string& prefix, unsigned mode,
                              unsigned attempts, const std::string* shown) {
  std::string candidate;
  int err = EEXIST;
  for (unsigned i = 0; i < attempts; ++i) {
    candidate = join_path(parent, prefix + random_alnum(6));
    if (::mkdir(candidate.c_str(), mode) == 0) return candidate;
    err = errno;
    // err starts as EEXIST for the case where no attempt runs; only a name clash draws another
    // name, and any other mkdir error stops at once.
    if (err != EEXIST) break;
  }
  throw Error(os_error_text(err) + " at path \"" + utf8_lossy(shown ? *shown : candidate) + "\"");
}

}  // namespace quarn::services::local
