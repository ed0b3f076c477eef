#include "commands/codex/path_policy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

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

std::string resolve_allowed_local_path(App& app, const std::string& path) {
  std::string canonical;
  try {
    canonical = canonicalize(path);
  } catch (const Error& e) {
    throw Error(wrap_error("Resolve local path failed", e.text()));
  }
  std::vector<std::string> roots = raw_roots(app);
  if (roots.empty()) throw Error(kNoContext);
  if (!inside_any(canonical, roots)) throw Error(kOutside);
  return utf8_lossy(canonical);
}

std::string resolve_allowed_local_path_for_write(App& app, const std::string& path) {
  refuse_nul(path);
  struct stat st{};
  if (stat_ok(path, false, st)) {
    std::string canonical = resolve_allowed_local_path(app, path);
    // Any difference means a relative start, a ".." or a link on the way.
    if (parts_of(canonical) != parts_of(path)) throw Error("Refusing to write through a link: " + path);
    if (!stat_ok(path, false, st)) throw Error(last_os_error_text());
    if (!S_ISREG(st.st_mode)) throw Error("Expected a regular download target: " + path);
    return canonical;
  }

  Parts target = parts_of(path);
  if (!target.absolute || has_parent_step(target)) {
    throw Error("Local write path must be an absolute path without parent traversal");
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
