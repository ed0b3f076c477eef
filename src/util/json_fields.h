#pragma once
// Reading a record's fields from a command argument the way the command
// boundary requires: an object's members by name (a repeated name is refused
// as "duplicate field `{}`", unknown names are ignored) or an array's elements
// by position; `need` then reports a missing field as "missing field `{}`".
#include <array>
#include <cstddef>
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace quarn {

// The fields named, in that order (null where absent). `type_name` is the
// record's name in error texts ("struct Settings"); `skip_in_array` leading
// array elements are not fields (a variant's tag).
template <size_t N>
std::array<const Json*, N> read_fields(const Json& value, const std::array<const char*, N>& names,
                                       const char* type_name, size_t skip_in_array = 0) {
  std::array<const Json*, N> out{};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (size_t i = 0; i < N; ++i) {
        if (it.key() != names[i]) continue;
        if (out[i]) throw Error(std::string("duplicate field `") + names[i] + "`");
        out[i] = &it.value();
      }
    }
    return out;
  }
  if (value.is_array()) {
    for (size_t i = 0; i < N && i + skip_in_array < value.size(); ++i) out[i] = &value[i + skip_in_array];
    if (value.size() > N + skip_in_array) {
      throw Error("invalid length " + std::to_string(value.size()) + ", expected " + type_name + " with " +
                  std::to_string(N + skip_in_array) + " elements");
    }
    return out;
  }
  throw Error(invalid_type_text(value, std::string(type_name)));
}

// The field, or "missing field `{name}`".
inline const Json& need(const Json* field, const char* name) {
  if (!field) throw Error(std::string("missing field `") + name + "`");
  return *field;
}

}  // namespace quarn
