#pragma once
// SHA-256 of bytes in memory (files are hashed as they are read, by the
// checksum code of the file commands).
#include <string>
#include <string_view>

namespace quarn::util {

// The 32 bytes of the digest.
std::string sha256(std::string_view bytes);

// The digest in lower-case hexadecimal (64 characters).
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 of the message under the key, in lower-case hexadecimal.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace quarn::util
