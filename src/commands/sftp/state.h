#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "commands/remote/sessions.h"
#include "util/poison.h"

namespace quarn::services {
class SftpSession;
}

namespace quarn::commands::sftp {

using SessionMap = std::map<std::string, std::shared_ptr<services::SftpSession>>;

// Open SFTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run, so one session never serves two operations at once.
struct SftpState {
  Poisonable<SessionMap> sessions;

  // Runs fn(session) with the lock held for the whole call (see
  // remote::with_session).
  template <class F>
  auto with_session(const std::string& hosting_id, F&& fn) -> decltype(fn(std::declval<services::SftpSession&>())) {
    return remote::with_session<services::SftpSession>(sessions, hosting_id, std::forward<F>(fn));
  }
};

}  // namespace quarn::commands::sftp
