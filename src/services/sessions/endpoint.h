#pragma once
// Where a session of a hosting is connected. The same hosting id can be
// connected to another server than its saved profile names, and reconnected
// to another one later: what was checked against one server must not run
// against another.
#include <cstdint>
#include <optional>
#include <string>

#include "models/hosting.h"

namespace quarn::services::sessions {

// The server (host lower-cased in ASCII, port), the login (the user name; for
// Bunny Storage its storage zone), the key an SFTP server was verified with,
// and the endpoint URL of a Bunny Storage session.
struct SessionEndpoint {
  models::Protocol protocol = models::Protocol::Ftp;  // Ftps for FTP over TLS
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::optional<std::string> host_key;  // SFTP: "SHA256:..."
  std::optional<std::string> url;       // Bunny Storage: the endpoint
  bool operator==(const SessionEndpoint&) const = default;
};

// "user@host:port" ("[::1]" for an IPv6 host).
std::string endpoint_address(const SessionEndpoint& endpoint);

// Where the saved profile would be connected (no host key: it is known only
// once a connection presented it).
SessionEndpoint profile_endpoint(const models::StoredHostingConfig& profile);

// A Bunny Storage session's endpoint (as normalize_bunny_endpoint makes it:
// "https://host[:port][/path]") and zone.
SessionEndpoint bunny_storage_endpoint(const std::string& url, const std::string& zone);

}  // namespace quarn::services::sessions
