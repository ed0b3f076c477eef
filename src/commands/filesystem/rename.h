#pragma once
// Renames that never replace anything, and new folders.
#include <string>
#include <vector>

namespace quarn::commands::filesystem {

// Renames one item: "Rename target already exists: {}" when anything is at
// `to`, "Rename failed: {}" when the rename itself fails.
void rename_entry(const std::string& from, const std::string& to);

// Renames from[i] to to[i] inside `folder` as one plan: all names are
// checked first, the items move through a hidden staging folder (so swaps
// and rotations work), and a failure puts every item back in order.
void batch_rename(const std::string& folder, const std::vector<std::string>& from,
                  const std::vector<std::string>& to);

// Creates the folder and its missing parents: "Folder already exists: {}",
// "Create dir failed: {}".
void make_folder(const std::string& path);

}  // namespace quarn::commands::filesystem
