/*
 * Registers the Bunny Storage commands: connect, connection test, list, mkdir, delete, a rename
 * that always fails, disconnect, and the four transfer commands. Each handler reads its arguments
 * by name and calls the session_commands functions with the context's App. Disconnect runs as
 * RunKind::Main and every other command as RunKind::Task. The transfer commands come from the
 * shared installer, which is given a function that wraps a copied session and the caller's cancel
 * reference in BunnyRemoteFiles and runs the requested work on it.
 */
#include "commands/bunny_storage/register.h"

#include "commands/bunny_storage/session_commands.h"
#include "commands/common/delete_args.h"
#include "commands/common/remote_transfer_commands.h"
#include "lib/dispatcher.h"
#include "services/sessions/bunny_remote_files.h"
#include "util/error.h"

namespace quarn::commands::bunny_storage {

namespace {

// bunny_storage_upload, bunny_storage_download, bunny_storage_upload_dir,
// bunny_storage_download_dir.
void install_transfer_commands(CommandTable& table) {
  // A copy of the session: no lock is held while the command runs.
  auto open = [](App& app, const std::string& hosting_id, services::transfer::CancelRef cancel,
                 const common::RemoteWork& work) {
    // get_session throws "Not connected" when the hosting has no session, so the transfer fails
    // before any work starts.
    services::sessions::BunnyRemoteFiles remote(get_session(app, hosting_id), cancel);
    return work(remote);
  };
  common::install_transfer_commands(table, "bunny_storage", open);
}

}  // namespace

void install_commands(CommandTable& table) {
  table.add("bunny_storage_connect", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto endpoint = a.text("endpoint");
    auto zone = a.text("storageZoneName");
    auto access_key = a.text("accessKey");
    // An empty access key is allowed here; the connect code then falls back to the key saved for a
    // matching profile.
    bunny_storage_connect(ctx.app, hosting_id, endpoint, zone, access_key);
    return nullptr;
  });

  table.add("bunny_storage_test_connection", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto endpoint = a.text("endpoint");
    auto zone = a.text("storageZoneName");
    auto access_key = a.text("accessKey");
    bunny_storage_test_connection(endpoint, zone, access_key);
    return nullptr;
  });

  table.add("bunny_storage_list", RunKind::Task, [](Args& a, CommandContext& ctx) -> Answer {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    return RawJson{models::render_json(bunny_storage_list(ctx.app, hosting_id, path))};
  });

  table.add("bunny_storage_mkdir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    bunny_storage_mkdir(ctx.app, hosting_id, path);
    return nullptr;
  });

  table.add("bunny_storage_delete", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    // The shared reader collects hosting id, path, type, progress id and the empty-only flag that
    // every delete command takes.
    auto d = common::read_delete_args(a);
    bunny_storage_delete(ctx.app, d.hosting_id, d.path, d.is_dir, d.delete_id, d.empty_only);
    return nullptr;
  });

  // The service has no rename: moving an object means copying it, which the
  // interface plans as an upload instead.
  table.add("bunny_storage_rename", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("from");
    (void)a.text("to");
    // Always throws kNoRename, whatever arguments were given.
    throw Error(services::sessions::kNoRename);
  });

  // Unlike the other commands here, this runs as RunKind::Main; it only erases the hosting's entry
  // from the session map.
  table.add("bunny_storage_disconnect", RunKind::Main, [](Args& a, CommandContext& ctx) -> Json {
    bunny_storage_disconnect(ctx.app, a.text("hostingId"));
    return nullptr;
  });

  // The transfer commands are added after all the others.
  install_transfer_commands(table);
}

}  // namespace quarn::commands::bunny_storage
