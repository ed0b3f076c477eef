/*
 * Reads this process's mount table from /proc/self/mountinfo and answers which mount holds a path.
 * The text is split into lines and each line into blank-separated fields. Each entry keeps the
 * mount point (fifth field) and the source (second field after the lone "-" separator), with the
 * kernel's octal escapes undone. mount_point_of then picks the longest mount point that is the
 * path or one of its ancestors.
 */
#include <fstream>
#include <sstream>

#include "platform/mounts.h"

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
        // Three octal digits give one byte: "\040" is 4*8+0 = 32, a blank. A backslash not
        // followed by three octal digits is copied as it is.
        out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Only the blank separates fields, which is enough because mountinfo escapes blanks and tabs
// inside fields; a run of blanks gives no empty field.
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

// Whether `folder` is `path` or one of its ancestors.
bool holds(std::string_view folder, std::string_view path) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  // Matches whole components only: "/home" holds "/home/u" but not "/homework".
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    auto fields = split_blanks(line);
    // Lines with fewer than five fields, such as an empty last line, are skipped.
    if (fields.size() < 5) continue;
    MountEntry entry{unescape_mount_field(fields[4]), {}};
    // Optional fields sit between the options and "-", so the separator is searched for; the
    // source stays empty when no "-" has two fields after it.
    for (size_t i = 5; i + 2 < fields.size(); ++i) {
      if (fields[i] == "-") {
        entry.source = unescape_mount_field(fields[i + 2]);
        break;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string mount_point_of(const std::vector<MountEntry>& mounts, std::string_view path) {
  std::string best = "/";
  for (const auto& m : mounts) {
    // Only a strictly longer match replaces the best, so among equal mount points the first listed
    // wins. For "/home/u/x" with mounts "/" and "/home" the answer is "/home"; a relative path
    // always gets "/".
    if (m.mount_point.size() > best.size() && holds(m.mount_point, path)) best = m.mount_point;
  }
  return best;
}

std::string current_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  // An unreadable table gives empty text, which parses to no mounts.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<MountEntry> current_mounts() { return parse_mountinfo(current_mountinfo()); }

}  // namespace quarn::platform
