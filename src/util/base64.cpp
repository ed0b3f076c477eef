/*
 * Converts bytes to and from standard Base64. Encoding hands whole triples to OpenSSL's
 * EVP_EncodeBlock one slice at a time. Decoding maps each character through a 256-entry table and
 * gathers six bits at a time, giving out a byte whenever eight are held.
 */
#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quarn::util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character; -1 for every other byte.
constexpr std::array<signed char, 256> kValues = [] {
  std::array<signed char, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return v;
}();

}  // namespace

std::string encode_base64(std::string_view bytes, bool pad) {
  std::string out;
  // Four characters per started triple: 4 bytes make 2 triples, so 8 characters.
  out.resize(4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: encode in slices of whole triples.
  constexpr size_t kSlice = 3 * (1u << 20);
  size_t in = 0, written = 0;
  while (in < bytes.size()) {
    const size_t n = std::min(kSlice, bytes.size() - in);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + in),
                                                   static_cast<int>(n)));
    in += n;
  }
  out.resize(written);
  if (!pad) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    const signed char v = kValues[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each byte takes the top eight unread bits. With "QQ==", the two sixes give 12 bits: one byte
    // 0x41, and four leftover bits dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace quarn::util
