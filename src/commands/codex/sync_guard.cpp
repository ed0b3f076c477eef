/*
 * Guards each step of an agent's upload or sync plan by checking, right before it acts, that the
 * hosting profile, its connected server and the local base folder are still the ones recorded when
 * the plan was made, and that names and remote bases are acceptable for a sync. Local files are
 * reached through folder handles opened one component at a time without following links. Remote
 * files are reached by listing each folder from the remote base down. `guarded_version` ties these
 * together for a delete candidate: `sync_bases` and the allowed-path check come first, then the
 * counterpart on the other side must be absent, and only then is the candidate's SHA-256 version
 * taken, from the local file or from a private download.
 */
#include "commands/codex/sync_guard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "commands/codex/inspect.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/state.h"
#include "lib/app.h"
#include "models/hosting.h"
#include "models/remote_path.h"
#include "services/config_store.h"
#include "services/local/checksum.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

// The non-empty pieces of a '/'-separated path, or all pieces when `keep_empty`.
std::vector<std::string_view> split_slash(std::string_view text) {
  // Every piece is kept, empty ones included, and there is always at least one: "a//b/" gives "a",
  // "", "b", "", and "" gives a single "".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// O_NOFOLLOW with O_DIRECTORY makes opening a link fail instead of following it, and O_CLOEXEC
// keeps the handle out of child processes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes a private folder and what is in it when the scope ends.
struct TempFolder {
  std::string path;
  ~TempFolder() {
    // Errors are ignored so that the destructor never throws, even while an exception is already
    // unwinding the scope.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

bool valid_sync_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The single-byte check rejects separators, C0 controls and DEL; C1 controls need the two-byte
    // test below because they are encoded as two bytes.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

void validate_remote_base(std::string_view path) {
  static const char* kRefused = "Sync requires an absolute remote directory with valid components";
  if (path.empty() || path.front() != '/') throw Error(kRefused);
  // "/" is accepted before splitting, because trimming it leaves "" and the single empty piece
  // would fail `valid_sync_name`. "/a//b" is refused because of its empty middle piece.
  if (path == "/") return;
  for (auto piece : split_slash(trim_slashes(path))) {
    if (!valid_sync_name(piece)) throw Error(kRefused);
  }
}

bool opaque_remote(const models::FileItem& item) {
  // A listing that leaves the link flag unset cannot be classed, so it is refused instead of being
  // treated as an ordinary entry.
  if (!item.is_symlink) throw Error("Unknown file type in sync listing: " + item.name);
  bool special = false;
  if (item.permissions && !item.permissions->empty()) {
    std::string_view text = *item.permissions;
    if (text.front() == '+') text.remove_prefix(1);
    // At most 21 octal digits carry 63 bits and fit in uint64_t, so the shifts below never
    // overflow.
    bool octal = !text.empty() && text.size() <= 21;
    uint64_t mode = 0;
    for (char c : text) {
      if (c < '0' || c > '7') {
        octal = false;
        break;
      }
      mode = mode * 8 + static_cast<uint64_t>(c - '0');
    }
    if (octal) {
      // These are the POSIX file-type bits: "40755" gives 4 (a folder) and "100644" gives 8 (a
      // file), neither special, while "120777" gives 10 (a link), which is special. A text that is
      // not octal, such as "rwxr-xr-x", leaves only the link flag to decide.
      uint64_t type = (mode >> 12) & 0xF;
      special = type != 0 && type != 4 && type != 8;
    }
  }
  return *item.is_symlink || special;
}

std::set<std::string> protected_paths(const std::vector<SyncEntry>& local, const std::vector<SyncEntry>& remote,
                                      std::vector<std::string>& risks) {
  std::set<std::string> out;
  for (const auto* side : {&local, &remote}) {
    for (const auto& entry : *side) {
      // Each kind is checked in turn, and the insertion succeeds only for a path not yet in the
      // set, so a path flagged on both sides, or under two kinds, gets exactly one risk note.
      if (entry.existence_unknown && out.insert(entry.relative_path).second) {
        risks.push_back("Hidden name the server cannot say is there or not excluded: " + entry.relative_path);
      } else if (entry.opaque && out.insert(entry.relative_path).second) {
        risks.push_back("Link or special file and its subtree excluded: " + entry.relative_path);
      } else if (entry.hard_linked && out.insert(entry.relative_path).second) {
        risks.push_back("File with several hard links excluded: " + entry.relative_path);
      }
    }
  }
  std::unordered_map<std::string_view, bool> remote_dirs;
  // The views point into `remote`, which outlives the map. When a relative path appears twice,
  // `emplace` keeps the first entry.
  for (const auto& entry : remote) remote_dirs.emplace(entry.relative_path, entry.is_dir);
  for (const auto& entry : local) {
    auto it = remote_dirs.find(entry.relative_path);
    if (it == remote_dirs.end() || it->second == entry.is_dir) continue;
    if (!is_protected(entry.relative_path, out)) throw Error("File/directory conflict in sync: " + entry.relative_path);
  }
  return out;
}

bool is_protected(std::string_view relative_path, const std::set<std::string>& protected_set) {
  std::string_view path = relative_path;
  while (true) {
    // The path and then each ancestor is tried, ending with the empty path: "a/b/c" checks
    // "a/b/c", "a/b", "a" and then "".
    if (protected_set.count(std::string(path))) return true;
    if (path.empty()) return false;
    size_t slash = path.rfind('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
}

std::string hosting_identity(const std::string& hosting_id) {
  for (const auto& config : services::config_store::load_hostings()) {
    // The identity is the whole saved profile as compact JSON, so changing any saved field makes
    // the string comparison in `check_plan_host` fail.
    if (config.id == hosting_id) return to_json_text(models::to_json(config));
  }
  throw Error("Hosting profile not found");
}

RootIdentity root_identity(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a base replaced by a link to a folder
  // fails the directory test below.
  if (::lstat(path.c_str(), &st) != 0) throw Error(wrap_error("Inspect sync root", last_os_error_text()));
  if (!S_ISDIR(st.st_mode)) throw Error("Sync root is no longer a directory");
  return RootIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void record_plan_session(App& app, CodexPlan& plan) {
  if (!plan.hosting_id) return;
  for (const auto& config : services::config_store::load_hostings()) {
    if (config.id != *plan.hosting_id) continue;
    plan.hosting_name = config.name;
    auto live = services::sessions::open_session_endpoint(services::sessions::open_sessions(app), config.id);
    // Without an open session, the endpoint the stored profile would connect to is recorded, so a
    // later `same_session` check still has something to compare.
    plan.session = live ? *live : services::sessions::profile_endpoint(models::to_stored(config));
    return;
  }
  throw Error("Hosting profile not found");
}

bool same_session(const CodexPlan& plan, const services::sessions::SessionEndpoint& live) {
  if (!plan.session) return false;
  const auto& planned = *plan.session;
  // The host key is compared only when the plan recorded one; a plan without a key accepts any key
  // the live session has.
  return planned.protocol == live.protocol && planned.host == live.host && planned.port == live.port &&
         planned.user == live.user && planned.url == live.url && (!planned.host_key || planned.host_key == live.host_key);
}

void check_plan_host(App& app, const CodexPlan& plan) {
  if (!plan.hosting_id) throw Error("Plan is missing hostingId");
  std::string current = hosting_identity(*plan.hosting_id);
  if (!plan.host_identity || *plan.host_identity != current) {
    throw Error("Hosting changed after the plan was prepared. Create a new plan.");
  }
  // A hosting with no open session passes this step; only a live session on a different endpoint
  // is refused here.
  auto live = services::sessions::open_session_endpoint(services::sessions::open_sessions(app), *plan.hosting_id);
  if (live && !same_session(plan, *live)) throw Error(kOtherServer);
  // Only plans that recorded a local root identity, which `check_plan_host` takes to be sync
  // plans, have their local folder compared by device and inode.
  if (!plan.local_root_identity) return;
  if (!plan.local_base_path) throw Error("Missing sync root");
  if (root_identity(*plan.local_base_path) != *plan.local_root_identity) {
    throw Error("The local directory has been replaced. Create a new sync plan.");
  }
}

std::string admit_remote_path(App& app, const std::optional<std::string>& hosting_id, std::string_view path) {
  return admit_remote_target(app, hosting_id, path).path;
}

AdmittedRemotePath admit_remote_target(App& app, const std::optional<std::string>& hosting_id, std::string_view path) {
  CodexActiveContext context = app.state<CodexBridgeState>().active_context();
  const std::string folder = models::normalize_remote_path(context.active_remote_path.value_or("/"), "/");
  std::string normalized = models::normalize_remote_path(path, folder);
  // When the interface reports no hosting, any hosting is admitted; otherwise it must equal the
  // plan's, and an unset `hosting_id` never matches a reported one.
  const bool same_hosting = !context.active_hosting_id || hosting_id == context.active_hosting_id;
  if (!same_hosting || !models::remote_path_within(normalized, folder)) {
    throw Error("Remote path is outside the active remote folder: " + normalized);
  }
  return {normalized, folder};
}

SyncBases sync_bases(const CodexPlan& plan) {
  if (!plan.local_base_path) throw Error("Missing local base");
  if (!plan.remote_base_path) throw Error("Missing remote base");
  if (!plan.hosting_id) throw Error("Missing hosting");
  return SyncBases{*plan.local_base_path, *plan.remote_base_path, *plan.hosting_id};
}

std::optional<util::UniqueFd> local_parent(const std::string& base, std::string_view relative) {
  std::string canonical = canonicalize(base);
  std::vector<std::string_view> given, real;
  for (auto piece : split_slash(base)) {
    if (!piece.empty()) given.push_back(piece);
  }
  for (auto piece : split_slash(canonical)) {
    if (!piece.empty()) real.push_back(piece);
  }
  // Empty pieces are dropped on both sides, so "/a//b/" matches a canonical "/a/b". A base reached
  // through a link or written with "." or ".." components differs from its canonical form and is
  // refused.
  if (given != real) throw Error("Local sync root changed: " + base);
  util::UniqueFd dir(::open(base.c_str(), kFolderFlags));
  if (!dir) throw Error(last_os_error_text());
  if (relative.empty()) throw Error("Invalid local sync path");
  std::vector<std::string_view> names = split_slash(relative);
  // The last component is the target itself, so only the folders above it are opened: for
  // "x/y/f.txt" the walk opens "x" and then "y".
  names.pop_back();
  for (auto name : names) {
    util::UniqueFd next(::openat(dir.get(), std::string(name).c_str(), kFolderFlags));
    if (!next) {
      // Only a missing folder means "not there". A folder replaced by a link fails O_NOFOLLOW or
      // O_DIRECTORY with another error and throws.
      if (errno == ENOENT) return std::nullopt;
      throw Error(format_text("Open sync parent for {}: {}", {relative, last_os_error_text()}));
    }
    dir = std::move(next);
  }
  return dir;
}

namespace {

// The last component of a relative path (empty when it ends in '/').
std::string last_name(std::string_view relative) {
  size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

}  // namespace

bool local_present(const std::string& base, std::string_view relative) {
  auto parent = local_parent(base, relative);
  if (!parent) return false;
  std::string name = last_name(relative);
  if (name.empty()) throw Error("Invalid sync file");
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link count as present even when its target is missing.
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error(format_text("Check local counterpart {}: {}", {relative, last_os_error_text()}));
}

std::optional<SyncFileVersion> local_version(const std::string& base, std::string_view relative) {
  auto parent = local_parent(base, relative);
  if (!parent) return std::nullopt;
  std::string name = last_name(relative);
  if (name.empty()) throw Error("Invalid sync filename");
  return local_version_at(parent->get(), name, relative);
}

std::optional<SyncFileVersion> local_version_at(int dir, const std::string& name, std::string_view relative) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test below then
  // rejects. O_NOFOLLOW makes a link at the final name fail the open.
  util::UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(format_text("Open sync file {}: {}", {relative, last_os_error_text()}));
  }
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) throw Error(last_os_error_text());
  if (!S_ISREG(before.st_mode)) throw Error(format_text("Expected a regular file: {}", {relative}));
  SyncFileVersion version;
  uint64_t read = 0;
  try {
    version.sha256 = services::local::digest_hex(file.get(), EVP_sha256(), "Digest setup failed", &read);
  } catch (const Error& e) {
    throw Error(format_text("Read {}: {}", {relative, e.text()}));
  }
  struct stat after {};
  if (::fstat(file.get(), &after) != 0) throw Error(last_os_error_text());
  // The status is read before and after hashing. A 10-byte file that grows to 12 bytes during the
  // read gives read = 12, which differs from before.st_size = 10, so it throws instead of
  // returning a hash of mixed content.
  if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
      read != static_cast<uint64_t>(before.st_size) || read != static_cast<uint64_t>(after.st_size)) {
    throw Error(format_text("File changed while reading: {}", {relative}));
  }
  // `modified` keeps whole seconds, while the nanoseconds go into the local identity so that later
  // comparisons can be exact.
  version.modified = static_cast<int64_t>(before.st_mtim.tv_sec);
  version.local_identity = LocalFileIdentity{static_cast<uint64_t>(before.st_dev), static_cast<uint64_t>(before.st_ino),
                                             static_cast<int64_t>(before.st_mtim.tv_nsec)};
  version.size = read;
  return version;
}

std::optional<models::FileItem> remote_probe(App& app, const std::string& hosting_id, const std::string& base,
                                             std::string_view relative) {
  const std::string full = models::join_remote_path(base, relative);
  std::vector<std::string_view> names = split_slash(trim_slashes(relative));
  // The base itself (or a folder above it) may be reached through a link:
  // the person chose it. Only what lies below it is judged.
  std::string folder = base;
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<models::FileItem> listed;
    try {
      listed = remote_listing(app, hosting_id, folder, true);
    } catch (const Error& e) {
      // Only a failure listing the base itself is reported as the root disappearing; failures
      // deeper down are rethrown unchanged.
      if (i == 0) throw Error(wrap_error("Remote sync root disappeared: " + base, e.text()));
      throw;
    }
    const models::FileItem* found = nullptr;
    for (const auto& item : listed) {
      if (item.name != names[i]) continue;
      if (found) throw Error("Ambiguous sync path: " + full);
      found = &item;
    }
    // A hidden name the listing may have left out is asked about itself.
    std::optional<models::FileItem> asked;
    // A dot-name missing from the listing is asked about directly, because listings may omit
    // hidden entries.
    if (!found && names[i].front() == '.') {
      const std::string path = models::join_remote_path(folder, names[i]);
      asked = services::sessions::with_remote(
          app, hosting_id, [&](services::transfer::RemoteFiles& r) { return r.unlisted_entry(path); });
      if (asked) found = &*asked;
    }
    if (!found) return std::nullopt;
    // A link or special entry anywhere on the way, the last component included, is refused, so the
    // probe never passes through one. An entry with no link flag throws from `opaque_remote`.
    if (opaque_remote(*found)) throw Error("Ambiguous sync path: " + full);
    if (i + 1 == names.size()) return *found;
    // Only intermediate components must be folders; the final entry is returned whatever it is,
    // and the callers judge its kind.
    if (!found->is_directory) throw Error("Sync parent is no longer a directory: " + full);
    folder = models::join_remote_path(folder, names[i]);
  }
  return std::nullopt;
}

std::optional<SyncFileVersion> remote_version(App& app, const std::string& hosting_id, const std::string& base,
                                              std::string_view relative) {
  auto entry = remote_probe(app, hosting_id, base, relative);
  if (!entry) return std::nullopt;
  if (entry->is_directory) throw Error(format_text("Expected a remote file: {}", {relative}));
  const std::string full = models::join_remote_path(base, relative);
  std::error_code ec;
  std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);
  if (ec) temp_root = "/tmp";
  std::string pattern = (temp_root / "quarn-verify-XXXXXX").string();
  // mkdtemp creates a new folder that only the current user can enter, so the downloaded content
  // cannot be swapped by another user. TempFolder removes it on every exit, thrown errors
  // included.
  if (!::mkdtemp(pattern.data())) throw Error(wrap_error("Create verification directory", last_os_error_text()));
  TempFolder folder{pattern};
  const std::string target = folder.path + "/content";
  if (!is_valid_utf8(target)) throw Error("Invalid temporary path");
  remote_download_file(app, hosting_id, full, target);
  util::UniqueFd file = open_regular_file(target);
  SyncFileVersion version;
  uint64_t read = 0;
  version.sha256 = services::local::digest_hex(file.get(), EVP_sha256(), "Digest setup failed", &read);
  // The downloaded size is compared with the listed size; a file that changed between listing and
  // download without changing size is not caught here.
  if (read != entry->size) throw Error("Remote file changed during verification: " + full);
  version.modified = parse_modified_time(entry->modified);
  version.size = read;
  return version;
}

SyncFileVersion guarded_version(App& app, const CodexPlan& plan, std::string_view relative, bool local) {
  SyncBases bases = sync_bases(plan);
  resolve_allowed_local_path(app, bases.local_base);
  std::optional<SyncFileVersion> version;
  if (local) {
    // The counterpart is checked before the candidate is hashed: for a local candidate, the remote
    // side must still lack the path, and for a remote one, the local side must.
    if (remote_probe(app, bases.hosting_id, bases.remote_base, relative)) {
      throw Error(format_text("Remote counterpart now exists: {}", {relative}));
    }
    version = local_version(bases.local_base, relative);
  } else {
    if (local_present(bases.local_base, relative)) {
      throw Error(format_text("Local counterpart now exists: {}", {relative}));
    }
    version = remote_version(app, bases.hosting_id, bases.remote_base, relative);
  }
  if (!version) throw Error(format_text("Delete candidate has disappeared: {}", {relative}));
  return *version;
}

}  // namespace quarn::commands::codex
