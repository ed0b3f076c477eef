/*
 * Tests for the viewer's file readers in a temporary directory. fs_read_text reads up to a limit
 * and returns a FileContent for the bytes it got, and fs_read_hex returns hex rows for a byte
 * range. Both refuse anything that is not a regular file, while a symlink to a regular file is
 * followed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "commands/viewer/viewer.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::viewer;
using quarn::test::error_of;
using quarn::test::TempDir;
using quarn::test::write_file;
namespace fs = std::filesystem;

TEST(ViewerReadText, LimitsAndTruncation) {
  TempDir dir;
  // 600 KiB of text whose 512 KiB boundary falls inside a three-byte character.
  std::string text(524287, 'a');
  // 524287 is one byte short of 512 KiB, so this three-byte character starts at the last byte
  // inside that boundary and runs past it.
  text += "\xE2\x82\xAC";
  text.resize(614400, 'b');
  write_file(dir / "big.txt", text);
  // With no limit given the read stops at 512 KiB, as shown by the content ending before the split
  // character.
  FileContent c = fs_read_text((dir / "big.txt").string(), std::nullopt);
  EXPECT_EQ(c.file_type, "text");
  EXPECT_EQ(c.size, 614400u);
  EXPECT_TRUE(c.truncated);
  EXPECT_EQ(c.content, std::string(524287, 'a'));  // the cut-off character is left out

  // A zero limit reads nothing, so the file is still text, with no lines, and is marked truncated.
  FileContent none = fs_read_text((dir / "big.txt").string(), 0);
  EXPECT_EQ(none.file_type, "text");
  EXPECT_EQ(none.content, "");
  EXPECT_EQ(none.total_lines, 0u);
  EXPECT_TRUE(none.truncated);

  std::string nine(9 * 1024 * 1024, 'x');
  write_file(dir / "nine.txt", nine);
  // A requested limit above 8 MiB is held to 8 MiB: 9 MiB of data returns 8388608 bytes.
  EXPECT_EQ(fs_read_text((dir / "nine.txt").string(), 100 * 1024 * 1024).content.size(), 8u * 1024 * 1024);
  write_file(dir / "nine.png", nine);
  // An image read short of its full size keeps its type from the extension but gets no data URL.
  FileContent png = fs_read_text((dir / "nine.png").string(), 8 * 1024 * 1024);
  EXPECT_EQ(png.file_type, "image");
  EXPECT_TRUE(png.truncated);
  EXPECT_FALSE(png.preview_data_url);

  write_file(dir / "empty.png", "");
  EXPECT_EQ(fs_read_text((dir / "empty.png").string(), std::nullopt).preview_data_url,
            std::optional<std::string>("data:image/png;base64,"));
  write_file(dir / "whole.txt", "a\nb\n");
  FileContent whole = fs_read_text((dir / "whole.txt").string(), std::nullopt);
  EXPECT_FALSE(whole.truncated);
  // The final line feed starts no new line, so "a\nb\n" has two lines.
  EXPECT_EQ(whole.total_lines, 2u);
}

TEST(ViewerReadText, OnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  write_file(dir / "target.txt", "linked");
  fs::create_symlink(dir / "target.txt", dir / "link.txt");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  // A named pipe would block an ordinary open until a writer appears.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

  EXPECT_EQ(fs_read_text((dir / "link.txt").string(), std::nullopt).content, "linked");
  const auto start = std::chrono::steady_clock::now();
  // A directory, a symlink to a directory and a pipe are each rejected by both readers with the
  // same message.
  for (const char* name : {"folder", "folder-link", "pipe"}) {
    const std::string p = (dir / name).string();
    EXPECT_EQ(error_of([&] { fs_read_text(p, std::nullopt); }), "Select a regular file.") << name;
    EXPECT_EQ(error_of([&] { fs_read_hex(p, 0, 16); }), "Select a regular file.") << name;
  }
  // A character device is rejected as well, not read.
  EXPECT_EQ(error_of([] { fs_read_text("/dev/zero", std::nullopt); }), "Select a regular file.");
  // The time bound shows no check waited on the pipe or read the device without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // System errors surface with the OS text and error number.
  EXPECT_EQ(error_of([&] { fs_read_text((dir / "missing").string(), std::nullopt); }),
            "No such file or directory (os error 2)");
}

TEST(ViewerReadHex, OffsetsAndBounds) {
  TempDir dir;
  std::string bytes;
  // Each byte equals its offset modulo 256, so offset 256 holds 0x00 and offset 290 holds 0x22.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i & 0xFF));
  write_file(dir / "data.bin", bytes);
  const std::string p = (dir / "data.bin").string();

  auto lines = fs_read_hex(p, 256, 20);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].offset, 256u);
  EXPECT_EQ(lines[0].hex.substr(0, 5), "00 01");
  EXPECT_EQ(lines[1].offset, 272u);
  EXPECT_EQ(lines[1].hex, "10 11 12 13");
  EXPECT_EQ(lines[1].ascii, "....");

  // Only 10 of the 300 bytes remain after offset 290, so the single row has 10 bytes despite the
  // larger length.
  lines = fs_read_hex(p, 290, 1000);  // stops at the end of the file
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].offset, 290u);
  EXPECT_EQ(lines[0].hex, "22 23 24 25 26 27 28 29 2A 2B");
  EXPECT_EQ(lines[0].ascii, "\"#$%&'()*+");

  // An offset at or past the end, including UINT64_MAX, and a zero length each give no rows.
  EXPECT_TRUE(fs_read_hex(p, 300, 16).empty());
  EXPECT_TRUE(fs_read_hex(p, UINT64_MAX, 16).empty());
  EXPECT_TRUE(fs_read_hex(p, 0, 0).empty());
  // A length of UINT64_MAX is limited by the file size: 300 bytes make ceil(300 / 16) = 19 rows.
  EXPECT_EQ(fs_read_hex(p, 0, UINT64_MAX).size(), 19u);
}
