#pragma once
// The table of the masking rules beyond the floor: what is masked and what
// is kept, one row each. The engine (mask_engine.h) reads the table whole.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::codex {

enum class RuleKind {
  Mask,  // the secret part of a match is masked
  Keep,  // an exception: a span it matches is never masked by a Mask row
};

struct MaskRule {
  std::string_view name;
  RuleKind kind = RuleKind::Mask;
  // Lower-case words one of which must stand on the line (ASCII case
  // ignored) for the row to be tried; empty: always tried.
  std::vector<std::string_view> keywords;
  // RE2 syntax. A match never runs over a line end unless the pattern says
  // "\n" itself.
  std::string pattern;
  // The capture group that is the secret (0: the whole match); the rest of
  // the match stays as written ("ghp_" before the token, an id before the
  // secret).
  int secret_group = 0;
  // The match must start where no letter or digit stands before it.
  bool boundary = true;
  // Bounds on the secret: its length, its Shannon entropy in bits per
  // character, and whether it must read as random (letters of both cases
  // and digits, the kinds changing often; not a name or a word).
  size_t min_length = 1;
  size_t max_length = 0;  // 0: none
  double min_entropy = 0;
  bool random = false;
  // Lower-case words that stop the row where they stand on the line before
  // the match (within the 80 characters before it): "checksum", "sha256".
  std::vector<std::string_view> stop_words;
  // What the secret becomes.
  std::string_view replacement = "[masked]";
};

// Every row, mask rows and keep rows. A mask row listed earlier wins over a
// later one that matches at the same place ("sk-proj-" before "sk-").
const std::vector<MaskRule>& mask_rules();

}  // namespace quarn::commands::codex
