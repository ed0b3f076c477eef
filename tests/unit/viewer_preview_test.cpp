/*
 * Unit tests for the local preview helpers. preview_content sorts a read of a file into text,
 * binary, image or pdf, using its bytes, its full size and the last extension of its path, and
 * fills a FileContent record. media_type maps extensions to a type and MIME string, and hex_lines
 * splits bytes into 16-byte rows with offsets. The JSON and rendered forms of these records are
 * checked for key order and for matching text.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/local/hex_lines.h"
#include "services/local/preview.h"

using namespace quarn;
using namespace quarn::services::local;

namespace {

// Expected encoding for every result that is not text, compared byte for byte.
const std::string kEmDash = "\xE2\x80\x94";

}  // namespace

TEST(PreviewContent, ClassifiesByBytesAndExtension) {
  // One row per input: the path, the bytes actually read, the file's full size, and the expected
  // type, content and line count.
  struct Case {
    const char* name;
    std::string path;
    std::string bytes;
    uint64_t size;
    std::string type;
    std::string content;
    uint64_t lines;
  };
  // A multi-byte character whose tail is dropped models a read that stops inside a character.
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // A trailing incomplete character counts as a cut only when fewer bytes were read than the size.
  // At the real end of the file the same bytes make it binary, and an invalid byte earlier in the
  // read makes it binary too.
  const Case cases[] = {
      {"empty file", "a.txt", "", 0, "text", "", 0},
      {"nothing read of a longer file", "a.txt", "", 10, "text", "", 0},
      {"plain text", "notes", "a\nb", 3, "text", "a\nb", 2},
      {"final line feed starts no line", "x", "a\n", 2, "text", "a\n", 1},
      {"CR LF", "x", "a\r\nb", 4, "text", "a\r\nb", 2},
      {"lone CR separates nothing", "x", "a\rb", 3, "text", "a\rb", 1},
      {"DEL and form feed pass", "x", "a\x7F\x0C" "b\t", 5, "text", "a\x7F\x0C" "b\t", 1},
      {"NUL", "x", std::string("a\0b", 3), 3, "binary", "", 0},
      {"vertical tab", "x", "a\x0B" "b", 3, "binary", "", 0},
      {"escape", "x", "a\x1B", 2, "binary", "", 0},
      {"lone 0xFF", "x", "a\xFF" "b", 3, "binary", "", 0},
      {"invalid byte in the middle of a cut read", "x", "a\xC3(b" + euro.substr(0, 2), 100, "binary", "", 0},
      {"character cut by the read limit", "x", "ab" + euro.substr(0, 2), 100, "text", "ab", 1},
      {"four-byte character cut after one byte", "x", "ab\xF0", 9, "text", "ab", 1},
      {"same cut at the real end of the file", "x", "ab" + euro.substr(0, 2), 4, "binary", "", 0},
      {"cut that is no valid start", "x", "ab\xE0\x80", 100, "binary", "", 0},
      {"dot-png name has no extension", "/d/.png", "hello", 5, "text", "hello", 1},
      {"upper-case extension", "/d/PHOTO.JPG", "\xFF\xD8", 2, "image", "", 0},
      {"pdf", "/d/doc.pdf", "%PDF", 4, "pdf", "", 0},
      {"svg is an image", "/d/x.svg", "<svg/>", 6, "image", "", 0},
      {"last extension counts", "/d/a.png.txt", "hi", 2, "text", "hi", 1},
  };
  for (const auto& c : cases) {
    const FileContent fc = preview_content(c.path, c.bytes, c.size);
    EXPECT_EQ(fc.file_type, c.type) << c.name;
    EXPECT_EQ(fc.content, c.content) << c.name;
    EXPECT_EQ(fc.total_lines, c.lines) << c.name;
    EXPECT_EQ(fc.size, c.size) << c.name;
    // Truncation comes only from bytes read versus size: "" against size 10 is truncated, while
    // "a\n" against 2 is not.
    EXPECT_EQ(fc.truncated, c.bytes.size() < c.size) << c.name;
    // Text results report UTF-8, and every other type reports kEmDash.
    EXPECT_EQ(fc.encoding, c.type == "text" ? "UTF-8" : kEmDash) << c.name;
  }
}

TEST(PreviewContent, DataUrlOnlyForWholeMediaFiles) {
  // A whole media file gets a base64 data URL whose MIME comes from the extension in any case;
  // four bytes encode with two padding characters.
  FileContent whole = preview_content("/x/Pic.JPEG", "abcd", 4);
  ASSERT_TRUE(whole.preview_data_url);
  EXPECT_EQ(*whole.preview_data_url, "data:image/jpeg;base64,YWJjZA==");

  // An empty image still gets a data URL, with an empty payload.
  FileContent empty = preview_content("/x/e.png", "", 0);
  EXPECT_EQ(empty.file_type, "image");
  EXPECT_EQ(empty.preview_data_url, std::optional<std::string>("data:image/png;base64,"));

  EXPECT_EQ(*preview_content("a.pdf", "ab", 2).preview_data_url, "data:application/pdf;base64,YWI=");
  EXPECT_EQ(*preview_content("a.ico", "abc", 3).preview_data_url, "data:image/x-icon;base64,YWJj");

  // With ten of eleven bytes read the file is still an image by extension, but no data URL is
  // built from a partial file.
  FileContent cut = preview_content("big.png", std::string(10, 'x'), 11);
  EXPECT_EQ(cut.file_type, "image");
  EXPECT_TRUE(cut.truncated);
  EXPECT_FALSE(cut.preview_data_url);

  EXPECT_FALSE(preview_content("a.txt", "abc", 3).preview_data_url);

  // Larger than one encoder slice: the halves join without padding between.
  std::string big(3 * (1u << 20) + 5, 'a');
  // 3 * 2^20 + 5 = 3145733 bytes.
  FileContent large = preview_content("big.gif", big, big.size());
  const std::string prefix = "data:image/gif;base64,";
  // (3145733 + 2) / 3 = 1048578 groups, giving 4194312 base64 characters after the prefix, the
  // same length as one unsplit encoding.
  ASSERT_EQ(large.preview_data_url->size(), prefix.size() + 4 * ((big.size() + 2) / 3));
  // 3145733 leaves a remainder of 2 bytes, so exactly one '=' appears and it is the final
  // character; padding earlier would mean a slice was padded on its own.
  EXPECT_EQ(large.preview_data_url->find('='), large.preview_data_url->size() - 1);
}

TEST(PreviewContent, JsonKeepsKeyOrder) {
  Json j = to_json(preview_content("a.txt", "hi\n", 3));
  // Keys come in a fixed, unsorted order, and an absent data URL is written as null.
  EXPECT_EQ(j.dump(), R"({"content":"hi\n","fileType":"text","size":3,"encoding":"UTF-8","totalLines":1,"truncated":false,"previewDataUrl":null})");
}

TEST(MediaType, TableOfExtensions) {
  struct Case {
    const char* path;
    const char* type;  // nullptr: none
    const char* mime;
  };
  // The lookup ignores case and takes the text after the last dot of the final component. ".png"
  // and a bare "png" have no extension, a trailing slash is ignored, "..png" counts as png, a
  // non-ASCII extension matches nothing, and a dot in a directory name is not used.
  const Case cases[] = {
      {"a.png", "image", "image/png"},   {"a.JPG", "image", "image/jpeg"},  {"a.jpeg", "image", "image/jpeg"},
      {"a.gif", "image", "image/gif"},   {"a.WebP", "image", "image/webp"}, {"a.svg", "image", "image/svg+xml"},
      {"a.ico", "image", "image/x-icon"}, {"a.bmp", "image", "image/bmp"},  {"d/a.Pdf", "pdf", "application/pdf"},
      {".png", nullptr, nullptr},        {"/x/.pdf", nullptr, nullptr},     {"png", nullptr, nullptr},
      {"a.png/", "image", "image/png"},  {"a.", nullptr, nullptr},          {"a.p\xC3\xA9g", nullptr, nullptr},
      {"..png", "image", "image/png"},   {"dir.png/file", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto kind = media_type(c.path);
    if (!c.type) {
      EXPECT_FALSE(kind) << c.path;
      continue;
    }
    ASSERT_TRUE(kind) << c.path;
    EXPECT_STREQ(kind->file_type, c.type) << c.path;
    EXPECT_STREQ(kind->mime, c.mime) << c.path;
  }
}

TEST(HexLines, OffsetsWidthsAndCharacters) {
  std::string bytes;
  // Twenty bytes, mostly 'A' + i, with 0x7F, 0x80 and a space at indices 3 to 5 to test which
  // bytes print.
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<char>(i == 3 ? 0x7F : i == 4 ? 0x80 : i == 5 ? 0x20 : 'A' + i));
  const auto lines = hex_lines(bytes, 256);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].offset, 256u);
  EXPECT_EQ(lines[1].offset, 272u);
  // A full row holds 16 bytes as two hex digits each, joined by single spaces: 16 * 3 - 1 = 47
  // characters.
  EXPECT_EQ(lines[0].hex.size(), 47u);
  EXPECT_EQ(lines[0].hex.substr(0, 20), "41 42 43 7F 80 20 47");
  // Bytes outside the printable range, here 0x7F and 0x80, show as '.', while the space prints as
  // itself.
  EXPECT_EQ(lines[0].ascii, "ABC.. GHIJKLMNOP");
  EXPECT_EQ(lines[1].hex, "51 52 53 54");
  // The four-byte last row is not padded: 4 * 3 - 1 = 11 characters.
  EXPECT_EQ(lines[1].hex.size(), 11u);
  EXPECT_EQ(lines[1].ascii, "QRST");

  EXPECT_TRUE(hex_lines("", 5).empty());
  // 32 bytes fill exactly two rows, with no empty third row.
  EXPECT_EQ(hex_lines(std::string(32, '\0'), 0).size(), 2u);
  // Hex digits are upper case and zero-padded.
  EXPECT_EQ(hex_lines(std::string("\x0A\xFF", 2), 0)[0].hex, "0A FF");
  EXPECT_EQ(hex_lines(std::string("\x0A\xFF", 2), 0)[0].ascii, "..");

  // Offsets saturate instead of wrapping.
  const auto top = hex_lines(std::string(40, 'x'), UINT64_MAX - 20);
  // 40 bytes give rows of 16, 16 and 8. The second offset is UINT64_MAX - 20 + 16 = UINT64_MAX -
  // 4, and adding 16 again would pass the maximum, so the third is held at UINT64_MAX.
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].offset, UINT64_MAX - 20);
  EXPECT_EQ(top[1].offset, UINT64_MAX - 4);
  EXPECT_EQ(top[2].offset, UINT64_MAX);
}

TEST(HexLines, JsonKeepsKeyOrder) {
  // Each record writes offset as a number, then hex, then ascii; no rows give an empty array.
  EXPECT_EQ(to_json(hex_lines("A", 32)).dump(), R"([{"offset":32,"hex":"41","ascii":"A"}])");
  EXPECT_EQ(to_json(std::vector<HexLine>{}).dump(), "[]");
}

// The rendered answer is the same text as the records written as JSON,
// quotes and backslashes in the ascii column included.
TEST(HexLines, RenderedTextEqualsTheRecordsWritten) {
  std::string all;
  // Every byte value from 0 to 255, so the ascii column meets the quote and backslash that JSON
  // must escape.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::pair<std::string, uint64_t> cases[] = {
      {"", 0}, {"A", 32}, {"\"\\\"", 7}, {all, 0}, {all + "tail", UINT64_MAX - 40}};
  for (const auto& [bytes, offset] : cases) {
    // Covers empty input, escaped characters and saturated offsets; the byte count labels a
    // failing case.
    EXPECT_EQ(render_hex_lines(bytes, offset), to_json_text(to_json(hex_lines(bytes, offset)))) << bytes.size();
  }
}
