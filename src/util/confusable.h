#pragma once
// Texts that look alike when drawn (Unicode Technical Standard #39, through
// ICU's spoof checker): the confusable skeleton that two look-alike texts
// share, the plain ASCII text that a name of other characters passes for, and
// what a person needs to tell two such texts apart.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

// The confusable skeleton of UTF-8 text, taken of its compatibility form
// (NFKC): two texts with the same skeleton look alike ("cop.txt" and
// "сор.txt" in Cyrillic letters, "ø" and "o" with U+0338, "i̇ndex" with a dot
// above U+0307 on the i and "index", full-width "ａｐｐｌｅ" and "apple").
// Nothing for text that is not valid UTF-8.
std::optional<std::string> confusable_skeleton(std::string_view text);

// What a name that passes for a plain ASCII name holds: that name, and the
// characters beyond ASCII that make it pass for it.
struct LatinLookalike {
  std::string looks_like;
  // Each kind of those characters, in order of first appearance, with its
  // characters (each once, in order): the ISO 15924 code of a script other
  // than Latin ("Cyrl", "Grek", "Armn"), "wide" (full-width forms), "styled"
  // (mathematical and other styled forms), "ligature", "numeral" (roman
  // numerals), "letter" (phonetic and other letters no major language
  // writes), "mark" (a mark such as a dot above) or "symbol" (a symbol
  // drawn like a letter or digit).
  std::vector<std::pair<std::string, std::string>> holds;
};

// The one look-alike rule of the program (listings, names the interface
// asks about, the agent's plans). A name passes for a plain ASCII name when
// its compatibility form (NFKC), each character beyond ASCII replaced by its
// skeleton whatever its script and a dot above (U+0307, or a mark whose
// skeleton it is) on i or j dropped, is ASCII: "сор.txt" gives "cop.txt",
// "ΑΒΕ" "ABE", "аpple.txt" and "ɑpple.txt" "apple.txt", "ａｐｐｌｅ.txt" and
// "𝐚𝐩𝐩𝐥𝐞.txt" "apple.txt", "ⅰndex.html" and "i̇ndex.html" "index.html".
// It is marked only where it does so through a character that no reader
// takes for a plain one: a character of another script than Latin (a
// Cyrillic "а" in a Latin name, or a Greek name that spells "ABE"), a
// full-width, styled or other compatibility form, a roman numeral, a letter
// no language of a million speakers or more writes as an ordinary letter
// (ICU's exemplar characters: "ɑ", "ɡ", "ǀ"), a mark, or a symbol drawn like
// a letter. The ordinary letters of those languages ("ı" of Turkish, "œ" of
// French, "æ" of Danish) and typography (blanks, dashes, quotation marks,
// "…", "×", superscripts, fractions, "™", circled digits, ordinals, the
// digits of other scripts outside a word) mark nothing.
// Nothing for plain ASCII text (answered without ICU, so that a listing may
// ask this of every name), for text where a character's skeleton is not
// ASCII (accented letters such as "café.txt", ordinary words such as
// "заметки", "Москва" or "Αθήνα", whose skeletons hold small capitals and
// phonetic letters, ideographs), or for text that is not valid UTF-8.
std::optional<LatinLookalike> find_latin_lookalike(std::string_view text);

// The plain ASCII name that `text` passes for (find_latin_lookalike).
std::optional<std::string> latin_lookalike(std::string_view text);

// The scripts of the text's characters other than Common and Inherited, by
// their English names in order of first appearance: "Cyrillic", "Latin".
std::vector<std::string> text_scripts(std::string_view text);

// What tells the text apart from a look-alike: "ASCII", or its scripts and
// its characters beyond ASCII as code points ("Cyrillic, Latin: U+0441
// U+043E U+0440"; after eight of them an ellipsis).
std::string describe_characters(std::string_view text);

}  // namespace quarn
