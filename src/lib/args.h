#pragma once
// Reads a command's arguments from its JSON object, one key at a time, in the
// order of the command table. The first failure throws an Error whose text is
// "invalid args `{key}` for command `{command}`: {reason}".
//
// Texts under the keys that name files (see `path_kind`) are also checked
// here, for every command at once: one holding a NUL character would be cut
// short where the system reads it and name another file, so it is refused
// before the command runs, with the path error of its kind (not wrapped):
//   local files        "Invalid filesystem path: {}"
//   archive members    "Invalid archive entry path: {}"
//   remote files       "Invalid remote path: {}"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace quarn {

enum class PathKind { None, Local, ArchiveMember, Remote };

// What the text under `key` names for `command`: the local-file keys (path,
// paths, from, to, parts, outputPath, localPath, localDir, targetDir,
// archivePath, sourcePaths, baseDir, sshKeyPath, application), the archive
// member keys (entryPath, files, stripPrefix, innerPath), and for the FTP,
// SFTP and Bunny Storage commands path, from, to, remotePath and remoteDir as
// remote paths. Everything else names no file.
PathKind path_kind(const std::string& command, std::string_view key);

class Args {
 public:
  Args(const Json& object, std::string command) : object_(object), command_(std::move(command)) {}

  const std::string& command() const { return command_; }

  std::string text(const char* key) { return checked(key, required(key, read_string)); }
  std::optional<std::string> opt_text(const char* key) { return checked(key, optional(key, read_string)); }
  bool boolean(const char* key) { return required(key, read_bool); }
  std::optional<bool> opt_bool(const char* key) { return optional(key, read_bool); }
  uint16_t u16(const char* key) { return required(key, read_u16); }
  uint64_t u64(const char* key) { return required(key, read_u64); }
  std::optional<uint64_t> opt_u64(const char* key) { return optional(key, read_u64); }
  std::vector<std::string> text_array(const char* key) { return checked(key, required(key, read_string_array)); }
  std::optional<std::vector<std::string>> opt_text_array(const char* key) {
    return checked(key, optional(key, read_string_array));
  }

  // A record read by its own reader (which throws Error with the inner text).
  template <class F>
  auto record(const char* key, F&& reader) -> decltype(reader(std::declval<const Json&>())) {
    return required(key, reader);
  }
  template <class F>
  auto opt_record(const char* key, F&& reader)
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    return optional(key, reader);
  }
  // The raw value of a required key (present and checked not missing).
  Json raw(const char* key) {
    return required(key, [](const Json& v) { return v; });
  }

  [[noreturn]] void fail(const char* key, const std::string& reason) const;

 private:
  const Json* find(const char* key) const;

  // Refuses a file name holding a NUL character (see the top of this file).
  void check_path(const char* key, const std::string& text) const;
  template <class T>
  T checked(const char* key, T value) const {
    if constexpr (std::is_same_v<T, std::string>) {
      check_path(key, value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      for (const auto& text : value) check_path(key, text);
    } else {
      if (value) checked(key, *value);
    }
    return value;
  }

  template <class F>
  auto required(const char* key, F&& reader) -> decltype(reader(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) fail(key, "command " + command_ + " missing required key " + key);
    try {
      return reader(*v);
    } catch (const Error& e) {
      fail(key, e.text());
    }
  }
  template <class F>
  auto optional(const char* key, F&& reader)
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    try {
      return reader(*v);
    } catch (const Error& e) {
      fail(key, e.text());
    }
  }

  const Json& object_;
  std::string command_;
};

}  // namespace quarn
