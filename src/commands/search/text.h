#pragma once
// Text helpers of the local search: Unicode lower case, white-space trimming,
// fast UTF-8 checks over whole file contents.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::commands::search {

// Full Unicode lower-case mapping of UTF-8 text (root locale, final sigma
// included) into `out`. ASCII text is mapped in place without ICU.
void to_lower(std::string_view text, std::string& out);
std::string to_lower(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max_chars);

struct Utf8Check {
  bool valid = false;
  bool ascii = false;  // every byte below 0x80
};
// Validates UTF-8 (a character cut off at the end is invalid), skipping
// ASCII runs a word at a time.
Utf8Check check_utf8(const char* data, size_t len);

}  // namespace quarn::commands::search
