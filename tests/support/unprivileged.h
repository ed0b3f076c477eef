#pragma once
// Runs a piece of a test as an unprivileged user (tests run as root, which the
// kernel lets past every permission check).
#include <functional>
#include <string>

namespace quarn::test {

inline constexpr unsigned kNobodyId = 65534;

// Runs `body` in a forked child that has dropped to uid/gid 65534 with no
// supplementary groups, and answers the text the body returned (or
// "exception: {what}" when it threw).
std::string run_unprivileged(const std::function<std::string()>& body);

}  // namespace quarn::test
