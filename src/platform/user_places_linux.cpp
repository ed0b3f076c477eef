#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/user_places.h"

namespace quarn::platform {

namespace {

// Mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
        out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name) {
    return result->pw_name;
  }
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

}  // namespace

std::vector<MountedVolume> parse_user_volumes(std::string_view mountinfo, const std::vector<std::string>& roots) {
  std::vector<MountedVolume> out;
  std::set<std::string> seen;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    auto fields = split_blanks(line);
    if (fields.size() < 5) continue;
    std::string mount_point = unescape_mount_field(fields[4]);
    std::string source;
    for (size_t i = 5; i + 2 < fields.size(); ++i) {
      if (fields[i] == "-") {
        source = unescape_mount_field(fields[i + 2]);
        break;
      }
    }
    for (const auto& root : roots) {
      if (root.empty() || mount_point.size() <= root.size() + 1) continue;
      if (mount_point.compare(0, root.size(), root) != 0 || mount_point[root.size()] != '/') continue;
      std::string name = mount_point.substr(root.size() + 1);
      if (name.find('/') != std::string::npos) continue;
      if (!seen.insert(mount_point).second) continue;
      out.push_back({mount_point, name, source.rfind("/dev/loop", 0) == 0});
    }
  }
  return out;
}

std::vector<MountedVolume> user_volumes() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  std::string user = user_name();
  if (user.empty()) return {};
  return parse_user_volumes(text.str(), {"/media/" + user, "/run/media/" + user});
}

std::vector<CloudStorageParent> cloud_storage_parents(const std::string& home) {
  std::vector<CloudStorageParent> out{{home, CloudFolderStyle::SyncClientNames}};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    out.push_back({std::string(runtime) + "/gvfs", CloudFolderStyle::OnlineAccountMounts});
  }
  return out;
}

std::optional<std::string> user_temp_dir() { return std::nullopt; }

}  // namespace quarn::platform
