#pragma once
// The bridge's tools: each route of the bridge names one. The server calls
// handle_bridge_tool once per request, after the token check, on a runtime
// worker; the tool may block there (a remote listing waits for its protocol's
// session lock). Its result is masked and written by the server.
#include <functional>
#include <string>

#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// The result of the tool named by the route (compared exactly), for its JSON
// arguments (any JSON value; an object when the body was empty or not JSON).
// Throws Error with the failure text; a route that names no tool fails with
// "Unknown Quarn bridge tool: {}".
Json handle_bridge_tool(App& app, const std::string& tool, const Json& args);

// Whether a route names a tool.
bool is_bridge_tool(const std::string& tool);

using BridgeToolFn = std::function<Json(App& app, const Json& args)>;
// For tests: the tool answers through fn instead (an empty fn undoes it).
void replace_bridge_tool_for_test(const std::string& tool, BridgeToolFn fn);

}  // namespace quarn::commands::codex
