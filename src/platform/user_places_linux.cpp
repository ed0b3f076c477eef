/*
 * Lists the user's desktop-mounted volumes by parsing the system's mountinfo text and keeping only
 * mount points that sit directly under /media/<user> or /run/media/<user>. The user name comes
 * from the password database, falling back to the USER variable. Cloud-storage parents are the
 * home folder plus the gvfs folder under XDG_RUNTIME_DIR when that is set, and no per-user
 * temporary folder is ever reported here.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "platform/mounts.h"
#include "platform/user_places.h"

namespace quarn::platform {

namespace {

std::string user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, so 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name) {
    return result->pw_name;
  }
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

}  // namespace

std::vector<MountedVolume> parse_user_volumes(std::string_view mountinfo, const std::vector<std::string>& roots) {
  std::vector<MountedVolume> out;
  std::set<std::string> seen;
  for (const auto& [mount_point, source] : parse_mountinfo(mountinfo)) {
    for (const auto& root : roots) {
      // The mount point must be longer than the root plus a slash, so the root itself is skipped;
      // "/media/ann/USB" under "/media/ann" gives "USB".
      if (root.empty() || mount_point.size() <= root.size() + 1) continue;
      if (mount_point.compare(0, root.size(), root) != 0 || mount_point[root.size()] != '/') continue;
      std::string name = mount_point.substr(root.size() + 1);
      // Deeper mounts such as "/media/ann/USB/inner" are not direct children and are dropped.
      if (name.find('/') != std::string::npos) continue;
      // Only the first entry for a mount point is kept, so stacked mounts appear once, in the
      // order first seen.
      if (!seen.insert(mount_point).second) continue;
      out.push_back({mount_point, name, source.rfind("/dev/loop", 0) == 0});
    }
  }
  return out;
}

std::vector<MountedVolume> user_volumes() {
  std::string user = user_name();
  // With no user name the roots would be bare "/media/", so nothing is listed.
  if (user.empty()) return {};
  return parse_user_volumes(current_mountinfo(), {"/media/" + user, "/run/media/" + user});
}

std::vector<CloudStorageParent> cloud_storage_parents(const std::string& home) {
  std::vector<CloudStorageParent> out{{home, CloudFolderStyle::SyncClientNames}};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    out.push_back({std::string(runtime) + "/gvfs", CloudFolderStyle::OnlineAccountMounts});
  }
  return out;
}

std::optional<std::string> user_temp_dir() { return std::nullopt; }

}  // namespace quarn::platform
