// FTP listing parsers and path helpers, on real LIST and MLSD lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/ftp/list_parser.h"
#include "services/ftp_client.h"
#include "support/capture.h"
#include "util/error.h"

using namespace quarn;
using quarn::test::error_of;
using namespace quarn::net::ftp;

namespace {

// 2024-06-15 12:00:00 UTC
constexpr int64_t kNow = 1718452800;

class FtpListLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(FtpListLines, PosixListLines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: not recognised
    EntryKind kind;
    uint64_t size;
    const char* time;
    const char* target;
  } cases[] = {
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 05  2021 report.pdf", "report.pdf", EntryKind::File, 1234,
       "2021-03-05 00:00", ""},
      {"drwxr-xr-x    2 0        0            4096 Jun 14 09:30 sub dir", "sub dir", EntryKind::Directory, 4096,
       "2024-06-14 09:30", ""},
      {"lrwxrwxrwx    1 root     root            7 Jan  1  2020 latest -> v1.2.3", "latest", EntryKind::Symlink, 7,
       "2020-01-01 00:00", "v1.2.3"},
      {"-rwsr-sr-t 1 a b 0 DEC 31 23:59 x", "x", EntryKind::File, 0, "2023-12-31 23:59", ""},
      // A date without a year that would lie in the future is last year's.
      {"-rw-r--r-- 1 u g 5 Dec 24 10:00 gift", "gift", EntryKind::File, 5, "2023-12-24 10:00", ""},
      {"-rw-r--r-- 1 u g 5 Jun 16 10:00 tomorrow", "tomorrow", EntryKind::File, 5, "2024-06-16 10:00", ""},
      {"-rw-r--r-- 1 u g 5 Feb 30  2020 bad-date", nullptr, EntryKind::File, 0, "", ""},
      {"-rw-r--r-- 1 u 5 Jan 01  2020 no-group", nullptr, EntryKind::File, 0, "", ""},
      {"crw-r--r-- 1 u g 5 Jan 01  2020 device", nullptr, EntryKind::File, 0, "", ""},
      {"total 12", nullptr, EntryKind::File, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto e = parse_posix_line(c.line, kNow);
    if (!c.name) {
      EXPECT_FALSE(e.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(e.has_value()) << c.line;
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->kind, c.kind) << c.line;
    EXPECT_EQ(e->size, c.size) << c.line;
    EXPECT_EQ(format_utc_minutes(*e->time), c.time) << c.line;
    EXPECT_EQ(e->link_target, c.target) << c.line;
  }
}

TEST_F(FtpListLines, DosListLines) {
  auto f = parse_dos_line("06-14-24  09:05PM                 1024 notes.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "notes.txt");
  EXPECT_EQ(f->size, 1024u);
  EXPECT_EQ(format_utc_minutes(*f->time), "2024-06-14 21:05");
  auto d = parse_dos_line("12-01-99  12:00AM       <DIR>          Old Stuff");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, EntryKind::Directory);
  EXPECT_EQ(d->name, "Old Stuff");
  EXPECT_EQ(format_utc_minutes(*d->time), "1999-12-01 00:00");
  EXPECT_FALSE(parse_dos_line("06-14-24  09:05PM                1,024 comma.txt"));
  EXPECT_FALSE(parse_dos_line("06-14-24  13:05PM                 1 hour.txt"));
  // The row of a LIST line shows local time.
  auto row = services::parse_ftp_entry("06-14-24  09:05PM                 1024 notes.txt");
  ASSERT_TRUE(row);
  EXPECT_EQ(models::to_json(*row).dump(),
            R"({"name":"notes.txt","size":1024,"modified":"2024-06-14 21:05","isDirectory":false,"isSymlink":false})");
}

TEST(FtpStrictMlsd, LinesAndTheirRefusals) {
  auto f = parse_mlsd_strict("type=file;size=10;modify=20240102030405; name with blanks");
  EXPECT_EQ(f.kind, StrictFacts::Kind::File);
  EXPECT_EQ(f.name, "name with blanks");
  EXPECT_EQ(f.size, 10u);
  EXPECT_EQ(f.modified, std::optional<std::string>("2024-01-02 03:04"));
  EXPECT_EQ(f.unique + ":" + f.modify_token, ":20240102030405");
  f = parse_mlsd_strict("Type=DIR;Unique=801g4;Modify=20240102030405.123;Size=+5; d");
  EXPECT_EQ(f.kind, StrictFacts::Kind::Directory);
  EXPECT_EQ(f.unique + ":" + f.modify_token, "801g4:20240102030405.123");
  EXPECT_EQ(f.size, 5u);
  f = parse_mlsd_strict("type=file;modify=2024010203040x; bad-time");
  EXPECT_FALSE(f.modified);
  EXPECT_EQ(parse_mlsd_strict("type=CDIR; .").kind, StrictFacts::Kind::Skip);
  EXPECT_EQ(parse_mlsd_strict("type=pdir; ..").kind, StrictFacts::Kind::Skip);
  EXPECT_EQ(parse_mlsd_strict("type=OS.unix=slink:/etc/target; l").kind, StrictFacts::Kind::Symlink);
  struct Bad {
    const char* line;
    const char* error;
  } bad[] = {
      {"type=file;size=1;name", "Invalid FTP directory entry"},
      {"type=file;size=1 name", "Incomplete FTP entry facts"},
      {" name", "Incomplete FTP entry facts"},
      {"type=file;junk; name", "Invalid FTP directory fact"},
      {"type=file;size=-1; name", "Invalid FTP entry size"},
      {"type=file;size=+; name", "Invalid FTP entry size"},
      {"type=file;size=99999999999999999999; name", "Invalid FTP entry size"},
      {"type=file;type=dir; name", "Ambiguous FTP directory entry type"},
      {"size=1; name", "FTP directory contains an entry with an unknown type"},
      {"type=OS.unix=chr-13/29; dev", "FTP directory contains an entry with an unknown type"},
  };
  for (const auto& b : bad) EXPECT_EQ(error_of([&] { parse_mlsd_strict(b.line); }), b.error) << b.line;
}

TEST(FtpMlsx, FactLinesOfMlst) {
  auto e = parse_mlsx_line("type=file;size=42;modify=20240102030405; /dir/file.bin");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size, 42u);
  EXPECT_EQ(e->time, std::optional<int64_t>(1704164645));
  EXPECT_FALSE(parse_mlsx_line("size=42; nameless-type"));
  EXPECT_FALSE(parse_mlsx_line("type=file;size=x; bad-size"));
}

TEST(FtpPaths, ParentAndBasename) {
  struct Case {
    const char* path;
    const char* parent;
    const char* base;
  } cases[] = {
      {"/a/b", "/a", "b"}, {"a", "/", "a"},      {"/a", "/", "a"},       {"/", "/", ""},        {"", "/", ""},
      {"/a/b/", "/a", "b"}, {"a\\b/c", "a/b", "c"}, {"/x/..", "/x", "x/.."}, {"..", "/", ".."}, {"./a", "/", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::parent_ftp_path(c.path), c.parent) << c.path;
    EXPECT_EQ(services::basename(c.path), c.base) << c.path;
  }
}
