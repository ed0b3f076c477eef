#pragma once
// The engine that reads the table of mask_rules.h: all rows in one pass over
// a text, on RE2 (linear in the text, no backtracking). A set of all rows
// says which can match; each of those finds its spans with its own
// expression; a span a keep row matches is never masked.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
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

class TextFacts;

// What the rows found in one text.
class RuleMatches {
 public:
  // The mask spans, by their anchor, no two secrets overlapping: where two
  // would, the one whose match starts first wins, then the row listed
  // first.
  const std::vector<RuleSpan>& spans() const { return spans_; }
  // Whether a match [anchor, end) whose secret is [begin, end) is kept: its
  // secret lies inside the span of a keep row that keeps values, or the
  // whole match inside the span of a keep row (of one that keeps bare
  // values only where the match is its secret alone). The keep rows are
  // read when first needed: the text must still be there.
  bool kept(size_t anchor, size_t begin, size_t end) const;

 private:
  friend RuleMatches match_rules(std::string_view text, bool names);
  friend class ValueKeeps;
  // Spans of keep rows by their start, with the furthest end of each
  // prefix of the list: [0] the keep rows of whole matches, [1] those that
  // keep values, [2] those that keep bare values only, [3] those read only
  // for the line reader's values.
  struct Kept {
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<size_t> reach;
    bool holds(size_t begin, size_t end) const;
  };
  // The keep rows read over the line that holds `at` (no keep row of a
  // line reaches past it), once per line.
  const std::array<Kept, 4>& kept_on_line(size_t at) const;
  std::vector<RuleSpan> spans_;
  std::string_view text_;
  const std::vector<int>* keep_rows_ = nullptr;  // the keep rows of the table
  mutable std::vector<size_t> line_ends_;
  mutable bool lines_read_ = false;
  mutable std::unordered_map<size_t, std::array<Kept, 4>> kept_;  // by line start
  mutable std::shared_ptr<TextFacts> facts_;
};

// The keep rows of the values the line reader finds (rows with
// `whole_values`: the settings of ordinary files, a value read from a
// command), asked about a value it would mask. The rows are read over a line
// when first asked, once a line.
class ValueKeeps {
 public:
  // A new line: what was read over the one before is dropped.
  void new_line(std::string_view line);
  // Whether a value, a view into that line, lies inside the span of such a
  // row (a view into another text is never kept).
  bool keeps(std::string_view value);

 private:
  std::string_view line_;
  std::optional<RuleMatches> rows_;
};

// Runs every row of the table over the text; for `names` (a file's name, a
// path), not the rows that judge by randomness alone (`random`).
RuleMatches match_rules(std::string_view text, bool names = false);

// The spans of a text that keep rows over whole lines (blocks of public
// material) match, by their start: each from the start of its first line
// to the end of its last.
std::vector<std::pair<size_t, size_t>> kept_blocks(std::string_view text);

// The text with every span of match_rules replaced.
std::string apply_rules(std::string_view text);

// The rows of file_name_rules() that a path (or a base name) matches, in
// the table's order: one RE2::Set over the path.
std::vector<int> file_name_matches(std::string_view path);

// Whether a run of letters and digits reads as a random secret rather than
// a name: letters of both cases and digits, at least two of each, the kinds
// changing often and few runs of small letters long enough to be a word
// (camelCase names have many).
bool reads_as_random(std::string_view run);

// Shannon entropy of a text's bytes, in bits per byte.
double entropy_bits(std::string_view text);

}  // namespace quarn::commands::codex
