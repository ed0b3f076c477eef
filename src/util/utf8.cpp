#include "util/utf8.h"

#include <algorithm>
#include <cstdint>

namespace quarn {

size_t utf8_sequence_length(std::string_view s, size_t i, size_t* bad_len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= s.size()) {
      *bad_len = k;
      return 0;
    }
    unsigned char cc = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (cc < l || cc > h) {
      *bad_len = k;
      return 0;
    }
  }
  return need;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

std::string from_utf16(std::string_view s, bool big) {
  std::string out;
  out.reserve(s.size());
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, u);  // an unpaired surrogate becomes U+FFFD
  }
  if (i < s.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::string from_utf32(std::string_view s, bool big) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (; i + 3 < s.size(); i += 4) {
    uint32_t cp = 0;
    for (size_t k = 0; k < 4; ++k) {
      const auto byte = static_cast<unsigned char>(s[i + (big ? k : 3 - k)]);
      cp = cp << 8 | byte;
    }
    append_utf8(out, cp);
  }
  if (i < s.size()) append_utf8(out, 0xFFFD);
  return out;
}

// A byte of ASCII text: printable, a tab or a line end.
bool ascii_text_byte(char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }

// UTF-16 of the given order, with what follows its last code unit that
// holds a zero byte read as UTF-8 when all of that is ASCII text (at least
// four bytes, a letter among them): a line appended by a tool that writes
// bytes, not UTF-16, after a text that was.
std::string from_utf16_with_tail(std::string_view s, bool big) {
  size_t after_zero = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == 0 || s[i + 1] == 0) after_zero = i + 2;
  }
  size_t tail = s.size();
  while (tail > after_zero && ascii_text_byte(s[tail - 1])) --tail;
  const std::string_view rest = s.substr(tail);
  const bool letter = std::any_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (rest.size() < 4 || !letter) return from_utf16(s, big);
  return from_utf16(s.substr(0, tail), big) + std::string(rest);
}

// Whether bytes without a mark are UTF-16 of the given order, judged on
// their first 4 KiB. A text of any script passes: its code units are
// characters (no controls but tabs and line ends, no private use, no
// unpaired surrogates; 95 % of them at least), and some of them are ASCII
// (a zero high byte: line ends, blanks, digits; at least one in fifty, and
// more than have a zero low byte). A text of mostly ASCII in UTF-16 passes
// as before: a quarter of its units have a zero high byte and almost none a
// zero low byte.
bool looks_like_utf16(std::string_view s, bool big) {
  const size_t n = std::min<size_t>(s.size(), 4096) / 2 * 2;
  if (n < 4) return false;
  const size_t units = n / 2;
  size_t zero_high = 0, zero_low = 0, characters = 0;
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i < n; i += 2) {
    const bool first = s[i] == 0, second = s[i + 1] == 0;
    if (big ? first : second) ++zero_high;
    if (big ? second : first) ++zero_low;
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        characters += 2;
        i += 2;
        continue;
      }
    }
    if (u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0xD800) ||
        (u >= 0xF900 && u < 0xFFFE)) {
      ++characters;
    }
  }
  if (zero_high * 4 >= units && zero_low * 16 <= zero_high) return true;
  return zero_high * 50 >= units && zero_high > zero_low && characters * 20 >= units * 19;
}

}  // namespace

std::string text_from_bytes(std::string_view s) {
  auto starts = [&](std::string_view mark) { return s.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\xFF\xFE\x00\x00"sv)) return from_utf32(s.substr(4), false);
  if (starts("\x00\x00\xFE\xFF"sv)) return from_utf32(s.substr(4), true);
  if (starts("\xFF\xFE"sv)) return from_utf16_with_tail(s.substr(2), false);
  if (starts("\xFE\xFF"sv)) return from_utf16_with_tail(s.substr(2), true);
  // Valid UTF-8 without a zero byte at its start is UTF-8.
  if (s.substr(0, 4096).find('\0') == std::string_view::npos && is_valid_utf8(s)) return std::string(s);
  if (looks_like_utf16(s, false)) return from_utf16_with_tail(s, false);
  if (looks_like_utf16(s, true)) return from_utf16_with_tail(s, true);
  return utf8_lossy(s);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence_length(s, i, &bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad ? bad : 1;
    }
  }
  return out;
}

std::string escape_name_bytes(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  static const std::string kOpen = "\xE2\x80\xB9", kClose = "\xE2\x80\xBA";  // ‹ ›
  auto hex = [](uint32_t value, int digits) {
    std::string out;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
    return out;
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence_length(s, i, &bad);
    if (!n) {
      for (size_t k = 0; k < (bad ? bad : 1); ++k) {
        out += kOpen + "0x" + hex(static_cast<unsigned char>(s[i + k]), 2) + kClose;
      }
      i += bad ? bad : 1;
      continue;
    }
    uint32_t cp = static_cast<unsigned char>(s[i]);
    if (n == 2) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool mark = s.substr(i, n) == kOpen;
    if (control || mark) {
      out += kOpen + "U+" + hex(mark ? 0x2039 : cp, 4) + kClose;
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  return out;
}

size_t valid_utf8_prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence_length(s, i, &bad);
    if (!n) return i;
    i += n;
  }
  return i;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at i (valid UTF-8 assumed where it matters:
// an invalid byte decodes as itself and is never white space).
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c >= 0x80 && c < 0xC0) n = 1;
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  *len = n;
  return cp;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 1;
    if (!is_unicode_space(decode_at(text, start, &len))) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len = 1;
    char32_t cp = decode_at(text, k, &len);
    if (k + len != end || !is_unicode_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    bool space = is_unicode_space(decode_at(text, i, &len));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace quarn
