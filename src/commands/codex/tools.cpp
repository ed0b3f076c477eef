#include "commands/codex/tools.h"

#include <map>
#include <mutex>
#include <string_view>

#include "util/error.h"

namespace quarn::commands::codex {

namespace {

using BridgeTool = Json (*)(App& app, const Json& args);

// The bridge's own description; the same whatever it serves.
Json status_tool(App&, const Json&) {
  Json out = Json::object();
  out["bind"] = "127.0.0.1";
  out["name"] = "Quarn Codex bridge";
  out["ok"] = true;
  out["requiresToken"] = true;
  out["secretsExposed"] = false;
  return out;
}

const std::map<std::string_view, BridgeTool>& tool_table() {
  static const std::map<std::string_view, BridgeTool> table = {
      {"status", status_tool},
      {"quarn_get_status", status_tool},
  };
  return table;
}

std::mutex test_tools_mutex;
std::map<std::string, BridgeToolFn>& test_tools() {
  static std::map<std::string, BridgeToolFn> tools;
  return tools;
}

}  // namespace

void replace_bridge_tool_for_test(const std::string& tool, BridgeToolFn fn) {
  std::lock_guard<std::mutex> l(test_tools_mutex);
  if (fn) {
    test_tools()[tool] = std::move(fn);
  } else {
    test_tools().erase(tool);
  }
}

Json handle_bridge_tool(App& app, const std::string& tool, const Json& args) {
  BridgeToolFn replaced;
  {
    std::lock_guard<std::mutex> l(test_tools_mutex);
    auto it = test_tools().find(tool);
    if (it != test_tools().end()) replaced = it->second;
  }
  if (replaced) return replaced(app, args);
  const auto& table = tool_table();
  auto it = table.find(tool);
  if (it == table.end()) throw Error("Unknown Quarn bridge tool: " + tool);
  return it->second(app, args);
}

}  // namespace quarn::commands::codex
