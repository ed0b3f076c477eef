#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <vector>

#include "commands/viewer/editor.h"
#include "support/unprivileged.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::viewer;
using quarn::test::read_file;
using quarn::test::run_unprivileged;
using quarn::test::command_output;
using quarn::test::error_of;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kChanged = "The file changed on disk. Your edits have been kept.";

// Names in the folder other than the given ones: a leftover temporary file
// shows up here.
std::vector<std::string> others(const fs::path& dir, std::vector<std::string> known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}


struct HookReset {
  ~HookReset() { set_before_publish_hook_for_test(nullptr); }
};

}  // namespace

TEST(EditorOpen, LimitsAndRefusals) {
  TempDir dir;
  write_file(dir / "exact.txt", std::string(2 * 1024 * 1024, 'a'));
  write_file(dir / "over.txt", std::string(2 * 1024 * 1024 + 1, 'a'));
  write_file(dir / "empty.txt", "");
  write_file(dir / "pic.svg", "<svg/>");
  write_file(dir / "nul.txt", std::string("a\0b", 3));
  write_file(dir / "vt.txt", "a\x0B" "b");
  write_file(dir / "cut.txt", "a\xE2\x82");
  fs::create_directories(dir / "folder");

  EXPECT_EQ(fs_read_editable_text((dir / "exact.txt").string()).content.size(), 2u * 1024 * 1024);
  EXPECT_EQ(fs_read_editable_text((dir / "empty.txt").string()).content, "");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"over.txt", "The editor supports files up to 2 MiB."},
      {"pic.svg", "The editor requires a complete UTF-8 text file up to 2 MiB."},
      {"nul.txt", "The editor requires a complete UTF-8 text file up to 2 MiB."},
      {"vt.txt", "The editor requires a complete UTF-8 text file up to 2 MiB."},
      {"cut.txt", "The editor requires a complete UTF-8 text file up to 2 MiB."},
      {"folder", "Select a regular file."},
      {"missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { fs_read_editable_text((dir / c.name).string()); }), c.error) << c.name;
  }
}

TEST(EditorOpen, VersionIsIdentityChangeTimeAndDigest) {
  TempDir dir;
  write_file(dir / "a.txt", "abc");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &st), 0);
  const EditableText t = fs_read_editable_text((dir / "a.txt").string());
  EXPECT_EQ(t.version, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                           std::to_string(st.st_ctim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_nsec) +
                           ":ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_json(t).dump(), R"({"content":"abc","version":")" + t.version + "\"}");
}

TEST(EditorSave, ReplacesAtomicallyAndRefusesStaleVersions) {
  TempDir dir;
  const std::string p = (dir / "a.txt").string();
  write_file(dir / "a.txt", "one\n");
  ::chmod(p.c_str(), 0640);
  // Another owner where the test may hand the file over (as root).
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  ASSERT_EQ(::chown(p.c_str(), owner, group), 0);
  struct stat before {};
  ::stat(p.c_str(), &before);

  const EditableText opened = fs_read_editable_text(p);
  const EditableText saved = fs_save_editable_text(p, "two\n", opened.version);
  EXPECT_EQ(saved.content, "two\n");
  EXPECT_EQ(read_file(dir / "a.txt"), "two\n");
  EXPECT_EQ(saved.version, fs_read_editable_text(p).version);  // the reply's version is the file's
  struct stat after {};
  ::stat(p.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_gid, group);
  EXPECT_TRUE(others(dir.path(), {"a.txt"}).empty());

  // The same expected version a second time: the file has changed since.
  EXPECT_EQ(error_of([&] { fs_save_editable_text(p, "three\n", opened.version); }), kChanged);
  EXPECT_EQ(read_file(dir / "a.txt"), "two\n");

  // A mode change alone changes the version.
  ::chmod(p.c_str(), 0600);
  EXPECT_EQ(error_of([&] { fs_save_editable_text(p, "three\n", saved.version); }), kChanged);

  // Invalid new text is refused before anything is looked at.
  const EditableText now = fs_read_editable_text(p);
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xFF"), std::string(2 * 1024 * 1024 + 1, 'a')}) {
    EXPECT_EQ(error_of([&] { fs_save_editable_text(p, bad, now.version); }),
              "The editor requires valid UTF-8 text up to 2 MiB.");
  }
  // An empty text is a valid save.
  EXPECT_EQ(fs_save_editable_text(p, "", now.version).content, "");
  EXPECT_EQ(read_file(dir / "a.txt"), "");
}

TEST(EditorSave, UnchangedTextWritesNothingAndHardLinksAreKept) {
  TempDir dir;
  const std::string p = (dir / "a.txt").string();
  write_file(dir / "a.txt", "same");
  ASSERT_EQ(::link(p.c_str(), (dir / "b.txt").c_str()), 0);
  struct stat before {};
  ::stat(p.c_str(), &before);
  const EditableText opened = fs_read_editable_text(p);
  const EditableText again = fs_save_editable_text(p, "same", opened.version);
  EXPECT_EQ(again.version, opened.version);
  struct stat after {};
  ::stat(p.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(error_of([&] { fs_save_editable_text(p, "changed", opened.version); }),
            "Atomic saving would break the file's hard links.");
  EXPECT_EQ(read_file(dir / "b.txt"), "same");
}

TEST(EditorSave, ThroughASymbolicLinkReplacesTheTarget) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real/t.txt", "old");
  fs::create_symlink(dir / "real/t.txt", dir / "link.txt");
  const std::string link = (dir / "link.txt").string();
  const EditableText opened = fs_read_editable_text(link);
  const EditableText saved = fs_save_editable_text(link, "new", opened.version);
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(dir / "real/t.txt"), "new");
  struct stat st {};
  ::stat((dir / "real/t.txt").c_str(), &st);
  EXPECT_NE(saved.version.find(":" + std::to_string(st.st_ino) + ":"), std::string::npos);
  EXPECT_TRUE(others(dir / "real", {"t.txt"}).empty());
}

// Another program writes the file after the save's last check: the save must
// notice, keep that program's version in place, and leave no temporary file.
TEST(EditorSave, OutsideWriteJustBeforePublishingIsNeverLost) {
  HookReset reset;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> outside;
    std::string expected;  // what the file holds afterwards
  };
  const Case cases[] = {
      {"written in place",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         (void)!::write(fd, "theirs", 6);
         ::close(fd);
       },
       "theirs"},
      {"replaced by rename",
       [](const std::string& p) {
         write_file(p + ".other", "replaced");
         fs::rename(p + ".other", p);
       },
       "replaced"},
      {"same bytes rewritten", [](const std::string& p) { write_file(p, "mine"); }, "mine"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string p = (dir / "doc.txt").string();
    write_file(p, "mine");
    const EditableText opened = fs_read_editable_text(p);
    set_before_publish_hook_for_test(c.outside);
    EXPECT_EQ(error_of([&] { fs_save_editable_text(p, "edited", opened.version); }), kChanged) << c.name;
    set_before_publish_hook_for_test(nullptr);
    EXPECT_EQ(read_file(p), c.expected) << c.name;
    EXPECT_TRUE(others(dir.path(), {"doc.txt"}).empty()) << c.name;
  }
}

TEST(EditorSave, KeepsAclAndExtendedAttributes) {
  TempDir dir;
  const std::string p = (dir / "a.txt").string();
  write_file(p, "v1");
  if (::setxattr(p.c_str(), "user.quarn-test", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
  }
  ASSERT_EQ(std::system(("setfacl -m u:65534:rw '" + p + "'").c_str()), 0);
  const std::string acl_before = command_output("getfacl -c '" + p + "' 2>/dev/null");
  ASSERT_NE(acl_before.find("user:nobody:rw-"), std::string::npos) << acl_before;

  const EditableText opened = fs_read_editable_text(p);
  fs_save_editable_text(p, "v2", opened.version);
  EXPECT_EQ(read_file(p), "v2");
  EXPECT_EQ(command_output("getfacl -c '" + p + "' 2>/dev/null"), acl_before);
  char value[16] = {};
  EXPECT_EQ(::getxattr(p.c_str(), "user.quarn-test", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");

  // A folder's default ACL is not added to a file that had none.
  fs::create_directories(dir / "inherit");
  const std::string q = (dir / "inherit/b.txt").string();
  write_file(q, "v1");
  ASSERT_EQ(std::system(("setfacl -d -m u:65534:r '" + (dir / "inherit").string() + "'").c_str()), 0);
  const std::string plain = command_output("getfacl -c '" + q + "' 2>/dev/null");
  fs_save_editable_text(q, "v2", fs_read_editable_text(q).version);
  EXPECT_EQ(command_output("getfacl -c '" + q + "' 2>/dev/null"), plain);
}

TEST(EditorSave, PermissionFailuresLeaveNothingBehind) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  struct stat pst {};
  ::stat(dir.path().parent_path().c_str(), &pst);
  if (::geteuid() == 0 && (pst.st_mode & 0001) == 0) GTEST_SKIP() << "the temporary folder is not open to other users";

  // Read-only for its owner (nobody, when the test runs as root): refused at
  // the open for writing.
  const std::string ro = (dir / "ro.txt").string();
  write_file(ro, "text");
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(ro.c_str(), 65534, 65534), 0);
  ::chmod(ro.c_str(), 0444);
  // Writable by nobody but owned by root: the owner cannot be given back.
  // Only root can make a file that someone else owns.
  const std::string foreign = (dir / "foreign.txt").string();
  write_file(foreign, "text");
  ::chmod(foreign.c_str(), 0666);
  std::vector<std::string> paths = {ro, foreign};
  std::string expected = "Permission denied (os error 13);Operation not permitted (os error 1);";
  if (!root) {
    std::cout << "skipped the file owned by another user: making one needs root\n";
    paths.pop_back();
    expected = "Permission denied (os error 13);";
  }

  const std::string out = run_unprivileged([&] {
    std::string r;
    for (const std::string& p : paths) {
      try {
        fs_save_editable_text(p, "new", fs_read_editable_text(p).version);
        r += "saved;";
      } catch (const Error& e) {
        r += e.text() + ";";
      }
    }
    return r;
  });
  EXPECT_EQ(out, expected);
  EXPECT_EQ(read_file(ro), "text");
  EXPECT_EQ(read_file(foreign), "text");
  EXPECT_TRUE(others(dir.path(), {"ro.txt", "foreign.txt"}).empty());
}
