#pragma once
// Failures of the SSH connection and of the SFTP layer on top of it, each with
// the text the user sees inside the session's own messages.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quarn::net::ssh {

// Codes of session-level failures, shown as "[Session(code)] ..."; the numbers
// are the ones SSH clients of this family have long reported, so a user's
// "[Session(-18)]" keeps meaning a refused login.
enum class SessionCode : int {
  kSocketNone = -1,
  kAlloc = -6,
  kKeyExchange = -5,
  kSocketSend = -7,
  kSocketDisconnect = -13,
  kProtocol = -14,
  kFile = -16,
  kAuthenticationFailed = -18,
  kChannelFailure = -21,
  kChannelClosed = -26,
  kSftpProtocol = -31,
  kSocketRecv = -43,
  kKnownHosts = -46,
};

// "[Session({code})] {message}".
std::string session_error_text(SessionCode code, std::string_view message);

// A failure the server side caused or reported: the session errors below and
// the SFTP status errors. Callers put the step that failed in front of it.
class RemoteFailure : public Error {
 public:
  using Error::Error;
};

// A failure of the connection, the SSH layer or the SFTP framing.
class SessionError : public RemoteFailure {
 public:
  SessionError(SessionCode code, std::string_view message)
      : RemoteFailure(session_error_text(code, message)), code_(code) {}
  SessionCode code() const { return code_; }

 private:
  SessionCode code_;
};

// Nothing moved on the connection for the whole I/O time-out. The connection
// is dead afterwards; `with_step` gives the user's message for the step that
// was waiting.
class TimedOut : public Error {
 public:
  explicit TimedOut(std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const { return timeout_; }
  // "SFTP server did not answer within {N} seconds: {step}".
  std::string with_step(std::string_view step) const;

 private:
  std::chrono::milliseconds timeout_;
};

// The transfer's cancel flag was found set: "Transfer cancelled".
class Cancelled : public Error {
 public:
  Cancelled() : Error("Transfer cancelled") {}
};

}  // namespace quarn::net::ssh
