#pragma once
// Another account that may write a folder (or only read it), playing
// against uploads into it: a child process that, as that account, watches
// the folder by inotify and, as soon as an upload's staging name appears
// (or is closed), attacks it once: swaps it for its own file everyone may
// read and write, or for a link to that file, or gives itself a default ACL
// on the folder and unlinks it; or, where it may write the folder above
// (and not the folder itself), renames the folder away
// (co_writer_moved_folder) and puts its own folder everyone may write in
// its place, holding its own such file under the staging name; or only
// watches. It keeps open every file it can open there (in a folder of its
// own put in place, every file that appears), and when it finishes reads
// them all for a secret's bytes. Needs root (to be another account).
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quarn::services::transfer {
class RemoteFiles;
}

namespace quarn::test {

enum class CoWriterAttack { None, Swap, Link, Acl, SwapFolder };
const char* co_writer_attack_label(CoWriterAttack attack);

// Where a SwapFolder attack moves the folder it watches: beside it, named
// "{name}.moved".
std::filesystem::path co_writer_moved_folder(const std::filesystem::path& folder);

// Whether a name is one of an upload's staging files (".quarn-upload-...").
bool upload_staging_name(const std::string& name);

// What the co-writer saw and got.
struct CoWriterReport {
  // Staging names it saw (each attacked, with an attack).
  size_t names = 0;
  // Descriptors it got by opening a staging name (with an attack, those of
  // its own files put under such names among them), and the bytes it could
  // read through them when it finished.
  size_t opened = 0;
  size_t read = 0;
  // Bytes of the secret it read through any descriptor (in 64-byte blocks
  // found at their own place in the secret; it should be random past its
  // start).
  size_t leaked = 0;
};

// The user's view of a name: owner, group and mode with its type (lstat; a
// name that is not there fails the test).
struct NameOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
NameOwner owner_of(const std::filesystem::path& p);
// As root, gives `p` (a link itself) that owner and group; and a file or
// folder that mode.
void give_owner(const std::filesystem::path& p, uid_t uid, gid_t gid, mode_t mode);
// `n` random bytes, for a secret that another account must not read.
std::string random_secret(size_t n);
// Uploads `local` to `remote` through a protocol's adapter: one file, or
// (`as_folder`) a folder merged into the remote one, replacing what is
// there, without conflict checks. Answers the failure, empty on success.
std::string upload_through(services::transfer::RemoteFiles& files, const std::filesystem::path& local,
                           const std::string& remote, bool as_folder);

class CoWriter {
 public:
  // Runs as `uid`/`gid` with `group` as its only other group; with an
  // attack its own file is `folder`/.co-writer (it must be able to write
  // the folder then), with none it makes nothing there.
  CoWriter(const std::filesystem::path& folder, uid_t uid, gid_t gid, gid_t group, CoWriterAttack attack,
           const std::string& secret);
  ~CoWriter();
  CoWriter(const CoWriter&) = delete;
  CoWriter& operator=(const CoWriter&) = delete;
  // Waits until the watch is in place; false when the child failed.
  bool ready();
  // Ends the watch (it throws where the child failed).
  CoWriterReport finish();

 private:
  pid_t pid_ = -1;
  int ready_ = -1, stop_ = -1, report_ = -1;
};

}  // namespace quarn::test
