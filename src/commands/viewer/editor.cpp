#include "commands/viewer/editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "commands/viewer/file_reader.h"
#include "platform/xattr_copy.h"
#include "services/local/change_token.h"
#include "services/local/local_ops_util.h"
#include "services/local/preview.h"
#include "util/error.h"
#include "util/poison.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::viewer {

namespace local = services::local;
using local::has_binary_byte;
using local::media_type;

namespace {

constexpr const char* kTooLarge = "The editor supports files up to 2 MiB.";
constexpr const char* kNotEditable = "The editor requires a complete UTF-8 text file up to 2 MiB.";
constexpr const char* kBadContent = "The editor requires valid UTF-8 text up to 2 MiB.";
constexpr const char* kHardLinks = "Atomic saving would break the file's hard links.";

// Saves of the whole process, one at a time.
Poisonable<int>& edit_writer() {
  static Poisonable<int> lock;
  return lock;
}

std::function<void(const std::string&)>& publish_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) throw Error(last_os_error_text());
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The temporary file beside the target: removed again unless it was published.
// Its failures to take the new text (a full disk above all) name the target,
// the file the user saves, never the temporary name.
class TempFile {
 public:
  TempFile(const std::string& folder, const std::string& target) : target_(target) {
    local::StagingFile f = local::create_staging_file(folder, &target_);
    path_ = std::move(f.path);
    fd_ = std::move(f.fd);
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The name no longer holds anything of ours: nothing to remove.
  void release() { path_.clear(); }

  void write_all(std::string_view data) {
    if (!util::write_all(fd_.get(), data)) fail(errno);
  }
  void flush() {
    if (::fsync(fd_.get()) != 0) fail(errno);
  }

 private:
  [[noreturn]] void fail(int err) const {
    throw Error(os_error_text(err) + " at path \"" + local::path_text(target_) + "\"");
  }

  std::string target_;
  std::string path_;
  util::UniqueFd fd_;
};

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// After the names were exchanged, `displaced` holds what stood at the target
// at that instant: true when it is still the file that was checked, unchanged.
bool displaced_is_checked_file(const std::string& displaced, const EditorSnapshot& checked) {
  const int fd = ::open(displaced.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  util::UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !same_file_state(st, checked.st)) return false;
  std::string bytes;
  try {
    read_up_to(fd, kEditorLimit + 1, static_cast<uint64_t>(st.st_size), bytes);
  } catch (const Error&) {
    return false;
  }
  return bytes == checked.text;
}

// Puts the temporary file in place of the target. The names are exchanged
// rather than renamed over, so that a change another program made after the
// last check can still be found and put back instead of being lost.
void publish(TempFile& temp, const std::string& target, const EditorSnapshot& checked) {
  if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      throw Error("failed to persist temporary file: " + last_os_error_text());
    }
    // A file system without exchange: the plain replacing rename.
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
      throw Error("failed to persist temporary file: " + last_os_error_text());
    }
    temp.release();
    return;
  }
  if (displaced_is_checked_file(temp.path(), checked)) {
    ::unlink(temp.path().c_str());
    temp.release();
    return;
  }
  // Someone else's version was displaced: give it its name back.
  if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    const std::string err = last_os_error_text();
    const std::string kept = temp.path();
    temp.release();
    throw Error("The file changed on disk while saving; its other version was kept at " + local::path_text(kept) +
                ": " + err);
  }
  throw Error(kFileChanged);
}

EditableText save_locked(const std::string& path, const std::string& content, const std::string& expected) {
  if (content.size() > kEditorLimit || has_binary_byte(content) || !is_valid_utf8(content)) throw Error(kBadContent);
  const std::string canonical = canonical_path(path);
  const EditorSnapshot before = editor_snapshot(canonical);
  if (before.version != expected) throw Error(kFileChanged);
  if (before.text == content) return {before.text, before.version};
  if (before.st.st_nlink > 1) throw Error(kHardLinks);

  const int src_fd = ::open(canonical.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (src_fd < 0) throw Error(last_os_error_text());
  util::UniqueFd source(src_fd);

  const size_t slash = canonical.rfind('/');
  if (slash == std::string::npos || canonical.size() == 1) throw Error("Missing parent directory");
  TempFile temp(slash == 0 ? "/" : canonical.substr(0, slash), canonical);
  temp.write_all(content);

  struct stat tst {};
  if (::fstat(temp.fd(), &tst) != 0) throw Error(last_os_error_text());
  if ((tst.st_uid != before.st.st_uid || tst.st_gid != before.st.st_gid) &&
      ::fchown(temp.fd(), before.st.st_uid, before.st.st_gid) != 0) {
    throw Error(last_os_error_text());
  }
  if (int err = platform::copy_xattrs(source.get(), temp.fd(), platform::XattrCopy::Replace); err != 0) {
    throw Error(os_error_text(err));
  }
  if (::fchmod(temp.fd(), before.st.st_mode & 07777) != 0) throw Error(last_os_error_text());
  temp.flush();

  if (canonical_path(path) != canonical) throw Error(kFileChanged);
  const EditorSnapshot again = editor_snapshot(canonical);
  if (again.version != expected) throw Error(kFileChanged);

  if (const auto& hook = publish_hook()) hook(canonical);
  publish(temp, canonical, again);

  struct stat now {};
  if (::fstat(temp.fd(), &now) != 0) throw Error(last_os_error_text());
  return {content, editor_version(now, content)};
}

}  // namespace

Json to_json(const EditableText& t) {
  Json j = Json::object();
  j["content"] = t.content;
  j["version"] = t.version;
  return j;
}

std::string editor_version(const struct stat& st, std::string_view bytes) {
  return local::change_token(st) + ":" + util::sha256_hex(bytes);
}

EditorSnapshot editor_snapshot(const std::string& path) {
  OpenedFile file = regular_file(path);
  if (static_cast<uint64_t>(file.st.st_size) > kEditorLimit) throw Error(kTooLarge);
  EditorSnapshot snap;
  snap.st = file.st;
  read_up_to(file.fd.get(), kEditorLimit + 1, static_cast<uint64_t>(file.st.st_size), snap.text);
  file.fd.reset();
  if (snap.text.size() > kEditorLimit || has_binary_byte(snap.text) || !is_valid_utf8(snap.text) ||
      media_type(path)) {
    throw Error(kNotEditable);
  }
  snap.version = editor_version(snap.st, snap.text);
  return snap;
}

EditableText fs_read_editable_text(const std::string& path) {
  EditorSnapshot snap = editor_snapshot(path);
  return {std::move(snap.text), std::move(snap.version)};
}

EditableText fs_save_editable_text(const std::string& path, const std::string& content,
                                   const std::string& expected_version) {
  std::optional<Error> failure;
  EditableText saved;
  {
    // An ordinary refusal must not poison the lock: only a failure that is
    // not an error text (an exception of another kind) leaves it poisoned.
    auto guard = edit_writer().lock();
    try {
      saved = save_locked(path, content, expected_version);
    } catch (const Error& e) {
      failure = e;
    }
  }
  if (failure) throw *failure;
  return saved;
}

void set_before_publish_hook_for_test(std::function<void(const std::string&)> hook) {
  publish_hook() = std::move(hook);
}

}  // namespace quarn::commands::viewer
