#pragma once
// Hex-dump lines of 16 bytes, as the viewer and the archive hex reader show them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace quarn::services::local {

struct HexLine {
  uint64_t offset = 0;  // position of the line's first byte
  std::string hex;      // "0A FF 20", upper-case pairs joined by one blank
  std::string ascii;    // the byte for 0x20..0x7E, "." otherwise
};

// Cuts `bytes` into lines of 16 (the last may be shorter); line i starts at
// first_offset + 16 * i, saturating at 2^64 - 1. No bytes give no lines.
std::vector<HexLine> hex_lines(std::string_view bytes, uint64_t first_offset);

// Keys in the order offset, hex, ascii.
Json to_json(const HexLine& line);
Json to_json(const std::vector<HexLine>& lines);

// The JSON array of `hex_lines(bytes, first_offset)`, written straight into
// one text (byte for byte what to_json_text(to_json(...)) writes): 8 MiB of
// bytes make about 50 MB of lines, and building them as records first would
// take several times that.
std::string render_hex_lines(std::string_view bytes, uint64_t first_offset);

}  // namespace quarn::services::local
