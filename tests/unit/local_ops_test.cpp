// Renames and batch renames, new folders and files, permissions, dates,
// checksums, split and combine, and what every writer says on a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "commands/archive/create.h"
#include "commands/archive/extract.h"
#include "commands/filesystem/attributes.h"
#include "commands/filesystem/rename.h"
#include "commands/viewer/create_file.h"
#include "commands/viewer/editor.h"
#include "services/local/checksum.h"
#include "services/local/copy.h"
#include "support/capture.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::filesystem;
using namespace quarn::services::local;
using quarn::test::command_output;
using quarn::test::dir_names;
using quarn::test::error_of;
using quarn::test::read_file;
using quarn::test::run_unprivileged;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

namespace {

// Byte i is (i*131 + i/251) & 0xFF, e.g. i=2 gives 6; since each byte depends only on i,
// pattern_bytes(1000) is a prefix of pattern_bytes(1001).
std::string pattern_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// Bytes no compressor shrinks (xorshift).
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : s) {
    // Three xorshift steps per byte, keeping only the top 8 bits of the 64-bit state.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

}  // namespace

TEST(Rename, NeverReplacesAndGuardsPaths) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "file", "F");
  fs::create_directories(t / "folder");
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  // The dangling link counts as taken, so existence is checked without following the link.
  for (const char* taken : {"file", "folder", "dangling"}) {
    EXPECT_EQ(error_of([&] { rename_entry((t / "a").string(), (t / taken).string()); }),
              "Rename target already exists: " + (t / taken).string());
  }
  EXPECT_EQ(read_file(t / "file"), "F");
  // ".." is refused as written, without resolving the path.
  std::string dotted = t.path().string() + "/../c";
  EXPECT_EQ(error_of([&] { rename_entry((t / "a").string(), dotted); }), "Path must not contain . or ..: " + dotted);
  EXPECT_EQ(error_of([&] { rename_entry("", (t / "b").string()); }), "Invalid filesystem path: ");
  EXPECT_EQ(error_of([&] { rename_entry((t / "missing").string(), (t / "b").string()); }),
            "Rename failed: No such file or directory (os error 2)");
  // Only after all refusals does a real rename run, showing they left "a" in place.
  rename_entry((t / "a").string(), (t / "b").string());
  EXPECT_EQ(read_file(t / "b"), "A");
}

TEST(BatchRename, SwapsRotatesAndChecksThePlanFirst) {
  TempDir t;
  std::string dir = t.path().string();
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  write_file(t / "c", "C");
  // Swaps need a temporary step, since each name is still taken when the other moves.
  batch_rename(dir, {"a", "b"}, {"b", "a"});
  EXPECT_EQ(read_file(t / "a"), "B");
  EXPECT_EQ(read_file(t / "b"), "A");
  // Rotation a→b, b→c, c→a, so each item moves onto a name another item still holds.
  batch_rename(dir, {"a", "b", "c"}, {"b", "c", "a"});
  EXPECT_EQ(read_file(t / "b"), "B");
  EXPECT_EQ(read_file(t / "c"), "A");
  EXPECT_EQ(read_file(t / "a"), "C");
  // Renaming an item to its own name is accepted and changes nothing.
  batch_rename(dir, {"a"}, {"a"});
  EXPECT_EQ(read_file(t / "a"), "C");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"a", "b", "c"}));

  // "hard" shares a's inode, so the duplicate-source check compares file identity, not just names.
  ASSERT_EQ(::link((t / "a").c_str(), (t / "hard").c_str()), 0);
  write_file(t / "other", "O");
  struct Case {
    std::vector<std::string> from, to;
    std::string error;
  } cases[] = {
      {{}, {}, "Invalid rename plan"},
      {{"a"}, {"x", "y"}, "Invalid rename plan"},
      {{"a", "sub/b"}, {"x", "y"}, "Invalid name: sub/b"},
      {{"a"}, {".."}, "Invalid name: .."},
      {{"a"}, {""}, "Invalid name: "},
      {{"a", "a"}, {"x", "y"}, "Duplicate source: a"},
      {{"a", "hard"}, {"x", "y"}, "Duplicate source: hard"},
      {{"a", "b"}, {"x", "x"}, "Duplicate destination: x"},
      {{"a", "b"}, {"b", "other"}, "Destination exists: other"},
      {{"a", "nope"}, {"x", "y"}, "nope: No such file or directory (os error 2)"},
  };
  // Every plan is refused before anything moves, which the directory listing at the end confirms.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { batch_rename(dir, c.from, c.to); }), c.error);
  }
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"a", "b", "c", "hard", "other"}));
}

TEST(BatchRename, FailureInTheMiddlePutsEverythingBack) {
  TempDir t;
  std::string dir = t.path().string();
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  write_file(t / "c", "C");
  // The third new name is too long for the file system: phase two fails on
  // it after two items already carry their new names.
  std::string too_long(300, 'x');
  // The reported text is the OS error alone, raised in phase two on the 300-character name.
  EXPECT_EQ(error_of([&] { batch_rename(dir, {"a", "b", "c"}, {"b", "c", too_long}); }),
            "File name too long (os error 36)");
  // The two renames already done are reversed, so each name holds its original content again.
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read_file(t / "a"), "A");
  EXPECT_EQ(read_file(t / "b"), "B");
  EXPECT_EQ(read_file(t / "c"), "C");
}

TEST(BatchRename, RefusedMoveInPhaseOneIsUndone) {
  // A folder can only change its parent when it may be written to; as an
  // unprivileged user, moving the read-only folder "d" into the staging
  // folder fails after "a" already moved there.
  TempDir t;
  ::chmod(t.path().c_str(), 0777);
  fs::path work = t / "work";
  fs::create_directories(work / "d");
  write_file(work / "a", "A");
  ::chmod(work.c_str(), 0777);
  ::chmod((work / "a").c_str(), 0666);
  ::chmod((work / "d").c_str(), 0555);
  // As root, "a" is handed to the nobody account so the unprivileged run owns it and only the
  // folder move is refused.
  if (::geteuid() == 0) ASSERT_EQ(::chown((work / "a").c_str(), quarn::test::kNobodyId, quarn::test::kNobodyId), 0);
  // run_unprivileged returns the lambda's string, or "exception: " followed by the error text when
  // it throws.
  std::string answer = run_unprivileged([&] {
    batch_rename(work.string(), {"a", "d"}, {"d", "a"});
    return std::string("renamed");
  });
  EXPECT_EQ(answer, "exception: Permission denied (os error 13)");
  // The earlier move of "a" into staging is reversed, leaving both items as before.
  EXPECT_EQ(dir_names(work), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(read_file(work / "a"), "A");
}

TEST(NewItems, FoldersWithParentsAndExclusiveFiles) {
  TempDir t;
  make_folder((t / "x/y/z").string());
  EXPECT_TRUE(fs::is_directory(t / "x/y/z"));
  write_file(t / "file", "keep");
  // An existing file at the path is reported as an existing folder rather than created over.
  EXPECT_EQ(error_of([&] { make_folder((t / "file").string()); }), "Folder already exists: " + (t / "file").string());
  EXPECT_EQ(error_of([&] { make_folder((t / "file/sub").string()); }), "Create dir failed: Not a directory (os error 20)");
  EXPECT_EQ(error_of([&] { make_folder((t / "x/./w").string()); }),
            "Path must not contain . or ..: " + (t / "x/./w").string());

  // The file is created exclusively, so an existing file is refused with EEXIST and keeps its
  // content.
  commands::viewer::create_empty_file((t / "new").string());
  EXPECT_EQ(fs::file_size(t / "new"), 0u);
  EXPECT_EQ(error_of([&] { commands::viewer::create_empty_file((t / "file").string()); }),
            "File exists (os error 17)");
  EXPECT_EQ(read_file(t / "file"), "keep");
  // The dangling link also counts as existing and is not followed, so its target "nowhere" is
  // never created.
  ASSERT_EQ(::symlink((t / "nowhere").c_str(), (t / "dangling").c_str()), 0);
  EXPECT_EQ(error_of([&] { commands::viewer::create_empty_file((t / "dangling").string()); }),
            "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(t / "nowhere"));
}

TEST(Chmod, ReadsOctalModesAndRefusesEverythingElse) {
  struct {
    const char* text;
    int mode;  // -1: refused
  } cases[] = {{"755", 0755},   {"0755", 0755},  {"0o755", 0755}, {" 644 ", 0644}, {"\xE2\x80\x83" "0o644\t", 0644},
               {"+600", 0600},  {"0o0o755", 0755}, {"7777", 07777}, {"0", 0},         {"00000000000000000644", 0644},
               {"rwx", -1},     {"0x1ed", -1},   {"-644", -1},    {"8", -1},        {"0o", -1},
               {"", -1},        {"10000", -1},   {"77777", -1},   {"++644", -1},    {"0o+", -1},
               {"7 55", -1},    {"99999999999999999999999", -1}};
  // From the table: surrounding whitespace is trimmed, one leading '+' and "0o" prefixes are
  // allowed, leading zeros are ignored, and values above 07777, signs, hex and non-octal digits
  // are refused.
  for (const auto& c : cases) {
    auto parsed = parse_chmod_mode(c.text);
    if (c.mode < 0) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // 0xFFFFF lies outside every mode, so a missing value fails the comparison instead of
      // passing as 0.
      EXPECT_EQ(parsed.value_or(0xFFFFF), static_cast<unsigned>(c.mode)) << c.text;
    }
  }
  TempDir t;
  write_file(t / "f", "x");
  change_mode((t / "f").string(), " 0o640 ");
  EXPECT_EQ(fs::status(t / "f").permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(error_of([&] { change_mode((t / "f").string(), "10644"); }),
            "Invalid chmod mode. Use octal form, for example 755.");
  // A refused mode leaves the earlier 0640 permissions untouched.
  EXPECT_EQ(fs::status(t / "f").permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(error_of([&] { change_mode((t / "missing").string(), "644"); }),
            "Chmod failed: No such file or directory (os error 2)");
  // Someone else's file (root may change anyone's).
  if (::geteuid() == 0) {
    ::chmod(t.path().c_str(), 0755);
    // Only reachable as root: the file belongs to root, so the unprivileged user gets EPERM and
    // the mode stays.
    std::string answer = run_unprivileged([&] {
      change_mode((t / "f").string(), "777");
      return std::string("changed");
    });
    EXPECT_EQ(answer, "exception: Chmod failed: Operation not permitted (os error 1)");
    EXPECT_EQ(fs::status(t / "f").permissions(), static_cast<fs::perms>(0640));
  }
}

TEST(SetModified, SetsTheMinuteWithoutRunningAnythingOrCreatingPaths) {
  // Impossible dates, seconds, a non-leap February 29, out-of-range fields, other separators,
  // trailing text and a sign are all refused.
  for (const char* bad : {"2024-02-30 10:00", "2024-03-05 07:09:30", "2023-02-29 00:00", "2024-13-01 00:00",
                          "2024-00-10 00:00", "2024-03-05 24:00", "2024-03-05 23:60", "2024-03-05", "",
                          "24-03-05 07:09", "2024-03-05T07:09", "2024/03/05 07:09", "2024-03-05 07:09 x",
                          "-2024-03-05 07:09"}) {
    EXPECT_FALSE(parse_modified_time(bad)) << bad;
    // The date is checked before the path is touched, so even "/nonexistent" reports the date
    // error.
    EXPECT_EQ(error_of([&] { set_modified("/nonexistent", bad); }), "Invalid date. Use YYYY-MM-DD HH:MM.") << bad;
  }
  // Leap days, single-digit fields and extra or surrounding spaces are accepted.
  for (const char* good : {"2024-02-29 23:59", " 2024-3-5 7:09 ", "2024-03-05  07:09"}) {
    EXPECT_TRUE(parse_modified_time(good)) << good;
  }

  TempDir t;
  // A name that begins with "-" is a name, not an option.
  fs::path dash = t / "-t";
  write_file(dash, "x");
  // The working folder is changed so the relative name "-t" is passed exactly as typed.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  std::string err = error_of([&] { set_modified("-t", "2024-03-05 07:09"); });
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(err, "(no error)");
  struct stat st {};
  ASSERT_EQ(::stat(dash.c_str(), &st), 0);
  // Read back in local time, the stored time is the given minute with zero seconds and
  // nanoseconds, and the access time is set to the same value.
  std::tm local{};
  time_t mt = st.st_mtim.tv_sec;
  ::localtime_r(&mt, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_STREQ(buf, "2024-03-05 07:09:00");
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, st.st_mtim.tv_sec);

  // A missing path fails without being created.
  EXPECT_EQ(error_of([&] { set_modified((t / "missing").string(), "2024-03-05 07:09"); }),
            "Change date failed: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t / "missing"));

  if (::geteuid() == 0) {
    ::chmod(t.path().c_str(), 0755);
    std::string answer = run_unprivileged([&] {
      set_modified(dash.string(), "2020-01-01 00:00");
      return std::string("changed");
    });
    EXPECT_EQ(answer, "exception: Change date failed: Operation not permitted (os error 1)");
    ASSERT_EQ(::stat(dash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mt);
  }
}

// A time the file system cannot hold is refused and the item keeps its
// times; one it can hold is stored to the second. ext4 keeps times up to
// 2446 (2038 with small inodes), a tmpfs the whole range the reader allows.
TEST(SetModified, TimesTheFileSystemCannotStoreAreRefusedAndNothingChanges) {
  TempDir t;
  std::vector<fs::path> folders{t.path()};
  std::optional<TempDir> shm;
  // A second folder on /dev/shm is added when it is writable, by constructing the TempDir while
  // TMPDIR names /dev/shm.
  if (::access("/dev/shm", W_OK) == 0) {
    quarn::test::ScopedEnv tmpdir({{"TMPDIR", std::string("/dev/shm")}});
    shm.emplace();
    folders.push_back(shm->path());
  }
  // far is the parsed value of the largest date the reader allows, compared later as seconds.
  const auto far = parse_modified_time("9999-12-31 23:59");
  ASSERT_TRUE(far);
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    const fs::path f = folder / "f";
    write_file(f, "x");
    set_modified(f.string(), "2020-01-02 03:04");
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
    const std::string error = error_of([&] { set_modified(f.string(), " 9999-12-31 23:59 "); });
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    // Either outcome is allowed, but a refusal must leave both times exactly as they were.
    if (error == "(no error)") {
      EXPECT_EQ(after.st_mtim.tv_sec, *far);
      EXPECT_EQ(after.st_atim.tv_sec, *far);
    } else {
      EXPECT_EQ(error, "Change date failed: 9999-12-31 23:59 is out of range");
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    }
    struct statfs fsinfo {};
    ASSERT_EQ(::statfs(folder.c_str(), &fsinfo), 0);
    // The check applies only to the file system type that the message names as ext4.
    if (fsinfo.f_type == 0xEF53) {
      EXPECT_NE(error, "(no error)") << "ext4 stores no time in 9999";
    }
  }
}

TEST(Checksum, DigestsRegularFilesAndRefusesTheRest) {
  TempDir t;
  write_file(t / "abc", "abc");
  std::string abc = (t / "abc").string();
  const std::string sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sha512_abc =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9"
      "ac94fa54ca49f";
  // An empty name means SHA-256; names are trimmed and matched without regard to case, and the
  // error shows the trimmed name in lower case.
  EXPECT_EQ(file_checksum(abc, ""), sha256_abc);
  EXPECT_EQ(file_checksum(abc, " SHA256"), sha256_abc);
  EXPECT_EQ(file_checksum(abc, "\tSHA512 "), sha512_abc);
  EXPECT_EQ(error_of([&] { file_checksum(abc, "sha-256"); }), "Unsupported checksum algorithm: sha-256");
  EXPECT_EQ(error_of([&] { file_checksum(abc, " MD5 "); }), "Unsupported checksum algorithm: md5");
  // The file is opened before the algorithm name is checked, so a missing file reports the open
  // failure even for "md5".
  EXPECT_EQ(error_of([&] { file_checksum((t / "missing").string(), "md5"); }),
            "Open failed: No such file or directory (os error 2)");
  // A directory fails with the OS text, while a FIFO and a character device get "Select a regular
  // file".
  EXPECT_EQ(error_of([&] { file_checksum(t.path().string(), "sha256"); }), "Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { file_checksum((t / "fifo").string(), "sha256"); }), "Select a regular file");
  EXPECT_EQ(error_of([&] { file_checksum("/dev/zero", "sha512"); }), "Select a regular file");

  // Larger than the read buffer, against the coreutils tools.
  std::string big = pattern_bytes((3u << 20) + 17);
  write_file(t / "big", big);
  std::string p = (t / "big").string();
  // The tools print the hex digest first, so its first 64 (SHA-256) or 128 (SHA-512) characters
  // are compared; the path is single-quoted for the shell.
  EXPECT_EQ(file_checksum(p, "sha256"), command_output("sha256sum '" + p + "'").substr(0, 64));
  EXPECT_EQ(file_checksum(p, "sha512"), command_output("sha512sum '" + p + "'").substr(0, 128));
}

TEST(Split, PartsAroundChunkEdgesJoinBack) {
  TempDir t;
  const uint64_t chunk = 4096;
  // Sizes of zero, one byte, one below, at and one above a chunk, two chunks, and three chunks
  // plus one.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192}, size_t{12289}}) {
    SCOPED_TRACE(size);
    fs::path dir = t / ("s" + std::to_string(size));
    fs::create_directories(dir);
    std::string data = pattern_bytes(size);
    write_file(dir / "movie.mkv", data);
    split_file((dir / "movie.mkv").string(), chunk);
    // Rounds up: 12289 gives (12289 + 4095) / 4096 = 4 parts, and the last holds 12289 − 3·4096 =
    // 1 byte.
    size_t count = (size + chunk - 1) / chunk;
    std::vector<std::string> expected = {"movie.mkv"};
    std::vector<std::string> parts;
    for (size_t n = 1; n <= count; ++n) {
      char name[32];
      // Part numbers are padded to three digits and start at 1.
      std::snprintf(name, sizeof name, "movie.mkv.part%03zu", n);
      expected.push_back(name);
      parts.push_back((dir / name).string());
      EXPECT_EQ(fs::file_size(dir / name), std::min<uint64_t>(chunk, size - (n - 1) * chunk));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_names(dir), expected);  // no staging folder left
    // A zero-byte file yields no parts, so there is nothing to combine.
    if (parts.empty()) continue;
    combine_files(parts, (dir / "joined").string());
    EXPECT_EQ(read_file(dir / "joined"), data);
    // The combined file is created with mode 0600.
    EXPECT_EQ(fs::status(dir / "joined").permissions(), static_cast<fs::perms>(0600));
  }
}

TEST(Split, NamesBeyondThreeDigitsLinksAndRefusals) {
  TempDir t;
  write_file(t / "f", pattern_bytes(1001));
  // A chunk of one byte makes 1001 parts, so numbers past 999 grow to four digits.
  split_file((t / "f").string(), 1);
  // part1000 holds byte 999 alone, which the prefix property of pattern_bytes lets the test take
  // from a shorter pattern.
  EXPECT_EQ(read_file(t / "f.part1000"), pattern_bytes(1000).substr(999));
  EXPECT_EQ(read_file(t / "f.part1001"), pattern_bytes(1001).substr(1000));

  // A link is split as its target, the parts named after the link.
  fs::create_directories(t / "l");
  write_file(t / "l/target", "0123456789");
  ASSERT_EQ(::symlink("target", (t / "l/link").c_str()), 0);
  split_file((t / "l/link").string(), 100);
  EXPECT_EQ(read_file(t / "l/link.part001"), "0123456789");

  fs::create_directories(t / "r");
  write_file(t / "r/src", pattern_bytes(10));
  // Ten bytes at four per part need three parts; the taken part002 refuses the split, and no other
  // part is left behind.
  write_file(t / "r/src.part002", "taken");
  EXPECT_EQ(error_of([&] { split_file((t / "r/src").string(), 4); }), "Part already exists: " + (t / "r/src.part002").string());
  EXPECT_EQ(dir_names(t / "r"), (std::vector<std::string>{"src", "src.part002"}));
  // A chunk size of zero is refused before the file is read.
  EXPECT_EQ(error_of([&] { split_file((t / "r/src").string(), 0); }), "Chunk size must be positive");
  EXPECT_EQ(error_of([&] { split_file((t / "r/none").string(), 4); }), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { split_file((t / "r").string(), 4); }), "Select a regular file");
  ASSERT_EQ(::mkfifo((t / "r/fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { split_file((t / "r/fifo").string(), 4); }), "Select a regular file");
}

TEST(Combine, RefusalsLeaveNoOutputAndNoStaging) {
  TempDir t;
  write_file(t / "p1", "one");
  fs::create_directories(t / "folder");
  std::string p1 = (t / "p1").string();
  // Each refusal below must leave no output file, which the listing at the end checks.
  EXPECT_EQ(error_of([&] { combine_files({}, (t / "out").string()); }), "No input parts selected");
  EXPECT_EQ(error_of([&] { combine_files({p1}, (t / "folder").string()); }),
            "Destination exists: " + (t / "folder").string());
  EXPECT_EQ(error_of([&] { combine_files({p1, (t / "p2").string()}, (t / "out").string()); }),
            (t / "p2").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { combine_files({p1, (t / "folder").string()}, (t / "out").string()); }),
            "Not a file: " + (t / "folder").string());
  // "/" exists, so it is refused like any other existing destination.
  EXPECT_EQ(error_of([&] { combine_files({p1}, "/"); }), "Destination exists: /");
  EXPECT_EQ(error_of([&] { combine_files({p1}, (t / "nodir/out").string()); }),
            "No such file or directory (os error 2) at path \"" + (t / "nodir/out").string() + "\"");
  EXPECT_EQ(dir_names(t.path()), (std::vector<std::string>{"folder", "p1"}));
  // One part copied; the same part twice appended twice.
  combine_files({p1}, (t / "one").string());
  // A part listed twice is appended twice.
  combine_files({p1, p1}, (t / "two").string());
  EXPECT_EQ(read_file(t / "one"), "one");
  EXPECT_EQ(read_file(t / "two"), "oneone");
}

// A full disk: every writer fails with the system's text and the user's file
// (never the hidden file it writes first), and leaves the disk as it found it.
TEST(FullDisk, EveryWriterNamesTheUsersFileAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own is a tmpfs, and mounting one needs root";
  TempDir t;
  // A 64 KiB tmpfs, too small for any 256 KiB write below.
  quarn::test::SmallDisk disk(t / "disk", "64k");
  ASSERT_TRUE(disk.mounted) << "mount a small tmpfs: " << last_os_error_text();
  const fs::path d = disk.path;
  // Incompressible data, so the archive writer cannot shrink it to fit.
  const std::string big = noise(256 * 1024);
  write_file(t / "big.bin", big);
  write_file(t / "part1", big.substr(0, 128 * 1024));
  write_file(t / "part2", big.substr(128 * 1024));
  fs::create_directories(t / "src");
  write_file(t / "src/blob.bin", big);
  commands::archive::archive_create((t / "blob.zip").string(), {"blob.bin"}, (t / "src").string());
  // These two files are the disk's starting state, which every failed writer must restore.
  write_file(d / "note.txt", "short note\n");
  write_file(d / "movie.mkv", noise(40 * 1024));

  const std::string no_space = os_error_text(ENOSPC);
  auto at = [](const fs::path& p) { return " at path \"" + p.string() + "\""; };
  struct Case {
    const char* writer;
    std::function<void()> run;
    std::string names;  // the user's file, as the error names it
  };
  const Case cases[] = {
      {"editor save",
       [&] {
         // Saving needs the version returned by the read.
         const std::string version = commands::viewer::fs_read_editable_text((d / "note.txt").string()).version;
         commands::viewer::fs_save_editable_text((d / "note.txt").string(), std::string(256 * 1024, 'x'), version);
       },
       at(d / "note.txt")},
      {"split", [&] { split_file((d / "movie.mkv").string(), 16 * 1024); }, " at path \"" + (d / "movie.mkv.part0").string()},
      {"combine", [&] { combine_files({(t / "part1").string(), (t / "part2").string()}, (d / "joined").string()); },
       at(d / "joined")},
      {"archive create",
       [&] { commands::archive::archive_create((d / "new.zip").string(), {"blob.bin"}, (t / "src").string()); },
       at(d / "new.zip")},
      {"extraction",
       [&] { commands::archive::archive_extract((t / "blob.zip").string(), (d / "out").string(), std::nullopt, std::nullopt); },
       "Extract out/blob.bin: "},
      {"copy",
       [&] { copy_entry((t / "big.bin").string(), (d / "big.bin").string(), models::TransferOptions{}); },
       " (copying " + (t / "big.bin").string() + " to " + (d / "big.bin").string() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::string error = error_of(c.run);
    // Each error must carry the ENOSPC text and the user's file; for split that is the prefix
    // "movie.mkv.part0", which matches any three-digit part.
    EXPECT_NE(error.find(no_space), std::string::npos) << error;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    // No hidden staging name may appear in the message.
    EXPECT_EQ(error.find(".tmp"), std::string::npos) << error;
    EXPECT_EQ(error.find(".quarn-"), std::string::npos) << error;
    // After each failure only the two starting files remain.
    EXPECT_EQ(dir_names(d), (std::vector<std::string>{"movie.mkv", "note.txt"}));
  }
  // The failed editor save leaves the note's content as it was.
  EXPECT_EQ(read_file(d / "note.txt"), "short note\n");
}
