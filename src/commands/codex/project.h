#pragma once
// What the agent may learn of a local project (its kind, the build command
// that suits it, its build output folders, what should not be uploaded) and
// the build requests it may make: a request is only stored and shown to the
// user; it runs when the user confirms it, and its output goes to the
// interface, never to the agent. Only the fixed command lines below can run,
// without a shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/path_policy.h"
#include "commands/codex/state.h"
#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// Each output stream of a build is kept up to this many bytes (then
// "\n[truncated]" follows).
inline constexpr size_t kBuildOutputLimit = 262144;

// {"path", "projectType", "suggestedBuildCommand", "buildOutput",
// "riskHints"} of a folder (already resolved). Never fails.
Json analyze_project(const std::string& folder);
// The same for a folder the path policy opened: every name is looked up below
// its handle, never through a link.
Json analyze_project(const LocalHandle& folder);
// {"matches": [{"candidate", "path"}...]}: the build output candidates that
// exist in the folder ("dist", "build", ".output/public", "out", "public",
// "target/release"). Never fails.
Json detect_build_output(const std::string& folder);
Json detect_build_output(const LocalHandle& folder);

// Whether a path is risky to deploy: it holds ".env", "node_modules" or
// "/.git/", or ends with ".map" or ".log" (ASCII case ignored).
bool is_risky_deploy_path(std::string_view path);

struct BuildCommand {
  std::string program;
  std::vector<std::string> args;
};
// The command line split at Unicode white space, when it is exactly one of
// the allowed lines ("npm run build", "pnpm run build", "yarn build", "cargo
// build --release", "python -m build", "python3 -m build", "composer install
// --no-dev --optimize-autoloader").
std::optional<BuildCommand> parse_build_command(std::string_view line);
// Throws "Build command is not on the Quarn allowlist".
void validate_build_command(std::string_view line);

// Sends `quarn-codex-build-pending` with {"command", "requestId",
// "workingDir"}.
void emit_pending_build(App& app, const CodexBuildRequest& request);

// Runs the request's command in its folder (the program found in an absolute
// PATH folder; standard input empty) and waits for it without a time limit:
// {"command", "exitCode", "requestId", "status", "stderr", "stdout",
// "workingDir"}, the streams kept apart, each bounded and masked. Throws
// "Build command is not on the Quarn allowlist" or "Build command failed to
// start: {}".
// `cwd`, when given, is where it runs instead of the request's folder (the
// confirmed folder's handle).
Json execute_build_request(const CodexBuildRequest& request, const std::optional<std::string>& cwd = std::nullopt);

// The user's confirmation: takes the request from the pending store (so it
// runs at most once, whatever the outcome), opens its folder again the way
// the path policy does and runs it there, through that handle. Throws
// "Pending Codex build not found or already executed", the path policy's
// errors, "The build folder changed after the build was requested. Ask for
// the build again." or the run's error.
Json codex_execute_pending_build(App& app, const std::string& request_id);

// The agent's request for a build: stores it as pending and tells the
// interface. `working_dir` is the canonical folder. Throws the allow-list
// error, or the poisoned-lock text when the request could not be stored.
Json request_build(App& app, const std::string& command, const std::string& working_dir);
// The same for a folder the path policy opened (its identity is kept for the
// confirmation). Throws "Build folder is not a directory: {}" as well.
Json request_build(App& app, const std::string& command, const LocalHandle& folder);

// {"explanation", "maskedLog"}: the log masked, or null when none was sent.
Json explain_build_error(const std::optional<std::string>& log);

}  // namespace quarn::commands::codex
