#pragma once
// Listing of one local folder for the local panel.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_item.h"

namespace quarn::commands::filesystem {

// The rows of the folder at `path`: a ".." row (unless `path` is exactly "/"),
// then one row per entry with its change token, in panel order. Throws Error
// with the failure text.
std::vector<models::FileItem> fs_list(const std::string& path);

// The same rows as JSON text: exactly models::render_json(fs_list(path)),
// written without building the rows first.
std::string fs_list_json(const std::string& path);

// The first `count` rows of fs_list(path) as JSON text, read without the
// status of the entries whose rows come later: a large folder's first rows
// are ready long before all of it. A folder that changes between this and
// fs_list may answer other rows than fs_list's first ones.
std::string fs_list_head_json(const std::string& path, size_t count);

// Rows [offset, offset + count) of fs_list(path) as the JSON object
// {"listing": ID, "total": ROWS, "rows": [...]}. With an empty `listing` the
// folder is read now and its rows kept under a new ID; with an ID the rows
// come from that reading, so that every page of one load is of the same
// listing. A listing is kept until its last row has been answered, for a
// minute since it was last asked for, and only a few at a time; one no longer
// kept fails with a text that says so. Reading failures are fs_list's.
std::string fs_list_page_json(const std::string& path, const std::string& listing, size_t offset, size_t count);

// Panel order: ".." first, then folders before other rows, then names by their
// full Unicode lower-case mapping compared as UTF-8 bytes. Used with a stable sort.
bool compare_list_entries(const models::FileItem& a, const models::FileItem& b);

// The full Unicode lower-case mapping of UTF-8 text (root locale).
std::string lower_full(std::string_view text);

}  // namespace quarn::commands::filesystem
