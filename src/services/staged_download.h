#pragma once
// Downloads into local files go through a staging file in the destination's
// folder (owner-only), and only a complete file that passed its checks is
// given the destination's name: a new destination by a link or rename that
// never replaces, an existing one only if it did not change while the
// download ran. The destination therefore never holds a partial download.
//
// The staging file has no name while it is written (O_TMPFILE): publishing a
// new destination is one change of its folder (a link that refuses an
// existing name), and a process that dies mid-download leaves nothing behind.
// Where the file system has no unnamed files, the staging file is a hidden
// ".tmp" and six random letters and digits beside the destination, renamed
// into place. Replacing an existing file names the unnamed staging file the
// same way first, then renames it over the old one in one step. Dropping a
// StagedDownload without publishing deletes its staging file.
//
// Every step names the staging file and the destination relative to a held
// descriptor of the destination's folder (HeldFolder): a folder transfer
// passes the folder it opened, and publishing fails with "Destination
// changed during transfer: {}" once that folder is no longer in its place.
//
// Durability: a file's data is flushed to disk (fsync) before its name
// appears, so a crash never shows a destination name with missing content.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <memory>

#include "services/held_folder.h"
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
// The same for `path`, a child of `folder`, looked up relative to it (by its
// whole path when `folder` is null).
DestinationState inspect_in(const HeldFolder* folder, const std::string& path);

class StagedDownload {
 public:
  enum class Staging {
    Unnamed,  // an unnamed file where the file system allows, else Named
    Named,    // always the hidden ".tmp" file (the fallback, also for tests)
  };
  // Throws the errors of `inspect`, "Destination already exists: {}" when the
  // destination exists and replacing is not allowed, or "Create download
  // temporary file: {}".
  static StagedDownload create(const std::string& destination, bool allow_replace,
                               Staging staging = Staging::Unnamed);
  // The same with the destination's state as `inspect` read it when the
  // download began (its data held elsewhere meanwhile): publishing compares
  // against that state.
  static StagedDownload create(const std::string& destination, bool allow_replace, const DestinationState& seen,
                               Staging staging = Staging::Unnamed);
  // The same inside a held folder: `destination` is the file's path (a child
  // of the folder), used in messages; every step names it relative to
  // `folder` (by its whole path when `folder` is null).
  static StagedDownload create_in(std::shared_ptr<const HeldFolder> folder, const std::string& destination,
                                  bool allow_replace, const DestinationState& seen,
                                  Staging staging = Staging::Unnamed);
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

  // The staging file's name; empty while it has none.
  const std::string& staging_path() const { return staging_path_; }

 private:
  StagedDownload() = default;
  void publish_checked(std::optional<uint64_t> expected_size);
  // Gives the unnamed staging file a hidden ".tmp" name in its folder.
  void name_staging();
  // The file system's failure of a step, with the file it concerned.
  [[noreturn]] void fail(const char* what, int err) const;
  void discard();
  std::string handle_path() const;

  std::string destination_;
  DestinationState state_;
  std::shared_ptr<const HeldFolder> folder_;
  std::string name_;          // the destination's name in `folder_`
  std::string staging_name_;  // the staging file's name in `folder_`
  std::string staging_path_;
  bool unnamed_ = false;
  util::UniqueFd handle_;
};

// Creates one folder (its parent must exist) with 0777 before the umask. An
// existing real folder is accepted when `allow_existing`. Throws "Create
// download directory {}: {}".
void prepare_directory(const std::string& path, bool allow_existing);

}  // namespace quarn::services
