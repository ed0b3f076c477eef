#include "services/staged_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/rename_noreplace.h"
#include "util/error.h"
#include "util/random.h"

namespace quarn::services {

namespace {

FileSnapshot snapshot_of(const struct stat& st) {
  FileSnapshot s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.ctime_sec = st.st_ctim.tv_sec;
  s.ctime_nsec = st.st_ctim.tv_nsec;
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  s.permissions = st.st_mode & 07777;
  return s;
}

std::string parent_folder(const std::string& path) {
  std::filesystem::path p(path);
  std::string parent = p.parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file is opened again and linked through its /proc/self/fd entry
// (a link by descriptor alone needs privileges).
bool fd_paths_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string hidden_name() { return ".tmp" + random_alnum(6); }

// Calls `attempt` with fresh hidden names until one is free; answers the name
// taken, or throws `what` with the first other failure's text.
template <typename Attempt>
std::string take_hidden_name(const char* what, Attempt attempt) {
  for (int tries = 0;; ++tries) {
    std::string candidate = hidden_name();
    if (attempt(candidate)) return candidate;
    if (errno != EEXIST || tries > 100) throw Error(wrap_error(what, last_os_error_text()));
  }
}

DestinationState state_of(int st_result, const struct stat& st, const std::string& path) {
  if (st_result != 0) {
    if (errno == ENOENT) return {};
    throw Error(wrap_error("Inspect download destination", last_os_error_text()));
  }
  if (!S_ISREG(st.st_mode)) throw Error("Expected a regular destination file: " + path);
  return DestinationState{snapshot_of(st)};
}

}  // namespace

DestinationState inspect(const std::string& path) {
  struct stat st {};
  int r = ::lstat(path.c_str(), &st);
  return state_of(r, st, path);
}

DestinationState inspect_in(const HeldFolder* folder, const std::string& path) {
  if (!folder) return inspect(path);
  struct stat st {};
  int r = ::fstatat(folder->fd(), file_name(path).c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return state_of(r, st, path);
}

StagedDownload StagedDownload::create(const std::string& destination, bool allow_replace, Staging staging) {
  return create(destination, allow_replace, inspect(destination), staging);
}

StagedDownload StagedDownload::create(const std::string& destination, bool allow_replace,
                                      const DestinationState& state, Staging staging) {
  if (state.existing && !allow_replace) throw Error("Destination already exists: " + destination);
  const std::string parent = parent_folder(destination);
  util::UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw Error(wrap_error("Create download temporary file", last_os_error_text()));
  return create_in(std::make_shared<const HeldFolder>(std::move(dir), parent, std::string(), nullptr), destination,
                   allow_replace, state, staging);
}

StagedDownload StagedDownload::create_in(std::shared_ptr<const HeldFolder> folder, const std::string& destination,
                                         bool allow_replace, const DestinationState& state, Staging staging) {
  if (!folder) return create(destination, allow_replace, state, staging);
  if (state.existing && !allow_replace) throw Error("Destination already exists: " + destination);
  StagedDownload s;
  s.destination_ = destination;
  s.state_ = state;
  s.folder_ = std::move(folder);
  s.name_ = file_name(destination);
  const int dir = s.folder_->fd();
  if (staging == Staging::Unnamed && fd_paths_available()) {
    util::UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
      s.handle_ = std::move(fd);
      s.unnamed_ = true;
      return s;
    }
    // No unnamed files here (or no folder: the named create says so).
  }
  s.staging_name_ = take_hidden_name("Create download temporary file", [&](const std::string& name) {
    s.handle_.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    return static_cast<bool>(s.handle_);
  });
  s.staging_path_ = (std::filesystem::path(s.folder_->path()) / s.staging_name_).string();
  return s;
}

StagedDownload::StagedDownload(StagedDownload&& o) noexcept
    : destination_(std::move(o.destination_)),
      state_(o.state_),
      folder_(std::move(o.folder_)),
      name_(std::move(o.name_)),
      staging_name_(std::move(o.staging_name_)),
      staging_path_(std::move(o.staging_path_)),
      unnamed_(o.unnamed_),
      handle_(std::move(o.handle_)) {
  o.staging_name_.clear();
  o.staging_path_.clear();
}

std::string StagedDownload::handle_path() const { return fd_path(handle_.get()); }

void StagedDownload::fail(const char* what, int err) const { throw Error(wrap_error(what, os_error_text(err))); }

void StagedDownload::name_staging() {
  const std::string from = handle_path();
  const int dir = folder_->fd();
  staging_name_ = take_hidden_name("Publish download", [&](const std::string& name) {
    return ::linkat(AT_FDCWD, from.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  staging_path_ = (std::filesystem::path(folder_->path()) / staging_name_).string();
  unnamed_ = false;
}

StagedDownload::~StagedDownload() { discard(); }

void StagedDownload::discard() {
  handle_.reset();
  if (!staging_name_.empty()) {
    ::unlinkat(folder_->fd(), staging_name_.c_str(), 0);
    staging_name_.clear();
    staging_path_.clear();
  }
}

util::UniqueFd StagedDownload::writer() const {
  util::UniqueFd fd(unnamed_ ? ::open(handle_path().c_str(), O_WRONLY | O_CLOEXEC)
                             : ::openat(folder_->fd(), staging_name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) throw Error(wrap_error("Open download temporary file", last_os_error_text()));
  return fd;
}

void StagedDownload::publish(std::optional<uint64_t> expected_size) {
  try {
    publish_checked(expected_size);
  } catch (...) {
    discard();
    throw;
  }
  handle_.reset();
  staging_name_.clear();
  staging_path_.clear();
}

void StagedDownload::publish_checked(std::optional<uint64_t> expected_size) {
  struct stat st {};
  if (::fstat(handle_.get(), &st) != 0) fail("Publish download", errno);
  if (expected_size && static_cast<uint64_t>(st.st_size) != *expected_size) {
    throw Error("Incomplete download: received " + std::to_string(st.st_size) + " bytes, expected " +
                std::to_string(*expected_size));
  }
  const int dir = folder_->fd();
  if (!state_.existing) {
    if (::fsync(handle_.get()) != 0) fail("Publish download", errno);
    // The folder must still be where the transfer put it: the file is given
    // its name in the folder that was opened, wherever that is now.
    folder_->verify(destination_);
    // A link, like the rename, refuses a name that exists (even a dangling link).
    if (unnamed_) {
      if (::linkat(AT_FDCWD, handle_path().c_str(), dir, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        fail("Publish download", errno);
      }
      return;
    }
    int err = platform::rename_noreplace_at(dir, staging_name_.c_str(), dir, name_.c_str());
    if (err != 0) throw Error(wrap_error("Publish download", platform::rename_noreplace_error_text(err)));
    return;
  }
  DestinationState now = inspect_in(folder_.get(), destination_);
  if (!now.existing) throw Error("Download destination changed");
  const FileSnapshot& a = *state_.existing;
  const FileSnapshot& b = *now.existing;
  if (a.device != b.device || a.inode != b.inode || a.size != b.size || a.ctime_sec != b.ctime_sec ||
      a.ctime_nsec != b.ctime_nsec || a.mtime_sec != b.mtime_sec || a.mtime_nsec != b.mtime_nsec) {
    throw Error("Download destination changed during transfer");
  }
  if (::fchmod(handle_.get(), a.permissions) != 0) fail("Publish download", errno);
  if (::fsync(handle_.get()) != 0) fail("Publish download", errno);
  folder_->verify(destination_);
  // The replacing rename needs a name to move.
  if (unnamed_) name_staging();
  if (::renameat(dir, staging_name_.c_str(), dir, name_.c_str()) != 0) fail("Publish download", errno);
}

void prepare_directory(const std::string& path, bool allow_existing) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int err = errno;
  if (err == EEXIST && allow_existing) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  }
  throw Error("Create download directory " + path + ": " + os_error_text(err));
}

}  // namespace quarn::services
