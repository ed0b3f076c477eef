#pragma once
// The system keyring: secrets addressed by a service and an account text. On
// Linux this is the Secret Service (gnome-keyring, KWallet...) through
// libsecret; the items carry the attributes `service` and `account`. There is
// no fallback: when the keyring cannot be reached, the operation fails.
#include <optional>
#include <string>

#include "util/error.h"

namespace quarn::platform::keyring {

// A keyring failure. Its text is one of
//   "Couldn't access platform secure storage: {}" (no keyring service, or it is locked)
//   "Platform secure storage failure: {}"         (anything else)
//   "Keyring error: {}"                           (the address cannot be formed)
class KeyringError : public Error {
 public:
  enum class Kind { Unavailable, Failure, BadAddress };
  KeyringError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The secret's bytes, or none when there is no such item. Throws KeyringError.
std::optional<std::string> find_secret(const std::string& service, const std::string& account);

// Replaces the secret of the existing item, or adds a new item. Throws KeyringError.
void store_secret(const std::string& service, const std::string& account, const std::string& secret);

// Deletes the item; false when there was none. Throws KeyringError.
bool delete_secret(const std::string& service, const std::string& account);

}  // namespace quarn::platform::keyring
