#pragma once
// Verified move: a non-replacing rename on one volume; across volumes a copy
// checked against the source's content digests, then a guarded removal of the
// source that puts it back whenever anything differs.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "models/transfer.h"
#include "util/json.h"

namespace quarn::commands::move_files {

struct Entry {
  bool directory = false;
  std::string digest;    // SHA-256 of a file's content, lower-case hex; "" for a folder
  std::string identity;  // "dev:ino", for a file followed by ":mtime_sec:mtime_nsec"
  bool operator==(const Entry&) const = default;
};

// Orders relative paths component by component.
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Manifest = std::map<std::string, Entry, PathOrder>;

// Throws Error with the failure text in every function below.
Entry inspect(const std::string& path);
Manifest snapshot(const std::string& root);
// `removed` (when set) hears how many entries have gone after each removal.
using RemovedCount = std::function<void(uint64_t removed, uint64_t total)>;
void remove_verified(const std::string& source, const Manifest& expected, const RemovedCount& removed = {});
bool fs_move(const std::string& from, const std::string& to, const models::TransferOptions& options);
void fs_finish_move(const std::string& path, const Manifest& expected, const RemovedCount& removed = {});
Manifest fs_move_manifest(const std::string& path);

// The non-replacing rename; answers 0 or the errno of the failure.
int rename_exclusive(const std::string& from, const std::string& to);

Json manifest_to_json(const Manifest& manifest);
// Reads a manifest object; throws Error with the reader's text.
Manifest read_manifest(const Json& value);

}  // namespace quarn::commands::move_files
