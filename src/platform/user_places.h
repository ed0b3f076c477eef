#pragma once
// Where the machine's volumes and the user's cloud-storage folders are.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

// Display name of the start-up disk, the volume mounted at "/".
inline constexpr const char* kStartupVolumeName = "File System";

struct MountedVolume {
  std::string path;         // mount point
  std::string name;         // its folder name
  bool loop_device = false; // backed by a loop device (a disk image)
};

// The volumes the desktop mounts for the user: direct children of
// /media/$USER and /run/media/$USER, in mount order, each mount point once.
std::vector<MountedVolume> user_volumes();

// The same from the text of a mountinfo file and the folders that hold the
// user's mounts (exposed for tests).
std::vector<MountedVolume> parse_user_volumes(std::string_view mountinfo, const std::vector<std::string>& roots);

// Folders whose sub-folders are cloud-storage roots, each with how its
// entries are named: sync-client folders in the home folder ("OneDrive-...",
// "Dropbox", ...) and online-account mounts ("google-drive:host=...,user=...").
enum class CloudFolderStyle { SyncClientNames, OnlineAccountMounts };
struct CloudStorageParent {
  std::string path;
  CloudFolderStyle style;
};
std::vector<CloudStorageParent> cloud_storage_parents(const std::string& home);

// The per-user temporary folder the system reports when TMPDIR is unset, if any.
std::optional<std::string> user_temp_dir();

}  // namespace quarn::platform
