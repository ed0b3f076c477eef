#pragma once
// One entry of any listing: local, remote or inside an archive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/confusable.h"
#include "util/json.h"

namespace quarn::models {

// The em dash shown when a time is unknown.
inline constexpr const char* kUnknownTime = "\xE2\x80\x94";

struct FileItem {
  std::string name;
  uint64_t size = 0;
  std::string modified;
  bool is_directory = false;
  std::optional<std::string> permissions;
  std::optional<bool> is_symlink;
  std::optional<std::string> symlink_target;
  std::optional<std::string> resolved_path;
  std::optional<std::string> entry_path;
  std::optional<std::string> revision;
  // The content's SHA-256 as lower-case hexadecimal, where the listing gives
  // it (Bunny Storage lists one per file).
  std::optional<std::string> checksum;
  // The modification time to the second as the server keeps it (whole
  // seconds since 1970), where the listing tells it that exactly; what a
  // downloaded copy is given. Never written to JSON.
  std::optional<int64_t> exact_mtime;
};

// name, size, modified, isDirectory, then the optional fields that are
// present, then, where the name passes for a plainer one
// (find_latin_lookalike), "looksLike": that name, and "lookalikeHolds": what
// makes it pass for it (lookalike_holds_json). Every listing is sent through
// these, so the panel and each place a person decides on a name show the same
// verdict as the agent's plans.
Json to_json(const FileItem& item);
// Each kind of character that makes a name pass for a plain one, with those
// characters, in order: {"Cyrl": "сор"}, {"wide": "ａｐｌｅ"}.
Json lookalike_holds_json(const LatinLookalike& found);
// What the names that are not listed get: {"looksLike": "cop.txt",
// "holds": {"Cyrl": "сор"}}.
Json to_json(const LatinLookalike& found);
Json to_json(const std::vector<FileItem>& items);

// The text of to_json(items), written directly (byte for byte the same as
// to_json_text(to_json(items))) without building the Json value first.
std::string render_json(const std::vector<FileItem>& items);
// Appends the text of to_json(item) to `out`.
void append_json(std::string& out, const FileItem& item);

}  // namespace quarn::models
