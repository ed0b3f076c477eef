#pragma once
// The user's Trash, as the desktop's file managers keep it (the freedesktop.org
// Trash specification): items on the home file system go to the home Trash
// ($XDG_DATA_HOME/Trash), items on other file systems to that volume's own
// Trash folder ($topdir/.Trash/$UID or $topdir/.Trash-$UID). Each item is
// moved by one rename inside its own file system, beside a ".trashinfo" file
// with its original path and deletion date, so the desktop can restore it.
#include <string>

namespace quarn::platform {

// Moves the entry named by `path` into the Trash. The entry itself moves: a
// symbolic link goes to the Trash, not its target. A relative path is taken
// from the current folder, and the folders above the entry are resolved to
// their real locations. Throws Error with a text that names the item and the
// reason; nothing has moved then.
void move_to_trash(const std::string& path);

}  // namespace quarn::platform
