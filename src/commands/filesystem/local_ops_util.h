#pragma once
// Small pieces shared by the local file operations: path texts, Unicode
// trimming, folder/name splitting, staging names and streamed copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::filesystem {

// A path as shown in messages: its bytes read as UTF-8, invalid sequences
// replaced by U+FFFD.
std::string path_text(std::string_view path);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The folder holding `path` (its text without the last component) and that
// last component; trailing '/' are ignored. A bare name lies in ".".
struct FolderAndName {
  std::string folder;
  std::string name;
};
FolderAndName split_folder_and_name(const std::string& path);

// `value` in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted_text(std::string_view value);

// "[\"a\", \"b\"]": the paths as a bracketed, quoted list.
std::string quoted_list(const std::vector<std::string>& values);

// Creates a fresh folder "{folder}/{prefix}{6 random letters or digits}" with
// the given mode (before the umask), drawing again while a name is taken.
// Throws Error("{system error} at path \"{path}\"").
std::string create_staging_folder(const std::string& folder, const char* prefix, unsigned mode);

// Creates a fresh empty file "{folder}/.tmp{6 random}" (mode 0600) and answers
// its path and open descriptor. Throws as create_staging_folder.
struct StagingFile {
  std::string path;
  int fd = -1;
};
StagingFile create_staging_file(const std::string& folder);

// Opens a file for reading without waiting on a FIFO that has no writer; the
// descriptor is switched back to blocking reads. Answers -1 with errno set.
int open_for_reading(const std::string& path);

// Copies up to `count` bytes from the current offset of `in` to the end of
// `out`. Answers the number copied (less at the end of `in`); throws Error
// with the system error text on a read or write failure.
uint64_t copy_bytes(int in, int out, uint64_t count);

// Calls close() and keeps errno of the caller.
void close_quietly(int fd);

}  // namespace quarn::commands::filesystem
