// The local copy engine: conflict policies by source kind and destination
// state, resume, links, path checks, metadata, and failures that must leave
// nothing half-written under the destination's name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "services/local/copy.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::services::local;
using quarn::models::TransferOptions;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

TransferOptions with_policy(const std::string& policy) {
  TransferOptions o;
  o.overwrite = policy;
  return o;
}

std::string copy_error(const std::string& from, const std::string& to, const TransferOptions& o = {}) {
  return quarn::test::error_of([&] { fs_copy_dir(from, to, o); });
}

void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mtim;
}

// Names in a folder that look like leftovers of the engine.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.rfind(".tmp", 0) == 0) out.push_back(n);
  }
  return out;
}

bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

enum class Source { File, Folder, Link };
enum class Dest { Absent, OlderFile, NewerFile, Folder };
// What the destination holds afterwards, or the error text (with {src}/{dst}).
enum class Expect { Copied, Kept, Renamed, Merged, Error };

}  // namespace

TEST(LocalCopy, PolicyBySourceKindAndDestinationState) {
  struct Case {
    const char* policy;
    Source source;
    Dest dest;
    Expect expect;
    const char* error;  // "{src}" and "{dst}" stand for the paths
  } cases[] = {
      {"overwrite", Source::File, Dest::Absent, Expect::Copied, ""},
      {"ask", Source::File, Dest::Absent, Expect::Copied, ""},
      {"skip", Source::Folder, Dest::Absent, Expect::Copied, ""},
      {"overwrite", Source::File, Dest::OlderFile, Expect::Copied, ""},
      {"overwrite", Source::File, Dest::NewerFile, Expect::Copied, ""},
      {"something-else", Source::File, Dest::NewerFile, Expect::Copied, ""},
      {"overwrite-older", Source::File, Dest::OlderFile, Expect::Copied, ""},
      {"overwrite-older", Source::File, Dest::NewerFile, Expect::Kept, ""},
      {"skip", Source::File, Dest::OlderFile, Expect::Kept, ""},
      {"rename", Source::File, Dest::NewerFile, Expect::Renamed, ""},
      {"ask", Source::File, Dest::OlderFile, Expect::Error, "Destination already exists: {dst}"},
      {"overwrite", Source::File, Dest::Folder, Expect::Error, "Cannot copy file {src} over a folder."},
      {"skip", Source::File, Dest::Folder, Expect::Error, "Cannot copy file {src} over a folder."},
      {"skip", Source::Folder, Dest::OlderFile, Expect::Error, "Cannot copy folder {src} over a file."},
      {"overwrite", Source::Folder, Dest::NewerFile, Expect::Error, "Cannot copy folder {src} over a file."},
      {"overwrite", Source::Folder, Dest::Folder, Expect::Merged, ""},
      {"overwrite-older", Source::Folder, Dest::Folder, Expect::Merged, ""},
      {"skip", Source::Folder, Dest::Folder, Expect::Kept, ""},
      {"rename", Source::Folder, Dest::Folder, Expect::Renamed, ""},
      {"ask", Source::Folder, Dest::Folder, Expect::Error, "Destination exists: {dst}"},
      {"overwrite", Source::Link, Dest::OlderFile, Expect::Copied, ""},
      {"overwrite-older", Source::Link, Dest::NewerFile, Expect::Kept, ""},
      {"skip", Source::Link, Dest::OlderFile, Expect::Kept, ""},
      {"rename", Source::Link, Dest::OlderFile, Expect::Renamed, ""},
      {"ask", Source::Link, Dest::OlderFile, Expect::Error, "Destination already exists: {dst}"},
      {"overwrite", Source::Link, Dest::Folder, Expect::Error, "Cannot copy file {src} over a folder."},
  };
  const time_t now = ::time(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + " source " + std::to_string(int(c.source)) + " dest " +
                 std::to_string(int(c.dest)));
    TempDir t;
    fs::path src = t / "src.txt", dst = t / "dst.txt";
    write_file(t / "target.txt", "new content");
    set_mtime(t / "target.txt", now - 50);
    if (c.source == Source::File) {
      write_file(src, "new content");
      set_mtime(src, now - 50);
    } else if (c.source == Source::Link) {
      fs::create_symlink("target.txt", src);
    } else {
      fs::create_directories(src / "sub");
      write_file(src / "sub/same.txt", "new");
      write_file(src / "fresh.txt", "fresh");
      set_mtime(src / "sub/same.txt", now - 50);
    }
    if (c.dest == Dest::OlderFile || c.dest == Dest::NewerFile) {
      write_file(dst, "old");
      set_mtime(dst, c.dest == Dest::OlderFile ? now - 100 : now);
    } else if (c.dest == Dest::Folder) {
      fs::create_directories(dst / "sub");
      write_file(dst / "sub/same.txt", "old");
      set_mtime(dst / "sub/same.txt", c.policy == std::string("overwrite-older") ? now : now - 100);
      write_file(dst / "extra.txt", "extra");
    }
    TransferOptions options = with_policy(c.policy);
    options.follow_symlinks = c.source != Source::Link;
    std::string error = copy_error(src.string(), dst.string(), options);
    if (c.expect == Expect::Error) {
      std::string text = c.error;
      if (auto p = text.find("{src}"); p != std::string::npos) text.replace(p, 5, src.string());
      if (auto p = text.find("{dst}"); p != std::string::npos) text.replace(p, 5, dst.string());
      EXPECT_EQ(error, text);
    } else {
      EXPECT_EQ(error, "(no error)");
    }
    auto holds_source = [&](const fs::path& p) {
      if (c.source == Source::Link) return is_link(p) && fs::read_symlink(p) == "target.txt";
      if (c.source == Source::File) return read_file(p) == "new content";
      return read_file(p / "sub/same.txt") == "new" && read_file(p / "fresh.txt") == "fresh";
    };
    fs::path renamed = c.source == Source::Folder ? t / "dst_copy1.txt" : t / "dst_copy1.txt";
    switch (c.expect) {
      case Expect::Copied:
        EXPECT_TRUE(holds_source(dst));
        break;
      case Expect::Kept:
      case Expect::Error:
        if (c.dest == Dest::OlderFile || c.dest == Dest::NewerFile) {
          EXPECT_EQ(read_file(dst), "old");
        } else if (c.dest == Dest::Folder) {
          EXPECT_EQ(read_file(dst / "sub/same.txt"), "old");
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(dst)));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(renamed)));
        break;
      case Expect::Renamed:
        EXPECT_TRUE(holds_source(renamed));
        if (c.dest == Dest::Folder) {
          EXPECT_FALSE(fs::exists(renamed / "extra.txt"));
        } else {
          EXPECT_EQ(read_file(dst), "old");
        }
        break;
      case Expect::Merged:
        EXPECT_EQ(read_file(dst / "fresh.txt"), "fresh");
        EXPECT_EQ(read_file(dst / "extra.txt"), "extra");
        // overwrite-older keeps the newer file inside the merged folder.
        EXPECT_EQ(read_file(dst / "sub/same.txt"), c.policy == std::string("overwrite-older") ? "old" : "new");
        break;
    }
    EXPECT_TRUE(leftovers(t.path()).empty());
  }
}

TEST(LocalCopy, OverwriteOlderComparesNanoseconds) {
  TempDir t;
  write_file(t / "a", "source");
  write_file(t / "b", "dest");
  set_mtime(t / "a", 1'700'000'000, 500);
  set_mtime(t / "b", 1'700'000'000, 500);
  fs_copy_dir((t / "a").string(), (t / "b").string(), std::nullopt);  // defaults: overwrite-older
  EXPECT_EQ(read_file(t / "b"), "dest");
  set_mtime(t / "a", 1'700'000'000, 501);
  fs_copy_dir((t / "a").string(), (t / "b").string(), std::nullopt);
  EXPECT_EQ(read_file(t / "b"), "source");
  // Times are preserved by default, to the nanosecond.
  EXPECT_EQ(mtime_of(t / "b").tv_nsec, 501);
}

TEST(LocalCopy, ResumeAppendsOnlyAfterAMatchingPrefix) {
  TempDir t;
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  write_file(t / "src", content);
  TransferOptions o = with_policy("overwrite");
  o.verify_after_transfer = true;
  struct {
    std::string existing;
  } cases[] = {{content.substr(0, 10)}, {content.substr(0, 2 * 1024 * 1024 + 5)},
               {"X" + content.substr(1, 9)}, {std::string(content.size(), 'z')}, {content + "tail"}};
  for (const auto& c : cases) {
    write_file(t / "dst", c.existing);
    struct stat before {};
    ::stat((t / "dst").c_str(), &before);
    fs_copy_dir((t / "src").string(), (t / "dst").string(), o);
    EXPECT_TRUE(read_file(t / "dst") == content);
    struct stat after {};
    ::stat((t / "dst").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file, never appended in place
  }
  EXPECT_TRUE(files_have_prefix((t / "src").string(), (t / "dst").string(), 0));
  EXPECT_TRUE(leftovers(t.path()).empty());
}

TEST(LocalCopy, LinksCopiedAsLinksOrFollowed) {
  TempDir t;
  fs::create_directories(t / "tree/sub");
  write_file(t / "tree/sub/file", "data");
  fs::create_symlink("sub/file", t / "tree/rel-link");
  fs::create_symlink("nowhere", t / "tree/dangling");
  TransferOptions keep = with_policy("overwrite");
  keep.follow_symlinks = false;
  fs_copy_dir((t / "tree").string(), (t / "copy").string(), keep);
  EXPECT_EQ(fs::read_symlink(t / "copy/rel-link"), "sub/file");
  EXPECT_EQ(fs::read_symlink(t / "copy/dangling"), "nowhere");
  EXPECT_EQ(read_file(t / "copy/rel-link"), "data");

  // Followed: the dangling link fails, and a link back to its own folder is a cycle.
  EXPECT_EQ(copy_error((t / "tree/dangling").string(), (t / "x").string()),
            "Resolve symlink failed: No such file or directory (os error 2)");
  fs::remove(t / "tree/dangling");
  fs::create_symlink("..", t / "tree/sub/up");
  EXPECT_EQ(copy_error((t / "tree").string(), (t / "followed").string()),
            "Symlink cycle detected while copying: " + (t / "tree/sub/up").string());
  fs::remove(t / "tree/sub/up");
  fs_copy_dir((t / "tree").string(), (t / "followed").string(), with_policy("overwrite"));
  EXPECT_FALSE(is_link(t / "followed/rel-link"));
  EXPECT_EQ(read_file(t / "followed/rel-link"), "data");
  EXPECT_TRUE(leftovers(t.path()).empty());
  EXPECT_TRUE(leftovers(t / "copy").empty());
}

TEST(LocalCopy, PathChecksAndValidation) {
  TempDir t;
  fs::create_directories(t / "dir/inner");
  write_file(t / "file", "x");
  ASSERT_EQ(::link((t / "file").c_str(), (t / "hard").c_str()), 0);
  fs::create_symlink("file", t / "link");
  std::string base = t.path().string();
  struct {
    std::string from, to, error;
  } cases[] = {
      {base + "/dir", base + "/dir/inner/copy", "Destination overlaps the source"},
      {base + "/dir/inner", base + "/dir", "Destination overlaps the source"},
      {base + "/dir", base + "/dir", "Source and destination are identical"},
      {base + "/file", base + "/hard", "Source and destination are identical"},
      {base + "/dir", base + "/link", "Destination is a symbolic link: " + base + "/link"},
      {base + "/missing", base + "/out", "No such file or directory (os error 2)"},
      {"", base + "/out", "Invalid filesystem path: "},
      {base + "/dir/../file", base + "/out", "Path must not contain . or ..: " + base + "/dir/../file"},
      {base + "/file", base + "\\..\\out", "Path must not contain . or ..: " + base + "\\..\\out"},
      {base + "/file", "relative-without-parent", "Destination parent missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_error(c.from, c.to), c.error) << c.from << " -> " << c.to;
  EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(LocalCopy, UniqueCopyNames) {
  TempDir t;
  write_file(t / "report.pdf", "");
  EXPECT_EQ(unique_copy_path((t / "report.pdf").string()), (t / "report_copy1.pdf").string());
  write_file(t / "report_copy1.pdf", "");
  EXPECT_EQ(unique_copy_path((t / "report.pdf").string()), (t / "report_copy2.pdf").string());
  EXPECT_EQ(unique_copy_path((t / ".profile").string()), (t / ".profile_copy1").string());
  EXPECT_EQ(unique_copy_path((t / "a.tar.gz").string()), (t / "a.tar_copy1.gz").string());
  EXPECT_EQ(unique_copy_path("plain"), "./plain_copy1");
}

TEST(LocalCopy, FoldersPipesParentsAndPermissions) {
  TempDir t;
  fs::create_directories(t / "src");
  write_file(t / "src/a", "a");
  ::chmod((t / "src/a").c_str(), 0640);
  ::chmod((t / "src").c_str(), 0750);
  TransferOptions no_parents = with_policy("overwrite");
  no_parents.create_dirs = false;
  EXPECT_EQ(copy_error((t / "src/a").string(), (t / "new/deeper/a").string(), no_parents),
            "Destination folder not found: " + (t / "new/deeper").string());
  fs_copy_dir((t / "src/a").string(), (t / "new/deeper/a").string(), std::nullopt);
  EXPECT_EQ(read_file(t / "new/deeper/a"), "a");

  mode_t mask = ::umask(022);
  ::umask(mask);
  fs_copy_dir((t / "src").string(), (t / "plain").string(), std::nullopt);
  EXPECT_EQ(fs::status(t / "plain/a").permissions(), fs::perms(0640));  // file bits always kept
  EXPECT_EQ(static_cast<mode_t>(fs::status(t / "plain").permissions()), 0777 & ~mask);
  TransferOptions keep = with_policy("overwrite");
  keep.preserve_permissions = true;
  fs_copy_dir((t / "src").string(), (t / "kept").string(), keep);
  EXPECT_EQ(fs::status(t / "kept").permissions(), fs::perms(0750));

  // A pipe fails its copy without blocking; what came before stays.
  ASSERT_EQ(::mkfifo((t / "src/pipe").c_str(), 0644), 0);
  EXPECT_EQ(copy_error((t / "src").string(), (t / "with-pipe").string()), "A regular file is required");
  EXPECT_TRUE(leftovers(t / "with-pipe").empty());
}

TEST(LocalCopy, NamesThatAreNotUtf8) {
  TempDir t;
  std::string odd = "caf\xE9-\xFF.txt";
  fs::create_directories(t / "src");
  write_file(t.path() / "src" / odd, "bytes");
  fs_copy_dir((t / "src").string(), (t / "dst").string(), std::nullopt);
  EXPECT_EQ(read_file(t.path() / "dst" / odd), "bytes");
  write_file(t.path() / "dst" / odd, "newer");
  EXPECT_EQ(copy_error((t.path() / "src" / odd).string(), (t.path() / "dst" / odd).string(), with_policy("ask")),
            "Destination already exists: " + t.path().string() + "/dst/caf\xEF\xBF\xBD-\xEF\xBF\xBD.txt");
}

TEST(LocalCopy, PermissionFailuresLeaveNothingBehind) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  write_file(t / "readable", "data");
  ::chmod((t / "readable").c_str(), 0644);
  write_file(t / "secret", "data");
  ::chmod((t / "secret").c_str(), 0200);
  fs::create_directories(t / "locked");
  write_file(t / "locked/existing", "keep me");
  ::chmod((t / "locked").c_str(), 0555);
  fs::create_directories(t / "open");
  ::chmod((t / "open").c_str(), 0777);
  std::string base = t.path().string();
  std::string result = quarn::test::run_unprivileged([&] {
    std::string out = copy_error(base + "/readable", base + "/locked/new", with_policy("overwrite")) + "|";
    out += copy_error(base + "/readable", base + "/locked/existing", with_policy("overwrite")) + "|";
    out += copy_error(base + "/secret", base + "/open/secret", with_policy("overwrite")) + "|";
    // What the user may do still works: a new file, then a replacement of it.
    out += copy_error(base + "/readable", base + "/open/copied", with_policy("ask")) + "|";
    out += copy_error(base + "/locked/existing", base + "/open/copied", with_policy("overwrite"));
    return out;
  });
  // The temporary file could not be made: its path is named; the source could not be read: bare text.
  std::regex expected("Permission denied \\(os error 13\\) at path \"" + base + "/locked/\\.tmp[A-Za-z0-9]{6}\"\\|" +
                      "Permission denied \\(os error 13\\) at path \"" + base + "/locked/\\.tmp[A-Za-z0-9]{6}\"\\|" +
                      "Permission denied \\(os error 13\\)\\|\\(no error\\)\\|\\(no error\\)");
  EXPECT_TRUE(std::regex_match(result, expected)) << result;
  EXPECT_EQ(read_file(t / "locked/existing"), "keep me");
  EXPECT_FALSE(fs::exists(t / "locked/new"));
  EXPECT_FALSE(fs::exists(t / "open/secret"));
  EXPECT_EQ(read_file(t / "open/copied"), "keep me");
  EXPECT_TRUE(leftovers(t / "open").empty());
}
