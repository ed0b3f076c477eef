/*
 * Deletes local paths in two ways. Paths are first checked: each must not be empty, must not be
 * only slashes and must have no "." or ".." piece, and must exist by lstat. Those paths are then
 * moved to the trash one by one, with progress reports before and after each item; trash_entry
 * also requires the item's change token to match the given revision. remove_transfer_folder
 * deletes permanently, and only a folder whose name is the transfer prefix plus six letters or
 * digits, lying directly in the temporary folder.
 */
#include "services/local/delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/trash.h"
#include "services/local/change_token.h"
#include "services/local/fs_util.h"
#include "services/local/local_ops_util.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::services::local {

void validate_delete_path(const std::string& path) {
  bool unsafe = path.empty() || path.find_first_not_of('/') == std::string::npos;
  size_t start = 0;
  // The loop splits on '/', and "<=" also checks the piece after a trailing slash. For example,
  // "a/../b" yields "a", "..", "b" and is refused, while "a//b" passes, since an empty piece is
  // neither "." nor "..".
  while (!unsafe && start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view piece(path.data() + start, end - start);
    unsafe = piece == "." || piece == "..";
    start = end + 1;
  }
  if (unsafe) throw Error("Refusing to delete unsafe path: " + path_text(path));
}

void prepare_delete_paths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    validate_delete_path(path);
    struct stat st {};
    // lstat counts a dangling link as present, because the link itself is what gets deleted.
    if (::lstat(path.c_str(), &st) != 0) throw Error("Delete target not found: " + path_text(path));
  }
}

std::string delete_item_name(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // A path such as "/" or "x/.." has no usable last piece, so the whole path text is shown
  // instead.
  if (name.empty() || name == "." || name == "..") return path_text(path);
  return path_text(name);
}

void emit_delete_progress(const DeleteProgressSink& sink, const std::optional<std::string>& delete_id,
                          const std::string& path, uint64_t completed) {
  if (!delete_id || !sink) return;
  Json payload = Json::object();
  payload["deleteId"] = *delete_id;
  payload["path"] = path_text(path);
  payload["itemName"] = delete_item_name(path);
  payload["completedItems"] = completed;
  try {
    sink(payload);
  } catch (...) {
    // The interface may be gone; the delete goes on.
  }
}

void delete_paths_to_trash(const DeleteProgressSink& sink, const std::optional<std::string>& delete_id,
                           const std::vector<std::string>& paths) {
  // An empty list returns before any check, so no error is raised for it.
  if (paths.empty()) return;
  prepare_delete_paths(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Reports are sent as i before and i+1 after each item, so two paths give 0, 1, 1, 2.
    emit_delete_progress(sink, delete_id, paths[i], i);
    try {
      platform::move_to_trash(paths[i]);
    } catch (const Error& e) {
      // A failure stops the loop, and the items already trashed stay in the trash.
      throw Error("Move to trash failed: " + e.text());
    }
    emit_delete_progress(sink, delete_id, paths[i], i + 1);
  }
}

void trash_entry(const std::string& path, const std::string& revision) {
  validate_delete_path(path);
  // The token must match the revision the caller saw, so an item that changed after it was
  // selected is refused.
  if (path_change_token(path) != revision) throw Error("The selected item changed: " + path_text(path));
  delete_paths_to_trash({}, std::nullopt, {path});
}

namespace {

constexpr std::string_view kTransferPrefix = "quarn-transfer-";

bool is_transfer_folder_name(const std::string& name) {
  // Only an exact length passes, so "quarn-transfer-a1B2c3" is accepted while seven trailing
  // characters are not.
  if (name.size() != kTransferPrefix.size() + 6 || name.compare(0, kTransferPrefix.size(), kTransferPrefix) != 0) {
    return false;
  }
  for (size_t i = kTransferPrefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  ::free(real);
  return out;
}

// True when `path` names a transfer folder directly inside the temporary
// folder (both sides resolved, so /tmp/./x or a linked TMPDIR still match).
bool is_transfer_folder(const std::string& path) {
  auto name = file_name_of(path);
  if (!name || !is_transfer_folder_name(*name)) return false;
  std::string folder = parent_of(path).value_or("");
  // A bare name has no parent and is resolved against the current folder.
  auto here = real_path(folder.empty() ? "." : folder);
  auto temp = real_path(platform::temp_dir().string());
  return here && temp && *here == *temp;
}

// Removes the folder `name` inside `dir` with everything below it, depth
// first, through folder descriptors: links are removed as links and never
// followed, and nothing outside the folder is reached even if it changes
// meanwhile. Answers 0 or the errno of the first failure.
int remove_tree_at(int dir, const char* name) {
  // O_NOFOLLOW makes this fail on a link, so a link can never be entered as a folder.
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  util::DirStream d = util::dir_stream(util::UniqueFd(fd));
  if (!d) return errno;
  int err = 0;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      err = errno;
      break;
    }
    if (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave d_type unknown, so fstatat without following links decides whether
    // the entry is a folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    // Subfolders recurse through this folder's descriptor, and any other entry, links included, is
    // unlinked.
    err = is_dir ? remove_tree_at(fd, e->d_name) : (::unlinkat(fd, e->d_name, 0) == 0 ? 0 : errno);
    if (err) break;
  }
  // The stream is closed before its folder is removed, so no descriptor stays open on it.
  d.reset();
  if (err) return err;
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

void remove_transfer_folder(const std::string& path) {
  prepare_delete_paths({path});
  if (!is_transfer_folder(path)) {
    throw Error("Refusing to remove " + path_text(path) +
                ": only transfer folders (quarn-transfer-…) directly inside the temporary folder can be removed.");
  }
  // Without a trailing '/', so that a link is looked at and never followed.
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  struct stat st {};
  // The last slashes were stripped above, so lstat sees a link as a link.
  if (::lstat(entry.c_str(), &st) != 0) throw Error("Read remove target failed: " + last_os_error_text());
  if (S_ISDIR(st.st_mode)) {
    if (int err = remove_tree_at(AT_FDCWD, entry.c_str())) {
      throw Error("Remove directory failed: " + os_error_text(err));
    }
    return;
  }
  // An entry that is not a folder, such as a link with a matching name, is unlinked and never
  // followed.
  if (::unlink(entry.c_str()) != 0) throw Error("Remove file failed: " + last_os_error_text());
}

}  // namespace quarn::services::local
