/*
 * Writes JSON strings and unsigned integers straight into a text buffer: runs of printable ASCII
 * are copied in one append, and every other byte is escaped, checked as UTF-8 or replaced.
 */
#include "util/json_text.h"

#include "util/utf8.h"

namespace quarn {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True for the bytes that go out unchanged without a further look.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.push_back('"');
  size_t i = 0;
  while (i < n) {
    size_t start = i;
    while (i < n && plain(p[i])) ++i;
    out.append(text.data() + start, i - start);
    if (i == n) break;
    unsigned char c = p[i];
    // Quotes, backslashes and controls below 0x20 land here; bytes from 0x80 up begin a multi-byte
    // sequence.
    if (c < 0x80) {
      append_control(out, c);
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence_length(text, i, &bad);
    // A length of zero marks an invalid sequence: one replacement is written and the `bad` bytes
    // it covers are skipped.
    if (len == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    out.append(text.data() + i, len);
    i += len;
  }
  out.push_back('"');
}

void append_json_uint(std::string& out, uint64_t value) {
  // Twenty digits hold UINT64_MAX; digits are written backwards from the end, and the do-while
  // writes "0" for zero.
  char buf[20];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(p, static_cast<size_t>(end - p));
}

}  // namespace quarn
