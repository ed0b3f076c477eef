#pragma once
// Small helpers of the local-file commands: owned descriptors and path text.
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarn::commands::filesystem {

// An owned file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open folder stream, closed when it goes out of scope.
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A link's stored target text; none (errno set) when it cannot be read.
std::optional<std::string> read_link(const std::string& path);
// The canonical absolute path (every link resolved); none with the errno in `err`.
std::optional<std::string> canonical_path(const std::string& path, int& err);

// The final name of a path ("/a/b/" gives "b"); none for "/", "" and a path
// ending in "..".
std::optional<std::string> file_name_of(const std::string& path);
// The folder part of a path ("/a/b" gives "/a", "/a" gives "/", "a" gives "");
// none when the path has no final name.
std::optional<std::string> parent_of(const std::string& path);
// "{folder}/{name}", without doubling a '/' at the end of the folder; an empty
// folder gives the name alone.
std::string join_path(const std::string& folder, const std::string& name);

// Creates a new folder "{parent}/{prefix}{6 random letters or digits}" with the
// given mode, drawing a new name while the name is taken. Answers its path, or
// throws Error with the system error text, " at path " and the path in quotes.
std::string create_unique_dir(const std::string& parent, const std::string& prefix, unsigned mode,
                              unsigned attempts = 65536);

}  // namespace quarn::commands::filesystem
