#pragma once
// Secrets of hosting profiles and AI providers, kept only in the system
// keyring.
#include <cstdint>
#include <optional>
#include <string>

namespace quarn::services::credential_store {

// The saved password (Bunny Storage: access key) of a hosting, or none. A
// keyring failure also answers none.
std::optional<std::string> load_hosting_password(const std::string& hosting_id);

// The saved password of a hosting only when the profile saved under that id
// names the same host, port and user name; none otherwise. Connect commands
// use it when the interface sends an empty password, so that a hosting id can
// never carry a saved secret to another server or account.
std::optional<std::string> load_matching_hosting_password(const std::string& hosting_id, const std::string& host,
                                                          uint16_t port, const std::string& username);

}  // namespace quarn::services::credential_store
