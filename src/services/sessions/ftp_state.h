#pragma once
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "services/ftp_client.h"
#include "services/sessions/sessions.h"
#include "util/poison.h"

namespace quarn::services::sessions {

// Open FTP sessions by hosting id. Every command on an open session holds the
// lock for its whole run.
struct FtpState {
  Poisonable<std::map<std::string, std::shared_ptr<services::FtpSession>>> sessions;
};

// Runs `work` on the session of `hosting_id` with the state's lock held for
// the whole run (see with_session in sessions.h).
template <class F>
auto with_session(FtpState& state, const std::string& hosting_id, F&& work)
    -> std::invoke_result_t<F, services::FtpSession&> {
  return services::sessions::with_session<services::FtpSession>(state.sessions, hosting_id, std::forward<F>(work));
}

}  // namespace quarn::services::sessions
