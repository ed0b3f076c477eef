/*
 * Computes SHA-256 digests and HMAC-SHA256 through OpenSSL's one-shot calls, answering either the
 * raw 32 bytes or, through the local hex helper, lower-case hexadecimal.
 */
#include "util/sha256.h"

#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace quarn::util {

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

namespace {

std::string hex(const std::string& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two characters, high nibble first, so the byte 0x3A gives "3a".
  std::string out(digest.size() * 2, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    const auto b = static_cast<unsigned char>(digest[i]);
    out[i * 2] = kHex[b >> 4];
    out[i * 2 + 1] = kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), reinterpret_cast<unsigned char*>(digest.data()), &size);
  // HMAC reports in size how many bytes it wrote; the digest is cut to that count, so a size left
  // at 0 answers an empty string.
  digest.resize(size);
  return hex(digest);
}

}  // namespace quarn::util
