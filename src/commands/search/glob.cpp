/*
 * Compiles a glob once into tokens (Literal, AnyByte, Star, and Set with its 256-bit byte set kept
 * in sets_) and matches whole names against them byte by byte. An invalid pattern clears valid_
 * and then matches nothing, even with a leading '!'. NamePatterns splits the list into globs,
 * lower-cases the patterns and names when case is ignored, and accepts a name if any glob matches.
 */
#include "commands/search/glob.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "services/local/local_ops_util.h"
#include "services/local/text.h"

namespace quarn::commands::search {

namespace local = services::local;
using local::to_lower;

namespace {

// Only these four letters change meaning; any other escaped byte stands for itself, so "\*" is a
// literal star.
unsigned char escaped(unsigned char c) {
  switch (c) {
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
  }
}

// One member of a bracket set at p[k]: a byte, or an escaped byte; moves k
// past it. False when an escape is cut off by the pattern's end.
bool set_member(std::string_view p, size_t& k, unsigned char& out) {
  if (p[k] == '\\') {
    if (k + 1 >= p.size()) return false;
    out = escaped(static_cast<unsigned char>(p[k + 1]));
    k += 2;
  } else {
    out = static_cast<unsigned char>(p[k]);
    k += 1;
  }
  return true;
}

// The bracket set that opens at p[open] ("[...]", "[!...]" or "[^...]",
// with ranges "a-z"): its bytes and the index after its "]". None when it is
// not closed.
std::optional<std::pair<std::bitset<256>, size_t>> read_set(std::string_view p, size_t open) {
  size_t j = open + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  std::bitset<256> set;
  bool first = true;
  // `first` lets a "]" right after "[" or "[!" be a member rather than the end.
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    unsigned char lo;
    if (!set_member(p, j, lo)) return std::nullopt;
    // A "-" just before "]" is literal: "[a-]" holds 'a' and '-'.
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      size_t k = j + 1;
      unsigned char hi;
      if (!set_member(p, k, hi)) return std::nullopt;
      // Inclusive range; when lo is above hi nothing is added, so "[z-a]" matches no byte.
      for (unsigned v = lo; v <= hi; ++v) set.set(v);
      j = k;
    } else {
      set.set(lo);
    }
  }
  if (j >= p.size()) return std::nullopt;
  // Flipping all 256 bits: "[!a-c]" matches every byte except a, b and c.
  if (negate) set.flip();
  return std::make_pair(set, j + 1);
}

}  // namespace

Glob::Glob(std::string_view p) {
  size_t i = 0;
  // Only a '!' at position 0 negates; elsewhere it is a literal.
  if (!p.empty() && p[0] == '!') {
    negated_ = true;
    i = 1;
  }
  int groups = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(p[k]); };
  while (i < p.size()) {
    const unsigned char c = at(i);
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        valid_ = false;
        return;
      }
      tokens_.push_back({Kind::Literal, escaped(at(i + 1))});
      i += 2;
    } else if (c == '*') {
      // Runs of stars collapse into one, so "a**b" compiles like "a*b".
      if (tokens_.empty() || tokens_.back().kind != Kind::Star) tokens_.push_back({Kind::Star});
      ++i;
    } else if (c == '?') {
      tokens_.push_back({Kind::AnyByte});
      ++i;
    } else if (c == '[') {
      auto set = read_set(p, i);
      if (!set) {
        valid_ = false;  // unclosed set
        return;
      }
      sets_.push_back(set->first);
      tokens_.push_back({Kind::Set, 0, sets_.size() - 1});
      i = set->second;
    } else if (c == '{') {
      ++groups;
      ++i;
    } else if (c == '}' && groups > 0) {
      --groups;
      ++i;
    } else {
      tokens_.push_back({Kind::Literal, c});
      ++i;
    }
  }
  if (groups > 0) valid_ = false;
}

bool Glob::single(const Token& t, unsigned char b) const {
  switch (t.kind) {
    case Kind::Literal: return t.byte == b;
    case Kind::AnyByte: return true;
    case Kind::Set: return sets_[t.set].test(b);
    case Kind::Star: return false;
  }
  return false;
}

bool Glob::matches_tokens(std::string_view s) const {
  // Iterative matching with a return point at the last star: linear for the
  // usual patterns, never exponential.
  size_t ti = 0, si = 0;
  size_t star_ti = SIZE_MAX, star_si = 0;
  // Trace "a*b" on "axb": 'a' matches, the star records star_ti=1 and star_si=1, and 'b' fails on
  // 'x'. The return point then moves the star's span forward by one (si=2), and 'b' matches 'b'.
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Kind::Star) {
      star_ti = ti++;
      star_si = si;
    } else if (ti < tokens_.size() && single(tokens_[ti], static_cast<unsigned char>(s[si]))) {
      ++ti;
      ++si;
    } else if (star_ti != SIZE_MAX) {
      ti = star_ti + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Kind::Star) ++ti;
  // Trailing stars match the empty rest, so "*" matches "" and "a*" matches "a".
  return ti == tokens_.size();
}

bool Glob::matches(std::string_view name) const {
  if (!valid_) return false;
  // Inequality with negated_ inverts the result for a '!' pattern.
  return matches_tokens(name) != negated_;
}

NamePatterns::NamePatterns(std::string_view list, bool case_sensitive) : case_sensitive_(case_sensitive) {
  size_t start = 0;
  // `<=` also handles the piece after the last comma; with the empty pieces dropped, "a,,b" gives
  // two globs.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view piece = local::trim_unicode_space(list.substr(start, comma - start));
    if (!piece.empty()) globs_.emplace_back(case_sensitive ? std::string(piece) : to_lower(piece));
    start = comma + 1;
  }
}

bool NamePatterns::matches(std::string_view name) const {
  if (globs_.empty()) return true;
  std::string_view subject = name;
  if (!case_sensitive_) {
    // The lower case goes into the mutable lowered_ buffer, reused by every call on this object.
    to_lower(name, lowered_);
    subject = lowered_;
  }
  for (const auto& g : globs_) {
    if (g.matches(subject)) return true;
  }
  return false;
}

}  // namespace quarn::commands::search
