#pragma once
// The engine that reads the table of mask_rules.h: all rows in one pass over
// a text, on RE2 (linear in the text, no backtracking). A set of all rows
// says which can match; each of those finds its spans with its own
// expression; a span a keep row matches is never masked.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::codex {

// A secret found by a mask row: the text from `anchor` (where the row's
// match starts) to `begin` stays, [begin, end) becomes `replacement`.
struct RuleSpan {
  size_t anchor = 0, begin = 0, end = 0;
  std::string_view replacement;
  size_t rule = 0;  // the row's index in mask_rules()
};

// What the rows found in one text.
class RuleMatches {
 public:
  // The mask spans, by their anchor, none overlapping another: where two
  // would, the one that starts first wins, then the row listed first.
  const std::vector<RuleSpan>& spans() const { return spans_; }
  // Whether [begin, end) lies inside a span a keep row matched.
  bool kept(size_t begin, size_t end) const;

 private:
  friend RuleMatches match_rules(std::string_view text);
  std::vector<RuleSpan> spans_;
  std::vector<std::pair<size_t, size_t>> keep_;  // by start
  std::vector<size_t> keep_reach_;               // the furthest end of keep_[0..i]
};

// Runs every row of the table over the text.
RuleMatches match_rules(std::string_view text);

// The text with every span of match_rules replaced.
std::string apply_rules(std::string_view text);

// Whether a run of letters and digits reads as a random secret rather than
// a name: letters of both cases and digits, at least two of each, the kinds
// changing often and few runs of small letters long enough to be a word
// (camelCase names have many).
bool reads_as_random(std::string_view run);

// Shannon entropy of a text's bytes, in bits per byte.
double entropy_bits(std::string_view text);

}  // namespace quarn::commands::codex
