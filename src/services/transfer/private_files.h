#pragma once
// Private files on a server, judged once for every protocol: whether a new
// file made from a local file that no one but its owner may read must be
// private from its first byte, and the refusals of uploads that decline
// such a file before any byte is sent.
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace quarn::services::transfer {

// A local file that no one but its owner may read (no read permission for
// its group or others).
inline bool private_source(uint32_t mode) { return (mode & 0044) == 0; }

// Whose a folder is, as far as the server shows it.
enum class FolderOwner { Login, Root, Other, Unknown };

// A destination folder's own entry as the server shows it.
struct FolderEntry {
  // Permission bits, the sticky bit among them.
  uint32_t mode = 0;
  FolderOwner owner = FolderOwner::Unknown;
  // Listed with an access-control list.
  bool acl = false;
};

// Whether another account may put files in the folder, and so open any
// file there that is not private: write permission for its group or
// others (the sticky bit stops them renaming or removing what others put
// there, not reading it), an access-control list, or another ordinary
// account's folder (its owner may give itself any right). Root's folder
// and the login's own, with no such permission, are not.
bool others_may_add(const FolderEntry& folder);

// A folder where another account may read or replace what an upload puts
// there: named in a refusal; `unseen` where the server does not show who
// may write it.
struct SharedFolder {
  std::string folder;
  bool unseen = false;
};

// Whether a new file made from a local file of mode `source_mode` in
// `folder` must be private from its first byte, and the folder that says
// so: another account may replace names on its way (`way`, the protocol's
// own judgement of the folders down to it), or may put files in the folder
// itself (`own`, its entry; none where the server shows none). None where
// the file gets what the server gives new files: the local file may be
// read by others, the transfer lets private files take the folder's usual
// mode (`share`), or no other account may reach the folder.
std::optional<SharedFolder> private_new_file(uint32_t source_mode, bool share, const std::string& folder,
                                             const std::optional<FolderEntry>& own,
                                             const std::optional<SharedFolder>& way);

// Why an upload was declined before any byte was sent.
enum class RefusalKind {
  // A new file made from a private file, which the server cannot make
  // private from its first byte where others may write.
  PrivateNewFile,
  // A private file's new content, which goes only into the user's own file
  // where others may write, and what is there is not that.
  PrivateFile,
};

// An upload declined before any byte was sent: the server holds nothing of
// it. A folder upload goes on past it (each refused file is reported and
// counted); a single upload fails with it.
class Refused : public Error {
 public:
  Refused(std::string text, RefusalKind kind, std::string path, SharedFolder where)
      : Error(std::move(text)), kind_(kind), path_(std::move(path)), where_(std::move(where)) {}
  RefusalKind kind() const { return kind_; }
  // The remote path that was refused.
  const std::string& path() const { return path_; }
  const SharedFolder& where() const { return where_; }
  // The same refusal with a protocol's frame before its text.
  Refused framed(const std::string& prefix) const { return Refused(prefix + ": " + text(), kind_, path_, where_); }

 private:
  RefusalKind kind_;
  std::string path_;
  SharedFolder where_;
};

// The refusal of a new file made from a private file at `path`: `why` says,
// in plain words, what the server cannot do there.
Refused private_new_file_refusal(const std::string& path, const SharedFolder& where, const std::string& why);
// The refusal of a private file's new content at `path`: `why` says what is
// there instead of this login's own plain file.
Refused shared_folder_refusal(const std::string& path, const SharedFolder& where, const std::string& why);

// "the server kept {kept} of {sent} bytes", the numbers with thousands
// separators: a staging file or a file written in place that the server
// holds short of what was sent.
std::string short_write_text(uint64_t kept, uint64_t sent);

// "; the staging file {staging} is left on the server": said by a failure
// after which the staging file could not be removed.
std::string staging_left_text(const std::string& staging);

}  // namespace quarn::services::transfer
