/*
 * Implements renames that refuse to replace anything, and folder creation with parents.
 * rename_entry checks the target with lstat and then calls platform::rename_noreplace.
 * batch_rename validates the whole plan first, moves every source into a fresh staging folder
 * beside the items, and then moves each staged item to its new name; on a failure it reverses the
 * moves it made. make_folder refuses a path that is already taken, and create_folder_and_parents
 * makes parents by recursion only after mkdir reports ENOENT.
 */
#include "commands/filesystem/rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "platform/rename_noreplace.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "services/local/operation_path.h"
#include "util/error.h"

namespace quarn::commands::filesystem {

using services::local::create_unique_dir;
using services::local::join_path;
using services::local::path_text;
using services::local::validate_operation_path;

void rename_entry(const std::string& from, const std::string& to) {
  validate_operation_path(from);
  validate_operation_path(to);
  struct stat st {};
  // lstat does not follow links, so a dangling symlink at `to` still counts as an existing target.
  if (::lstat(to.c_str(), &st) == 0) throw Error("Rename target already exists: " + path_text(to));
  if (int err = platform::rename_noreplace(from, to)) {
    throw Error("Rename failed: " + platform::rename_noreplace_error_text(err));
  }
}

namespace {


// Rejecting empty names, names with '/', "." and ".." keeps each name a direct child of the
// folder.
bool is_single_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

void batch_rename(const std::string& folder, const std::vector<std::string>& from,
                  const std::vector<std::string>& to) {
  if (from.empty() || from.size() != to.size()) throw Error("Invalid rename plan");
  for (const auto* names : {&from, &to}) {
    for (const auto& name : *names) {
      if (!is_single_name(name)) throw Error("Invalid name: " + path_text(name));
    }
  }
  std::set<std::pair<dev_t, ino_t>> sources;
  for (const auto& name : from) {
    struct stat st {};
    if (::lstat(join_path(folder, name).c_str(), &st) != 0) {
      throw Error(path_text(name) + ": " + last_os_error_text());
    }
    // Sources are keyed by device and inode, so two names for one item, such as hard links, are
    // rejected instead of being moved twice.
    if (!sources.insert({st.st_dev, st.st_ino}).second) throw Error("Duplicate source: " + path_text(name));
  }
  std::set<std::string> targets;
  for (const auto& name : to) {
    if (!targets.insert(name).second) throw Error("Duplicate destination: " + path_text(name));
    struct stat st {};
    // An existing destination is allowed only when it is one of the sources, which lets swaps
    // pass: from {a,b} to {b,a} finds b and a among the sources.
    if (::lstat(join_path(folder, name).c_str(), &st) == 0 && !sources.count({st.st_dev, st.st_ino})) {
      throw Error("Destination exists: " + path_text(name));
    }
  }

  std::string staging = create_unique_dir(folder, ".quarn-rename-", 0777);
  // Staged names are plan indexes, so item i sits at staging/i between the phases whatever its old
  // and new names.
  auto staged = [&](size_t i) { return join_path(staging, std::to_string(i)); };

  size_t phase1 = 0, phase2 = 0;
  int failure = 0;
  // Phase 1 frees every source name before any new name is taken. For the swap, a goes to
  // staging/0 and b to staging/1, then phase 2 moves staging/0 to b and staging/1 to a. phase1 and
  // phase2 end as counts of completed moves, which the undo relies on.
  for (; phase1 < from.size(); ++phase1) {
    if ((failure = platform::rename_noreplace(join_path(folder, from[phase1]), staged(phase1)))) break;
  }
  if (!failure) {
    for (; phase2 < to.size(); ++phase2) {
      if ((failure = platform::rename_noreplace(staged(phase2), join_path(folder, to[phase2])))) break;
    }
  }
  if (!failure) {
    if (::rmdir(staging.c_str()) != 0) throw Error(last_os_error_text());
    return;
  }

  // Undo: the new names back into the staging folder (last first), then every
  // staged item back to its old name (first first).
  std::string undo_failures;
  auto note = [&](const std::string& name, int err) {
    if (!undo_failures.empty()) undo_failures += ", ";
    undo_failures += path_text(name) + ": " + platform::rename_noreplace_error_text(err);
  };
  // Example: with three items and phase 2 failing at index 1, phase2 is 1, so only to[0] returns
  // to staging/0, and then all three staged items go back to their old names.
  for (size_t k = phase2; k-- > 0;) {
    if (int err = platform::rename_noreplace(join_path(folder, to[k]), staged(k))) note(to[k], err);
  }
  for (size_t k = 0; k < phase1; ++k) {
    if (int err = platform::rename_noreplace(staged(k), join_path(folder, from[k]))) note(from[k], err);
  }
  std::string cause = platform::rename_noreplace_error_text(failure);
  // When any undo move fails, the staging folder is kept and the error names it, so the items left
  // in it can be found.
  if (!undo_failures.empty()) {
    throw Error(cause + "; remaining items at " + path_text(staging) + ": " + undo_failures);
  }
  if (::rmdir(staging.c_str()) != 0) throw Error(last_os_error_text());
  throw Error(cause);
}

namespace {

int make_one_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  struct stat st {};
  // EEXIST is accepted only when a directory is there; stat follows links, so a link to a
  // directory also counts.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

// The folder itself first; its parents only when they are missing. Answers 0
// or the errno of the failure.
int create_folder_and_parents(const std::string& path) {
  int err = make_one_folder(path);
  // Only ENOENT, meaning a missing parent, leads to making parents; any other errno is returned as
  // it is.
  if (err != ENOENT) return err;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Trailing slashes are trimmed first, so "a/b/" gives parent "a" and not "a/b".
  auto slash = trimmed.find_last_of('/');
  // With no slash, or only the leading root slash, there is no parent to make and the ENOENT
  // stands. For "/x/y/z" with /x missing, z and y fail with ENOENT, then /x is made, then /x/y,
  // then /x/y/z.
  if (slash == std::string::npos || slash == 0) return err;
  if (int parent_err = create_folder_and_parents(trimmed.substr(0, slash))) return parent_err;
  return make_one_folder(path);
}

}  // namespace

void make_folder(const std::string& path) {
  validate_operation_path(path);
  struct stat st {};
  // Anything already at the path is refused here, so the EEXIST leniency of make_one_folder mainly
  // matters for parents.
  if (::lstat(path.c_str(), &st) == 0) throw Error("Folder already exists: " + path_text(path));
  if (int err = create_folder_and_parents(path)) throw Error("Create dir failed: " + os_error_text(err));
}

}  // namespace quarn::commands::filesystem
