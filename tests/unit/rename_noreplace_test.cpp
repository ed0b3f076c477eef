// The no-replace rename and the change token that later commands compare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/rename_noreplace.h"
#include "platform/xattr_copy.h"
#include "services/local/change_token.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using quarn::test::TempDir;
using quarn::test::write_file;
using quarn::test::read_file;

TEST(RenameNoReplace, MovesFilesAndFoldersAndNeverReplaces) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  EXPECT_EQ(platform::rename_noreplace((t / "a").string(), (t / "b").string()), EEXIST);
  EXPECT_EQ(read_file(t / "b"), "B");
  EXPECT_EQ(read_file(t / "a"), "A");
  // A dangling link is an existing entry too.
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  EXPECT_EQ(platform::rename_noreplace((t / "a").string(), (t / "dangling").string()), EEXIST);
  EXPECT_EQ(platform::rename_noreplace((t / "a").string(), (t / "c").string()), 0);
  EXPECT_EQ(read_file(t / "c"), "A");
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0700), 0);
  EXPECT_EQ(platform::rename_noreplace((t / "d").string(), (t / "e").string()), 0);
  EXPECT_EQ(platform::rename_noreplace((t / "missing").string(), (t / "x").string()), ENOENT);
  // A folder into itself stays the kernel's refusal, not the folder fallback.
  EXPECT_EQ(platform::rename_noreplace((t / "e").string(), (t / "e/inner").string()), EINVAL);
  EXPECT_NE(platform::rename_noreplace_error_text(EEXIST).find("(os error 17)"), std::string::npos);
}

TEST(RenameNoReplace, LinkFallbackForFileSystemsWithoutTheFlag) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  EXPECT_EQ(platform::rename_by_link_at(AT_FDCWD, (t / "a").c_str(), AT_FDCWD, (t / "b").c_str()), EEXIST);
  EXPECT_EQ(read_file(t / "a"), "A");
  EXPECT_EQ(read_file(t / "b"), "B");
  EXPECT_EQ(platform::rename_by_link_at(AT_FDCWD, (t / "a").c_str(), AT_FDCWD, (t / "c").c_str()), 0);
  EXPECT_EQ(read_file(t / "c"), "A");
  EXPECT_FALSE(std::ifstream(t / "a").good());
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0700), 0);
  EXPECT_EQ(platform::rename_by_link_at(AT_FDCWD, (t / "d").c_str(), AT_FDCWD, (t / "e").c_str()), EOPNOTSUPP);
  EXPECT_NE(platform::rename_noreplace_error_text(EOPNOTSUPP).find("cannot rename a folder"), std::string::npos);
}

TEST(ChangeToken, FollowsInodeAndStatusChange) {
  TempDir t;
  write_file(t / "f", "one");
  std::string first = services::local::path_change_token((t / "f").string());
  int colons = 0;
  for (char c : first) colons += c == ':';
  EXPECT_EQ(colons, 3);
  EXPECT_EQ(services::local::path_change_token((t / "f").string()), first);
  ::usleep(10000);
  { std::ofstream(t / "f", std::ios::app) << "two"; }  // rewritten in place
  std::string second = services::local::path_change_token((t / "f").string());
  EXPECT_NE(second, first);
  write_file(t / "g", "other");
  ASSERT_EQ(::rename((t / "g").c_str(), (t / "f").c_str()), 0);  // replaced by a new file
  EXPECT_NE(services::local::path_change_token((t / "f").string()), second);
  // A link's token describes the link, not its target.
  ASSERT_EQ(::symlink("f", (t / "l").c_str()), 0);
  EXPECT_NE(services::local::path_change_token((t / "l").string()),
            services::local::path_change_token((t / "f").string()));
  EXPECT_THROW(services::local::path_change_token((t / "missing").string()), Error);
}

TEST(XattrCopy, AddKeepsTheTargetsOwnAttributesReplaceDropsThem) {
  TempDir t;
  for (auto mode : {platform::XattrCopy::Add, platform::XattrCopy::Replace}) {
    write_file(t / "from", "a");
    write_file(t / "to", "b");
    if (::setxattr((t / "from").c_str(), "user.quarn.test", "value", 5, 0) != 0 ||
        ::setxattr((t / "to").c_str(), "user.quarn.own", "mine", 4, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes on this file system";
    }
    int from = ::open((t / "from").c_str(), O_RDONLY);
    int to = ::open((t / "to").c_str(), O_RDWR);
    EXPECT_EQ(platform::copy_xattrs(from, to, mode), 0);
    char buf[16] = {};
    EXPECT_EQ(::getxattr((t / "to").c_str(), "user.quarn.test", buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), "value");
    const bool kept = ::getxattr((t / "to").c_str(), "user.quarn.own", buf, sizeof buf) == 4;
    EXPECT_EQ(kept, mode == platform::XattrCopy::Add);
    ::close(from);
    ::close(to);
    std::filesystem::remove(t / "from");
    std::filesystem::remove(t / "to");
  }
}
