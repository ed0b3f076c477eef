// Moves to the Trash (checked against the .trashinfo files and the desktop's
// own Trash tools), the delete guard, change-token refusals and the removal
// of transfer folders.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>

#include "platform/mounts.h"
#include "platform/trash.h"
#include "services/local/change_token.h"
#include "services/local/delete.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::services::local;
using quarn::test::command_output;
using quarn::test::error_of;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A private home with its data folder; the Trash lives in data/Trash.
struct IsolatedHome {
  TempDir dir{"quarn-trash-"};
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  fs::path trash() const { return dir.path() / "data" / "Trash"; }
};

bool have_tool(const char* name) { return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0; }

void expect_trashinfo(const fs::path& info, const std::string& encoded_path) {
  std::string text = read_file(info);
  std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  EXPECT_EQ(m[1].str(), encoded_path);
}

}  // namespace

TEST(DeleteGuard, RefusesUnsafePathsAndNamesItems) {
  for (const char* bad : {"", "/", "//", "x/..", "./x", "/tmp/a/./b", "a/../b", "x/.", ".."}) {
    EXPECT_EQ(error_of([&] { validate_delete_path(bad); }), "Refusing to delete unsafe path: " + std::string(bad))
        << bad;
  }
  for (const char* good : {"/tmp/a/", "notes.txt", "/home/x", "a//b"}) {
    EXPECT_EQ(error_of([&] { validate_delete_path(good); }), "(no error)") << good;
  }
  EXPECT_EQ(delete_item_name("/tmp/a/"), "a");
  EXPECT_EQ(delete_item_name("notes.txt"), "notes.txt");
  EXPECT_EQ(delete_item_name("/x/\xff.bin"), "\xEF\xBF\xBD.bin");
}

TEST(Trash, HomeTrashRoundTripKeepsLinksAndNamesAndTheDesktopToolsReadIt) {
  IsolatedHome home;
  TempDir work;
  fs::create_directories(work / "dir with space/inner");
  write_file(work / "dir with space/inner/f", "F");
  write_file(work / "target", "T");
  ASSERT_EQ(::symlink((work / "target").c_str(), (work / "link").c_str()), 0);
  write_file(work / "100% é.txt", "P");

  std::vector<std::string> paths = {(work / "dir with space").string(), (work / "link").string(),
                                    (work / "100% é.txt").string()};
  std::vector<Json> events;
  delete_paths_to_trash([&](const Json& p) { events.push_back(p); }, "d1", paths);

  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(events[i]["deleteId"], "d1");
    EXPECT_EQ(events[i]["path"], paths[i / 2]);
    EXPECT_EQ(events[i]["completedItems"], (i + 1) / 2);
  }
  EXPECT_EQ(events[2]["itemName"], "link");

  // The link went to the Trash as a link; its target stayed.
  EXPECT_EQ(read_file(work / "target"), "T");
  EXPECT_TRUE(fs::is_symlink(home.trash() / "files/link"));
  EXPECT_EQ(read_file(home.trash() / "files/dir with space/inner/f"), "F");
  EXPECT_FALSE(fs::exists(work / "dir with space"));

  std::string base = work.path().string();
  expect_trashinfo(home.trash() / "info/dir with space.trashinfo", base + "/dir%20with%20space");
  expect_trashinfo(home.trash() / "info/link.trashinfo", base + "/link");
  expect_trashinfo(home.trash() / "info/100% é.txt.trashinfo", base + "/100%25%20%C3%A9.txt");

  // A second item of the same name takes the next free name.
  write_file(work / "link", "again");
  delete_paths_to_trash({}, std::nullopt, {(work / "link").string()});
  EXPECT_EQ(read_file(home.trash() / "files/link.2"), "again");
  expect_trashinfo(home.trash() / "info/link.2.trashinfo", base + "/link");

  if (have_tool("trash-list")) {
    std::string listed = command_output("trash-list 2>&1");
    for (const char* name : {"/dir with space", "/link", "/100% é.txt"}) {
      EXPECT_NE(listed.find(base + name), std::string::npos) << listed;
    }
  }
  if (have_tool("trash-restore")) {
    // The desktop's restore puts the folder back where it came from.
    std::string cmd = "cd '" + base + "' && echo 0 | trash-restore '" + base + "/dir with space' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(work / "dir with space/inner/f"), "F");
    EXPECT_FALSE(fs::exists(home.trash() / "info/dir with space.trashinfo"));
  }
}

TEST(Trash, OtherVolumeUsesItsOwnTrashFolder) {
  IsolatedHome home;
  // /dev/shm is a separate tmpfs on most systems; without one there is no
  // second volume to try.
  struct stat shm {}, tmp {};
  TempDir probe;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(probe.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume";
  }
  char tmpl[] = "/dev/shm/quarn-vol-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir(tmpl);
  write_file(dir / "v.txt", "V");
  std::string uid = std::to_string(::geteuid());
  fs::path vtrash = fs::path("/dev/shm") / (".Trash-" + uid);
  bool existed = fs::exists(vtrash);

  delete_paths_to_trash({}, std::nullopt, {(dir / "v.txt").string()});
  EXPECT_FALSE(fs::exists(dir / "v.txt"));
  EXPECT_FALSE(fs::exists(home.trash() / "files/v.txt"));
  std::string name = "v.txt";
  for (int n = 2; !fs::exists(vtrash / "info" / (name + ".trashinfo")) ||
                  read_file(vtrash / "files" / name) != "V";
       ++n) {
    ASSERT_LT(n, 50);
    name = "v.txt." + std::to_string(n);
  }
  // Paths in a volume's Trash are relative to the volume's top folder.
  expect_trashinfo(vtrash / "info" / (name + ".trashinfo"), dir.filename().string() + "/v.txt");
  EXPECT_EQ(fs::status(vtrash).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove(vtrash / "files" / name);
  fs::remove(vtrash / "info" / (name + ".trashinfo"));
  if (!existed) fs::remove_all(vtrash);
  fs::remove_all(dir);
}

// Which mount holds a path: the longest mount point above it, also when a
// bind mount shares the device of the file system it shows.
TEST(MountLookup, TheLongestMountPointHoldsThePath) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:1 /home/ann/projects /srv/projects rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "31 22 0:40 / /home/ann/My\\040Disk rw,nosuid - tmpfs tmpfs rw\n"
      "32 22 8:1 /home/ann /home/anna rw - ext4 /dev/sda1 rw\n"
      "33 30 0:41 / /srv/projects/cache rw - tmpfs cache rw\n"
      "broken line\n";
  const auto mounts = platform::parse_mountinfo(mountinfo);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[2].mount_point, "/home/ann/My Disk");
  EXPECT_EQ(mounts[1].source, "/dev/sda1");
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/projects/a.txt", "/srv/projects"},       // the bind mount, not the device's "/"
      {"/srv/projects", "/srv/projects"},             // a mount point is its own mount
      {"/srv/projects/cache/x", "/srv/projects/cache"},  // the innermost of nested mounts
      {"/srv/projectsX/a", "/"},                      // a name that only starts like a mount point
      {"/home/ann/My Disk/x", "/home/ann/My Disk"},   // an escaped blank
      {"/home/ann/x", "/"},
      {"/home/anna/x", "/home/anna"},
      {"/", "/"},
  };
  for (const auto& [path, mount] : cases) EXPECT_EQ(platform::mount_point_of(mounts, path), mount) << path;
}

// A file on a bind mount of the home file system goes to the Trash of the
// bind mount (a rename to the home Trash would cross mounts). Root only: the
// bind mount is made in a mount namespace of a child of its own.
TEST(Trash, BindMountOfTheHomeFileSystemUsesItsOwnTrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  IsolatedHome home;
  TempDir shown("quarn-bind-src-"), at("quarn-bind-at-");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(shown.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(home.dir.path().c_str(), &b), 0);
  if (a.st_dev != b.st_dev) GTEST_SKIP() << "the temporary folders are on different file systems";
  write_file(shown / "f.txt", "F");
  const fs::path failure = home.dir / "failure.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(shown.path().c_str(), at.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        write_file(failure, "cannot mount: " + std::string(std::strerror(errno)));
        ::_exit(2);
      }
      platform::move_to_trash((at / "f.txt").string());
    } catch (const std::exception& e) {
      write_file(failure, e.what());
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << read_file(failure);
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(failure);
  // The bind mount showed `shown`: its Trash folder is there now, with the file.
  const fs::path trash = shown / (".Trash-" + std::to_string(::geteuid()));
  EXPECT_EQ(read_file(trash / "files/f.txt"), "F");
  expect_trashinfo(trash / "info/f.txt.trashinfo", "f.txt");
  EXPECT_FALSE(fs::exists(home.trash() / "files/f.txt"));
}

TEST(Trash, RefusalsMoveNothing) {
  IsolatedHome home;
  TempDir work;
  write_file(work / "a", "A");
  write_file(work / "b", "B");
  // The third path is missing: nothing moves, no event.
  std::vector<Json> events;
  auto sink = [&](const Json& p) { events.push_back(p); };
  EXPECT_EQ(error_of([&] {
              delete_paths_to_trash(sink, "x", {(work / "a").string(), (work / "b").string(), (work / "c").string()});
            }),
            "Delete target not found: " + (work / "c").string());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(fs::exists(work / "a"));

  // The same path twice: the first goes, the second fails after its first event.
  std::string a = (work / "a").string();
  std::string err = error_of([&] { delete_paths_to_trash(sink, "", {a, a}); });
  EXPECT_EQ(err.rfind("Move to trash failed: Cannot move \"" + a + "\" to the Trash: ", 0), 0u) << err;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["completedItems"], 1);
  EXPECT_EQ(events[2]["deleteId"], "");

  // No delete id: no events; an empty list: nothing at all.
  events.clear();
  delete_paths_to_trash(sink, std::nullopt, {(work / "b").string()});
  delete_paths_to_trash(sink, "y", {});
  EXPECT_TRUE(events.empty());

  // The Trash itself, and what is already inside it, stay where they are.
  EXPECT_NE(error_of([&] { platform::move_to_trash(home.trash().string()); }).find("holds the Trash itself"),
            std::string::npos);
  EXPECT_NE(error_of([&] { platform::move_to_trash((home.trash() / "files/b").string()); }).find("already in the Trash"),
            std::string::npos);
}

TEST(TrashEntry, ComparesTheChangeToken) {
  IsolatedHome home;
  TempDir work;
  std::string f = (work / "f").string();
  write_file(f, "F");
  std::string before = path_change_token(f);
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);  // moves the status-change time
  if (path_change_token(f) == before) GTEST_SKIP() << "status-change time did not move";
  EXPECT_EQ(error_of([&] { trash_entry(f, before); }), "The selected item changed: " + f);
  EXPECT_TRUE(fs::exists(f));

  // Replaced by another file under the same name.
  std::string now = path_change_token(f);
  fs::remove(f);
  write_file(work / "other", "O");
  fs::rename(work / "other", f);
  EXPECT_EQ(error_of([&] { trash_entry(f, now); }), "The selected item changed: " + f);

  EXPECT_EQ(error_of([&] { trash_entry((work / "missing").string(), now); }), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { trash_entry(work.path().string() + "/../f", now); }),
            "Refusing to delete unsafe path: " + work.path().string() + "/../f");

  trash_entry(f, path_change_token(f));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(read_file(home.trash() / "files/f"), "O");
}

TEST(RemoveTransferFolder, RemovesOnlyTransferFoldersWithoutFollowingLinks) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  TempDir outside;
  write_file(outside / "keep", "K");

  fs::path folder = temp / "quarn-transfer-aB3xY9";
  fs::create_directories(folder / "sub/deeper");
  write_file(folder / "sub/deeper/file", "x");
  ASSERT_EQ(::symlink(outside.path().c_str(), (folder / "sub/link-to-outside").c_str()), 0);
  remove_transfer_folder(folder.string() + "/");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(outside / "keep"), "K");

  // A link with a transfer name: only the link goes.
  ASSERT_EQ(::symlink(outside.path().c_str(), (temp / "quarn-transfer-LINK00").c_str()), 0);
  remove_transfer_folder((temp / "quarn-transfer-LINK00").string() + "/");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "quarn-transfer-LINK00")));
  EXPECT_EQ(read_file(outside / "keep"), "K");

  fs::create_directories(outside / "quarn-transfer-abc123");
  fs::create_directories(temp / "quarn-transfer-abc1234");
  fs::create_directories(temp / "quarn-transfer-ab_123");
  fs::create_directories(temp / "nested/quarn-transfer-abc123");
  fs::create_directories(temp / "projects");
  for (fs::path refused : {outside / "quarn-transfer-abc123", temp / "quarn-transfer-abc1234",
                           temp / "quarn-transfer-ab_123", temp / "nested/quarn-transfer-abc123", temp / "projects",
                           temp.path(), outside.path()}) {
    EXPECT_EQ(error_of([&] { remove_transfer_folder(refused.string()); }),
              "Refusing to remove " + refused.string() +
                  ": only transfer folders (quarn-transfer-…) directly inside the temporary folder can be removed.");
    EXPECT_TRUE(fs::exists(refused));
  }
  EXPECT_EQ(error_of([&] { remove_transfer_folder((temp / "quarn-transfer-zzzzzz").string()); }),
            "Delete target not found: " + (temp / "quarn-transfer-zzzzzz").string());
  EXPECT_EQ(error_of([&] { remove_transfer_folder(""); }), "Refusing to delete unsafe path: ");
  // The temporary folder named another way still matches.
  fs::create_directories(temp / "quarn-transfer-Zz0099");
  remove_transfer_folder(temp.path().string() + "//quarn-transfer-Zz0099");
  EXPECT_FALSE(fs::exists(temp / "quarn-transfer-Zz0099"));
}

TEST(RemoveTransferFolder, ReportsAFolderItCannotEmpty) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  ::chmod(temp.path().c_str(), 0777);
  fs::path folder = temp / "quarn-transfer-Perm01";
  fs::create_directories(folder / "locked");
  write_file(folder / "locked/file", "x");
  ::chmod((folder / "locked").c_str(), 0555);
  ::chmod(folder.c_str(), 0777);
  std::string answer = quarn::test::run_unprivileged([&] {
    remove_transfer_folder(folder.string());
    return std::string("removed");
  });
  EXPECT_EQ(answer, "exception: Remove directory failed: Permission denied (os error 13)");
  EXPECT_EQ(read_file(folder / "locked/file"), "x");
}
