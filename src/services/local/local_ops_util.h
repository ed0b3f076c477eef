#pragma once
// Small pieces shared by the local file operations: path texts, Unicode
// trimming, staging files and streamed copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::local {

// A path as shown in messages: its bytes read as UTF-8, invalid sequences
// replaced by U+FFFD.
std::string path_text(std::string_view path);

using quarn::trim_unicode_space;

// `value` in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted_text(std::string_view value);

// "[\"a\", \"b\"]": the paths as a bracketed, quoted list.
std::string quoted_list(const std::vector<std::string>& values);

// Creates a fresh empty file "{folder}/.tmp{6 random letters or digits}"
// (mode 0600), drawing again while a name is taken, and answers its path and
// open descriptor. Throws Error("{system error} at path \"{path}\""), naming
// `shown` (the user's file it is made for) in its place when given.
struct StagingFile {
  std::string path;
  util::UniqueFd fd;
};
StagingFile create_staging_file(const std::string& folder, const std::string* shown = nullptr);

// Opens a file for reading without waiting on a FIFO that has no writer; the
// descriptor is switched back to blocking reads. Answers none (an empty
// descriptor) with errno set on failure.
util::UniqueFd open_for_reading(const std::string& path);

// The "overwrite-older" test of local copies and moves: both modification
// times (links followed) can be read and `dest`'s is equal to or later than
// `source`'s, whole seconds first, then nanoseconds.
bool dest_not_older(const std::string& source, const std::string& dest);

// Copies up to `count` bytes from the current offset of `in` to the end of
// `out`. Answers the number copied (less at the end of `in`); throws Error
// with the system error text on a read or write failure. With `out_path`, a
// failure of the written side reads "{system error} at path \"{out_path}\"".
uint64_t copy_bytes(int in, int out, uint64_t count, const std::string* out_path = nullptr);

}  // namespace quarn::services::local
