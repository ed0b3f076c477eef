#pragma once
// The cases of each row of the masking rules' table, keyed by the row's
// name: the rules' own test walks them row by row, and the floor's test
// puts each of them on lines that hold one of the floor's words.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {

struct MaskRuleCases {
  // A mask row: text and what it becomes. A keep row: texts kept whole.
  std::vector<std::pair<std::string, std::string>> positive;
  // A mask row: look-alikes that stay as written. A keep row: texts beside
  // its own that are still masked.
  std::vector<std::string> negative;
};

std::map<std::string, MaskRuleCases> mask_rule_cases();

}  // namespace quarn::test
