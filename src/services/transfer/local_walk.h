#pragma once
// The local folder walk of folder uploads: pre-order, in the order the system
// lists each folder, refusing link cycles on the current descent.
#include <set>
#include <string>
#include <vector>

#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

struct LocalDirEntry {
  std::string relative;  // below the chosen root, no leading '/'
  std::string full;
  bool is_directory = false;
};

// Walks `folder` (first call: folder == root) into `out`. Errors:
//   "Symlink cycle detected while reading: {}"   a folder already on the way down
//   "Read dir failed: {}"                        a folder cannot be opened
//   "Read directory entry: {}"                   an entry cannot be read
//   "Local entry name is not valid UTF-8"
//   "Read local entry failed: {}"                an entry's status
//   "Symlink transfer disabled: {}"              a link while links are not followed
//   "Unsupported local entry: {}"                neither folder nor regular file
//   "Transfer cancelled"                         the cancel flag, checked per entry
void collect_entries_inner(const std::string& root, const std::string& folder, std::vector<LocalDirEntry>& out,
                           bool follow_symlinks, std::set<std::string>& visited, CancelRef cancel);

inline std::vector<LocalDirEntry> collect_entries(const std::string& root, bool follow_symlinks, CancelRef cancel) {
  std::vector<LocalDirEntry> out;
  std::set<std::string> visited;
  collect_entries_inner(root, root, out, follow_symlinks, visited, cancel);
  return out;
}

}  // namespace quarn::services::transfer
