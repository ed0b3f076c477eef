#include "services/sessions/endpoint.h"

#include "services/bunny_storage_client.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::sessions {

SessionEndpoint bunny_storage_endpoint(const std::string& url, const std::string& zone) {
  SessionEndpoint out{models::Protocol::BunnyStorage, "", 443, zone, std::nullopt, url};
  std::string_view rest = url;
  size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view digits = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    unsigned port = 0;
    for (char c : digits) port = c >= '0' && c <= '9' && port < 65536 ? port * 10 + unsigned(c - '0') : 65536;
    if (!digits.empty() && port < 65536) out.port = static_cast<uint16_t>(port);
  }
  if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  out.host = ascii_lower(authority);
  return out;
}

std::string endpoint_address(const SessionEndpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return endpoint.user + "@" + (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
         std::to_string(endpoint.port);
}

SessionEndpoint profile_endpoint(const models::StoredHostingConfig& p) {
  switch (p.protocol) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps: {
      const bool secure = p.protocol == models::Protocol::Ftps || p.use_tls;
      return {secure ? models::Protocol::Ftps : models::Protocol::Ftp, ascii_lower(p.host), p.port, p.username,
              std::nullopt, std::nullopt};
    }
    case models::Protocol::Sftp:
      return {models::Protocol::Sftp, ascii_lower(p.host), p.port, p.username, std::nullopt, std::nullopt};
    case models::Protocol::BunnyStorage: {
      // As the interface connects it: the zone, or the user name without one.
      const std::string& zone = p.storage_zone_name && !p.storage_zone_name->empty() ? *p.storage_zone_name
                                                                                    : p.username;
      return bunny_storage_endpoint(normalize_bunny_endpoint(p.host), normalize_bunny_zone(zone));
    }
  }
  throw Error("Hosting profile not found");
}

}  // namespace quarn::services::sessions
