// Extraction into a local folder, safe against hostile archives and against
// a target tree that changes underneath the run: every folder is opened
// relative to an open handle without following links, files are written to a
// hidden staging file and published by a rename that never replaces, and a
// failed run removes what it created (only items that are still the very ones
// it created).
#include "commands/archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>

#include "commands/archive/catalogue.h"
#include "platform/rename_noreplace.h"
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

class Extraction {
 public:
  explicit Extraction(const std::string& target_dir);

  const std::string& target() const { return target_; }
  // An open handle of the folder at `rel` below root, creating what is missing.
  UniqueFd directory(const std::string& rel);
  void write_file(int dir, const std::string& dest, const std::string& name, const Member& m, ByteReader& data);
  // Removes the created items, newest first; answers the paths it could not remove.
  std::vector<std::string> roll_back();

 private:
  UniqueFd root_;
  std::string target_;
  std::vector<CreatedItem> created_;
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

UniqueFd Extraction::directory(const std::string& rel) {
  int dup = ::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) throw Error(last_os_error_text());
  UniqueFd cur(dup);
  std::string so_far;
  for (const std::string& c : split_path(rel)) {
    if (c == "." || c == "..") throw Error("Invalid extraction directory");
    so_far = join(so_far, c);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::openat(cur.get(), c.c_str(), kFlags);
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
        created_.push_back(CreatedItem{so_far, st.st_dev, st.st_ino, true});
      }
      cur = std::move(next);
      continue;
    }
    cur = UniqueFd(fd);
  }
  return cur;
}

void Extraction::write_file(int dir, const std::string& dest, const std::string& name, const Member& m,
                            ByteReader& data) {
  std::string staging = ".quarn-" + new_uuid_v4();
  int fd = ::openat(dir, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw Error(format_text("Create file for {}: {}", {dest, last_os_error_text()}));
  UniqueFd out(fd);
  bool staging_left = true;
  try {
    std::vector<uint8_t> buf(kCopyBuffer);
    // Never copy more than the recorded size plus one byte: a member whose
    // data run on cannot fill the disk.
    uint64_t copied = 0;
    const uint64_t cap = m.size == UINT64_MAX ? m.size : m.size + 1;
    while (copied < cap) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), cap - copied));
      size_t r;
      try {
        r = data.read(buf.data(), want);
      } catch (const Error& e) {
        throw Error(format_text("Extract {}: {}", {dest, e.text()}));
      }
      if (r == 0) break;
      if (!util::write_all(out.get(), buf.data(), r)) {
        throw Error(format_text("Extract {}: {}", {dest, last_os_error_text()}));
      }
      copied += r;
    }
    if (copied != m.size) throw Error(format_text("Incomplete archive entry: {}", {dest}));
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) throw Error(last_os_error_text());
    out.reset();
    int err = platform::rename_noreplace_at(dir, staging.c_str(), dir, name.c_str());
    if (err == 0) {
      staging_left = false;
      created_.push_back(CreatedItem{dest, st.st_dev, st.st_ino, false});
      return;
    }
    if (err == EEXIST) throw Error(format_text("Extraction target already exists: {}", {dest}));
    throw Error(format_text("Publish {}: {}", {dest, platform::rename_noreplace_error_text(err)}));
  } catch (const Error& e) {
    out.reset();
    if (staging_left && ::unlinkat(dir, staging.c_str(), 0) != 0 && errno != ENOENT)
      throw Error(format_text("{}. Could not remove temporary file {}: {}", {e.text(), staging, last_os_error_text()}));
    throw;
  }
}

std::vector<std::string> Extraction::roll_back() {
  std::vector<std::string> failed;
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::vector<std::string> parts = split_path(it->path);
    if (parts.empty()) continue;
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
          run.directory(join(run.target(), rel));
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
      UniqueFd dir = run.directory(parent);
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw Error(format_text("Extraction target already exists: {}", {dest}));
      if (errno != ENOENT)
        throw Error(format_text("Inspect extraction target {}: {}", {dest, last_os_error_text()}));
      run.write_file(dir.get(), dest, name, m, data);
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
