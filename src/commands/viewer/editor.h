#pragma once
// The text editor's back end: a local text file handed out with a version
// token, and written back atomically only while it is still exactly the file
// that was handed out.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::commands::viewer {

inline constexpr uint64_t kEditorLimit = 2 * 1024 * 1024;
inline constexpr const char* kFileChanged = "The file changed on disk. Your edits have been kept.";

struct EditableText {
  std::string content;
  std::string version;
};

// Keys in the order content, version.
Json to_json(const EditableText& t);

// "{device}:{inode}:{ctime seconds}:{ctime nanoseconds}:{sha-256 of bytes}".
std::string editor_version(const struct stat& st, std::string_view bytes);

struct EditorSnapshot {
  struct stat st {};
  std::string text;
  std::string version;
};

// Reads a regular file of valid UTF-8 text up to 2 MiB with its version.
EditorSnapshot editor_snapshot(const std::string& path);

EditableText fs_read_editable_text(const std::string& path);

// Replaces the file with `content` when its version still equals
// `expected_version`; answers the saved text and its new version (or the
// current ones when the text is unchanged and nothing was written).
EditableText fs_save_editable_text(const std::string& path, const std::string& content,
                                   const std::string& expected_version);

// For tests: called with the file's resolved path after the last check and
// just before the new content is published; lets a test write to the file
// the way another program could at that moment. Empty to remove.
void set_before_publish_hook_for_test(std::function<void(const std::string&)> hook);

}  // namespace quarn::commands::viewer
