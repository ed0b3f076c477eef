#pragma once
// A local folder held open by descriptor while files are written into it,
// or read from it.
//
// A transfer opens its root folder once by path, then every folder below it
// by name relative to its parent's descriptor without following a link, and
// creates, writes and publishes its files relative to those descriptors. A
// folder swapped for a link (or moved away) while the transfer runs can then
// never redirect a file: what is written lands in the folder that was opened,
// and `verify` tells that the folder is no longer where the transfer put it
// before a file of it is given its name.
#include <sys/types.h>

#include <memory>
#include <string>

#include "util/unique_fd.h"

namespace quarn::services {

class HeldFolder : public std::enable_shared_from_this<HeldFolder> {
 public:
  // Opens the transfer's root by its path (links in that path are followed).
  // Throws "Open destination folder {path}: {error}".
  static std::shared_ptr<const HeldFolder> open_root(const std::string& path);
  // Opens (after creating it, when `create`) the folder `name` inside this
  // one without following a link. Creating it refuses an existing entry
  // unless `allow_existing`; an existing entry that is not a real folder is
  // refused. Throws "Create download directory {path}: {error}" or
  // "Destination changed during transfer: {path}".
  std::shared_ptr<const HeldFolder> child(const std::string& name, bool create, bool allow_existing) const;

  // Opens the existing folder `name` inside this one to read from, without
  // following a link. Throws "Source changed during transfer: {path}" when
  // it is not a real folder (a link put in its place), else "Read dir
  // failed: {error}".
  std::shared_ptr<const HeldFolder> source_child(const std::string& name) const;
  // Opens the file `name` inside this folder for reading, without following
  // a link, once this folder and each above it still stand where they were
  // opened. Throws "Source changed during transfer: {path}", or "Read local
  // file failed: {error}".
  util::UniqueFd open_source_file(const std::string& name) const;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Whether this folder and each above it, up to the root, still stands
  // under its name in its parent; otherwise throws "Destination changed
  // during transfer: {file}".
  void verify(const std::string& file) const;
  // The same for a folder read from: "Source changed during transfer: {file}".
  void verify_source(const std::string& file) const;

  HeldFolder(util::UniqueFd fd, std::string path, std::string name, std::shared_ptr<const HeldFolder> parent);

 private:
  bool stands() const;
  util::UniqueFd fd_;
  std::string path_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::shared_ptr<const HeldFolder> parent_;
};

// The text of a file a transfer could not publish because its folder changed.
std::string destination_changed_text(const std::string& path);
// The text of a file an upload could not read because its folder changed.
std::string source_changed_text(const std::string& path);

// The local file of an upload, opened for reading: with `folder` the entry
// of the path's last component in it (see HeldFolder::open_source_file),
// else the path itself. Throws "Read local file failed: {error}" or
// "Source changed during transfer: {path}".
util::UniqueFd open_upload_source(const std::string& path, const HeldFolder* folder);

}  // namespace quarn::services
