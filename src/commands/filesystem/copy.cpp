/*
 * Copies a file, a symbolic link or a folder tree locally under a TransferOptions overwrite
 * policy. copy_entry_inner first checks the paths with verify_copy_paths, then settles an existing
 * destination by policy and dispatches by kind. Files are written to a temporary file beside the
 * target and renamed into place, and links are staged in a temporary folder the same way. Folders
 * recurse through copy_entry_inner with a set of canonical paths shared down the recursion to
 * detect link cycles. The "skip", "rename" and "ask" policies publish with a rename that never
 * replaces.
 */
#include "commands/filesystem/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/filesystem/fs_util.h"
#include "commands/filesystem/operation_path.h"
#include "platform/rename_noreplace.h"
#include "util/error.h"
#include "util/random.h"
#include "util/utf8.h"

namespace quarn::commands::filesystem {

namespace {

using models::TransferOptions;

// Both chunk sizes are 1 MiB (1 << 20 bytes); the buffers sized by them are allocated once per
// thread.
constexpr size_t kCompareChunk = 1 << 20;
constexpr size_t kStreamChunk = 1 << 20;

std::string shown(const std::string& path) { return utf8_lossy(path); }

bool lstat_path(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }
bool stat_path(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// realpath with a null buffer allocates its result, which is copied here and freed; on failure
// errno is stored in err.
std::optional<std::string> realpath_of(const std::string& path, int& err) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    err = errno;
    return std::nullopt;
  }
  std::string out(real);
  ::free(real);
  return out;
}

// `inner` lies inside `outer` or equals it, component by component.
bool within(const std::string& inner, const std::string& outer) {
  // Paths are compared as text, so both should be canonical. Example: "/a/bc" is not within "/a",
  // because the character after the prefix must be '/'; "/a/b" is within it.
  if (inner == outer) return true;
  // The root contains every absolute path.
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Seconds are compared first, then nanoseconds; equal times count, so overwrite-older skips a
// destination with the very same mtime.
bool newer_or_equal(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
  return a.tv_nsec >= b.tv_nsec;
}

// Creates a folder and its missing ancestors; an existing folder is fine.
int make_dirs(const std::string& path) {
  if (path.empty()) return 0;
  // mkdir is tried first, and only on ENOENT is the parent created recursively before the retry.
  // EEXIST counts as success only when the existing entry, with any link followed, is a folder.
  // The answer is an errno, and 0 means success.
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  if (err != ENOENT) return err;
  auto parent = parent_of(path);
  // The recursion stops when there is no parent left to create, such as a relative single name
  // whose parent is empty, and answers the original ENOENT.
  if (!parent || parent->empty() || *parent == path) return err;
  if (int e = make_dirs(*parent)) return e;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  // A folder created by someone else between the two attempts is treated like the first EEXIST.
  if (err == EEXIST) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  return err;
}

// A new temporary file beside the target, removed unless it was published.
class TempFile {
 public:
  explicit TempFile(const std::string& folder) {
    // Up to 65536 random ".tmp" names are tried. O_EXCL makes a taken name fail with EEXIST, which
    // is the only error that retries. Mode 0600 keeps the partial file private until fchmod sets
    // the source's bits.
    for (int i = 0; i < 65536; ++i) {
      path_ = join_path(folder, ".tmp" + random_alnum(6));
      fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd_ || errno != EEXIST) break;
    }
    if (!fd_) throw Error(at_path(errno));
  }
  // The descriptor is closed before the unlink. A published file has been renamed away, so its
  // temporary name is left alone.
  ~TempFile() {
    fd_.reset();
    if (!published_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  std::string at_path(int err) const { return os_error_text(err) + " at path \"" + shown(path_) + "\""; }
  // The descriptor is released before closing so that the destructor never closes it again, and a
  // close error is thrown with the temporary path.
  void close() {
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) throw Error(at_path(errno));
  }
  void published() { published_ = true; }

 private:
  std::string path_;
  Fd fd_;
  bool published_ = false;
};

// Errors that belong to the written file rather than the one read.
bool is_write_side(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

// Streams from `in` (from its current offset) to `out` until the end of `in`.
// copy_file_range lets the kernel move the bytes (or share them where the
// file system can); a plain bounded read/write loop serves where it cannot.
void stream_rest(int in, int out, const TempFile& temp) {
  // use_range turns false for good on the first error meaning copy_file_range cannot serve this
  // pair (different file systems, no support, or a refusal). The loop then goes on with read and
  // write from where the kernel copy stopped, since both file offsets advanced. Each kernel call
  // asks for up to 1 GiB, and 0 bytes copied means the end of in.
  bool use_range = true;
  for (;;) {
    if (use_range) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      int err = errno;
      if (err == EINTR) continue;
      if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM) {
        use_range = false;
        continue;
      }
      // Any other error is thrown; write-side errors carry the temporary file's path, since the
      // destination is what failed.
      throw Error(is_write_side(err) ? temp.at_path(err) : os_error_text(err));
    }
    thread_local std::vector<char> buffer(kStreamChunk);
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(last_os_error_text());
    }
    if (got == 0) return;
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest of the chunk is retried until all of it
    // is written.
    while (done < static_cast<size_t>(got)) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(got) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw Error(temp.at_path(errno));
      }
      done += static_cast<size_t>(w);
    }
  }
}

// Reads exactly `len` bytes; false at an early end of file.
bool read_exact(int fd, char* buf, size_t len, int& err) {
  // err is 0 at an early end of file and the errno on a read error; read_failure turns either into
  // text.
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::read(fd, buf + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string read_failure(int err) { return err == 0 ? std::string("failed to fill whole buffer") : os_error_text(err); }

void copy_file(const std::string& source, const std::string& target, const TransferOptions& options) {
  // The order is: check that the source is a regular file, open it and check it again on the
  // descriptor, stream into a temporary file beside the target, set permissions, close, optionally
  // verify, then rename. Until publication, the TempFile destructor removes the partial file on
  // any throw.
  auto parent = parent_of(target);
  if (!parent) throw Error("Destination parent missing");
  struct stat src {};
  if (!stat_path(source, src)) throw Error(last_os_error_text());
  if (!S_ISREG(src.st_mode)) throw Error("A regular file is required");
  // Non-blocking open: a pipe swapped in meanwhile must not hang the copy.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) throw Error(last_os_error_text());
  // The second check applies to what was actually opened, in case the path changed after the stat;
  // O_NONBLOCK is then cleared so that reads behave normally.
  if (::fstat(in.get(), &src) != 0) throw Error(last_os_error_text());
  if (!S_ISREG(src.st_mode)) throw Error("A regular file is required");
  ::fcntl(in.get(), F_SETFL, O_RDONLY);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // An empty parent means the current folder, so a relative bare name gets its temporary file in
  // ".".
  TempFile temp(parent->empty() ? std::string(".") : *parent);
  struct stat dst {};
  // Resume applies when the existing target is a regular file shorter than the source and its
  // bytes equal the source's first bytes. Example: for a 10 MB source and a matching 4 MB target,
  // 4 MB are copied from the target, then the source is read from offset 4 MB.
  if (options.resume && stat_path(target, dst) && S_ISREG(dst.st_mode) && dst.st_size < src.st_size &&
      files_have_prefix(source, target, static_cast<uint64_t>(dst.st_size))) {
    Fd existing(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!existing) throw Error(last_os_error_text());
    stream_rest(existing.get(), temp.fd(), temp);
    // The temporary file's offset after streaming is the number of bytes taken from the old
    // target.
    off_t copied = ::lseek(temp.fd(), 0, SEEK_CUR);
    if (::lseek(in.get(), copied, SEEK_SET) < 0) throw Error(last_os_error_text());
  }
  stream_rest(in.get(), temp.fd(), temp);
  // Only the source's rwx bits (mode & 0777) go on the temporary file; preserve_metadata can later
  // apply the full 07777 bits.
  if (::fchmod(temp.fd(), src.st_mode & 0777) != 0) throw Error(temp.at_path(errno));
  temp.close();
  if (options.verify_after_transfer && !files_equal(source, temp.path())) throw Error("Copy verification failed");
  // Under a non-replacing policy the rename fails if the target exists; otherwise rename replaces
  // it in one step.
  int err = is_non_replacing_policy(options.overwrite)
                ? platform::rename_noreplace(temp.path(), target)
                : (::rename(temp.path().c_str(), target.c_str()) == 0 ? 0 : errno);
  if (err != 0) throw Error("failed to persist temporary file: " + os_error_text(err));
  temp.published();
}

void copy_symlink(const std::string& source, const std::string& target, const TransferOptions& options) {
  // readlink neither terminates the text nor reports truncation, so the buffer is doubled until
  // the result is shorter than the buffer.
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
    if (n < 0) throw Error("Read symlink failed: " + last_os_error_text());
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    text.resize(text.size() * 2);
  }
  auto parent = parent_of(target);
  if (!parent) throw Error("Destination parent missing");
  // The link is created in a private 0700 folder beside the target, then renamed into place.
  // Cleanup removes the staged link and the folder on every way out; after a successful rename the
  // unlink simply finds nothing.
  std::string folder = create_unique_dir(parent->empty() ? std::string(".") : *parent, ".tmp", 0700);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      ::unlink(join_path(path, "link").c_str());
      ::rmdir(path.c_str());
    }
  } cleanup{folder};
  std::string staged = join_path(folder, "link");
  if (::symlink(text.c_str(), staged.c_str()) != 0) throw Error("Create symlink failed: " + last_os_error_text());
  int err = is_non_replacing_policy(options.overwrite)
                ? platform::rename_noreplace(staged, target)
                : (::rename(staged.c_str(), target.c_str()) == 0 ? 0 : errno);
  if (err != 0) throw Error("Publish symlink failed: " + os_error_text(err));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void copy_directory(const std::string& source, const std::string& target, const TransferOptions& options,
                    std::set<std::string>& visited) {
  int err = 0;
  // The cycle key is the canonical path, or the given text when it cannot be resolved, so a link
  // leading back to a folder being copied is caught. The key is erased after the folder is done,
  // so the same folder reached on two separate branches is copied twice rather than refused.
  std::string key = realpath_of(source, err).value_or(source);
  if (visited.count(key)) throw Error("Symlink cycle detected while copying: " + shown(source));
  visited.insert(key);
  // A non-replacing policy needs a new folder, so plain mkdir fails if it exists. Other policies
  // accept an existing folder and create missing ancestors.
  if (is_non_replacing_policy(options.overwrite)) {
    if (::mkdir(target.c_str(), 0777) != 0) throw Error("Create dir failed: " + last_os_error_text());
  } else if (int e = make_dirs(target)) {
    throw Error("Create dir failed: " + os_error_text(e));
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(source.c_str()));
  if (!dir) throw Error("Read dir failed: " + last_os_error_text());
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir.get());
    if (!ent) {
      if (errno != 0) throw Error("Entry error: " + last_os_error_text());
      break;
    }
    std::string name(ent->d_name);
    if (name == "." || name == "..") continue;
    // Each entry goes through the full checks and policy of copy_entry_inner, sharing the same
    // visited set.
    copy_entry_inner(join_path(source, name), join_path(target, name), options, visited);
  }
  visited.erase(key);
}

}  // namespace

// None of these three policies replaces an existing destination; copy_entry_inner handles them
// before copying, and the renames refuse a destination that appears meanwhile.
bool is_non_replacing_policy(const std::string& overwrite) {
  return overwrite == "skip" || overwrite == "rename" || overwrite == "ask";
}

// Throws unless the copy may go ahead. The source must resolve, and source and destination must
// not be one inode. Their canonical paths must not be equal or, for a folder source, nest either
// way. The destination itself must not be a symbolic link.
void verify_copy_paths(const std::string& source, const std::string& dest) {
  int err = 0;
  std::string canonical_source;
  if (auto real = realpath_of(source, err)) {
    canonical_source = *real;
  } else {
    struct stat own {};
    // A dangling link as source cannot be resolved, so its canonical path is its resolved parent
    // plus its own name.
    if (err == ENOENT && lstat_path(source, own) && S_ISLNK(own.st_mode)) {
      auto parent = parent_of(source);
      auto name = file_name_of(source);
      if (!parent) throw Error("Missing parent");
      if (!name) throw Error("Missing source name");
      int perr = 0;
      auto real_parent = realpath_of(parent->empty() ? std::string(".") : *parent, perr);
      if (!real_parent) throw Error(os_error_text(perr));
      canonical_source = join_path(*real_parent, *name);
    } else {
      throw Error(os_error_text(err));
    }
  }
  struct stat s {}, d {};
  // The same device and inode means the same file even under two names, as with hard links.
  if (stat_path(source, s) && stat_path(dest, d) && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    throw Error("Source and destination are identical");
  }
  std::string ancestor = dest, rest;
  struct stat a {};
  // The destination usually does not exist yet, so the walk climbs to its nearest existing
  // ancestor, collecting the missing names in rest. Example: dest /x/new/a with only /x existing
  // gives ancestor /x and rest "new/a", so canonical_dest is realpath("/x") + "/new/a".
  while (!lstat_path(ancestor, a)) {
    auto name = file_name_of(ancestor);
    auto parent = parent_of(ancestor);
    // An empty parent ends the walk with an error, so a relative destination with no existing
    // ancestor fails here.
    if (!name || !parent || parent->empty()) throw Error("Destination parent missing");
    rest = rest.empty() ? *name : join_path(*name, rest);
    ancestor = *parent;
  }
  auto real_ancestor = realpath_of(ancestor, err);
  if (!real_ancestor) throw Error(os_error_text(err));
  std::string canonical_dest = rest.empty() ? *real_ancestor : join_path(*real_ancestor, rest);
  struct stat cs {};
  bool source_is_dir = stat_path(canonical_source, cs) && S_ISDIR(cs.st_mode);
  // Copying folder /p into /p/sub, or /p/sub into /p, is refused; a file source is refused only
  // for an identical path.
  if (canonical_dest == canonical_source ||
      (source_is_dir && (within(canonical_dest, canonical_source) || within(canonical_source, canonical_dest)))) {
    throw Error("Destination overlaps the source");
  }
  struct stat own_dest {};
  if (lstat_path(dest, own_dest) && S_ISLNK(own_dest.st_mode)) {
    throw Error("Destination is a symbolic link: " + shown(dest));
  }
}

// Example: "/d/report.txt" yields "/d/report_copy1.txt", or the first free one of _copy2 to
// _copy999. A name without a dot, or starting with one, has no extension, so ".bashrc" gives
// ".bashrc_copy1". When all 999 names are taken, _copy1000 is answered unchecked.
std::string unique_copy_path(const std::string& path) {
  std::string folder = parent_of(path).value_or(".");
  if (folder.empty()) folder = ".";
  auto name = file_name_of(path);
  std::string stem = "copy", ext;
  if (name) {
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem = *name;
    } else {
      stem = name->substr(0, dot);
      ext = "." + name->substr(dot + 1);
    }
  }
  // Only the stem is made valid UTF-8; the folder and the extension stay as given.
  stem = utf8_lossy(stem);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = join_path(folder, stem + "_copy" + std::to_string(n) + ext);
    struct stat st {};
    if (!lstat_path(candidate, st)) return candidate;
  }
  return join_path(folder, stem + "_copy1000" + ext);
}

// The first n bytes of both files are compared in 1 MiB chunks. Either file ending before n bytes
// throws rather than answering false. An n of 0 answers true without opening anything.
bool files_have_prefix(const std::string& a, const std::string& b, uint64_t n) {
  if (n == 0) return true;
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa) throw Error("Open source failed: " + last_os_error_text());
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fb) throw Error("Open destination failed: " + last_os_error_text());
  ::posix_fadvise(fa.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(fb.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::vector<char> buf_a(kCompareChunk), buf_b(kCompareChunk);
  uint64_t remaining = n;
  while (remaining > 0) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(remaining, kCompareChunk));
    int err = 0;
    if (!read_exact(fa.get(), buf_a.data(), len, err)) throw Error("Read source failed: " + read_failure(err));
    if (!read_exact(fb.get(), buf_b.data(), len, err)) throw Error("Read destination failed: " + read_failure(err));
    if (std::memcmp(buf_a.data(), buf_b.data(), len) != 0) return false;
    remaining -= len;
  }
  return true;
}

bool files_equal(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (!stat_path(a, sa)) throw Error("Read source metadata failed: " + last_os_error_text());
  if (!stat_path(b, sb)) throw Error("Read destination metadata failed: " + last_os_error_text());
  // Different sizes mean unequal without reading; otherwise every byte is compared.
  if (sa.st_size != sb.st_size) return false;
  return files_have_prefix(a, b, static_cast<uint64_t>(sa.st_size));
}

void preserve_metadata(const std::string& source, const std::string& target, bool preserve_timestamps,
                       bool preserve_permissions) {
  // Permissions include the setuid, setgid and sticky bits (07777). Times are the source's access
  // and modification times, with links followed on both sides.
  if (!preserve_permissions && !preserve_timestamps) return;
  struct stat src {};
  if (preserve_permissions) {
    if (!stat_path(source, src)) throw Error("Read source permissions failed: " + last_os_error_text());
    if (::chmod(target.c_str(), src.st_mode & 07777) != 0) {
      throw Error("Preserve permissions failed: " + last_os_error_text());
    }
  }
  if (preserve_timestamps) {
    if (!stat_path(source, src)) throw Error("Preserve timestamps failed: " + last_os_error_text());
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
      throw Error("Preserve timestamps failed: " + last_os_error_text());
    }
  }
}

CopyOutcome copy_entry_inner(const std::string& source, const std::string& dest, const TransferOptions& options,
                             std::set<std::string>& visited) {
  // The source is classified first: a link counts as its target only with follow_symlinks. The
  // overwrite policy then meets any existing destination, the destination folder is ensured, and
  // the item is copied, its metadata optionally preserved and the copy verified.
  verify_copy_paths(source, dest);
  struct stat own {};
  if (!lstat_path(source, own)) throw Error("Read source failed: " + last_os_error_text());
  bool is_link = S_ISLNK(own.st_mode);
  struct stat kind = own;
  if (is_link && options.follow_symlinks && !stat_path(source, kind)) {
    throw Error("Resolve symlink failed: " + last_os_error_text());
  }
  bool source_is_dir = S_ISDIR(kind.st_mode);

  std::string target = dest;
  struct stat existing {};
  // An existing destination must be of the same kind, folder or not, as the source. Then skip
  // answers Skipped, and ask throws. rename picks a free sibling name, overwrite-older skips a
  // file whose destination is at least as new, and any other policy replaces.
  if (lstat_path(dest, existing)) {
    bool dest_is_dir = S_ISDIR(existing.st_mode);
    if (source_is_dir && !dest_is_dir) throw Error("Cannot copy folder " + shown(source) + " over a file.");
    if (!source_is_dir && dest_is_dir) throw Error("Cannot copy file " + shown(source) + " over a folder.");
    const std::string& policy = options.overwrite;
    if (policy == "skip") return CopyOutcome::Skipped;
    if (policy == "ask") {
      throw Error((source_is_dir ? "Destination exists: " : "Destination already exists: ") + shown(dest));
    }
    if (policy == "rename") {
      target = unique_copy_path(dest);
    } else if (policy == "overwrite-older" && !source_is_dir) {
      struct stat s {}, d {};
      if (stat_path(source, s) && stat_path(dest, d) && newer_or_equal(d.st_mtim, s.st_mtim)) {
        return CopyOutcome::Skipped;
      }
    }
  }

  // With create_dirs the missing parents are created; otherwise the parent must already be a
  // folder.
  if (auto parent = parent_of(target); parent && !parent->empty()) {
    if (options.create_dirs) {
      if (int e = make_dirs(*parent)) throw Error("Create dir failed: " + os_error_text(e));
    } else {
      struct stat p {};
      if (!stat_path(*parent, p) || !S_ISDIR(p.st_mode)) throw Error("Destination folder not found: " + shown(*parent));
    }
  }

  // Without follow_symlinks a link is copied as a link and returns before preserve_metadata, whose
  // calls would follow it.
  if (is_link && !options.follow_symlinks) {
    copy_symlink(source, target, options);
    return CopyOutcome::Copied;
  }
  if (source_is_dir) {
    copy_directory(source, target, options, visited);
  } else {
    copy_file(source, target, options);
  }
  preserve_metadata(source, target, options.preserve_timestamps, options.preserve_permissions);
  // This comparison reads the published target, for files only.
  if (!source_is_dir && options.verify_after_transfer && !files_equal(source, target)) {
    throw Error("Verification failed for " + shown(source));
  }
  return CopyOutcome::Copied;
}

// Each top-level call starts with an empty visited set.
CopyOutcome copy_entry(const std::string& source, const std::string& dest, const TransferOptions& options) {
  std::set<std::string> visited;
  return copy_entry_inner(source, dest, options, visited);
}

void fs_copy_dir(const std::string& from, const std::string& to, const std::optional<TransferOptions>& options) {
  // Both paths go through validate_operation_path before anything is read; absent options mean a
  // default TransferOptions.
  validate_operation_path(from);
  validate_operation_path(to);
  copy_entry(from, to, options.value_or(TransferOptions{}));
}

}  // namespace quarn::commands::filesystem
