#pragma once
// Hosting profiles: a saved server connection as the interface exchanges it
// (`HostingConfig`) and as the profiles file stores it, without its password
// (`StoredHostingConfig`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace quarn::models {

enum class Protocol { Ftp, Ftps, Sftp, BunnyStorage };

// "ftp", "ftps", "sftp", "bunnyStorage".
const char* protocol_text(Protocol p);
// Reads one of the four texts (case-sensitive); anything else throws
// "unknown variant `{}`, expected one of `ftp`, `ftps`, `sftp`, `bunnyStorage`".
Protocol read_protocol(const Json& v);

struct HostingConfig {
  std::string id;
  std::string name;
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
  Protocol protocol = Protocol::Ftp;
  bool use_tls = false;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> storage_zone_name;
  std::optional<std::string> pull_zone_url;

  bool operator==(const HostingConfig&) const = default;
};

struct StoredHostingConfig {
  std::string id;
  std::string name;
  std::string host;
  uint16_t port = 0;
  std::string username;
  Protocol protocol = Protocol::Ftp;
  bool use_tls = false;
  std::optional<std::string> ssh_key_path;
  std::optional<std::string> storage_zone_name;
  std::optional<std::string> pull_zone_url;

  bool operator==(const StoredHostingConfig&) const = default;
};

// Every field but the password.
StoredHostingConfig to_stored(const HostingConfig& c);
// Every field, with an empty password.
HostingConfig from_stored(const StoredHostingConfig& s);

// Reads a profile from a command argument: an object with the eleven keys
// (unknown keys ignored, each key at most once) or an array of the values in
// order (the last four may be left off). Throws Error with the reader's text.
HostingConfig read_hosting_config(const Json& v);

// The compact form: all eleven keys in order, `null` for an absent optional.
Json to_json(const HostingConfig& c);

// Reads the whole text of the profiles file: one JSON array of stored
// profiles, nothing but white space after it. Throws Error("{reason} at line
// {} column {}").
std::vector<StoredHostingConfig> parse_stored_hostings(std::string_view text);

// The pretty text of the profiles file (two-blank indent, no final line break).
std::string write_stored_hostings(const std::vector<StoredHostingConfig>& list);

}  // namespace quarn::models
