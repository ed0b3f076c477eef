/*
 * Registers the five transfer commands of a remote protocol in the command table, all sharing one
 * OpenRemote. Each handler reads its arguments and tracks its transfer id in CancellationState. It
 * then calls OpenRemote with that registration's cancel flag; inside the session callback,
 * run_transfer builds an AppProgress sink and a TransferContext and runs the core transfer
 * function. remove_moved skips run_transfer: it calls OpenRemote directly and returns the JSON its
 * work captured.
 */
#include "commands/common/remote_transfer_commands.h"

#include <utility>

#include "commands/common/app_progress.h"
#include "commands/common/remove_moved.h"
#include "commands/common/transfer_args.h"
#include "models/transfer.h"
#include "services/transfer/names.h"
#include "services/transfer/transfers.h"

namespace quarn::commands::common {

namespace {

namespace transfer = services::transfer;
using Body = std::function<bool(const transfer::TransferContext&, transfer::RemoteFiles&)>;

// Runs one command's body on the session with the transfer's context; the
// registration stays tracked until the command ends, however it ends.
bool run_transfer(App& app, const OpenRemote& open, const TransferArgs& t,
                  const models::TransferCancellation& registration, const Body& body) {
  // The flag belongs to the registration, which the handler keeps alive for the whole run, so a
  // cancel of the transfer id reaches the transfer core.
  transfer::CancelRef cancel = registration.flag().get();
  return open(app, t.hosting_id, cancel, [&](transfer::RemoteFiles& remote) {
    AppProgress progress(app);
    // A fresh progress sink and context are built per run and live only inside the session
    // callback.
    transfer::TransferContext ctx(progress, t.transfer_id, cancel, t.options);
    return body(ctx, remote);
  });
}

}  // namespace

void install_transfer_commands(CommandTable& table, const std::string& prefix, OpenRemote open) {
  // Held in a shared_ptr so every handler lambda copied into the table uses the same OpenRemote.
  auto shared = std::make_shared<OpenRemote>(std::move(open));

  table.add(prefix + "_upload", RunKind::Task, [shared](Args& a, CommandContext& ctx) -> Json {
    TransferArgs t = read_transfer_args(a, "localPath", "remotePath");
    // Kept as a local for the handler's whole run, including the session wait.
    auto registration = ctx.app.state<models::CancellationState>().track(t.transfer_id);
    const std::string name = transfer::last_component(t.from);
    // The name and local size are read before OpenRemote, so this local work happens outside the
    // protocol's session.
    const uint64_t total = transfer::local_size(t.from);
    return run_transfer(ctx.app, *shared, t, registration, [&](const auto& tc, auto& remote) {
      return transfer::upload_file(tc, remote, t.from, t.to, name, total);
    });
  });

  table.add(prefix + "_download", RunKind::Task, [shared](Args& a, CommandContext& ctx) -> Json {
    // The same reader as for upload, with from/to swapped: the remote path is the source.
    TransferArgs t = read_transfer_args(a, "remotePath", "localPath");
    auto registration = ctx.app.state<models::CancellationState>().track(t.transfer_id);
    const std::string name = transfer::last_component(t.from);
    return run_transfer(ctx.app, *shared, t, registration, [&](const auto& tc, auto& remote) {
      return transfer::download_file(tc, remote, t.from, t.to, name);
    });
  });

  table.add(prefix + "_upload_dir", RunKind::Task, [shared](Args& a, CommandContext& ctx) -> Json {
    TransferArgs t = read_transfer_args(a, "localDir", "remoteDir");
    auto registration = ctx.app.state<models::CancellationState>().track(t.transfer_id);
    return run_transfer(ctx.app, *shared, t, registration, [&](const auto& tc, auto& remote) {
      return transfer::upload_dir(tc, remote, t.from, t.to);
    });
  });

  table.add(prefix + "_remove_moved", RunKind::Task, [shared](Args& a, CommandContext& ctx) -> Json {
    const std::string hosting_id = a.text("hostingId");
    const std::string transfer_id = a.text("transferId");
    const std::string work = a.text("workFolder");
    const Json entries = a.raw("entries");
    auto registration = ctx.app.state<models::CancellationState>().track(transfer_id);
    transfer::CancelRef cancel = registration.flag().get();
    // The bool returned by OpenRemote is ignored here; the command's answer is whatever
    // remove_moved produced inside the callback.
    Json answer;
    (*shared)(ctx.app, hosting_id, cancel, [&](transfer::RemoteFiles& remote) {
      answer = remove_moved(ctx.app, remote, transfer_id, cancel, work, entries);
      // Returns true because the real outcome, including a refusal, travels in answer.
      return true;
    });
    return answer;
  });

  table.add(prefix + "_download_dir", RunKind::Task, [shared](Args& a, CommandContext& ctx) -> Json {
    TransferArgs t = read_transfer_args(a, "remoteDir", "localDir");
    auto registration = ctx.app.state<models::CancellationState>().track(t.transfer_id);
    return run_transfer(ctx.app, *shared, t, registration, [&](const auto& tc, auto& remote) {
      return transfer::download_dir(tc, remote, t.from, t.to);
    });
  });
}

}  // namespace quarn::commands::common
