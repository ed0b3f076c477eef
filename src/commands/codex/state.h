#pragma once
// The bridge's state for the life of the process: the running server (its
// stop signal, token and port), the pending plans and build requests waiting
// for the user, the approved deletions (900 seconds each), and the panels the
// interface last reported. Each of the five parts has a lock of its own and no
// operation holds two of them. When a part's lock is poisoned only `start` and
// the two approval operations report it; every other accessor fails quietly.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/codex/plan.h"
#include "util/poison.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// The interface's report of its panels: the active local folder, the remote
// folder, the selected hosting, and the local folders the bridge may read
// (zero to two). The empty context has no texts and no roots.
struct CodexActiveContext {
  std::optional<std::string> active_local_path;
  std::optional<std::string> active_remote_path;
  std::optional<std::string> active_hosting_id;
  std::vector<std::string> local_roots;

  bool operator==(const CodexActiveContext&) const = default;
};

// A build command the agent asked for, waiting for the user.
struct CodexBuildRequest {
  std::string request_id;
  std::string command;
  std::string working_dir;
  // The folder's device and inode when the agent asked; the confirmation
  // runs the build only in that same folder.
  uint64_t folder_device = 0;
  uint64_t folder_inode = 0;
};

class BridgeStopSignal;

// The running server. Dropping it (or sending on its signal) closes the
// listening socket; connections already accepted finish their request.
struct CodexBridgeRuntime {
  std::unique_ptr<BridgeStopSignal> shutdown_signal;
  std::string bridge_token;
  uint16_t bound_port = 0;

  CodexBridgeRuntime();
  CodexBridgeRuntime(std::unique_ptr<BridgeStopSignal> signal, std::string token, uint16_t port);
  CodexBridgeRuntime(CodexBridgeRuntime&&) noexcept;
  CodexBridgeRuntime& operator=(CodexBridgeRuntime&&) noexcept;
  ~CodexBridgeRuntime();
};

struct BridgeSnapshot {
  std::optional<uint16_t> port;
  bool running = false;
  std::optional<std::string> token;
};

class CodexBridgeState {
 public:
  using Clock = std::chrono::steady_clock;
  // An approval lives this long (whole seconds of age).
  static constexpr int64_t kApprovalLifetimeSeconds = 900;

  static std::shared_ptr<CodexBridgeState> create();
  CodexBridgeState();
  ~CodexBridgeState();
  CodexBridgeState(const CodexBridgeState&) = delete;
  CodexBridgeState& operator=(const CodexBridgeState&) = delete;

  // A copy of the context; the empty context when its lock is poisoned.
  CodexActiveContext active_context();
  // Replaces the whole context; dropped when its lock is poisoned.
  void replace_active_context(CodexActiveContext context);

  std::optional<CodexPlan> get_pending_plan(const std::string& id);
  std::optional<CodexPlan> take_pending_plan(const std::string& id);
  // Stored under its id, replacing a plan of the same id. False when it was
  // dropped because the lock is poisoned: the caller must then not report
  // the plan as stored.
  bool store_pending_plan(CodexPlan plan);

  std::optional<CodexBuildRequest> take_pending_build(const std::string& request_id);
  // The same for a build request.
  bool store_pending_build(CodexBuildRequest request);

  // The new approval id (a random UUID). Throws Error(poisoned lock).
  std::string store_deletion_approval(CodexPlan plan);
  // The approved plan, removed; none when unknown, taken or expired. Throws
  // Error(poisoned lock).
  std::optional<CodexPlan> take_deletion_approval(const std::string& approval_id);
  // The same at a given instant of the steady clock (tests).
  std::string store_deletion_approval_at(CodexPlan plan, Clock::time_point now);
  std::optional<CodexPlan> take_deletion_approval_at(const std::string& approval_id, Clock::time_point now);

  // Port, running flag and token of the stored runtime; nothing and false
  // when none is stored or the lock is poisoned.
  BridgeSnapshot snapshot();

  // Stops any running server, binds 127.0.0.1:port, writes the connector
  // configuration and starts the accept loop; answers the new token. Throws
  // Error: "Codex bridge bind failed: {}", "Codex bridge nonblocking setup
  // failed: {}", the connector file's error, or the poisoned-lock text.
  std::string start(App& app, uint16_t port);
  // Closes the listening socket at once (the port can be bound again right
  // away); does nothing when stopped or when the lock is poisoned.
  void stop();

  // Why the last start failed (its error text), until a start succeeds or
  // the failure is cleared (the bridge turned off): the connector status and
  // the settings say so.
  std::optional<std::string> start_failure();
  void clear_start_failure();

  enum class Part { Runtime, PendingPlans, PendingBuilds, Approvals, Context };
  // For tests: poison one part's lock as a failed holder would.
  void poison_for_test(Part part);

 private:
  Poisonable<std::optional<CodexBridgeRuntime>> runtime_;
  Poisonable<std::map<std::string, CodexPlan>> pending_plans_;
  Poisonable<std::map<std::string, CodexBuildRequest>> pending_builds_;
  Poisonable<std::map<std::string, std::pair<Clock::time_point, CodexPlan>>> deletion_approvals_;
  Poisonable<CodexActiveContext> current_context_;
  std::mutex failure_mutex_;
  std::optional<std::string> start_failure_;
};

// Called once by the setup hook: starts the bridge when its saved settings
// say so (port 0 meaning 17642) and rewrites the connector configuration. A
// failure is kept as the start failure, sent as `quarn-codex-bridge-error`
// ({"error": text}) and written on the standard error stream; it does not
// stop the application.
void codex_start_bridge_from_saved_settings(App& app);

}  // namespace quarn::commands::codex
