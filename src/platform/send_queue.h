#pragma once
// What a connected socket still holds of the bytes written to it.
#include <cstdint>

namespace quarn::platform {

// The bytes written to the socket `fd` that the peer has not acknowledged yet
// (unsent, or sent and unacknowledged); 0 when the system cannot say.
uint64_t unacknowledged_bytes(int fd);

}  // namespace quarn::platform
