#pragma once
// The floor of the agent's masking. A line of text that holds one of the
// words "password", "secret", "token", "api_key", "apikey" or "access_key"
// (ASCII case ignored) is shown as "{text before its first '='}=[masked]"
// (that text trimmed) or, without an '=', as "[masked secret-like line]",
// whatever its value looks like: letters only, a placeholder, a reference or
// a call. The finer masks of values run first and may mask more on any
// line; the floor is then taken over what they left (its text before '='
// is the masked line's), so that nothing they do leaves such a line below
// it.
#include <array>
#include <string>
#include <string_view>

namespace quarn::commands::codex {

// The words of the floor, in the order they are tested.
inline constexpr std::array<std::string_view, 6> kFloorWords = {"password", "secret", "token",
                                                                "api_key",  "apikey", "access_key"};

// Whether a text holds one of the words of the floor, ASCII case ignored.
bool holds_secret_word(std::string_view text);

// The floor's mask of a line: the blanks and tabs that indent it, then the
// text before its first '=' (trimmed) followed by "=[masked]", or "[masked
// secret-like line]" when it has no '='.
std::string floor_mask(std::string_view line);

// What is shown for `line` once later stages made `shown` of it: the floor's
// mask of `shown` when `line` holds a word of the floor, else `shown`.
std::string hold_to_floor(std::string_view line, std::string shown);

}  // namespace quarn::commands::codex
