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

}  // namespace quarn::test
