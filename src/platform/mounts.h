#pragma once
// The mounts of this process's mount namespace, as /proc/self/mountinfo lists
// them. A file belongs to the mount with the longest mount point that holds
// it: two mounts of one file system (a bind mount) share a device number, yet
// nothing can be renamed from one to the other.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

struct MountEntry {
  std::string mount_point;  // unescaped
  std::string source;       // the mount source ("/dev/sda1", "tmpfs"...), unescaped
};

// The entries of a mountinfo text, in its order; lines that cannot be read
// are left out.
std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo);

// The mount point that holds the absolute, canonical `path`: the longest
// mount point that is `path` itself or one of its ancestors ("/" when no
// other does).
std::string mount_point_of(const std::vector<MountEntry>& mounts, std::string_view path);

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string current_mountinfo();
// This process's mounts; empty when they cannot be read.
std::vector<MountEntry> current_mounts();

}  // namespace quarn::platform
