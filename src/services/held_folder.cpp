/*
 * Holds local folders open by descriptor so that each folder below the root is opened by name in
 * its parent's descriptor, never through a link, and files are opened relative to those
 * descriptors. `open_root` opens the top folder by path, and `child` (destinations) and
 * `source_child` (sources) each open one level down. Every child keeps a shared pointer to its
 * parent, so the whole chain of descriptors stays open while any child is held. Each folder
 * records its device and inode when opened, and `stands` compares the entry under each name
 * against those numbers all the way up. `verify`, `verify_source` and `open_source_file` turn a
 * mismatch into the matching error text.
 */
#include "services/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "util/error.h"

namespace quarn::services {

namespace {

// A folder descriptor used only to name files relative to it: it needs no
// read permission on the folder.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Builds the child's path, which is used only for messages and as the child's own `path_`; every
// lookup goes through the descriptor and the bare name.
std::string child_path(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string destination_changed_text(const std::string& path) { return "Destination changed during transfer: " + path; }

std::string source_changed_text(const std::string& path) { return "Source changed during transfer: " + path; }

util::UniqueFd open_upload_source(const std::string& path, const HeldFolder* folder) {
  // With a held folder only the last component of `path` is opened, relative to that folder's
  // descriptor; the rest of the path is not looked up again.
  if (folder) return folder->open_source_file(std::filesystem::path(path).filename().string());
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(wrap_error("Read local file failed", last_os_error_text()));
  return fd;
}

HeldFolder::HeldFolder(util::UniqueFd fd, std::string path, std::string name, std::shared_ptr<const HeldFolder> parent)
    : fd_(std::move(fd)), path_(std::move(path)), name_(std::move(name)), parent_(std::move(parent)) {
  // When `fstat` fails, `device_` and `inode_` stay zero, and a later `stands` check compares this
  // folder's entry against those zeros.
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

std::shared_ptr<const HeldFolder> HeldFolder::open_root(const std::string& path) {
  // An empty path opens the current folder. The root has no parent, so `stands` never checks the
  // root itself.
  util::UniqueFd fd(::open(path.empty() ? "." : path.c_str(), kFolderFlags));
  if (!fd) throw Error("Open destination folder " + path + ": " + last_os_error_text());
  return std::make_shared<const HeldFolder>(std::move(fd), path, std::string(), nullptr);
}

std::shared_ptr<const HeldFolder> HeldFolder::child(const std::string& name, bool create, bool allow_existing) const {
  const std::string path = child_path(path_, name);
  bool made = false;
  if (create) {
    made = ::mkdirat(fd_.get(), name.c_str(), 0777) == 0;
    // errno is saved at once, before building the message can change it. For example, with
    // `create` set, `allow_existing` false and the name already taken, `mkdirat` fails with EEXIST
    // and the call throws.
    const int err = errno;
    if (!made && (err != EEXIST || !allow_existing)) {
      throw Error("Create download directory " + path + ": " + os_error_text(err));
    }
  }
  util::UniqueFd fd(::openat(fd_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd) {
    const int err = errno;
    // O_NOFOLLOW with O_DIRECTORY refuses a link (and anything not a folder).
    // The folder just made was swapped; an entry found there is not a folder.
    if (err == ENOTDIR || err == ELOOP) {
      // The entry may have been replaced after it was created, or an existing entry was expected;
      // either way the name no longer holds the folder this call meant to open.
      if (made || !create) throw Error(destination_changed_text(path));
      throw Error("Create download directory " + path + ": " + os_error_text(EEXIST));
    }
    throw Error("Create download directory " + path + ": " + os_error_text(err));
  }
  // The parent stays open while a child of it is held.
  return std::make_shared<const HeldFolder>(std::move(fd), path, name, shared_from_this());
}

bool HeldFolder::stands() const {
  // Walks from this folder up to the root, checking each folder's name in its parent's descriptor
  // without following a link. The loop ends at the folder with no parent.
  for (const HeldFolder* f = this; f->parent_; f = f->parent_.get()) {
    struct stat st {};
    if (::fstatat(f->parent_->fd(), f->name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != f->device_ || st.st_ino != f->inode_) {
      return false;
    }
  }
  return true;
}

void HeldFolder::verify(const std::string& file) const {
  if (!stands()) throw Error(destination_changed_text(file));
}

void HeldFolder::verify_source(const std::string& file) const {
  if (!stands()) throw Error(source_changed_text(file));
}

std::shared_ptr<const HeldFolder> HeldFolder::source_child(const std::string& name) const {
  const std::string path = child_path(path_, name);
  util::UniqueFd fd(::openat(fd_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd) {
    const int err = errno;
    if (err == ENOTDIR || err == ELOOP || err == ENOENT) throw Error(source_changed_text(path));
    throw Error(wrap_error("Read dir failed", os_error_text(err)));
  }
  auto child = std::make_shared<const HeldFolder>(std::move(fd), path, name, shared_from_this());
  // Checks the new child at once: its name must still lead to the folder just opened, and the same
  // must hold for each folder above it.
  child->verify_source(path);
  return child;
}

util::UniqueFd HeldFolder::open_source_file(const std::string& name) const {
  const std::string path = child_path(path_, name);
  verify_source(path);
  // O_NONBLOCK lets the open return even if a FIFO now stands under the name; the flag is cleared
  // below once the file is known to be regular.
  util::UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENOENT) throw Error(source_changed_text(path));
    throw Error(wrap_error("Read local file failed", os_error_text(err)));
  }
  struct stat st {};
  // Only a regular file is read (a FIFO put in its place would block).
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error(source_changed_text(path));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // If F_GETFL fails, the descriptor keeps O_NONBLOCK.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // The folder may have been swapped between the check and the open.
  verify_source(path);
  return fd;
}

}  // namespace quarn::services
