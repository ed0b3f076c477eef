#pragma once
// Checks that every transfer sequence makes the same way: whether a local
// destination exists, the "overwrite-older" comparisons of both directions,
// and which listed entries a remote walk may follow.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "models/file_item.h"
#include "models/transfer.h"
#include "services/transfer/names.h"
#include "services/transfer/remote_files.h"
#include "util/error.h"

namespace quarn::services::transfer {

// Links followed; any failure to read the status counts as absent.
inline bool local_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An upload's destination is at least as new as its source (both times
// known). Where the answer came from a listing and would let the upload
// replace the destination, the server is asked once more.
inline bool remote_not_older(RemoteFiles& remote, const std::string& local, const std::string& remote_path) {
  auto lt = local_mtime(local);
  auto rt = remote.mtime(remote_path);
  if (lt && rt && *rt >= *lt) return true;
  if (!remote.capabilities().listed_answers) return false;
  rt = remote.latest_mtime(remote_path);
  return lt && rt && *rt >= *lt;
}

// A download's destination is at least as new as its source.
inline bool local_not_older(RemoteFiles& remote, const std::string& local, const std::string& remote_path) {
  auto lt = local_mtime(local);
  auto rt = remote.mtime(remote_path);
  return lt && rt && *lt >= *rt;
}

// A listed entry that a walk may follow: not "." or "..", a name that stays
// in its folder, and surely a folder or a file.
inline bool walkable(const models::FileItem& e) {
  if (e.name == "." || e.name == "..") return false;
  models::validate_remote_name(e.name);
  if (e.is_symlink != std::optional<bool>(false)) {
    throw Error("Cannot safely copy remote link or unknown entry: " + e.name);
  }
  return true;
}

}  // namespace quarn::services::transfer
