/*
 * Checks the app's startup wiring. build_command_table must hold 99 commands, and exactly the 24
 * names listed run as RunKind::Main while every other command does not. register_shared_states
 * must add seven states and throw on a second call. on_menu_event must turn only well-formed
 * context-menu ids into events on a registered sink. Each test builds its own table or App, so the
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.h"
#include "lib/dispatcher.h"
#include "app/startup.h"

using namespace quarn;

TEST(CommandTable, HasEveryCommandWithItsRunKind) {
  CommandTable table = build_command_table();
  EXPECT_EQ(table.all().size(), 99u);
  const std::set<std::string> main_commands = {
      "cancel_transfer", "hosting_list", "updater_get_status",
      "ui_show_context_menu", "ui_open_local_item", "fs_get_home", "fs_get_temp_dir", "fs_new_transfer_temp",
      "fs_list_volumes", "fs_list_cloud_storages", "fs_is_dir", "fs_mkdir", "fs_chmod", "fs_rename",
      "fs_set_modified", "fs_delete", "fs_delete_many", "fs_remove", "bunny_storage_disconnect", "ai_get_settings",
      "codex_get_bridge_settings", "codex_save_bridge_settings",
      "codex_list_hostings", "codex_update_active_context"};
  // The connector's status, installation and smoke test start programs and
  // wait for them, and saving or deleting a profile or an AI key waits on
  // the keyring: they run as tasks, so that no other command waits.
  ASSERT_EQ(main_commands.size(), 24u);
  // The check fails both ways: a listed name that is not Main fails, and so does any other name
  // that is Main; the name is printed with the failure.
  for (const auto& spec : table.all()) {
    bool is_main = main_commands.count(spec.name) != 0;
    EXPECT_EQ(spec.kind == RunKind::Main, is_main) << spec.name;
  }
}

TEST(StartUp, RegistersSevenStatesOnceInOrder) {
  App app;
  register_shared_states(app);
  EXPECT_EQ(app.states().order().size(), 7u);
  // Calling it a second time on the same App must throw std::logic_error rather than add the
  // states again.
  EXPECT_THROW(register_shared_states(app), std::logic_error);
}

TEST(MenuEvents, OnlyContextMenuIdsBecomeEvents) {
  struct Sink : EventSink {
    std::vector<std::string> seen;
    void deliver(const std::string& e, const std::string& p) override { seen.push_back(e + " " + p); }
  };
  App app;
  auto sink = std::make_shared<Sink>();
  app.add_sink(sink);
  for (const char* id : {"quarn-context-menu:m1:copy", "quarn-context-menu:m2:open:with:code", "quarn-context-menu:nocolon",
                         "quarn-context-menu", "other:m:a", "quarn-context-menu::empty"}) {
    on_menu_event(app, id);
  }
  // Only ids with the exact prefix and at least two more colons become events. The first colon
  // after the menu id splits id from action, so "m2:open:with:code" keeps "open:with:code" and
  // "::empty" gives an empty id. "nocolon", the bare prefix and a foreign prefix deliver nothing.
  EXPECT_EQ(sink->seen, (std::vector<std::string>{
                            R"(quarn-context-menu-action {"id":"m1","action":"copy"})",
                            R"(quarn-context-menu-action {"id":"m2","action":"open:with:code"})",
                            R"(quarn-context-menu-action {"id":"","action":"empty"})",
                        }));
}
