// The archive commands: catalogue and listing cache, member reading,
// extraction (hostile archives included) and creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <sstream>
#include <chrono>
#include <thread>

#include "commands/archive/catalogue.h"
#include "commands/archive/create.h"
#include "commands/archive/extract.h"
#include "commands/archive/reading.h"
#include "support/archive_fixtures.h"
#include "support/archive_reads.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/sha256.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace quarn::commands::archive;

// Comparing SHA-256 hex digests keeps a failure message to two short strings instead of whole file
// contents.
std::string digest_of(const fs::path& file) { return quarn::util::sha256_hex(read_file(file)); }

// Joins the "name" of each row with single spaces, in row order, so a listing's contents and order
// compare as one string. No rows give an empty string.
std::string names(const Json& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + r["name"].get<std::string>();
  return out;
}

// ---------------------------------------------------------------- catalogue

TEST(ArchiveCatalogue, MemberPathNormalisation) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: an error
    const char* error;
  };
  // Backslashes count as separators, and "." parts and repeated or trailing slashes vanish. A ".."
  // that climbs above the top is an error. A leading slash, a doubled backslash, or a letter and a
  // colon make a path absolute, while a digit before a colon is an ordinary name. Error messages
  // quote the name as given, not as normalised.
  const Case cases[] = {
      {"docs\\readme.txt", "docs/readme.txt", nullptr},
      {"./a//b/", "a/b", nullptr},
      {"./", "", nullptr},
      {"a/./b/.", "a/b", nullptr},
      {"../evil.txt", nullptr, "Invalid archive entry path: ../evil.txt"},
      {"a/../../b", nullptr, "Invalid archive entry path: a/../../b"},
      {"a\\..\\..\\b", nullptr, "Invalid archive entry path: a\\..\\..\\b"},
      {"/etc/x", nullptr, "Absolute archive entry path: /etc/x"},
      {"\\\\server\\share", nullptr, "Absolute archive entry path: \\\\server\\share"},
      {"C:\\x.txt", nullptr, "Absolute archive entry path: C:\\x.txt"},
      {"c:x", nullptr, "Absolute archive entry path: c:x"},
      {"1:x", "1:x", nullptr},
  };
  for (const Case& c : cases) {
    if (c.want) EXPECT_EQ(member_path(c.name), c.want) << c.name;
    else EXPECT_EQ(error_of([&] { member_path(c.name); }), c.error) << c.name;
  }
}

TEST(ArchiveCatalogue, FormatIsChosenByTheEnding) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  // data.gz and x.7z are byte copies of the zip, so their refusal rests on their endings alone.
  // The accepted endings are matched without regard to case.
  must("cd '" + dir.path().string() + "' && zip -q Photos.ZIP a.txt && tar -czf data.TAR.GZ a.txt && cp data.TAR.GZ data.tgz"
       " && tar -cf plain.Tar a.txt && cp Photos.ZIP data.gz && cp Photos.ZIP x.7z");
  for (const char* ok : {"Photos.ZIP", "data.TAR.GZ", "data.tgz", "plain.Tar"})
    EXPECT_EQ(names(archive_list((dir / ok).string())), "a.txt") << ok;
  for (const char* bad : {"data.gz", "x.7z"}) {
    std::string p = (dir / bad).string();
    EXPECT_EQ(error_of([&] { archive_list(p); }), "Unsupported archive format: " + p);
  }
  // A missing file fails when it is first inspected. The message carries the system's error text
  // and number.
  std::string missing = (dir / "missing.zip").string();
  EXPECT_EQ(error_of([&] { archive_list(missing); }),
            "Inspect archive " + missing + ": No such file or directory (os error 2)");
}

// archive_list_dir gives one folder level at a time. Folders implied only by deeper member paths
// become rows with size 0 and an empty time. Every level below the top starts with a ".." row
// whose entryPath is its parent.
TEST(ArchiveCatalogue, ListDirRowsImpliedFoldersAndMerging) {
  TempDir dir;
  python(dir, R"PY(
d = 0o40755 << 16
craft('deep.zip', [{'name': 'a/b/c.txt', 'raw': b'12345'}])
craft('merge.zip', [
  {'name': 'a/x', 'raw': b'x'},
  {'name': 'a/', 'attr': d},
  {'name': 'f/y', 'raw': b'y'},
  {'name': 'f', 'raw': b'file f'},
  {'name': '-first', 'raw': b''},
  {'name': './', 'attr': d},
])
)PY");
  // deep.zip holds the single member a/b/c.txt, so a and a/b exist only as implied folders.
  std::string deep = (dir / "deep.zip").string();
  EXPECT_EQ(archive_list_dir(deep, std::nullopt),
            Json::parse(R"([{"name":"a","size":0,"modified":"","isDirectory":true,"entryPath":"a"}])"));
  EXPECT_EQ(archive_list_dir(deep, "a"), Json::parse(R"([
    {"name":"..","size":0,"modified":"","isDirectory":true,"entryPath":""},
    {"name":"b","size":0,"modified":"","isDirectory":true,"entryPath":"a/b"}])"));
  Json inner = Json::parse(R"([
    {"name":"..","size":0,"modified":"","isDirectory":true,"entryPath":"a"},
    {"name":"c.txt","size":5,"modified":"2025-01-01 12:00","isDirectory":false,"entryPath":"a/b/c.txt"}])");
  EXPECT_EQ(archive_list_dir(deep, "a/b"), inner);
  // The inner path is normalised like a member path, so leading and trailing slashes name the same
  // level.
  EXPECT_EQ(archive_list_dir(deep, "/a/b/"), inner);
  // An inner path that names nothing gives just the ".." row, not an error.
  EXPECT_EQ(archive_list_dir(deep, "nowhere"),
            Json::parse(R"([{"name":"..","size":0,"modified":"","isDirectory":true,"entryPath":""}])"));
  // A climbing inner path is refused with the message a climbing member name gets.
  EXPECT_EQ(error_of([&] { archive_list_dir(deep, "a/../b"); }), "Invalid archive entry path: a/../b");

  Json top = archive_list_dir((dir / "merge.zip").string(), std::nullopt);
  // Rows are merged by name and sorted, not kept in member order.
  EXPECT_EQ(names(top), "-first a f");
  // The folder member after a/x still gives row a its time.
  EXPECT_EQ(top[1]["modified"], "2025-01-01 12:00");
  EXPECT_EQ(top[1]["isDirectory"], true);
  // A file f and a member f/y: one folder row with the file's size.
  EXPECT_EQ(top[2]["isDirectory"], true);
  EXPECT_EQ(top[2]["size"], 6);
  // "-" sorts before "..".
  EXPECT_EQ(names(archive_list_dir((dir / "merge.zip").string(), "a")), ".. x");
  // The './' member is the archive's top: it names no row.
  EXPECT_EQ(names(archive_list((dir / "merge.zip").string())), "a/x a f/y f -first");
  // The texts the commands answer are those of the values above.
  for (const char* zip : {"deep.zip", "merge.zip"}) {
    std::string p = (dir / zip).string();
    // archive_list_text and archive_list_dir_items are the forms the commands return. Each must
    // render to exactly the JSON text of the value form, for the empty inner path too.
    EXPECT_EQ(archive_list_text(p), to_json_text(archive_list(p))) << zip;
    for (const char* inner : {"", "a", "a/b"}) {
      EXPECT_EQ(models::render_json(archive_list_dir_items(p, std::string(inner))),
                to_json_text(archive_list_dir(p, std::string(inner))))
          << zip << " " << inner;
    }
  }
}

// One bad name anywhere refuses the whole archive, even with ok.txt before it and only the top
// level asked for. The message quotes the name as stored.
TEST(ArchiveCatalogue, HostileNamesMakeTheWholeArchiveUnlistable) {
  TempDir dir;
  python(dir, R"PY(
craft('up.zip', [{'name': 'ok.txt', 'raw': b'1'}, {'name': '../evil.txt', 'raw': b'x'}])
craft('abs.zip', [{'name': '/etc/x', 'raw': b'x'}])
craft('drive.zip', [{'name': 'C:\\x.txt', 'raw': b'x'}])
)PY");
  EXPECT_EQ(error_of([&] { archive_list_dir((dir / "up.zip").string(), std::nullopt); }),
            "Invalid archive entry path: ../evil.txt");
  EXPECT_EQ(error_of([&] { archive_list((dir / "abs.zip").string()); }), "Absolute archive entry path: /etc/x");
  EXPECT_EQ(error_of([&] { archive_list((dir / "drive.zip").string()); }), "Absolute archive entry path: C:\\x.txt");
}

// Old tar formats write a folder as a plain entry whose name ends in '/':
// bsdtar's v7 format (its './' entry among them), and v7 headers of either
// plain type written by hand. Such an entry holding no data is a folder, as
// bsdtar, GNU tar and Python read it; the './' entry, of either format, is
// the archive's top and names no row. One holding data stays a file.
TEST(ArchiveCatalogue, OldTarFoldersAreFoldersAndTheDotEntryIsTheTop) {
  TempDir dir;
  fs::create_directories(dir / "src/d/e");
  fs::create_directories(dir / "src/d/g");
  write_file(dir / "src/d/g/f.txt", "in a folder\n");
  write_file(dir / "src/top.txt", "at the top\n");
  python(dir, R"PY(
def v7(path, entries):
    out = bytearray()
    for name, kind, data in entries:
        h = bytearray(512)
        h[0:len(name)] = name
        h[100:124] = b'000755 \x00' + b'000000 \x00' * 2
        h[124:148] = b'%011o %011o ' % (len(data), 1600000000)
        h[148:156] = b' ' * 8
        h[156:157] = kind
        h[148:156] = b'%06o\0 ' % sum(h)
        out += h + data + bytes(-len(data) % 512)
    open(path, 'wb').write(out + bytes(1024))
v7('hand.tar', [(b'./', b'0', b''), (b'plain/', b'0', b''), (b'old/', b'\0', b''), (b'plain/f.txt', b'0', b'plain type\n'),
                (b'old/empty/', b'\0', b'')])
v7('data.tar', [(b'x/', b'0', b'data, not a folder\n')])
)PY");
  // The expected trees are what bsdtar extracts from each archive into want/<archive name>.
  must("cd '" + dir.path().string() + "' && bsdtar --format v7 -cf v7.tar -C src . && tar -cf gnu.tar -C src . && "
       "for t in v7 gnu hand; do mkdir -p want/$t.tar && bsdtar -xf $t.tar -C want/$t.tar; done");
  for (const char* name : {"v7.tar", "gnu.tar", "hand.tar"}) {
    SCOPED_TRACE(name);
    expect_reads_as(dir / name, dir / "want" / name, dir / "out" / name);
  }
  // In the v7 archive, the './' entry gives no row, and the "d/" entry gives a folder row holding
  // e and g.
  const std::string v7 = (dir / "v7.tar").string();
  EXPECT_EQ(names(archive_list_dir(v7, std::nullopt)), "d top.txt");
  EXPECT_EQ(archive_list_dir(v7, std::nullopt)[0]["isDirectory"], true);
  EXPECT_EQ(names(archive_list_dir(v7, "d")), ".. e g");

  const std::string data = (dir / "data.tar").string();
  // The entry "x/" holds 19 bytes, so it is listed as the file "x", without its slash, and its
  // bytes can be read.
  EXPECT_EQ(archive_list(data), Json::parse(R"([{"name":"x","size":19,"isDirectory":false,"modified":"2020-09-13 12:26"}])"));
  EXPECT_EQ(read_archive_range(data, "x", 0, 64).bytes, "data, not a folder\n");
}

// Indexes are cached by path, compared component-wise, and by the file's version. Two are kept,
// and the one indexed earliest is evicted; a hit does not make an entry newer.
// index_count_for_test counts indexing passes.
TEST(ArchiveCatalogue, CacheIndexesOncePerVersionAndKeepsTheTwoNewest) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  must("cd '" + dir.path().string() + "' && zip -q A.zip a.txt && zip -q B.zip a.txt && zip -q C.zip a.txt");
  std::string a = (dir / "A.zip").string(), b = (dir / "B.zip").string(), c = (dir / "C.zip").string();
  clear_cache_for_test();
  // Gives the number of indexing passes one listing caused: 1 on a miss, 0 on a hit.
  auto indexed = [&](const std::string& p) {
    uint64_t before = index_count_for_test();
    archive_list(p);
    return index_count_for_test() - before;
  };
  EXPECT_EQ(indexed(a), 1u);
  EXPECT_EQ(indexed(a), 0u);
  EXPECT_EQ(indexed(dir.path().string() + "//A.zip"), 0u);  // the same path, component-wise
  EXPECT_EQ(indexed(b), 1u);
  EXPECT_EQ(indexed(a), 0u);  // a hit changes nothing
  // Trace: A is indexed, giving {A}; B gives {A,B}; the hit on A changes no order; C evicts A,
  // giving {B,C}; B hits; A is indexed again and evicts B.
  EXPECT_EQ(indexed(c), 1u);  // evicts A, the oldest indexed
  EXPECT_EQ(indexed(b), 0u);
  EXPECT_EQ(indexed(a), 1u);
  // Touching the file makes the next listing index it again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  EXPECT_EQ(indexed(a), 1u);
  // A view keeps what it read of an archive for the next view and listing.
  auto viewed = [&](const std::string& p) {
    uint64_t before = index_count_for_test();
    EXPECT_EQ(read_archive_range(p, "a.txt", 0, 1).bytes, "a");
    return index_count_for_test() - before;
  };
  clear_cache_for_test();
  // After clearing, the first view indexes B. A second view and then a listing reuse that index.
  EXPECT_EQ(viewed(b), 1u);
  EXPECT_EQ(viewed(b), 0u);
  EXPECT_EQ(indexed(b), 0u);
}

// Where a file system keeps whole seconds (read so here, whatever this one
// keeps), an archive's version cannot tell a rewrite within the second of a
// listing: the listing finds the directory's bytes changed and reads the
// archive anew, a refusal for damage is dropped once the damage is repaired,
// and bytes found the same are served from what was read before.
TEST(ArchiveCatalogue, AVersionItsTimesCannotTellIsReadAgainWhereItsBytesChanged) {
  TempDir dir;
  python(dir, kTwoVersionsPython);
  const fs::path zip = dir / "m.zip";
  const std::string mismatch = "Read ZIP: invalid Zip archive: Local file header does not match the central directory";
  // listed and view both turn a refusal into its message, so results and refusals compare as
  // strings alike.
  auto listed = [&] {
    try {
      return names(archive_list(zip.string()));
    } catch (const Error& e) {
      return e.text();
    }
  };
  auto view = [&](const char* member) {
    try {
      return read_archive_range(zip.string(), member, 0, 64).bytes;
    } catch (const Error& e) {
      return e.text();
    }
  };
  clear_cache_for_test();
  // Switches the catalogue to treat file times as whole seconds. The Reset guard switches it back
  // when the test returns, even early after a failed ASSERT.
  whole_second_times_for_test(true);
  struct Reset {
    ~Reset() { whole_second_times_for_test(false); }
  } reset;
  // Each pair of writes is asserted to fall within one second, so the zip's time cannot tell the
  // versions apart.
  ASSERT_TRUE(within_one_second(
      zip, true,
      [&] {
        overwrite(zip, read_file(dir / "a.zip"), true);
        EXPECT_EQ(listed(), "pub-a.txt");
        EXPECT_EQ(view("pub-a.txt"), "public a, first version\n");
      },
      [&] { overwrite(zip, read_file(dir / "b.zip"), false); }));
  // Same time but different directory bytes: the listing reads the archive anew, showing b's
  // member and no longer finding a's.
  EXPECT_EQ(listed(), "sec-b.txt");
  EXPECT_EQ(view("pub-a.txt"), "Archive entry not found: pub-a.txt");
  EXPECT_EQ(view("sec-b.txt"), "secret b, other bytes!!\n");

  // A damaged version is refused, then repaired within the same second. The refusal is not kept
  // for the repaired bytes.
  ASSERT_TRUE(within_one_second(
      zip, true,
      [&] {
        overwrite(zip, read_file(dir / "damaged.zip"), true);
        EXPECT_EQ(listed(), mismatch);
        EXPECT_EQ(view("pub-a.txt"), mismatch);
      },
      [&] { overwrite(zip, read_file(dir / "a.zip"), false); }));
  // The same directory: what was read of it serves, its local headers
  // checked again.
  const uint64_t before = index_count_for_test();
  EXPECT_EQ(listed(), "pub-a.txt");
  EXPECT_EQ(view("pub-a.txt"), "public a, first version\n");
  EXPECT_EQ(listed(), "pub-a.txt");
  // Two listings and a view of the repaired version add no indexing pass.
  EXPECT_EQ(index_count_for_test(), before);
}

// ------------------------------------------------------------------ reading

TEST(ArchiveReading, TextPreviewsOfMembers) {
  // The preview reads at most the limit, 512 KiB by default here, of a 1 MiB deflated member.
  // totalLines counts only the returned text: 524,288 bytes of eight-byte lines gives 65,536. size
  // is always the member's full size.
  TempDir dir;
  python(dir, R"PY(
text = b''.join(b'%07d\n' % i for i in range(131072))   # 1 MiB
png = b'\x89PNG\r\n\x1a\n' + bytes(range(256)) * 400
craft('r.zip', [
  {'name': 'docs/', 'attr': 0o40755 << 16},
  {'name': 'docs/big.txt', 'raw': text, 'data': deflate(text), 'method': 8},
  {'name': 'pic.PNG', 'raw': png},
  {'name': 'link', 'raw': b'docs', 'attr': 0o120777 << 16},
])
)PY");
  std::string zip = (dir / "r.zip").string();
  Json t = archive_read_text(zip, "docs/big.txt", std::nullopt);
  EXPECT_EQ(t["fileType"], "text");
  EXPECT_EQ(t["content"].get<std::string>().size(), 524288u);
  EXPECT_EQ(t["size"], 1048576);
  EXPECT_EQ(t["truncated"], true);
  EXPECT_EQ(t["totalLines"], 65536);
  // A leading or trailing '/' names the same member; the cap is 8 MiB.
  EXPECT_EQ(archive_read_text(zip, "/docs/big.txt/", 20000000)["truncated"], false);

  // Read whole, an image gets a base64 data URL and empty content. Read with a 1,024-byte limit,
  // it is truncated and gets no preview URL.
  Json img = archive_read_text(zip, "pic.PNG", 8388608);
  EXPECT_EQ(img["fileType"], "image");
  EXPECT_EQ(img["content"], "");
  EXPECT_EQ(img["previewDataUrl"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  Json part = archive_read_text(zip, "pic.PNG", 1024);
  EXPECT_TRUE(part["previewDataUrl"].is_null());
  EXPECT_EQ(part["truncated"], true);

  // A folder and a symbolic link get the same refusal. A missing member and a climbing path each
  // get their own message.
  EXPECT_EQ(error_of([&] { archive_read_text(zip, "docs", std::nullopt); }), "Cannot preview this archive entry: docs");
  EXPECT_EQ(error_of([&] { archive_read_text(zip, "link", std::nullopt); }), "Cannot preview this archive entry: link");
  EXPECT_EQ(error_of([&] { archive_read_text(zip, "nope/x", std::nullopt); }), "Archive entry not found: nope/x");
  EXPECT_EQ(error_of([&] { archive_read_text(zip, "../x", std::nullopt); }), "Invalid archive entry path: ../x");
}

// Views and listings running at once on a version nobody read yet share one
// directory and check each local header once; each sees its own member.
TEST(ArchiveReading, ViewsAndListingsAtOnceShareTheDirectory) {
  TempDir dir;
  python(dir, R"PY(
craft('m.zip', [{'name': 'm/%04d.txt' % i, 'raw': b'member %d\n' % i} for i in range(3000)])
)PY");
  const std::string zip = (dir / "m.zip").string();
  clear_cache_for_test();
  const uint64_t before = index_count_for_test();
  // There is one slot per thread. Each thread writes only its own slot, so no lock is needed. The
  // jthreads join when the block ends, before the slots are read.
  std::vector<std::string> failures(8);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        try {
          // Each thread starts at a different member, 2999 - t, and steps down by 397, so
          // different names are requested at once.
          for (int i = 2999 - t; i >= 0; i -= 397) {
            const std::string want = "member " + std::to_string(i) + "\n";
            char name[16];
            std::snprintf(name, sizeof name, "m/%04d.txt", i);
            if (read_archive_range(zip, name, 0, 100).bytes != want) failures[t] += std::string(name) + " ";
          }
          // Even-numbered threads also list the whole archive, so listings run alongside the
          // views.
          if (t % 2 == 0 && archive_list(zip).size() != 3000u) failures[t] += "listing ";
        } catch (const Error& e) {
          failures[t] += e.text();
        }
      });
    }
  }
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Eight threads may cause at most eight indexing passes, since first reads of one unread version
  // share one directory.
  EXPECT_LE(index_count_for_test() - before, 8u);
  // Zero-padded names come out in number order in the folder view.
  EXPECT_EQ(names(archive_list_dir(zip, "m")).substr(0, 20), ".. 0000.txt 0001.txt");
}

// m.bin is stored twice in the tar, first as "AB" and then as 200 bytes appended with -r, and the
// later one is read. Hex lines hold 16 bytes at absolute offsets. Reading 40 bytes from offset 100
// gives lines at 100, 116 and 132, and the last holds 8 bytes (100 + 40 - 132). Bytes outside
// printable ASCII show as '.'.
TEST(ArchiveReading, HexLinesAndTheLastOfTwoSameNamedTarMembers) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
  write_file(dir / "m.bin", "AB");
  must("cd '" + dir.path().string() + "' && tar -cf t.tar m.bin");
  write_file(dir / "m.bin", bytes);
  must("cd '" + dir.path().string() + "' && tar -rf t.tar m.bin");
  std::string tar = (dir / "t.tar").string();
  Json lines = parse_json_strict(archive_read_hex(tar, "m.bin", 100, 40));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["offset"], 100);
  EXPECT_EQ(lines[0]["hex"], "64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73");
  EXPECT_EQ(lines[0]["ascii"], "defghijklmnopqrs");
  EXPECT_EQ(lines[2]["offset"], 132);
  EXPECT_EQ(lines[2]["hex"], "84 85 86 87 88 89 8A 8B");
  EXPECT_EQ(lines[2]["ascii"], "........");
  // An offset at the end, or a length of 0, gives an empty array rather than an error.
  EXPECT_EQ(archive_read_hex(tar, "m.bin", 200, 10), "[]");
  EXPECT_EQ(archive_read_hex(tar, "m.bin", 0, 0), "[]");
}

// --------------------------------------------------------------- extraction

TEST(ArchiveExtract, WholeArchiveThenAgainRefusesAndKeepsWhatExisted) {
  // The first run fills an existing empty folder. The expected tree lists folders with a trailing
  // '/', in sorted order.
  TempDir dir;
  fs::create_directories(dir / "src/docs");
  write_file(dir / "src/docs/a.txt", "A");
  write_file(dir / "src/b.txt", "B");
  must("cd '" + dir.path().string() + "/src' && zip -qr ../a.zip docs b.txt");
  std::string zip = (dir / "a.zip").string();
  fs::create_directory(dir / "X");
  archive_extract(zip, (dir / "X").string(), std::nullopt, std::nullopt);
  EXPECT_EQ(tree(dir / "X"), "b.txt docs/ docs/a.txt");
  EXPECT_EQ(read_file(dir / "X/docs/a.txt"), "A");
  write_file(dir / "X/b.txt", "mine");
  fs::remove(dir / "X/docs/a.txt");
  // docs/a.txt is extracted again, then b.txt exists: the run removes only
  // what it created.
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "X").string(), std::nullopt, std::nullopt); }),
            "Extraction target already exists: b.txt");
  EXPECT_EQ(tree(dir / "X"), "b.txt docs/");
  EXPECT_EQ(read_file(dir / "X/b.txt"), "mine");

  // Into a missing folder through a relative path: messages start with the
  // created part.
  const fs::path cwd = fs::current_path();
  // The working directory is process-wide, so it is restored right after the call, before any
  // check that might end the test.
  fs::current_path(dir.path());
  archive_extract(zip, "new/./out", std::nullopt, std::nullopt);
  fs::current_path(cwd);
  EXPECT_EQ(tree(dir / "new"), "out/ out/b.txt out/docs/ out/docs/a.txt");
  fs::remove_all(dir / "new/out/docs");
  // The second run recreates docs and docs/a.txt, then fails at b.txt. It removes those two again,
  // but not out, which it did not make.
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "new/out").string(), std::nullopt, std::nullopt); }),
            "Extraction target already exists: b.txt");
  EXPECT_EQ(tree(dir / "new"), "out/ out/b.txt");
}

// A selection names members or folders, and the strip prefix is cut from each name written.
// Selecting "docs" with strip "docs" writes a.txt and sub at the top. A selection repeated is
// written once. An empty selection writes nothing but still creates the target.
TEST(ArchiveExtract, SelectionAndStripPrefix) {
  TempDir dir;
  python(dir, R"PY(
craft('a.zip', [
  {'name': 'docs/', 'attr': 0o40755 << 16},
  {'name': 'docs/a.txt', 'raw': b'A'},
  {'name': 'docs/sub/c.txt', 'raw': b'C'},
  {'name': 'b.txt', 'raw': b'B'},
])
)PY");
  std::string zip = (dir / "a.zip").string();
  auto target = [&](const char* n) { return (dir / n).string(); };
  archive_extract(zip, target("X1"), std::vector<std::string>{"docs"}, "docs");
  EXPECT_EQ(tree(dir / "X1"), "a.txt sub/ sub/c.txt");
  archive_extract(zip, target("X2"), std::vector<std::string>{"docs/a.txt", "docs/a.txt"}, "");
  EXPECT_EQ(tree(dir / "X2"), "docs/ docs/a.txt");
  archive_extract(zip, target("X3"), std::vector<std::string>{}, std::nullopt);
  EXPECT_EQ(tree(dir / "X3"), "");
  // A missing member fails before the target folder is made, even though b.txt exists.
  EXPECT_EQ(error_of([&] { archive_extract(zip, target("X4"), std::vector<std::string>{"b.txt", "missing.txt"}, std::nullopt); }),
            "Archive entry not found: missing.txt");
  EXPECT_EQ(tree(dir / "X4"), "<missing>");
  // With no selection, any member outside the strip prefix is an error, and again nothing is
  // created.
  EXPECT_EQ(error_of([&] { archive_extract(zip, target("X5"), std::nullopt, "docs"); }),
            "Entry is outside the selected archive folder: b.txt");
  EXPECT_EQ(tree(dir / "X5"), "<missing>");
  // Stripping a file's whole path leaves no name to write.
  EXPECT_EQ(error_of([&] { archive_extract(zip, target("X6"), std::vector<std::string>{"docs/a.txt"}, "docs/a.txt"); }),
            "Archive file has no target name");
  EXPECT_EQ(error_of([&] { archive_extract(zip, target("X7"), std::vector<std::string>{"/docs"}, std::nullopt); }),
            "Absolute archive entry path: /docs");
  EXPECT_EQ(error_of([&] { archive_extract(zip, "", std::nullopt, std::nullopt); }), "Choose an extraction directory");
}

// Every archive starts with a harmless ok.txt, yet each run leaves neither ok.txt nor the target
// folder. Traversing names, absolute names and link members all refuse the archive.
TEST(ArchiveExtract, HostileArchivesWriteNothingOutsideTheTarget) {
  TempDir dir;
  python(dir, R"PY(
evil = [
  ('up.zip', '../evil.txt'), ('deep.zip', 'a/../../evil.txt'), ('abs.zip', '/tmp/evil.txt'),
  ('back.zip', '..\\evil.txt'), ('drive.zip', 'C:\\evil.txt'), ('unc.zip', '\\\\host\\evil.txt'),
]
for name, member in evil:
    craft(name, [{'name': 'ok.txt', 'raw': b'ok'}, {'name': member, 'raw': b'evil'}])
# A link to the parent folder, then a file through it.
craft('link.zip', [
  {'name': 'ok.txt', 'raw': b'ok'},
  {'name': 'link', 'raw': b'..', 'attr': 0o120777 << 16},
  {'name': 'link/evil.txt', 'raw': b'evil'},
])
# Python's zipfile with a symbolic link written as a Unix mode.
z = zipfile.ZipFile('zlink.zip', 'w')
i = zipfile.ZipInfo('l'); i.create_system = 3; i.external_attr = 0o120777 << 16
z.writestr(i, '/etc'); z.writestr('l/passwd', 'evil'); z.close()
)PY");
  // The tar holds a symlink named link and then, appended after it, a file link/evil.txt taken
  // from a real folder: the tar form of the zip's link trick.
  must("cd '" + dir.path().string() + "' && mkdir -p tsrc && ln -s .. tsrc/link && echo x > tsrc/ok.txt"
       " && tar -cf link.tar -C tsrc ok.txt link && mkdir -p tsrc2/link && echo evil > tsrc2/link/evil.txt"
       " && tar -rf link.tar -C tsrc2 link/evil.txt");
  const std::pair<const char*, const char*> cases[] = {
      {"up.zip", "Invalid archive entry path: ../evil.txt"},
      {"deep.zip", "Invalid archive entry path: a/../../evil.txt"},
      {"abs.zip", "Absolute archive entry path: /tmp/evil.txt"},
      {"back.zip", "Invalid archive entry path: ..\\evil.txt"},
      {"drive.zip", "Absolute archive entry path: C:\\evil.txt"},
      {"unc.zip", "Absolute archive entry path: \\\\host\\evil.txt"},
      {"link.zip", "Unsupported archive entry type: link"},
      {"zlink.zip", "Unsupported archive entry type: l"},
      {"link.tar", "Unsupported archive entry type: link"},
  };
  for (const auto& [archive, message] : cases) {
    fs::path out = dir / "out" / archive;
    EXPECT_EQ(error_of([&] { archive_extract((dir / archive).string(), out.string(), std::nullopt, std::nullopt); }),
              message);
    // Not even the target folder may remain after a refused run.
    EXPECT_EQ(tree(dir / "out" / archive), "<missing>") << archive;
  }
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/evil.txt"));

  // Without the link member, link/evil.txt lands in a real folder below the target.
  archive_extract((dir / "link.zip").string(), (dir / "sel").string(), std::vector<std::string>{"link/evil.txt"}, std::nullopt);
  EXPECT_EQ(tree(dir / "sel"), "link/ link/evil.txt");
  // A link already in the target is never followed.
  fs::create_directories(dir / "pre");
  fs::create_directory_symlink("..", dir / "pre/link");
  // Opening the existing link as a folder fails with the system's "Not a directory" error, and the
  // link is left as it was.
  EXPECT_EQ(error_of([&] {
              archive_extract((dir / "link.zip").string(), (dir / "pre").string(), std::vector<std::string>{"link/evil.txt"}, std::nullopt);
            }),
            "Open directory link: Not a directory (os error 20)");
  EXPECT_EQ(tree(dir / "pre"), "link");
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// bomb.bin inflates to 50 MiB but records 10 bytes. short.zip's member records 9 bytes but holds
// 5. Both fail as incomplete, and the target folder the run created is removed.
TEST(ArchiveExtract, MemberSizesMustMatchAndNothingPartialIsLeft) {
  TempDir dir;
  python(dir, R"PY(
bomb = bytes(50 * 1024 * 1024)
craft('bomb.zip', [
  {'name': 'first.txt', 'raw': b'1'},
  {'name': 'dir/bomb.bin', 'raw': bomb, 'data': deflate(bomb), 'method': 8, 'size': 10},
])
short = b'short'
craft('short.zip', [{'name': 's.txt', 'raw': short, 'size': 9}])
)PY");
  // The copy stops at the recorded size plus one byte.
  EXPECT_EQ(error_of([&] { archive_extract((dir / "bomb.zip").string(), (dir / "o1").string(), std::nullopt, std::nullopt); }),
            "Incomplete archive entry: o1/dir/bomb.bin");
  EXPECT_EQ(tree(dir / "o1"), "<missing>");
  EXPECT_EQ(error_of([&] { archive_extract((dir / "short.zip").string(), (dir / "o2").string(), std::nullopt, std::nullopt); }),
            "Incomplete archive entry: o2/s.txt");
  // A tar cut off inside a member's data.
  fs::create_directories(dir / "t");
  write_file(dir / "t/a.txt", "a");
  // The tar is cut at 60,000 bytes, inside big.bin's 100,000.
  must("cd '" + dir.path().string() + "/t' && head -c 100000 /dev/urandom > big.bin && tar -cf ../full.tar a.txt big.bin && head -c 60000 ../full.tar > ../cut.tar");
  fs::create_directory(dir / "o3");
  EXPECT_EQ(error_of([&] { archive_extract((dir / "cut.tar").string(), (dir / "o3").string(), std::nullopt, std::nullopt); }),
            "Incomplete archive entry: big.bin");
  // o3 existed beforehand, so it stays, emptied of a.txt.
  EXPECT_EQ(tree(dir / "o3"), "");  // no staging file, a.txt rolled back
  // A truncated gzip member: the run fails and leaves nothing.
  must("cd '" + dir.path().string() + "' && gzip -c full.tar | head -c 60000 > cut.tgz");
  std::string e = error_of([&] { archive_extract((dir / "cut.tgz").string(), (dir / "o4").string(), std::nullopt, std::nullopt); });
  // Only a prefix is compared, since rfind at position 0 matches just the message's start.
  EXPECT_EQ(e.rfind("Extract o4/big.bin: unexpected end of gzip data", 0), 0u) << e;
  EXPECT_EQ(tree(dir / "o4"), "<missing>");
}

// A watcher thread adds theirs.txt to d as soon as first.txt appears. This happens while the 64
// MiB member, whose recorded size is one byte short, is still being copied. Rollback removes
// first.txt but cannot remove d or out, which now hold another's file. The message names those
// left, innermost first.
TEST(ArchiveExtract, RollBackKeepsWhatOthersPutThereAndNamesWhatItLeft) {
  TempDir dir;
  python(dir, R"PY(
big = bytes(64 * 1024 * 1024)
craft('slow.zip', [
  {'name': 'd/first.txt', 'raw': b'1'},
  {'name': 'd/big.bin', 'raw': big, 'data': deflate(big), 'method': 8, 'size': len(big) - 1},
])
)PY");
  // While the long member is copied, another program drops a file into the
  // folder the run created.
  std::atomic<bool> started{false}, done{false};
  std::thread other([&] {
    started = true;
    while (!done) {
      if (fs::exists(dir / "out/d/first.txt")) {
        write_file(dir / "out/d/theirs.txt", "keep me");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (!started) std::this_thread::yield();
  std::string e = error_of([&] { archive_extract((dir / "slow.zip").string(), (dir / "out").string(), std::nullopt, std::nullopt); });
  // Stops the watcher even if first.txt never appeared, so join cannot hang.
  done = true;
  other.join();
  EXPECT_EQ(e, "Incomplete archive entry: out/d/big.bin. Could not roll back: out/d, out");
  EXPECT_EQ(tree(dir / "out"), "d/ d/theirs.txt");
}

// The target must be a real folder. A symlink to a folder and a file are both refused. A path
// through a file fails when inspected, with the system error. A new folder below an existing
// symlink is created through it, so real/new is where it lands. A ".." after a missing part is
// refused as invalid.
TEST(ArchiveExtract, TargetMustBeARealFolder) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  must("cd '" + dir.path().string() + "' && zip -q a.zip a.txt && mkdir real && ln -s real link && touch file");
  std::string zip = (dir / "a.zip").string();
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "link").string(), std::nullopt, std::nullopt); }),
            "Extraction target is not a real directory: " + (dir / "link").string());
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "file/sub").string(), std::nullopt, std::nullopt); }),
            "Inspect " + (dir / "file/sub").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "file").string(), std::nullopt, std::nullopt); }),
            "Extraction target is not a real directory: " + (dir / "file").string());
  archive_extract(zip, (dir / "link/new").string(), std::nullopt, std::nullopt);
  EXPECT_EQ(tree(dir / "real"), "new/ new/a.txt");
  EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "gone/..").string(), std::nullopt, std::nullopt); }),
            "Invalid extraction directory");
}

// ------------------------------------------------ whole members, or refused

// Sparse files (a disk image, a database) as GNU tar stores them: the old GNU
// form with its extension headers and the three pax forms, plain and gzipped.
TEST(ArchiveSparse, GnuAndPaxSparseFilesAreListedReadAndExtractedWhole) {
  // disk.img is 3 MiB holding about 14 KiB of data in three regions. many.db has 40 data regions,
  // 65,536 bytes apart.
  TempDir dir;
  fs::create_directories(dir / "src");
  python(dir, R"PY(
def sparse(path, size, regions):
    with open(path, 'wb') as f:
        f.truncate(size)
        for off, data in regions:
            f.seek(off); f.write(data)
sparse('src/disk.img', 3 * 1024 * 1024, [(0, b'boot' * 1024), (1048576 + 7, b'middle' * 1000), (3 * 1024 * 1024 - 4096, b'T' * 4096)])
# More data regions than an old GNU header holds: extension headers follow it.
sparse('src/many.db', 40 * 65536 + 100, [(i * 65536, bytes([65 + i % 26]) * (100 + i)) for i in range(40)])
)PY");
  must("cd '" + dir.path().string() + "/src' && tar --sparse --format=gnu -cf ../gnu.tar disk.img many.db"
       " && for v in 0.0 0.1 1.0; do tar --sparse --format=pax --sparse-version=$v -cf ../pax$v.tar disk.img many.db; done"
       " && gzip -c ../pax1.0.tar > ../pax1.0.tgz");
  // The archives do hold sparse members.
  EXPECT_EQ(read_file(dir / "gnu.tar").substr(156, 1), "S");
  for (const char* v : {"0.0", "0.1", "1.0"})
    EXPECT_NE(read_file(dir / (std::string("pax") + v + ".tar")).substr(0, 1024).find("GNU.sparse."), std::string::npos);

  const std::string disk = read_file(dir / "src/disk.img"), db = read_file(dir / "src/many.db");
  for (const char* name : {"gnu.tar", "pax0.0.tar", "pax0.1.tar", "pax1.0.tar", "pax1.0.tgz"}) {
    SCOPED_TRACE(name);
    const std::string archive = (dir / name).string();
    Json list = archive_list(archive);
    EXPECT_EQ(names(list), "disk.img many.db");
    ASSERT_EQ(list.size(), 2u);
    // The listed size is the file's real size, holes included, not the stored data's length.
    EXPECT_EQ(list[0]["size"], disk.size());
    EXPECT_EQ(list[1]["size"], db.size());
    // The viewer: the bytes of the file, holes as zeros; from an offset too.
    EXPECT_EQ(read_archive_range(archive, "disk.img", 0, kMaxReadBytes).bytes, disk);
    // A read starting past the first 20 regions spans holes and data, and is checked against the
    // same slice of the source.
    EXPECT_EQ(read_archive_range(archive, "many.db", 65536 * 20 + 50, 70000).bytes, db.substr(65536 * 20 + 50, 70000));

    const fs::path out = dir / "out" / name;
    archive_extract(archive, out.string(), std::nullopt, std::nullopt);
    EXPECT_EQ(digest_of(out / "disk.img"), quarn::util::sha256_hex(disk));
    EXPECT_EQ(digest_of(out / "many.db"), quarn::util::sha256_hex(db));
    // The holes stay holes.
    struct stat st {};
    ASSERT_EQ(::stat((out / "disk.img").c_str(), &st), 0);
    // Fewer allocated 512-byte blocks than a quarter of the size shows the extracted image kept
    // its holes.
    EXPECT_LT(st.st_blocks * 512, st.st_size / 4);
  }
}

// A sparse map is outside input: one that cannot be read, or that does not
// fit its member, refuses the archive with the member's name; nothing is
// extracted as other bytes.
TEST(ArchiveSparse, UnreadableSparseMapsAreRefusedNamingTheMember) {
  TempDir dir;
  python(dir, R"PY(
import tarfile, io
def pax(name, headers, data, path='x.bin'):
    with tarfile.open(name, 'w', format=tarfile.PAX_FORMAT) as t:
        i = tarfile.TarInfo(path); i.size = len(data); i.pax_headers = headers
        t.addfile(i, io.BytesIO(data))
pax('order.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '10,5,0,5'}, b'x' * 10)
pax('past.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '0,10,95,10'}, b'x' * 20)
pax('sum.tar', {'GNU.sparse.size': '100', 'GNU.sparse.map': '0,10'}, b'x' * 20)
pax('blocks.tar', {'GNU.sparse.size': '100', 'GNU.sparse.numblocks': '3', 'GNU.sparse.map': '0,10'}, b'x' * 10)
pax('nosize.tar', {'GNU.sparse.map': '0,10'}, b'x' * 10)
pax('pairs.tar', {'GNU.sparse.size': '100', 'GNU.sparse.numbytes': '10', 'GNU.sparse.offset': '0'}, b'x' * 10)
one = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0', 'GNU.sparse.name': 'x.bin', 'GNU.sparse.realsize': '100'}
pax('count.tar', one, b'99999999999\n'.ljust(512, b'\0'), 'GNUSparseFile.0/x.bin')
pax('cut.tar', one, b'3\n0\n10\n', 'GNUSparseFile.0/x.bin')
pax('v2.tar', dict(one, **{'GNU.sparse.major': '2'}), b'1\n0\n10\n'.ljust(512, b'\0') + b'x' * 10, 'GNUSparseFile.0/x.bin')
# Old GNU headers (type S) written by hand.
def gnu(name, real, slots, data, more=False):
    h = bytearray(512)
    h[0:5] = b'x.bin'
    h[100:108] = b'0000644\0'; h[108:116] = b'0000000\0'; h[116:124] = b'0000000\0'
    h[124:136] = b'%011o\0' % len(data); h[136:148] = b'%011o\0' % 0
    h[156:157] = b'S'; h[257:265] = b'ustar  \0'
    for k, (o, n) in enumerate(slots):
        h[386 + 24 * k:398 + 24 * k] = b'%011o\0' % o
        h[398 + 24 * k:410 + 24 * k] = b'%011o\0' % n
    h[482] = 1 if more else 0
    h[483:495] = b'%011o\0' % real
    h[148:156] = b'        '
    h[148:156] = b'%06o\0 ' % sum(h)
    open(name, 'wb').write(bytes(h) + data + bytes(-len(data) % 512) + bytes(1024))
gnu('gnu-past.tar', 100, [(0, 10), (95, 10)], b'x' * 20)
gnu('gnu-ext.tar', 100, [(0, 10)], b'x' * 10, more=True)
)PY");
  const std::string damaged = "Read TAR entry: Damaged sparse map: x.bin";
  // Every map fault gives the one damaged-map message: regions out of order or past the real size,
  // a map that disagrees with the stored data or the block count, a missing size, a count no data
  // holds, a map cut short, or an extension header that never comes. Only an unknown major version
  // has its own message.
  const std::pair<const char*, std::string> cases[] = {
      {"order.tar", damaged},   {"past.tar", damaged},  {"sum.tar", damaged},
      {"blocks.tar", damaged},  {"nosize.tar", damaged}, {"pairs.tar", damaged},
      {"count.tar", damaged},   {"cut.tar", damaged},
      {"v2.tar", "Read TAR entry: Unsupported sparse format 2.0: x.bin"},
      {"gnu-past.tar", damaged}, {"gnu-ext.tar", damaged},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const std::string archive = (dir / name).string();
    EXPECT_EQ(error_of([&] { archive_list(archive); }), message);
    EXPECT_EQ(error_of([&] { archive_extract(archive, (dir / "out" / name).string(), std::nullopt, std::nullopt); }),
              message);
    // Listing and extraction refuse alike, and extraction leaves no target behind.
    EXPECT_EQ(tree(dir / "out" / name), "<missing>");
  }
}

// The central directory is read by its size to its end; the count of the
// end record (16 bits before ZIP64, wrapped by old writers past 65,535) only
// says what to expect.
TEST(ArchiveZipDirectory, MembersAreWhatTheDirectoryHoldsWhateverItsCountSays) {
  TempDir dir;
  python(dir, R"PY(
five = [{'name': 'readme.txt', 'raw': b'read me\n'}] + [{'name': 'data/f%d.txt' % i, 'raw': b'file %d\n' % i} for i in range(4)]
craft('two.zip', five, count=2)
craft('seven.zip', five, count=7)
craft('junk.zip', five, cd_tail=b'PK\x01\x02' + bytes(20))
craft('wrapped.zip', [{'name': 'w/%05d.txt' % i, 'raw': b'%d' % i} for i in range(70000)])
)PY");
  // The end records claim 2 and 7 members, but the directories hold 5 records; both archives read
  // as those five.
  for (const char* name : {"two.zip", "seven.zip"}) {
    SCOPED_TRACE(name);
    const std::string zip = (dir / name).string();
    EXPECT_EQ(names(archive_list(zip)), "readme.txt data/f0.txt data/f1.txt data/f2.txt data/f3.txt");
    EXPECT_EQ(names(archive_list_dir(zip, "data")), ".. f0.txt f1.txt f2.txt f3.txt");
    archive_extract(zip, (dir / "out" / name).string(), std::nullopt, std::nullopt);
    EXPECT_EQ(tree(dir / "out" / name), "data/ data/f0.txt data/f1.txt data/f2.txt data/f3.txt readme.txt");
    EXPECT_EQ(read_file(dir / "out" / name / "data/f3.txt"), "file 3\n");
  }
  // Bytes in the directory that are no member refuse the archive.
  EXPECT_EQ(error_of([&] { archive_list((dir / "junk.zip").string()); }),
            "Read ZIP: invalid Zip archive: Invalid Central Directory header");

  const std::string wrapped = (dir / "wrapped.zip").string();
  Json list = archive_list(wrapped);
  ASSERT_EQ(list.size(), 70000u);
  EXPECT_EQ(list[69999]["name"], "w/69999.txt");
  archive_extract(wrapped, (dir / "w70k").string(), std::nullopt, std::nullopt);
  size_t files = 0;
  // Only regular files are counted; the folder w itself comes from the member paths.
  for (const auto& e : fs::directory_iterator(dir / "w70k/w")) files += e.is_regular_file();
  EXPECT_EQ(files, 70000u);
  EXPECT_EQ(read_file(dir / "w70k/w/69999.txt"), "69999");
}

// A directory that does not hold what its end record and its records say
// refuses the archive with one text, whether it is listed, a member is shown
// or it is extracted: its first record not where the end record's offset
// and size agree (cut at its start), a record whose local header is
// elsewhere, ZIP64 end records placed where no file can hold them, and one
// found shifted where the rest of the archive is not.
TEST(ArchiveZipDirectory, DirectoriesThatDisagreeWithTheirRecordsAreRefusedAlike) {
  TempDir dir;
  python(dir, R"PY(
five = [{'name': 'readme.txt', 'raw': b'read me\n'}] + [{'name': 'data/f%d.txt' % i, 'raw': b'file %d\n' % i} for i in range(4)]
craft('five.zip', five)
b = bytearray(open('five.zip', 'rb').read())
eocd = b.rfind(b'PK\x05\x06')
size, off = struct.unpack_from('<II', b, eocd + 12)
records = []
p = off
while p < off + size:
    n, x, c = struct.unpack_from('<HHH', b, p + 28)
    records.append((p, 46 + n + x + c)); p += 46 + n + x + c
def save(name, data):
    open(name, 'wb').write(data)
# The size cut to the last three records; the offset and the count (5) kept.
cut = bytearray(b); struct.pack_into('<I', cut, eocd + 12, sum(l for _, l in records[2:])); save('cut.zip', cut)
# The same with a stub put before the archive: the end record still cannot
# place the directory.
save('cut-stub.zip', b'#!/bin/sh\nexit 0\n' * 4 + cut)
# The third record's local header one byte away from where it says.
moved = bytearray(b); q = records[3][0] + 42
struct.pack_into('<I', moved, q, struct.unpack_from('<I', moved, q)[0] + 1); save('moved.zip', moved)
# ZIP64 locators pointing past the file, after the locator, and so far that
# the offset wraps round.
def zip64(name, where):
    z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 5, 5, size, off)
    loc = struct.pack('<IIQI', 0x07064b50, 0, where(len(b) - 22 + len(z64)), 1)
    save(name, bytes(b[:eocd]) + z64 + loc + bytes(b[eocd:]))
zip64('z64-ok.zip', lambda locator_pos: eocd)
zip64('z64-wraps.zip', lambda locator_pos: 2**64 - 16)
zip64('z64-past.zip', lambda locator_pos: 1 << 40)
zip64('z64-after.zip', lambda locator_pos: locator_pos + 10)
# A locator 7 bytes short of its record with nothing before the archive: the
# record is found where it ends at the locator, but with a shift the rest of
# the archive does not have.
zip64('z64-shift-alone.zip', lambda locator_pos: eocd - 7)
)PY");
  // The ZIP64 records themselves are read where they are right.
  EXPECT_EQ(names(archive_list((dir / "z64-ok.zip").string())),
            "readme.txt data/f0.txt data/f1.txt data/f2.txt data/f3.txt");
  const std::string place = "Read ZIP: invalid Zip archive: Invalid central directory size or offset";
  const std::string locator = "Read ZIP: invalid Zip archive: Invalid ZIP64 end of central directory locator";
  const std::pair<const char*, std::string> cases[] = {
      {"cut.zip", place},
      {"cut-stub.zip", place},
      {"moved.zip", "Read ZIP: invalid Zip archive: Invalid local file header"},
      {"z64-wraps.zip", locator},
      {"z64-past.zip", locator},
      {"z64-after.zip", locator},
      {"z64-shift-alone.zip", "Read ZIP: invalid Zip archive: Invalid ZIP64 end of central directory record"},
  };
  // Each archive is refused the same way through every entry point: listing, folder listing, text
  // preview, range read and extraction. Extraction leaves no target.
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const std::string zip = (dir / name).string();
    EXPECT_EQ(error_of([&] { archive_list(zip); }), message);
    EXPECT_EQ(error_of([&] { archive_list_dir(zip, "data"); }), message);
    EXPECT_EQ(error_of([&] { archive_read_text(zip, "data/f3.txt", std::nullopt); }), message);
    EXPECT_EQ(error_of([&] { read_archive_range(zip, "readme.txt", 0, kMaxReadBytes); }), message);
    EXPECT_EQ(error_of([&] { archive_extract(zip, (dir / "out" / name).string(), std::nullopt, std::nullopt); }),
              message);
    EXPECT_EQ(tree(dir / "out" / name), "<missing>");
  }
}

// The end record that places the directory is the archive's own, beside
// what Python's zipfile reads: an outer zip whose first member is a stored
// zip, its directory's first record damaged, is refused (Python refuses it;
// the inner zip is never shown); a zip after another whose end record's
// offset is one byte off is refused (Python lists it but cannot read a
// member; the zip before is never shown), and a ZIP64 zip after another
// whose offsets count from the start of the file is read as Python reads
// it; a comment quoting an end record (its signature and zeros) is text, and
// the archive reads as without it (Python 3.11 reads it as empty).
TEST(ArchiveZipDirectory, TheEndRecordIsTheArchivesOwnOrTheArchiveIsRefused) {
  TempDir dir;
  python(dir, R"PY(
import json
def end_of(b): return b.rfind(b'PK\x05\x06')
inner = zipped([('INNER-only.txt', b'inside\n')])
outer = bytearray(zipped([('inner.zip', inner), ('outer.txt', b'outside\n')], method=zipfile.ZIP_STORED))
size, off = struct.unpack_from('<II', outer, end_of(outer) + 12)
outer[off] = ord('Q')  # the first record's signature
open('first-record.zip', 'wb').write(outer)

a = zipped([('old.txt', b'old\n')])
b = zipped([('new.txt', b'new\n')])
for d in (1, -1):
    c = bytearray(b)
    struct.pack_into('<I', c, end_of(c) + 16, struct.unpack_from('<I', c, end_of(c) + 16)[0] + d)
    open('offset%+d.zip' % d, 'wb').write(a + c)
# ZIP64 end records, the directory's offset and the member's counting from
# the start of the file, as a writer that appended it there wrote them.
z64 = b'PK\x06\x06'
name, data = b'new64.txt', b'new zip64\n'
at = len(a)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data), len(name), 0) + name + data
cd = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                 len(name), 0, 0, 0, 0, 0o100644 << 16, at) + name
cd_at = at + len(local)
rec = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 0x031e, 45, 0, 0, 1, 1, len(cd), cd_at)
loc = struct.pack('<IIQI', 0x07064b50, 0, cd_at + len(cd), 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open('zip64-from-file.zip', 'wb').write(a + local + cd + rec + loc + end)

quoted = b'see PK\x05\x06' + bytes(18) + b' end'
open('comment-end.zip', 'wb').write(zipped([('m.txt', b'member\n')], comment=quoted))
open('comment-end-plain.zip', 'wb').write(zipped([('m.txt', b'member\n')]))

ref = {}
for n in sorted(os.listdir('.')):
    if not n.endswith('.zip'): continue
    try:
        with zipfile.ZipFile(n) as z:
            ref[n] = {'names': z.namelist()}
            ref[n]['data'] = {m: z.read(m).decode() for m in z.namelist()}
    except Exception as e:
        ref[n] = dict(ref.get(n, {}), **{'read' if n in ref else 'error': str(e)})
json.dump(ref, open('python.json', 'w'))
)PY");
  // python.json holds what Python's zipfile made of each archive. That is its names and member
  // texts; or an "error" when opening failed; or the names plus a "read" error when reading a
  // member failed.
  const Json py = Json::parse(read_file(dir / "python.json"));
  SCOPED_TRACE("python: " + py.dump());
  const std::string place = "Read ZIP: invalid Zip archive: Invalid central directory size or offset";
  struct Case {
    const char* name;
    std::string refusal;      // empty: read as its own members
    const char* as_python;    // the archive Python reads these members from
  };
  const Case cases[] = {
      {"first-record.zip", "Read ZIP: invalid Zip archive: Invalid Central Directory header", nullptr},
      {"offset+1.zip", place, nullptr},
      {"offset-1.zip", place, nullptr},
      {"zip64-from-file.zip", "", "zip64-from-file.zip"},
      {"comment-end.zip", "", "comment-end-plain.zip"},
  };
  EXPECT_TRUE(py["first-record.zip"].contains("error"));
  for (const char* name : {"offset+1.zip", "offset-1.zip"}) {
    EXPECT_EQ(py[name]["names"], Json::array({"new.txt"})) << name;
    EXPECT_TRUE(py[name].contains("read")) << name;
  }
  // Python 3.11 lists no members here, while this reader lists m.txt, as it does for the plain
  // twin.
  EXPECT_EQ(py["comment-end.zip"]["names"], Json::array());  // as Python 3.11 reads it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = (dir / c.name).string();
    const fs::path out = dir / "out" / c.name;
    if (!c.refusal.empty()) {
      expect_refused(zip, c.refusal, {"old.txt", "INNER-only.txt", "new.txt", "outer.txt"}, out);
      continue;
    }
    // Expected names and texts come from Python's reading of as_python. For comment-end.zip, that
    // is its twin without the comment.
    const Json& own = py[c.as_python];
    std::string want;
    for (const auto& n : own["names"]) want += (want.empty() ? "" : " ") + n.get<std::string>();
    EXPECT_EQ(names(archive_list(zip)), want);
    archive_extract(zip, out.string(), std::nullopt, std::nullopt);
    for (const auto& [member, data] : own["data"].items()) {
      EXPECT_EQ(read_archive_range(zip, member, 0, 64).bytes, data.get<std::string>()) << member;
      EXPECT_EQ(read_file(out / member), data.get<std::string>()) << member;
    }
  }
}

// A zip kept verbatim in a member of another, the file cut right after the
// inner zip's end record (as an interrupted download leaves it): the inner
// zip's records are all there, at their places, so Python reads its members
// as the file's; the file is refused here. The inner zip plain, with a
// comment, or with ZIP64 records (Debian's zip), first or last of the
// outer's members; the member stored, deflated at level 0 (stored blocks),
// stored by Debian's `zip -0` with ZIP64 local headers, stored after a shell
// stub, or deflated after text (compressed blocks, stored ones, then the
// stored block that holds the zip). The same files whole, and each outer
// archive followed by another zip, are read as their own members.
TEST(ArchiveZipDirectory, ACutFileNeverShowsAZipThatAMemberHoldsVerbatim) {
  TempDir dir;
  python(dir, R"PY(
import shutil
def run(*a, **k): subprocess.run(a, check=True, **k)
def crafted(entries):
    craft('crafted.tmp', [e if isinstance(e, dict) else {'name': e[0], 'raw': e[1]} for e in entries])
    return open('crafted.tmp', 'rb').read()
def by_zip(members):
    shutil.rmtree('zsrc', ignore_errors=True)
    os.makedirs('zsrc')
    for n, d in members: open('zsrc/' + n, 'wb').write(d)
    if os.path.exists('z.tmp'): os.remove('z.tmp')
    run('zip', '-q', '-0', '-fz', '../z.tmp', *[n for n, _ in members], cwd='zsrc')
    return open('z.tmp', 'rb').read()
inner_members = [('INNER-a.txt', b'inside a\n' * 3), ('INNER-b.bin', bytes(range(256)) * 2)]
os.makedirs('in')
for n, d in inner_members: open('in/' + n, 'wb').write(d)
run('zip', '-q', '-fz', '../inner64.zip', *[n for n, _ in inner_members], cwd='in')
inners = {'plain': zipped(inner_members), 'comment': zipped(inner_members, comment=b'an inner comment'),
          'zip64': open('inner64.zip', 'rb').read()}
own = [('outer-a.txt', b'outer a\n' * 50), ('outer-b.txt', b'outer b\n')]
text = b''.join(b'line %d of a text before the zip\n' % i for i in range(2000))
def after_text(inner):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    def stored(b, final): return struct.pack('<BHH', final, len(b), len(b) ^ 0xFFFF) + b
    pad = bytes(range(256)) * 4
    return {'name': 'inner.run', 'raw': text + pad + inner, 'method': 8,
            'data': c.compress(text) + c.flush(zlib.Z_SYNC_FLUSH) + stored(pad, 0) + stored(inner, 1)}
makers = {
    'stored': lambda m: zipped(m, method=zipfile.ZIP_STORED),
    'deflated-level-0': lambda m: zipped(m, level=0),
    'zip-0-zip64': by_zip,
    'stored-after-stub': lambda m: crafted([('inner.run', b'#!/bin/sh\nexec unzip "$0"\n' + e[1]) if e[0] == 'inner.zip' else e for e in m]),
    'deflated-after-text': lambda m: crafted([after_text(e[1]) if e[0] == 'inner.zip' else e for e in m]),
}
shapes = {}
for maker, make in makers.items():
    for kind, inner in inners.items():
        for place in ('first', 'last'):
            whole = make([('inner.zip', inner)] + own if place == 'first' else own + [('inner.zip', inner)])
            at = whole.find(inner)
            assert at > 0, maker
            name = '%s-%s-%s' % (maker, place, kind)
            shapes[name + '.zip'] = whole
            shapes[name + '-cut.zip'] = whole[:at + len(inner)]
            with zipfile.ZipFile(io.BytesIO(shapes[name + '-cut.zip'])) as z:
                assert z.namelist() == [n for n, _ in inner_members], name
    shapes[maker + '-then-zip.zip'] = make(own + [('inner.zip', inners['plain'])]) + zipped([('new.txt', b'new\n')])
for name, data in shapes.items():
    open(name, 'wb').write(data)
    if not name.endswith('-cut.zip'):
        with zipfile.ZipFile(name) as z: z.extractall('want/' + name)
open('shapes.txt', 'w').write('\n'.join(shapes))
)PY");
  // A cut file ends in the inner zip's end record, yet gets the message of an archive that has no
  // end record.
  const std::string refusal = "Read ZIP: invalid Zip archive: Could not find central directory end";
  std::istringstream shapes(read_file(dir / "shapes.txt"));
  // shapes.txt lists every file written. Names ending in -cut.zip are cut files, refused. All
  // others are whole archives, compared with what Python extracted into want/.
  for (std::string name; std::getline(shapes, name);) {
    SCOPED_TRACE(name);
    // The length check keeps compare's position in range for names shorter than the suffix.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-cut.zip") == 0) {
      expect_refused(dir / name, refusal, {"INNER-a.txt", "outer-a.txt"}, dir / "out" / name);
    } else {
      expect_reads_as(dir / name, dir / "want" / name, dir / "out" / name);
    }
  }
}

// A name stored twice (a tar updated with `tar -u`, a zip written twice)
// stands for its last member everywhere, as tar extracts it.
TEST(ArchiveRepeatedNames, TheLastMemberOfANameWinsInListingViewerAndExtraction) {
  TempDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src/config.txt", "version 1 (old)\n");
  write_file(dir / "src/other.txt", "keep\n");
  // The times make tar -u see the second config.txt as newer, so it appends it. The shell test
  // confirms two config.txt entries exist.
  must("cd '" + dir.path().string() + "/src' && touch -d 2020-01-01 config.txt && tar -cf ../u.tar config.txt other.txt");
  write_file(dir / "src/config.txt", "version 2 (new, longer)\n");
  must("cd '" + dir.path().string() + "/src' && touch -d 2021-01-01 config.txt && tar -uf ../u.tar config.txt"
       " && [ $(tar -tf ../u.tar | grep -c config.txt) = 2 ] && gzip -c ../u.tar > ../u.tgz");
  python(dir, R"PY(
import tarfile, io, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile('u.zip', 'w') as z:
    z.writestr('config.txt', 'version 1 (old)\n')
    z.writestr('other.txt', 'keep\n')
    z.writestr('config.txt', 'version 2 (new, longer)\n')
# A file and a folder under one name, in both orders.
with tarfile.open('kinds.tar', 'w') as t:
    def add(name, data=None):
        i = tarfile.TarInfo(name)
        if data is None:
            i.type = tarfile.DIRTYPE; t.addfile(i)
        else:
            i.size = len(data); t.addfile(i, io.BytesIO(data))
    add('a', b'old file'); add('a'); add('a/x', b'inside')
    add('b'); add('b', b'new file')
)PY");
  const std::string v2 = "version 2 (new, longer)\n";
  for (const char* name : {"u.tar", "u.tgz", "u.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = (dir / name).string();
    Json list = archive_list(archive);
    // Listing order follows each name's last member, so config.txt comes after other.txt.
    EXPECT_EQ(names(list), "other.txt config.txt");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["size"], v2.size());
    Json rows = archive_list_dir(archive, std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    // The folder view sorts its rows, so config.txt comes first there.
    EXPECT_EQ(rows[0]["name"], "config.txt");
    EXPECT_EQ(rows[0]["size"], v2.size());
    EXPECT_EQ(archive_read_text(archive, "config.txt", std::nullopt)["content"], v2);
    const fs::path out = dir / "out" / name;
    archive_extract(archive, out.string(), std::nullopt, std::nullopt);
    EXPECT_EQ(tree(out), "config.txt other.txt");
    EXPECT_EQ(digest_of(out / "config.txt"), quarn::util::sha256_hex(v2));
    EXPECT_EQ(read_file(out / "other.txt"), "keep\n");
  }
  const std::string kinds = (dir / "kinds.tar").string();
  // In kinds.tar, a is a file and then a folder holding a/x, while b is a folder and then a file.
  // The last kind wins, so a is a folder and b a file holding "new file".
  Json list = archive_list(kinds);
  EXPECT_EQ(names(list), "a a/x b");
  EXPECT_EQ(list[0]["isDirectory"], true);
  EXPECT_EQ(list[2]["isDirectory"], false);
  archive_extract(kinds, (dir / "kinds").string(), std::nullopt, std::nullopt);
  EXPECT_EQ(tree(dir / "kinds"), "a/ a/x b");
  EXPECT_EQ(read_file(dir / "kinds/b"), "new file");

  // Only what the run itself made gives way: a file that was there before
  // is kept, and the run fails as it always did.
  fs::create_directories(dir / "mine");
  write_file(dir / "mine/config.txt", "mine\n");
  EXPECT_EQ(error_of([&] { archive_extract((dir / "u.tar").string(), (dir / "mine").string(), std::nullopt, std::nullopt); }),
            "Extraction target already exists: config.txt");
  EXPECT_EQ(tree(dir / "mine"), "config.txt");
  EXPECT_EQ(read_file(dir / "mine/config.txt"), "mine\n");
}

// ----------------------------------------------------------------- creation

TEST(ArchiveCreate, RoundTripThroughUnzip) {
  // The sources mix names relative to base with an absolute path inside it. Each is stored under
  // its path relative to base, so top.txt lands at the top. The empty folder must survive as a
  // folder member.
  TempDir dir;
  fs::create_directories(dir / "base/docs/sub");
  fs::create_directories(dir / "base/empty");
  write_file(dir / "base/docs/a.txt", "alpha\n");
  write_file(dir / "base/docs/sub/\xC3\xA9t\xC3\xA9.txt", "summer\n");
  must("head -c 3000000 /dev/urandom > '" + (dir / "base/docs/r.bin").string() + "'");
  write_file(dir / "base/top.txt", std::string(200000, 't'));
  std::string base = (dir / "base").string();
  std::string out = base + "/Out.ZIP";
  archive_create(out, {"docs", "empty", base + "/top.txt"}, base);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The archive is created with mode 0600 whatever the sources' modes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string test = must("unzip -t '" + out + "'");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  must("mkdir '" + (dir / "x").string() + "' && cd '" + (dir / "x").string() + "' && unzip -q '" + out + "'"
       " && diff -r '" + base + "/docs' docs && diff '" + base + "/top.txt' top.txt && [ -d empty ]");
  // zipinfo must show both a folder mode and a file mode in the archive.
  std::string info = must("zipinfo '" + out + "'");
  EXPECT_NE(info.find("drwxr-xr-x"), std::string::npos) << info;
  EXPECT_NE(info.find("-rw-r--r--"), std::string::npos) << info;
  // Each folder comes before its contents.
  Json list = archive_list(out);
  EXPECT_EQ(list[0]["name"], "docs");
  EXPECT_EQ(list[0]["isDirectory"], true);
  EXPECT_EQ(list.back()["name"], "top.txt");
  // No temporary file remains beside the finished archive.
  EXPECT_EQ(tree(dir / "base").find(".tmp"), std::string::npos);
}

// Every refusal leaves base's tree unchanged. Only a .zip ending may be created, and an existing
// name, even a dangling symlink, is refused. Sources must be relative paths below base. "." and
// any ".." part are refused, even one like docs/../b.txt that stays inside base. The output may
// not lie inside a source folder. Symlinks, even inside a folder, cannot be stored, and neither
// can a name holding a backslash. A source given twice fails as a duplicate.
TEST(ArchiveCreate, RefusalsLeaveNoArchiveAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir / "base/docs");
  write_file(dir / "base/docs/a.txt", "a");
  write_file(dir / "base/b.txt", "b");
  write_file(dir / "base/back\\slash.txt", "x");
  fs::create_directories(dir / "base/withlink");
  fs::create_symlink("/etc/passwd", dir / "base/withlink/l");
  fs::create_symlink("missing", dir / "base/dangling.zip");
  std::string base = (dir / "base").string();
  std::string out = base + "/out.zip";
  struct Case {
    std::string output;
    std::vector<std::string> sources;
    std::string message;
  };
  const Case cases[] = {
      {base + "/out.tar", {"b.txt"}, "Only ZIP creation is supported"},
      {base + "/out.zip.bak", {"b.txt"}, "Only ZIP creation is supported"},
      {out, {}, "Select files to archive"},
      {base + "/nowhere/out.zip", {"b.txt"}, "Open output directory: No such file or directory (os error 2)"},
      {base + "/dangling.zip", {"b.txt"}, "Archive already exists: " + base + "/dangling.zip"},
      {base + "/b.txt.zip", {"."}, "Invalid archive source: ."},
      {out, {""}, "Invalid archive source: "},
      {out, {"/etc"}, "Invalid archive source: /etc"},
      {out, {"docs/../b.txt"}, "Invalid archive source: docs/../b.txt"},
      {base + "/docs/in.zip", {"docs"}, "Output archive would be inside its source directory"},
      {out, {"withlink"}, "Unsupported ZIP source type: withlink/l"},
      {out, {"dangling.zip"}, "Unsupported ZIP source type: dangling.zip"},
      {out, {"back\\slash.txt"}, "Cannot represent source name in ZIP: back\\slash.txt"},
      {out, {"b.txt", "b.txt"}, "Archive file b.txt: invalid Zip archive: Duplicate filename"},
  };
  const std::string before = tree(dir / "base");
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { archive_create(c.output, c.sources, base); }), c.message) << c.output;
    EXPECT_EQ(tree(dir / "base"), before) << c.message;
  }
  // A missing base folder fails when it is opened, with the system error.
  EXPECT_EQ(error_of([&] { archive_create(out, {"b.txt"}, base + "/none"); }),
            "Open source directory: No such file or directory (os error 2)");
}

TEST(ArchiveCreate, FileChangingWhileArchivedFailsTheWholeArchive) {
  TempDir dir;
  fs::create_directories(dir / "base");
  // A named pipe stands in for a file whose length cannot be trusted: it is
  // refused before it is read. A growing file is caught by the length check.
  ASSERT_EQ(::mkfifo((dir / "base/pipe").c_str(), 0600), 0);
  std::string base = (dir / "base").string();
  EXPECT_EQ(error_of([&] { archive_create(base + "/o.zip", {"pipe"}, base); }), "Unsupported ZIP source type: pipe");
  // Starting at 50 MiB keeps the copy long enough for the writer's appends to land during it.
  write_file(dir / "base/grow.txt", std::string(50 * 1024 * 1024, 'g'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    FILE* f = std::fopen((dir / "base/grow.txt").c_str(), "a");
    while (!stop) {
      std::fputs("more", f);
      std::fflush(f);
    }
    std::fclose(f);
  });
  // (A run that happened to see no change is simply repeated.)
  std::string e;
  for (int attempt = 0; attempt < 5; ++attempt) {
    e = error_of([&] { archive_create(base + "/g.zip", {"grow.txt"}, base); });
    if (e != "(no error)") break;
    // A run that saw no change left g.zip behind. It is removed so the next attempt does not fail
    // with "Archive already exists".
    fs::remove(dir / "base/g.zip");
  }
  stop = true;
  writer.join();
  EXPECT_EQ(e, "File changed during archiving: grow.txt");
  // After the failure neither g.zip nor a temporary file remains.
  EXPECT_EQ(tree(dir / "base"), "grow.txt pipe");
}

}  // namespace
}  // namespace quarn::test
