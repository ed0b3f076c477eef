#pragma once
// The shell facilities the page may call besides the back end's commands
// ("plugin:{name}|{command}"), and the refusal of every other one.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::shell {

// The allow-list, in the page's terms.
const std::vector<std::string_view>& allowed_facilities();
bool facility_allowed(std::string_view name);
// The error a refused facility fails with.
std::string facility_refusal(std::string_view name);

}  // namespace quarn::shell
