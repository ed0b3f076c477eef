// FTP listing parsers and path helpers, on real LIST and MLSD lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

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

// Lines as real servers send them (vsftpd, ProFTPD, Pure-FTPd, pyftpdlib,
// servers that pass on `ls -l` with ACLs, SELinux or ISO dates, IIS), each
// with the row the panel must show; a null name means the line is refused.
// The row is built as a LIST listing builds it, at a fixed "now".
TEST_F(FtpListLines, RowsOfRealWorldLines) {
  struct Case {
    const char* line;
    const char* name = nullptr;
    uint64_t size = 0;
    const char* modified = nullptr;
    char kind = 'f';  // 'f' file, 'd' folder, 'l' symbolic link
    const char* target = nullptr;
  } cases[] = {
      // The plain POSIX shape.
      {"-rw-r--r--    1 1000     1000         1234 Jun 14 09:30 notes.txt", "notes.txt", 1234, "2024-06-14 09:30",
       'f'},
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 05  2021 report.pdf", "report.pdf", 1234, "2021-03-05 00:00",
       'f'},
      {"drwxr-xr-x    2 0        0            4096 Jun 14 09:30 sub dir", "sub dir", 4096, "2024-06-14 09:30", 'd'},
      {"lrwxrwxrwx    1 root     root            7 Jan  1  2020 latest -> v1.2.3", "latest", 7, "2020-01-01 00:00",
       'l', "v1.2.3"},
      {"-rwsr-sr-t 1 a b 0 DEC 31 23:59 x", "x", 0, "2023-12-31 23:59", 'f'},
      // Only a symbolic link's name is split at the arrow.
      {"-rw-r--r-- 1 u g 3 Jun 14 09:30 a -> b", "a -> b", 3, "2024-06-14 09:30", 'f'},
      // A date without a year that would lie in the future is last year's.
      {"-rw-r--r-- 1 u g 5 Dec 24 10:00 gift", "gift", 5, "2023-12-24 10:00", 'f'},
      {"-rw-r--r-- 1 u g 5 Jun 16 10:00 tomorrow", "tomorrow", 5, "2024-06-16 10:00", 'f'},
      // ACL and SELinux marks after the permissions.
      {"-rw-rw-r--+ 1 alice staff 2048 Jun 10 08:15 shared.doc", "shared.doc", 2048, "2024-06-10 08:15", 'f'},
      {"drwxrwxrwt+ 12 root root 4096 Jun 15 11:58 tmp", "tmp", 4096, "2024-06-15 11:58", 'd'},
      {"drwxr-xr-x. 2 root root 4096 Jun 14 09:30 html", "html", 4096, "2024-06-14 09:30", 'd'},
      {"lrwxrwxrwx. 1 root root 7 Jan  1  2020 bin -> usr/bin", "bin", 7, "2020-01-01 00:00", 'l', "usr/bin"},
      {"drwxr-xr-x.  5 root root 4096 Jun 14 09:30 .", ".", 4096, "2024-06-14 09:30", 'd'},
      {"dr-xr-xr-x. 18 root root 4096 May  2  2023 ..", "..", 4096, "2023-05-02 00:00", 'd'},
      // Devices ("major, minor" is no size), FIFOs and sockets are files.
      {"crw-rw-rw-  1 root tty     5,   0 Jun 14 09:30 tty", "tty", 0, "2024-06-14 09:30", 'f'},
      {"brw-rw----  1 root disk    8,  16 May  2  2023 sdb", "sdb", 0, "2023-05-02 00:00", 'f'},
      {"crw-rw-rw-. 1 root root 1,3 Jun 14 09:30 null", "null", 0, "2024-06-14 09:30", 'f'},
      {"crw-rw-rw-   1 owner    group           0 Jun 14 09:30 zero", "zero", 0, "2024-06-14 09:30", 'f'},
      {"prw-r--r--  1 alice alice 0 Jun 14 09:30 queue.fifo", "queue.fifo", 0, "2024-06-14 09:30", 'f'},
      {"srw-rw----  1 root docker 0 Jun 14 09:30 docker.sock", "docker.sock", 0, "2024-06-14 09:30", 'f'},
      // ISO dates: long-iso, and iso's old ("%Y-%m-%d") and recent forms.
      {"-rw-r--r-- 1 alice alice 4711 2024-06-14 09:30 data.csv", "data.csv", 4711, "2024-06-14 09:30", 'f'},
      {"drwxr-xr-x. 3 alice alice 4096 2019-11-02 17:45 old", "old", 4096, "2019-11-02 17:45", 'd'},
      {"-rw-r--r-- 1 0 0 10 2024-06-14 09:30 zero group", "zero group", 10, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 alice alice 99 2023-01-05  photo.jpg", "photo.jpg", 99, "2023-01-05 00:00", 'f'},
      {"-rw-r--r-- 1 alice alice 99 06-14 09:30 recent.txt", "recent.txt", 99, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 alice alice 1 12-24 10:00 gift.iso", "gift.iso", 1, "2023-12-24 10:00", 'f'},
      // The owner without a group (`ls -o`).
      {"-rw-r--r-- 1 alice 1234 Jun 14 09:30 mine.txt", "mine.txt", 1234, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 1000 1234 Mar  5  2021 numeric owner", "numeric owner", 1234, "2021-03-05 00:00", 'f'},
      {"drwxr-xr-x+ 2 alice 4096 2024-06-14 09:30 shared", "shared", 4096, "2024-06-14 09:30", 'd'},
      {"crw-rw-rw- 1 root 1, 3 Jun 14 09:30 null", "null", 0, "2024-06-14 09:30", 'f'},
      {"lrwxrwxrwx 1 root 7 Jan  1  2020 lib -> usr/lib", "lib", 7, "2020-01-01 00:00", 'l', "usr/lib"},
      // Times with seconds, a fraction and a zone (GNU ls's full-iso, ISO
      // 8601, BSD's -T); a numeric zone shifts the time to UTC.
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00 report.txt", "report.txt", 10, "2021-01-05 10:00", 'f'},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00.123456789 +0100 report.txt", "report.txt", 10, "2021-01-05 09:00",
       'f'},
      {"drwxr-xr-x 2 u g 4096 2021-01-05 10:00:00.5 -05:30 sub dir", "sub dir", 4096, "2021-01-05 15:30", 'd'},
      {"drwxr-xr-x 2 u g 4096 2021-01-05T10:00:00Z folder", "folder", 4096, "2021-01-05 10:00", 'd'},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00 UTC zoned name", "zoned name", 10, "2021-01-05 10:00", 'f'},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00 GMT+01:00 offset", "offset", 10, "2021-01-05 09:00", 'f'},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00 Europe/Prague place", "place", 10, "2021-01-05 10:00", 'f'},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00 +0100 long-iso zone", "long-iso zone", 10, "2021-01-05 09:00", 'f'},
      {"-rw-r--r-- 1 u g 10 06-14 09:30:15 recent", "recent", 10, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 u g 10 Jan  5 10:00:00 2021 bsd", "bsd", 10, "2021-01-05 10:00", 'f'},
      {"-rw-r--r-- 1 u g 10 Jun 14 09:30PM evening", "evening", 10, "2024-06-14 21:30", 'f'},
      {"-rw-r--r-- 1 u g 10 Jun 14 09:30 10:00 meeting", "10:00 meeting", 10, "2024-06-14 09:30", 'f'},
      // One blank separates the date from the name; the name keeps the rest
      // (after the padding blank of an ISO date without a time).
      {"-rw-r--r-- 1 u g 10 Jan 05  2021   two leading blanks", "  two leading blanks", 10, "2021-01-05 00:00", 'f'},
      {"-rw-r--r-- 1 u g 10 Jun 14 09:30  one leading blank", " one leading blank", 10, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 u g 10 Jun 14 09:30 trailing  ", "trailing  ", 10, "2024-06-14 09:30", 'f'},
      {"-rw-r--r-- 1 u g 10 2023-01-05    padded", "  padded", 10, "2023-01-05 00:00", 'f'},
      {"lrwxrwxrwx 1 u g 4 Jan 05  2021  blank link -> target", " blank link", 4, "2021-01-05 00:00", 'l', "target"},
      // DOS (IIS): two- or four-digit years, 12- or 24-hour times.
      {"06-14-24  09:05PM                 1024 notes.txt", "notes.txt", 1024, "2024-06-14 21:05", 'f'},
      {"12-01-99  12:00AM       <DIR>          Old Stuff", "Old Stuff", 0, "1999-12-01 00:00", 'd'},
      {"06-14-24  12:30PM                    7 noon.txt", "noon.txt", 7, "2024-06-14 12:30", 'f'},
      {"03-05-2024  07:09PM       <DIR>          Projects", "Projects", 0, "2024-03-05 19:09", 'd'},
      {"03-05-2024  07:09PM               524288 setup.exe", "setup.exe", 524288, "2024-03-05 19:09", 'f'},
      {"03-05-2024  19:09                 4096 report.docx", "report.docx", 4096, "2024-03-05 19:09", 'f'},
      {"06-14-24  00:15       <DIR>          midnight", "midnight", 0, "2024-06-14 00:15", 'd'},
      // Refused: each of these sends the listing to the name-list fall-back.
      {"total 12"},
      {"total abc"},
      {"-rw-r--r-- 1 u g 5 Feb 30  2020 bad-date"},
      {"-rw-r--r-- 1 u g 5 Foo 30  2020 bad-month"},
      {"-rw-r--r-- 1 u g 5 2024-02-30 09:30 bad-iso-date"},
      {"-rw-r--r-- 1 u g 5 2024-06-14 25:00 bad-iso-time"},
      {"-rw-r--r-- 1 u g 5 13-01 10:00 bad-iso-month"},
      {"-rw-r--r-- 1 u g 1,234 Jun 14 09:30 comma"},
      {"-rw-r--r-- 1 u g 5 Jun 14 09:30"},
      {"-rw-r--r--* 1 u g 5 Jun 14 09:30 odd-mark"},
      {"Drw-r--r-- 1 u g 5 Jun 14 09:30 unknown-kind"},
      {"crw-rw-rw- 1 root root 1, Jun 14 09:30 no-minor"},
      {"06-14-24  09:05PM                1,024 comma.txt"},
      {"06-14-24  09:05PM        no size"},
      {"06-14-24  13:05PM                 1 hour.txt"},
      {"06-14-24  24:00                   1 late.txt"},
      {"02-30-2024  10:00                 5 leap.txt"},
      {"06-14-024  10:00                  5 year.txt"},
      // Where a date's end and the name's start cannot be told apart, or a
      // name would begin with what reads as a time or a zone.
      {"-rw-r--r-- 1 u g 10 Jan 5 2021  year after one blank"},
      {"-rw-r--r-- 1 u g 10 Jan 5 9:30  narrow hour"},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00 ABC unknown zone"},
      {"-rw-r--r-- 1 u g 10 Jan 05  2021 10:00 year then time"},
      {"-rw-r--r-- 1 u g 10 Jan 05 09:30 +0100 zone after a plain time"},
      {"-rw-r--r-- 1 u g 10 Jan 05 09:30 UTC zone name after a plain time"},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10.00.00 dotted time"},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00:00x glued"},
      {"-rw-r--r-- 1 u g 10 2021-01-05 25:00:00 bad hour"},
  };
  for (const auto& c : cases) {
    std::optional<ListEntry> e = parse_posix_line(c.line, kNow);
    if (!e) e = parse_dos_line(c.line);
    if (!c.name) {
      EXPECT_FALSE(e.has_value()) << c.line << " gave " << e->name;
      continue;
    }
    ASSERT_TRUE(e.has_value()) << c.line;
    models::FileItem row = services::file_item_from_entry(*e);
    EXPECT_EQ(row.name, c.name) << c.line;
    EXPECT_EQ(row.size, c.size) << c.line;
    EXPECT_EQ(row.modified, c.modified) << c.line;
    EXPECT_EQ(row.is_directory, c.kind == 'd') << c.line;
    EXPECT_EQ(row.permissions, c.kind == 'd' ? std::optional<std::string>("dir") : std::nullopt) << c.line;
    EXPECT_EQ(row.is_symlink, std::optional<bool>(c.kind == 'l')) << c.line;
    EXPECT_EQ(row.symlink_target, c.target ? std::optional<std::string>(c.target) : std::nullopt) << c.line;
  }
}

// Whatever the date's form, a POSIX line gives the name written after it or
// nothing: no piece of a date or time ever ends up in a name, and a name's
// blanks stay.
TEST_F(FtpListLines, NoPartOfADateBecomesAName) {
  const char* const dates[] = {
      "Jan 05 10:00",        "Jan  5  2021",           "Jan 05 2021",          "Jan  5 10:00:00 2021",
      "2021-01-05 10:00",    "2021-01-05",             "01-05 10:00",          "2021-01-05 10:00:00",
      "2021-01-05 10:00:00.123456789 +0100",            "2021-01-05T10:00:00Z", "2021-01-05T10:00:00.5+01:00",
      "2021-01-05 10:00:00 UTC",                        "2021-01-05 10:00:00 +01:00",
      "2021-01-05 10:00 PM", "Jan 05 10:00 UTC",        "Jan 05 10:00:00",      "05 Jan 2021",
      "2021/01/05 10:00",    "05.01.2021 10:00",       "Tue Jan  5 10:00:00 2021",
  };
  const char* const names[] = {"report.txt", "  two leading blanks", "trailing  ", "a -> b", "Report 2021.txt"};
  for (const char* d : dates) {
    for (const char* n : names) {
      const std::string line = std::string("-rw-r--r-- 1 u g 10 ") + d + " " + n;
      const std::optional<ListEntry> e = parse_posix_line(line, kNow);
      if (!e) continue;
      // An ISO date alone is padded by a blank before the one that separates.
      const bool padded = std::string(d) == "2021-01-05" && n[0] == ' ';
      EXPECT_EQ(e->name, padded ? std::string(n).substr(1) : n) << line;
    }
  }
}

// Lines made of the pieces dates and times are written with (months, days,
// clocks with seconds, fractions, "AM"/"PM" and zones, years, ISO dates,
// zone words, stray blanks and tabs), after every form of the fields
// before the date, and a name: each is read within itself (no sanitizer
// report), and a line that gives an entry keeps the name whole at its end,
// its blanks included, whatever the pieces before it were taken for.
TEST_F(FtpListLines, LinesOfDatePiecesKeepTheirNameWhole) {
  const char* const heads[] = {"-rw-r--r-- 1 u g 10 ", "drwxr-xr-x+ 12 owner group 4096 ", "-rw-r--r--. 1 1000 77 ",
                               "crw-rw-rw- 1 root tty 5,   0 ", "-rw-r--r-- 1 alice 1234 ", "drwxrwxrwt 2 a b 0 "};
  const char* const pieces[] = {"Jan", "DEC", "05", "5", "31", "32", "10:00", "9:05", "10:00:00", "10:00:60",
                                "09:30PM", "12:00am", "10:00:00.5", "10:00:00,123456789012345678901", "Z", "+0100",
                                "-05:30", "+1", "+", "UTC", "GMT+01:00", "Europe/Prague", "XYZT", "AM", "PM", "2021",
                                "1969", "9999", "2021-01-05", "2021-13-45", "01-05", "2021-01-05T10:00:00Z",
                                "2021-01-05T", "T10:00", "-", ":", ".", "", " ", "  ", "\t"};
  const char* const dates[] = {"Jan 05 10:00",     "Jan  5  2021",        "Jan  5 10:00:00 2021", "2021-01-05 10:00",
                               "2021-01-05",       "01-05 10:00",         "2021-01-05 10:00:00.5 +0100",
                               "Jun 14 09:30PM",   "2021-01-05T10:00:00Z"};
  const char* const names[] = {"report.txt", "  two leading blanks", "trailing  ", "Report final.txt", "a", " x y "};
  std::mt19937 random(20261216);
  int read = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string line = heads[random() % std::size(heads)];
    // Most lines begin with a whole date, the pieces after it.
    const bool whole = random() % 3 != 0;
    if (whole) line += dates[random() % std::size(dates)];
    const int count = static_cast<int>(random() % 4) + (whole ? 0 : 1);
    for (int i = 0; i < count; ++i) {
      if (whole || i > 0) line += random() % 4 == 0 ? "  " : " ";
      line += pieces[random() % std::size(pieces)];
    }
    const std::string name = names[random() % std::size(names)];
    line += " " + name;
    const std::optional<ListEntry> e = parse_posix_line(line, kNow);
    (void)services::parse_ftp_entry(line);
    (void)posix_kind_if_named(line, name);
    if (!e) continue;
    ++read;
    // (An ISO date alone is padded by a blank before the one that
    // separates, as in NoPartOfADateBecomesAName.)
    const std::string before = line.substr(0, line.size() - name.size() - 1);
    const bool padded = name[0] == ' ' && before.size() >= 10 && before[before.size() - 3] == '-' &&
                        before[before.size() - 6] == '-' && std::isdigit(static_cast<unsigned char>(before.back()));
    // (A tab among the blanks before the name is no column padding: the
    // whole run separates.)
    const size_t text_end = before.find_last_not_of(" \t");
    const bool tabbed = text_end != std::string::npos && before.find('\t', text_end) != std::string::npos;
    const std::string kept = tabbed ? name.substr(name.find_first_not_of(' ')) : padded ? name.substr(1) : name;
    ASSERT_GE(e->name.size(), kept.size()) << line;
    EXPECT_EQ(e->name.substr(e->name.size() - kept.size()), kept) << line;
    EXPECT_EQ(line.substr(line.size() - e->name.size()), e->name) << line;
  }
  // Enough of them are read as entries for the names to be tried.
  EXPECT_GT(read, 5000);
}

// A line the parser leaves unread still tells what a name the caller
// already knows is, where its kind and its end say so; never another
// entry's kind.
TEST_F(FtpListLines, UnreadLinesTellWhatAKnownNameIs) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<EntryKind> kind;
  } cases[] = {
      {"drwxr-xr-x 2 u g 4096 2021-01-05 10:00 XYZT site", "site", EntryKind::Directory},
      {"drwxr-xr-x+ 2 u g 4096 2021-01-05 10:00 XYZT site\r", "site", EntryKind::Directory},
      {"-rw-r--r-- 1 u g 10 2021-01-05 10:00 XYZT site", "site", EntryKind::File},
      {"lrwxrwxrwx 1 u g 5 2021-01-05 10:00 XYZT site -> other", "site", EntryKind::Symlink},
      {"lrwxrwxrwx 1 u g 5 2021-01-05 10:00 XYZT site -> ../site", "site", EntryKind::Symlink},
      {"drwxr-xr-x 2 u g 4096 2021-01-05 10:00 XYZT website", "site", std::nullopt},
      {"drwxr-xr-x 2 u g 4096 2021-01-05 10:00 XYZT site.old", "site", std::nullopt},
      {"lrwxrwxrwx 1 u g 5 2021-01-05 10:00 XYZT other -> site", "site", std::nullopt},
      {"01-05-21  10:00AM       <DIR>          site", "site", std::nullopt},
      {"site", "site", std::nullopt},
      {"total 8", "8", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_kind_if_named(c.line, c.name), c.kind) << c.line;
  }
}

TEST_F(FtpListLines, PermissionBitsOfPosixLines) {
  struct Case {
    const char* perms;
    uint32_t mode;
  } cases[] = {
      {"rw-r--r--", 0644}, {"rw-------", 0600}, {"rw-r-----", 0640}, {"rwxr-sr-x", 02755},
      {"rwSr--r--", 04644}, {"rwxrwxrwt", 01777}, {"r--r--r-T", 01444}, {"---------", 0},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("-") + c.perms + " 1 u g 5 Jun 14 09:30 f";
    std::optional<ListEntry> e = parse_posix_line(line, kNow);
    ASSERT_TRUE(e.has_value()) << line;
    EXPECT_EQ(e->mode, std::optional<uint32_t>(c.mode)) << line;
  }
}

TEST_F(FtpListLines, RowsShowLocalTime) {
  auto row = services::parse_ftp_entry("06-14-24  09:05PM                 1024 notes.txt");
  ASSERT_TRUE(row);
  EXPECT_EQ(models::to_json(*row).dump(),
            R"({"name":"notes.txt","size":1024,"modified":"2024-06-14 21:05","isDirectory":false,"isSymlink":false})");
  // Two hours east of UTC, with no zone database needed.
  setenv("TZ", "QRN-2", 1);
  tzset();
  row = services::parse_ftp_entry("-rw-r--r-- 1 alice alice 4711 2024-06-14 23:30 data.csv");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->modified, "2024-06-15 01:30");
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

// A name that a listing read out of LIST lines lacks: the folder's name list
// decides only where it shows every name the listing read (hidden ones
// aside); otherwise only the path itself can tell.
TEST(FtpNameList, AnswersOnlyWhereItAgreesWithTheListing) {
  using Names = std::set<std::string>;
  struct Case {
    std::vector<std::string> listed;
    std::optional<Names> names;  // nothing: NLST refused
    std::optional<bool> said;
  } cases[] = {
      {{"a.txt"}, Names{"a.txt", "new.txt"}, true},
      {{"a.txt", ".hidden", ".", ".."}, Names{"a.txt"}, false},
      {{"a.txt"}, Names{"a.txt", "b.txt"}, false},
      {{"10:00:00 a.txt"}, Names{"a.txt"}, std::nullopt},
      {{"10:00:00 new.txt"}, Names{"new.txt"}, true},
      {{"two"}, Names{"  two"}, std::nullopt},
      {{}, std::nullopt, false},
      {{".profile"}, std::nullopt, false},
      {{"a.txt"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::name_list_says("new.txt", c.listed, c.names), c.said)
        << (c.listed.empty() ? std::string("(none)") : c.listed[0]);
  }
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
