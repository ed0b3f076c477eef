/*
 * Reads, writes and deletes hosting passwords and AI provider API keys as keyring items under
 * kService, with account names built from the id or provider. Reads never throw: find_text turns
 * keyring failures and non-UTF-8 secrets into none. Hosting passwords fall back to kLegacyService
 * and are copied forward when found there. Writes and deletes wrap keyring errors in their own
 * prefix.
 */
#include "services/credential_store.h"

#include "platform/keyring.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::credential_store {

namespace keyring = platform::keyring;

namespace {

// A secret as text: none when the item is missing, unreadable or not UTF-8.
std::optional<std::string> find_text(const char* service, const std::string& account) {
  try {
    auto secret = keyring::find_secret(service, account);
    // A stored secret that is not valid UTF-8 counts as absent, so callers only ever get text.
    if (secret && !is_valid_utf8(*secret)) return std::nullopt;
    return secret;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Deletes the item; a missing item is fine. Throws the keyring's text.
void delete_item(const char* service, const std::string& account) { (void)keyring::delete_secret(service, account); }

}  // namespace

// Example: id "a1" gives "hosting:a1:password". The id is not escaped, so colons in it pass
// through unchanged.
std::string hosting_account(const std::string& hosting_id) { return "hosting:" + hosting_id + ":password"; }

std::string ai_account(const std::string& provider) { return "ai:" + provider + ":api_key"; }

std::optional<std::string> load_hosting_password(const std::string& hosting_id) {
  const std::string account = hosting_account(hosting_id);
  // The current service wins; the legacy service is read only when the current item is missing or
  // unreadable.
  if (auto current = find_text(kService, account)) return current;
  auto legacy = find_text(kLegacyService, account);
  if (!legacy) return std::nullopt;
  try {
    keyring::store_secret(kService, account, *legacy);
  } catch (const Error&) {
    // The copy is a convenience; the legacy item still answers next time.
  }
  return legacy;
}

void store_hosting_password(const std::string& hosting_id, const std::string& password) {
  try {
    keyring::store_secret(kService, hosting_account(hosting_id), password);
  } catch (const Error& e) {
    throw Error(wrap_error("Store password failed", e.text()));
  }
}

void delete_hosting_password(const std::string& hosting_id) {
  const std::string account = hosting_account(hosting_id);
  try {
    // If this delete throws, the legacy item is not tried.
    delete_item(kService, account);
    delete_item(kLegacyService, account);
  } catch (const Error& e) {
    throw Error(wrap_error("Delete hosting credential failed", e.text()));
  }
}

std::optional<std::string> load_ai_api_key(const std::string& provider) {
  return find_text(kService, ai_account(provider));
}

void store_ai_api_key(const std::string& provider, const std::string& key) {
  try {
    keyring::store_secret(kService, ai_account(provider), key);
  } catch (const keyring::KeyringError& e) {
    // Only KeyringError is caught here. A BadAddress error passes its text through without the
    // prefix, and any other Error propagates as thrown.
    if (e.kind() == keyring::KeyringError::Kind::BadAddress) throw Error(e.text());
    throw Error(wrap_error("Store AI API key failed", e.text()));
  }
}

void delete_ai_api_key(const std::string& provider) {
  try {
    delete_item(kService, ai_account(provider));
  } catch (const keyring::KeyringError& e) {
    if (e.kind() == keyring::KeyringError::Kind::BadAddress) throw Error(e.text());
    throw Error(wrap_error("Delete AI API key failed", e.text()));
  }
}

}  // namespace quarn::services::credential_store
