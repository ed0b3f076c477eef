#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace quarn::commands::archive {

// Largest number of bytes one read returns.
inline constexpr uint64_t kMaxReadBytes = 8388608;
// Bytes read as text when the caller gives no limit.
inline constexpr uint64_t kDefaultTextBytes = 524288;

struct ArchiveRange {
  std::string bytes;
  uint64_t size = 0;  // the member's recorded size
};

// Reads up to `length` bytes (at most 8 MiB) of one file member from `offset`,
// walking the archive up to that member.
ArchiveRange read_archive_range(const std::string& archive_path, const std::string& member, uint64_t offset,
                                uint64_t length);

Json archive_read_text(const std::string& archive_path, const std::string& entry_path,
                       std::optional<uint64_t> max_bytes);
// The hex lines, rendered as JSON text (viewer::render_hex_lines).
std::string archive_read_hex(const std::string& archive_path, const std::string& entry_path, uint64_t offset,
                             uint64_t length);

}  // namespace quarn::commands::archive
