#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "services/ftp_client.h"
#include "util/error.h"
#include "util/poison.h"

namespace quarn::commands::ftp {

// Open FTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run.
struct FtpState {
  Poisonable<std::map<std::string, std::shared_ptr<services::FtpSession>>> sessions;
};

// Runs `work` on the session of `hosting_id` with the state's lock held for
// the whole run. "poisoned lock: another task failed inside" when poisoned,
// "Not connected" when there is no session. An error result of `work` is
// answered after the lock is released, so that only a fault (anything but an
// Error) poisons the lock.
template <class F>
auto with_session(FtpState& state, const std::string& hosting_id, F&& work)
    -> std::invoke_result_t<F, services::FtpSession&> {
  using R = std::invoke_result_t<F, services::FtpSession&>;
  if constexpr (std::is_void_v<R>) {
    with_session(state, hosting_id, [&](services::FtpSession& s) {
      work(s);
      return true;
    });
  } else {
    std::optional<Error> failure;
    std::optional<R> result;
    {
      auto guard = state.sessions.lock();
      auto it = guard->find(hosting_id);
      if (it == guard->end()) {
        failure.emplace("Not connected");
      } else {
        try {
          result.emplace(work(*it->second));
        } catch (const Error& e) {
          failure.emplace(e);
        }
      }
    }
    if (failure) throw *failure;
    return std::move(*result);
  }
}

}  // namespace quarn::commands::ftp
