#pragma once
// JSON for the command channel. Values are ordered (object keys keep the order
// in which they were written or read). `parse_json_strict` keeps a repeated
// key of an object as a second member, so that record readers can answer
// "duplicate field `{}`" as the command boundary requires.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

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

// The fields of a record, given either as an object (by name, in any order;
// other names are skipped, a name given twice fails with "duplicate field
// `{}`") or as an array of its values in field order (at least `min_in_array`
// of them, at most all). A field not given is a null pointer; see
// required_field. Any other value fails with "invalid type: {}, expected
// {record}", e.g. record "struct SaveAiSettings".
template <size_t N>
std::array<const Json*, N> record_fields(const Json& value, const std::array<const char*, N>& names,
                                         std::string_view record, size_t min_in_array = N);

// The field, or Error("missing field `{name}`") when it was not given.
const Json& required_field(const Json* field, const char* name);

// Walks the members of an object in order, duplicates included.
template <class F>
void for_each_member(const Json& obj, F&& f) {
  for (auto it = obj.begin(); it != obj.end(); ++it) f(it.key(), it.value());
}

namespace detail {
[[noreturn]] void fail_duplicate_field(const char* name);
[[noreturn]] void fail_record_length(size_t n, std::string_view record, size_t fields);
}  // namespace detail

template <size_t N>
std::array<const Json*, N> record_fields(const Json& value, const std::array<const char*, N>& names,
                                         std::string_view record, size_t min_in_array) {
  std::array<const Json*, N> out{};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (size_t i = 0; i < N; ++i) {
        if (it.key() != names[i]) continue;
        if (out[i]) detail::fail_duplicate_field(names[i]);
        out[i] = &it.value();
      }
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < min_in_array || value.size() > N) {
      detail::fail_record_length(value.size(), record, N);
    }
    for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  throw Error(invalid_type_text(value, record));
}

}  // namespace quarn
