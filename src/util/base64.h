#pragma once
// Base64 with the standard alphabet (A-Z a-z 0-9 + /).
#include <optional>
#include <string>
#include <string_view>

namespace quarn::util {

// The text of `bytes`, padded with "=" to a multiple of four characters
// unless `pad` is false.
std::string encode_base64(std::string_view bytes, bool pad = true);

// The bytes of a padded text: a multiple of four characters of the standard
// alphabet, "=" only as the last one or two. None for anything else (white
// space included).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quarn::util
