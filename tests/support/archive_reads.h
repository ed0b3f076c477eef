#pragma once
// What the archive commands make of an archive, checked whole: refused by
// every command, or read as another tool's extraction of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/archive/catalogue.h"
#include "commands/archive/extract.h"
#include "commands/archive/reading.h"
#include "support/archive_fixtures.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace quarn::test {

// Every command refuses the archive with `refusal`, whichever member it
// names, and an extraction into `out` leaves nothing.
inline void expect_refused(const std::filesystem::path& archive, const std::string& refusal,
                           const std::vector<std::string>& members, const std::filesystem::path& out) {
  using namespace commands::archive;
  const std::string a = archive.string();
  EXPECT_EQ(error_of([&] { archive_list(a); }), refusal);
  EXPECT_EQ(error_of([&] { archive_list_dir(a, std::nullopt); }), refusal);
  for (const std::string& member : members)
    EXPECT_EQ(error_of([&] { read_archive_range(a, member, 0, 64); }), refusal) << member;
  EXPECT_EQ(error_of([&] { archive_extract(a, out.string(), std::nullopt, std::nullopt); }), refusal);
  EXPECT_EQ(tree(out), "<missing>");
}

// The archive read as the tree `want` (another tool's extraction of it):
// the listing names its files, as files of their sizes, and only its
// folders as folders; the viewer shows each file, and an extraction into
// `out` writes the same tree, each file byte for byte.
inline void expect_reads_as(const std::filesystem::path& archive, const std::filesystem::path& want,
                            const std::filesystem::path& out) {
  using namespace commands::archive;
  const std::string a = archive.string();
  std::set<std::string> files, folders, listed_files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(want))
    (e.is_directory() ? folders : files).insert(e.path().lexically_relative(want).string());
  for (const auto& row : archive_list(a)) {
    const std::string name = row["name"];
    if (row["isDirectory"]) {
      EXPECT_TRUE(folders.count(name)) << "listed as a folder: " << name;
      continue;
    }
    listed_files.insert(name);
    if (files.count(name)) {
      EXPECT_EQ(row["size"], std::filesystem::file_size(want / name)) << name;
    }
  }
  EXPECT_EQ(listed_files, files);
  archive_extract(a, out.string(), std::nullopt, std::nullopt);
  EXPECT_EQ(tree(out), tree(want));
  for (const std::string& rel : files) {
    const std::string bytes = read_file(want / rel);
    EXPECT_EQ(read_archive_range(a, rel, 0, kMaxReadBytes).bytes, bytes) << rel;
    EXPECT_EQ(read_file(out / rel), bytes) << rel;
  }
}

}  // namespace quarn::test
