#pragma once
// What the agent bridge's test files share: the names they use unqualified
// (include this after every other header), a readable form of a secret
// scan's answer and the connector script this build ships.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "commands/codex/tools.h"
#include "support/temp_dir.h"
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

// The connector's MCP server script as this build ships it.
inline std::string shipped_server_script() {
  return read_file(fs::path(QUARN_SOURCE_DIR) / "codex-plugin/quarn-codex-connector/scripts/quarn-mcp-server.mjs");
}

}  // namespace quarn::test

using namespace quarn::test;
