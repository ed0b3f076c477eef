// The archive commands through the built `quarn --serve`: a zip created by
// the application, browsed, read, extracted, and checked by `unzip`.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/archive_fixtures.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;

TEST(ArchiveServe, CreateBrowseReadAndExtract) {
  TempDir home;
  ServeProcess serve({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  TempDir work;
  std::filesystem::create_directories(work / "base/docs");
  write_file(work / "base/docs/readme.txt", "hello\nworld\n");
  write_file(work / "base/b.bin", std::string("\x41\x00\x7F\x20", 4));
  const std::string base = (work / "base").string();
  const std::string zip = base + "/pack.zip";

  EXPECT_EQ(serve.value("archive_create", {{"outputPath", zip}, {"sourcePaths", {"docs", "b.bin"}}, {"baseDir", base}}),
            nullptr);
  std::string test = must("unzip -t '" + zip + "'");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_EQ(serve.error("archive_create", {{"outputPath", zip}, {"sourcePaths", {"docs"}}, {"baseDir", base}}),
            "Archive already exists: " + zip);

  Json top = serve.value("archive_list_dir", {{"path", zip}, {"innerPath", nullptr}});
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]["name"], "b.bin");
  EXPECT_EQ(top[1]["entryPath"], "docs");
  Json docs = serve.value("archive_list_dir", {{"path", zip}, {"innerPath", "docs"}});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]["size"], 12);
  EXPECT_EQ(serve.value("archive_list", {{"path", zip}}).size(), 3u);

  Json text = serve.value("archive_read_text", {{"archivePath", zip}, {"entryPath", "docs/readme.txt"}});
  EXPECT_EQ(text, Json::parse(R"({"content":"hello\nworld\n","fileType":"text","size":12,"encoding":"UTF-8",
                                 "totalLines":2,"truncated":false,"previewDataUrl":null})"));
  Json hex = serve.value("archive_read_hex", {{"archivePath", zip}, {"entryPath", "b.bin"}, {"offset", 0}, {"length", 1024}});
  EXPECT_EQ(hex, Json::parse(R"([{"offset":0,"hex":"41 00 7F 20","ascii":"A.. "}])"));
  EXPECT_EQ(serve.error("archive_read_hex", {{"archivePath", zip}, {"entryPath", "b.bin"}, {"offset", -1}, {"length", 1}})
                .rfind("invalid args `offset` for command `archive_read_hex`", 0),
            0u);

  const std::string out = (work / "out/x").string();
  EXPECT_EQ(serve.value("archive_extract", {{"archivePath", zip}, {"targetDir", out}, {"files", {"docs/readme.txt"}},
                                            {"stripPrefix", "docs"}}),
            nullptr);
  EXPECT_EQ(tree(work / "out"), "x/ x/readme.txt");
  EXPECT_EQ(serve.error("archive_extract", {{"archivePath", zip}, {"targetDir", out}, {"files", {"docs"}},
                                            {"stripPrefix", "/docs/"}}),
            "Extraction target already exists: readme.txt");
  EXPECT_EQ(tree(work / "out"), "x/ x/readme.txt");
}

// What a ZIP64 end record claims of its central directory never costs the
// host memory or time: claims of 0.5, 1.5 and 3 GiB in sparse files that
// large (or larger, or smaller than the claim) are refused at once, by
// listing, folder listing, viewer and extraction alike, with the peak
// memory of the host a few MiB above where it was.
TEST(ArchiveServe, ClaimedDirectorySizesCostNeitherMemoryNorTime) {
  TempDir home;
  python(home, R"PY(
GiB = 1 << 30
def sparse_zip64(name, apparent, claim, first_record=False):
    z64_pos = apparent - 56 - 20 - 22
    base = max(z64_pos - claim, 0)
    with open(name, 'wb') as f:
        f.truncate(apparent)
        if first_record:
            # One real member and its record where the directory starts; the
            # rest of the claimed directory is a hole.
            local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0x6000, 0x5a21, zlib.crc32(b'x'), 1, 1, 5, 0) + b'a.txt' + b'x'
            f.seek(0); f.write(local)
            f.seek(base)
            f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x314, 20, 0, 0, 0x6000, 0x5a21, zlib.crc32(b'x'), 1, 1, 5, 0, 0, 0, 0, 0o100644 << 16, 0) + b'a.txt')
        f.seek(z64_pos)
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1000, 1000, claim, base))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, z64_pos, 1))
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
for claim, label in ((GiB // 2, '0.5'), (3 * GiB // 2, '1.5'), (3 * GiB, '3')):
    sparse_zip64('as-large-%s.zip' % label, claim + 8192, claim)
    sparse_zip64('larger-%s.zip' % label, 16 * GiB, claim)
    sparse_zip64('smaller-%s.zip' % label, claim // 2, claim)
    sparse_zip64('one-record-%s.zip' % label, claim + 8192, claim, first_record=True)
)PY");
  ServeProcess serve({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  const std::string header = "Read ZIP: invalid Zip archive: Invalid Central Directory header";
  const std::string place = "Read ZIP: invalid Zip archive: Invalid central directory size or offset";
  const uint64_t limit_kb = kSanitizedBuild ? 64 * 1024 : 16 * 1024;
  for (const char* claim : {"0.5", "1.5", "3"}) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("as-large-") + claim + ".zip", header},
        {std::string("larger-") + claim + ".zip", header},
        {std::string("smaller-") + claim + ".zip", place},
        {std::string("one-record-") + claim + ".zip", header},
    };
    for (const auto& [name, message] : cases) {
      SCOPED_TRACE(name);
      const std::string zip = (home / name).string();
      struct stat st {};
      ASSERT_EQ(::stat(zip.c_str(), &st), 0);
      ASSERT_LT(st.st_blocks * 512, 64 * 1024) << "the fixture is not sparse";
      const std::pair<const char*, Json> calls[] = {
          {"archive_list", {{"path", zip}}},
          {"archive_list_dir", {{"path", zip}, {"innerPath", nullptr}}},
          {"archive_read_text", {{"archivePath", zip}, {"entryPath", "a.txt"}}},
          {"archive_extract", {{"archivePath", zip}, {"targetDir", (home / "out").string()}}},
      };
      for (const auto& [cmd, args] : calls) {
        SCOPED_TRACE(cmd);
        const uint64_t before = status_kb(serve.pid(), "VmRSS");
        write_file("/proc/" + std::to_string(serve.pid()) + "/clear_refs", "5");  // restart the peak from here
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(serve.error(cmd, args), message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t hwm = status_kb(serve.pid(), "VmHWM");
        const uint64_t peak = hwm > before ? hwm - before : 0;
        EXPECT_LT(peak, limit_kb) << "peak " << peak << " kB";
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(tree(home / "out"), "<missing>");
      }
    }
  }
}
