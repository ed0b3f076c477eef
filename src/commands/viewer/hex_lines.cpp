/*
 * Turns a byte string into hex-dump lines of 16 bytes each, and those lines into JSON. Each line
 * carries its offset, a hex column of two-digit byte values joined by single spaces, and an ASCII
 * column in which non-printable bytes show as '.'. The to_json overloads write each line as an
 * object with the keys offset, hex and ascii, and a list of lines as an array of those objects.
 */
#include "commands/viewer/hex_lines.h"

#include <limits>

namespace quarn::commands::viewer {

std::vector<HexLine> hex_lines(std::string_view bytes, uint64_t first_offset) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  std::vector<HexLine> lines;
  // Rounds up to whole lines: 33 bytes give (33 + 15) / 16 = 3 lines.
  lines.reserve((bytes.size() + 15) / 16);
  for (size_t start = 0; start < bytes.size(); start += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - start);
    HexLine line;
    const uint64_t step = static_cast<uint64_t>(start);
    // Saturates instead of wrapping: a first_offset of max - 5 plus a step of 16 gives max.
    line.offset = first_offset > kMax - step ? kMax : first_offset + step;
    // n is at least 1 here, so there is no underflow. 16 bytes give 47 characters, with no
    // trailing space.
    line.hex.resize(n * 3 - 1, ' ');
    line.ascii.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[start + k]);
      line.hex[k * 3] = kDigits[b >> 4];
      line.hex[k * 3 + 1] = kDigits[b & 0x0F];
      // Only 0x20..0x7E are shown as they are.
      line.ascii[k] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    lines.push_back(std::move(line));
  }
  return lines;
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

}  // namespace quarn::commands::viewer
