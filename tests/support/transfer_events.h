#pragma once
// What the transfer command tests of every protocol build and compare: the
// options record, and transfer-progress events summed up as text.
#include <string>
#include <vector>

#include "util/json.h"

namespace quarn::test {

// A TransferOptions record with the given conflict policy.
inline Json transfer_options(const std::string& policy, bool create_dirs = true, bool follow = true) {
  return {{"mode", "auto"},          {"overwrite", policy},         {"resume", true},
          {"preserveTimestamps", true}, {"preservePermissions", false}, {"followSymlinks", follow},
          {"createDirs", create_dirs}, {"verifyAfterTransfer", false}};
}

// "{status}:{progress}:{bytesTransferred}/{totalBytes}" of one transfer-progress event.
inline std::string progress_summary(const Json& e) {
  return e["status"].get<std::string>() + ":" + std::to_string(e["progress"].get<int>()) + ":" +
         std::to_string(e["bytesTransferred"].get<uint64_t>()) + "/" + std::to_string(e["totalBytes"].get<uint64_t>());
}

// The first event of a folder download once its totals pass has counted
// everything (the counting events before it say the files found so far):
// the first one that names `total_files`.
inline Json counted(const std::vector<Json>& events, uint64_t total_files) {
  for (const auto& e : events) {
    if (e["totalFiles"] == total_files) return e;
  }
  return events.empty() ? Json() : events.back();
}

inline std::vector<std::string> progress_summaries(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(progress_summary(e));
  return out;
}

// The summaries of the events that coalescing always keeps: the first, the
// first that moved bytes, every one that ends a file (its current file's
// bytes reach that file's size), and every final state. Other "transferring"
// events depend on how long the transfer took (at most one per 100 ms) and
// are left out.
inline std::vector<std::string> progress_landmarks(const std::vector<Json>& events) {
  std::vector<std::string> out;
  bool moved = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const Json& e = events[i];
    const bool ends_file = !e["currentFileBytesTransferred"].is_null() &&
                           e["currentFileBytesTransferred"] == e["currentFileTotalBytes"];
    const bool first_moved = !moved && e["bytesTransferred"].get<uint64_t>() > 0;
    moved = moved || first_moved;
    if (i == 0 || first_moved || e["status"] != "transferring" || ends_file) out.push_back(progress_summary(e));
  }
  return out;
}

}  // namespace quarn::test
