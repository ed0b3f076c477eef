#pragma once
// Verification of minisign signatures (Ed25519 over the data, or over its
// BLAKE2b-512 digest in the prehashed form), including the trusted comment's
// global signature.
#include <string>
#include <string_view>

namespace quarn::services::updater {

// public_key: the base64 text of a two-line minisign public-key file (a
// comment line and the key line), or the key line itself.
// signature: the text of a .minisig file (four lines).
// Throws Error with a short reason when the key or signature is malformed or
// does not match the data.
void verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data);

// Throws Error when the text is not a minisign public key.
void check_public_key(std::string_view public_key);

std::string base64_decode(std::string_view text);

}  // namespace quarn::services::updater
