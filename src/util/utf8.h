#pragma once
#include <string>
#include <string_view>

namespace quarn {

// Valid UTF-8 stays as it is; each maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Length of the longest prefix that is valid UTF-8.
size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace quarn
