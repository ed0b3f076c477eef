// Build values of the self-update test programs: the feed and the key come
// from the test's environment. Only these test programs read them.
#include <cstdlib>

#include "lib/build_info.h"

namespace quarn::build_info {

const char* version() { return QUARN_TEST_APP_VERSION; }

const char* updater_endpoint() {
  const char* v = std::getenv("QUARN_TEST_UPDATER_ENDPOINT");
  return v ? v : "";
}

const char* updater_public_key() {
  const char* v = std::getenv("QUARN_TEST_UPDATER_PUBKEY");
  return v ? v : "";
}

}  // namespace quarn::build_info
