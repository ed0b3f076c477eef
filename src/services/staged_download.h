#pragma once
// Downloads into local files go through a hidden staging file beside the
// destination (".tmp" and six random letters and digits, owner-only), and only
// a complete file that passed its checks is moved onto the destination's name:
// a new destination by a rename that never replaces, an existing one only if
// it did not change while the download ran. The destination therefore never
// holds a partial download. Dropping a StagedDownload without publishing
// deletes its staging file.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "util/unique_fd.h"

namespace quarn::services {

struct FileSnapshot {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  int64_t ctime_sec = 0;
  int64_t ctime_nsec = 0;
  std::optional<int64_t> mtime_sec;
  std::optional<int64_t> mtime_nsec;
  mode_t permissions = 0;
  bool operator==(const FileSnapshot&) const = default;
};

// Absent, or a regular file with its snapshot.
struct DestinationState {
  std::optional<FileSnapshot> existing;
};

// Reads the path's status without following a final link. Throws "Inspect
// download destination: {}" or "Expected a regular destination file: {}".
DestinationState inspect(const std::string& path);

class StagedDownload {
 public:
  // Throws the errors of `inspect`, "Destination already exists: {}" when the
  // destination exists and replacing is not allowed, or "Create download
  // temporary file: {}".
  static StagedDownload create(const std::string& destination, bool allow_replace);
  ~StagedDownload();
  StagedDownload(StagedDownload&& o) noexcept;
  StagedDownload& operator=(StagedDownload&&) = delete;
  StagedDownload(const StagedDownload&) = delete;
  StagedDownload& operator=(const StagedDownload&) = delete;

  // A second write handle on the staging file ("Open download temporary
  // file: {}"). Write through it and close it before publishing.
  util::UniqueFd writer() const;
  // Checks and moves the staging file onto the destination; the staging file
  // is gone afterwards whatever the outcome.
  void publish(std::optional<uint64_t> expected_size);

  const std::string& staging_path() const { return staging_path_; }

 private:
  StagedDownload() = default;
  void publish_checked(std::optional<uint64_t> expected_size);
  void discard();

  std::string destination_;
  DestinationState state_;
  std::string staging_path_;
  util::UniqueFd handle_;
};

// Creates one folder (its parent must exist) with 0777 before the umask. An
// existing real folder is accepted when `allow_existing`. Throws "Create
// download directory {}: {}".
void prepare_directory(const std::string& path, bool allow_existing);

}  // namespace quarn::services
