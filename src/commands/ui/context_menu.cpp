#include "commands/ui/context_menu.h"

#include <array>

#include "commands/ui/menu_event.h"
#include "util/error.h"
#include "util/json_fields.h"

namespace quarn::commands::ui {

namespace {

double read_f64(const Json& v) {
  if (v.is_number()) return v.get<double>();
  throw Error(invalid_type_text(v, "f64"));
}

Json read_item(const Json& value, const std::string& menu_id, size_t level);

// `level` counts the menus around the items: 1 for the menu itself.
Json read_items(const Json& value, const std::string& menu_id, size_t level) {
  if (!value.is_array()) throw Error(invalid_type_text(value, "a sequence"));
  if (level > kMaxContextMenuLevels) {
    throw Error("menu nested deeper than " + std::to_string(kMaxContextMenuLevels) + " levels");
  }
  Json out = Json::array();
  for (const auto& item : value) out.push_back(read_item(item, menu_id, level));
  return out;
}

Json read_item(const Json& value, const std::string& menu_id, size_t level) {
  const Json* kind_field = nullptr;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() != "kind") continue;
      if (kind_field) throw Error("duplicate field `kind`");
      kind_field = &it.value();
    }
    if (!kind_field) throw Error("missing field `kind`");
  } else if (value.is_array()) {
    if (value.empty()) throw Error("invalid length 0, expected a menu item beginning with its kind");
    kind_field = &value[0];
  } else {
    throw Error(invalid_type_text(value, "internally tagged enum NativeContextMenuItem"));
  }
  std::string kind = read_string(*kind_field);

  Json out = Json::object();
  if (kind == "action") {
    auto f = read_fields<4>(value, {"action", "label", "shortcut", "enabled"}, "struct variant Action", 1);
    std::string action = read_string(need(f[0], "action"));
    std::string label = read_string(need(f[1], "label"));
    std::optional<std::string> shortcut;
    if (f[2] && !f[2]->is_null()) shortcut = read_string(*f[2]);
    bool enabled = read_bool(need(f[3], "enabled"));
    out["kind"] = "action";
    out["id"] = std::string(kContextMenuIdPrefix) + menu_id + ":" + action;
    out["label"] = label;
    out["shortcut"] = shortcut ? Json(shortcut_label(*shortcut)) : Json(nullptr);
    out["enabled"] = enabled;
  } else if (kind == "separator") {
    out["kind"] = "separator";
  } else if (kind == "submenu") {
    auto f = read_fields<2>(value, {"label", "items"}, "struct variant Submenu", 1);
    std::string label = read_string(need(f[0], "label"));
    Json items = read_items(need(f[1], "items"), menu_id, level + 1);
    out["kind"] = "submenu";
    out["label"] = label;
    out["items"] = std::move(items);
  } else {
    throw Error("unknown variant `" + kind + "`, expected one of `action`, `separator`, `submenu`");
  }
  return out;
}

}  // namespace

ContextMenuRequest read_context_menu_payload(const Json& value) {
  auto f = read_fields<4>(value, {"id", "items", "x", "y"}, "struct NativeContextMenuPayload");
  std::string id = read_string(need(f[0], "id"));
  Json items = read_items(need(f[1], "items"), id, 1);
  ContextMenuRequest request;
  request.x = read_f64(need(f[2], "x"));
  request.y = read_f64(need(f[3], "y"));
  request.menu = Json::object();
  request.menu["id"] = id;
  request.menu["items"] = std::move(items);
  return request;
}

std::string shortcut_label(const std::string& shortcut) {
  std::string out;
  size_t start = 0;
  while (start <= shortcut.size()) {
    size_t plus = shortcut.find('+', start);
    std::string part = shortcut.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part == "Cmd" || part == "Command" || part == "CmdOrCtrl" || part == "CommandOrControl") part = "Ctrl";
    if (part == "Option") part = "Alt";
    out += part;
    if (plus == std::string::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

}  // namespace quarn::commands::ui
