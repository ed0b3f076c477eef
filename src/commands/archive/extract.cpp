// Extraction into a local folder, safe against hostile archives and against
// a target tree that changes underneath the run: every folder is opened
// relative to an open handle without following links, files are written
// without a name (or, where the file system has no unnamed files, to a
// hidden staging file) and published by a link or rename that never
// replaces, and a failed run removes what it created (only items that are
// still the very ones it created).
//
// A name the archive holds twice is extracted as its last member, as tar
// does: the later member takes the place of the file this run made for the
// earlier one (never of anything that was there before).
#include "commands/archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

#include "commands/archive/catalogue.h"
#include "platform/open_beneath.h"
#include "platform/rename_noreplace.h"
#include "platform/unnamed_file.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"

namespace quarn::commands::archive {

using services::archive::ByteReader;
using util::UniqueFd;

namespace {

constexpr size_t kCopyBuffer = 256 * 1024;

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

struct CreatedItem {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool directory = false;
};

// Plain names only: no empty, "." or ".." component.
bool plain_relative(const std::string& rel) {
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const size_t len = i - start;
    if (len == 0 || (len == 1 && rel[start] == '.') || (len == 2 && rel[start] == '.' && rel[start + 1] == '.'))
      return false;
    start = i + 1;
  }
  return true;
}

// The file a member is written to before it gets its name: unnamed where
// the file system allows, else a hidden staging name beside its place.
class StagedFile {
 public:
  StagedFile(int dir, const std::string& dest) : dir_(dir) {
    fd_ = platform::open_unnamed(dir, 0666);
    if (fd_) return;
    staging_ = ".quarn-" + new_uuid_v4();
    fd_ = UniqueFd(::openat(dir, staging_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd_) throw Error(format_text("Create file for {}: {}", {dest, last_os_error_text()}));
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_.get(); }
  // Gives the file its name; 0 or the errno (EEXIST when the name is taken).
  int publish(const std::string& name) {
    if (staging_.empty()) return platform::link_unnamed(fd_.get(), dir_, name.c_str());
    int err = platform::rename_noreplace_at(dir_, staging_.c_str(), dir_, name.c_str());
    if (err == 0) staging_.clear();
    return err;
  }
  // After a failure: the staging name goes (an unnamed file goes with its
  // descriptor). Throws when it cannot be removed.
  void discard(const std::string& failure) {
    fd_.reset();
    if (staging_.empty()) return;
    if (::unlinkat(dir_, staging_.c_str(), 0) != 0 && errno != ENOENT)
      throw Error(format_text("{}. Could not remove temporary file {}: {}", {failure, staging_, last_os_error_text()}));
    staging_.clear();
  }

 private:
  int dir_;
  UniqueFd fd_;
  std::string staging_;
};

class Extraction {
 public:
  explicit Extraction(const std::string& target_dir);

  const std::string& target() const { return target_; }
  // An open handle of the folder at `rel` below root, creating what is
  // missing. With `replace_own_file`, a file this run made at `rel` itself
  // (for an earlier member of the same name) gives way to the folder.
  UniqueFd directory(const std::string& rel, bool replace_own_file = false);
  // The same, held for the next files of that folder: a borrowed handle,
  // valid until the next call. The files of one folder go into the folder
  // that was opened for the first of them, which no link can redirect.
  int folder(const std::string& rel);
  void write_file(int dir, const std::string& dest, const std::string& name, const Member& m, ByteReader& data);
  // Removes the created items, newest first; answers the paths it could not remove.
  std::vector<std::string> roll_back();

 private:
  void created(std::string path, const struct stat& st, bool directory);
  // Whether this run created the item at `dest`.
  bool owns(const std::string& dest);
  // Removes what this run created at `dest` (named `name` in `dir`), when it
  // is still the very item it created (a folder only while empty).
  bool take_back(int dir, const std::string& name, const std::string& dest);

  UniqueFd root_;
  std::string target_;
  std::deque<CreatedItem> created_;  // a deque: owned_ views their paths
  // Path below root -> its entry of created_; made when first needed (a
  // name met twice), kept up to date from then on.
  std::unordered_map<std::string_view, size_t> owned_;
  bool indexed_ = false;
  std::vector<uint8_t> buffer_;
  std::optional<std::string> held_rel_;  // the folder held_ is, none when it must be opened again
  UniqueFd held_;
};

Extraction::Extraction(const std::string& target_dir) {
  if (target_dir.empty()) throw Error("Choose an extraction directory");
  std::string abs = target_dir;
  if (abs[0] != '/') {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) throw Error(wrap_error("Resolve extraction directory", last_os_error_text()));
    abs = std::string(buf) + "/" + abs;
  }
  std::vector<std::string> comps;
  for (auto& c : split_path(abs))
    if (c != ".") comps.push_back(c);
  auto render = [](const std::vector<std::string>& cs) {
    std::string s;
    for (const auto& c : cs) s += "/" + c;
    return s.empty() ? std::string("/") : s;
  };

  std::vector<std::string> missing;
  struct stat st {};
  for (;;) {
    std::string path = render(comps);
    if (::lstat(path.c_str(), &st) == 0) break;
    if (errno != ENOENT) throw Error(format_text("Inspect {}: {}", {path, last_os_error_text()}));
    if (comps.empty() || comps.back() == "..") throw Error("Invalid extraction directory");
    missing.push_back(comps.back());
    comps.pop_back();
  }
  std::string existing = render(comps);
  bool real_dir = S_ISDIR(st.st_mode);
  if (!real_dir && S_ISLNK(st.st_mode) && !missing.empty()) {
    struct stat followed {};
    real_dir = ::stat(existing.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
  }
  if (!real_dir) throw Error(format_text("Extraction target is not a real directory: {}", {existing}));
  std::string base = existing;
  if (!missing.empty()) {
    char* resolved = ::realpath(existing.c_str(), nullptr);
    if (!resolved) throw Error(wrap_error("Resolve target parent", last_os_error_text()));
    base = resolved;
    free(resolved);
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Error(wrap_error("Open extraction directory", last_os_error_text()));
  root_ = UniqueFd(fd);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) target_ = join(target_, *it);
}

void Extraction::created(std::string path, const struct stat& st, bool directory) {
  created_.push_back(CreatedItem{std::move(path), st.st_dev, st.st_ino, directory});
  if (indexed_) owned_[created_.back().path] = created_.size() - 1;
}

bool Extraction::owns(const std::string& dest) {
  if (!indexed_) {
    for (size_t i = 0; i < created_.size(); ++i)
      if (!created_[i].path.empty()) owned_[created_[i].path] = i;
    indexed_ = true;
  }
  return owned_.count(dest) > 0;
}

bool Extraction::take_back(int dir, const std::string& name, const std::string& dest) {
  if (!owns(dest)) return false;
  auto it = owned_.find(dest);
  CreatedItem& item = created_[it->second];
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != item.dev || st.st_ino != item.ino ||
      ::unlinkat(dir, name.c_str(), item.directory ? AT_REMOVEDIR : 0) != 0) {
    return false;
  }
  // A folder that went is not held for later files (the handle in use now
  // is its parent's, never its own).
  if (item.directory) held_rel_.reset();
  owned_.erase(it);
  item.path.clear();  // gone: nothing to roll back
  return true;
}

UniqueFd Extraction::directory(const std::string& rel, bool replace_own_file) {
  // Where every folder on the way stands, one call opens it without
  // following a link; otherwise (or for a bad name) the walk below.
  if (!rel.empty() && !replace_own_file && plain_relative(rel)) {
    if (UniqueFd fd = platform::open_folder_beneath(root_.get(), rel)) return fd;
  }
  int dup = ::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) throw Error(last_os_error_text());
  UniqueFd cur(dup);
  std::string so_far;
  const std::vector<std::string> parts = split_path(rel);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    if (c == "." || c == "..") throw Error("Invalid extraction directory");
    so_far = join(so_far, c);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::openat(cur.get(), c.c_str(), kFlags);
    if (fd < 0 && errno == ENOTDIR && replace_own_file && i + 1 == parts.size() &&
        take_back(cur.get(), c, so_far)) {
      errno = ENOENT;
    }
    if (fd < 0) {
      if (errno != ENOENT) throw Error(format_text("Open directory {}: {}", {so_far, last_os_error_text()}));
      bool made = ::mkdirat(cur.get(), c.c_str(), 0777) == 0;
      if (!made && errno != EEXIST)
        throw Error(format_text("Create directory {}: {}", {so_far, last_os_error_text()}));
      fd = ::openat(cur.get(), c.c_str(), kFlags);
      if (fd < 0) throw Error(format_text("Open directory {}: {}", {so_far, last_os_error_text()}));
      UniqueFd next(fd);
      if (made) {
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) throw Error(last_os_error_text());
        created(so_far, st, true);
      }
      cur = std::move(next);
      continue;
    }
    cur = UniqueFd(fd);
  }
  return cur;
}

int Extraction::folder(const std::string& rel) {
  if (!held_ || held_rel_ != rel) {
    held_.reset();
    held_rel_.reset();
    held_ = directory(rel);
    held_rel_ = rel;
  }
  return held_.get();
}

void Extraction::write_file(int dir, const std::string& dest, const std::string& name, const Member& m,
                            ByteReader& data) {
  // A large member's name is looked at first, so that its data are not
  // written only to be refused (small ones find out when published).
  struct stat there {};
  if (m.size > kCopyBuffer && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !owns(dest))
    throw Error(format_text("Extraction target already exists: {}", {dest}));
  StagedFile out(dir, dest);
  try {
    if (buffer_.empty()) buffer_.resize(kCopyBuffer);
    // Never copy more than the recorded size plus one byte: a member whose
    // data run on cannot fill the disk. The holes of a sparse member are
    // passed over, not written, so they stay holes.
    uint64_t copied = 0;
    bool holes = false;
    const uint64_t cap = m.size == UINT64_MAX ? m.size : m.size + 1;
    while (copied < cap) {
      size_t r;
      try {
        if (uint64_t hole = data.hole()) {
          copied += data.skip(std::min(hole, cap - copied));
          holes = true;
          continue;
        }
        r = data.read(buffer_.data(), static_cast<size_t>(std::min<uint64_t>(buffer_.size(), cap - copied)));
      } catch (const Error& e) {
        throw Error(format_text("Extract {}: {}", {dest, e.text()}));
      }
      if (r == 0) break;
      if (!(holes ? util::pwrite_all(out.fd(), buffer_.data(), r, static_cast<off_t>(copied))
                  : util::write_all(out.fd(), buffer_.data(), r))) {
        throw Error(format_text("Extract {}: {}", {dest, last_os_error_text()}));
      }
      copied += r;
    }
    if (copied != m.size) throw Error(format_text("Incomplete archive entry: {}", {dest}));
    if (holes && ::ftruncate(out.fd(), static_cast<off_t>(copied)) != 0)
      throw Error(format_text("Extract {}: {}", {dest, last_os_error_text()}));
    struct stat st {};
    if (::fstat(out.fd(), &st) != 0) throw Error(last_os_error_text());
    int err = out.publish(name);
    // An earlier member of the same name: this one takes its place.
    if (err == EEXIST && take_back(dir, name, dest)) err = out.publish(name);
    if (err == EEXIST) throw Error(format_text("Extraction target already exists: {}", {dest}));
    if (err != 0) throw Error(format_text("Publish {}: {}", {dest, platform::rename_noreplace_error_text(err)}));
    created(dest, st, false);
  } catch (const Error& e) {
    out.discard(e.text());
    throw;
  }
}

std::vector<std::string> Extraction::roll_back() {
  std::vector<std::string> failed;
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::vector<std::string> parts = split_path(it->path);
    if (parts.empty()) continue;  // taken back already
    std::string last = parts.back();
    parts.pop_back();
    int dup = ::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
      failed.push_back(it->path);
      continue;
    }
    UniqueFd cur(dup);
    int err = 0;
    for (const std::string& c : parts) {
      int fd = ::openat(cur.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        err = errno;
        break;
      }
      cur = UniqueFd(fd);
    }
    if (err == 0) {
      struct stat st {};
      if (::fstatat(cur.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
      } else if (st.st_dev != it->dev || st.st_ino != it->ino) {
        failed.push_back(it->path);
        continue;
      } else if (::unlinkat(cur.get(), last.c_str(), it->directory ? AT_REMOVEDIR : 0) != 0) {
        err = errno;
      }
    }
    if (err != 0 && err != ENOENT) failed.push_back(it->path);
  }
  return failed;
}

// True when path equals prefix or lies below it (component-wise); rest is
// what follows.
bool strip(const std::string& path, const std::string& prefix, std::string& rest) {
  if (prefix.empty()) {
    rest = path;
    return true;
  }
  if (path == prefix) {
    rest.clear();
    return true;
  }
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
    rest = path.substr(prefix.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

void archive_extract(const std::string& archive_path, const std::string& target_dir,
                     const std::optional<std::vector<std::string>>& files,
                     const std::optional<std::string>& strip_prefix) {
  std::optional<std::set<std::string>> selection;
  if (files) {
    selection.emplace();
    for (const std::string& f : *files) selection->insert(member_path(f));
  }
  std::set<std::string> met;
  const std::string prefix = member_path(trim_slashes(strip_prefix.value_or("")));

  Extraction run(target_dir);
  try {
    visit_archive(archive_path, [&](const Member& m, ByteReader& data) {
      if (m.path.empty()) return Visit::Continue;
      if (selection) {
        bool wanted = false;
        std::string p = m.path;
        for (;;) {
          if (selection->count(p)) {
            met.insert(p);
            wanted = true;
          }
          size_t slash = p.rfind('/');
          if (slash == std::string::npos) break;
          p.resize(slash);
        }
        if (!wanted) return Visit::Continue;
      }
      std::string rel;
      if (!strip(m.path, prefix, rel))
        throw Error(format_text("Entry is outside the selected archive folder: {}", {m.path}));
      switch (m.kind) {
        case MemberKind::Directory:
          run.directory(join(run.target(), rel), true);
          return Visit::Continue;
        case MemberKind::Other:
          throw Error(format_text("Unsupported archive entry type: {}", {m.path}));
        case MemberKind::File:
          break;
      }
      if (rel.empty()) throw Error("Archive file has no target name");
      std::string dest = join(run.target(), rel);
      size_t slash = dest.rfind('/');
      std::string parent = slash == std::string::npos ? "" : dest.substr(0, slash);
      std::string name = slash == std::string::npos ? dest : dest.substr(slash + 1);
      if (name.empty()) throw Error("Invalid archive file name");
      // The name is taken or free when the file is published: a link or
      // rename that never replaces tells, in the same step.
      run.write_file(run.folder(parent), dest, name, m, data);
      return Visit::Continue;
    });
    if (selection) {
      for (const std::string& s : *selection)
        if (!met.count(s)) throw Error(format_text("Archive entry not found: {}", {s}));
    }
    run.directory(run.target());
  } catch (...) {
    // Whatever ended the run, what it created goes again.
    std::vector<std::string> failed = run.roll_back();
    if (failed.empty()) throw;
    std::string text;
    try {
      throw;
    } catch (const Error& e) {
      text = e.text();
    } catch (const std::exception& e) {
      text = e.what();
    }
    std::string list;
    for (const auto& f : failed) list += (list.empty() ? "" : ", ") + f;
    throw Error(format_text("{}. Could not roll back: {}", {text, list}));
  }
}

}  // namespace quarn::commands::archive
