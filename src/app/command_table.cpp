/*
 * Builds the table that maps each command name to its run kind and handler. The transfer cancel
 * command is added here first; then each command family's install_commands adds its own commands,
 * in the order the calls are written. The table is returned by value for the caller to own.
 */
#include "app/command_table.h"

#include "models/transfer.h"

#include "commands/filesystem/register.h"
#include "commands/move_files/register.h"
#include "commands/search/register.h"
#include "commands/viewer/register.h"
#include "commands/archive/register.h"
#include "commands/ftp/register.h"
#include "commands/sftp/register.h"
#include "commands/bunny_storage/register.h"
#include "commands/hosting/register.h"
#include "commands/updater/register.h"
#include "commands/ui/register.h"
#include "commands/ai/register.h"
#include "commands/codex/register.h"

namespace quarn {

namespace {

// Answers whatever the shared CancellationState's cancel returns for the "transferId" argument, so
// that state must already be registered in the App before this command runs.
Handler cancel_transfer_handler() {
  return [](Args& a, CommandContext& ctx) -> Json {
    auto id = a.text("transferId");
    return ctx.app.state<models::CancellationState>().cancel(id);
  };
}

}  // namespace

CommandTable build_command_table() {
  CommandTable table;
  table.add("cancel_transfer", RunKind::Main, cancel_transfer_handler());
  commands::filesystem::install_commands(table);
  commands::move_files::install_commands(table);
  commands::search::install_commands(table);
  commands::viewer::install_commands(table);
  commands::archive::install_commands(table);
  commands::ftp::install_commands(table);
  commands::sftp::install_commands(table);
  commands::bunny_storage::install_commands(table);
  commands::hosting::install_commands(table);
  commands::updater::install_commands(table);
  commands::ui::install_commands(table);
  commands::ai::install_commands(table);
  commands::codex::install_commands(table);
  return table;
}

}  // namespace quarn
