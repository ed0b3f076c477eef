#pragma once
// The bridge's secret scan: which lines of a local file or folder look like
// credentials. Bounded: at most 500 files, the first 131072 bytes of each;
// dependency, build and cache folders are not entered. Read-only.
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::commands::codex {

inline constexpr size_t kScanFileLimit = 500;
inline constexpr size_t kScanByteLimit = 131072;

// True when the path's last component is exactly ".git", "dist", "build",
// ".next", "target", ".cache" or "node_modules".
bool should_skip_secret_scan_entry(std::string_view path);

// The findings, in file order and then line order: {"line", "path",
// "preview"} for every line that holds "api_key", "apikey", "access_key",
// "password", "secret" or "token" (ASCII case ignored), and for every line of
// a file whose name begins with ".env"; the preview is the masked line. A
// folder is walked depth-first without following links and only its regular
// files are read; a single path is read whatever its name. Never fails:
// what cannot be read is left out, and nothing that is not a regular file is
// ever opened for reading.
Json scan_for_secrets(const std::string& path);

}  // namespace quarn::commands::codex
