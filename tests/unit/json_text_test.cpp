// Answers written as text directly must be byte for byte what the JSON
// library dumps for the same value: strings (escapes, invalid UTF-8),
// numbers, FileItem arrays and the reply envelope.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "models/file_item.h"
#include "util/json.h"
#include "util/json_text.h"

namespace quarn::test {
namespace {

using models::FileItem;

std::string written(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string dumped(std::string_view s) { return to_json_text(Json(std::string(s))); }

TEST(JsonText, StringsMatchTheLibrary) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      "plain ascii",
      "quote \" and backslash \\ and slash /",
      "\b\t\n\f\r"s,
      "\x01\x02\x1f\x7f"s,
      "nul \0 inside"s,
      "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xEF\xBF\xBF",
      "\xE2\x80\xA8\xE2\x80\xA9",  // line and paragraph separators stay raw
      "\x80",                      // lone continuation byte
      "\xFF\xFE",
      "\xC0\xAF",          // overlong slash
      "\xC1\xBF",
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",      // surrogate
      "\xED\x9F\xBF",      // last before the surrogates
      "\xF0\x8F\xBF\xBF",  // overlong, four bytes
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xE2\x28\xA1",      // cut short by an ASCII byte, which is kept
      "\xE2\x82",          // cut short by the end
      "a\xF0\x9F\x98",
      "\xC3",
      "\xC3\xC3\xA9",      // a lead byte cut short by another lead
      "\xF0\x9F\x98\x80\x80",
      "\"\xE2\x82\"",
      std::string(600, '\x01') + "\xE2",  // longer than the library's buffer
      std::string(1000, 'x') + "\xF0\x9F" + std::string(1000, '\\'),
  };
  for (const std::string& c : cases) EXPECT_EQ(written(c), dumped(c)) << testing::PrintToString(c);
}

TEST(JsonText, RandomBytesMatchTheLibrary) {
  // Bytes around every boundary of the UTF-8 ranges, mixed at random.
  const unsigned char alphabet[] = {0x00, 0x08, 0x1F, 0x20, '"',  '\\', 'a',  0x7F, 0x80, 0x8F, 0x90,
                                    0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                    0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<size_t> length(0, 10);
  for (int n = 0; n < 50000; ++n) {
    std::string s;
    for (size_t k = length(rng); k > 0; --k) s.push_back(static_cast<char>(alphabet[pick(rng)]));
    ASSERT_EQ(written(s), dumped(s)) << testing::PrintToString(s);
  }
}

TEST(JsonText, NumbersMatchTheLibrary) {
  for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{4294967296ull}, uint64_t{9007199254740993ull},
                     std::numeric_limits<uint64_t>::max()}) {
    std::string out;
    append_json_uint(out, v);
    EXPECT_EQ(out, to_json_text(Json(v)));
  }
}

TEST(JsonText, FileItemArraysMatchTheLibrary) {
  FileItem bare;
  bare.name = "plain.txt";
  bare.size = 12;
  bare.modified = "2025-01-01 12:00";
  FileItem full;
  full.name = "tab\tquote\"back\\slash\x01 caf\xC3\xA9 \xFF";
  full.size = std::numeric_limits<uint64_t>::max();
  full.modified = models::kUnknownTime;
  full.is_directory = true;
  full.permissions = "rwxr-x---";
  full.is_symlink = false;
  full.symlink_target = "../t\xE2\x82";
  full.resolved_path = "/r\xC3\xA9solu";
  full.entry_path = "";
  full.revision = "17-42-\n";
  FileItem link;
  link.name = "..";
  link.is_symlink = true;
  link.revision = "r";
  FileItem entry;
  entry.name = "\xF0\x9F\x98\x80";
  entry.entry_path = "a/\xF0\x9F\x98\x80";
  entry.resolved_path = "x";
  // A name that passes for a plain one through two kinds of character
  // (full-width, Cyrillic): its looksLike and lookalikeHolds.
  FileItem lookalike;
  lookalike.name = "\xEF\xBD\x81\xD1\x80ple.txt";
  const std::vector<std::vector<FileItem>> cases = {{}, {bare}, {full}, {bare, full, link, entry}, {link, link},
                                                    {lookalike, bare}};
  for (const auto& items : cases) EXPECT_EQ(models::render_json(items), to_json_text(models::to_json(items)));
  EXPECT_NE(models::render_json({lookalike}).find(
                "\"looksLike\":\"apple.txt\",\"lookalikeHolds\":{\"wide\":\"\xEF\xBD\x81\",\"Cyrl\":\"\xD1\x80\"}}"),
            std::string::npos);
}

TEST(JsonText, RenderedRepliesMatchDumpedOnes) {
  std::vector<FileItem> items(2);
  items[0].name = "a\"b";
  items[1].name = "\xC3";
  items[1].revision = "1";
  Json value = models::to_json(items);
  std::string from_value = reply_text(Outcome::success(value));
  EXPECT_EQ(from_value, to_json_text(Json{{"ok", true}, {"value", value}}));
  EXPECT_EQ(reply_text(Outcome::success(Answer(RawJson{models::render_json(items)}))), from_value);
  EXPECT_EQ(reply_text(Outcome::success(Answer(RawJson{"null"}))), reply_text(Outcome::success(Json(nullptr))));
  EXPECT_EQ(reply_text(Outcome::failure("bad \"x\"")), R"({"ok":false,"error":"bad \"x\""})");
}

}  // namespace
}  // namespace quarn::test
