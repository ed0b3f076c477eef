#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/rename_noreplace.h"
#include "platform/trash.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::platform {

namespace {

struct TrashFailure {
  std::string reason;
};

[[noreturn]] void fail_os(const std::string& what, int err) {
  throw TrashFailure{what.empty() ? os_error_text(err) : what + ": " + os_error_text(err)};
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string parent_of(const std::string& abs) {
  auto slash = abs.find_last_of('/');
  return slash == 0 ? "/" : abs.substr(0, slash);
}

// A folder of the Trash that we own: created 0700 when missing; refused when
// it is a link, not a folder, or someone else's.
void ensure_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail_os("cannot create " + path, errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) fail_os("cannot read " + path, errno);
  if (!S_ISDIR(st.st_mode)) throw TrashFailure{path + " is not a folder"};
  if (st.st_uid != ::geteuid()) throw TrashFailure{path + " belongs to another user"};
}

struct TrashDir {
  std::string root;       // holds files/ and info/
  std::string topdir;     // empty for the home Trash: Path= is then absolute
};

void ensure_trash_layout(const TrashDir& t) {
  ensure_private_folder(t.root);
  ensure_private_folder(join(t.root, "files"));
  ensure_private_folder(join(t.root, "info"));
}

std::optional<std::string> home_trash_root() {
  auto app = app_data_dir();  // {data home}/com.quarn.desktop
  if (!app) return std::nullopt;
  return join(app->parent_path().string(), "Trash");
}

// Creates the missing folders of the data home on the way to its Trash.
void ensure_parents(const std::string& path) {
  std::string partial;
  size_t pos = 1;
  while (true) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) break;
    partial = path.substr(0, next);
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail_os("cannot create " + partial, errno);
    pos = next + 1;
  }
}

// The top folder of the mount that holds `folder` (a canonical path on the
// device `dev`), where the mount table cannot be read: the highest ancestor
// still on that device.
std::string mount_top(const std::string& folder, dev_t dev) {
  std::string cur = folder;
  while (cur != "/") {
    std::string up = parent_of(cur);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    cur = up;
  }
  return cur;
}

// The volume's Trash: $topdir/.Trash/$UID when an administrator prepared
// $topdir/.Trash (a real folder with the sticky bit), else $topdir/.Trash-$UID.
TrashDir volume_trash(const std::string& topdir) {
  std::string uid = std::to_string(::geteuid());
  std::string shared = join(topdir, ".Trash");
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    TrashDir t{join(shared, uid), topdir};
    try {
      ensure_trash_layout(t);
      return t;
    } catch (const TrashFailure&) {
      // Fall through to the per-user folder.
    }
  }
  TrashDir t{join(topdir, ".Trash-" + uid), topdir};
  ensure_trash_layout(t);
  return t;
}

// Percent-encoding of a path for the Path= key: every byte outside the
// unreserved set and '/' is written as %XX.
std::string encode_trash_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The name under files/ and info/: the entry's own name, then "name.2",
// "name.3"... Long names are cut (at a character boundary) so that the info
// file's name stays within the file system's limit.
std::string candidate_name(const std::string& name, unsigned n) {
  std::string suffix = n == 1 ? "" : "." + std::to_string(n);
  size_t limit = NAME_MAX - std::string(".trashinfo").size() - suffix.size();
  std::string base = name;
  if (base.size() > limit) {
    // Cut, then drop a character the cut split in two.
    bool split = (static_cast<unsigned char>(base[limit]) & 0xC0) == 0x80;
    base.resize(limit);
    while (split && !base.empty()) {
      unsigned char last = static_cast<unsigned char>(base.back());
      base.pop_back();
      if ((last & 0xC0) != 0x80) break;
    }
  }
  return base + suffix;
}

// Moves `item` (canonical folder + own name) into the Trash `t`. The info file
// is claimed first with an exclusive create, so two deletes never share a
// name; the entry then moves by a rename that never replaces anything.
void move_into(const TrashDir& t, const std::string& item, const std::string& name) {
  std::string original = item;
  if (!t.topdir.empty() && t.topdir != "/") original = item.substr(t.topdir.size() + 1);
  else if (!t.topdir.empty()) original = item.substr(1);
  std::string info_text =
      "[Trash Info]\nPath=" + encode_trash_path(original) + "\nDeletionDate=" + deletion_date() + "\n";
  std::string files = join(t.root, "files"), info = join(t.root, "info");
  for (unsigned n = 1; n < 10000; ++n) {
    std::string candidate = candidate_name(name, n);
    std::string info_path = join(info, candidate + ".trashinfo");
    util::UniqueFd fd(::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      fail_os("cannot write " + info_path, errno);
    }
    bool written = util::write_all(fd.get(), info_text);
    int write_err = errno;
    if (fd.close() != 0 && written) {
      written = false;
      write_err = errno;
    }
    if (!written) {
      ::unlink(info_path.c_str());
      fail_os("cannot write " + info_path, write_err);
    }
    int err = rename_noreplace(item, join(files, candidate));
    if (err == 0) return;
    ::unlink(info_path.c_str());
    if (err == EEXIST || err == ENOTEMPTY) continue;  // an orphan without info: next name
    throw TrashFailure{rename_noreplace_error_text(err)};
  }
  throw TrashFailure{"no free name in " + files};
}

}  // namespace

void move_to_trash(const std::string& path) {
  std::string shown = utf8_lossy(path);
  try {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
      char cwd[PATH_MAX];
      if (!::getcwd(cwd, sizeof cwd)) fail_os("cannot read the current folder", errno);
      abs = join(cwd, abs);
    }
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    std::string name = abs.substr(abs.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") throw TrashFailure{"it has no name"};

    char* real = ::realpath(parent_of(abs).c_str(), nullptr);
    if (!real) fail_os("", errno);
    std::string folder(real);
    ::free(real);
    std::string item = join(folder, name);

    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) fail_os("", errno);
    struct stat folder_st {};
    if (::stat(folder.c_str(), &folder_st) != 0) fail_os("", errno);
    // The entry moves by a rename, which never leaves its mount: a bind
    // mount of the home file system shares its device, not its Trash.
    const std::vector<MountEntry> mounts = current_mounts();
    if (folder_st.st_dev != st.st_dev || (!mounts.empty() && mount_point_of(mounts, item) == item)) {
      throw TrashFailure{"it is the top folder of a mounted volume"};
    }
    const std::string top = mounts.empty() ? mount_top(folder, st.st_dev) : mount_point_of(mounts, folder);

    auto home_root = home_trash_root();
    if (home_root) {
      std::string trash = *home_root;
      if (item == trash || trash.rfind(item + "/", 0) == 0) throw TrashFailure{"it holds the Trash itself"};
      if (item.rfind(trash + "/", 0) == 0) throw TrashFailure{"it is already in the Trash"};
      struct stat data_st {};
      // The data home may not exist yet: the folder holding it decides.
      std::string probe = parent_of(trash);
      while (::stat(probe.c_str(), &data_st) != 0 && probe != "/") probe = parent_of(probe);
      bool same_mount = data_st.st_dev == st.st_dev;
      if (same_mount && !mounts.empty()) {
        char* real_probe = ::realpath(probe.c_str(), nullptr);
        same_mount = real_probe && mount_point_of(mounts, real_probe) == top;
        ::free(real_probe);
      }
      if (same_mount) {
        ensure_parents(trash);
        TrashDir t{trash, ""};
        ensure_trash_layout(t);
        move_into(t, item, name);
        return;
      }
    }

    TrashDir t;
    try {
      t = volume_trash(top);
    } catch (const TrashFailure& f) {
      throw TrashFailure{"this volume has no usable Trash (" + f.reason + ")"};
    }
    if (item == t.root || t.root.rfind(item + "/", 0) == 0) throw TrashFailure{"it holds the Trash itself"};
    if (item.rfind(t.root + "/", 0) == 0) throw TrashFailure{"it is already in the Trash"};
    move_into(t, item, name);
  } catch (const TrashFailure& f) {
    throw Error("Cannot move \"" + shown + "\" to the Trash: " + f.reason);
  }
}

}  // namespace quarn::platform
