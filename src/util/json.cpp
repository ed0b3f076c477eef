/*
 * Parses JSON through a SAX builder that keeps repeated keys and refuses over-deep nesting, then
 * turns parse and type failures into serde-style English texts. The builder keeps a stack of open
 * containers: each finished value goes into the innermost one, or becomes the root when the stack
 * is empty. The single-value readers check a value's kind and range and throw Error with those
 * texts.
 */
#include "util/json.h"

#include <cmath>
#include <limits>

#include "util/error.h"

namespace quarn {
namespace {

// A SAX builder that appends a repeated key as a second member instead of
// overwriting the first, and stops at the container that would nest too deep.
class StrictBuilder {
 public:
  explicit StrictBuilder(size_t depth_limit) : depth_limit_(depth_limit) {}

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    stack_.push_back(Frame{Json::object(), {}, true});
    return true;
  }
  // The key waits in the frame until its value arrives through put, which moves it into the new
  // member.
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    stack_.push_back(Frame{Json::array(), {}, false});
    return true;
  }
  bool end_array() { return close(); }
  // Keeps the library's message for parse_json_strict; returning false stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
  std::string error;
  // Set when parsing stopped at a container too deep: which container it was,
  // counting every '[' and '{' of the text from 1.
  size_t too_deep_at = 0;

 private:
  struct Frame {
    Json value;
    std::string key;
    bool is_object;
  };
  std::vector<Frame> stack_;
  size_t depth_limit_;
  // Counts every container opened so far, the refused one included, so that too_deep_at can name
  // it by position.
  size_t opened_ = 0;

  bool enter() {
    ++opened_;
    // With the default limit of 128, a container opened on a stack of 126 makes level 127 and is
    // taken; one opened on a stack of 127 is refused, so 127 levels is the most.
    if (stack_.size() + 1 < depth_limit_) return true;
    too_deep_at = opened_;
    return false;
  }

  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      auto& obj = f.value.get_ref<Json::object_t&>();
      // ordered_map derives from a vector of pairs: append even when the key repeats.
      using Base = std::vector<std::pair<const std::string, Json>>;
      static_cast<Base&>(obj).emplace_back(std::move(f.key), std::move(v));
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    // The frame is moved out before the pop so that its value survives to be placed in the parent,
    // or made the root.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(f.value));
  }
};

std::string trim_float(double d) {
  // Whole finite values below 1e15 print with one decimal, so 21 comes out as "21.0"; others, such
  // as 2.5 or 1e20, use the library's own rendering.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    // serde prints 21.0 for a whole float.
    char buf[64];
    snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  Json j(d);
  return j.dump();
}

[[noreturn]] void invalid_value(const Json& v, std::string_view expected) {
  std::string s = "invalid value: ";
  s += describe_json_kind(v);
  s += ", expected ";
  s += expected;
  throw Error(s);
}

template <class T>
T read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // A value above the target's range, 300 for u8, gives "invalid value: integer `300`, expected
    // u8".
    if (u > std::numeric_limits<T>::max()) invalid_value(v, name);
    return static_cast<T>(u);
  }
  // Unsigned is tested first, so an integer reaching here is signed; any other kind, such as a
  // float or a string, gets the invalid type text instead.
  if (v.is_number_integer()) invalid_value(v, name);  // negative
  throw Error(invalid_type_text(v, name));
}

// "recursion limit exceeded at line {} column {}" for the n-th '[' or '{' of
// the text outside strings. The parser accepted everything before it, so a
// plain scan of strings and escapes finds it.
[[noreturn]] void too_deep(std::string_view text, size_t n) {
  size_t line = 1, line_start = 0, seen = 0, i = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash skips the next byte, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if ((c == '[' || c == '{') && ++seen == n) {
      break;
    }
  }
  throw Error("recursion limit exceeded at line " + std::to_string(line) + " column " +
              std::to_string(i - line_start + 1));
}

}  // namespace

Json parse_json_strict(std::string_view text, size_t depth_limit) {
  StrictBuilder b(depth_limit);
  // The last argument asks for strict parsing, so any text after the first value is an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  // Checked before ok: the refused container also makes sax_parse fail, and in that case error
  // holds no message.
  if (b.too_deep_at) too_deep(text, b.too_deep_at);
  if (!ok) throw Error(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

std::string to_json_text(const Json& value) {
  // Compact output (indent -1), non-ASCII left as is, and invalid UTF-8 replaced by U+FFFD instead
  // of throwing.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string describe_json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + trim_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  std::string s = "invalid type: ";
  s += describe_json_kind(value);
  s += ", expected ";
  s += expected;
  return s;
}

std::string read_string(const Json& v) {
  if (!v.is_string()) throw Error(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw Error(invalid_type_text(v, "a boolean"));
  return v.get<bool>();
}

uint8_t read_u8(const Json& v) { return read_unsigned<uint8_t>(v, "u8"); }
uint16_t read_u16(const Json& v) { return read_unsigned<uint16_t>(v, "u16"); }
uint32_t read_u32(const Json& v) { return read_unsigned<uint32_t>(v, "u32"); }
uint64_t read_u64(const Json& v) { return read_unsigned<uint64_t>(v, "u64"); }

int64_t read_i64(const Json& v) {
  // A signed integer passes as is; an unsigned one passes only up to INT64_MAX, so 2^63 is an
  // invalid value.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) invalid_value(v, "i64");
    return static_cast<int64_t>(u);
  }
  throw Error(invalid_type_text(v, "i64"));
}

std::vector<std::string> read_string_array(const Json& v) {
  if (!v.is_array()) throw Error(invalid_type_text(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first element that is not a string fails the whole array with that element's invalid type
  // text.
  for (const auto& e : v) out.push_back(read_string(e));
  return out;
}

std::string invalid_length_text(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

}  // namespace quarn
