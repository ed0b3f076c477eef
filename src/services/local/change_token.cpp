/*
 * Builds a text token from an entry's device, inode and status-change time, with each part written
 * in decimal by `to_chars` and the parts joined by colons. `path_change_token` reads the entry's
 * own status with `lstat`, so a link yields its own token.
 */
#include "services/local/change_token.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "util/error.h"

namespace quarn::services::local {

std::string change_token(const struct stat& st) { return change_token(st.st_dev, st.st_ino, st.st_ctim); }

std::string change_token(dev_t device, ino_t inode, const struct timespec& changed) {
  std::string out;
  out.reserve(48);
  auto put = [&out](auto value) {
    // 24 chars hold any 64-bit value: at most 20 digits, or 19 digits plus a sign.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  put(static_cast<uint64_t>(device));
  out += ':';
  put(static_cast<uint64_t>(inode));
  out += ':';
  put(static_cast<int64_t>(changed.tv_sec));
  out += ':';
  put(static_cast<int64_t>(changed.tv_nsec));
  return out;
}

std::string path_change_token(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw Error(last_os_error_text());
  return change_token(st);
}

}  // namespace quarn::services::local
