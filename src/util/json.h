#pragma once
// JSON for the command channel. Values are ordered (object keys keep the order
// in which they were written or read). `parse_json_strict` keeps a repeated
// key of an object as a second member, so that record readers can answer
// "duplicate field `{}`" as the command boundary requires.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn {

using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in a JSON text that comes from
// outside the process (invocation bodies, bridge requests, settings files,
// feeds): 127 levels. The container that would open level 128 is refused while
// parsing, before any value is built, with
//   "recursion limit exceeded at line {} column {}"
// (the position of its '[' or '{', line and column counted from 1). Values
// read under this limit can be walked, copied and written recursively
// without exhausting the stack.
inline constexpr size_t kJsonDepthLimit = 128;

// Parses text; repeated object keys are kept (in order). Throws Error with the
// parser's message on malformed text, and the text above when the nesting
// reaches `depth_limit`.
Json parse_json_strict(std::string_view text, size_t depth_limit = kJsonDepthLimit);

// Compact text of a value (no blanks), as sent over the channel.
std::string to_json_text(const Json& value);

// The value, or null when there is none (how an absent optional field is sent).
template <typename T>
Json json_or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// serde-style description of a JSON value's kind for error texts:
// `string "x"`, `integer `5``, `floating point `2.5``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string describe_json_kind(const Json& value);

// "invalid type: {}, expected {}".
std::string invalid_type_text(const Json& value, std::string_view expected);

// Readers of single values with serde's texts. Each throws Error(inner text).
std::string read_string(const Json& v);
bool read_bool(const Json& v);
uint16_t read_u16(const Json& v);
uint8_t read_u8(const Json& v);
uint32_t read_u32(const Json& v);
uint64_t read_u64(const Json& v);
int64_t read_i64(const Json& v);
std::vector<std::string> read_string_array(const Json& v);

// "invalid length {n}, expected {expected}".
std::string invalid_length_text(size_t n, std::string_view expected);

// Walks the members of an object in order, duplicates included.
template <class F>
void for_each_member(const Json& obj, F&& f) {
  for (auto it = obj.begin(); it != obj.end(); ++it) f(it.key(), it.value());
}

}  // namespace quarn
