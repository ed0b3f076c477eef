/*
 * Builds a text "device:inode:ctime seconds:ctime nanoseconds" from an item's status, so the text
 * differs when the item is replaced or its inode status changes. path_change_token uses lstat, so
 * a link yields its own token, not its target's.
 */
#include "commands/filesystem/change_token.h"

#include <cerrno>
#include <cstdint>

#include "util/error.h"

namespace quarn::commands::filesystem {

std::string change_token(const struct stat& st) {
  std::string out = std::to_string(static_cast<uint64_t>(st.st_dev));
  out += ':';
  out += std::to_string(static_cast<uint64_t>(st.st_ino));
  out += ':';
  out += std::to_string(static_cast<int64_t>(st.st_ctim.tv_sec));
  out += ':';
  out += std::to_string(static_cast<int64_t>(st.st_ctim.tv_nsec));
  return out;
}

std::string path_change_token(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw Error(last_os_error_text());
  return change_token(st);
}

}  // namespace quarn::commands::filesystem
