#pragma once
// Another account that may write a folder, playing against uploads into it:
// a child process that, as that account, watches the folder by inotify and,
// as soon as an upload's staging name appears (or is closed), attacks it
// once: swaps it for its own file everyone may read and write, or for a
// link to that file, or gives itself a default ACL on the folder and
// unlinks it. It keeps open every file it can open there, and when it
// finishes reads them all for a secret's bytes. Needs root (to be another
// account).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

namespace quarn::test {

enum class CoWriterAttack { None, Swap, Link, Acl };
const char* co_writer_attack_label(CoWriterAttack attack);

// Whether a name is one of an upload's staging files (".quarn-upload-...").
bool upload_staging_name(const std::string& name);

class CoWriter {
 public:
  // Runs as `uid`/`gid` with `group` as its only other group; its own file
  // is `folder`/.co-writer.
  CoWriter(const std::filesystem::path& folder, uid_t uid, gid_t gid, gid_t group, CoWriterAttack attack,
           const std::string& secret);
  ~CoWriter();
  CoWriter(const CoWriter&) = delete;
  CoWriter& operator=(const CoWriter&) = delete;
  // Waits until the watch is in place; false when the child failed.
  bool ready();
  // Ends the watch: the staging names it attacked, and the bytes of the
  // secret it read through its descriptors (in 64-byte blocks found at
  // their own place in the secret; it should be random past its start).
  std::pair<size_t, size_t> finish();

 private:
  pid_t pid_ = -1;
  int ready_ = -1, stop_ = -1, report_ = -1;
};

}  // namespace quarn::test
