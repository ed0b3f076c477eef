#pragma once
// The one walk of a remote folder tree, shared by folder transfers and the
// coding agent's sync plans: depth first, each folder before its content, in
// the order the server lists each folder.
#include <functional>
#include <string>

#include "models/file_item.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

// Called for every listed entry with its path below the root ('/'-separated,
// no leading '/'), the listed entry and its depth (0 for the root's own
// entries). Answers whether to enter it; only a folder is ever entered. A
// visitor ends the walk by throwing.
using RemoteVisit = std::function<bool(const std::string& relative, const models::FileItem& item, int depth)>;

// Lists `root` with list_for_walk() and every folder the visitor enters.
// "." and ".." rows are passed over. The relative path handed to the visitor
// is the walk's own value: it stays valid whatever the visitor stores. A
// folder more than util::kMaxFolderDepth levels below `root` ends the walk
// with "Folder tree exceeds depth limit {}: {}".
void walk_remote_tree(RemoteFiles& remote, const std::string& root, const RemoteVisit& visit);

}  // namespace quarn::services::transfer
