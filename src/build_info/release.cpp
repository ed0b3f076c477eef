/*
 * Exposes build-time constants as C strings. The build must define the version. A missing updater
 * endpoint or public key compiles to an empty string.
 */
#include "lib/build_info.h"

#ifndef QUARN_BUILD_VERSION
#error "QUARN_BUILD_VERSION must be defined by the build"
#endif
#ifndef QUARN_UPDATER_ENDPOINT
#define QUARN_UPDATER_ENDPOINT ""
#endif
#ifndef QUARN_UPDATER_PUBKEY
#define QUARN_UPDATER_PUBKEY ""
#endif

namespace quarn::build_info {

const char* version() { return QUARN_BUILD_VERSION; }
const char* updater_endpoint() { return QUARN_UPDATER_ENDPOINT; }
const char* updater_public_key() { return QUARN_UPDATER_PUBKEY; }

}  // namespace quarn::build_info
