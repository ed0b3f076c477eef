/*
 * Gathers the places offered to the user: the startup volume and mounted user volumes with their
 * sizes, cloud-storage folders found under the platform's cloud parents, and the home, temp and
 * transfer-staging folders, plus JSON forms of the two lists. Sizes come from statvfs. A user
 * volume whose statvfs fails keeps sizes 0, while a failing startup volume is left out. Cloud rows
 * come from scanning the entries of each parent folder: online-account mount parents give rows by
 * the scheme of the mount name, and other parents give rows only for names that start with a known
 * prefix. Filesystem calls use the raw bytes, and texts shown to the user pass through utf8_lossy.
 */
#include "commands/filesystem/places.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <memory>

#include "platform/paths.h"
#include "platform/user_places.h"
#include "services/local/fs_util.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::filesystem {

using services::local::create_unique_dir;
using services::local::join_path;

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. Any stat failure answers
// false.
bool is_dir_followed(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_followed(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Calls `visit(name)` for each entry of a folder, in the order it yields them.
// An unopenable folder yields nothing; a failing read throws its error text.
template <class F>
void each_entry(const std::string& folder, F&& visit) {
  util::DirStream dir(::opendir(folder.c_str()));
  if (!dir) return;
  for (;;) {
    // Clearing errno first is what tells the end of the folder (a null result with errno still 0)
    // apart from a read failure.
    errno = 0;
    dirent* ent = ::readdir(dir.get());
    if (!ent) {
      if (errno != 0) throw Error(last_os_error_text());
      return;
    }
    std::string name(ent->d_name);
    if (name == "." || name == "..") continue;
    visit(name);
  }
}

// "key=value" pairs of an online-account mount name after its scheme.
std::string mount_setting(const std::string& name, const std::string& key) {
  // For the name "google-drive:host=example.com,user=ann" and key "user", the pairs are
  // "host=example.com" and then "user=ann", which answers "ann". The first pair starting with
  // "key=" wins. A missing colon or pair answers "".
  size_t colon = name.find(':');
  if (colon == std::string::npos) return {};
  std::string rest = name.substr(colon + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    std::string pair = rest.substr(pos, comma - pos);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    pos = comma + 1;
  }
  return {};
}

// An online-account mount ("google-drive:host=example.com,user=ann") as a
// cloud row; other network mounts are not cloud storage.
std::optional<CloudStorageInfo> online_account_row(const std::string& name, const std::string& path) {
  std::string scheme = name.substr(0, name.find(':'));
  std::string user = mount_setting(name, "user"), host = mount_setting(name, "host");
  std::string who = user.empty() ? host : (host.empty() ? user : user + "@" + host);
  auto labelled = [&](const std::string& base) { return who.empty() ? base : base + " (" + who + ")"; };
  if (scheme == "google-drive") return CloudStorageInfo{labelled("Google Drive"), path, "google-drive"};
  if (scheme == "onedrive") return CloudStorageInfo{labelled("OneDrive"), path, "onedrive"};
  if (scheme == "dav" || scheme == "davs") return CloudStorageInfo{host.empty() ? name : host, path, "cloud"};
  return std::nullopt;
}

}  // namespace

// Each volume becomes an object with the camelCase keys name, path, kind, isRemovable, totalBytes
// and freeBytes.
Json to_json(const std::vector<VolumeInfo>& volumes) {
  Json arr = Json::array();
  for (const auto& v : volumes) {
    Json j = Json::object();
    j["name"] = v.name;
    j["path"] = v.path;
    j["kind"] = v.kind;
    j["isRemovable"] = v.is_removable;
    j["totalBytes"] = v.total_bytes;
    j["freeBytes"] = v.free_bytes;
    arr.push_back(std::move(j));
  }
  return arr;
}

Json to_json(const std::vector<CloudStorageInfo>& folders) {
  Json arr = Json::array();
  for (const auto& c : folders) {
    Json j = Json::object();
    j["name"] = c.name;
    j["path"] = c.path;
    j["provider"] = c.provider;
    arr.push_back(std::move(j));
  }
  return arr;
}

std::pair<uint64_t, uint64_t> fs2_statvfs(const std::string& path) {
  // A NUL byte would cut the path short at c_str, so it is refused with its position.
  if (path.find('\0') != std::string::npos) {
    throw Error("Invalid path: nul byte found in provided data at position: " + std::to_string(path.find('\0')));
  }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) throw Error("statvfs failed");
  uint64_t frsize = st.f_frsize;
  // Sizes are block counts times the fragment size. For example, f_frsize 4096 and f_blocks 1000
  // give 4,096,000 total bytes. The free figure uses f_bavail, the blocks available to
  // unprivileged users.
  return {frsize * static_cast<uint64_t>(st.f_blocks), frsize * static_cast<uint64_t>(st.f_bavail)};
}

std::string volume_kind(const std::string& name, const std::string& path, bool loop_device) {
  // The name test comes first and answers "external" even when marker files are present. Next, a
  // marker file answers "disk-image". Otherwise the loop-device flag decides.
  if (name.find("Time Machine") != std::string::npos || name.find("Backup") != std::string::npos) return "external";
  if (exists_followed(join_path(path, ".disk_label")) || exists_followed(join_path(path, ".VolumeIcon.icns"))) {
    return "disk-image";
  }
  return loop_device ? "disk-image" : "external";
}

std::vector<VolumeInfo> fs_list_volumes() {
  std::vector<VolumeInfo> out;
  try {
    auto [total, free] = fs2_statvfs("/");
    // The startup volume is listed first, with fixed name, path "/" and kind "internal", and it is
    // not removable.
    out.push_back({platform::kStartupVolumeName, "/", "internal", false, total, free});
  } catch (const Error&) {
  }
  for (const auto& volume : platform::user_volumes()) {
    // Volumes whose path is not a folder are skipped. A volume name that is not valid UTF-8 fails
    // the whole listing instead.
    if (!is_dir_followed(volume.path)) continue;
    if (!is_valid_utf8(volume.name)) throw Error("File name is not valid UTF-8");
    VolumeInfo row{volume.name, volume.path, volume_kind(volume.name, volume.path, volume.loop_device), true, 0, 0};
    try {
      std::tie(row.total_bytes, row.free_bytes) = fs2_statvfs(volume.path);
    } catch (const Error&) {
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::pair<std::string, std::string> cloud_provider(const std::string& folder_name) {
  static const std::pair<const char*, std::pair<const char*, const char*>> table[] = {
      {"OneDrive", {"onedrive", "OneDrive"}}, {"GoogleDrive", {"google-drive", "Google Drive"}},
      {"Dropbox", {"dropbox", "Dropbox"}},   {"Box", {"box", "Box"}},
      {"pCloud", {"pcloud", "pCloud"}},
  };
  for (const auto& [prefix, provider] : table) {
    // Matching is by prefix, in table order, and the first match answers the provider id and its
    // display label. A name matching no prefix answers the id "cloud" with the name itself as the
    // label.
    if (folder_name.rfind(prefix, 0) == 0) return {provider.first, provider.second};
  }
  return {"cloud", folder_name};
}

std::string pretty_cloud_name(const std::string& folder_name, const std::string& base) {
  // The label suffix is the text after the first '-', with any further leading dashes removed. For
  // base "B", the name "X-Personal" gives "B (Personal)", "X--Work" gives "B (Work)", and "X" or
  // "X-" gives plain "B".
  size_t dash = folder_name.find('-');
  std::string rest = dash == std::string::npos ? std::string() : folder_name.substr(dash + 1);
  size_t start = rest.find_first_not_of('-');
  rest = start == std::string::npos ? std::string() : rest.substr(start);
  return rest.empty() ? base : base + " (" + rest + ")";
}

std::vector<CloudStorageInfo> fs_list_cloud_storages() {
  auto home = platform::home_dir();
  // Cloud parents are looked up from the home folder, so without one nothing can be listed.
  if (!home) throw Error("Cannot determine home directory");
  std::vector<CloudStorageInfo> out;
  for (const auto& parent : platform::cloud_storage_parents(home->string())) {
    if (!is_dir_followed(parent.path)) continue;
    // A read failure inside a parent folder propagates and ends the whole listing.
    each_entry(parent.path, [&](const std::string& raw_name) {
      std::string path = join_path(parent.path, raw_name);
      if (!is_dir_followed(path)) return;
      std::string name = utf8_lossy(raw_name);
      // The hidden-name test is made on the lossy text, after non-folders have already been
      // skipped.
      if (name.rfind('.', 0) == 0) return;
      if (parent.style == platform::CloudFolderStyle::OnlineAccountMounts) {
        if (auto row = online_account_row(name, utf8_lossy(path))) out.push_back(std::move(*row));
        return;
      }
      auto [provider, base] = cloud_provider(name);
      // In the home folder only the sync clients' own folders count.
      if (provider == "cloud") return;
      out.push_back({pretty_cloud_name(name, base), utf8_lossy(path), provider});
    });
  }
  return out;
}

std::string fs_get_home() {
  auto home = platform::home_dir();
  // Without a home folder, "/" is answered.
  return home ? utf8_lossy(home->string()) : std::string("/");
}

namespace {
// TMPDIR (an empty value counts as unset), else the system's per-user folder,
// else /tmp; as bytes.
std::string raw_temp_dir() {
  // TMPDIR is read fresh on every call.
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  if (auto dir = platform::user_temp_dir()) return *dir;
  return "/tmp";
}
}  // namespace

std::string fs_get_temp_dir() { return utf8_lossy(raw_temp_dir()); }

std::string fs_new_transfer_temp() {
  // Owner-only: the folder stages the user's files while a move runs.
  return utf8_lossy(create_unique_dir(raw_temp_dir(), "quarn-transfer-", 0700));
}

// Links are followed, so a symbolic link to a folder answers true.
bool fs_is_dir(const std::string& path) { return is_dir_followed(path); }

}  // namespace quarn::commands::filesystem
