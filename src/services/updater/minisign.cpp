/*
 * Parses minisign public keys and signature files, then checks a signature against data fed in
 * pieces, using libsodium. The constructor decodes both texts and matches the signature's key id
 * against the key's. It picks the prehashed (BLAKE2b-512) or plain Ed25519 form from the
 * signature's two-byte tag and starts the matching hash state. update feeds every piece of the
 * data into that state in order. finish, called once after all pieces, completes the hash, checks
 * the data signature, then checks the global signature over the data signature followed by the
 * trusted comment.
 */
#include "services/updater/minisign.h"

#include <cstring>
#include <vector>

#include "util/base64.h"
#include "util/error.h"

namespace quarn::services::updater {

namespace {

// Strips only spaces, CR and LF at both ends; tabs stay. Blank input gives an empty string.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  return std::string(s);
}

// Splits on LF and drops one trailing CR per line, so CRLF text reads the same. A final LF adds no
// empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three with an empty middle one. Empty
// text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t e = text.find('\n', start);
    if (e == std::string_view::npos) e = text.size();
    std::string line(text.substr(start, e - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = e + 1;
  }
  return out;
}

// The 42 raw bytes of the key: "Ed", key id (8), Ed25519 public key (32).
std::string public_key_bytes(std::string_view public_key) {
  std::string text = trim(public_key);
  std::string key_line;
  // A single line starting with "RW" is taken as the key line itself. Any other single line is
  // decoded as base64 of a whole key file, and multi-line text is the file itself.
  if (text.rfind("RW", 0) == 0 && text.find('\n') == std::string::npos) {
    key_line = text;
  } else {
    std::string file = text.find('\n') == std::string::npos ? base64_decode(text) : text;
    auto lines = lines_of(file);
    if (lines.size() < 2) throw Error("invalid public key");
    // The key is on the file's second line; the first is its comment.
    key_line = trim(lines[1]);
  }
  std::string raw = base64_decode(key_line);
  // Only the "Ed" tag is accepted for keys, and the exact size keeps the offsets 2 and 10 read by
  // the constructor inside the string.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw Error("invalid public key");
  return raw;
}

// libsodium takes unsigned char pointers, so std::string data is reinterpreted for each call.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Runs the full key parse and discards the bytes, so it throws in exactly the cases where the
// constructor would throw for the key.
void check_public_key(std::string_view public_key) { (void)public_key_bytes(public_key); }

// The text is trimmed first, so surrounding spaces and line breaks are accepted.
std::string base64_decode(std::string_view text) {
  auto bytes = util::decode_base64(trim(text));
  if (!bytes) throw Error("invalid base64 data");
  return std::move(*bytes);
}

MinisignVerifier::MinisignVerifier(std::string_view public_key, std::string_view signature) {
  // libsodium must be initialised before any of its functions; only a negative answer means
  // failure.
  if (sodium_init() < 0) throw Error("the signature library could not start");
  const std::string pk = public_key_bytes(public_key);

  auto lines = lines_of(signature);
  // The four lines are the untrusted comment, the base64 signature, the trusted comment and the
  // base64 global signature; any later lines are ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) throw Error("invalid signature");
  const std::string sig = base64_decode(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature, which matches the
  // offsets 2 and 10 used below.
  if (sig.size() != 74) throw Error("invalid signature");
  const std::string trusted_prefix = "trusted comment: ";
  if (lines[2].rfind(trusted_prefix, 0) != 0) throw Error("invalid signature: no trusted comment");
  trusted_ = lines[2].substr(trusted_prefix.size());
  global_ = base64_decode(lines[3]);
  if (global_.size() != crypto_sign_BYTES) throw Error("invalid signature");

  // Bytes 2 to 9 of the signature and of the key hold the key id.
  if (std::memcmp(sig.data() + 2, pk.data() + 2, 8) != 0) {
    throw Error("the package was signed with a different key");
  }
  if (sig.compare(0, 2, "ED") == 0) {
    prehashed_ = true;
  } else if (sig.compare(0, 2, "Ed") == 0) {
    prehashed_ = false;
  } else {
    throw Error("unsupported signature algorithm");
  }
  // Both slices start after the tag and the key id: key bytes 10 to 41 and signature bytes 10 to
  // 73.
  key_ = pk.substr(10, crypto_sign_PUBLICKEYBYTES);
  signature_ = sig.substr(10, crypto_sign_BYTES);
  if (prehashed_) {
    crypto_generichash_init(&blake_, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    // Ed25519 hashes R, the public key and the message together.
    crypto_hash_sha512_init(&sha512_);
    // signature_ holds R and then S, so its first 32 bytes are R; the data follows through update.
    crypto_hash_sha512_update(&sha512_, bytes(signature_), 32);
    crypto_hash_sha512_update(&sha512_, bytes(key_), key_.size());
  }
}

void MinisignVerifier::update(std::string_view piece) {
  const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
  if (prehashed_) {
    crypto_generichash_update(&blake_, data, piece.size());
  } else {
    crypto_hash_sha512_update(&sha512_, data, piece.size());
  }
}

std::string MinisignVerifier::finish() {
  bool valid;
  if (prehashed_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&blake_, digest, sizeof digest);
    // In the prehashed form the 64-byte BLAKE2b digest is the message that libsodium's detached
    // check verifies.
    valid = crypto_sign_verify_detached(bytes(signature_), digest, sizeof digest, bytes(key_)) == 0;
  } else {
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&sha512_, digest);
    // libsodium's detached check needs the whole message, so the SHA-512 taken piece by piece is
    // checked by ed25519_check instead.
    valid = ed25519_check(digest);
  }
  if (!valid) throw Error("signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment text
  // without its prefix.
  std::string global_message = signature_ + trusted_;
  if (crypto_sign_verify_detached(bytes(global_), bytes(global_message), global_message.size(), bytes(key_)) != 0) {
    throw Error("trusted comment verification failed");
  }
  return trusted_;
}

// Ed25519's check of a signature (R, S) whose SHA-512(R || A || message)
// was taken piece by piece: S is a reduced scalar, A and R are points of the
// main subgroup, and [S]B - [h]A is R. The same acceptance as libsodium's
// own check of a message held whole.
bool MinisignVerifier::ed25519_check(const unsigned char* digest) const {
  const unsigned char* r = bytes(signature_);
  const unsigned char* s = bytes(signature_) + 32;
  // S is widened to 64 bytes so the 64-byte reduction yields S mod L. An S already below L comes
  // back unchanged, so any difference means S was not reduced.
  unsigned char wide[64] = {0};
  std::memcpy(wide, s, 32);
  unsigned char reduced[32];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  if (sodium_memcmp(reduced, s, 32) != 0) return false;
  if (!crypto_core_ed25519_is_valid_point(bytes(key_)) || !crypto_core_ed25519_is_valid_point(r)) return false;
  unsigned char h[32];
  // h is the 64-byte digest reduced mod L.
  crypto_core_ed25519_scalar_reduce(h, digest);
  unsigned char sb[32], ha[32], check[32];
  // The noclamp functions use the scalars as given; any nonzero answer from them is taken as a
  // rejection.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h, bytes(key_)) != 0) return false;
  if (crypto_core_ed25519_sub(check, sb, ha) != 0) return false;
  // [S]B - [h]A must equal R byte for byte.
  return sodium_memcmp(check, r, 32) == 0;
}

}  // namespace quarn::services::updater
