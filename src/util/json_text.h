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

}  // namespace quarn
