#include "commands/codex/secret_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

#include "commands/codex/inspect.h"
#include "commands/codex/masking/lines.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::array<std::string_view, 7> kSkippedNames = {".git",   "dist",   "build",       ".next",
                                                           "target", ".cache", "node_modules"};

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The names in an open folder in the order the file system gives them;
// nothing when it cannot be read.
std::vector<std::string> folder_names(int folder) {
  std::vector<std::string> names;
  util::UniqueFd fd(::dup(folder));
  if (!fd) return names;
  util::DirStream dir = util::dir_stream(std::move(fd));
  if (!dir) return names;
  ::rewinddir(dir.get());
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

void add_finding(Json& findings, uint64_t line, const std::string& path, std::string preview) {
  Json finding = Json::object();
  finding["line"] = line;
  finding["path"] = path;
  finding["preview"] = std::move(preview);
  findings.push_back(std::move(finding));
}

void scan_text(const std::string& shown_path, std::string_view name, const std::string& bytes, Json& findings) {
  if (is_credential_file_name(name)) {
    add_finding(findings, 1, shown_path, "[credential file withheld]");
    return;
  }
  const std::string text = text_from_bytes(bytes);
  const bool env_file = is_env_like_name(name);
  // Masked as a whole, so that a value on the line after its key, or a
  // block under it, is masked (and found) as in a preview; and masked as
  // the preview is shown, its text masked once more as every answer is.
  std::vector<std::string> masked;
  if (auto key = lone_key_text(text, shown_path)) {
    masked.push_back(*key);
  } else if (is_csv_name(name)) {
    for_each_line(mask_csv_text(text), [&](std::string_view line) { masked.emplace_back(line); });
  } else if (is_credential_lines_name(shown_path)) {
    for_each_line(mask_credential_text(text, shown_path), [&](std::string_view line) { masked.emplace_back(line); });
  } else {
    masked = preview_lines(text);
  }
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  uint64_t number = 0;
  std::string_view key_end;  // inside a private key: the text of its last line
  for (const std::string_view line : lines) {
    const std::string shown = number < masked.size() ? masked[number] : std::string(line);
    ++number;
    const std::string_view next = number < lines.size() ? lines[number] : std::string_view();
    if (!key_end.empty()) {
      if (line.find(key_end) != std::string_view::npos) key_end = {};
    } else if (auto end = private_key_block_start(line, next)) {
      add_finding(findings, number, shown_path, "[private key withheld]");
      // A key written on one line (in a string) ends where it starts.
      const size_t begin = line.find("BEGIN ");
      if (line.find(*end, begin) == std::string_view::npos) key_end = *end;
    } else if (env_file) {
      // Every line but a setting with an empty value, which the masking
      // leaves as it is.
      std::string env_shown = mask_env_text(line);
      const std::string_view trimmed = trim_unicode_space(line);
      const bool note = trimmed.empty() || std::string_view("#;[").find(trimmed.front()) != std::string_view::npos;
      if (env_shown != line || note || holds_secret_word(line)) add_finding(findings, number, shown_path, std::move(env_shown));
    } else if (holds_secret_word(line) || shown != line) {
      add_finding(findings, number, shown_path, shown);
    }
  }
}

// Reads the regular file open as the O_PATH handle `file`; false when it
// cannot be read.
bool read_head(int file, std::string& bytes) {
  try {
    util::UniqueFd fd = reopen_handle(file, O_RDONLY | O_NONBLOCK);
    bytes.resize(kScanByteLimit);
    ssize_t n = util::read_all(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::string child_path(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// The regular files below the folder open as `root`, in depth-first walk
// order (a folder's entries in the order given, each subfolder walked where
// it is met), each folder entered through its parent's handle without
// following a link, skipped names neither entered nor read. The walk stops
// after `limit` files.
void scan_folder(util::UniqueFd root, const std::string& root_path, size_t limit, Json& findings) {
  struct Level {
    util::UniqueFd fd;
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;
  std::vector<std::string> root_names = folder_names(root.get());
  stack.push_back({std::move(root), root_path, std::move(root_names), 0});
  size_t files = 0;
  while (!stack.empty() && files < limit) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string name = top.names[top.next++];
    const std::string path = child_path(top.folder, name);
    if (should_skip_secret_scan_entry(path)) continue;
    util::UniqueFd entry(::openat(top.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) continue;
    struct stat st{};
    if (::fstat(entry.get(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      util::UniqueFd sub(::openat(top.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) continue;
      struct stat again{};
      if (::fstat(sub.get(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev) continue;
      std::vector<std::string> names = folder_names(sub.get());
      stack.push_back({std::move(sub), path, std::move(names), 0});
    } else if (S_ISREG(st.st_mode)) {
      ++files;
      // A hard link may be a file from outside the folder: not read.
      if (st.st_nlink > 1) continue;
      const std::string shown = utf8_lossy(path);
      if (is_credential_file_name(name)) {
        scan_text(shown, name, std::string(), findings);
        continue;
      }
      std::string bytes;
      if (read_head(entry.get(), bytes)) scan_text(shown, name, bytes, findings);
    }
  }
}

}  // namespace

bool should_skip_secret_scan_entry(std::string_view path) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "/" || name == "..") return false;
  for (auto skipped : kSkippedNames) {
    if (name == skipped) return true;
  }
  return false;
}

Json scan_for_secrets(const LocalHandle& handle) {
  Json findings = Json::array();
  if (S_ISDIR(handle.st.st_mode)) {
    if (should_skip_secret_scan_entry(handle.path)) return findings;
    util::UniqueFd dir;
    try {
      dir = reopen_handle(handle.fd.get(), O_RDONLY | O_DIRECTORY);
    } catch (const Error&) {
      return findings;
    }
    scan_folder(std::move(dir), handle.path, kScanFileLimit, findings);
    return findings;
  }
  if (!S_ISREG(handle.st.st_mode)) return findings;
  if (handle.st.st_nlink > 1) throw Error(several_links_text(handle.path));
  std::string_view name = handle.path;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string bytes;
  if (is_credential_file_name(name) || read_head(handle.fd.get(), bytes)) scan_text(handle.path, name, bytes, findings);
  return findings;
}

}  // namespace quarn::commands::codex
