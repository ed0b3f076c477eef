#pragma once
// The small character tests the masking's readers share (ASCII only: the
// rows and readers speak of ASCII, whatever bytes stand around a secret).
#include <string_view>

namespace quarn::commands::codex::mask_text {

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool word_char(char c) { return ascii_alpha(c) || ascii_digit(c); }
// A character of base64, of either alphabet.
inline bool b64_char(char c) { return word_char(c) || c == '+' || c == '/' || c == '_' || c == '-'; }
inline bool quote_char(char c) { return c == '"' || c == '\''; }
// Blanks, and control characters, which a key may hold where a text has a
// blank.
inline bool blank(char c) { return c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
inline bool identifier_start(char c) { return ascii_alpha(c) || c == '_'; }
inline bool identifier_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_'; }

inline bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && (prefix.empty() || text[at] == prefix.front()) &&
         text.substr(at, prefix.size()) == prefix;
}

// Whether `word` (lower-case) stands at `at`, ASCII case ignored.
inline bool iequal_at(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The end of a dotted name ("a", "os.path", "this.auth") at `at`, or `at`.
inline size_t dotted_name_end(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && identifier_start(text[end])) {
    size_t k = end;
    while (k < text.size() && identifier_char(text[k])) ++k;
    if (k >= text.size() || text[k] != '.' || k + 1 >= text.size() || !identifier_start(text[k + 1])) return k;
    end = k + 1;
  }
  return end;
}

// A command-line argument standing at `at`: a blank, a quote or the start
// before it.
inline bool argument_start(std::string_view text, size_t at) {
  return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '"' || text[at - 1] == '\'' ||
         text[at - 1] == '(';
}

// What ends a word of a command line outside quotes.
inline bool word_stop(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|' || c == '<' ||
         c == '>' || c == '(' || c == ')' || c == '`';
}

}  // namespace quarn::commands::codex::mask_text
