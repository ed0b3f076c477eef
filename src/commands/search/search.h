#pragma once
// The local search: entries below a folder by name pattern, size and the
// text of their content, with a bounded list of hits and a count of what
// could not be examined.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace quarn::commands::search {

struct SearchOptions {
  std::string name_pattern;
  std::optional<std::string> content_pattern;
  bool recursive = false;
  bool case_sensitive = false;
  std::optional<bool> show_hidden;
  std::optional<uint64_t> min_size;
  std::optional<uint64_t> max_size;
};

// Reads the record from an object by key (unknown keys ignored, optional keys
// absent or null) or from an array of its seven values in order.
SearchOptions read_search_options(const Json& value);

struct SearchResult {
  std::string path;
  std::string name;
  uint64_t size = 0;
  std::string modified;
  bool is_directory = false;
  bool is_symlink = false;
  std::optional<std::string> match_line;
};

struct SearchResponse {
  std::vector<SearchResult> results;
  bool limited = false;
  uint64_t skipped = 0;
  std::optional<std::string> first_error;
};

Json to_json(const SearchResponse& r);

inline constexpr size_t kMaxHits = 1000;
inline constexpr uint64_t kMaxContentBytes = 10 * 1024 * 1024;

// The hidden-entry filter of the walk: the searched folder (depth 0) is always
// kept; with show_hidden given as false a name beginning with "." is dropped
// (and a dropped folder is not descended into).
bool keep_search_entry(size_t depth, std::string_view name, std::optional<bool> show_hidden);

SearchResponse fs_search(const std::string& path, const SearchOptions& options);

}  // namespace quarn::commands::search
