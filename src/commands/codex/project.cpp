#include "commands/codex/project.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <functional>

#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "lib/app.h"
#include "platform/process.h"
#include "util/error.h"
#include "util/poison.h"
#include "util/random.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

struct ProjectKind {
  std::array<const char*, 3> markers;
  const char* type;
  const char* command;
};

constexpr ProjectKind kKinds[] = {
    {{"next.config.js", "next.config.mjs", "next.config.ts"}, "next", "npm run build"},
    {{"vite.config.js", "vite.config.ts", "vite.config.mjs"}, "vite", "npm run build"},
    {{"Cargo.toml", nullptr, nullptr}, "rust", "cargo build --release"},
    {{"composer.json", nullptr, nullptr}, "php-composer", "composer install --no-dev --optimize-autoloader"},
    {{"pyproject.toml", nullptr, nullptr}, "python", "python -m build"},
    {{"package.json", nullptr, nullptr}, "node", "npm run build"},
};

constexpr const char* kOutputCandidates[] = {"dist", "build", ".output/public", "out", "public", "target/release"};
constexpr const char* kRiskHints[] = {".env", ".env.local", "node_modules", ".git", "debug.log"};

const std::vector<std::vector<std::string_view>>& allowed_lines() {
  static const std::vector<std::vector<std::string_view>> lines = {
      {"npm", "run", "build"},
      {"pnpm", "run", "build"},
      {"yarn", "build"},
      {"cargo", "build", "--release"},
      {"python", "-m", "build"},
      {"python3", "-m", "build"},
      {"composer", "install", "--no-dev", "--optimize-autoloader"},
  };
  return lines;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Any kind of entry counts; links are followed; a failure counts as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The captured stream as the interface sees it: cut, then masked. The run
// keeps one byte beyond the limit, which is all truncate_bytes needs to know
// that the stream was longer.
std::string shown_output(const platform::CapturedStream& stream) {
  return redact_text(truncate_bytes(stream.head));
}

}  // namespace

using Exists = std::function<bool(const char* name)>;

Json detect_build_output_with(const std::string& folder, const Exists& has) {
  Json matches = Json::array();
  for (const char* candidate : kOutputCandidates) {
    std::string path = joined(folder, candidate);
    if (!has(candidate)) continue;
    Json match = Json::object();
    match["candidate"] = candidate;
    match["path"] = utf8_lossy(path);
    matches.push_back(std::move(match));
  }
  Json out = Json::object();
  out["matches"] = std::move(matches);
  return out;
}

Json analyze_project_with(const std::string& folder, const Exists& has) {
  const char* type = "static-or-unknown";
  const char* command = "";
  for (const auto& kind : kKinds) {
    bool found = false;
    for (const char* marker : kind.markers) {
      if (marker && has(marker)) {
        found = true;
        break;
      }
    }
    if (found) {
      type = kind.type;
      command = kind.command;
      break;
    }
  }
  Json hints = Json::array();
  for (const char* name : kRiskHints) {
    if (has(name)) hints.push_back(format_text("Review `{}` before upload.", {name}));
  }
  Json out = Json::object();
  out["buildOutput"] = detect_build_output_with(folder, has);
  out["path"] = folder;
  out["projectType"] = type;
  out["riskHints"] = std::move(hints);
  out["suggestedBuildCommand"] = command;
  return out;
}

namespace {

Exists by_path(const std::string& folder) {
  return [folder](const char* name) { return exists(joined(folder, name)); };
}

// A name below the handle's folder, reached without following a link.
Exists below(const LocalHandle& folder) {
  return [&folder](const char* name) {
    if (!S_ISDIR(folder.st.st_mode)) return false;
    util::UniqueFd fd(open_beneath(folder.fd.get(), name));
    return static_cast<bool>(fd);
  };
}

}  // namespace

Json detect_build_output(const std::string& folder) { return detect_build_output_with(folder, by_path(folder)); }
Json detect_build_output(const LocalHandle& folder) { return detect_build_output_with(folder.path, below(folder)); }
Json analyze_project(const std::string& folder) { return analyze_project_with(folder, by_path(folder)); }
Json analyze_project(const LocalHandle& folder) { return analyze_project_with(folder.path, below(folder)); }

bool is_risky_deploy_path(std::string_view path) {
  std::string lower = ascii_lower(path);
  return lower.find(".env") != std::string::npos || lower.find("node_modules") != std::string::npos ||
         ends_with(lower, ".map") || lower.find("/.git/") != std::string::npos || ends_with(lower, ".log");
}

std::optional<BuildCommand> parse_build_command(std::string_view line) {
  std::vector<std::string_view> pieces = split_unicode_space(line);
  for (const auto& allowed : allowed_lines()) {
    if (pieces == allowed) {
      BuildCommand out;
      out.program = std::string(allowed.front());
      for (size_t i = 1; i < allowed.size(); ++i) out.args.emplace_back(allowed[i]);
      return out;
    }
  }
  return std::nullopt;
}

void validate_build_command(std::string_view line) {
  if (!parse_build_command(line)) throw Error("Build command is not on the Quarn allowlist");
}

void emit_pending_build(App& app, const CodexBuildRequest& request) {
  Json payload = Json::object();
  payload["command"] = request.command;
  payload["requestId"] = request.request_id;
  payload["workingDir"] = request.working_dir;
  app.emit("quarn-codex-build-pending", payload);
}

Json execute_build_request(const CodexBuildRequest& request, const std::optional<std::string>& cwd) {
  std::optional<BuildCommand> command = parse_build_command(request.command);
  if (!command) throw Error("Build command is not on the Quarn allowlist");
  std::optional<std::string> program = platform::find_program_on_path(command->program);
  if (!program) throw Error(wrap_error("Build command failed to start", os_error_text(ENOENT)));
  platform::CapturedRun run;
  try {
    // One byte beyond the limit tells whether the stream was longer.
    run = platform::run_captured(*program, command->args, cwd.value_or(request.working_dir), kBuildOutputLimit + 1);
  } catch (const Error& e) {
    throw Error(wrap_error("Build command failed to start", e.text()));
  }
  const bool exited = WIFEXITED(run.wait_status);
  Json out = Json::object();
  out["command"] = request.command;
  out["exitCode"] = exited ? Json(WEXITSTATUS(run.wait_status)) : Json(nullptr);
  out["requestId"] = request.request_id;
  out["status"] = exited && WEXITSTATUS(run.wait_status) == 0 ? "done" : "error";
  out["stderr"] = shown_output(run.err);
  out["stdout"] = shown_output(run.out);
  out["workingDir"] = request.working_dir;
  return out;
}

Json codex_execute_pending_build(App& app, const std::string& request_id) {
  std::optional<CodexBuildRequest> request = app.state<CodexBridgeState>().take_pending_build(request_id);
  if (!request) throw Error("Pending Codex build not found or already executed");
  // The folder may have been replaced (by a link, say) since the agent asked:
  // it is opened again beneath its root and must be the folder it was.
  LocalHandle folder = open_allowed_local(app, request->working_dir);
  if (!S_ISDIR(folder.st.st_mode) || static_cast<uint64_t>(folder.st.st_dev) != request->folder_device ||
      static_cast<uint64_t>(folder.st.st_ino) != request->folder_inode) {
    throw Error("The build folder changed after the build was requested. Ask for the build again.");
  }
  // The build starts in the folder behind the handle, not wherever its path
  // leads by then.
  return execute_build_request(*request, "/proc/self/fd/" + std::to_string(folder.fd.get()));
}


Json request_build(App& app, const std::string& command, const std::string& working_dir) {
  return request_build(app, command, open_allowed_local(app, working_dir));
}

Json request_build(App& app, const std::string& command, const LocalHandle& folder) {
  validate_build_command(command);
  if (!S_ISDIR(folder.st.st_mode)) throw Error("Build folder is not a directory: " + folder.path);
  CodexBuildRequest request{new_uuid_v4(), command, folder.path, static_cast<uint64_t>(folder.st.st_dev),
                            static_cast<uint64_t>(folder.st.st_ino)};
  if (!app.state<CodexBridgeState>().store_pending_build(request)) throw Error(kPoisonedLock);
  emit_pending_build(app, request);
  Json out = Json::object();
  out["executed"] = false;
  out["note"] = "Build command was handed to Quarn UI. Confirm it in Quarn before it runs.";
  out["requestId"] = request.request_id;
  out["status"] = "requiresUiConfirmation";
  return out;
}

Json explain_build_error(const std::optional<std::string>& log) {
  Json out = Json::object();
  out["explanation"] = "Provide the build log in the request body under `log`; Quarn will return a masked summary.";
  out["maskedLog"] = log ? Json(redact_text(*log)) : Json(nullptr);
  return out;
}

}  // namespace quarn::commands::codex
