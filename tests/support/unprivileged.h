#pragma once
// Runs a piece of a test as an unprivileged user, so that permission
// refusals happen even when the tests run as root (as CI does).
#include <functional>
#include <string>

namespace quarn::test {

inline constexpr unsigned kNobodyId = 65534;

// Runs `fn` in a forked child that dropped to uid/gid 65534 (when running as
// root; otherwise as the current user) and answers what it returned, or the
// text of the quarn::Error it threw prefixed by "error: ".
std::string run_unprivileged(const std::function<std::string()>& fn);

}  // namespace quarn::test
