#pragma once
// Secrets of hosting profiles and AI providers, kept only in the system
// keyring: one item per secret, service "com.quarn.desktop", account
// "hosting:{id}:password" or "ai:{provider}:api_key". Hosting passwords saved
// under the former service "com.morvane.vindo" are still found and copied
// over on first use.
#include <optional>
#include <string>

namespace quarn::services::credential_store {

inline constexpr const char* kService = "com.quarn.desktop";
inline constexpr const char* kLegacyService = "com.morvane.vindo";

// "hosting:{id}:password".
std::string hosting_account(const std::string& hosting_id);
// "ai:{provider}:api_key".
std::string ai_account(const std::string& provider);

// The saved password (Bunny Storage: access key) of a hosting, or none. A
// keyring failure also answers none.
std::optional<std::string> load_hosting_password(const std::string& hosting_id);

// Throws Error("Store password failed: {}").
void store_hosting_password(const std::string& hosting_id, const std::string& password);

// Deletes the item under the current and the former service; a missing item
// is fine. Throws Error("Delete hosting credential failed: {}").
void delete_hosting_password(const std::string& hosting_id);

// The saved API key of an AI provider, or none (also on a keyring failure).
std::optional<std::string> load_ai_api_key(const std::string& provider);

// Throws Error("Store AI API key failed: {}"), or the keyring's own
// "Keyring error: {}" when the provider name cannot address an item.
void store_ai_api_key(const std::string& provider, const std::string& key);

// Deletes the key; a missing key is fine. Throws Error("Delete AI API key
// failed: {}") when the keyring could not delete it, or "Keyring error: {}"
// as store_ai_api_key does.
void delete_ai_api_key(const std::string& provider);

}  // namespace quarn::services::credential_store
