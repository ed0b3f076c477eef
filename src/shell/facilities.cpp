/*
 * Holds the fixed allow-list of shell facilities the page may call, checks a name against it by
 * exact match, and words the refusal for every other name.
 */
#include "shell/facilities.h"

#include <algorithm>

namespace quarn::shell {

const std::vector<std::string_view>& allowed_facilities() {
  static const std::vector<std::string_view> list = {
      "plugin:event|listen",  "plugin:event|unlisten",         "plugin:dialog|confirm", "plugin:dialog|open",
      "plugin:shell|open",    "plugin:window|start_dragging",  "plugin:app|name",       "plugin:app|version",
  };
  return list;
}

bool facility_allowed(std::string_view name) {
  const auto& list = allowed_facilities();
  // Linear search over eight entries; case counts, so "plugin:app|Name" is refused.
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string facility_refusal(std::string_view name) {
  return std::string(name) + " not allowed: the application's capability does not include this command";
}

}  // namespace quarn::shell
