/*
 * Registers the move commands as tasks: fs_move performs a whole move, while fs_move_manifest and
 * fs_finish_move snapshot a source and later remove it against that snapshot.
 */
#include "commands/move_files/register.h"

#include "commands/common/remove_moved.h"
#include "commands/move_files/move.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"

namespace quarn::commands::move_files {

void install_commands(CommandTable& table) {
  table.add("fs_move", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    auto to = a.text("to");
    // Answers fs_move's result, false when the conflict policy chose to skip.
    return fs_move(from, to, a.record("options", models::read_transfer_options));
  });

  table.add("fs_move_manifest", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    return manifest_to_json(fs_move_manifest(a.text("path")));
  });

  table.add("fs_finish_move", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto path = a.text("path");
    auto expected = a.record("expected", read_manifest);
    const auto transfer_id = a.opt_text("transferId");
    RemovedCount removed;
    // Progress is sent only when a transferId is given. The lambda holds ctx and transfer_id by
    // reference, which holds because fs_finish_move finishes before the handler returns.
    if (transfer_id) {
      removed = [&](uint64_t done, uint64_t total) { common::emit_removal_progress(ctx.app, *transfer_id, done, total); };
    }
    fs_finish_move(path, expected, removed);
    return nullptr;
  });
}

}  // namespace quarn::commands::move_files
