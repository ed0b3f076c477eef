#pragma once
// Whole-file tools: digests, splitting a file into numbered parts, joining
// parts into one file.
#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::services::local {

// The SHA-256 ("sha256" or empty) or SHA-512 ("sha512") digest of a regular
// file as lower-case hexadecimal.
std::string file_checksum(const std::string& path, const std::string& algorithm);

// The digest (OpenSSL's EVP_sha256() or EVP_sha512()...) of everything read
// from `fd` from its current offset to its end, as lower-case hexadecimal.
// Throws Error with the system error text when a read fails, and
// Error(setup_failure) when the digest cannot be set up. `bytes_read`, when
// given, receives the number of bytes digested.
std::string digest_hex(int fd, const EVP_MD* md, const char* setup_failure = "Digest setup failed",
                       uint64_t* bytes_read = nullptr);

// Cuts the file into "{path}.part001", "{path}.part002"... of `chunk_size`
// bytes beside it. Parts are staged and published only when all are written;
// nothing existing is replaced.
void split_file(const std::string& path, uint64_t chunk_size);

// Joins the parts, in order, into the new file `output` (staged, then
// published without replacing anything).
void combine_files(const std::vector<std::string>& parts, const std::string& output);

}  // namespace quarn::services::local
