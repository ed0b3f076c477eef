#pragma once
// Local deletes: moves to the Trash (one item, many items with progress, or
// one item guarded by its change token) and the permanent removal of the
// application's own transfer folders.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace quarn::services::local {

// Receives each `delete-progress` payload.
using DeleteProgressSink = std::function<void(const Json& payload)>;

// Refuses an empty path, a path without a last component ("/") and any path
// with a "." or ".." piece: "Refusing to delete unsafe path: {}".
void validate_delete_path(const std::string& path);

// The guard and an existence check (the entry itself, links not followed) of
// every path, in order, before anything is touched: "Delete target not
// found: {}" for the first that is missing.
void prepare_delete_paths(const std::vector<std::string>& paths);

// The last component of the path for progress payloads (trailing '/'
// ignored), or the whole text when it has none.
std::string delete_item_name(const std::string& path);

// One `delete-progress` payload, sent when a delete id is given.
void emit_delete_progress(const DeleteProgressSink& sink, const std::optional<std::string>& delete_id,
                          const std::string& path, uint64_t completed);

// Moves each path to the Trash in order, with two progress events per item
// (before and after) when a delete id is given. Stops at the first failure:
// "Move to trash failed: {}".
void delete_paths_to_trash(const DeleteProgressSink& sink, const std::optional<std::string>& delete_id,
                           const std::vector<std::string>& paths);

// Moves the path to the Trash only while its change token still equals
// `revision`: "The selected item changed: {}" otherwise.
void trash_entry(const std::string& path, const std::string& revision);

// Permanently removes one of the application's transfer folders (named
// "quarn-transfer-" and six letters or digits, directly inside the temporary
// folder), with everything inside it; anything else is refused.
void remove_transfer_folder(const std::string& path);

}  // namespace quarn::services::local
