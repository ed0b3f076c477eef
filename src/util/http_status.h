#pragma once
// HTTP status codes as people read them.
#include <string>

namespace quarn {

// "{code} {reason}" with the standard reason phrase ("401 Unauthorized",
// "503 Service Unavailable"); "{code} <unknown status code>" for a code that
// has none.
std::string http_status_text(long code);

}  // namespace quarn
