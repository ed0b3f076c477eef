/*
 * Finds a floor word in an ASCII-lowered copy of a line and, when one is there, reduces the line
 * to its indentation plus its trimmed text before the first '=' and "=[masked]", or to a fixed
 * notice when it has no '='. hold_to_floor tests the original line but masks the text earlier
 * stages produced.
 */
#include "commands/codex/masking/mask_floor.h"

#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::string_view kMasked = "[masked]";
constexpr std::string_view kMaskedLine = "[masked secret-like line]";

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool holds_secret_word(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = to_lower(c);
  for (std::string_view word : kFloorWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string floor_mask(std::string_view line) {
  const size_t content = line.find_first_not_of(" \t");
  std::string out(line.substr(0, content == std::string_view::npos ? line.size() : content));
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return out + std::string(kMaskedLine);
  // Indentation is kept while the key is trimmed: "  password = x" becomes "  password=[masked]".
  out += trim_unicode_space(line.substr(0, eq));
  out += '=';
  out += kMasked;
  return out;
}

std::string hold_to_floor(std::string_view line, std::string shown) {
  // The word is sought in `line`, not `shown`, so the floor still applies after earlier masking
  // has hidden the word.
  if (!holds_secret_word(line)) return shown;
  return floor_mask(shown);
}

}  // namespace quarn::commands::codex
