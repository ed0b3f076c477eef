#pragma once
#include <cstddef>
#include <string>

namespace quarn {

// Fills buf from the kernel's secure random source (getrandom).
void secure_random(void* buf, size_t len);
// A random UUID, version 4, lower-case hyphenated text.
std::string new_uuid_v4();
// n random characters from [A-Za-z0-9], as used in temporary names.
std::string random_alnum(size_t n);
// len random bytes as lower-case hexadecimal text.
std::string random_hex(size_t bytes);

}  // namespace quarn
