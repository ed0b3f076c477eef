#pragma once
// Runs a piece of a test as the unprivileged user nobody (65534), for the
// cases a root test run would otherwise bypass (unreadable folders, files
// that cannot be written or given away).
#include <functional>
#include <string>

namespace quarn::test {

// Forks; the child drops its groups, group and user to 65534, runs `f` and
// hands back the text it answered. Call it from a single-threaded test. When
// privileges cannot be dropped the answer is "cannot drop privileges".
std::string run_as_nobody(const std::function<std::string()>& f);

}  // namespace quarn::test
