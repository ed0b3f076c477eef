/*
 * Builds the user's text of session failures and time-outs; TimedOut keeps its time-out so
 * with_step can follow the same sentence with the step that waited.
 */
#include "net/ssh/errors.h"

#include "util/net_timeouts.h"

namespace quarn::net::ssh {

namespace {

std::string timeout_text(std::chrono::milliseconds timeout) {
  return "SFTP server did not answer within " + std::to_string(util::timeout_seconds(timeout)) + " seconds";
}

}  // namespace

// For example, kAuthenticationFailed with "x" gives "[Session(-18)] x".
std::string session_error_text(SessionCode code, std::string_view message) {
  std::string out = "[Session(" + std::to_string(static_cast<int>(code)) + ")] ";
  out += message;
  return out;
}

TimedOut::TimedOut(std::chrono::milliseconds timeout) : Error(timeout_text(timeout)), timeout_(timeout) {}

std::string TimedOut::with_step(std::string_view step) const {
  std::string out = timeout_text(timeout_);
  out += ": ";
  out += step;
  return out;
}

}  // namespace quarn::net::ssh
