#pragma once
// Reads a command's arguments from its JSON object, one key at a time, in the
// order of the command table. The first failure throws an Error whose text is
// "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace quarn {

class Args {
 public:
  Args(const Json& object, std::string command) : object_(object), command_(std::move(command)) {}

  const std::string& command() const { return command_; }

  std::string text(const char* key) { return required(key, read_string); }
  std::optional<std::string> opt_text(const char* key) { return optional(key, read_string); }
  bool boolean(const char* key) { return required(key, read_bool); }
  std::optional<bool> opt_bool(const char* key) { return optional(key, read_bool); }
  uint16_t u16(const char* key) { return required(key, read_u16); }
  uint64_t u64(const char* key) { return required(key, read_u64); }
  std::optional<uint64_t> opt_u64(const char* key) { return optional(key, read_u64); }
  std::vector<std::string> text_array(const char* key) { return required(key, read_string_array); }
  std::optional<std::vector<std::string>> opt_text_array(const char* key) {
    return optional(key, read_string_array);
  }

  // A record read by its own reader (which throws Error with the inner text).
  template <class F>
  auto record(const char* key, F&& reader) -> decltype(reader(std::declval<const Json&>())) {
    return required(key, reader);
  }
  template <class F>
  auto opt_record(const char* key, F&& reader)
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    return optional(key, reader);
  }
  // The raw value of a required key (present and checked not missing).
  Json raw(const char* key) {
    return required(key, [](const Json& v) { return v; });
  }

  [[noreturn]] void fail(const char* key, const std::string& reason) const;

 private:
  const Json* find(const char* key) const;

  template <class F>
  auto required(const char* key, F&& reader) -> decltype(reader(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) fail(key, "command " + command_ + " missing required key " + key);
    try {
      return reader(*v);
    } catch (const Error& e) {
      fail(key, e.text());
    }
  }
  template <class F>
  auto optional(const char* key, F&& reader)
      -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    try {
      return reader(*v);
    } catch (const Error& e) {
      fail(key, e.text());
    }
  }

  const Json& object_;
  std::string command_;
};

}  // namespace quarn
