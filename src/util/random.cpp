/*
 * Draws bytes from getrandom and shapes them into UUIDs, alphanumeric names and hex text.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "util/error.h"

namespace quarn {

void secure_random(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // getrandom may fill less than was asked or be interrupted, so the loop retries on EINTR and
    // carries on after a short read.
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(last_os_error_text());
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string new_uuid_v4() {
  uint8_t b[16];
  secure_random(b, sizeof b);
  // Sets version 4 in the high nibble of byte 6 and the variant bits 10 at the top of byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

std::string random_alnum(size_t n) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    uint8_t b[32];
    secure_random(b, sizeof b);
    for (uint8_t v : b) {
      if (v >= 248) continue;  // 248 = 62 * 4: keeps the choice uniform
      out += chars[v % 62];
      if (out.size() == n) break;
    }
  }
  return out;
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  secure_random(raw.data(), bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // Two digits per byte, high nibble first: 16 bytes give 32 characters.
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

}  // namespace quarn
