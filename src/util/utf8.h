#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Valid UTF-8 stays as it is; each maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Appends a code point as UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);
// The bytes of a text file as UTF-8 text: by their byte-order mark UTF-32
// (little or big endian) or UTF-16 (little or big endian), the mark
// dropped; valid UTF-8 without zero bytes in its first 4 KiB as it is;
// else UTF-16 without a mark when its first 4 KiB read as a text of any
// script in one byte order (almost all code units characters, some of them
// ASCII: a mostly Japanese text passes as well as a mostly English one);
// anything else as UTF-8 (utf8_lossy). Of UTF-16, what follows the last
// code unit that holds a zero byte is read as UTF-8 when it is all ASCII
// text (a line appended by a tool that wrote bytes). Invalid code units,
// unpaired surrogates and a unit cut at the end become U+FFFD.
std::string text_from_bytes(std::string_view bytes);
// Length of the longest prefix that is valid UTF-8.
size_t valid_utf8_prefix(std::string_view bytes);
// Length of the valid sequence starting at i, or 0 when it is invalid; then
// bad_len is the length of its invalid part (the bytes that one U+FFFD
// replaces: a bad lead byte alone, or a sequence cut short).
size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t* bad_len);

// A name that may hold anything a file system allows, as readable text:
// each byte of an invalid sequence as "‹0xFF›", each control character
// (U+0000..U+001F, U+007F..U+009F) as "‹U+000A›", and the mark '‹' itself as
// "‹U+2039›", so two different names never give the same text.
std::string escape_name_bytes(std::string_view bytes);

// The text with its ASCII letters in lower (upper) case; every other byte
// stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text without Unicode white space (White_Space) at either end.
std::string_view trim_unicode_space(std::string_view text);
// The pieces of the text between runs of Unicode white space, empty pieces
// left out.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace quarn
