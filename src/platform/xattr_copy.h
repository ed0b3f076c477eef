#pragma once
// Copies the extended attributes of one open file onto another (this carries
// POSIX access-control lists too). A file system without extended attributes
// (ENOTSUP) is not a failure.
namespace quarn::platform {

// Answers 0, or the errno of the first failure.
int copy_xattrs(int from_fd, int to_fd) noexcept;

}  // namespace quarn::platform
