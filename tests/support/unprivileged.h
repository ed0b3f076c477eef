#pragma once
// Runs a piece of a test as an unprivileged user: root, which the kernel lets
// past every permission check, drops to another account; anyone else already
// is unprivileged. Tests that need a refusal make it with modes that deny the
// owner as well as others (chmod on their own files), so it holds either way.
#include <functional>
#include <string>

namespace quarn::test {

inline constexpr unsigned kNobodyId = 65534;

// Runs `body` in a forked child that has dropped to uid/gid 65534 with no
// supplementary groups when it was root (as it is otherwise), and answers the
// text the body returned (or "exception: {what}" when it threw).
std::string run_unprivileged(const std::function<std::string()>& body);

}  // namespace quarn::test
