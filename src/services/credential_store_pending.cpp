// Placeholder until the keyring-backed store is built: nothing is saved.
#include "services/credential_store.h"

namespace quarn::services::credential_store {

std::optional<std::string> load_hosting_password(const std::string&) { return std::nullopt; }

std::optional<std::string> load_matching_hosting_password(const std::string&, const std::string&, uint16_t,
                                                          const std::string&) {
  return std::nullopt;
}

}  // namespace quarn::services::credential_store
