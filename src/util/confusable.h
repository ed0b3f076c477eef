#pragma once
// Texts that look alike when drawn (Unicode Technical Standard #39, through
// ICU's spoof checker): the confusable skeleton that two look-alike texts
// share, the plain ASCII text that a name of other characters passes for, and
// what a person needs to tell two such texts apart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The confusable skeleton of UTF-8 text, taken of its compatibility form
// (NFKC): two texts with the same skeleton look alike ("cop.txt" and
// "сор.txt" in Cyrillic letters, "ø" and "o" with U+0338, "i̇ndex" with a dot
// above U+0307 on the i and "index", full-width "ａｐｐｌｅ" and "apple").
// Nothing for text that is not valid UTF-8.
std::optional<std::string> confusable_skeleton(std::string_view text);

// The plain ASCII name that `text` passes for, the one look-alike rule of
// the program (listings, names the interface asks about, the agent's
// plans): its compatibility form (NFKC) with each character beyond ASCII
// replaced by its skeleton, whatever the character's script, and a dot
// above (U+0307, or a mark whose skeleton it is) on i or j dropped, when
// all of that is ASCII. "сор.txt" gives "cop.txt", "ΑΒΕ" "ABE", "аpple.txt"
// and "ɑpple.txt" "apple.txt", "ａｐｐｌｅ.txt" and "𝐚𝐩𝐩𝐥𝐞.txt"
// "apple.txt", "ⅰndex.html" and "i̇ndex.html" "index.html". Nothing for plain ASCII text (answered without
// ICU, so that a listing may ask this of every name), for text where a
// character's skeleton is not ASCII (accented letters such as "café.txt",
// ordinary words such as "заметки", "Москва" or "Αθήνα", whose skeletons
// hold small capitals and phonetic letters, ideographs), or for text that
// is not valid UTF-8.
std::optional<std::string> latin_lookalike(std::string_view text);

// The scripts of the text's characters other than Common and Inherited, by
// their English names in order of first appearance: "Cyrillic", "Latin".
std::vector<std::string> text_scripts(std::string_view text);

// What tells the text apart from a look-alike: "ASCII", or its scripts and
// its characters beyond ASCII as code points ("Cyrillic, Latin: U+0441
// U+043E U+0440"; after eight of them an ellipsis).
std::string describe_characters(std::string_view text);

}  // namespace quarn
