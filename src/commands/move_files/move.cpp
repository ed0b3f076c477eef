/*
 * Moves a file or folder so that the source is deleted only after a verified copy exists at the
 * destination. fs_move first tries a non-replacing rename. When that fails with EXDEV, it
 * snapshots the source into a Manifest, copies it into a hidden staging folder beside the target,
 * compares a snapshot of the copy, renames the copy into place, flushes it and calls
 * remove_verified. A Manifest maps each relative path to its kind, SHA-256 digest and identity.
 * remove_verified moves the source to a hidden name, re-checks every entry and deletes children
 * before parents, and puts the source back on any mismatch. fs_move_manifest and fs_finish_move
 * split the snapshot and the removal across two commands, with the manifest carried as JSON.
 */
#include "commands/move_files/move.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rename_noreplace.h"
#include "services/local/checksum.h"
#include "services/local/copy.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "services/local/operation_path.h"
#include "util/error.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::move_files {

namespace local = services::local;

namespace {

using services::local::join_path;
using services::local::parent_of;
using models::TransferOptions;

// Widened to uint64_t so that to_string formats every device number as one unsigned decimal.
std::string device_text(dev_t dev) { return std::to_string(static_cast<uint64_t>(dev)); }

// Adds `rel` (empty for the root itself) and, for a folder, each child under a "/"-joined key. For
// example, "/x" holding file "a" and folder "d" with file "e" gives the keys "", "a", "d" and
// "d/e". inspect throws on a link or special file, so one such entry anywhere fails the whole
// walk.
void walk(const std::string& root, const std::string& rel, Manifest& out) {
  std::string path = rel.empty() ? root : join_path(root, rel);
  Entry entry = inspect(path);
  bool directory = entry.directory;
  out.emplace(rel, std::move(entry));
  if (!directory) return;
  util::DirStream dir(::opendir(path.c_str()));
  if (!dir) throw Error("IO error for operation on " + local::path_text(path) + ": " + last_os_error_text());
  for (;;) {
    // readdir answers null both at the end and on failure, so errno is cleared first and only a
    // nonzero errno afterwards means a read error.
    errno = 0;
    dirent* ent = ::readdir(dir.get());
    if (!ent) {
      if (errno != 0) throw Error("IO error for operation on " + local::path_text(path) + ": " + last_os_error_text());
      return;
    }
    std::string name(ent->d_name);
    if (name == "." || name == "..") continue;
    walk(root, rel.empty() ? name : rel + "/" + name, out);
  }
}

// Writes the moved copy through to the disk (each entry, then the folder that
// holds the item), so that it is durable before the only other copy goes.
void flush_copy(const std::string& target, const Manifest& manifest) {
  // O_NOFOLLOW makes a link put in an entry's place fail the open rather than flush whatever it
  // points to; folders need O_DIRECTORY.
  auto flush = [](const std::string& path, int extra_flags) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extra_flags));
    if (!fd || ::fsync(fd.get()) != 0) throw Error("Could not flush the moved copy: " + last_os_error_text());
  };
  for (const auto& [key, entry] : manifest) {
    flush(key.empty() ? target : join_path(target, key), entry.directory ? O_DIRECTORY : 0);
  }
  // The holding folder is flushed last so that the name the item now has is durable too; a bare
  // name with no parent part flushes ".".
  std::string parent = parent_of(target).value_or(".");
  flush(parent.empty() ? std::string(".") : parent, O_DIRECTORY);
}

// Removes a staging folder and what it still holds, links not followed.
void remove_tree(const std::string& path) {
  // Every failure is ignored, since this runs from StagingCleanup's destructor; lstat means a link
  // is unlinked, never followed.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    // Names are gathered and the stream closed before recursing, so no listing stays open while
    // its folder's entries are removed.
    if (util::DirStream dir(::opendir(path.c_str())); dir) {
      while (dirent* ent = ::readdir(dir.get())) {
        std::string name(ent->d_name);
        if (name != "." && name != "..") names.push_back(name);
      }
    }
    for (const auto& name : names) remove_tree(join_path(path, name));
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// Only kind and digest are compared: a copy always has its own inode and times, so identities
// could never agree. Equal sizes plus every source key found in the copy means both hold the same
// keys.
bool contents_match(const Manifest& source, const Manifest& copy) {
  if (source.size() != copy.size()) return false;
  for (const auto& [key, entry] : source) {
    auto it = copy.find(key);
    if (it == copy.end() || it->second.directory != entry.directory || it->second.digest != entry.digest) return false;
  }
  return true;
}

const char* kCopyDiffers = "Copied data differs from source. Original kept.";

}  // namespace

bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  // '/' ranks below every other byte: the order of the component sequences.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Example: "a/b" against "a.c" differs at '/' and '.', and '/' wins, so everything under "a"
    // sorts directly after "a". Plain byte order would put "a.c" between them, since '.' is below
    // '/'.
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  // A prefix sorts first ("a" before "a/b"), so reverse iteration meets each folder after all of
  // its contents.
  return a.size() < b.size();
}

int rename_exclusive(const std::string& from, const std::string& to) { return platform::rename_noreplace(from, to); }

// A folder is known by "dev:ino" alone and has no digest; a file's identity adds its mtime, so
// both a rewrite and a replaced inode make the Entry unequal.
Entry inspect(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw Error("Read " + local::path_text(path) + ": " + last_os_error_text());
  if (S_ISDIR(st.st_mode)) return Entry{true, "", device_text(st.st_dev) + ":" + std::to_string(st.st_ino)};
  if (!S_ISREG(st.st_mode)) throw Error("Move requires a regular file or directory: " + local::path_text(path));
  // O_NONBLOCK keeps a FIFO swapped in after the lstat from blocking the open. The fstat check
  // below refuses a path that now names another inode or device, or no longer a regular file,
  // instead of hashing it.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) throw Error("Read " + local::path_text(path) + ": " + last_os_error_text());
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) throw Error("Read " + local::path_text(path) + ": " + last_os_error_text());
  if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    throw Error("Move requires a regular file or directory: " + local::path_text(path));
  }
  // Reads the whole file, so each snapshot or inspect of a large file costs a full read.
  std::string digest = local::digest_hex(fd.get(), EVP_sha256(), "SHA-256 is not available");
  return Entry{false, digest,
               device_text(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                   std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec)) + ":" +
                   std::to_string(static_cast<int64_t>(st.st_mtim.tv_nsec))};
}

Manifest snapshot(const std::string& root) {
  Manifest out;
  walk(root, "", out);
  return out;
}

// A snapshot always holds at least the root key "", so an empty manifest refuses outright. The
// fresh snapshot must equal `expected` exactly, identities included, before anything is touched.
void remove_verified(const std::string& source, const Manifest& expected, const RemovedCount& removed) {
  if (expected.empty()) throw Error("Source changed and was kept: " + local::path_text(source));
  if (snapshot(source) != expected) throw Error("Source changed and was kept: " + local::path_text(source));
  auto parent = parent_of(source);
  if (!parent) throw Error("Invalid source");
  // The source is moved to a random hidden sibling by a non-replacing rename, so a clash fails
  // instead of overwriting, and the entries checked and deleted below are no longer reachable
  // under the source's name.
  std::string held = join_path(*parent, ".quarn-move-" + new_uuid_v4());
  if (int err = rename_exclusive(source, held)) {
    throw Error("Could not remove the moved source " + local::path_text(source) + ": " + os_error_text(err));
  }

  // Failures inside the held source name the user's entries, never the
  // hidden name it is held under.
  auto restore = [&](std::string message) {
    // Each search restarts after the inserted source text, so a source path that contains the
    // hidden name cannot loop. restore always throws; if renaming back fails, the message also
    // names where the files remain.
    for (size_t at = message.find(held); at != std::string::npos; at = message.find(held, at + source.size())) {
      message.replace(at, held.size(), source);
    }
    if (int err = rename_exclusive(held, source)) {
      throw Error(message + "; remaining files at " + local::path_text(held) + " (" + os_error_text(err) + ")");
    }
    throw Error(message);
  };
  std::string failure;
  try {
    // A second full check after the rename catches any change made between the first snapshot and
    // the rename.
    if (snapshot(held) != expected) failure = "Source changed during move";
  } catch (const Error& e) {
    failure = e.text();
  }
  if (!failure.empty()) restore(failure);
  uint64_t gone = 0;
  // Reports 0 of the total before anything is removed, then the running count after each removal.
  if (removed) removed(gone, expected.size());
  // Reverse PathOrder removes every child before its folder, so each rmdir meets an empty folder.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    std::string path = it->first.empty() ? held : join_path(held, it->first);
    Entry now;
    try {
      now = inspect(path);
    } catch (const Error& e) {
      restore(e.text());
    }
    // Each entry is inspected again just before its removal, rehashing each file a second time.
    if (now != it->second) restore("Changed entry: " + local::path_text(path));
    int rc = it->second.directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    // A failure part way leaves the earlier entries already deleted; restore renames the partly
    // emptied tree back under the source name.
    if (rc != 0) restore("Could not remove the moved source " + local::path_text(path) + ": " + last_os_error_text());
    if (removed) removed(++gone, expected.size());
  }
}

bool fs_move(const std::string& from, const std::string& to, const TransferOptions& options) {
  local::validate_operation_path(from);
  local::validate_operation_path(to);
  local::verify_copy_paths(from, to);

  std::string target = to;
  struct stat existing {};
  // lstat, so a link at the destination also counts as a conflict.
  if (::lstat(to.c_str(), &existing) == 0) {
    // A move refuses under any text it does not know, as under "ask".
    models::ConflictPolicy policy = options.policy();
    if (policy == models::ConflictPolicy::Other) policy = models::ConflictPolicy::Ask;
    bool replace = false;
    // The date comparison is passed as a callback, so resolve_conflict decides whether it runs at
    // all.
    switch (models::resolve_conflict(policy, [&] { return local::dest_not_older(from, to); })) {
      case models::ConflictAction::Skip: return false;
      // The fresh name then takes the ordinary rename-or-copy path below.
      case models::ConflictAction::Rename: target = local::unique_copy_path(to); break;
      case models::ConflictAction::Refuse: throw Error("Destination exists: " + local::path_text(to));
      case models::ConflictAction::Proceed: {
        // Only a file replaces a file; a folder is never merged by a move.
        struct stat src {};
        // A folder or link at either end refuses even when the policy says to proceed.
        if (::lstat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode) || !S_ISREG(existing.st_mode)) {
          throw Error("Destination exists: " + local::path_text(to));
        }
        replace = true;
        break;
      }
    }
    if (replace) {
      // The snapshot fixes the source digest before copying. The copy then overwrites `to`
      // directly, without staging, and must equal the root entry's digest.
      Manifest source = snapshot(from);
      // The replacement was decided above: the copy itself must not skip.
      TransferOptions copy_options = options;
      copy_options.overwrite = "overwrite";
      copy_options.verify_after_transfer = true;
      if (local::copy_entry(from, to, copy_options) != local::CopyOutcome::Copied) throw Error(kCopyDiffers);
      if (inspect(to).digest != source.at("").digest) throw Error(kCopyDiffers);
      flush_copy(to, source);
      remove_verified(from, source);
      return true;
    }
  }

  // On one volume the non-replacing rename is the whole move; any failure other than EXDEV
  // (cross-device) is reported as it is.
  int err = rename_exclusive(from, target);
  if (err == 0) return true;
  if (err != EXDEV) {
    throw Error("Could not move " + local::path_text(from) + " to " + local::path_text(target) + ": " + os_error_text(err));
  }

  Manifest source = snapshot(from);
  auto parent = parent_of(target);
  if (!parent) throw Error("Missing destination folder");
  // Staging sits beside the target, so the final rename stays on the destination volume. It is
  // created with mode 0700 and removed by StagingCleanup on every exit, including a throw.
  std::string staging = local::create_unique_dir(parent->empty() ? std::string(".") : *parent, ".tmp", 0700);
  struct StagingCleanup {
    std::string path;
    ~StagingCleanup() { remove_tree(path); }
  } cleanup{staging};
  std::string copy = join_path(staging, "item");
  TransferOptions copy_options = options;
  copy_options.follow_symlinks = false;
  copy_options.verify_after_transfer = true;
  try {
    // copy_entry's result is not checked here; the manifest comparison below decides.
    local::copy_entry(from, copy, copy_options);
  } catch (const Error& e) {
    // The copy is made under a hidden name: its failures name the target.
    std::string text = e.text();
    const std::string hidden = local::path_text(copy);
    // Each search resumes one byte past the replaced text, so every occurrence of the hidden path
    // is renamed in the message.
    for (size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + 1)) {
      text.replace(at, hidden.size(), local::path_text(target));
    }
    throw Error(text);
  }
  if (!contents_match(source, snapshot(copy))) throw Error(kCopyDiffers);
  // Non-replacing, so a target created while the copy ran is not overwritten.
  if (int e = rename_exclusive(copy, target)) {
    throw Error("Could not move " + local::path_text(from) + " to " + local::path_text(target) + ": " + os_error_text(e));
  }
  flush_copy(target, source);
  remove_verified(from, source);
  return true;
}

// The manifest returned here is what fs_finish_move later checks the source against before
// removing it.
Manifest fs_move_manifest(const std::string& path) {
  local::validate_operation_path(path);
  return snapshot(path);
}

void fs_finish_move(const std::string& path, const Manifest& expected, const RemovedCount& removed) {
  local::validate_operation_path(path);
  // A path in which file_name_of finds no final name is refused before anything is checked.
  if (!local::file_name_of(path)) throw Error("Invalid move source");
  remove_verified(path, expected, removed);
}

Json manifest_to_json(const Manifest& manifest) {
  Json out = Json::object();
  for (const auto& [key, entry] : manifest) {
    // Keys are refused rather than converted lossily, because a changed key would no longer name
    // the entry on disk when the manifest comes back.
    if (!is_valid_utf8(key)) throw Error("path contains invalid UTF-8 characters");
    Json e = Json::object();
    e["directory"] = entry.directory;
    e["digest"] = entry.digest;
    e["identity"] = entry.identity;
    out[key] = std::move(e);
  }
  return out;
}

// Each entry may be a three-element array [directory, digest, identity] or an object with exactly
// those three fields. Extra fields are ignored, and a duplicated or missing field throws.
Manifest read_manifest(const Json& value) {
  if (!value.is_object()) throw Error("invalid type: " + std::string(value.type_name()) + ", expected a map");
  Manifest out;
  for (const auto& [key, item] : value.items()) {
    Entry entry;
    if (item.is_array()) {
      if (item.size() != 3) {
        throw Error("invalid length " + std::to_string(item.size()) + ", expected struct Entry with 3 elements");
      }
      entry.directory = read_bool(item[0]);
      entry.digest = read_string(item[1]);
      entry.identity = read_string(item[2]);
    } else if (item.is_object()) {
      static constexpr const char* kFields[] = {"directory", "digest", "identity"};
      bool seen[3] = {};
      for (auto field = item.begin(); field != item.end(); ++field) {
        for (int i = 0; i < 3; ++i) {
          if (field.key() != kFields[i]) continue;
          if (seen[i]) throw Error(std::string("duplicate field `") + kFields[i] + "`");
          seen[i] = true;
          if (i == 0) entry.directory = read_bool(field.value());
          if (i == 1) entry.digest = read_string(field.value());
          if (i == 2) entry.identity = read_string(field.value());
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (!seen[i]) throw Error(std::string("missing field `") + kFields[i] + "`");
      }
    } else {
      throw Error("invalid type: " + std::string(item.type_name()) + ", expected struct Entry");
    }
    out[key] = std::move(entry);
  }
  return out;
}

}  // namespace quarn::commands::move_files
