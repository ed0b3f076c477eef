/*
 * Runs a callback against the remote files of a connected hosting profile, choosing the adapter by
 * the profile's protocol. FTP and FTPS share the FTP session table, and SFTP has its own; both run
 * the callback through with_connected_session. A Bunny Storage session is copied out of its table
 * under the lock and used after the lock is released.
 */
#include "commands/remote/with_remote.h"

#include "commands/bunny_storage/state.h"
#include "commands/bunny_storage/transfer_commands.h"
#include "commands/ftp/state.h"
#include "commands/ftp/transfer_commands.h"
#include "commands/remote/sessions.h"
#include "commands/sftp/state.h"
#include "commands/sftp/transfer_commands.h"
#include "lib/app.h"
#include "services/config_store.h"
#include "services/ftp_client.h"
#include "services/sftp_client.h"
#include "util/error.h"

namespace quarn::commands::remote {

namespace {

// Loads every saved profile on each call; an unknown id throws.
models::Protocol protocol_of(const std::string& hosting_id) {
  for (const auto& config : services::config_store::load_hostings()) {
    if (config.id == hosting_id) return config.protocol;
  }
  throw Error("Hosting profile not found");
}

}  // namespace

void with_remote_files(App& app, const std::string& hosting_id,
                       const std::function<void(services::transfer::RemoteFiles&)>& fn) {
  switch (protocol_of(hosting_id)) {
    case models::Protocol::Ftp:
    case models::Protocol::Ftps:
      return with_connected_session<services::FtpSession>(
          app.state<ftp::FtpState>().sessions, hosting_id, kFtpNotConnected, [&](services::FtpSession& s) {
            // The adapter lives only while fn runs; its destructor hands the session back the
            // cancel it had before.
            ftp::FtpRemoteFiles remote(s);
            fn(remote);
          });
    case models::Protocol::Sftp:
      return with_connected_session<services::SftpSession>(
          app.state<sftp::SftpState>().sessions, hosting_id, kSftpNotConnected, [&](services::SftpSession& s) {
            sftp::SftpRemoteFiles remote(s);
            fn(remote);
          });
    case models::Protocol::BunnyStorage: {
      // The session is copied under the lock and used after it is released, so a long transfer
      // does not hold the table.
      std::optional<services::BunnyStorageSession> found;
      {
        auto guard = app.state<bunny_storage::BunnyStorageState>().sessions.lock();
        auto it = guard->find(hosting_id);
        if (it != guard->end()) found = it->second;
      }
      if (!found) throw Error(kBunnyNotConnected);
      bunny_storage::BunnyRemoteFiles remote(std::move(*found));
      return fn(remote);
    }
  }
  // Reached only for a protocol value that no case above handles.
  throw Error("Hosting profile not found");
}

}  // namespace quarn::commands::remote
