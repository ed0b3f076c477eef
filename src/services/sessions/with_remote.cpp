/*
 * Finds a saved hosting's protocol in the profile store and reaches the session the user already
 * opened for it. Callers get either where that session is connected or the session wrapped in its
 * protocol's RemoteFiles adapter. FTP and SFTP sessions are used under their session map's lock
 * for the whole call, and Bunny Storage through a copy of its session. The profile list is
 * reloaded on every call to learn the protocol, and no session is opened here.
 */
#include "services/sessions/with_remote.h"

#include "services/config_store.h"
#include "services/ftp_client.h"
#include "services/sessions/bunny_remote_files.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/sessions.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::sessions {

namespace {

// Loads the whole profile list each time and takes the first profile whose id matches; an unknown
// id throws instead of guessing a protocol.
models::Protocol protocol_of(const std::string& hosting_id) {
  for (const auto& config : services::config_store::load_hostings()) {
    if (config.id == hosting_id) return config.protocol;
  }
  throw Error("Hosting profile not found");
}

SessionEndpoint ftp_endpoint(const services::FtpSession& s) {
  // The host is lowercased so endpoints compare equal whatever case the session holds; FTPS is
  // told apart from FTP only by secure(), and no host key is known.
  return {s.secure() ? models::Protocol::Ftps : models::Protocol::Ftp, ascii_lower(s.host()), s.port(), s.user(),
          std::nullopt, std::nullopt};
}

SessionEndpoint sftp_endpoint(const services::SftpSession& s) {
  return {models::Protocol::Sftp, ascii_lower(s.host()), s.port(), s.username(), s.host_key(), std::nullopt};
}

SessionEndpoint bunny_endpoint(const services::BunnyStorageSession& s) {
  return bunny_storage_endpoint(s.endpoint(), s.storage_zone_name());
}

}  // namespace

std::optional<SessionEndpoint> open_session_endpoint(const OpenSessions& open, const std::string& hosting_id) {
  switch (protocol_of(hosting_id)) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps: {
      // The guard keeps the FTP map locked until this case returns, so the endpoint is read while
      // no command runs on the session.
      auto guard = open.ftp.sessions.lock();
      auto it = guard->find(hosting_id);
      if (it == guard->end()) return std::nullopt;
      return ftp_endpoint(*it->second);
    }
    case models::Protocol::Sftp: {
      auto guard = open.sftp.sessions.lock();
      auto it = guard->find(hosting_id);
      if (it == guard->end()) return std::nullopt;
      return sftp_endpoint(*it->second);
    }
    case models::Protocol::BunnyStorage: {
      // Bunny Storage is copied out of its state, so its lock is held only while copying.
      std::optional<services::BunnyStorageSession> found = copy_session(open.bunny_storage, hosting_id);
      if (!found) return std::nullopt;
      return bunny_endpoint(*found);
    }
  }
  // Reached only for a protocol value outside the enumerated cases.
  throw Error("Hosting profile not found");
}

void with_remote_endpoint_files(
    const OpenSessions& open, const std::string& hosting_id,
    const std::function<void(services::transfer::RemoteFiles&, const SessionEndpoint&)>& fn) {
  switch (protocol_of(hosting_id)) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps:
      return with_connected_session<services::FtpSession>(
          open.ftp.sessions, hosting_id, kFtpNotConnected, [&](services::FtpSession& s) {
            FtpRemoteFiles remote(s);
            fn(remote, ftp_endpoint(s));
          });
    case models::Protocol::Sftp:
      return with_connected_session<services::SftpSession>(
          open.sftp.sessions, hosting_id, kSftpNotConnected, [&](services::SftpSession& s) {
            // The adapter is destroyed before the session lock is released, so the folders it put
            // off are still made under the lock.
            SftpRemoteFiles remote(s);
            fn(remote, sftp_endpoint(s));
          });
    case models::Protocol::BunnyStorage: {
      std::optional<services::BunnyStorageSession> found = copy_session(open.bunny_storage, hosting_id);
      if (!found) throw Error(kBunnyNotConnected);
      // The endpoint must be taken before *found is moved into the adapter.
      const SessionEndpoint endpoint = bunny_endpoint(*found);
      BunnyRemoteFiles remote(std::move(*found));
      return fn(remote, endpoint);
    }
  }
  throw Error("Hosting profile not found");
}

void with_remote_files(const OpenSessions& open, const std::string& hosting_id,
                       const std::function<void(services::transfer::RemoteFiles&)>& fn) {
  // Drops the endpoint argument, so fn sees only the adapter.
  with_remote_endpoint_files(open, hosting_id,
                             [&](services::transfer::RemoteFiles& r, const SessionEndpoint&) { fn(r); });
}

}  // namespace quarn::services::sessions
