// What the agent's masking changes in ordinary files: reads file paths, one a
// line, from standard input, shows each file as the bridge's preview does
// (the preview's own masking, then the bridge's masking of every answer's
// texts) and compares it with the file's text, line by line.
//
// Prints one summary line:
//   files=N withheld=N lines=N plain=N changed=N per10k=X floor_below=N
// where "plain" counts the lines that hold none of the six words the floor
// masks ("password", "secret", "token", "api_key", "apikey", "access_key"),
// "changed" those of them that come back changed, and "floor_below" the
// lines with one of the six words that come back showing more than the
// floor's mask ("{text before '='}=[masked]", "[masked secret-like line]").
// Files that hold a NUL byte in their first 128 KiB are left out as binary.
//
//   quarn_mask_measure [--show] < paths
//
// --show also prints each changed line ("CHANGED path:line" with the line
// and what came back) and each line below the floor ("BELOW path:line").
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/inspect.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/masking.h"
#include "util/error.h"
#include "util/utf8.h"

using namespace quarn;
using namespace quarn::commands::codex;

namespace {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The lines of a masked text: its lines joined with single LFs, so that an
// LF at its end stands before an empty last line.
std::vector<std::string> split_joined(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a line shown for a line with one of the six words shows no more
// than the floor's mask of it.
bool at_floor(std::string_view input, std::string_view shown) {
  if (trim(shown) == "[masked secret-like line]") return true;  // shows less
  if (input.find('=') != std::string_view::npos) {
    const size_t eq = shown.find('=');
    return eq != std::string_view::npos && shown.substr(eq + 1) == "[masked]";
  }
  return trim(shown) == "[masked secret-like line]";
}

}  // namespace

int main(int argc, char** argv) {
  const bool show = argc > 1 && std::string_view(argv[1]) == "--show";
  size_t files = 0, withheld = 0, lines = 0, plain = 0, changed = 0, below = 0;
  std::string path;
  while (std::getline(std::cin, path)) {
    if (path.empty()) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string bytes(kPreviewCap, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.find('\0') != std::string::npos) continue;
    ++files;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string shown;
    try {
      shown = redact_text(preview_text(path, name, bytes));
    } catch (const Error&) {
      ++withheld;
      continue;
    }
    // The lines as the preview reads the file (its bytes decoded, invalid
    // UTF-8 becoming U+FFFD): what the masking changed, not the decoding.
    const std::vector<std::string> before = split_lines(text_from_bytes(bytes)), after = split_joined(shown);
    for (size_t i = 0; i < before.size(); ++i) {
      ++lines;
      const std::string_view out = i < after.size() ? std::string_view(after[i]) : std::string_view();
      if (holds_secret_word(before[i])) {
        if (!at_floor(before[i], out)) {
          ++below;
          if (show) std::printf("BELOW %s:%zu\n  %s\n  %s\n", path.c_str(), i + 1, before[i].c_str(), std::string(out).c_str());
        }
        continue;
      }
      ++plain;
      // A preview keeps the file's lines one for one: a line it lost counts
      // as changed (but an empty last line, which masking a masked text
      // once more drops).
      if ((i >= after.size() && !(i + 1 == before.size() && before[i].empty())) || out != before[i]) {
        ++changed;
        if (show) std::printf("CHANGED %s:%zu\n  %s\n  %s\n", path.c_str(), i + 1, before[i].c_str(), std::string(out).c_str());
      }
    }
  }
  std::printf("files=%zu withheld=%zu lines=%zu plain=%zu changed=%zu per10k=%.1f floor_below=%zu\n", files, withheld,
              lines, plain, changed, plain ? 10000.0 * static_cast<double>(changed) / static_cast<double>(plain) : 0.0,
              below);
  return 0;
}
