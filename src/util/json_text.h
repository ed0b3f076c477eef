#pragma once
// Writing JSON text directly, for answers too large to build as a Json value
// first. Every function appends exactly the bytes that to_json_text() writes
// for the same value, so a rendered answer and a dumped one are the same.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// A quoted string: the short escapes for \b \t \n \f \r " and \, \u00xx for
// other control characters, everything else as is. Invalid UTF-8 becomes
// U+FFFD the way the JSON library replaces it: a bad lead byte is replaced on
// its own; a sequence cut short is replaced as a whole and the byte that cut
// it is read again; a sequence cut short by the end of the text is replaced.
void append_json_string(std::string& out, std::string_view text);

// An unsigned integer in decimal.
void append_json_uint(std::string& out, uint64_t value);

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// "[...]" with each element written by write(out, element); `guess` is the
// expected length of the whole text, reserved up front.
template <class Range, class Write>
std::string render_json_array(const Range& elements, size_t guess, Write&& write) {
  std::string out;
  out.reserve(guess);
  out.push_back('[');
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    write(out, element);
  }
  out.push_back(']');
  return out;
}

}  // namespace quarn
