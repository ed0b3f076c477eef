/*
 * Lower-cases, trims and validates UTF-8 text for the search. Pure-ASCII input is found eight
 * bytes at a time and handled without ICU; other text goes through ICU for case mapping. Trimming
 * and prefix cutting walk lead bytes and assume valid UTF-8, which check_utf8 can confirm first.
 */
#include "commands/search/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace quarn::commands::search {

namespace {

// The top bit of each of eight bytes; a 64-bit word of text ANDed with it is nonzero exactly when
// some byte is 0x80 or above.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool all_ascii(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // memcpy reads the word without alignment or aliasing concerns; the tail loop below covers the
    // last n % 8 bytes.
    std::memcpy(&w, p + i, 8);
    if (w & kHighBits) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

// The code points of the Unicode White_Space property.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at i of valid UTF-8 text; sets its length.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  const uint32_t c = b(i);
  if (c < 0x80) { *len = 1; return c; }
  // Example: é is C3 A9, so c = 0xC3 gives length 2 and (0x03 << 6) | 0x29 = 0xE9.
  if (c < 0xE0) { *len = 2; return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F); }
  if (c < 0xF0) { *len = 3; return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
  *len = 4;
  return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

}  // namespace

void to_lower(std::string_view text, std::string& out) {
  if (all_ascii(text.data(), text.size())) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Setting bit 0x20 maps A..Z (0x41..0x5A) to a..z; all other bytes pass through unchanged.
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    }
    return;
  }
  // Cleared first because toUTF8String appends to its argument.
  out.clear();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

std::string to_lower(std::string_view text) {
  std::string out;
  to_lower(text, out);
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len;
    if (!is_white_space(decode_at(text, start, &len))) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    size_t len;
    if (!is_white_space(decode_at(text, lead, &len))) break;
    end = lead;
  }
  // Text that is all white space leaves start at the end, so the result is empty.
  return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of character max_chars + 1: with max_chars 2, "aéb" yields "aé".
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

Utf8Check check_utf8(const char* data, size_t len) {
  Utf8Check result;
  result.ascii = true;
  size_t i = 0;
  while (i < len) {
    // Skip ASCII a word at a time; stop at the word holding a high byte.
    while (i + 8 <= len) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (w & kHighBits) break;
      i += 8;
    }
    while (i < len && !(static_cast<unsigned char>(data[i]) & 0x80)) ++i;
    if (i >= len) break;
    result.ascii = false;
    // One run of non-ASCII text up to the next ASCII byte.
    size_t j = i;
    while (j < len && (static_cast<unsigned char>(data[j]) & 0x80)) ++j;
    // A multi-byte UTF-8 character uses only bytes of 0x80 and above, so each such run must decode
    // in full; a shorter valid prefix means a bad or cut-off character and returns with valid
    // still false.
    if (valid_utf8_prefix(std::string_view(data + i, j - i)) != j - i) return result;
    i = j;
  }
  result.valid = true;
  return result;
}

}  // namespace quarn::commands::search
