#pragma once
// The local folder walk of folder uploads: pre-order, in the order the system
// lists each folder, refusing link cycles on the current descent.
//
// Without following links the walk reads each folder through a descriptor
// opened relative to its parent's without following a link (HeldFolder),
// and every file it finds names that folder: the upload opens the file
// relative to it, so a folder swapped for a link while the transfer runs
// fails its files ("Source changed during transfer: {path}") and nothing
// outside the chosen folder is ever read.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

struct LocalDirEntry {
  std::string relative;  // below the chosen root, no leading '/'
  std::string full;
  bool is_directory = false;
  // Without following links: the folder holding the entry, as the walk
  // opened it, and a file's size as the walk saw it.
  std::shared_ptr<const HeldFolder> folder;
  uint64_t size = 0;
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

// Following links: collect_entries_inner. Otherwise the walk through held
// descriptors, with the same errors.
std::vector<LocalDirEntry> collect_entries(const std::string& root, bool follow_symlinks, CancelRef cancel);

// The size of a walked file: the walk's own when it read one, else the
// file's size by path (0 when unreadable).
uint64_t entry_size(const LocalDirEntry& entry);

}  // namespace quarn::services::transfer
