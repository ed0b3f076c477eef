// Listing of local folders (rows, order, links, failure texts) and the places
// helpers (volumes, cloud-storage folders).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "commands/filesystem/change_token.h"
#include "commands/filesystem/listing.h"
#include "commands/filesystem/places.h"
#include "platform/places.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::filesystem;
using quarn::models::FileItem;
using quarn::test::TempDir;
using quarn::test::write_file;

namespace {

std::vector<std::string> names_of(const std::vector<FileItem>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

std::string list_error(const std::string& path) {
  return quarn::test::error_of([&] { fs_list(path); });
}

const FileItem& row_named(const std::vector<FileItem>& rows, const std::string& name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const FileItem& r) { return r.name == name; });
  if (it == rows.end()) throw std::runtime_error("no row " + name);
  return *it;
}

// Names of a folder in the order the system yields them.
std::vector<std::string> raw_order(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace

TEST(LocalListing, PanelOrderWithFullLowerCaseAndStableTies) {
  TempDir t;
  for (const char* dir : {"Zeta", "alpha", "Beta"}) ::mkdir((t / dir).c_str(), 0755);
  // "İb" lower-cases (fully) to "i̇b", after "i̇a"; a simple mapping would put it first.
  for (const char* file : {"a.txt", "B.txt", "\xC4\xB0" "b", "i\xCC\x87" "a", "readme", "README", "\xC3\x84rger", "zz"}) {
    write_file(t / file, "x");
  }
  auto rows = fs_list(t.path().string());
  std::vector<std::string> raw = raw_order(t.path().string());
  bool readme_first = std::find(raw.begin(), raw.end(), "readme") < std::find(raw.begin(), raw.end(), "README");
  std::vector<std::string> expected = {"..", "alpha", "Beta", "Zeta", "a.txt", "B.txt",
                                       "i\xCC\x87" "a", "\xC4\xB0" "b", readme_first ? "readme" : "README",
                                       readme_first ? "README" : "readme", "zz", "\xC3\x84rger"};
  EXPECT_EQ(names_of(rows), expected);
  EXPECT_EQ(rows[0].modified, "");
  EXPECT_FALSE(rows[0].revision.has_value());
  const FileItem& file = row_named(rows, "a.txt");
  EXPECT_EQ(file.size, 1u);
  EXPECT_EQ(file.modified.size(), 16u);  // "YYYY-MM-DD HH:MM"
  EXPECT_EQ(*file.revision, path_change_token((t / "a.txt").string()));
  EXPECT_FALSE(file.is_symlink.has_value());
  EXPECT_EQ(models::to_json(file).dump().find("isSymlink"), std::string::npos);
  EXPECT_EQ(row_named(rows, "alpha").size, 0u);
}

TEST(LocalListing, CompareListEntriesRules) {
  auto row = [](const char* name, bool dir) {
    FileItem r;
    r.name = name;
    r.is_directory = dir;
    return r;
  };
  FileItem up = row("..", false), dir = row("b", true), file = row("A", false), other = row("a", false);
  EXPECT_TRUE(compare_list_entries(up, dir));  // ".." first even when not a folder
  EXPECT_FALSE(compare_list_entries(dir, up));
  EXPECT_TRUE(compare_list_entries(dir, file));
  EXPECT_FALSE(compare_list_entries(file, other));  // equal after lower-casing
  EXPECT_FALSE(compare_list_entries(other, file));
  FileItem prefix = row("ab", false), longer = row("abc", false);
  EXPECT_TRUE(compare_list_entries(prefix, longer));
  EXPECT_EQ(lower_full("\xC4\xB0"), "i\xCC\x87");     // full mapping of U+0130
  EXPECT_EQ(lower_full("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
}

TEST(LocalListing, LinksEmptyFoldersAndRoot) {
  TempDir t;
  ::mkdir((t / "folder").c_str(), 0755);
  write_file(t / "folder/inside", "1");
  ASSERT_EQ(::symlink("folder", (t / "to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing-target", (t / "broken").c_str()), 0);
  ::mkdir((t / "empty").c_str(), 0755);
  auto rows = fs_list(t.path().string());
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"..", "empty", "folder", "to-folder", "broken"}));

  const FileItem& broken = row_named(rows, "broken");
  EXPECT_TRUE(*broken.is_symlink);
  EXPECT_FALSE(broken.is_directory);
  EXPECT_EQ(broken.size, std::string("missing-target").size());
  EXPECT_EQ(*broken.symlink_target, "missing-target");
  EXPECT_FALSE(broken.resolved_path.has_value());

  const FileItem& link = row_named(rows, "to-folder");
  EXPECT_TRUE(link.is_directory);
  EXPECT_EQ(link.size, 0u);
  char* real = ::realpath((t / "folder").c_str(), nullptr);
  EXPECT_EQ(*link.resolved_path, real);
  ::free(real);
  EXPECT_EQ(*link.revision, path_change_token((t / "to-folder").string()));
  EXPECT_NE(*link.revision, path_change_token((t / "folder").string()));

  EXPECT_EQ(names_of(fs_list((t / "empty").string())), std::vector<std::string>{".."});
  // A folder given through a link lists the target's entries.
  EXPECT_EQ(names_of(fs_list((t / "to-folder").string())), (std::vector<std::string>{"..", "inside"}));
  auto root = fs_list("/");
  EXPECT_TRUE(std::none_of(root.begin(), root.end(), [](const FileItem& r) { return r.name == ".."; }));
  EXPECT_EQ(fs_list("//")[0].name, "..");
}

TEST(LocalListing, FailureTexts) {
  TempDir t;
  write_file(t / "file", "x");
  ASSERT_EQ(::symlink("gone", (t / "dangling").c_str()), 0);
  std::string base = t.path().string();
  EXPECT_EQ(list_error(base + "/missing"), "Directory not found: " + base + "/missing");
  EXPECT_EQ(list_error(base + "/file"), "Not a directory: " + base + "/file");
  EXPECT_EQ(list_error(base + "/dangling"), "Broken link: " + base + "/dangling points to gone, which was not found.");

  TempDir bad;
  write_file(bad / "ok", "x");
  write_file(bad.path() / std::string("bad-\xFF\xFE"), "x");
  EXPECT_EQ(list_error(bad.path().string()), "File name is not valid UTF-8");
}

TEST(LocalListing, PermissionFailuresAsUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  ::mkdir((t / "closed").c_str(), 0700);
  ::mkdir((t / "closed/inner").c_str(), 0755);
  ::mkdir((t / "Library").c_str(), 0755);
  ::mkdir((t / "Library/CloudStorage").c_str(), 0755);
  ::mkdir((t / "Library/CloudStorage/OneDrive-Personal").c_str(), 0700);
  ASSERT_EQ(::symlink("closed/inner", (t / "into-closed").c_str()), 0);
  std::string base = t.path().string();
  auto as_nobody = [&](const std::string& path) {
    return quarn::test::run_unprivileged([&] { return list_error(path); });
  };
  EXPECT_EQ(as_nobody(base + "/closed"), "Access denied: " + base + "/closed");
  EXPECT_EQ(as_nobody(base + "/closed/inner"), "Access denied: " + base + "/closed/inner");
  EXPECT_EQ(as_nobody(base + "/into-closed"), "Access denied while opening " + base +
                                                 "/into-closed. The link points to closed/inner and Linux denied access.");
  std::string cloud = base + "/Library/CloudStorage/OneDrive-Personal";
  std::string text = as_nobody(cloud);
  EXPECT_EQ(text, "Access denied: " + cloud +
                      ". Linux blocked access to CloudStorage. If this is OneDrive, grant the app access to that folder "
                      "and try again.");
}

// On Linux the cloud-storage folders are those the drive selector lists (sync
// clients' folders in the home folder); a refusal inside one of them answers
// the CloudStorage message too, a refusal beside them the plain one.
TEST(LocalListing, RefusalInsideAListedCloudFolderAnswersTheCloudMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  TempDir home;
  ::chmod(home.path().c_str(), 0755);
  for (const char* dir : {"OneDrive-Personal", "Dropbox", "Dropbox/Team", "Projects"}) {
    ::mkdir((home / dir).c_str(), 0755);
  }
  for (const char* locked : {"OneDrive-Personal/Private", "Dropbox/Team/Locked", "Projects/Locked"}) {
    ::mkdir((home / locked).c_str(), 0700);
  }
  ::chmod((home / "OneDrive-Personal").c_str(), 0700);
  std::string base = home.path().string();
  auto as_nobody = [&](const std::string& path) {
    return quarn::test::run_unprivileged([&] {
      ::setenv("HOME", base.c_str(), 1);
      ::unsetenv("XDG_RUNTIME_DIR");
      return list_error(path);
    });
  };
  auto cloud_message = [](const std::string& folder) {
    return "Access denied: " + folder +
           ". Linux blocked access to CloudStorage. If this is OneDrive, grant the app access to that folder and "
           "try again.";
  };
  EXPECT_EQ(as_nobody(base + "/OneDrive-Personal"), cloud_message(base + "/OneDrive-Personal"));
  EXPECT_EQ(as_nobody(base + "/OneDrive-Personal/"), cloud_message(base + "/OneDrive-Personal/"));
  EXPECT_EQ(as_nobody(base + "/Dropbox/Team/Locked"), cloud_message(base + "/Dropbox/Team/Locked"));
  EXPECT_EQ(as_nobody(base + "/Projects/Locked"), "Access denied: " + base + "/Projects/Locked");
}

TEST(LocalPlaces, UserVolumesFromMountInfo) {
  std::string info =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/ann/USB\\040Stick rw,nosuid - vfat /dev/sdb1 rw\n"
      "41 22 7:0 / /run/media/ann/Image rw - iso9660 /dev/loop0 ro\n"
      "42 22 8:18 / /media/ann/USB\\040Stick/nested rw - ext4 /dev/sdb2 rw\n"
      "43 22 8:19 / /media/bob/Other rw - ext4 /dev/sdc1 rw\n"
      "44 22 8:20 / /media/ann/USB\\040Stick rw - vfat /dev/sdb1 rw\n";
  auto volumes = platform::parse_user_volumes(info, {"/media/ann", "/run/media/ann"});
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].path, "/media/ann/USB Stick");
  EXPECT_EQ(volumes[0].name, "USB Stick");
  EXPECT_FALSE(volumes[0].loop_device);
  EXPECT_EQ(volumes[1].path, "/run/media/ann/Image");
  EXPECT_TRUE(volumes[1].loop_device);
}

TEST(LocalPlaces, VolumeKindsSizesAndCloudLabels) {
  TempDir t;
  write_file(t / ".VolumeIcon.icns", "");
  EXPECT_EQ(volume_kind("Backup Disk", t.path().string(), false), "external");
  EXPECT_EQ(volume_kind("My Time Machine", t.path().string(), false), "external");
  EXPECT_EQ(volume_kind("Installer", t.path().string(), false), "disk-image");
  TempDir plain;
  EXPECT_EQ(volume_kind("Stick", plain.path().string(), false), "external");
  EXPECT_EQ(volume_kind("Stick", plain.path().string(), true), "disk-image");

  auto [total, free] = fs2_statvfs("/");
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_THROW(fs2_statvfs((t / "missing").string()), Error);
  auto volumes = fs_list_volumes();
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(to_json(volumes)[0].dump().substr(0, 71),
            R"({"name":"File System","path":"/","kind":"internal","isRemovable":false,)");

  struct {
    const char* folder;
    const char* label;
    const char* provider;
  } cases[] = {{"OneDrive-Personal", "OneDrive (Personal)", "onedrive"},
               {"OneDrive-SharedLibraries-Contoso", "OneDrive (SharedLibraries-Contoso)", "onedrive"},
               {"OneDrive-", "OneDrive", "onedrive"},
               {"Dropbox", "Dropbox", "dropbox"},
               {"Box-Box", "Box (Box)", "box"},
               {"GoogleDrive-ann@example.com", "Google Drive (ann@example.com)", "google-drive"},
               {"pCloud Drive", "pCloud", "pcloud"}};
  for (const auto& c : cases) {
    auto [provider, base] = cloud_provider(c.folder);
    EXPECT_EQ(provider, c.provider) << c.folder;
    EXPECT_EQ(pretty_cloud_name(c.folder, base), c.label) << c.folder;
  }
  EXPECT_EQ(cloud_provider("Nextcloud-work"), (std::pair<std::string, std::string>{"cloud", "Nextcloud-work"}));
}
