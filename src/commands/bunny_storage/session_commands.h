#pragma once
// Bunny Storage commands other than transfers: connect, connection test,
// list, mkdir, delete and disconnect, and the pieces the transfer commands
// and the bridge share with them.
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "models/file_item.h"
#include "services/bunny_storage_client.h"

namespace quarn::commands::bunny_storage {

// A copy of the hosting's open session; "Not connected" or the poisoned-lock
// text otherwise.
services::BunnyStorageSession get_session(App& app, const std::string& hosting_id);

// The access key as sent when it is not empty; else the one saved for the
// hosting, but only when the profile saved under that id is a Bunny Storage
// profile with the same endpoint and zone, so that a hosting id never carries
// a saved key elsewhere. Else "Bunny Storage access key is not configured.".
std::string resolve_access_key(const std::string& hosting_id, const std::string& access_key,
                               const std::string& endpoint, const std::string& storage_zone_name);

// The display name of a transfer: the path's last component (trailing '/'
// ignored), or the whole path when it has none.
std::string path_label(const std::string& path);

void bunny_storage_connect(App& app, const std::string& hosting_id, const std::string& endpoint,
                           const std::string& storage_zone_name, const std::string& access_key);
void bunny_storage_test_connection(const std::string& endpoint, const std::string& storage_zone_name,
                                   const std::string& access_key);
std::vector<models::FileItem> bunny_storage_list(App& app, const std::string& hosting_id, const std::string& path);
void bunny_storage_mkdir(App& app, const std::string& hosting_id, const std::string& path);
void bunny_storage_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                          const std::optional<std::string>& delete_id, bool empty_only);
void bunny_storage_disconnect(App& app, const std::string& hosting_id);

}  // namespace quarn::commands::bunny_storage
