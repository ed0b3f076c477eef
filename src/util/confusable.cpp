#include "util/confusable.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unistr.h>
#include <unicode/ures.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uniset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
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

// Decorations that leave a Latin letter drawn as the letter itself at the
// size of a file list: a hook, tail, curl or longer leg at the end of one of
// its strokes ("ɾ" R WITH FISHHOOK, "ɳ" N WITH RETROFLEX HOOK, "ⱪ" K WITH
// DESCENDER). A stroke, bar, tilde, belt, loop or ring across the letter
// shows, as an accent does ("đ", "ɫ", "ɬ"), and is not among them.
constexpr std::string_view kUnseenDecorations[] = {
    "HOOK",      "HOOK TAIL", "HOOK AND TAIL", "TAIL",          "RETROFLEX HOOK", "PALATAL HOOK", "FISHHOOK",
    "CURL",      "LEFT HOOK", "RIGHT HOOK",    "SWASH TAIL",    "DESCENDER",      "LONG LEG",     "LONG RIGHT LEG",
    "NOTCH",
};

// Letters drawn as a plain letter that neither their names nor ICU's
// skeletons tell: the wynn of Old English ("ƿ" as "p"), the kra of
// Greenlandic (a small capital "ĸ"), the tone letter six (a "b"), the
// capitals of the small capital I and the script g, and the Cyrillic qa.
constexpr std::pair<UChar32, char> kLetterTwins[] = {
    {0x01BF, 'p'}, {0x01F7, 'P'}, {0x0138, 'k'}, {0x0185, 'b'}, {0xA7AE, 'I'}, {0xA7AC, 'G'}, {0x051A, 'Q'},
};

// Whether the text is one ASCII letter or digit.
bool one_ascii_alphanumeric(const icu::UnicodeString& text) {
  return text.length() == 1 && text[0] < 0x80 && std::isalnum(text[0]);
}

// Whether the text is ASCII letters and digits alone.
bool all_ascii_alphanumeric(const icu::UnicodeString& text) {
  bool all = !text.isEmpty();
  for (int32_t i = 0; all && i < text.length(); ++i) all = text[i] < 0x80 && std::isalnum(text[i]);
  return all;
}

bool all_ascii(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i) {
    if (text[i] >= 0x80) return false;
  }
  return true;
}

// The plain ASCII letter (or digit) a character is drawn as, where the
// skeleton of its compatibility form does not say so (or, for a small
// capital, says otherwise); 0 for any other character:
// - a small capital of the Latin script, by its Unicode name ("LATIN LETTER
//   SMALL CAPITAL A" is an "a" of capital shape at the height of small
//   letters): ICU's skeletons give some of them a plain letter ("ꜱ" is "s")
//   and leave others as they are ("ᴀ", "ʀ"), so the name decides for all
//   alike;
// - a Latin letter named for a plain letter with a decoration that does not
//   show (kUnseenDecorations), and the letters of kLetterTwins;
// - a letter or symbol whose own skeleton is a plain letter or digit while
//   its compatibility form's is not ("ϲ" GREEK LUNATE SIGMA SYMBOL is a "c",
//   its compatibility form a final sigma "ς").
UChar32 plain_letter(UChar32 c) {
  if (c < 0x80) return 0;
  const int8_t kind = u_charType(c);
  const int32_t decomposition = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  const bool latin_letter = (kind == U_LOWERCASE_LETTER || kind == U_UPPERCASE_LETTER) &&
                            decomposition == U_DT_NONE && script_of(c) == USCRIPT_LATIN;
  char buffer[128];
  std::string_view name;
  if (latin_letter) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(c, U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
    if (U_SUCCESS(status) && length > 0) name = std::string_view(buffer, static_cast<size_t>(length));
  }
  constexpr std::string_view kSmallCapital = "LATIN LETTER SMALL CAPITAL ";
  if (kind == U_LOWERCASE_LETTER && name.size() == kSmallCapital.size() + 1 &&
      name.substr(0, kSmallCapital.size()) == kSmallCapital && name.back() >= 'A' && name.back() <= 'Z') {
    return static_cast<UChar32>(name.back() - 'A' + 'a');
  }
  // Where the skeleton of its compatibility form is plain, that decides.
  bool drawn_plain = true;
  each_code_point(compatibility_form(icu::UnicodeString(c)), [&](UChar32 d) {
    drawn_plain = drawn_plain && (d < 0x80 || all_ascii(skeleton_of(icu::UnicodeString(d))));
  });
  if (drawn_plain) return 0;
  for (const auto& [twin, letter] : kLetterTwins) {
    if (c == twin) return letter;
  }
  // "LATIN SMALL LETTER R WITH FISHHOOK"
  const std::string_view prefix = kind == U_LOWERCASE_LETTER ? "LATIN SMALL LETTER " : "LATIN CAPITAL LETTER ";
  constexpr std::string_view kWith = " WITH ";
  if (name.size() > prefix.size() + 1 + kWith.size() && name.substr(0, prefix.size()) == prefix &&
      name.substr(prefix.size() + 1, kWith.size()) == kWith) {
    const char letter = name[prefix.size()];
    const std::string_view decoration = name.substr(prefix.size() + 1 + kWith.size());
    if (letter >= 'A' && letter <= 'Z' &&
        std::find(std::begin(kUnseenDecorations), std::end(kUnseenDecorations), decoration) !=
            std::end(kUnseenDecorations)) {
      return static_cast<UChar32>(kind == U_LOWERCASE_LETTER ? letter - 'A' + 'a' : letter);
    }
  }
  const bool letter_or_symbol = kind == U_LOWERCASE_LETTER || kind == U_UPPERCASE_LETTER ||
                                kind == U_TITLECASE_LETTER || kind == U_OTHER_LETTER || kind == U_MATH_SYMBOL ||
                                kind == U_OTHER_SYMBOL;
  if (letter_or_symbol && decomposition != U_DT_NONE && decomposition != U_DT_CANONICAL) {
    const icu::UnicodeString own = skeleton_of(icu::UnicodeString(c));
    if (one_ascii_alphanumeric(own)) return own[0];
  }
  return 0;
}

// The text with each character that plain_letter() draws as a plain letter
// written as that letter (only characters as written: ICU gives the
// skeleton of Cyrillic "т" as "ᴛ", which stays).
icu::UnicodeString with_plain_letters(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  each_code_point(text, [&](UChar32 c) {
    const UChar32 letter = plain_letter(c);
    out.append(letter ? letter : c);
  });
  return out;
}

// Languages of at least this many speakers (by CLDR's estimates of the
// territories' populations and each language's share of them) count as
// major: their ordinary letters mark no name.
constexpr double kMajorLanguageSpeakers = 1e6;

// A number as ICU's supplemental data writes it: the millions give a power of
// ten (offset by 55), the rest the digits ("49910000" is 0.91).
double supplemental_number(int32_t n) {
  if (n <= 0) return 0;
  const int32_t exponent = n / 1000000;
  return static_cast<double>(n % 1000000) * std::pow(10.0, exponent - 55);
}

// The languages (ISO 639 codes) spoken by at least kMajorLanguageSpeakers
// people, from ICU's territory data.
std::set<std::string> major_languages() {
  std::map<std::string, double> speakers;
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* supplemental = ures_openDirect(nullptr, "supplementalData", &status);
  UResourceBundle* territories = ures_getByKey(supplemental, "territoryInfo", nullptr, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < ures_getSize(territories); ++i) {
    UErrorCode s = U_ZERO_ERROR;
    UResourceBundle* territory = ures_getByIndex(territories, i, nullptr, &s);
    // { gdp, literacy, population }
    UResourceBundle* figures = ures_getByKey(territory, "territoryF", nullptr, &s);
    int32_t count = 0;
    const int32_t* values = U_SUCCESS(s) ? ures_getIntVector(figures, &count, &s) : nullptr;
    const double population = U_SUCCESS(s) && count >= 3 ? supplemental_number(values[2]) : 0;
    ures_close(figures);
    for (int32_t j = 0; j < ures_getSize(territory); ++j) {
      UErrorCode t = U_ZERO_ERROR;
      UResourceBundle* language = ures_getByIndex(territory, j, nullptr, &t);
      if (U_SUCCESS(t) && ures_getType(language) == URES_TABLE) {
        UResourceBundle* share = ures_getByKey(language, "populationShareF", nullptr, &t);
        if (U_SUCCESS(t)) {
          const std::string code = ures_getKey(language);
          speakers[code.substr(0, code.find('_'))] += population * supplemental_number(ures_getInt(share, &t));
        }
        ures_close(share);
      }
      ures_close(language);
    }
    ures_close(territory);
  }
  ures_close(territories);
  ures_close(supplemental);
  std::set<std::string> out;
  for (const auto& [code, count] : speakers) {
    if (count >= kMajorLanguageSpeakers) out.insert(code);
  }
  return out;
}

// The Latin script's letters beyond ASCII that the major languages write as
// ordinary letters: the main exemplar characters, in both cases, of each
// locale of a major language written in Latin letters that names no
// country, with the letters of their sequences (Uzbek "oʻ"). Read from ICU
// once, the first time a name passes for a plain one through such a letter.
const icu::UnicodeSet& ordinary_letters() {
  static const icu::UnicodeSet* made = [] {
    auto* out = new icu::UnicodeSet();
    auto add = [&](UChar32 c) {
      out->add(c);
      out->add(u_toupper(c));
      out->add(u_tolower(c));
      out->add(u_totitle(c));
    };
    const std::set<std::string> major = major_languages();
    for (int32_t i = 0; i < uloc_countAvailable(); ++i) {
      const char* locale = uloc_getAvailable(i);
      UErrorCode status = U_ZERO_ERROR;
      char language[ULOC_LANG_CAPACITY] = {};
      char country[ULOC_COUNTRY_CAPACITY] = {};
      char likely[ULOC_FULLNAME_CAPACITY] = {};
      char script[ULOC_SCRIPT_CAPACITY] = {};
      uloc_getLanguage(locale, language, sizeof language, &status);
      uloc_getCountry(locale, country, sizeof country, &status);
      uloc_addLikelySubtags(locale, likely, sizeof likely, &status);
      uloc_getScript(likely, script, sizeof script, &status);
      if (U_FAILURE(status) || country[0] != '\0' || std::string_view(script) != "Latn" || !major.count(language)) {
        continue;
      }
      ULocaleData* data = ulocdata_open(locale, &status);
      USet* exemplars = ulocdata_getExemplarSet(data, nullptr, 0, ULOCDATA_ES_STANDARD, &status);
      for (int32_t k = 0; U_SUCCESS(status) && k < uset_getItemCount(exemplars); ++k) {
        UChar32 first = 0, last = 0;
        UChar sequence[64];
        UErrorCode s = U_ZERO_ERROR;
        const int32_t length = uset_getItem(exemplars, k, &first, &last, sequence, 64, &s);
        if (U_FAILURE(s)) continue;
        if (length == 0) {
          for (UChar32 c = first; c <= last; ++c) add(c);
        } else {
          each_code_point(icu::UnicodeString(sequence, length), add);
        }
      }
      if (exemplars) uset_close(exemplars);
      if (data) ulocdata_close(data);
    }
    out->freeze();
    return out;
  }();
  return *made;
}

// How one character beyond ASCII is drawn: a small capital of the Latin
// script as its plain letter, any other character as its compatibility form
// with the skeleton of each character beyond ASCII; with what the rule asks
// of that drawing.
struct Drawing {
  icu::UnicodeString text;
  bool ascii = false;      // every character of it is ASCII
  bool dot_above = false;  // it is a dot above alone
  bool dotless_j = false;  // it is a dotless j alone
  UChar32 last = 0;        // its last character
};

// Remembered per thread: the names of one folder are mostly made of the same
// few letters, and a listing asks about every name.
const Drawing& char_drawing(UChar32 c) {
  thread_local std::unordered_map<UChar32, Drawing> known;
  auto found = known.find(c);
  if (found != known.end()) return found->second;
  if (known.size() >= 4096) known.clear();
  Drawing drawing;
  const UChar32 letter = plain_letter(c);
  if (letter) {
    drawing.text = letter;
  } else {
    // The compatibility form's ASCII characters as they are: ICU's skeleton
    // of "m" is "rn", of "I" is "l", and a bold "𝐦" is drawn "m".
    each_code_point(compatibility_form(icu::UnicodeString(c)), [&](UChar32 d) {
      drawing.text.append(d < 0x80 ? icu::UnicodeString(d) : skeleton_of(icu::UnicodeString(d)));
    });
  }
  drawing.ascii = !drawing.text.isEmpty();
  each_code_point(drawing.text, [&](UChar32 d) {
    drawing.ascii = drawing.ascii && d < 0x80;
    drawing.last = d;
  });
  drawing.dot_above = drawing.text == icu::UnicodeString(kDotAbove);
  drawing.dotless_j = drawing.text == icu::UnicodeString(UChar32(0x0237));
  return known.emplace(c, std::move(drawing)).first->second;
}

bool is_letter(int8_t kind) {
  return kind == U_UPPERCASE_LETTER || kind == U_LOWERCASE_LETTER || kind == U_TITLECASE_LETTER ||
         kind == U_MODIFIER_LETTER || kind == U_OTHER_LETTER;
}

bool is_mark(int8_t kind) {
  return kind == U_NON_SPACING_MARK || kind == U_ENCLOSING_MARK || kind == U_COMBINING_SPACING_MARK;
}

bool is_digit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// Whether the run of digits around points[i] stands between two letters,
// inside a word ("g٥٥gle") rather than as a number ("report ١.pdf").
bool digits_inside_word(const std::vector<UChar32>& points, size_t i) {
  size_t before = i, after = i;
  while (before > 0 && is_digit(points[before - 1])) --before;
  while (after + 1 < points.size() && is_digit(points[after + 1])) ++after;
  return before > 0 && after + 1 < points.size() && is_letter(u_charType(points[before - 1])) &&
         is_letter(u_charType(points[after + 1]));
}

// Whether `c` is drawn as one of the characters that part a name: the "."
// before its extension, the "/" between a path's folders, the "-" and "_"
// between its words.
bool drawn_as_separator(UChar32 c) {
  const icu::UnicodeString& drawn = char_drawing(c).text;
  return drawn.length() == 1 && (drawn[0] == u'.' || drawn[0] == u'/' || drawn[0] == u'-' || drawn[0] == u'_');
}

// What makes points[i], a character beyond ASCII, pass for a plain character
// (a kind of LatinLookalike::holds), or nothing where no reader takes it for
// one: typography, and the ordinary letters of major languages.
const char* lookalike_kind(const std::vector<UChar32>& points, size_t i) {
  const UChar32 c = points[i];
  const int8_t kind = u_charType(c);
  // Blanks, dashes and quotation marks as people type them (the narrow
  // no-break space macOS puts before "AM" in a screenshot's name, an en
  // dash, a typographic apostrophe).
  if (kind == U_SPACE_SEPARATOR || kind == U_DASH_PUNCTUATION || kind == U_INITIAL_PUNCTUATION ||
      kind == U_FINAL_PUNCTUATION) {
    return nullptr;
  }
  const int32_t decomposition = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
  switch (decomposition) {
    // Superscripts and subscripts ("²", "™", the ordinals "º" and "ª", the
    // minus of "10⁻⁹"), fractions, circled and squared forms, and the
    // vertical forms of East Asian text.
    case U_DT_SUPER:
    case U_DT_SUB:
    case U_DT_FRACTION:
    case U_DT_CIRCLE:
    case U_DT_SQUARE:
    case U_DT_VERTICAL:
      return nullptr;
    case U_DT_WIDE:
    case U_DT_NARROW:
      return "wide";
    case U_DT_FONT:
      return "styled";
    default:
      break;
  }
  const UScriptCode script = script_of(c);
  // A stop, slash or low line of no script drawn as the one a name is parted
  // by ("․" ONE DOT LEADER as ".", "∕" DIVISION SLASH as "/", "﹍" DASHED LOW
  // LINE as "_", "−" MINUS SIGN as "-"): "main․js" is no script of the kind
  // it seems, "report∕2024.pdf" no path. Dashes are typography (above), and
  // so is a fraction slash between digits, which draws a fraction ("1⁄2").
  if (!is_letter(kind) && !is_mark(kind) && kind != U_DECIMAL_DIGIT_NUMBER && script == USCRIPT_COMMON &&
      drawn_as_separator(c) &&
      !(c == 0x2044 && i > 0 && i + 1 < points.size() && is_digit(points[i - 1]) && is_digit(points[i + 1]))) {
    return "punctuation";
  }
  // Small punctuation, and other compatibility forms that are neither
  // letters nor numerals ("…", "№", "⑴").
  if (decomposition == U_DT_SMALL) return nullptr;
  if (decomposition == U_DT_COMPAT && !is_letter(kind) && kind != U_LETTER_NUMBER) return nullptr;
  // A symbol is drawn like a letter or digit where it is drawn as one ("∣"
  // DIVIDES as "l"). One drawn as several ("∞" INFINITY as "oo", "‖" as
  // "ll") looks like no letter: it passes for letters only between two
  // letters of a word ("he‖o.txt"), and is typography elsewhere ("∞
  // loop.mp4").
  const icu::UnicodeString& drawn = char_drawing(c).text;
  const bool drawn_as_letter =
      one_ascii_alphanumeric(drawn) ||
      (all_ascii_alphanumeric(drawn) && i > 0 && i + 1 < points.size() && is_letter(u_charType(points[i - 1])) &&
       is_letter(u_charType(points[i + 1])));
  // Letter-like symbols drawn as a letter: the Kelvin sign "K", the ohm
  // sign.
  if (ublock_getCode(c) == UBLOCK_LETTERLIKE_SYMBOLS && drawn_as_letter) return "symbol";
  const bool own_script = script == USCRIPT_LATIN || script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
  // The digits of other scripts are numbers, unless they stand inside a
  // word of letters.
  if (kind == U_DECIMAL_DIGIT_NUMBER) {
    if (!digits_inside_word(points, i)) return nullptr;
    return own_script ? "symbol" : uscript_getShortName(script);
  }
  if (!own_script) return uscript_getShortName(script);
  if (is_mark(kind)) return "mark";
  if (kind == U_LETTER_NUMBER) return "numeral";
  if (is_letter(kind)) {
    if (ordinary_letters().contains(c)) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString compatible;
    if (U_SUCCESS(status)) compatible = nfkc->normalize(icu::UnicodeString(c), status);
    // Small capitals and other phonetic letters ("ᴀ", "ʀ", "ꜱ", "ɑ").
    return U_SUCCESS(status) && compatible.countChar32() > 1 ? "ligature" : "letter";
  }
  // Other punctuation, symbols and numbers are typography ("×" among them),
  // unless drawn like a letter or digit.
  if (c == 0x00D7) return nullptr;
  return drawn_as_letter ? "symbol" : nullptr;
}

// The last character `c` is drawn as (itself for ASCII).
UChar32 last_drawn(UChar32 c) { return c < 0x80 ? c : char_drawing(c).last; }

// Whether points[i], beyond ASCII, is drawn in plain ASCII where it stands:
// its drawing is ASCII, or a dot above on a letter that has a dot of its own
// or gains one ("i̇", "ı̇"), or a dotless j that a dot above then makes a j.
bool drawn_plain(const std::vector<UChar32>& points, size_t i) {
  const Drawing& drawn = char_drawing(points[i]);
  if (drawn.ascii) return true;
  if (drawn.dot_above) return i > 0 && dotted_letter(last_drawn(points[i - 1]));
  return drawn.dotless_j && i + 1 < points.size() && points[i + 1] >= 0x80 && char_drawing(points[i + 1]).dot_above;
}

// Whether `c` is drawn as one or more full stops and nothing else, on the
// line (a vertical form such as "︙" stands across it).
bool drawn_as_dots(UChar32 c) {
  if (c < 0x80) return c == u'.';
  if (u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_VERTICAL) return false;
  const icu::UnicodeString& drawn = char_drawing(c).text;
  bool dots = !drawn.isEmpty();
  for (int32_t i = 0; dots && i < drawn.length(); ++i) dots = drawn[i] == u'.';
  return dots;
}

// Where a word of a name begins and ends: at blanks and at ASCII characters
// that are neither letters nor digits ("." "-" "_" "(").
bool parts_words(UChar32 c) {
  return c < 0x80 ? !std::isalnum(static_cast<int>(c)) : (u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR);
}
}  // namespace

std::optional<std::string> confusable_skeleton(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return utf8_of(without_extra_dots(skeleton_of(compatibility_form(with_plain_letters(unicode_of(text))))));
}

std::optional<LatinLookalike> find_latin_lookalike(std::string_view text) {
  // Plain ASCII passes for nothing else (ICU's skeleton of "m" is "rn", of
  // "0" is "O": ASCII names are not asked about each other).
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  std::vector<UChar32> points;
  each_code_point(unicode_of(text), [&](UChar32 c) { points.push_back(c); });
  // Each character beyond ASCII is drawn as its skeleton, whatever its
  // script: Cyrillic "а", Latin alpha "ɑ", full-width "ａ" and mathematical
  // "𝐚" all as "a", a small capital "ᴀ" as "a". Which of them draw in plain
  // ASCII, and whether the whole name does.
  std::vector<bool> plain(points.size(), true);
  bool any_plain = false, whole_plain = true;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i] < 0x80) continue;
    plain[i] = drawn_plain(points, i);
    any_plain = any_plain || plain[i];
    whole_plain = whole_plain && plain[i];
  }
  // Accented letters ("é" keeps its accent), ordinary words of other scripts
  // ("т" is drawn like "ᴛ", which no one takes for "t") and ideographs pass
  // for nothing: most names beyond ASCII end here.
  if (!any_plain) return std::nullopt;
  std::vector<const char*> kinds(points.size(), nullptr);
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i] >= 0x80 && plain[i]) kinds[i] = lookalike_kind(points, i);
  }
  // A name drawn as dots alone ("‥" TWO DOT LEADER, "…", "․․") passes for
  // the parent folder ("..") or the folder itself ("."), or for another
  // name of dots: each of its characters beyond ASCII makes it pass, a
  // leader or ellipsis as much as a stop of another form.
  if (whole_plain && std::all_of(points.begin(), points.end(), drawn_as_dots)) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i] < 0x80 || kinds[i]) continue;
      const UScriptCode script = script_of(points[i]);
      kinds[i] = script == USCRIPT_COMMON || script == USCRIPT_INHERITED ? "punctuation" : uscript_getShortName(script);
    }
  }
  // A character that passes for a plain one is marked where the whole name
  // passes for a plain name ("сор.txt" all Cyrillic), or where it stands in
  // a word of Latin letters or ASCII digits that holds no letter of another
  // script drawn otherwise: "Müllеr" with a Cyrillic "е" passes for
  // "Müller", whatever accents it holds, but the Greek "α" of "Αθήνα"
  // stands among Greek letters and the full-width "Ａ" of "資料Ａ" beside
  // ideographs. A stop or slash of another form is marked wherever it
  // stands.
  std::vector<bool> marked(points.size(), false);
  bool any_marked = false;
  for (size_t start = 0; start < points.size();) {
    size_t end = start;
    while (end < points.size() && !parts_words(points[end])) ++end;
    bool latin = false, foreign = false;
    for (size_t i = start; i < end; ++i) {
      const UChar32 c = points[i];
      const UScriptCode script = c < 0x80 ? USCRIPT_LATIN : script_of(c);
      latin = latin || (c < 0x80 && std::isalnum(static_cast<int>(c))) ||
              (script == USCRIPT_LATIN && !kinds[i] && is_letter(u_charType(c)));
      foreign = foreign || (!plain[i] && script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED);
    }
    const bool latin_word = latin && !foreign;
    for (size_t i = start; i < end; ++i) {
      marked[i] = kinds[i] && (whole_plain || latin_word || std::string_view(kinds[i]) == "punctuation");
      any_marked = any_marked || marked[i];
    }
    start = end + 1;
  }
  if (!any_marked) return std::nullopt;
  // What it passes for: the name with only the marked characters drawn
  // plain; its ordinary letters and typography stay as written ("Kære mor",
  // "½ page").
  LatinLookalike found;
  icu::UnicodeString out;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!marked[i]) {
      out.append(points[i]);
      continue;
    }
    each_code_point(char_drawing(points[i]).text, [&](UChar32 d) { append_drawn(out, d); });
    const char* kind = kinds[i];
    auto held = std::find_if(found.holds.begin(), found.holds.end(), [&](const auto& h) { return h.first == kind; });
    if (held == found.holds.end()) held = found.holds.emplace(found.holds.end(), kind, std::string());
    const std::string character = utf8_of(icu::UnicodeString(points[i]));
    if (held->second.find(character) == std::string::npos) held->second += character;
  }
  found.looks_like = utf8_of(out);
  return found;
}

std::optional<std::string> latin_lookalike(std::string_view text) {
  std::optional<LatinLookalike> found = find_latin_lookalike(text);
  if (!found) return std::nullopt;
  return std::move(found->looks_like);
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
