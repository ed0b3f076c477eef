/*
 * Text helpers for searching: lower-casing with an ASCII fast path and ICU root-locale rules
 * otherwise, cutting text to a number of characters, a UTF-8 check that also reports all-ASCII
 * text, and TextFinder. TextFinder picks the needle's two rarest bytes when built; find scans for
 * both at their offsets, sixteen starts at a time with SSE2, and confirms each candidate with a
 * full comparison.
 */
#include "services/local/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.h"

namespace quarn::services::local {

namespace {

// The top bit of each of eight bytes: a word ANDed with it is zero only when all eight bytes are
// ASCII.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool all_ascii(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & kHighBits) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

}  // namespace

void to_lower(std::string_view text, std::string& out) {
  if (all_ascii(text.data(), text.size())) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    }
    return;
  }
  out.clear();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies language-neutral case rules, the same whatever the system locale.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

std::string to_lower(std::string_view text) {
  std::string out;
  to_lower(text, out);
  return out;
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut lands on the lead byte of the next
    // character and never splits one: "héllo" with 2 gives "hé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

Utf8Check check_utf8(const char* data, size_t len) {
  Utf8Check result;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  bool ascii = true, exact = true;
  size_t i = 0;
  while (i < len) {
    if (i + 16 <= len) {
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & kHighBits) == 0) {
        i += 16;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    const auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return i + k < len && p[i + k] >= lo && p[i + k] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) {
      // Any invalid sequence returns at once with every flag left false.
      if (!cont(1)) return result;
      // This and one three-byte sequence below are the only things that clear ascii_fold_exact.
      if (c == 0xC4 && p[i + 1] == 0xB0) exact = false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2)) return result;
      if (c == 0xE2 && p[i + 1] == 0x84 && p[i + 2] == 0xAA) exact = false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return result;
      i += 4;
    } else {
      return result;
    }
  }
  result.valid = true;
  result.ascii = ascii;
  result.ascii_fold_exact = exact;
  return result;
}

namespace {

// How common a byte is in text (higher: more common); the finder anchors on
// the needle's two least common bytes.
int commonness(unsigned char b) {
  static constexpr const char* kOrder = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  if (b == ' ') return 300;
  if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b | 0x20);
  // Letters rank from 250 for 'e' down by 5 per place in kOrder, so 'z' gets 125; other ASCII gets
  // 80 and bytes of multi-byte characters 60.
  if (b >= 'a' && b <= 'z') return 250 - static_cast<int>(std::strchr(kOrder, b) - kOrder) * 5;
  if (b == '\n') return 200;
  if (b >= '0' && b <= '9') return 100;
  if (b >= 0x80) return 60;
  return 80;
}

// Unsigned wraparound makes bytes below 'A' large, so only A..Z fall under 26 and gain bit 0x20.
inline unsigned char fold(unsigned char b) { return static_cast<unsigned char>(b - 'A') < 26 ? b | 0x20 : b; }

}  // namespace

TextFinder::TextFinder(std::string needle, bool ascii_fold) : needle_(std::move(needle)), fold_(ascii_fold) {
  // Anchor selection needs two distinct positions, so it is skipped for needles under two bytes.
  if (needle_.size() < 2) return;
  size_t best = 0;
  for (size_t i = 1; i < needle_.size(); ++i) {
    if (commonness(static_cast<unsigned char>(needle_[i])) < commonness(static_cast<unsigned char>(needle_[best]))) best = i;
  }
  // The second rarest byte at another position; ties keep the earlier index. For "the zoo", 'z'
  // (125) at 4 is best and 'h' (210) at 1 is next, giving first_ 1 and second_ 4.
  size_t other = best == 0 ? 1 : 0;
  for (size_t i = 0; i < needle_.size(); ++i) {
    if (i == best) continue;
    if (commonness(static_cast<unsigned char>(needle_[i])) < commonness(static_cast<unsigned char>(needle_[other]))) other = i;
  }
  first_ = std::min(best, other);
  second_ = std::max(best, other);
}

bool TextFinder::equal_at(const char* p) const {
  // Only the haystack byte is folded, so under folding a needle byte in A..Z can never match.
  if (!fold_) return std::memcmp(p, needle_.data(), needle_.size()) == 0;
  for (size_t k = 0; k < needle_.size(); ++k) {
    if (fold(static_cast<unsigned char>(p[k])) != static_cast<unsigned char>(needle_[k])) return false;
  }
  return true;
}

size_t TextFinder::find(std::string_view hay, size_t from) const {
  const size_t n = needle_.size();
  // An empty needle matches at `from` itself while it lies within the text.
  if (n == 0) return from <= hay.size() ? from : std::string_view::npos;
  // Checked before hay.size() - n is computed, which would wrap for a needle longer than the text.
  if (hay.size() < n || from > hay.size() - n) return std::string_view::npos;
  const char* base = hay.data();
  const size_t last = hay.size() - n;  // last possible start
  const auto a1 = static_cast<unsigned char>(needle_[first_]);
  const auto a2 = static_cast<unsigned char>(needle_[second_]);
  // Letters are compared with their case bit set when folding.
  const bool f1 = fold_ && a1 >= 'a' && a1 <= 'z';
  const bool f2 = fold_ && a2 >= 'a' && a2 <= 'z';
  size_t i = from;
#if defined(__SSE2__)
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(a1)), v2 = _mm_set1_epi8(static_cast<char>(a2));
  const __m128i m1 = _mm_set1_epi8(f1 ? 0x20 : 0), m2 = _mm_set1_epi8(f2 ? 0x20 : 0);
  while (i + 16 <= last + 1) {
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + first_));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + second_));
    // OR with 0x20 maps both cases of a letter anchor onto its lower-case form; a start is a
    // candidate only when both anchors match.
    const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(c1, m1), v1), _mm_cmpeq_epi8(_mm_or_si128(c2, m2), v2));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
    while (mask) {
      // Each set bit is a candidate start, lowest first, so the earliest full match is returned.
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (equal_at(base + at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last; ++i) {
    const auto b1 = static_cast<unsigned char>(base[i + first_]);
    const auto b2 = static_cast<unsigned char>(base[i + second_]);
    if ((f1 ? (b1 | 0x20) : b1) == a1 && (f2 ? (b2 | 0x20) : b2) == a2 && equal_at(base + i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace quarn::services::local
