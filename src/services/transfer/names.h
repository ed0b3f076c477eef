#pragma once
// Destination names under the "rename" policy, path pieces shared by the
// transfer commands, and the local modification time used by
// "overwrite-older".
#include <cstdint>
#include <optional>
#include <string>

#include "services/transfer/remote_files.h"

namespace quarn::services::transfer {

// "{stem}-{n}.{ext}" ("{stem}-{n}" without or with an empty extension) in the
// same folder: /d/a.txt -> /d/a-1.txt, archive.tar.gz -> archive.tar-1.gz,
// README -> README-1, .env -> .env-1, name. -> name-1.
std::string numbered_path(const std::string& path, unsigned number);
// The first numbered path (1..999) where nothing exists; "Could not find an
// available local filename" otherwise.
std::string unique_local_path(const std::string& path);
// The first numbered path (1..999) that the remote side says is free; else
// `exhausted`, or "Could not create unique destination for {}" without it.
std::string unique_remote_path(RemoteFiles& remote, const std::string& path,
                               const std::optional<std::string>& exhausted = std::nullopt);

// The modification time of a local path (links followed) in whole seconds;
// nothing when unreadable or before 1970.
std::optional<int64_t> local_mtime(const std::string& path);
// Gives the local file `path` the modification time `seconds` (its access
// time stays), without following a link; with `folder`, the file of that
// name inside it. False when that fails.
bool set_local_mtime(const std::string& path, int64_t seconds, const HeldFolder* folder = nullptr);
// The size of a local path (links followed); 0 when unreadable.
uint64_t local_size(const std::string& path);

// The last component of a path, decoded leniently; "" when there is none.
std::string last_component(const std::string& path);
// The label of a remote folder: its last component, or "/".
std::string directory_label(const std::string& remote_dir);
// The parent of a remote path as text: "" for a bare name, "/" at the top.
std::string remote_parent(const std::string& path);
// "/{n}" under "" or "/", else "{folder}/{n}" with the seam's slashes trimmed.
std::string remote_child(const std::string& folder, const std::string& name);

}  // namespace quarn::services::transfer
