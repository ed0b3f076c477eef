#pragma once
// Text helpers of the local search: Unicode lower case, white-space trimming,
// fast UTF-8 checks over whole file contents.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::services::local {

// Full Unicode lower-case mapping of UTF-8 text (root locale, final sigma
// included) into `out`. ASCII text is mapped in place without ICU.
void to_lower(std::string_view text, std::string& out);
std::string to_lower(std::string_view text);

// The first `max_chars` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max_chars);

struct Utf8Check {
  bool valid = false;
  bool ascii = false;  // every byte below 0x80
  // No character whose lower case holds an ASCII letter (KELVIN SIGN, and
  // CAPITAL I WITH DOT ABOVE): lower-casing then keeps every ASCII byte's
  // place and adds none, so ASCII text can be sought with ASCII folding.
  bool ascii_fold_exact = false;
};
// Validates UTF-8 (a character cut off at the end is invalid), skipping
// ASCII runs sixteen bytes at a time.
Utf8Check check_utf8(const char* data, size_t len);

// A substring search over bytes: the first position of `needle` in `hay`, or
// npos. With `ascii_fold`, ASCII letters of `hay` match regardless of case
// (`needle` must then be lower case). Scans with vector compares for a pair
// of the needle's rarer bytes and checks each candidate.
class TextFinder {
 public:
  TextFinder(std::string needle, bool ascii_fold);
  size_t find(std::string_view hay, size_t from = 0) const;
  const std::string& needle() const { return needle_; }

 private:
  bool equal_at(const char* p) const;
  std::string needle_;
  bool fold_;
  size_t first_ = 0, second_ = 0;  // offsets of the two anchor bytes
};

}  // namespace quarn::services::local
