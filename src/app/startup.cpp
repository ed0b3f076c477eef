/*
 * Assembles and runs the application. The shared states are registered in the App first, because
 * handlers and hooks look them up by type. Then the command table and the application context are
 * built, and all of it is handed to the chosen host's loop together with the hooks. When the host
 * returns, transfers are cancelled and running commands get a bounded wait. If they have not ended
 * by then, the process exits at once with the host's code.
 */
#include "app/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/command_table.h"
#include "commands/codex/state.h"
#include "commands/ui/menu_event.h"
#include "commands/updater/state.h"
#include "lib/command_drain.h"
#include "models/transfer.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "shell/context.h"
#include "shell/host.h"

namespace quarn {

void register_shared_states(App& app) {
  auto& s = app.states();
  s.manage(std::make_shared<services::sessions::FtpState>());
  s.manage(std::make_shared<services::sessions::BunnyStorageState>());
  s.manage(commands::codex::CodexBridgeState::create());
  s.manage(std::make_shared<services::sessions::SftpState>());
  s.manage(std::make_shared<commands::updater::PendingUpdateState>());
  s.manage(std::make_shared<models::CancellationState>());
  s.manage(std::make_shared<models::TransferRegistry>());
}

void run_setup_hook(App& app) {
  // Any exception from starting the bridge is swallowed, so a bad saved setting cannot stop the
  // setup hook or the host.
  try {
    commands::codex::codex_start_bridge_from_saved_settings(app);
  } catch (...) {
  }
}

void on_menu_event(App& app, const std::string& item_id) { commands::ui::handle_menu_event(app, item_id); }

// Every running transfer is cancelled, and so is every one that starts now.
void on_closing(App& app) {
  // The has<> check keeps this usable even when no CancellationState was registered; run calls it
  // again after the host has ended.
  if (app.states().has<models::CancellationState>()) app.state<models::CancellationState>().cancel_all();
}

shell::HostHooks host_hooks() { return shell::HostHooks{run_setup_hook, on_menu_event, on_closing}; }

namespace {

// Carries the result back from the pthread. An exception cannot cross the C start routine, so
// failed records that one was thrown.
struct ContextJob {
  std::unique_ptr<shell::AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = std::make_unique<shell::AppContext>(shell::build_context());
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on its own thread with an 8 MiB stack.
std::unique_ptr<shell::AppContext> build_context_on_thread() {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    std::fflush(stderr);
    // _Exit ends the process at once, without running destructors or atexit handlers.
    std::_Exit(101);
  }
  pthread_setname_np(thread, "app-context");
  // The join must come before job is read: job lives in this frame and is written by the other
  // thread.
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

}  // namespace

}  // namespace quarn

namespace quarn_lib {


int run(int argc, char** argv) {
  using namespace quarn;
  shell::HostOptions options;
  std::string error;
  if (!shell::parse_host_options(argc, argv, options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  App app;
  register_shared_states(app);
  CommandTable table = build_command_table();
  auto context = build_context_on_thread();
  int code;
  try {
    // An exception from the host becomes exit code 101, the same code used when the context fails.
    code = shell::run_host(app, table, *context, options, host_hooks());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    code = 101;
  }
  // The host has ended (a signal, the window's quit): running commands are
  // cancelled and get a short while to end and remove their staging files.
  // One that waits on a server beyond that does not hold the process.
  on_closing(app);
  // When commands outlast the limit, _Exit skips static destructors and joins that could wait on
  // them; buffered output is flushed first so it is not lost.
  if (!wait_for_commands(std::chrono::steady_clock::now() + kCommandsEndWithin)) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace quarn_lib
