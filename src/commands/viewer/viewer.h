#pragma once
// The quick viewer's reads of local files: the beginning of a file as text or
// a preview, and hex-dump lines of any byte range.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/local/hex_lines.h"
#include "services/local/preview.h"

namespace quarn::commands::viewer {

using services::local::FileContent;
using services::local::HexLine;

inline constexpr uint64_t kDefaultTextLimit = 512 * 1024;
inline constexpr uint64_t kMaxReadLimit = 8 * 1024 * 1024;

// Reads at most min(max_bytes, 8 MiB) bytes, or 512 KiB without a limit, and
// classifies them.
FileContent fs_read_text(const std::string& path, std::optional<uint64_t> max_bytes);

// At most min(length, 8 MiB) bytes from `offset`; none when the offset is at
// or past the end.
std::string read_hex_range(const std::string& path, uint64_t offset, uint64_t length);

// Hex lines of read_hex_range; the command answers them rendered
// (render_hex_lines).
std::vector<HexLine> fs_read_hex(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace quarn::commands::viewer
