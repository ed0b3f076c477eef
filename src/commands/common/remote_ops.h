#pragma once
// What the remote command families (FTP, SFTP) share outside transfers: the
// check of the paths mkdir and rename act on, delete-progress events and the
// recursive folder delete.
#include <optional>
#include <string>

#include "lib/app.h"
#include "models/file_item.h"
#include "models/transfer.h"
#include "util/error.h"
#include "util/remote_limits.h"

namespace quarn::commands::common {

// "Invalid remote path: {}" for a path that is empty after trimming '/' or has
// an empty, "." or ".." component.
void validate_remote_operation_path(const std::string& path);

// One delete-progress event (nothing without a delete id); a failed emit is
// not the delete's failure.
void emit_delete_progress(App& app, const std::optional<std::string>& delete_id, const std::string& path);

// The last non-empty component of a '/'-separated path ("" when there is none).
std::string item_name(const std::string& path);
// The folder that holds the path's last component ("/" at the top).
std::string parent_of(const std::string& path);

// Deletes a remote folder tree depth first. The folder is first looked up in
// its parent's listing and must be a real folder, not a link: "Cannot verify
// directory {}" / "Cannot safely verify directory type: {}". `list(session,
// folder)` reads one folder; the session has delete_file and delete_dir. A
// tree deeper than util::kMaxFolderDepth levels below `path` is refused
// where the walk reaches the limit ("Folder tree exceeds depth limit {}: {}").
template <class Session, class List>
void delete_dir_recursive(Session& session, const List& list, App& app, const std::optional<std::string>& delete_id,
                          const std::string& path, size_t depth = 0) {
  if (depth > util::kMaxFolderDepth) throw Error(util::folder_depth_text(path));
  const std::string name = item_name(path);
  {
    auto siblings = list(session, parent_of(path));
    const models::FileItem* found = nullptr;
    for (const auto& row : siblings) {
      if (row.name == name) {
        found = &row;
        break;
      }
    }
    if (!found) throw Error("Cannot verify directory " + path);
    if (!(found->is_directory && found->is_symlink == std::optional<bool>(false))) {
      throw Error("Cannot safely verify directory type: " + path);
    }
  }
  emit_delete_progress(app, delete_id, path);
  auto entries = list(session, path);
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    models::validate_remote_name(entry.name);
    const std::string child = base + "/" + entry.name;
    if (entry.is_directory) {
      delete_dir_recursive(session, list, app, delete_id, child, depth + 1);
    } else {
      emit_delete_progress(app, delete_id, child);
      session.delete_file(child);
    }
  }
  emit_delete_progress(app, delete_id, path);
  session.delete_dir(path);
}

}  // namespace quarn::commands::common
