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
// (NFKC) with the small capitals of the Latin script written as their plain
// letters: two texts with the same skeleton look alike ("cop.txt" and
// "сор.txt" in Cyrillic letters, "ø" and "o" with U+0338, "i̇ndex" with a dot
// above U+0307 on the i and "index", full-width "ａｐｐｌｅ" and "apple",
// "ᴀdmin" and "admin").
// Nothing for text that is not valid UTF-8.
std::optional<std::string> confusable_skeleton(std::string_view text);

// What a name that passes for another, plainer name holds: that name, and
// the characters that make it pass for it.
struct LatinLookalike {
  // The name as it passes for: each character it is marked for drawn as the
  // plain ASCII characters it passes for, every other one as written
  // ("Müllеr.docx" with a Cyrillic "е" passes for "Müller.docx", "Kærе mor"
  // for "Kære mor", "½ pаge" for "½ page").
  std::string looks_like;
  // Each kind of those characters, in order of first appearance, with its
  // characters (each once, in order): the ISO 15924 code of a script other
  // than Latin ("Cyrl", "Grek", "Armn"), "wide" (full-width forms), "styled"
  // (mathematical and other styled forms), "ligature", "numeral" (roman
  // numerals), "letter" (small capitals, other phonetic letters, and letters
  // no major language writes), "mark" (a mark such as a dot above),
  // "symbol" (a symbol drawn like a letter or digit, the letter-like symbols
  // such as the Kelvin sign among them) or "punctuation" (a stop, slash,
  // low line or minus of another form drawn as ".", "/", "_" or "-").
  std::vector<std::pair<std::string, std::string>> holds;
};

// The one look-alike rule of the program (listings, names the interface
// asks about, the agent's plans). Each character beyond ASCII is drawn as
// the skeleton of its compatibility form (NFKC), a small capital of the
// Latin script as its plain letter, a dot above (U+0307, or a mark whose
// skeleton it is) on i or j as their own dot: "сор.txt" is drawn "cop.txt",
// "ΑΒΕ" "ABE", "аpple.txt" and "ɑpple.txt" "apple.txt", "ａｐｐｌｅ.txt" and
// "𝐚𝐩𝐩𝐥𝐞.txt" "apple.txt", "ⅰndex.html" and "i̇ndex.html" "index.html",
// "ᴀdmin.txt" "admin.txt", "main․js" "main.js". Where that skeleton is not
// plain, a Latin letter named for a plain one with a hook, tail, curl or
// longer leg that does not show at the size of a list is drawn as that
// letter ("ɾoot.txt" as "root.txt"), and so are a few letters whose names
// do not tell ("ƿ" WYNN as "p") and characters whose own skeleton is a
// plain letter ("ϲ" GREEK LUNATE SIGMA SYMBOL as "c").
// A character drawn as plain ASCII is marked only where no reader takes it
// for a plain one: a character of another script than Latin (a Cyrillic
// "а" in a Latin name, or a Greek name that spells "ABE"), a full-width,
// styled or other compatibility form, a roman numeral, a small capital or a
// letter no language of a million speakers or more writes as an ordinary
// letter (ICU's exemplar characters: "ɑ", "ɡ", "ǀ", "ᴀ", "ɾ"), a mark, a
// symbol drawn like a letter (as one letter or digit: "∣" as "l"; one drawn
// as several, "∞" as "oo" or "‖" as "ll", only between two letters), or a
// stop or slash of another form (the one dot leader of "main․js"); and only
// where it stands in a name that is wholly drawn plain, or in a word of
// Latin letters or ASCII digits that holds no letter of another script
// drawn otherwise ("Müllеr", "São Paulо", whatever their accents), or, for
// a stop or slash, anywhere. A name drawn as dots alone ("‥", "…", "٠٠")
// passes for the parent folder ".." or the folder itself "." (or for
// another name of dots): each of its characters beyond ASCII is marked,
// typography or not. The ordinary letters
// of those languages ("ı" of Turkish, "œ" of French, "æ" of Danish) and
// typography (blanks, dashes, quotation marks, "…", "×", superscripts,
// fractions, "™", circled digits, ordinals, the digits of other scripts
// outside a word) mark nothing.
// Nothing for plain ASCII text (answered without ICU, so that a listing may
// ask this of every name), for text where no character is drawn as ASCII
// (accented letters such as "café.txt", ideographs), for ordinary words of
// other scripts ("заметки", "Москва" or "Αθήνα", whose skeletons hold small
// capitals and phonetic letters, and which are no Latin words), or for text
// that is not valid UTF-8.
std::optional<LatinLookalike> find_latin_lookalike(std::string_view text);

// The plainer name that `text` passes for (find_latin_lookalike).
std::optional<std::string> latin_lookalike(std::string_view text);

// The scripts of the text's characters other than Common and Inherited, by
// their English names in order of first appearance: "Cyrillic", "Latin".
std::vector<std::string> text_scripts(std::string_view text);

// What tells the text apart from a look-alike: "ASCII", or its scripts and
// its characters beyond ASCII as code points ("Cyrillic, Latin: U+0441
// U+043E U+0440"; after eight of them an ellipsis).
std::string describe_characters(std::string_view text);

}  // namespace quarn
