#pragma once
// The open session of a saved hosting, whatever its protocol, as the transfer
// layer's RemoteFiles adapter: the one way for code outside a protocol's own
// commands (the coding agent's bridge) to reach a session the user opened.
// It never connects and never reads a credential.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "services/sessions/endpoint.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "services/transfer/remote_files.h"

namespace quarn::services::sessions {

// The answers when the application holds no open session for a hosting.
inline constexpr const char* kFtpNotConnected = "FTP profile is not connected in Quarn";
inline constexpr const char* kSftpNotConnected = "SFTP profile is not connected in Quarn";
inline constexpr const char* kBunnyNotConnected = "Bunny Storage profile is not connected in Quarn";

// The session states of the three protocols.
struct OpenSessions {
  FtpState& ftp;
  SftpState& sftp;
  BunnyStorageState& bunny_storage;
};

// The session states kept in a registry of shared states (the application's
// handle, or anything else with `state<T>()`).
template <class Registry>
OpenSessions open_sessions(Registry& states) {
  return {states.template state<FtpState>(), states.template state<SftpState>(),
          states.template state<BunnyStorageState>()};
}

// Where the open session of `hosting_id` is connected now; nothing when the
// hosting has no open session. Throws the profile store's error, "Hosting
// profile not found" or the poisoned-lock text. (FTP and SFTP wait for the
// session's running operation, as every command on it does.)
std::optional<SessionEndpoint> open_session_endpoint(const OpenSessions& open, const std::string& hosting_id);

// Runs fn on the adapted session of `hosting_id`: FTP and SFTP with the
// protocol's session lock held for the whole call (so the session serves one
// operation at a time), Bunny Storage on a copy of its session (the lock held
// only for the copy). Throws the profile store's error, "Hosting profile not
// found", the protocol's "... profile is not connected in Quarn", the
// poisoned-lock text, or what fn throws.
void with_remote_files(const OpenSessions& open, const std::string& hosting_id,
                       const std::function<void(services::transfer::RemoteFiles&)>& fn);
// The same, telling fn where the session is connected while it runs (the
// session cannot be replaced meanwhile).
void with_remote_endpoint_files(
    const OpenSessions& open, const std::string& hosting_id,
    const std::function<void(services::transfer::RemoteFiles&, const SessionEndpoint&)>& fn);

// The same with fn's result, reached through the registry that holds the
// session states.
template <class Registry, class F>
auto with_remote(Registry& states, const std::string& hosting_id, F&& fn)
    -> decltype(fn(std::declval<services::transfer::RemoteFiles&>())) {
  using Result = decltype(fn(std::declval<services::transfer::RemoteFiles&>()));
  const OpenSessions open = open_sessions(states);
  if constexpr (std::is_void_v<Result>) {
    with_remote_files(open, hosting_id, [&](services::transfer::RemoteFiles& r) { fn(r); });
  } else {
    std::optional<Result> out;
    with_remote_files(open, hosting_id, [&](services::transfer::RemoteFiles& r) { out.emplace(fn(r)); });
    return std::move(*out);
  }
}

}  // namespace quarn::services::sessions
