#pragma once
// What the agent bridge's test files share: the names they use unqualified
// (include this after every other header) and a readable form of a secret
// scan's answer.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "commands/codex/tools.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::commands::codex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quarn::test {

// A scan's findings as "relative/path:line:preview", paths relative to root.
inline std::set<std::string> finding_rows(const Json& scan, const fs::path& root) {
  std::set<std::string> rows;
  for (const auto& f : scan["findings"]) {
    rows.insert(fs::path(f["path"].get<std::string>()).lexically_relative(root).string() + ":" +
                std::to_string(f["line"].get<int>()) + ":" + f["preview"].get<std::string>());
  }
  return rows;
}

}  // namespace quarn::test

using namespace quarn::test;
