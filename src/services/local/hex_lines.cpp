/*
 * Hex-dump output: one loop cuts bytes into 16-byte lines and passes each offset and its reused
 * hex and ascii buffers to a callback, which either copies them into HexLine records or appends
 * JSON text directly.
 */
#include "services/local/hex_lines.h"

#include <limits>

#include "util/json_text.h"

namespace quarn::services::local {

namespace {

// Line by line: f(offset, hex, ascii) with the line's texts in two buffers
// that are reused.
template <class F>
void for_each_line(std::string_view bytes, uint64_t first_offset, F&& f) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  std::string hex, ascii;
  for (size_t start = 0; start < bytes.size(); start += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - start);
    const uint64_t step = static_cast<uint64_t>(start);
    // n bytes take n pairs plus n - 1 separating blanks: 16 bytes give 47 characters, 3 give 8.
    hex.assign(n * 3 - 1, ' ');
    ascii.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[start + k]);
      hex[k * 3] = kDigits[b >> 4];
      hex[k * 3 + 1] = kDigits[b & 0x0F];
      ascii[k] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    // Saturates instead of wrapping, so an offset near 2^64 - 1 stays at the maximum rather than
    // restarting near zero.
    f(first_offset > kMax - step ? kMax : first_offset + step, hex, ascii);
  }
}

}  // namespace

std::vector<HexLine> hex_lines(std::string_view bytes, uint64_t first_offset) {
  std::vector<HexLine> lines;
  lines.reserve((bytes.size() + 15) / 16);
  for_each_line(bytes, first_offset, [&](uint64_t offset, const std::string& hex, const std::string& ascii) {
    lines.push_back(HexLine{offset, hex, ascii});
  });
  return lines;
}

std::string render_hex_lines(std::string_view bytes, uint64_t first_offset) {
  // {"offset":N,"hex":"..","ascii":".."} is at most 108 bytes for 16 bytes.
  std::string out;
  // One line per 16 bytes, each up to 108 bytes plus its comma, and two for the brackets.
  out.reserve(2 + (bytes.size() + 15) / 16 * 109);
  out.push_back('[');
  for_each_line(bytes, first_offset, [&](uint64_t offset, const std::string& hex, const std::string& ascii) {
    // Anything after the '[' means an earlier line, which needs a comma.
    if (out.size() > 1) out.push_back(',');
    out += "{\"offset\":";
    append_json_uint(out, offset);
    out += ",\"hex\":\"";
    out += hex;
    // The hex text holds only digits and blanks and goes in raw; the ascii text may contain quotes
    // or backslashes and is escaped.
    out += "\",\"ascii\":";
    append_json_string(out, ascii);
    out.push_back('}');
  });
  out.push_back(']');
  return out;
}

Json to_json(const HexLine& line) {
  Json j = Json::object();
  j["offset"] = line.offset;
  j["hex"] = line.hex;
  j["ascii"] = line.ascii;
  return j;
}

Json to_json(const std::vector<HexLine>& lines) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(lines.size());
  for (const auto& line : lines) out.push_back(to_json(line));
  return out;
}

}  // namespace quarn::services::local
