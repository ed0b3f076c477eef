#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "services/sessions/sessions.h"
#include "util/poison.h"

namespace quarn::services {
class SftpSession;
}

namespace quarn::services::sessions {

// Open SFTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run, so one session never serves two operations at once.
struct SftpState {
  Poisonable<SessionMap<services::SftpSession>> sessions;

  // Runs fn(session) with the lock held for the whole call (see
  // with_session in sessions.h).
  template <class F>
  auto with_session(const std::string& hosting_id, F&& fn) -> decltype(fn(std::declval<services::SftpSession&>())) {
    return services::sessions::with_session<services::SftpSession>(sessions, hosting_id, std::forward<F>(fn));
  }
};

}  // namespace quarn::services::sessions
