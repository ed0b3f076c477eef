#include "util/confusable.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "util/error.h"
#include "util/utf8.h"

namespace quarn {

namespace {

// ICU's spoof checker, made once: asking it for skeletons changes nothing in
// it, so every thread may share it.
const USpoofChecker& checker() {
  static const USpoofChecker* made = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* sc = uspoof_open(&status);
    if (U_FAILURE(status)) {
      if (sc) uspoof_close(sc);
      throw Error(std::string("Unicode look-alike check is unavailable: ") + u_errorName(status));
    }
    return sc;
  }();
  return *made;
}

icu::UnicodeString skeleton_of(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  uspoof_getSkeletonUnicodeString(&checker(), 0, text, out, &status);
  if (U_FAILURE(status)) throw Error(std::string("Unicode look-alike check failed: ") + u_errorName(status));
  return out;
}

UScriptCode script_of(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  return U_FAILURE(status) ? USCRIPT_UNKNOWN : script;
}

// The skeleton of one character, remembered per thread: the names of one
// folder are mostly made of the same few letters, and a listing asks about
// every name.
const icu::UnicodeString& char_skeleton(UChar32 c) {
  thread_local std::unordered_map<UChar32, icu::UnicodeString> known;
  auto found = known.find(c);
  if (found != known.end()) return found->second;
  if (known.size() >= 4096) known.clear();
  return known.emplace(c, skeleton_of(icu::UnicodeString(c))).first->second;
}

icu::UnicodeString unicode_of(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

template <class F>
void each_code_point(const icu::UnicodeString& text, F&& fn) {
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    fn(c);
  }
}

// A dot above (U+0307) on a letter that has a dot of its own draws nothing
// more ("i̇ndex" looks like "index"), and on the dotless ı and ȷ draws i and
// j.
bool dotted_letter(UChar32 c) { return c == u'i' || c == u'j' || c == 0x0131 || c == 0x0237; }
constexpr UChar32 kDotAbove = 0x0307;

// Appends `c` as it is drawn after what `out` holds: a dot above on a
// dotted letter becomes that letter's own dot.
void append_drawn(icu::UnicodeString& out, UChar32 c) {
  const int32_t end = out.length();
  const int32_t start = end > 0 ? out.moveIndex32(end, -1) : 0;
  const UChar32 last = end > 0 ? out.char32At(start) : -1;
  if (c == kDotAbove && dotted_letter(last)) {
    out.truncate(start);
    out.append(last == u'j' || last == 0x0237 ? UChar32(u'j') : UChar32(u'i'));
    return;
  }
  out.append(c);
}

icu::UnicodeString without_extra_dots(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  each_code_point(text, [&](UChar32 c) { append_drawn(out, c); });
  return out;
}

// The compatibility form (NFKC) of the text: what full-width, mathematical
// and other styled forms, ligatures and roman numerals stand for ("ａ" and
// "𝐚" are "a", "ⅰ" is "i", "ﬁ" is "fi"). Text that cannot be normalised is
// taken as it is.
icu::UnicodeString compatibility_form(icu::UnicodeString text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc->quickCheck(text, status) == UNORM_YES) return text;
  status = U_ZERO_ERROR;
  icu::UnicodeString out = nfkc->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::optional<std::string> confusable_skeleton(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return utf8_of(without_extra_dots(skeleton_of(compatibility_form(unicode_of(text)))));
}

std::optional<std::string> latin_lookalike(std::string_view text) {
  // Plain ASCII passes for nothing else (ICU's skeleton of "m" is "rn", of
  // "0" is "O": ASCII names are not asked about each other).
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  // A name whose only characters beyond ASCII are blanks, dashes and
  // quotation marks (the narrow no-break space macOS puts before "AM" in a
  // screenshot's name, an en dash, a typographic apostrophe) is how people
  // write names, and passes for no other name worth a mark; one such
  // character beside a letter or digit that passes for ASCII is drawn as
  // the rest.
  bool typographic_only = true;
  each_code_point(unicode_of(text), [&](UChar32 c) {
    if (c < 0x80) return;
    const int8_t kind = u_charType(c);
    typographic_only = typographic_only && (kind == U_SPACE_SEPARATOR || kind == U_DASH_PUNCTUATION ||
                                            kind == U_INITIAL_PUNCTUATION || kind == U_FINAL_PUNCTUATION);
  });
  if (typographic_only) return std::nullopt;
  // Each character beyond ASCII is drawn as its skeleton, whatever its
  // script: Cyrillic "а", Latin alpha "ɑ", full-width "ａ" and mathematical
  // "𝐚" all as "a". ASCII characters stay as written, so that the answer
  // reads as the name it passes for.
  icu::UnicodeString out;
  bool ascii = true;
  each_code_point(compatibility_form(unicode_of(text)), [&](UChar32 c) {
    if (!ascii) return;
    if (c < 0x80) {
      out.append(c);
      return;
    }
    // Only when every character then is ASCII: accented letters ("é" keeps
    // its accent), ordinary words of other scripts ("т" is drawn like "ᴛ",
    // which no one takes for "t") and ideographs pass for nothing. A dot
    // above (U+0307 itself, or a mark whose skeleton it is) and a dotless j
    // may still become part of a plain letter, as confusable_skeleton
    // draws them.
    each_code_point(char_skeleton(c), [&](UChar32 d) {
      ascii = ascii && (d < 0x80 || d == 0x0237 || d == kDotAbove);
      append_drawn(out, d);
    });
  });
  if (ascii) each_code_point(out, [&](UChar32 c) { ascii = ascii && c < 0x80; });
  if (!ascii) return std::nullopt;
  return utf8_of(out);
}

std::vector<std::string> text_scripts(std::string_view text) {
  std::vector<std::string> out;
  if (!is_valid_utf8(text)) return out;
  std::vector<UScriptCode> seen;
  each_code_point(unicode_of(text),
                  [&](UChar32 c) {
                    UScriptCode script = script_of(c);
                    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return;
                    if (std::find(seen.begin(), seen.end(), script) != seen.end()) return;
                    seen.push_back(script);
                    const char* name = uscript_getName(script);
                    out.emplace_back(name ? name : "Unknown");
                  });
  return out;
}

std::string describe_characters(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return "ASCII";
  }
  if (!is_valid_utf8(text)) return "not UTF-8";
  std::string out;
  for (const auto& script : text_scripts(text)) out += (out.empty() ? "" : ", ") + script;
  std::vector<UChar32> points;
  each_code_point(unicode_of(text),
                  [&](UChar32 c) {
                    if (c >= 0x80 && std::find(points.begin(), points.end(), c) == points.end()) points.push_back(c);
                  });
  constexpr size_t kShown = 8;
  out += out.empty() ? "" : ":";
  for (size_t i = 0; i < points.size() && i < kShown; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(points[i]));
    out += code;
  }
  if (points.size() > kShown) out += " \xE2\x80\xA6";
  // Without a script name the text starts with the blank of the first code.
  return out.front() == ' ' ? out.substr(1) : out;
}

}  // namespace quarn
