#include "services/local/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rename_noreplace.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "services/local/operation_path.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::local {

namespace {

using models::TransferOptions;

constexpr size_t kCompareChunk = 1 << 20;

// The folders that hold a source entry and its destination while a folder's
// entries are copied: their canonical paths, and descriptors with which each
// call looks up one name rather than a whole path. A destination folder below
// the copy's root was opened by name in its parent's (`parent`), without
// following a link, and is checked to stand there still before a file of it
// is given its name.
struct KnownFolders {
  std::string source;
  std::string dest;
  int source_fd;
  int dest_fd;
  const KnownFolders* parent = nullptr;
  std::string dest_name;
  dev_t dest_device = 0;
  ino_t dest_inode = 0;
};

// Throws "Destination changed during transfer: {path}" when a destination
// folder between the copy's root and `known` was moved or replaced.
void verify_known(const KnownFolders* known, const std::string& path) {
  for (const KnownFolders* k = known; k && k->parent; k = k->parent) {
    struct stat st {};
    if (::fstatat(k->parent->dest_fd, k->dest_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != k->dest_device || st.st_ino != k->dest_inode) {
      throw Error("Destination changed during transfer: " + path_text(path));
    }
  }
}

// What a failure of one file's copy was about: its source and destination.
std::string copying(const std::string& source, const std::string& target) {
  return " (copying " + path_text(source) + " to " + path_text(target) + ")";
}

// Where a file is named: a folder descriptor (AT_FDCWD for a whole path) and
// the name relative to it.
struct Place {
  int dir;
  std::string name;
};
Place place_of(const std::string& path, int dir_fd) {
  if (dir_fd >= 0) {
    if (auto name = file_name_of(path)) return Place{dir_fd, *name};
  }
  return Place{AT_FDCWD, path};
}

CopyOutcome copy_entry_at(const std::string& source, const std::string& dest, const TransferOptions& options,
                          std::set<std::string>& visited, const KnownFolders* known);

// The own status of a source and its destination as the path check read them.
struct Seen {
  struct stat source;
  bool dest_exists;
  struct stat dest;
};
std::optional<Seen> check_paths(const std::string& source, const std::string& dest, const KnownFolders* known);

bool lstat_path(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }
bool stat_path(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// `inner` lies inside `outer` or equals it, component by component.
bool within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Creates a folder and its missing ancestors; an existing folder is fine.
int make_dirs(const std::string& path) {
  if (path.empty()) return 0;
  struct stat existing {};
  if (stat_path(path, existing) && S_ISDIR(existing.st_mode)) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  if (err != ENOENT) return err;
  auto parent = parent_of(path);
  if (!parent || parent->empty() || *parent == path) return err;
  if (int e = make_dirs(*parent)) return e;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  if (err == EEXIST) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  return err;
}

// A new temporary file beside the target, gone unless it was published.
// Where the file system offers it the file has no name until it is published
// (O_TMPFILE): nothing half-written can be left behind under any name, and
// publishing costs one link rather than a create and a rename. Elsewhere it
// is a fresh ".tmp" file beside the target, renamed into place.
class TempFile {
 public:
  TempFile(const std::string& folder, int folder_fd)
      : folder_(folder), dir_(folder_fd >= 0 ? folder_fd : AT_FDCWD) {
    name_ = ".tmp" + random_alnum(6);
    path_ = join_path(folder_, name_);
    fd_ = util::UniqueFd(::openat(dir_, folder_fd >= 0 ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_) {
      anonymous_ = true;
      return;
    }
    for (int i = 0; i < 65536; ++i) {
      if (i > 0) {
        name_ = ".tmp" + random_alnum(6);
        path_ = join_path(folder_, name_);
      }
      fd_ = util::UniqueFd(::openat(dir_, rel(name_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd_ || errno != EEXIST) break;
    }
    if (!fd_) throw Error("Create destination file failed: " + os_error_text(errno));
  }
  ~TempFile() {
    fd_.reset();
    if (!anonymous_ && !published_) ::unlinkat(dir_, rel(name_).c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_.get(); }

  // Puts the file in place under `to`, replacing an existing entry only when
  // `replace` is set. Answers 0 or the errno of the failure.
  int publish(const Place& to, bool replace) {
    int err = 0;
    if (!anonymous_) {
      close();
      err = replace ? (::renameat(dir_, rel(name_).c_str(), to.dir, to.name.c_str()) == 0 ? 0 : errno)
                    : platform::rename_noreplace_at(dir_, rel(name_).c_str(), to.dir, to.name.c_str());
    } else {
      err = link_to(to.dir, to.name);
      if (err == EEXIST && replace) {
        // A replacing publish: a name of its own first, then one rename.
        err = link_to(dir_, rel(name_));
        for (int i = 0; err == EEXIST && i < 64; ++i) {
          name_ = ".tmp" + random_alnum(6);
          path_ = join_path(folder_, name_);
          err = link_to(dir_, rel(name_));
        }
        if (err == 0 && ::renameat(dir_, rel(name_).c_str(), to.dir, to.name.c_str()) != 0) {
          err = errno;
          ::unlinkat(dir_, rel(name_).c_str(), 0);
        }
      }
      if (err == 0) close();
    }
    if (err == 0) published_ = true;
    return err;
  }

 private:
  std::string rel(const std::string& name) const { return dir_ == AT_FDCWD ? join_path(folder_, name) : name; }
  int link_to(int dir, const std::string& name) const {
    if (::linkat(fd_.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    return ::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }
  void close() {
    if (fd_.close() != 0) throw Error("Write destination failed: " + os_error_text(errno));
  }

  std::string folder_;
  int dir_;
  std::string name_;
  std::string path_;
  util::UniqueFd fd_;
  bool anonymous_ = false;
  bool published_ = false;
};

// Reads exactly `len` bytes at `offset`; false at an early end of file.
bool read_exact(int fd, char* buf, size_t len, uint64_t offset, int& err) {
  ssize_t n = util::pread_all(fd, buf, len, static_cast<off_t>(offset));
  err = n < 0 ? errno : 0;
  return n == static_cast<ssize_t>(len);
}

std::string read_failure(int err) { return err == 0 ? std::string("failed to fill whole buffer") : os_error_text(err); }

// Whether the first `n` bytes of two open files are equal, read from their
// starts through two fixed buffers.
bool fds_have_prefix(int a, int b, uint64_t n) {
  if (n > kCompareChunk) {
    ::posix_fadvise(a, 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(b, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  thread_local std::vector<char> buf_a(kCompareChunk), buf_b(kCompareChunk);
  for (uint64_t offset = 0; offset < n;) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(n - offset, kCompareChunk));
    int err = 0;
    if (!read_exact(a, buf_a.data(), len, offset, err)) throw Error("Read source failed: " + read_failure(err));
    if (!read_exact(b, buf_b.data(), len, offset, err)) throw Error("Read destination failed: " + read_failure(err));
    if (std::memcmp(buf_a.data(), buf_b.data(), len) != 0) return false;
    offset += len;
  }
  return true;
}

// The copy just written against the open source: same size, same bytes.
bool copy_matches(int source_fd, int copy_fd) {
  struct stat a {}, b {};
  if (::fstat(source_fd, &a) != 0) throw Error("Read source metadata failed: " + last_os_error_text());
  if (::fstat(copy_fd, &b) != 0) throw Error("Read destination metadata failed: " + last_os_error_text());
  return a.st_size == b.st_size && fds_have_prefix(source_fd, copy_fd, static_cast<uint64_t>(a.st_size));
}

// Copies a regular file through a temporary file beside the target. The
// permission bits and, when asked, the times are set on the temporary file,
// so the target appears complete in one rename.
void copy_file_steps(const std::string& source, const std::string& target, const TransferOptions& options,
                     const KnownFolders* known);

void copy_file(const std::string& source, const std::string& target, const TransferOptions& options,
               const KnownFolders* known) {
  try {
    copy_file_steps(source, target, options, known);
  } catch (const Error& e) {
    throw Error(e.text() + copying(source, target));
  }
}

void copy_file_steps(const std::string& source, const std::string& target, const TransferOptions& options,
                     const KnownFolders* known) {
  auto parent = parent_of(target);
  if (!parent) throw Error("Destination parent missing");
  Place from = place_of(source, known ? known->source_fd : -1);
  Place to = place_of(target, known ? known->dest_fd : -1);
  // Non-blocking open: a pipe must fail the copy, not hang it.
  util::UniqueFd in(::openat(from.dir, from.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) {
    int err = errno;
    struct stat st {};
    if (::fstatat(from.dir, from.name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
      throw Error("A regular file is required");
    }
    throw Error("Open source failed: " + os_error_text(err));
  }
  struct stat src {};
  if (::fstat(in.get(), &src) != 0) throw Error(last_os_error_text());
  if (!S_ISREG(src.st_mode)) throw Error("A regular file is required");
  uint64_t size = static_cast<uint64_t>(src.st_size);
  if (size > kCompareChunk) ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  TempFile temp(parent->empty() ? std::string(".") : *parent, known ? known->dest_fd : -1);
  struct stat dst {};
  uint64_t offset = 0;
  if (options.resume && ::fstatat(to.dir, to.name.c_str(), &dst, 0) == 0 && S_ISREG(dst.st_mode) &&
      dst.st_size < src.st_size && files_have_prefix(source, target, static_cast<uint64_t>(dst.st_size))) {
    util::UniqueFd existing(::openat(to.dir, to.name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!existing) throw Error("Open destination failed: " + last_os_error_text());
    copy_bytes(existing.get(), temp.fd(), static_cast<uint64_t>(dst.st_size));
    offset = static_cast<uint64_t>(::lseek(temp.fd(), 0, SEEK_CUR));
    if (::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw Error(last_os_error_text());
  }
  copy_bytes(in.get(), temp.fd(), size - std::min(size, offset));
  if (::fchmod(temp.fd(), src.st_mode & 0777) != 0) throw Error("Set permissions failed: " + last_os_error_text());
  if (options.preserve_permissions && (src.st_mode & 07000) && ::fchmod(temp.fd(), src.st_mode & 07777) != 0) {
    throw Error("Preserve permissions failed: " + last_os_error_text());
  }
  if (options.preserve_timestamps) {
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::futimens(temp.fd(), times) != 0) throw Error("Preserve timestamps failed: " + last_os_error_text());
  }
  if (options.verify_after_transfer && !copy_matches(in.get(), temp.fd())) throw Error("Copy verification failed");
  verify_known(known, target);
  if (int err = temp.publish(to, !models::never_replaces(options.policy()))) {
    throw Error("failed to persist temporary file: " + os_error_text(err));
  }
}

// A link inside a folder being copied: made under a hidden name in the held
// destination folder, then moved onto its name there.
void copy_symlink_at(const std::string& text, const std::string& target, const TransferOptions& options,
                     const KnownFolders& known) {
  auto name = file_name_of(target);
  if (!name) throw Error("Destination parent missing");
  std::string staged;
  for (int i = 0; i < 64; ++i) {
    staged = ".tmp" + random_alnum(6);
    if (::symlinkat(text.c_str(), known.dest_fd, staged.c_str()) == 0) break;
    if (errno != EEXIST) throw Error("Create symlink failed: " + last_os_error_text());
    staged.clear();
  }
  if (staged.empty()) throw Error("Create symlink failed: " + os_error_text(EEXIST));
  struct Cleanup {
    int dir;
    std::string name;
    ~Cleanup() { ::unlinkat(dir, name.c_str(), 0); }
  } cleanup{known.dest_fd, staged};
  verify_known(&known, target);
  int err = models::never_replaces(options.policy())
                ? platform::rename_noreplace_at(known.dest_fd, staged.c_str(), known.dest_fd, name->c_str())
                : (::renameat(known.dest_fd, staged.c_str(), known.dest_fd, name->c_str()) == 0 ? 0 : errno);
  if (err != 0) throw Error("Publish symlink failed: " + os_error_text(err));
}

void copy_symlink(const std::string& source, const std::string& target, const TransferOptions& options,
                  const KnownFolders* known) {
  auto text = read_link(source);
  if (!text) throw Error("Read symlink failed: " + last_os_error_text());
  if (known) return copy_symlink_at(*text, target, options, *known);
  auto parent = parent_of(target);
  if (!parent) throw Error("Destination parent missing");
  std::string folder = create_unique_dir(parent->empty() ? std::string(".") : *parent, ".tmp", 0700);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      ::unlink(join_path(path, "link").c_str());
      ::rmdir(path.c_str());
    }
  } cleanup{folder};
  std::string staged = join_path(folder, "link");
  if (::symlink(text->c_str(), staged.c_str()) != 0) throw Error("Create symlink failed: " + last_os_error_text());
  int err = models::never_replaces(options.policy())
                ? platform::rename_noreplace(staged, target)
                : (::rename(staged.c_str(), target.c_str()) == 0 ? 0 : errno);
  if (err != 0) throw Error("Publish symlink failed: " + os_error_text(err));
}

// Makes (or, merging, takes) the destination folder `target` and copies the
// source folder's entries into it. Below the copy's root (`parent` set) the
// folder is made and opened by name in its parent's descriptor, never through
// a link put in its place.
void copy_directory(const std::string& source, const std::string& target, const TransferOptions& options,
                    std::set<std::string>& visited, const KnownFolders* parent) {
  int err = 0;
  auto canonical_source = canonical_path(source, err);
  std::string key = canonical_source.value_or(source);
  if (visited.count(key)) throw Error("Symlink cycle detected while copying: " + path_text(source));
  visited.insert(key);
  std::optional<std::string> name = parent ? file_name_of(target) : std::nullopt;
  util::UniqueFd target_fd;
  std::optional<std::string> canonical_target;
  if (name) {
    if (::mkdirat(parent->dest_fd, name->c_str(), 0777) != 0 &&
        (errno != EEXIST || models::never_replaces(options.policy()))) {
      throw Error("Create dir failed: " + last_os_error_text() + copying(source, target));
    }
    target_fd.reset(::openat(parent->dest_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target_fd) {
      if (errno == ELOOP || errno == ENOTDIR) throw Error("Destination changed during transfer: " + path_text(target));
      throw Error("Create dir failed: " + last_os_error_text() + copying(source, target));
    }
    canonical_target = join_path(parent->dest, *name);
  } else {
    if (models::never_replaces(options.policy())) {
      if (::mkdir(target.c_str(), 0777) != 0) throw Error("Create dir failed: " + last_os_error_text());
    } else if (int e = make_dirs(target)) {
      throw Error("Create dir failed: " + os_error_text(e));
    }
    target_fd.reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target_fd) canonical_target = canonical_path(target, err);
  }
  util::DirStream dir(::opendir(source.c_str()));
  if (!dir) throw Error("Read dir failed: " + last_os_error_text() + copying(source, target));
  std::optional<KnownFolders> known;
  if (canonical_source && canonical_target) {
    known = KnownFolders{*canonical_source, *canonical_target, ::dirfd(dir.get()), target_fd.get(), parent,
                         name.value_or(std::string())};
    struct stat own {};
    if (::fstat(target_fd.get(), &own) == 0) {
      known->dest_device = own.st_dev;
      known->dest_inode = own.st_ino;
    }
  } else if (name) {
    // A folder held by its descriptor alone: no path lookups below it.
    throw Error("Read dir failed: " + os_error_text(err) + copying(source, target));
  }
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir.get());
    if (!ent) {
      if (errno != 0) throw Error("Entry error: " + last_os_error_text());
      break;
    }
    std::string entry(ent->d_name);
    if (entry == "." || entry == "..") continue;
    copy_entry_at(join_path(source, entry), join_path(target, entry), options, visited, known ? &*known : nullptr);
  }
  visited.erase(key);
  if (name && (options.preserve_permissions || options.preserve_timestamps)) {
    // Set through the folder's own descriptor, where it stands now.
    verify_known(&*known, target);
    struct stat src {};
    if (!stat_path(source, src)) throw Error("Read source permissions failed: " + last_os_error_text());
    if (options.preserve_permissions && ::fchmod(target_fd.get(), src.st_mode & 07777) != 0) {
      throw Error("Preserve permissions failed: " + last_os_error_text() + copying(source, target));
    }
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (options.preserve_timestamps && ::futimens(target_fd.get(), times) != 0) {
      throw Error("Preserve timestamps failed: " + last_os_error_text() + copying(source, target));
    }
  }
}

}  // namespace

void verify_copy_paths(const std::string& source, const std::string& dest) {
  int err = 0;
  std::string canonical_source;
  if (auto real = canonical_path(source, err)) {
    canonical_source = *real;
  } else {
    struct stat own {};
    if (err == ENOENT && lstat_path(source, own) && S_ISLNK(own.st_mode)) {
      auto parent = parent_of(source);
      auto name = file_name_of(source);
      if (!parent) throw Error("Missing parent");
      if (!name) throw Error("Missing source name");
      int perr = 0;
      auto real_parent = canonical_path(parent->empty() ? std::string(".") : *parent, perr);
      if (!real_parent) throw Error(os_error_text(perr));
      canonical_source = join_path(*real_parent, *name);
    } else {
      throw Error(os_error_text(err));
    }
  }
  struct stat s {}, d {};
  if (stat_path(source, s) && stat_path(dest, d) && s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
    throw Error("Source and destination are identical");
  }
  std::string ancestor = dest, rest;
  struct stat a {};
  while (!lstat_path(ancestor, a)) {
    auto name = file_name_of(ancestor);
    auto parent = parent_of(ancestor);
    if (!name || !parent || parent->empty()) throw Error("Destination parent missing");
    rest = rest.empty() ? *name : join_path(*name, rest);
    ancestor = *parent;
  }
  auto real_ancestor = canonical_path(ancestor, err);
  if (!real_ancestor) throw Error(os_error_text(err));
  std::string canonical_dest = rest.empty() ? *real_ancestor : join_path(*real_ancestor, rest);
  struct stat cs {};
  bool source_is_dir = stat_path(canonical_source, cs) && S_ISDIR(cs.st_mode);
  if (canonical_dest == canonical_source ||
      (source_is_dir && (within(canonical_dest, canonical_source) || within(canonical_source, canonical_dest)))) {
    throw Error("Destination overlaps the source");
  }
  struct stat own_dest {};
  if (lstat_path(dest, own_dest) && S_ISLNK(own_dest.st_mode)) {
    throw Error("Destination is a symbolic link: " + path_text(dest));
  }
}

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
  stem = utf8_lossy(stem);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = join_path(folder, stem + "_copy" + std::to_string(n) + ext);
    struct stat st {};
    if (!lstat_path(candidate, st)) return candidate;
  }
  return join_path(folder, stem + "_copy1000" + ext);
}

bool files_have_prefix(const std::string& a, const std::string& b, uint64_t n) {
  if (n == 0) return true;
  util::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa) throw Error("Open source failed: " + last_os_error_text());
  util::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fb) throw Error("Open destination failed: " + last_os_error_text());
  return fds_have_prefix(fa.get(), fb.get(), n);
}

bool files_equal(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (!stat_path(a, sa)) throw Error("Read source metadata failed: " + last_os_error_text());
  if (!stat_path(b, sb)) throw Error("Read destination metadata failed: " + last_os_error_text());
  if (sa.st_size != sb.st_size) return false;
  return files_have_prefix(a, b, static_cast<uint64_t>(sa.st_size));
}

void preserve_metadata(const std::string& source, const std::string& target, bool preserve_timestamps,
                       bool preserve_permissions) {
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
  return copy_entry_at(source, dest, options, visited, nullptr);
}

CopyOutcome copy_entry(const std::string& source, const std::string& dest, const TransferOptions& options) {
  std::set<std::string> visited;
  return copy_entry_inner(source, dest, options, visited);
}

void fs_copy_dir(const std::string& from, const std::string& to, const std::optional<TransferOptions>& options) {
  validate_operation_path(from);
  validate_operation_path(to);
  copy_entry(from, to, options.value_or(TransferOptions{}));
}

namespace {

CopyOutcome copy_entry_at(const std::string& source, const std::string& dest, const TransferOptions& options,
                          std::set<std::string>& visited, const KnownFolders* known) {
  std::optional<Seen> seen = check_paths(source, dest, known);
  struct stat own {};
  if (seen) {
    own = seen->source;
  } else if (!lstat_path(source, own)) {
    throw Error("Read source failed: " + last_os_error_text());
  }
  bool is_link = S_ISLNK(own.st_mode);
  struct stat kind = own;
  if (is_link && options.follow_symlinks && !stat_path(source, kind)) {
    throw Error("Resolve symlink failed: " + last_os_error_text());
  }
  bool source_is_dir = S_ISDIR(kind.st_mode);

  std::string target = dest;
  struct stat existing {};
  bool dest_exists = seen ? seen->dest_exists : lstat_path(dest, existing);
  if (seen && dest_exists) existing = seen->dest;
  if (dest_exists) {
    bool dest_is_dir = S_ISDIR(existing.st_mode);
    if (source_is_dir && !dest_is_dir) throw Error("Cannot copy folder " + path_text(source) + " over a file.");
    if (!source_is_dir && dest_is_dir) throw Error("Cannot copy file " + path_text(source) + " over a folder.");
    // A folder is merged whatever its time.
    auto not_older = [&] { return !source_is_dir && dest_not_older(source, dest); };
    switch (models::resolve_conflict(options.policy(), not_older)) {
      case models::ConflictAction::Skip: return CopyOutcome::Skipped;
      case models::ConflictAction::Refuse:
        throw Error((source_is_dir ? "Destination exists: " : "Destination already exists: ") + path_text(dest));
      case models::ConflictAction::Rename: target = unique_copy_path(dest); break;
      case models::ConflictAction::Proceed: break;  // replace a file, merge into a folder
    }
  }

  // Inside a folder being copied the parent is that folder's fresh copy.
  if (auto parent = parent_of(target); !known && parent && !parent->empty()) {
    if (options.create_dirs) {
      if (int e = make_dirs(*parent)) throw Error("Create dir failed: " + os_error_text(e));
    } else {
      struct stat p {};
      if (!stat_path(*parent, p) || !S_ISDIR(p.st_mode)) throw Error("Destination folder not found: " + path_text(*parent));
    }
  }

  if (is_link && !options.follow_symlinks) {
    copy_symlink(source, target, options, known);
    return CopyOutcome::Copied;
  }
  if (source_is_dir) {
    copy_directory(source, target, options, visited, known);
    // A folder below the copy's root got its metadata through its descriptor.
    if (!known) preserve_metadata(source, target, options.preserve_timestamps, options.preserve_permissions);
  } else {
    copy_file(source, target, options, known);
  }
  if (!source_is_dir && options.verify_after_transfer && !files_equal(source, target)) {
    throw Error("Verification failed for " + path_text(source));
  }
  return CopyOutcome::Copied;
}

// Within a folder being copied the canonical folders are known: an entry that
// is not a link, going to a destination that is not a link, needs no path
// resolution. Everything else takes the full check.
std::optional<Seen> check_paths(const std::string& source, const std::string& dest, const KnownFolders* known) {
  if (known) {
    struct stat own {}, dest_own {};
    auto source_name = file_name_of(source), dest_name = file_name_of(dest);
    if (source_name && dest_name &&
        ::fstatat(known->source_fd, source_name->c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(own.st_mode)) {
      bool dest_exists = ::fstatat(known->dest_fd, dest_name->c_str(), &dest_own, AT_SYMLINK_NOFOLLOW) == 0;
      if (!dest_exists || !S_ISLNK(dest_own.st_mode)) {
        if (dest_exists && own.st_dev == dest_own.st_dev && own.st_ino == dest_own.st_ino) {
          throw Error("Source and destination are identical");
        }
        std::string canonical_source = join_path(known->source, *source_name);
        std::string canonical_dest = join_path(known->dest, *dest_name);
        if (canonical_dest == canonical_source ||
            (S_ISDIR(own.st_mode) &&
             (within(canonical_dest, canonical_source) || within(canonical_source, canonical_dest)))) {
          throw Error("Destination overlaps the source");
        }
        return Seen{own, dest_exists, dest_own};
      }
    }
  }
  verify_copy_paths(source, dest);
  return std::nullopt;
}

}  // namespace

}  // namespace quarn::services::local
