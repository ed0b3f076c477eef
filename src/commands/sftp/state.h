#pragma once
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "util/error.h"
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

  // Runs fn(session) with the lock held for the whole call. Throws the
  // poisoned-lock text, or "Not connected" when the id has no session. An
  // error result of fn is rethrown after the lock is released, so only an
  // abnormal failure (any other exception) poisons the lock.
  template <class F>
  auto with_session(const std::string& hosting_id, F&& fn) -> decltype(fn(std::declval<services::SftpSession&>())) {
    std::optional<Error> failure;
    {
      auto guard = sessions.lock();
      auto it = guard->find(hosting_id);
      if (it == guard->end()) {
        failure.emplace("Not connected");
      } else {
        try {
          return fn(*it->second);
        } catch (const Error& e) {
          failure.emplace(e);
        }
      }
    }
    throw std::move(*failure);
  }
};

}  // namespace quarn::commands::sftp
