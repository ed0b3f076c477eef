#include "commands/codex/secret_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <vector>

#include "commands/codex/inspect.h"
#include "commands/codex/redact.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::array<std::string_view, 6> kKeywords = {"api_key", "apikey", "access_key",
                                                       "password", "secret", "token"};
constexpr std::array<std::string_view, 7> kSkippedNames = {".git",   "dist",   "build",       ".next",
                                                           "target", ".cache", "node_modules"};

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_keyword(std::string_view line) {
  std::string lower = ascii_lower(line);
  for (auto word : kKeywords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The names in a folder in the order the file system gives them; nothing
// when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return names;
  util::DirStream dir = util::dir_stream(std::move(fd));
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// The regular files below `root` in depth-first walk order (a folder's
// entries in the order given, each subfolder walked where it is met), links
// never followed, skipped names neither entered nor read. The walk stops at
// `limit` files: the first `limit` are all the scan reads.
std::vector<std::string> files_to_scan(const std::string& root, size_t limit) {
  std::vector<std::string> files;
  if (should_skip_secret_scan_entry(root)) return files;
  struct Level {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({root, folder_names(root), 0});
  while (!stack.empty() && files.size() < limit) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string path = top.folder;
    if (path.back() != '/') path += '/';
    path += top.names[top.next++];
    if (should_skip_secret_scan_entry(path)) continue;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> names = folder_names(path);
      stack.push_back({std::move(path), std::move(names), 0});
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(std::move(path));
    }
  }
  return files;
}

void scan_file(const std::string& path, Json& findings) {
  std::string bytes;
  try {
    util::UniqueFd fd = open_regular_file(path);
    bytes.resize(kScanByteLimit);
    ssize_t n = util::read_all(fd.get(), bytes.data(), bytes.size());
    if (n < 0) return;
    bytes.resize(static_cast<size_t>(n));
  } catch (const Error&) {
    return;
  }
  const std::string text = utf8_lossy(bytes);
  const bool env_file = last_component(path).substr(0, 4) == ".env";
  const std::string shown_path = utf8_lossy(path);
  size_t pos = 0;
  uint64_t number = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string_view line(text.data() + pos, end - pos);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (has_keyword(line) || env_file) {
      Json finding = Json::object();
      finding["line"] = number;
      finding["path"] = shown_path;
      finding["preview"] = redact_text(line);
      findings.push_back(std::move(finding));
    }
    if (lf == std::string::npos) break;
    pos = lf + 1;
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

Json scan_for_secrets(const std::string& path) {
  Json findings = Json::array();
  std::vector<std::string> files;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    files = files_to_scan(path, kScanFileLimit);
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) scan_file(file, findings);
  return findings;
}

}  // namespace quarn::commands::codex
