#pragma once
// What the remote command families (FTP, SFTP) share outside transfers: the
// check of the paths mkdir and rename act on, delete-progress events and the
// check before a folder delete.
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "models/file_item.h"
#include "models/transfer.h"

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

// The check before a folder delete: the folder must be in its parent's
// listing (`siblings`) as a real folder, not a link: "Cannot verify
// directory {}" / "Cannot safely verify directory type: {}". The protocol's
// session then removes the tree.
void check_folder_to_delete(const std::string& path, const std::vector<models::FileItem>& siblings);

}  // namespace quarn::commands::common
