/*
 * Declares the FTP session commands; each one except ftp_test_connection takes the App whose
 * FtpState holds the open sessions by hosting id.
 */
#pragma once
// FTP commands other than transfers: connect, test, disconnect, list, mkdir,
// rename and delete.
#include <optional>
#include <string>

#include "lib/app.h"
#include "services/ftp_client.h"
#include "models/file_item.h"
#include "util/json.h"

namespace quarn::commands::ftp {

// An empty password makes the connect use the saved password for the same hosting id, host, port
// and username.
void ftp_connect(App& app, const std::string& hosting_id, const std::string& host, uint16_t port,
                 const std::string& username, const std::string& password, bool use_tls);
// Opens its own session, lists "/" and closes it; nothing is stored.
void ftp_test_connection(const std::string& host, uint16_t port, const std::string& username,
                         const std::string& password, bool use_tls);
void ftp_disconnect(App& app, const std::string& hosting_id);
std::vector<models::FileItem> ftp_list(App& app, const std::string& hosting_id, const std::string& path, bool strict);
void ftp_mkdir(App& app, const std::string& hosting_id, const std::string& path);
void ftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to);
void ftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                const std::optional<std::string>& delete_id, bool empty_only);

}  // namespace quarn::commands::ftp
