#pragma once
// The search's name patterns: a comma-separated list of globs matched against
// whole entry names.
//
// Glob rules: `*` any run of bytes, `?` one byte, `[...]` one byte of a set
// (ranges `a-z`, negated by a leading `!` or `^`, a `]` first in the set is
// literal), braces group (with the list split at commas a group holds one
// alternative), `\` makes the next character literal (`\b`, `\n`, `\r`, `\t`
// are backspace, line feed, carriage return and tab). A pattern with an
// unclosed set or group, or a trailing `\`, matches nothing. A leading `!`
// turns the rest into its complement.
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::search {

class Glob {
 public:
  explicit Glob(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  enum class Kind { Literal, AnyByte, Star, Set };
  struct Token {
    Kind kind;
    unsigned char byte = 0;
    size_t set = 0;  // index into sets_
  };
  bool matches_tokens(std::string_view name) const;
  bool single(const Token& t, unsigned char b) const;

  std::vector<Token> tokens_;
  std::vector<std::bitset<256>> sets_;
  bool valid_ = true;
  bool negated_ = false;
};

class NamePatterns {
 public:
  // Splits at commas, trims each piece, drops empty ones; lower-cases the
  // patterns when matching ignores case.
  NamePatterns(std::string_view list, bool case_sensitive);
  // Whether any pattern matches the name (lower-cased here when ignoring
  // case); every name matches an empty list.
  bool matches(std::string_view name) const;

 private:
  std::vector<Glob> globs_;
  bool case_sensitive_;
  mutable std::string lowered_;
};

}  // namespace quarn::commands::search
