#pragma once
// Verification of minisign signatures (Ed25519 over the data, or over its
// BLAKE2b-512 digest in the prehashed form), including the trusted comment's
// global signature. The data is taken in pieces: a package is checked from
// its file, never held in memory.
#include <sodium.h>

#include <string>
#include <string_view>

namespace quarn::services::updater {

class MinisignVerifier {
 public:
  // public_key: the base64 text of a two-line minisign public-key file (a
  // comment line and the key line), or the key line itself.
  // signature: the text of a .minisig file (four lines).
  // Throws Error with a short reason when the key or the signature is
  // malformed, or the signature was made with another key.
  MinisignVerifier(std::string_view public_key, std::string_view signature);

  // The next piece of the signed data.
  void update(std::string_view piece);

  // Checks the data's signature and the trusted comment's; answers the
  // trusted comment. Throws Error when either does not match.
  std::string finish();

 private:
  bool ed25519_check(const unsigned char* digest) const;

  std::string key_;        // the 32 bytes of the Ed25519 public key
  std::string signature_;  // the 64 bytes of the data's signature
  std::string trusted_;    // the trusted comment
  std::string global_;     // the 64 bytes of the trusted comment's signature
  bool prehashed_ = true;
  crypto_generichash_state blake_{};   // prehashed: the data's digest
  crypto_hash_sha512_state sha512_{};  // otherwise: SHA-512(R || A || data)
};

// Throws Error when the text is not a minisign public key.
void check_public_key(std::string_view public_key);

std::string base64_decode(std::string_view text);

}  // namespace quarn::services::updater
