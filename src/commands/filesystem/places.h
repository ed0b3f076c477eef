#pragma once
// Where the user can go on this machine: volumes, cloud-storage folders, the
// home folder, and the temporary and transfer folders.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace quarn::commands::filesystem {

struct VolumeInfo {
  std::string name;
  std::string path;
  std::string kind;  // "internal", "external" or "disk-image"
  bool is_removable = false;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
};
Json to_json(const std::vector<VolumeInfo>& volumes);

struct CloudStorageInfo {
  std::string name;
  std::string path;
  std::string provider;
};
Json to_json(const std::vector<CloudStorageInfo>& folders);

std::vector<VolumeInfo> fs_list_volumes();
std::vector<CloudStorageInfo> fs_list_cloud_storages();
std::string fs_get_home();
std::string fs_get_temp_dir();
std::string fs_new_transfer_temp();
bool fs_is_dir(const std::string& path);

// (total bytes, bytes available to an unprivileged user) of the file system
// holding `path`. Throws Error "Invalid path: {}" or "statvfs failed".
std::pair<uint64_t, uint64_t> fs2_statvfs(const std::string& path);

// The provider of a sync-client folder name, and its label base ("cloud" and
// the name itself when no provider matches).
std::pair<std::string, std::string> cloud_provider(const std::string& folder_name);
// "OneDrive-Personal" with base "OneDrive" gives "OneDrive (Personal)".
std::string pretty_cloud_name(const std::string& folder_name, const std::string& base);
// Kind of a user volume by its name and top folder: "external" or "disk-image".
std::string volume_kind(const std::string& name, const std::string& path, bool loop_device);

}  // namespace quarn::commands::filesystem
