/*
 * Declares the SFTP session operations and their connection arguments; each operation that needs a
 * session takes the App whose SftpState holds them by hosting id.
 */
#pragma once
// The SFTP commands other than transfers: connect, test, disconnect, list,
// mkdir, rename and delete.
#include <cstdint>
#include <optional>
#include <string>

#include "models/file_item.h"
#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::sftp {

// Connection details read from a command's arguments; an empty password makes sftp_connect look
// for a saved one, and the two optional fields may be absent.
struct ConnectArgs {
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> approved_fingerprint;
};

void sftp_connect(App& app, const std::string& hosting_id, const ConnectArgs& args);
void sftp_test_connection(const ConnectArgs& args);
void sftp_disconnect(App& app, const std::string& hosting_id);
std::vector<models::FileItem> sftp_list(App& app, const std::string& hosting_id, const std::string& path);
void sftp_mkdir(App& app, const std::string& hosting_id, const std::string& path);
void sftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to);
// empty_only and is_dir choose between removing an empty directory, one file or a whole tree.
void sftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                 const std::optional<std::string>& delete_id, bool empty_only);

}  // namespace quarn::commands::sftp
