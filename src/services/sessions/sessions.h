#pragma once
// The open sessions of a remote protocol (FTP, SFTP), by hosting id.
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/poison.h"

namespace quarn::services::sessions {

template <class Session>
using SessionMap = std::map<std::string, std::shared_ptr<Session>>;

// Runs work(session) for `hosting_id` with the lock held for the whole call,
// so one session never serves two operations at once. Throws the
// poisoned-lock text, or `not_connected` when the id has no session. An error
// result of work is rethrown after the lock is released, so only an abnormal
// failure (any other exception) poisons the lock.
template <class Session, class F>
auto with_connected_session(Poisonable<SessionMap<Session>>& sessions, const std::string& hosting_id,
                            std::string_view not_connected, F&& work) -> decltype(work(std::declval<Session&>())) {
  // The error as it was thrown (a kind of Error that callers tell apart
  // stays that kind).
  std::exception_ptr failure;
  {
    auto guard = sessions.lock();
    auto it = guard->find(hosting_id);
    if (it == guard->end()) {
      failure = std::make_exception_ptr(Error(std::string(not_connected)));
    } else {
      try {
        return work(*it->second);
      } catch (const Error&) {
        failure = std::current_exception();
      }
    }
  }
  std::rethrow_exception(failure);
}

// The same, answering "Not connected" for an id without a session.
template <class Session, class F>
auto with_session(Poisonable<SessionMap<Session>>& sessions, const std::string& hosting_id, F&& work)
    -> decltype(work(std::declval<Session&>())) {
  return with_connected_session<Session>(sessions, hosting_id, "Not connected", std::forward<F>(work));
}

}  // namespace quarn::services::sessions
