#pragma once
// The hosting profiles file, `hostings.json` in the application data folder.
// Every change is made under an exclusive lock on `hostings.lock` beside it and
// by replacing the file atomically; readers never lock. Passwords are never in
// the file: they live in the keyring (credential_store). The first time the
// file is missing, the profiles of the former application are imported.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/hosting.h"
#include "util/unique_fd.h"

namespace quarn::services::config_store {

// The path of hostings.json; creates the data folder (and its parents) on
// every call. Throws "Hosting configuration directory unavailable" or
// "Open hosting configuration directory: {}".
std::filesystem::path hostings_path();

// An exclusive lock on hostings.lock, held until the object is destroyed.
class ProfileLock {
 public:
  explicit ProfileLock(util::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  util::UniqueFd fd_;
};

// Waits for and takes the lock on the `.lock` file beside the profiles path.
ProfileLock lock_profiles(const std::filesystem::path& profiles_path);

// None when the file does not exist; else its profiles with empty passwords.
std::optional<std::vector<models::HostingConfig>> read_profiles(const std::filesystem::path& path);

// Replaces the file with the list (passwords dropped), through a temporary
// file beside it created 0600 and synced to disk before the rename.
void write_profiles(const std::filesystem::path& path, const std::vector<models::HostingConfig>& list);

// The former application's data folder.
std::filesystem::path legacy_app_data_dir();

// The list; when the profiles file is missing, the legacy list is imported
// into it (when there is one). The caller holds the lock.
std::vector<models::HostingConfig> load_profiles(const std::filesystem::path& path,
                                                 const std::filesystem::path& legacy_path);

// The profiles with empty passwords.
std::vector<models::HostingConfig> load_hostings();

using StorePassword = std::function<void(const std::string& id, const std::string& password)>;
using DeletePassword = std::function<void(const std::string& id)>;

// hosting_save: replaces the first profile with the same id in its place, or
// appends it; then stores a non-empty password in the keyring. When the
// keyring fails, the previous list is written back and the keyring's error
// is thrown.
void save_hosting(const models::HostingConfig& config);
void save_hosting(const models::HostingConfig& config, const StorePassword& store_password);

// hosting_delete: removes every profile with the id and clears its password,
// restoring the previous list when the keyring fails.
void delete_hosting(const std::string& id);
void delete_hosting(const std::string& id, const DeletePassword& delete_password);

// The saved password of a hosting only when the profile saved under that id
// passes `matches` (none when there is no such profile or the profiles cannot
// be read). Connect commands use it when the interface sends an empty
// password, so that a hosting id can never carry a saved secret to another
// server or account.
std::optional<std::string> load_hosting_password_if(const std::string& hosting_id,
                                                    const std::function<bool(const models::HostingConfig&)>& matches);

// load_hosting_password_if for a profile with the same host, port and user
// name.
std::optional<std::string> load_matching_hosting_password(const std::string& hosting_id, const std::string& host,
                                                          uint16_t port, const std::string& username);

}  // namespace quarn::services::config_store
