// Built when the interface has not been bundled: the table is empty.
#include "shell/assets.h"

namespace quarn::shell {

const Asset* find_asset(std::string_view) { return nullptr; }

}  // namespace quarn::shell
