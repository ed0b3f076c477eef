#pragma once
// The lines of a text as the bridge's masks see them: split at each line
// feed, a carriage return just before it dropped; a line feed at the very
// end opens no further line, and an empty text has no lines.
#include <string_view>

namespace quarn::commands::codex {

template <class F>
void for_each_line(std::string_view text, F&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

}  // namespace quarn::commands::codex
