#include "commands/ui/register.h"

#include <sys/stat.h>

#include <cerrno>

#include "commands/ui/context_menu.h"
#include "lib/dispatcher.h"
#include "platform/desktop.h"
#include "models/file_item.h"

namespace quarn::commands::ui {

namespace {

enum class LocalOpenAction { Open, Reveal, VsCode, ChooseApplication };

LocalOpenAction read_local_open_action(const Json& v) {
  std::string text = read_string(v);
  if (text == "open") return LocalOpenAction::Open;
  if (text == "reveal") return LocalOpenAction::Reveal;
  if (text == "vsCode") return LocalOpenAction::VsCode;
  if (text == "chooseApplication") return LocalOpenAction::ChooseApplication;
  throw Error("unknown variant `" + text + "`, expected one of `open`, `reveal`, `vsCode`, `chooseApplication`");
}

Json show_context_menu(Args& a, CommandContext& ctx) {
  ContextMenuRequest request = a.record("payload", read_context_menu_payload);
  if (!ctx.window) throw Error("There is no window to show the menu in.");
  std::string error = ctx.window->popup_context_menu(request.menu, request.x, request.y);
  if (!error.empty()) throw Error(error);
  return nullptr;
}

Json open_local_item(Args& a, CommandContext&) {
  std::string path = a.text("path");
  LocalOpenAction action = a.record("action", read_local_open_action);
  std::optional<std::string> application = a.opt_text("application");

  if (path.empty() || path.front() != '/') throw Error("An absolute local path is required.");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw Error(last_os_error_text());

  switch (action) {
    case LocalOpenAction::Open:
      platform::open_with_default_application(path);
      break;
    case LocalOpenAction::Reveal:
      platform::reveal_in_file_manager(path);
      break;
    case LocalOpenAction::VsCode:
      platform::open_with_code_editor(path);
      break;
    case LocalOpenAction::ChooseApplication:
      if (!application) throw Error("Choose an application.");
      if (!platform::is_application_entry(*application)) throw Error(platform::kSelectApplicationText);
      platform::open_with_application(*application, path);
      break;
  }
  return nullptr;
}

}  // namespace

void install_commands(CommandTable& table) {
  table.add("ui_show_context_menu", RunKind::Main, show_context_menu);

  table.add("ui_open_local_item", RunKind::Main, open_local_item);

  // Names a person typed or a plan made, judged by the rule the listings
  // carry: each name that passes for a plainer one, with that name and
  // what makes it pass for it.
  table.add("ui_lookalike_names", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    Json out = Json::object();
    for (const auto& name : a.text_array("names")) {
      if (auto found = find_latin_lookalike(name)) out[name] = models::to_json(*found);
    }
    return out;
  });

  table.add("ui_write_clipboard_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    std::string text = a.text("text");
    platform::write_clipboard_text(text);
    return nullptr;
  });
}

}  // namespace quarn::commands::ui
