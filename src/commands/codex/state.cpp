/*
 * Holds the bridge's shared state, each part behind its own lock: the running server's runtime,
 * pending plans and builds keyed by id, deletion approvals stamped with their store time, and the
 * active context. Most accessors use try_lock_clean, and when it gives no guard they answer an
 * empty value, nullopt or false instead of throwing. The approval methods use lock(), which
 * throws. Every approval store or take first purges expired approvals; the _at variants take the
 * time as a parameter, and the plain ones pass Clock::now().
 */
#include "commands/codex/state.h"

#include "commands/codex/server.h"
#include "util/random.h"

namespace quarn::commands::codex {

CodexBridgeRuntime::CodexBridgeRuntime() = default;
// The runtime owns the stop signal, so destroying or replacing a runtime drops the signal, and
// dropping it closes the listening socket.
CodexBridgeRuntime::CodexBridgeRuntime(std::unique_ptr<BridgeStopSignal> signal, std::string token, uint16_t port)
    : shutdown_signal(std::move(signal)), bridge_token(std::move(token)), bound_port(port) {}
CodexBridgeRuntime::CodexBridgeRuntime(CodexBridgeRuntime&&) noexcept = default;
CodexBridgeRuntime& CodexBridgeRuntime::operator=(CodexBridgeRuntime&&) noexcept = default;
CodexBridgeRuntime::~CodexBridgeRuntime() = default;

std::shared_ptr<CodexBridgeState> CodexBridgeState::create() { return std::make_shared<CodexBridgeState>(); }

CodexBridgeState::CodexBridgeState() = default;

CodexBridgeState::~CodexBridgeState() { stop(); }

CodexActiveContext CodexBridgeState::active_context() {
  auto guard = current_context_.try_lock_clean();
  if (!guard) return {};
  // Answers a copy, so callers never hold the lock.
  return **guard;
}

void CodexBridgeState::replace_active_context(CodexActiveContext context) {
  auto guard = current_context_.try_lock_clean();
  if (!guard) return;
  **guard = std::move(context);
}

std::optional<CodexPlan> CodexBridgeState::get_pending_plan(const std::string& id) {
  auto guard = pending_plans_.try_lock_clean();
  if (!guard) return std::nullopt;
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return std::nullopt;
  // A get copies the plan and leaves it stored; take_pending_plan removes it, so a second take
  // answers nullopt.
  return it->second;
}

std::optional<CodexPlan> CodexBridgeState::take_pending_plan(const std::string& id) {
  auto guard = pending_plans_.try_lock_clean();
  if (!guard) return std::nullopt;
  auto node = (*guard)->extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

bool CodexBridgeState::store_pending_plan(CodexPlan plan) {
  auto guard = pending_plans_.try_lock_clean();
  if (!guard) return false;
  // The id is copied before the plan is moved into the map. A plan with an id already stored
  // replaces the earlier one.
  std::string id = plan.id;
  (**guard)[id] = std::move(plan);
  return true;
}

std::optional<CodexBuildRequest> CodexBridgeState::take_pending_build(const std::string& request_id) {
  auto guard = pending_builds_.try_lock_clean();
  if (!guard) return std::nullopt;
  auto node = (*guard)->extract(request_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

bool CodexBridgeState::store_pending_build(CodexBuildRequest request) {
  auto guard = pending_builds_.try_lock_clean();
  if (!guard) return false;
  // As with plans, the id is read before the move, and a repeated request id overwrites.
  std::string id = request.request_id;
  (**guard)[id] = std::move(request);
  return true;
}

namespace {

// Removes every approval whose age in whole seconds has reached the lifetime.
template <class Map>
void purge_expired(Map& approvals, CodexBridgeState::Clock::time_point now) {
  for (auto it = approvals.begin(); it != approvals.end();) {
    // The age is truncated to whole seconds, so 2.9 s counts as 2 when compared with the lifetime.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.first).count();
    if (age >= CodexBridgeState::kApprovalLifetimeSeconds) {
      it = approvals.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string CodexBridgeState::store_deletion_approval(CodexPlan plan) {
  return store_deletion_approval_at(std::move(plan), Clock::now());
}

std::optional<CodexPlan> CodexBridgeState::take_deletion_approval(const std::string& approval_id) {
  return take_deletion_approval_at(approval_id, Clock::now());
}

std::string CodexBridgeState::store_deletion_approval_at(CodexPlan plan, Clock::time_point now) {
  auto guard = deletion_approvals_.lock();  // throws the poisoned-lock text
  purge_expired(*guard, now);
  // Each approval gets a fresh v4 UUID as its id.
  std::string id = new_uuid_v4();
  (*guard)[id] = {now, std::move(plan)};
  return id;
}

std::optional<CodexPlan> CodexBridgeState::take_deletion_approval_at(const std::string& approval_id,
                                                                     Clock::time_point now) {
  auto guard = deletion_approvals_.lock();
  // Purging before the extract means an approval past its lifetime is never handed out, even if no
  // later store removed it.
  purge_expired(*guard, now);
  auto node = guard->extract(approval_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped().second);
}

BridgeSnapshot CodexBridgeState::snapshot() {
  auto guard = runtime_.try_lock_clean();
  // When there is no guard or no runtime, the default snapshot is answered; otherwise it holds the
  // bound port, true and the token.
  if (!guard || !**guard) return {};
  const CodexBridgeRuntime& rt = ***guard;
  return {rt.bound_port, true, rt.bridge_token};
}

// Poisons a single part's lock, so that part's fallback path can be exercised on its own.
void CodexBridgeState::poison_for_test(Part part) {
  switch (part) {
    case Part::Runtime: runtime_.poison_for_test(); break;
    case Part::PendingPlans: pending_plans_.poison_for_test(); break;
    case Part::PendingBuilds: pending_builds_.poison_for_test(); break;
    case Part::Approvals: deletion_approvals_.poison_for_test(); break;
    case Part::Context: current_context_.poison_for_test(); break;
  }
}

}  // namespace quarn::commands::codex
