// The viewer, editor and search commands through the built `quarn --serve`:
// argument reading, run as tasks, and the JSON forms of their answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

// The file is 13 bytes on two lines. A maxBytes of 3 truncates it, and a hex read at offset 6 with
// length 6 covers exactly "second".
TEST(ViewerServe, TextHexAndEditorRoundTrip) {
  TempDir home;
  TempDir dir;
  ServeProcess serve(isolated_env(home));
  const std::string p = (dir / "notes.txt").string();
  write_file(p, "first\nsecond\n");

  EXPECT_EQ(serve.value("fs_read_text", {{"path", p}, {"maxBytes", nullptr}}).dump(),
            R"({"content":"first\nsecond\n","fileType":"text","size":13,"encoding":"UTF-8","totalLines":2,"truncated":false,"previewDataUrl":null})");
  EXPECT_EQ(serve.value("fs_read_text", {{"path", p}, {"maxBytes", 3}})["truncated"], true);
  EXPECT_EQ(serve.value("fs_read_hex", {{"path", p}, {"offset", 6}, {"length", 6}}).dump(),
            R"([{"offset":6,"hex":"73 65 63 6F 6E 64","ascii":"second"}])");
  // A negative offset is refused while the arguments are read, because offset must be an unsigned
  // 64-bit integer.
  EXPECT_EQ(serve.error("fs_read_hex", {{"path", p}, {"offset", -1}, {"length", 6}}),
            "invalid args `offset` for command `fs_read_hex`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(serve.error("fs_read_text", {{"path", dir.path().string()}}), "Select a regular file.");

  Json opened = serve.value("fs_read_editable_text", {{"path", p}});
  EXPECT_EQ(opened["content"], "first\nsecond\n");
  // The version from the read is sent back as expectedVersion. A second save with that now stale
  // version is refused and leaves "edited\n" on disk.
  Json saved = serve.value("fs_save_editable_text",
                           {{"path", p}, {"content", "edited\n"}, {"expectedVersion", opened["version"]}});
  EXPECT_EQ(saved["content"], "edited\n");
  EXPECT_EQ(read_file(p), "edited\n");
  EXPECT_EQ(serve.error("fs_save_editable_text",
                        {{"path", p}, {"content", "again\n"}, {"expectedVersion", opened["version"]}}),
            "The file changed on disk. Your edits have been kept.");
  // Rereading gives the version the successful save returned.
  EXPECT_EQ(serve.value("fs_read_editable_text", {{"path", p}})["version"], saved["version"]);
}

TEST(SearchServe, AnswersAndArgumentErrors) {
  TempDir home;
  TempDir dir;
  ServeProcess serve(isolated_env(home));
  fs::create_directories(dir / "src");
  write_file(dir / "src/main.c", "int main() {\n  return 42; // answer\n}\n");
  write_file(dir / "README", "nothing here\n");

  // The name pattern is a comma-separated list, matched here without case, so "*.C" finds main.c
  // and "readme" finds README. Only main.c contains "answer", so there is one result.
  Json r = serve.value("fs_search", {{"path", dir.path().string()},
                                     {"options",
                                      {{"namePattern", "*.C, readme"},
                                       {"contentPattern", "ANSWER"},
                                       {"recursive", true},
                                       {"caseSensitive", false},
                                       {"showHidden", false}}}});
  ASSERT_EQ(r["results"].size(), 1u);
  const Json& hit = r["results"][0];
  std::vector<std::string> keys;
  for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
  // The result's keys must come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "size", "modified", "isDirectory", "isSymlink", "matchLine"}));
  EXPECT_EQ(hit["path"], (dir / "src/main.c").string());
  // The matching line is given without its leading spaces.
  EXPECT_EQ(hit["matchLine"], "return 42; // answer");
  EXPECT_EQ(r["limited"], false);
  EXPECT_EQ(r["skipped"], 0);
  EXPECT_TRUE(r["firstError"].is_null());

  // Options may also come as an array read by position. Here namePattern is "readme" and no
  // content pattern is given, so the hit has a null matchLine.
  Json names = serve.value("fs_search", {{"path", dir.path().string()},
                                         {"options", Json::array({"readme", nullptr, false, false, nullptr, nullptr, nullptr})}});
  ASSERT_EQ(names["results"].size(), 1u);
  EXPECT_TRUE(names["results"][0]["matchLine"].is_null());

  // namePattern is required; the other fields may be left out.
  EXPECT_EQ(serve.error("fs_search", {{"path", dir.path().string()}, {"options", {{"recursive", true}}}}),
            "invalid args `options` for command `fs_search`: missing field `namePattern`");
  EXPECT_EQ(serve.error("fs_search", {{"path", dir.path().string()}, {"options", 5}}),
            "invalid args `options` for command `fs_search`: invalid type: integer `5`, expected struct SearchOptions");
  // A relative path is refused as a directory that cannot be found.
  EXPECT_EQ(serve.error("fs_search", {{"path", "relative"},
                                      {"options", {{"namePattern", "*"}, {"recursive", true}, {"caseSensitive", true}}}}),
            "Local directory not found: relative");
}
