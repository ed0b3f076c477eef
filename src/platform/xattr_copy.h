#pragma once
// Copies the extended attributes of one open file onto another (this carries
// POSIX access-control lists too). A file system without extended attributes
// (ENOTSUP) is not a failure.
namespace quarn::platform {

enum class XattrCopy {
  // The source's attributes are set on the target; others it has stay.
  Add,
  // The target ends with the source's attributes only: those it got on its
  // own (an ACL inherited from its folder, say) are taken away first. For a
  // file that replaces the source under its name.
  Replace,
};

// Answers 0, or the errno of the first failure.
int copy_xattrs(int from_fd, int to_fd, XattrCopy mode = XattrCopy::Add) noexcept;

}  // namespace quarn::platform
