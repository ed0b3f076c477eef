// Listing of local folders (rows, order, links, failure texts) and the places
// helpers (volumes, cloud-storage folders).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "commands/filesystem/listing.h"
#include "commands/filesystem/places.h"
#include "platform/user_places.h"
#include "services/local/change_token.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"
#include "util/json.h"
#include "util/utf8.h"

using namespace quarn;
using namespace quarn::commands::filesystem;
using namespace quarn::services::local;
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
  ASSERT_EQ(::chmod((t / "a.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((t / "alpha").c_str(), 0750), 0);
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
  // The whole mode in octal, so a prompt can offer what the item has now.
  EXPECT_EQ(*file.permissions, "100600");
  EXPECT_EQ(*row_named(rows, "alpha").permissions, "40750");
  EXPECT_FALSE(rows[0].permissions.has_value());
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
  EXPECT_EQ(*broken.permissions, "120777");  // a dangling link: the link's own mode

  const FileItem& link = row_named(rows, "to-folder");
  EXPECT_TRUE(link.is_directory);
  EXPECT_EQ(link.size, 0u);
  EXPECT_EQ(link.permissions->substr(0, 2), "40");  // a link to a folder: the folder's mode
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
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  ::mkdir((t / "closed").c_str(), 0755);
  ::mkdir((t / "closed/inner").c_str(), 0755);
  ::chmod((t / "closed").c_str(), 0);
  ::mkdir((t / "Library").c_str(), 0755);
  ::mkdir((t / "Library/CloudStorage").c_str(), 0755);
  ::mkdir((t / "Library/CloudStorage/OneDrive-Personal").c_str(), 0);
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
  TempDir home;
  ::chmod(home.path().c_str(), 0755);
  for (const char* dir : {"OneDrive-Personal", "Dropbox", "Dropbox/Team", "Projects"}) {
    ::mkdir((home / dir).c_str(), 0755);
  }
  for (const char* locked : {"OneDrive-Personal/Private", "Dropbox/Team/Locked", "Projects/Locked"}) {
    ::mkdir((home / locked).c_str(), 0);
  }
  ::chmod((home / "OneDrive-Personal").c_str(), 0);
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

// --- Large folders -----------------------------------------------------------
// A large folder's entries are read on several threads. Each case below holds
// enough entries to spread over all of them, and must answer exactly what the
// plain walk (one entry after another, in the folder's order) answers.

namespace {

// The answer of the one-by-one walk: the rows' JSON text, or "error: {text}"
// for the first entry that fails.
std::string walk_one_by_one(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return "error: cannot open";
  std::vector<FileItem> rows(1);
  rows[0].name = "..";
  rows[0].is_directory = true;
  std::string failure;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = folder + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      failure = "error: " + os_error_text(errno);
      break;
    }
    FileItem row;
    row.revision = change_token(st);
    struct stat effective = st;
    if (S_ISLNK(st.st_mode)) {
      row.is_symlink = true;
      char target[4096];
      ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      if (n >= 0) row.symlink_target = utf8_lossy(std::string_view(target, static_cast<size_t>(n)));
      if (char* real = ::realpath(full.c_str(), nullptr)) {
        row.resolved_path = utf8_lossy(real);
        ::free(real);
      }
      struct stat followed {};
      if (::stat(full.c_str(), &followed) == 0) effective = followed;
    }
    if (!is_valid_utf8(name)) {
      failure = "error: File name is not valid UTF-8";
      break;
    }
    row.name = name;
    row.is_directory = S_ISDIR(effective.st_mode);
    char mode[24];
    row.permissions = std::string(mode, static_cast<size_t>(std::snprintf(mode, sizeof mode, "%o", effective.st_mode)));
    row.size = row.is_directory ? 0 : static_cast<uint64_t>(effective.st_size);
    struct tm local {};
    time_t secs = effective.st_mtim.tv_sec;
    char text[64];
    ::localtime_r(&secs, &local);
    row.modified.assign(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
    rows.push_back(std::move(row));
  }
  ::closedir(d);
  if (!failure.empty()) return failure;
  std::stable_sort(rows.begin(), rows.end(), compare_list_entries);
  return models::render_json(rows);
}

// The listing's answer in the same form; the rows, the text the command
// sends and a head long enough for every row must agree.
std::string listing_answer(const std::string& folder) {
  auto answer = [](const std::function<std::string()>& list) {
    try {
      return list();
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  };
  std::string rows = answer([&] { return models::render_json(fs_list(folder)); });
  std::string text = answer([&] { return fs_list_json(folder); });
  std::string head = answer([&] { return fs_list_head_json(folder, SIZE_MAX); });
  if (rows != text) return "rows " + rows.substr(0, 200) + " but text " + text.substr(0, 200);
  if (rows != head) return "rows " + rows.substr(0, 200) + " but head " + head.substr(0, 200);
  return rows;
}

void set_mtime(const std::filesystem::path& p, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Plain files f-00000 ... with sizes and times that vary from one to the next
// (runs of equal seconds, seconds apart in one minute, days apart).
void plain_files(const std::filesystem::path& dir, int count, time_t base = 1700000000) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f-%05d", i);
    write_file(dir / name, std::string(static_cast<size_t>(i % 97), 'x'));
    set_mtime(dir / name, base + (i / 5) * (i % 3 == 0 ? 86400 : 13));
  }
}

// Files, folders and links of every kind, and names that sort by their full
// lower-case form or tie after it.
void mixed_folder(const std::filesystem::path& dir) {
  plain_files(dir, 3000);
  for (int i = 0; i < 300; ++i) ::mkdir((dir / ("Dir-" + std::to_string(i))).c_str(), 0755);
  for (const char* name : {"Read.me", "read.ME", "READ.me", "\xC3\x84rger", "\xC4\xB0" "b", "i\xCC\x87" "a", ".hidden",
                           "a b", "a_b", "a-b", "zz"}) {
    write_file(dir / name, name);
  }
  ::mkfifo((dir / "pipe").c_str(), 0644);
  struct {
    const char* name;
    const char* target;
  } links[] = {{"to-file", "f-00042"}, {"to-dir", "Dir-7"},     {"broken", "nowhere"},  {"loop-a", "loop-b"},
               {"loop-b", "loop-a"},   {"self", "self"},         {"to-root", "/"},       {"chain", "to-dir"},
               {"\xE2\x86\x92 up", ".."}, {"bad-target", "\xFF\xFE"}, {"to-pipe", "pipe"}};
  for (const auto& link : links) ::symlink(link.target, (dir / link.name).c_str());
  for (int i = 0; i < 200; ++i) ::symlink(("f-0" + std::to_string(1000 + i)).c_str(), (dir / ("ln-" + std::to_string(i))).c_str());
}

// Entries the listing may not look into: closed files and folders, links into
// a closed folder and to closed files, among many plain files.
void closed_entries(const std::filesystem::path& dir) {
  plain_files(dir, 2000);
  ::mkdir((dir / "closed").c_str(), 0700);
  write_file(dir / "closed/inside", "x");
  ::chmod((dir / "closed").c_str(), 0);
  write_file(dir / "no-access", "secret");
  ::chmod((dir / "no-access").c_str(), 0);
  ::symlink("closed/inside", (dir / "into-closed").c_str());
  ::symlink("closed", (dir / "to-closed").c_str());
  ::symlink("no-access", (dir / "to-no-access").c_str());
}

}  // namespace

TEST(LocalListing, LargeFoldersAnswerWhatTheOneByOneWalkAnswers) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> fill;
    bool as_nobody;
    mode_t folder_mode;
    const char* error;  // nullptr: rows are expected
  } cases[] = {
      {"files, folders and links of every kind", mixed_folder, false, 0755, nullptr},
      {"closed entries, seen by a user who may not enter them", closed_entries, true, 0755, nullptr},
      {"a folder whose entries may be named but not looked at", [](const auto& d) { plain_files(d, 3000); }, true, 0644,
       "Permission denied (os error 13)"},
      {"one name that is not UTF-8 among thousands",
       [](const auto& d) {
         plain_files(d, 3000);
         write_file(d / std::string("bad-\xFF"), "x");
       },
       false, 0755, "File name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    std::filesystem::path dir = t / "folder";
    ::mkdir(dir.c_str(), 0755);
    c.fill(dir);
    ::chmod(dir.c_str(), c.folder_mode);
    auto answer = [&](const std::function<std::string(const std::string&)>& list) {
      if (!c.as_nobody) return list(dir.string());
      return quarn::test::run_unprivileged([&] { return list(dir.string()); });
    };
    std::string expected = answer(walk_one_by_one);
    std::string actual = answer(listing_answer);
    if (c.error) EXPECT_EQ(expected, std::string("error: ") + c.error);
    else EXPECT_EQ(expected.rfind("[{\"name\":\"..\"", 0), 0u) << expected.substr(0, 200);
    EXPECT_TRUE(actual == expected) << "listing: " << actual.substr(0, 300) << "\nwalk:    " << expected.substr(0, 300);
  }
}

// Entries that change their type, or vanish, while a large folder is read.
// While names only change what they refer to, every listing answers; each
// row's fields come from one state of its entry (a row never mixes the
// file's type with the folder's inode). While entries also vanish, a listing
// may instead fail, with the system error alone, and never answers a row it
// could not read.
TEST(LocalListing, EntriesChangingWhileALargeFolderIsRead) {
  TempDir t;
  std::filesystem::path dir = t / "folder";
  ::mkdir(dir.c_str(), 0755);
  plain_files(dir, 4000);
  constexpr int kPairs = 64;
  std::map<uint64_t, bool> is_folder_inode;  // the swapped pairs' inodes
  for (int i = 0; i < kPairs; ++i) {
    std::string n = std::to_string(i);
    write_file(dir / ("swap-" + n), "content");
    ::mkdir((dir / ("swap-other-" + n)).c_str(), 0755);
    struct stat st {};
    ::lstat((dir / ("swap-" + n)).c_str(), &st);
    is_folder_inode[st.st_ino] = false;
    ::lstat((dir / ("swap-other-" + n)).c_str(), &st);
    is_folder_inode[st.st_ino] = true;
  }
  std::atomic<bool> stop{false}, vanish{false};
  std::thread churn([&] {
    for (unsigned round = 0; !stop.load(); ++round) {
      std::string n = std::to_string(round % kPairs);
      // The two names stay; what they name is exchanged in one step.
      ::renameat2(AT_FDCWD, (dir / ("swap-" + n)).c_str(), AT_FDCWD, (dir / ("swap-other-" + n)).c_str(),
                  RENAME_EXCHANGE);
      if (!vanish.load()) continue;
      std::filesystem::path gone = dir / ("gone-" + n);
      if ((round / kPairs) % 2 == 0) write_file(gone, "here for a moment");
      else ::unlink(gone.c_str());
    }
  });
  auto check_rows = [&](const std::vector<FileItem>& rows) {
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), compare_list_entries));
    size_t plain = 0;
    std::set<std::string> names;
    for (const FileItem& row : rows) {
      EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
      if (row.name == "..") continue;
      ASSERT_TRUE(row.revision.has_value() && row.modified.size() == 16) << "half-read row: " << row.name;
      if (row.name.rfind("f-", 0) == 0) {
        ++plain;
        EXPECT_EQ(row.size, static_cast<uint64_t>(std::stoi(row.name.substr(2)) % 97)) << row.name;
      } else if (row.name.rfind("swap-", 0) == 0) {
        uint64_t inode = std::stoull(row.revision->substr(row.revision->find(':') + 1));
        ASSERT_EQ(is_folder_inode.count(inode), 1u) << row.name << " " << *row.revision;
        EXPECT_EQ(row.is_directory, is_folder_inode[inode]) << row.name;
        EXPECT_EQ(row.size, row.is_directory ? 0u : 7u) << row.name;
      }
    }
    EXPECT_EQ(plain, 4000u);
  };
  for (int run = 0; run < 30; ++run) {
    try {
      check_rows(fs_list(dir.string()));
    } catch (const Error& e) {
      ADD_FAILURE() << "listing failed while no entry vanished: " << e.text();
    }
  }
  vanish = true;
  for (int run = 0; run < 30; ++run) {
    try {
      check_rows(fs_list(dir.string()));
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
    }
  }
  stop = true;
  churn.join();
}

// The head of a listing is the listing's first rows, whatever decides their
// place: folders and links to folders before files, names by their full
// lower-case form, ties in the folder's own order, the ".." row counted.
TEST(LocalListing, HeadAnswersTheListingsFirstRows) {
  TempDir t;
  std::filesystem::path dir = t / "folder";
  ::mkdir(dir.c_str(), 0755);
  mixed_folder(dir);
  std::string all = fs_list_json(dir.string());
  auto rows = fs_list(dir.string());
  auto first = [&](size_t count) {
    std::vector<FileItem> head(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(count, rows.size())));
    return models::render_json(head);
  };
  // Heads that end among the rows whose names tie after lower-casing.
  size_t tie = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), [](const FileItem& r) {
                                     return lower_full(r.name) == "read.me";
                                   }) - rows.begin());
  ASSERT_LT(tie + 2, rows.size());
  for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{301}, size_t{302}, size_t{400}, tie + 1, tie + 2,
                       rows.size() - 1, rows.size(), rows.size() + 7}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(fs_list_head_json(dir.string(), count), first(count));
  }
  EXPECT_EQ(fs_list_head_json(dir.string(), rows.size()), all);

  // "/" has no ".." row; the head holds entries only.
  auto root = fs_list("/");
  std::vector<FileItem> root_head(root.begin(), root.begin() + std::min<std::ptrdiff_t>(3, static_cast<std::ptrdiff_t>(root.size())));
  EXPECT_EQ(fs_list_head_json("/", 3), models::render_json(root_head));

  // The same failures as the whole listing.
  std::string base = t.path().string();
  write_file(t / "file", "x");
  EXPECT_EQ(quarn::test::error_of([&] { fs_list_head_json(base + "/missing", 5); }), list_error(base + "/missing"));
  EXPECT_EQ(quarn::test::error_of([&] { fs_list_head_json(base + "/file", 5); }), list_error(base + "/file"));
  TempDir bad;
  write_file(bad.path() / std::string("bad-\xFF\xFE"), "x");
  EXPECT_EQ(quarn::test::error_of([&] { fs_list_head_json(bad.path().string(), 5); }), "File name is not valid UTF-8");
}

namespace {

struct Page {
  std::string listing;
  size_t total = 0;
  std::vector<std::string> rows;  // each row's JSON text
};

Page page_of(const std::string& path, const std::string& listing, size_t offset, size_t count) {
  Json answer = parse_json_strict(fs_list_page_json(path, listing, offset, count));
  Page page;
  page.listing = answer.at("listing").get<std::string>();
  page.total = answer.at("total").get<size_t>();
  for (const Json& row : answer.at("rows")) page.rows.push_back(to_json_text(row));
  return page;
}

std::vector<std::string> row_texts(const std::string& listing_json) {
  std::vector<std::string> out;
  for (const Json& row : parse_json_strict(listing_json)) out.push_back(to_json_text(row));
  return out;
}

}  // namespace

// A listing in pages is the whole listing, whatever the page size, read once:
// pages after the first come from that reading even when the folder changed
// since; the last page lets the listing go.
TEST(LocalListing, PagesAnswerOneReadingOfTheWholeListing) {
  TempDir t;
  std::filesystem::path dir = t / "folder";
  ::mkdir(dir.c_str(), 0755);
  mixed_folder(dir);
  std::vector<std::string> all = row_texts(fs_list_json(dir.string()));
  ASSERT_GT(all.size(), 10u);
  for (size_t size : {size_t{1}, size_t{7}, all.size() - 1, all.size(), all.size() + 5}) {
    SCOPED_TRACE(size);
    Page first = page_of(dir.string(), "", 0, size);
    EXPECT_EQ(first.total, all.size());
    std::vector<std::string> rows = first.rows;
    write_file(dir / "zz-added-while-paging", "x");
    for (size_t offset = rows.size(); offset < first.total; offset += size) {
      Page next = page_of(dir.string(), first.listing, offset, size);
      EXPECT_EQ(next.listing, first.listing);
      EXPECT_EQ(next.total, all.size());
      rows.insert(rows.end(), next.rows.begin(), next.rows.end());
    }
    EXPECT_EQ(rows, all);
    std::filesystem::remove(dir / "zz-added-while-paging");
    // Handed out to its last row: no longer kept.
    EXPECT_EQ(quarn::test::error_of([&] { page_of(dir.string(), first.listing, 0, size); }),
              "The listing of " + dir.string() + " is no longer kept; list the folder again.");
  }

  // Pages out of order, past the end, and of nothing.
  Page first = page_of(dir.string(), "", 4, 3);
  EXPECT_EQ(first.rows, std::vector<std::string>(all.begin() + 4, all.begin() + 7));
  EXPECT_EQ(page_of(dir.string(), first.listing, 0, 2).rows, std::vector<std::string>(all.begin(), all.begin() + 2));
  EXPECT_TRUE(page_of(dir.string(), first.listing, 3, 0).rows.empty());
  // A listing answers for its own folder only.
  EXPECT_EQ(quarn::test::error_of([&] { page_of(t.path().string(), first.listing, 0, 2); }),
            "The listing of " + t.path().string() + " is no longer kept; list the folder again.");
  EXPECT_EQ(page_of(dir.string(), first.listing, all.size() - 1, 9).rows, std::vector<std::string>{all.back()});
  EXPECT_TRUE(page_of(t.path().string(), "", 99, 5).rows.empty());

  // Loads left unfinished do not pile up: the oldest of them goes.
  std::vector<std::string> started;
  for (int i = 0; i < 5; ++i) started.push_back(page_of(dir.string(), "", 0, 1).listing);
  EXPECT_EQ(quarn::test::error_of([&] { page_of(dir.string(), started.front(), 1, 1); }),
            "The listing of " + dir.string() + " is no longer kept; list the folder again.");
  EXPECT_EQ(page_of(dir.string(), started.back(), 1, 1).rows, std::vector<std::string>{all[1]});

  // The same failures as the whole listing.
  std::string base = t.path().string();
  write_file(t / "file", "x");
  EXPECT_EQ(quarn::test::error_of([&] { fs_list_page_json(base + "/missing", "", 0, 5); }), list_error(base + "/missing"));
  EXPECT_EQ(quarn::test::error_of([&] { fs_list_page_json(base + "/file", "", 0, 5); }), list_error(base + "/file"));
}
