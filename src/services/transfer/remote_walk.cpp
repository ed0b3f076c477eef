/*
 * Walks a remote folder tree depth first. walk_remote_tree starts walk_folder with an empty
 * relative path at depth 0. walk_folder lists one folder, hands each entry to the visitor in
 * listing order and recurses into any folder the visitor accepts.
 */
#include "services/transfer/remote_walk.h"

#include "services/transfer/names.h"
#include "util/error.h"
#include "util/remote_limits.h"

namespace quarn::services::transfer {

namespace {

void walk_folder(RemoteFiles& remote, const std::string& root, const std::string& relative, int depth,
                 const RemoteVisit& visit) {
  const std::string folder = relative.empty() ? root : remote_child(root, relative);
  // The check runs before the listing, so a folder at depth kMaxFolderDepth + 1 fails without a
  // request to the server.
  if (static_cast<size_t>(depth) > util::kMaxFolderDepth) throw Error(util::folder_depth_text(folder));
  const std::vector<models::FileItem> rows = remote.list_for_walk(folder);
  for (const auto& row : rows) {
    if (row.name == "." || row.name == "..") continue;
    // A copy per entry: the recursion below must not depend on storage the
    // visitor may grow or move.
    const std::string child = relative.empty() ? row.name : relative + "/" + row.name;
    // Answering true for a file has no effect, because only folders are entered.
    if (visit(child, row, depth) && row.is_directory) walk_folder(remote, root, child, depth + 1, visit);
  }
}

}  // namespace

void walk_remote_tree(RemoteFiles& remote, const std::string& root, const RemoteVisit& visit) {
  walk_folder(remote, root, "", 0, visit);
}

}  // namespace quarn::services::transfer
