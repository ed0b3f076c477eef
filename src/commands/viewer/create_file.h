#pragma once
#include <string>

namespace quarn::commands::viewer {

// Creates a new empty file (mode 0666 before the umask); fails with the
// system error text when anything, a dangling link included, is there.
void create_empty_file(const std::string& path);

}  // namespace quarn::commands::viewer
