#include "services/sessions/with_remote.h"

#include "services/config_store.h"
#include "services/ftp_client.h"
#include "services/sessions/bunny_remote_files.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/sessions.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "util/error.h"

namespace quarn::services::sessions {

namespace {

models::Protocol protocol_of(const std::string& hosting_id) {
  for (const auto& config : services::config_store::load_hostings()) {
    if (config.id == hosting_id) return config.protocol;
  }
  throw Error("Hosting profile not found");
}

}  // namespace

void with_remote_files(const OpenSessions& open, const std::string& hosting_id,
                       const std::function<void(services::transfer::RemoteFiles&)>& fn) {
  switch (protocol_of(hosting_id)) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps:
      return with_connected_session<services::FtpSession>(
          open.ftp.sessions, hosting_id, kFtpNotConnected, [&](services::FtpSession& s) {
            FtpRemoteFiles remote(s);
            fn(remote);
          });
    case models::Protocol::Sftp:
      return with_connected_session<services::SftpSession>(
          open.sftp.sessions, hosting_id, kSftpNotConnected, [&](services::SftpSession& s) {
            SftpRemoteFiles remote(s);
            fn(remote);
          });
    case models::Protocol::BunnyStorage: {
      std::optional<services::BunnyStorageSession> found = copy_session(open.bunny_storage, hosting_id);
      if (!found) throw Error(kBunnyNotConnected);
      BunnyRemoteFiles remote(std::move(*found));
      return fn(remote);
    }
  }
  throw Error("Hosting profile not found");
}

}  // namespace quarn::services::sessions
