#include "commands/codex/masking/mask_engine.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "commands/codex/masking/mask_rules.h"
#include "util/base64.h"

namespace quarn::commands::codex {

namespace {

// The rows compiled: each row's own expression, and the set of all of
// them. A row's expression is wrapped so that group 1 is the match without
// the character that stands before it for `boundary`.
struct Compiled {
  std::vector<std::unique_ptr<re2::RE2>> rows;  // by row; none for a block row
  std::vector<int> set_rows;                    // the row of each expression of the set
  std::unique_ptr<re2::RE2::Set> set;
  std::vector<size_t> block_rows;
  std::vector<int> keep_rows;   // the keep rows a mask row's match is asked about
  std::vector<int> value_rows;  // those of the line reader's values
};

re2::RE2::Options options(int64_t max_mem) {
  re2::RE2::Options o;
  // Bytes, not UTF-8: the rows speak of ASCII, and any byte may stand
  // around a secret.
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  o.set_max_mem(max_mem);
  return o;
}

std::string wrapped(const MaskRule& rule) {
  if (rule.boundary) return "(?:^|[^0-9A-Za-z])(" + rule.pattern + ")";
  return "(" + rule.pattern + ")";
}

const Compiled& compiled() {
  static const Compiled table = [] {
    Compiled c;
    const auto& rules = mask_rules();
    // The set holds the mask rows at once; its DFA takes more memory than
    // one expression's (16 MiB: its states for ordinary text and every
    // bench shape fit well within it). A set that runs out of it falls back
    // to trying every row, which is still linear.
    c.set = std::make_unique<re2::RE2::Set>(options(16 << 20), re2::RE2::UNANCHORED);
    for (size_t r = 0; r < rules.size(); ++r) {
      const MaskRule& rule = rules[r];
      auto re = std::make_unique<re2::RE2>(wrapped(rule), options(8 << 20));
      if (!re->ok()) throw std::logic_error("mask rule " + std::string(rule.name) + ": " + re->error());
      c.rows.push_back(std::move(re));
      if (rule.block) {
        c.block_rows.push_back(r);
        continue;
      }
      // Keep rows are read only where a span is asked about (many match
      // ordinary text: names of code, digits), so the set holds mask rows.
      if (rule.kind == RuleKind::Keep) {
        (rule.whole_values ? c.value_rows : c.keep_rows).push_back(static_cast<int>(r));
        continue;
      }
      std::string error;
      if (c.set->Add(wrapped(rule), &error) < 0) throw std::logic_error("mask rule " + std::string(rule.name) + ": " + error);
      c.set_rows.push_back(static_cast<int>(r));
    }
    if (!c.set->Compile()) c.set.reset();
    return c;
  }();
  return table;
}

bool bounds_hold(const MaskRule& rule, std::string_view secret) {
  if (secret.size() < rule.min_length) return false;
  // A placeholder: one character repeated ("ghp_aaaa…", "sk_live_zzzz…").
  if (secret.size() >= 6 && secret.find_first_not_of(secret.front()) == std::string_view::npos) return false;
  if (rule.not_placeholder_word) {
    for (std::string_view word : placeholder_words()) {
      if (secret == word) return false;
    }
  }
  if (rule.max_length && secret.size() > rule.max_length) return false;
  const bool digit = std::any_of(secret.begin(), secret.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (secret.size() < rule.least_without_digit && !digit) return false;
  if (secret.size() < rule.short_below) {
    const bool capital = std::any_of(secret.begin(), secret.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!digit || (!capital && secret.size() < 12)) return false;
  }
  if (rule.min_entropy > 0 && entropy_bits(secret) < rule.min_entropy) return false;
  if (rule.random) {
    // Its first run of letters and digits (what follows a '/' or '+' of
    // base64 is judged with it).
    size_t run = 0;
    while (run < secret.size() && ((secret[run] >= 'a' && secret[run] <= 'z') || (secret[run] >= 'A' && secret[run] <= 'Z') ||
                                   (secret[run] >= '0' && secret[run] <= '9'))) {
      ++run;
    }
    if (!reads_as_random(secret.substr(0, run))) return false;
  }
  return true;
}

// Whether a base64 text decodes to plain words: letters parted by blanks,
// commas, dots, dashes or underscores ("search,checkout"), never a
// credential's "user:password" nor digits.
bool base64_of_words(std::string_view text) {
  std::string padded(text);
  while (padded.size() % 4) padded.push_back('=');
  const auto decoded = util::decode_base64(padded);
  if (!decoded || decoded->size() < 6) return false;
  size_t letters = 0;
  for (char c : *decoded) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ++letters;
    } else if (std::string_view(" ,._-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return letters * 10 >= decoded->size() * 8;
}

}  // namespace

// Lazily worked out facts of one text: its lower-case form, its line
// starts, where each keyword stands.
class TextFacts {
 public:
  explicit TextFacts(std::string_view text) : text_(text) {}

  std::string_view lower() {
    if (lower_.size() != text_.size()) {
      lower_.assign(text_);
      for (char& c : lower_) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return lower_;
  }

  // The line [start, end) that holds `at`.
  std::pair<size_t, size_t> line_of(size_t at) {
    if (!lines_ready_) {
      for (size_t p = text_.find('\n'); p != std::string_view::npos; p = text_.find('\n', p + 1)) ends_.push_back(p);
      lines_ready_ = true;
    }
    auto it = std::lower_bound(ends_.begin(), ends_.end(), at);
    const size_t end = it == ends_.end() ? text_.size() : *it;
    const size_t start = it == ends_.begin() ? 0 : *(it - 1) + 1;
    return {start, end};
  }

  bool keyword_on_line(std::string_view word, size_t at) {
    auto [found, inserted] = places_.try_emplace(word);
    if (inserted) {
      const std::string_view low = lower();
      for (size_t p = low.find(word); p != std::string_view::npos; p = low.find(word, p + 1)) found->second.push_back(p);
    }
    const auto [start, end] = line_of(at);
    auto it = std::lower_bound(found->second.begin(), found->second.end(), start);
    return it != found->second.end() && *it + word.size() <= end;
  }

  bool stopped(const std::vector<std::string_view>& words, size_t at) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return keyword_on_line(word, at); });
  }

 private:
  std::string_view text_;
  std::string lower_;
  std::vector<size_t> ends_;
  bool lines_ready_ = false;
  std::unordered_map<std::string_view, std::vector<size_t>> places_;
};

bool RuleMatches::Kept::holds(size_t begin, size_t end) const {
  // The keep spans that start at or before `begin`: does one reach `end`?
  auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(begin, SIZE_MAX));
  if (it == spans.begin()) return false;
  return reach[static_cast<size_t>(it - spans.begin()) - 1] >= end;
}

bool RuleMatches::kept(size_t anchor, size_t begin, size_t end) const {
  if (!keep_rows_ || keep_rows_->empty()) return false;
  const auto& kept = kept_on_line(anchor);
  return kept[0].holds(anchor, end) || kept[1].holds(begin, end) || (anchor == begin && kept[2].holds(begin, end));
}

namespace {

// Calls fn(rule, anchor, whole_end, begin, end) for each match of row
// `index` whose keywords stand on its line and no stop word does.
template <class F>
void each_match(std::string_view text, TextFacts& facts, int index, size_t from, F&& fn) {
  const MaskRule& rule = mask_rules()[static_cast<size_t>(index)];
  const re2::RE2& re = *compiled().rows[static_cast<size_t>(index)];
  std::array<re2::StringPiece, 16> groups;
  const int wanted = std::min<int>(static_cast<int>(groups.size()), 1 + rule.secret_group + rule.secret_alternatives);
  size_t pos = from;
  while (pos <= text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), wanted)) {
    const size_t match_end = static_cast<size_t>(groups[0].data() + groups[0].size() - text.data());
    const size_t anchor = static_cast<size_t>(groups[1].data() - text.data());
    const size_t whole_end = anchor + groups[1].size();
    pos = match_end > static_cast<size_t>(groups[0].data() - text.data()) ? match_end : match_end + 1;
    re2::StringPiece secret_piece;
    for (int g = rule.secret_group; g < rule.secret_group + rule.secret_alternatives && g + 1 < wanted; ++g) {
      secret_piece = groups[static_cast<size_t>(g) + 1];
      if (secret_piece.data() != nullptr) break;
    }
    if (secret_piece.data() == nullptr) continue;
    const size_t begin = static_cast<size_t>(secret_piece.data() - text.data());
    const size_t end = begin + secret_piece.size();
    if (!rule.keywords.empty() &&
        std::none_of(rule.keywords.begin(), rule.keywords.end(),
                     [&](std::string_view word) { return facts.keyword_on_line(word, anchor); })) {
      continue;
    }
    if (facts.stopped(rule.stop_words, anchor)) continue;
    fn(rule, anchor, whole_end, begin, end);
  }
}

}  // namespace

const std::array<RuleMatches::Kept, 4>& RuleMatches::kept_on_line(size_t at) const {
  if (!lines_read_) {
    lines_read_ = true;
    for (size_t p = text_.find('\n'); p != std::string_view::npos; p = text_.find('\n', p + 1)) line_ends_.push_back(p);
  }
  auto it = std::lower_bound(line_ends_.begin(), line_ends_.end(), at);
  const size_t line_end = it == line_ends_.end() ? text_.size() : *it;
  const size_t line_start = it == line_ends_.begin() ? 0 : *(it - 1) + 1;
  auto [found, inserted] = kept_.try_emplace(line_start);
  auto& kept = found->second;
  if (!inserted) return kept;
  // The line with its line end (what a row reads after its span), in the
  // whole text (what it reads before it).
  const std::string_view line = text_.substr(0, std::min(text_.size(), line_end + 1));
  if (!facts_) facts_ = std::make_shared<TextFacts>(text_);
  for (int index : *keep_rows_) {
    // A row none of whose words stands on the line is not read over it.
    const MaskRule& row = mask_rules()[static_cast<size_t>(index)];
    if (!row.keywords.empty() && std::none_of(row.keywords.begin(), row.keywords.end(), [&](std::string_view word) {
          return facts_->keyword_on_line(word, line_start);
        })) {
      continue;
    }
    each_match(line, *facts_, index, line_start, [&](const MaskRule& rule, size_t anchor, size_t whole_end, size_t, size_t) {
      if (rule.base64_of_words && !base64_of_words(text_.substr(anchor, whole_end - anchor))) return;
      kept[rule.whole_values ? 3 : rule.bare_only ? 2 : rule.keeps_values ? 1 : 0].spans.emplace_back(anchor, whole_end);
    });
  }
  for (auto& k : kept) {
    std::sort(k.spans.begin(), k.spans.end());
    size_t reach = 0;
    for (const auto& span : k.spans) {
      reach = std::max(reach, span.second);
      k.reach.push_back(reach);
    }
  }
  return kept;
}

RuleMatches match_rules(std::string_view text, bool names) {
  RuleMatches result;
  result.text_ = text;
  const Compiled& c = compiled();
  result.keep_rows_ = &c.keep_rows;
  if (text.empty()) return result;
  std::vector<int> candidates;
  re2::RE2::Set::ErrorInfo error{};
  if (!c.set || !c.set->Match(text, &candidates, &error)) {
    if (c.set && error.kind == re2::RE2::Set::kNoError) return result;
    candidates = c.set_rows;
  } else {
    for (int& candidate : candidates) candidate = c.set_rows[static_cast<size_t>(candidate)];
  }
  std::sort(candidates.begin(), candidates.end());
  // The text's facts, shared with the keep rows read later.
  result.facts_ = std::make_shared<TextFacts>(text);
  TextFacts& facts = *result.facts_;
  std::vector<RuleSpan> found;
  for (int index : candidates) {
    if (names && mask_rules()[static_cast<size_t>(index)].random) continue;
    each_match(text, facts, index, 0, [&](const MaskRule& rule, size_t anchor, size_t, size_t begin, size_t end) {
      if (bounds_hold(rule, text.substr(begin, end - begin))) {
        found.push_back({anchor, begin, end, rule.replacement, static_cast<size_t>(index)});
      }
    });
  }
  std::sort(found.begin(), found.end(), [](const RuleSpan& a, const RuleSpan& b) {
    return a.anchor != b.anchor ? a.anchor < b.anchor : a.rule < b.rule;
  });
  size_t taken_until = 0;
  for (const RuleSpan& span : found) {
    if (span.begin < taken_until || span.end <= span.begin) continue;
    // A secret masked before is taken again as it stands (so that what the
    // row read stays read as a whole), never vetoed.
    const bool masked_before = text.substr(span.begin, span.end - span.begin) == span.replacement;
    if (!masked_before && result.kept(span.anchor, span.begin, span.end)) continue;
    result.spans_.push_back(span);
    taken_until = span.end;
  }
  return result;
}

void ValueKeeps::new_line(std::string_view line) {
  line_ = line;
  rows_.reset();
}

bool ValueKeeps::keeps(std::string_view value) {
  const auto* first = line_.data();
  if (value.empty() || value.data() < first || value.data() + value.size() > first + line_.size()) return false;
  const size_t begin = static_cast<size_t>(value.data() - first), end = begin + value.size();
  if (!rows_) {
    rows_.emplace();
    rows_->text_ = line_;
    rows_->keep_rows_ = &compiled().value_rows;
  }
  if (rows_->keep_rows_->empty()) return false;
  return rows_->kept_on_line(begin)[3].holds(begin, end);
}

std::vector<std::pair<size_t, size_t>> kept_blocks(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> blocks;
  const Compiled& c = compiled();
  std::array<re2::StringPiece, 2> groups;
  for (size_t r : c.block_rows) {
    const re2::RE2& re = *c.rows[r];
    size_t pos = 0;
    while (pos < text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), 2)) {
      const size_t begin = static_cast<size_t>(groups[1].data() - text.data());
      const size_t end = begin + groups[1].size();
      blocks.emplace_back(begin, end);
      pos = std::max(end, begin + 1);
    }
  }
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

std::string apply_rules(std::string_view text) {
  const RuleMatches matches = match_rules(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const RuleSpan& span : matches.spans()) {
    out.append(text.substr(at, span.begin - at));
    out.append(span.replacement);
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

bool reads_as_random(std::string_view run) {
  size_t upper = 0, lower = 0, digits = 0, changes = 0, words = 0, lower_run = 0;
  auto kind = [](char c) { return c >= '0' && c <= '9' ? 0 : c >= 'A' && c <= 'Z' ? 1 : 2; };
  for (size_t k = 0; k < run.size(); ++k) {
    const char c = run[k];
    const int kc = kind(c);
    digits += kc == 0;
    upper += kc == 1;
    lower += kc == 2;
    if (k > 0 && kc != kind(run[k - 1])) ++changes;
    lower_run = kc == 2 ? lower_run + 1 : 0;
    if (lower_run == 4) ++words;
    if (lower_run >= 6) return false;
  }
  return upper >= 2 && lower >= 2 && digits >= 2 && words <= 1 && changes * 5 >= run.size() * 2;
}

double entropy_bits(std::string_view text) {
  if (text.empty()) return 0;
  std::array<size_t, 256> counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  const double n = static_cast<double>(text.size());
  for (size_t count : counts) {
    if (count) bits -= static_cast<double>(count) / n * std::log2(static_cast<double>(count) / n);
  }
  return bits;
}

namespace {

// The rows of credential files by name compiled: each whole, and the set of
// them, all anchored at both ends of the path. A row over a base name may
// stand after any folders.
struct CompiledNames {
  std::vector<std::unique_ptr<re2::RE2>> rows;
  std::unique_ptr<re2::RE2::Set> set;
};

const CompiledNames& compiled_names() {
  static const CompiledNames table = [] {
    CompiledNames c;
    c.set = std::make_unique<re2::RE2::Set>(options(8 << 20), re2::RE2::ANCHOR_BOTH);
    for (const FileNameRule& rule : file_name_rules()) {
      const std::string pattern = rule.whole_path ? "(?:" + rule.pattern + ")" : "(?s:.*/)?(?:" + rule.pattern + ")";
      auto re = std::make_unique<re2::RE2>(pattern, options(1 << 20));
      std::string error;
      if (!re->ok() || c.set->Add(pattern, &error) != static_cast<int>(c.rows.size())) {
        throw std::logic_error("file name rule " + std::string(rule.name) + ": " + re->error() + error);
      }
      c.rows.push_back(std::move(re));
    }
    if (!c.set->Compile()) throw std::logic_error("file name rules: the set does not compile");
    return c;
  }();
  return table;
}

}  // namespace

std::vector<int> file_name_matches(std::string_view path) {
  const CompiledNames& c = compiled_names();
  std::vector<int> rows;
  re2::RE2::Set::ErrorInfo error{};
  if (!c.set->Match(path, &rows, &error) && error.kind != re2::RE2::Set::kNoError) {
    // The set ran out of memory: each row on its own, still linear.
    rows.clear();
    for (size_t r = 0; r < c.rows.size(); ++r) {
      if (re2::RE2::FullMatch(path, *c.rows[r])) rows.push_back(static_cast<int>(r));
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace quarn::commands::codex
