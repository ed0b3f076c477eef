// The no-replace rename and the change token that later commands compare.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "commands/filesystem/change_token.h"
#include "platform/rename_noreplace.h"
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

TEST(ChangeToken, FollowsInodeAndStatusChange) {
  TempDir t;
  write_file(t / "f", "one");
  std::string first = commands::filesystem::path_change_token((t / "f").string());
  int colons = 0;
  for (char c : first) colons += c == ':';
  EXPECT_EQ(colons, 3);
  EXPECT_EQ(commands::filesystem::path_change_token((t / "f").string()), first);
  ::usleep(10000);
  { std::ofstream(t / "f", std::ios::app) << "two"; }  // rewritten in place
  std::string second = commands::filesystem::path_change_token((t / "f").string());
  EXPECT_NE(second, first);
  write_file(t / "g", "other");
  ASSERT_EQ(::rename((t / "g").c_str(), (t / "f").c_str()), 0);  // replaced by a new file
  EXPECT_NE(commands::filesystem::path_change_token((t / "f").string()), second);
  // A link's token describes the link, not its target.
  ASSERT_EQ(::symlink("f", (t / "l").c_str()), 0);
  EXPECT_NE(commands::filesystem::path_change_token((t / "l").string()),
            commands::filesystem::path_change_token((t / "f").string()));
  EXPECT_THROW(commands::filesystem::path_change_token((t / "missing").string()), Error);
}
