// The archive commands through the built `quarn --serve`: a zip created by
// the application, browsed, read, extracted, and checked by `unzip`.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_fixtures.h"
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
