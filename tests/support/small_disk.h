#pragma once
// A small file system of its own (a tmpfs of the given size, "64k", "16m")
// mounted over a folder for one case and unmounted after, for writes that
// fill the disk. Mounting needs root: `mounted` tells whether it worked.
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace quarn::test {

struct SmallDisk {
  SmallDisk(const std::filesystem::path& at, const std::string& size) : path(at) {
    std::filesystem::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  std::filesystem::path path;
  bool mounted = false;
};

}  // namespace quarn::test
