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

// Parses text; repeated object keys are kept (in order). Throws Error with the
// parser's message on malformed text.
Json parse_json_strict(std::string_view text);

// Compact text of a value (no blanks), as sent over the channel.
std::string to_json_text(const Json& value);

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
