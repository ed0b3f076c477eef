#include "services/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "util/base64.h"
#include "util/error.h"

namespace quarn::services::updater {

namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  return std::string(s);
}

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
  if (text.rfind("RW", 0) == 0 && text.find('\n') == std::string::npos) {
    key_line = text;
  } else {
    std::string file = text.find('\n') == std::string::npos ? base64_decode(text) : text;
    auto lines = lines_of(file);
    if (lines.size() < 2) throw Error("invalid public key");
    key_line = trim(lines[1]);
  }
  std::string raw = base64_decode(key_line);
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw Error("invalid public key");
  return raw;
}

}  // namespace

void check_public_key(std::string_view public_key) { (void)public_key_bytes(public_key); }

std::string base64_decode(std::string_view text) {
  auto bytes = util::decode_base64(trim(text));
  if (!bytes) throw Error("invalid base64 data");
  return std::move(*bytes);
}

void verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data) {
  if (sodium_init() < 0) throw Error("the signature library could not start");
  std::string pk = public_key_bytes(public_key);

  auto lines = lines_of(signature);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) throw Error("invalid signature");
  std::string sig = base64_decode(lines[1]);
  if (sig.size() != 74) throw Error("invalid signature");
  const std::string trusted_prefix = "trusted comment: ";
  if (lines[2].rfind(trusted_prefix, 0) != 0) throw Error("invalid signature: no trusted comment");
  std::string trusted = lines[2].substr(trusted_prefix.size());
  std::string global = base64_decode(lines[3]);
  if (global.size() != crypto_sign_BYTES) throw Error("invalid signature");

  if (std::memcmp(sig.data() + 2, pk.data() + 2, 8) != 0) {
    throw Error("the package was signed with a different key");
  }
  const auto* key = reinterpret_cast<const unsigned char*>(pk.data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);

  bool prehashed;
  if (sig.compare(0, 2, "ED") == 0) {
    prehashed = true;
  } else if (sig.compare(0, 2, "Ed") == 0) {
    prehashed = false;
  } else {
    throw Error("unsupported signature algorithm");
  }

  int rc;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key);
  } else {
    rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key);
  }
  if (rc != 0) throw Error("signature verification failed");

  std::string global_message(sig.data() + 10, 64);
  global_message += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key) != 0) {
    throw Error("trusted comment verification failed");
  }
}

}  // namespace quarn::services::updater
