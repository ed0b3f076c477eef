#include "commands/codex/path_policy.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <optional>

#include "commands/codex/state.h"
#include "lib/app.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

// A path as the file system reads it: whether it starts at "/", and its
// components without the empty ones (doubled or trailing '/') and ".".
struct Parts {
  bool absolute = false;
  std::vector<std::string_view> names;
  bool operator==(const Parts&) const = default;
};

Parts parts_of(std::string_view path) {
  Parts out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(pos, slash - pos);
    if (!piece.empty() && piece != ".") out.names.push_back(piece);
    pos = slash + 1;
  }
  return out;
}

bool has_parent_step(const Parts& p) {
  return std::find(p.names.begin(), p.names.end(), std::string_view("..")) != p.names.end();
}

std::string joined(const Parts& p, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += '/';
    out += p.names[i];
  }
  return out.empty() ? "/" : out;
}

// A path with a NUL byte cannot be given to the system as it stands: it would
// name a shorter path than the one that was checked.
void refuse_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw Error(os_error_text(EINVAL));
}

bool stat_ok(const std::string& path, bool follow, struct stat& st) {
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool inside_any(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (path_is_inside(path, root)) return true;
  }
  return false;
}

constexpr const char* kNoContext =
    "No active Quarn local context is available. Open the target folder in a Quarn local panel first.";
constexpr const char* kOutside = "Local path is outside the active Quarn local context";
constexpr std::string_view kThroughLink = "Local path goes through a link: ";
constexpr const char* kWriteOutside = "Local write path is outside the active Quarn local context";

// The canonical roots as the system spells them (not yet made UTF-8).
std::vector<std::string> raw_roots(App& app) {
  std::vector<std::string> out;
  auto add = [&](const std::string& candidate) {
    if (candidate.empty() || candidate.find('\0') != std::string::npos) return;
    try {
      out.push_back(canonicalize(candidate));
    } catch (const Error&) {
    }
  };
  for (const auto& root : app.state<CodexBridgeState>().active_context().local_roots) add(root);
  if (const char* extra = std::getenv(kAllowedRootsVariable)) {
    std::string_view rest = extra;
    for (;;) {
      size_t colon = rest.find(':');
      add(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    auto pa = parts_of(a).names, pb = parts_of(b).names;
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

bool same_components(std::string_view a, std::string_view b) {
  Parts pa = parts_of(a), pb = parts_of(b);
  return pa.absolute == pb.absolute && pa.names == pb.names;
}

std::string canonicalize(const std::string& path) {
  refuse_nul(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) throw Error(last_os_error_text());
  return resolved.get();
}

bool path_is_inside(std::string_view path, std::string_view root) {
  Parts p = parts_of(path), r = parts_of(root);
  if (p.absolute != r.absolute || r.names.size() > p.names.size()) return false;
  return std::equal(r.names.begin(), r.names.end(), p.names.begin());
}

std::vector<std::string> allowed_local_roots(App& app) {
  std::vector<std::string> out;
  for (const auto& root : raw_roots(app)) out.push_back(utf8_lossy(root));
  return out;
}

namespace {

constexpr int kPathFlags = O_PATH | O_CLOEXEC;

// Set once openat2 turned out to be missing (or by a test).
std::atomic<bool> openat2_missing{false};

// openat2 where the kernel has it: 1 opened (fd set), 0 refused (errno set),
// -1 not available.
int try_openat2(int dir, const std::string& relative, int& fd) {
  std::atomic<bool>& missing = openat2_missing;
  if (missing.load(std::memory_order_relaxed)) return -1;
  struct open_how how {};
  how.flags = kPathFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The kernel answers EAGAIN when a rename anywhere on the system ran while
  // it resolved a ".." beneath the root: asked again, and after a few such
  // answers the component walk (which never races that way) takes over.
  for (int attempt = 0; attempt < 8; ++attempt) {
    long r = ::syscall(SYS_openat2, dir, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (r >= 0) {
      fd = static_cast<int>(r);
      return 1;
    }
    if (errno == EAGAIN || errno == EINTR) continue;
    if (errno == ENOSYS || errno == EPERM) {
      // Not there, or refused by a seccomp filter: never asked again.
      missing.store(true, std::memory_order_relaxed);
      return -1;
    }
    return 0;
  }
  return -1;
}

// One component at a time, each opened without following a link, ".."
// stepping back through the folders already open and never above `dir`.
int open_by_components(int dir, const std::string& relative) {
  std::vector<util::UniqueFd> stack;
  stack.emplace_back(::openat(dir, ".", kPathFlags | O_DIRECTORY));
  if (!stack.back()) return -1;
  Parts parts = parts_of(relative);
  for (size_t i = 0; i < parts.names.size(); ++i) {
    std::string name(parts.names[i]);
    if (name == "..") {
      if (stack.size() == 1) {
        errno = EXDEV;
        return -1;
      }
      stack.pop_back();
      continue;
    }
    util::UniqueFd next(::openat(stack.back().get(), name.c_str(), kPathFlags | O_NOFOLLOW));
    if (!next) return -1;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (i + 1 < parts.names.size() && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    stack.push_back(std::move(next));
  }
  return stack.back().release();
}

// The canonical path of an open handle, from the kernel's record of it.
std::string handle_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) throw Error(last_os_error_text());
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);
  }
}

// The root (of `roots`) that `path` names by its leading components, and
// the rest of the path (which may hold ".." steps); none when it names none.
std::optional<std::pair<std::string, std::string>> split_at_root(const std::string& path,
                                                                 const std::vector<std::string>& roots) {
  Parts p = parts_of(path);
  if (!p.absolute) return std::nullopt;
  const std::string* best = nullptr;
  size_t best_size = 0;
  for (const auto& root : roots) {
    Parts r = parts_of(root);
    if (r.names.size() > p.names.size() || !std::equal(r.names.begin(), r.names.end(), p.names.begin())) continue;
    if (!best || r.names.size() > best_size) {
      best = &root;
      best_size = r.names.size();
    }
  }
  if (!best) return std::nullopt;
  std::string rest;
  for (size_t i = best_size; i < p.names.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += p.names[i];
  }
  return std::make_pair(*best, rest);
}

LocalHandle finish_handle(int fd) {
  LocalHandle out;
  out.fd = util::UniqueFd(fd);
  if (::fstat(fd, &out.st) != 0) throw Error(wrap_error("Resolve local path failed", last_os_error_text()));
  out.path = utf8_lossy(handle_path(fd));
  return out;
}

}  // namespace

void walk_components_for_test(bool on) { openat2_missing.store(on, std::memory_order_relaxed); }

int open_beneath(int dir, const std::string& relative) {
  int fd = -1;
  int r = try_openat2(dir, relative, fd);
  if (r == 1) return fd;
  if (r == 0) return -1;
  return open_by_components(dir, relative);
}

util::UniqueFd reopen_handle(int path_fd, int flags) {
  std::string link = "/proc/self/fd/" + std::to_string(path_fd);
  util::UniqueFd fd(::open(link.c_str(), flags | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw Error(last_os_error_text());
  return fd;
}

std::string several_links_text(const std::string& shown) {
  return shown + " has several hard links; Quarn does not show it to the agent";
}

util::UniqueFd open_checked_regular(const LocalHandle& handle) {
  if (S_ISDIR(handle.st.st_mode)) throw Error(os_error_text(EISDIR));
  if (!S_ISREG(handle.st.st_mode)) throw Error("Not a regular file");
  if (handle.st.st_nlink > 1) throw Error(several_links_text(handle.path));
  util::UniqueFd fd = reopen_handle(handle.fd.get(), O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(last_os_error_text());
  // The same inode by construction; a link added since is refused all the same.
  if (st.st_dev != handle.st.st_dev || st.st_ino != handle.st.st_ino || !S_ISREG(st.st_mode)) {
    throw Error("Not a regular file");
  }
  if (st.st_nlink > 1) throw Error(several_links_text(handle.path));
  return fd;
}

namespace {

// Where a path leads as far as it exists: its links followed (40 at most)
// and its "." and ".." steps taken, like its canonical form; from the first
// component that does not exist on, the rest as written. A relative path
// starts at the current folder.
std::string resolve_as_far_as_it_exists(const std::string& path) {
  std::vector<std::string> pending;  // components still to take, the next last
  auto push_components = [&pending](std::string_view text) {
    Parts parts = parts_of(text);
    for (auto it = parts.names.rbegin(); it != parts.names.rend(); ++it) pending.emplace_back(*it);
  };
  std::vector<std::string> current;  // the components taken so far
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) {
      for (auto name : parts_of(cwd).names) current.emplace_back(name);
    }
  }
  push_components(path);
  auto text_of = [&current] {
    std::string out;
    for (const auto& name : current) out += "/" + name;
    return out.empty() ? std::string("/") : out;
  };
  int links = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      if (!current.empty()) current.pop_back();
      continue;
    }
    current.push_back(name);
    if (missing) continue;
    struct stat st {};
    if (::lstat(text_of().c_str(), &st) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(text_of().c_str(), target.data(), target.size());
    if (n < 0 || ++links > 40) {
      missing = true;
      continue;
    }
    target.resize(static_cast<size_t>(n));
    current.pop_back();
    if (!target.empty() && target.front() == '/') current.clear();
    push_components(target);
  }
  return text_of();
}

}  // namespace

LocalHandle open_allowed_local(App& app, const std::string& path) {
  auto resolve_failed = [](const std::string& text) { return Error(wrap_error("Resolve local path failed", text)); };
  if (path.find('\0') != std::string::npos) throw resolve_failed(os_error_text(EINVAL));
  std::vector<std::string> roots = raw_roots(app);
  if (roots.empty()) throw Error(kNoContext);
  // The canonical form of a path that does not open below its root as
  // written; a path that leads outside the roots is refused with the same
  // text whether or not it exists, so that the agent cannot probe the disk.
  auto canonical_or_refuse = [&]() -> std::string {
    try {
      std::string canonical = canonicalize(path);
      if (!inside_any(canonical, roots)) throw Error(kOutside);
      return canonical;
    } catch (const Error& e) {
      if (e.text() == kOutside || !inside_any(resolve_as_far_as_it_exists(path), roots)) throw Error(kOutside);
      throw resolve_failed(e.text());
    }
  };
  // Opens `rest` below `root`; a refused link or way out is told apart from
  // a missing entry by where the path leads.
  auto open_in = [&](const std::string& root, const std::string& rest) -> LocalHandle {
    util::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) throw resolve_failed(last_os_error_text());
    int fd = open_beneath(dir.get(), rest);
    if (fd >= 0) return finish_handle(fd);
    int err = errno;
    if (err != ELOOP && err != EXDEV) throw resolve_failed(os_error_text(err));
    canonical_or_refuse();
    // Where it leads is allowed, but not the way: a ".." out of the root it
    // starts in, or a link.
    if (err == EXDEV) {
      throw Error(format_text("Local path leaves {} through \"..\": {}", {utf8_lossy(root), utf8_lossy(path)}));
    }
    throw Error(std::string(kThroughLink) + utf8_lossy(path));
  };
  if (auto split = split_at_root(path, roots)) return open_in(split->first, split->second);
  // A path that reaches a root another way (a relative path, or a link above
  // the root): its canonical form must lie in a root, and is opened there.
  auto split = split_at_root(canonical_or_refuse(), roots);
  if (!split) throw Error(kOutside);
  return open_in(split->first, split->second);
}

std::string resolve_allowed_local_path(App& app, const std::string& path) {
  return open_allowed_local(app, path).path;
}

std::string resolve_allowed_local_path_for_write(App& app, const std::string& path) {
  refuse_nul(path);
  // The shape and the place first: a target outside the roots is refused
  // with the same text whether or not it exists.
  Parts target = parts_of(path);
  if (!target.absolute || has_parent_step(target)) {
    throw Error("Local write path must be an absolute path without parent traversal");
  }
  if (!inside_any(resolve_as_far_as_it_exists(path), raw_roots(app))) throw Error(kWriteOutside);
  struct stat st{};
  if (stat_ok(path, false, st)) {
    std::string canonical;
    try {
      canonical = resolve_allowed_local_path(app, path);
    } catch (const Error& e) {
      if (e.text().rfind(kThroughLink, 0) == 0) throw Error("Refusing to write through a link: " + path);
      throw;
    }
    // Any difference means a relative start, a ".." or a link on the way.
    if (parts_of(canonical) != parts_of(path)) throw Error("Refusing to write through a link: " + path);
    if (!stat_ok(path, false, st)) throw Error(last_os_error_text());
    if (!S_ISREG(st.st_mode)) throw Error("Expected a regular download target: " + path);
    return canonical;
  }

  if (target.names.empty()) throw Error("Local path is missing parent directory");
  // The nearest existing ancestor, links followed for the test.
  std::optional<std::string> ancestor;
  for (size_t count = target.names.size() - 1;; --count) {
    std::string candidate = joined(target, count);
    if (stat_ok(candidate, true, st)) {
      ancestor = candidate;
      break;
    }
    if (count == 0) break;
  }
  if (!ancestor) throw Error("Local path has no existing parent directory");
  std::string canonical;
  try {
    canonical = canonicalize(*ancestor);
  } catch (const Error& e) {
    throw Error(wrap_error("Resolve local parent", e.text()));
  }
  if (parts_of(canonical) != parts_of(*ancestor)) {
    throw Error("Refusing to write through a linked parent: " + *ancestor);
  }
  if (!inside_any(canonical, raw_roots(app))) throw Error(kWriteOutside);
  return utf8_lossy(path);
}

std::string safe_join_local_path(const std::string& base, const std::string& relative) {
  std::string canonical;
  try {
    canonical = canonicalize(base);
  } catch (const Error& e) {
    throw Error(wrap_error("Resolve local base failed", e.text()));
  }
  Parts rel = parts_of(relative);
  if (rel.absolute || has_parent_step(rel) || relative.find('\0') != std::string::npos) {
    throw Error("Remote relative path cannot be mapped safely to a local path");
  }
  std::string out = utf8_lossy(canonical);
  if (out.back() != '/') out += '/';
  out += relative;
  return out;
}

}  // namespace quarn::commands::codex
