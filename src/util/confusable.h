#pragma once
// Texts that look alike when drawn (Unicode Technical Standard #39, through
// ICU's spoof checker): the confusable skeleton that two look-alike texts
// share, the Latin text that a name in other letters passes for, and what a
// person needs to tell two such texts apart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The confusable skeleton of UTF-8 text: two texts with the same skeleton
// look alike ("cop.txt" and "сор.txt" in Cyrillic letters, "ø" and "o" with
// U+0338, "i̇ndex" with a dot above U+0307 on the i and "index"). Nothing for
// text that is not valid UTF-8.
std::optional<std::string> confusable_skeleton(std::string_view text);

// The plain Latin text that `text` passes for: each character outside the
// Latin, Common and Inherited scripts replaced by its skeleton, when every
// such skeleton is ASCII ("сор.txt" gives "cop.txt", "ΑΒΕ" gives "ABE",
// "аpple.txt" gives "apple.txt"), and a dot above (U+0307) on i or j dropped
// ("i̇ndex.html" gives "index.html"). Nothing when nothing was replaced or
// dropped, when a character's skeleton is not ASCII (ordinary words such as
// "заметки", "Москва" or "Αθήνα", whose skeletons hold small capitals and
// phonetic letters), or for text that is not valid UTF-8. Plain ASCII text
// passes for nothing else and is answered without ICU, so that a listing
// may ask this of every name.
std::optional<std::string> latin_lookalike(std::string_view text);

// The scripts of the text's characters other than Common and Inherited, by
// their English names in order of first appearance: "Cyrillic", "Latin".
std::vector<std::string> text_scripts(std::string_view text);

// What tells the text apart from a look-alike: "ASCII", or its scripts and
// its characters beyond ASCII as code points ("Cyrillic, Latin: U+0441
// U+043E U+0440"; after eight of them an ellipsis).
std::string describe_characters(std::string_view text);

}  // namespace quarn
