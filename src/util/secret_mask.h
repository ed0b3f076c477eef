#pragma once
// Hiding a key (an API key, an access key) in a text that may quote it back:
// a service's error page or a client library's failure text. The key is
// found in every form a server may echo it:
//   - as written;
//   - escaped inside a JSON string, in any mix of escapes (\uXXXX in upper
//     or lower case hexadecimal, \" \\ \/ and the like), percent-encoded in
//     either case, or form-encoded (+ for a blank);
//   - as base64 (standard or URL alphabet, padded or not), at any byte
//     alignment inside a longer encoded text;
//   - and any quote of 12 or more of its characters in a row, in those
//     forms (a key shorter than that only whole).
// Each stretch of the text that carries it is replaced by `mask`.
#include <string>
#include <string_view>

namespace quarn::util {

// The longest run of a key's characters a text may show.
inline constexpr size_t kSecretQuoteChars = 11;

std::string mask_secret(std::string_view text, std::string_view secret, std::string_view mask = "[masked]");

}  // namespace quarn::util
