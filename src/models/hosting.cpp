#include "models/hosting.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "util/error.h"
#include "util/json.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace quarn::models {

namespace {

// --- Fields -------------------------------------------------------------------

enum Field { kId, kName, kHost, kPort, kUsername, kPassword, kProtocol, kUseTls, kSshKeyPath, kStorageZoneName, kPullZoneUrl };

constexpr const char* kFieldKeys[] = {"id",       "name",   "host",        "port",            "username",   "password",
                                      "protocol", "useTls", "sshKeyPath", "storageZoneName", "pullZoneUrl"};

// The fields of one record kind in declaration order; the first `required`
// ones must be present, the others have defaults.
struct Shape {
  const char* expecting;
  const char* expecting_elements;
  std::vector<Field> fields;
  size_t required;
};

const Shape kConfigShape{"struct HostingConfig",
                         "struct HostingConfig with 11 elements",
                         {kId, kName, kHost, kPort, kUsername, kPassword, kProtocol, kUseTls, kSshKeyPath,
                          kStorageZoneName, kPullZoneUrl},
                         7};

const Shape kStoredShape{"struct StoredHostingConfig",
                         "struct StoredHostingConfig with 10 elements",
                         {kId, kName, kHost, kPort, kUsername, kProtocol, kUseTls, kSshKeyPath, kStorageZoneName,
                          kPullZoneUrl},
                         6};

// Position of a key in the shape, or -1 for a key the record does not know.
int field_slot(const Shape& shape, std::string_view key) {
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    if (key == kFieldKeys[shape.fields[i]]) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

// Sets one field of the record from a JSON value; throws the reader's text.
void assign(HostingConfig& c, Field f, const Json& v) {
  switch (f) {
    case kId: c.id = read_string(v); break;
    case kName: c.name = read_string(v); break;
    case kHost: c.host = read_string(v); break;
    case kPort: c.port = read_u16(v); break;
    case kUsername: c.username = read_string(v); break;
    case kPassword: c.password = read_string(v); break;
    case kProtocol: c.protocol = read_protocol(v); break;
    case kUseTls: c.use_tls = read_bool(v); break;
    case kSshKeyPath: c.ssh_key_path = read_optional_text(v); break;
    case kStorageZoneName: c.storage_zone_name = read_optional_text(v); break;
    case kPullZoneUrl: c.pull_zone_url = read_optional_text(v); break;
  }
}

std::string missing_field_text(const Shape& shape, const bool* seen) {
  for (size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) return std::string("missing field `") + kFieldKeys[shape.fields[i]] + "`";
  }
  return {};
}

std::string duplicate_field_text(Field f) { return std::string("duplicate field `") + kFieldKeys[f] + "`"; }

std::string invalid_length_text(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

constexpr const char* kFewerElements = "fewer elements in array";

// Reads a record from a parsed JSON value (command arguments).
HostingConfig read_record(const Json& v, const Shape& shape) {
  HostingConfig c;
  if (v.is_object()) {
    bool seen[11] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      int slot = field_slot(shape, it.key());
      if (slot < 0) continue;
      if (seen[slot]) throw Error(duplicate_field_text(shape.fields[slot]));
      seen[slot] = true;
      assign(c, shape.fields[slot], it.value());
    }
    if (auto missing = missing_field_text(shape, seen); !missing.empty()) throw Error(missing);
    return c;
  }
  if (v.is_array()) {
    size_t n = v.size();
    for (size_t i = 0; i < n && i < shape.fields.size(); ++i) assign(c, shape.fields[i], v[i]);
    if (n < shape.required) throw Error(invalid_length_text(n, shape.expecting_elements));
    if (n > shape.fields.size()) throw Error(invalid_length_text(n, kFewerElements));
    return c;
  }
  throw Error(invalid_type_text(v, shape.expecting));
}

// --- The profiles file's reader ----------------------------------------------

// A reader over the file's text that reports failures with the line and the
// column (bytes into the line) where they were found.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  std::vector<StoredHostingConfig> read_list() {
    std::vector<StoredHostingConfig> out;
    skip_ws();
    if (peek() != '[') fail_invalid_type("a sequence");
    ++i_;
    bool first = true;
    while (has_next_element(first)) out.push_back(to_stored(read_stored_record()));
    ++i_;  // ']'
    skip_ws();
    if (i_ < s_.size()) fail_peek("trailing characters");
    return out;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 1;

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  [[noreturn]] void fail_at(size_t index, const std::string& reason) const {
    size_t line_start = 0;
    size_t line = 1;
    for (size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    throw Error(reason + " at line " + std::to_string(line) + " column " + std::to_string(index - line_start));
  }
  // At the bytes read so far.
  [[noreturn]] void fail(const std::string& reason) const { fail_at(i_, reason); }
  // Including the byte that was looked at.
  [[noreturn]] void fail_peek(const std::string& reason) const { fail_at(std::min(i_ + 1, s_.size()), reason); }

  // The value here is not what the reader expects: name what it is.
  [[noreturn]] void fail_invalid_type(std::string_view expected) {
    int c = peek();
    if (c < 0) fail_peek("EOF while parsing a value");
    if (c == '[') fail(invalid_type_text(Json::array(), expected));
    if (c == '{') fail(invalid_type_text(Json::object(), expected));
    if (!starts_value(c)) fail_peek("expected value");
    Json v = read_value();
    fail(invalid_type_text(v, expected));
  }

  static bool starts_value(int c) {
    return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n' || c == '[' ||
           c == '{';
  }

  // Before each element of an array: false at its ']' (not consumed).
  bool has_next_element(bool& first) {
    skip_ws();
    int c = peek();
    if (c < 0) fail_peek("EOF while parsing a list");
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') fail_peek("expected `,` or `]`");
    ++i_;
    skip_ws();
    c = peek();
    if (c == ']') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing a value");
    return true;
  }

  // Before each key of an object: false at its '}' (not consumed).
  bool has_next_key(bool& first) {
    skip_ws();
    int c = peek();
    if (c < 0) fail_peek("EOF while parsing an object");
    if (c == '}') return false;
    if (!first) {
      if (c != ',') fail_peek("expected `,` or `}`");
      ++i_;
      skip_ws();
      c = peek();
      if (c == '}') fail_peek("trailing comma");
      if (c < 0) fail_peek("EOF while parsing a value");
    }
    first = false;
    if (c != '"') fail_peek("key must be a string");
    return true;
  }

  void expect_colon() {
    skip_ws();
    int c = peek();
    if (c < 0) fail_peek("EOF while parsing an object");
    if (c != ':') fail_peek("expected `:`");
    ++i_;
  }

  HostingConfig read_stored_record() {
    const Shape& shape = kStoredShape;
    HostingConfig c;
    skip_ws();
    int ch = peek();
    if (ch == '{') {
      ++i_;
      enter();
      bool seen[11] = {};
      bool first = true;
      while (has_next_key(first)) {
        std::string key = read_string_token();
        int slot = field_slot(shape, key);
        if (slot >= 0 && seen[slot]) {
          skip_ws();
          fail(duplicate_field_text(shape.fields[slot]));
        }
        expect_colon();
        if (slot < 0) {
          (void)read_value();
          continue;
        }
        seen[slot] = true;
        read_field(c, shape.fields[slot]);
      }
      ++i_;  // '}'
      leave();
      if (auto missing = missing_field_text(shape, seen); !missing.empty()) fail(missing);
      return c;
    }
    if (ch == '[') {
      ++i_;
      enter();
      bool first = true;
      size_t n = 0;
      while (n < shape.fields.size() && has_next_element(first)) read_field(c, shape.fields[n++]);
      if (n == shape.fields.size()) {
        size_t total = n;
        while (has_next_element(first)) {
          (void)read_value();
          ++total;
        }
        ++i_;  // ']'
        leave();
        if (total > n) fail(invalid_length_text(total, kFewerElements));
        return c;
      }
      ++i_;  // ']'
      leave();
      if (n < shape.required) fail(invalid_length_text(n, shape.expecting_elements));
      return c;
    }
    fail_invalid_type(shape.expecting);
  }

  // One field's value; every field holds a single value, never a list or a map.
  void read_field(HostingConfig& c, Field f) {
    skip_ws();
    int ch = peek();
    if (ch < 0) fail_peek("EOF while parsing a value");
    if (!starts_value(ch)) fail_peek("expected value");
    // No field takes a list or a map: refuse one where it starts, in the
    // field reader's own words, without reading it.
    const bool nested = ch == '[' || ch == '{';
    Json v = nested ? (ch == '[' ? Json::array() : Json::object()) : read_value();
    try {
      assign(c, f, v);
    } catch (const Error& e) {
      fail(e.text());
    }
  }

  void enter() {
    if (++depth_ >= static_cast<int>(kJsonDepthLimit)) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

  // Any JSON value, checked fully.
  Json read_value() {
    skip_ws();
    int c = peek();
    if (c < 0) fail_peek("EOF while parsing a value");
    switch (c) {
      case '"': return Json(read_string_token());
      case 't': read_ident("true"); return Json(true);
      case 'f': read_ident("false"); return Json(false);
      case 'n': read_ident("null"); return Json(nullptr);
      case '[': {
        ++i_;
        enter();
        Json arr = Json::array();
        bool first = true;
        while (has_next_element(first)) arr.push_back(read_value());
        ++i_;
        leave();
        return arr;
      }
      case '{': {
        ++i_;
        enter();
        Json obj = Json::object();
        bool first = true;
        while (has_next_key(first)) {
          std::string key = read_string_token();
          expect_colon();
          obj[key] = read_value();
        }
        ++i_;
        leave();
        return obj;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number();
        fail_peek("expected value");
    }
  }

  void read_ident(std::string_view word) {
    ++i_;  // first letter already seen
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      char got = s_[i_++];
      if (got != word[k]) fail("expected ident");
    }
  }

  bool digit_here() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  Json read_number() {
    size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) fail("EOF while parsing a value");
    char first = s_[i_++];
    if (first == '0') {
      if (digit_here()) fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (digit_here()) ++i_;
    } else {
      fail("invalid number");
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      if (!digit_here()) fail_peek("invalid number");
      while (digit_here()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      if (!digit_here()) {
        ++i_;
        fail("invalid number");
      }
      while (digit_here()) ++i_;
    }
    std::string lexeme(s_.substr(start, i_ - start));
    if (!is_float) {
      errno = 0;
      if (negative) {
        long long v = std::strtoll(lexeme.c_str(), nullptr, 10);
        if (errno == 0) return Json(static_cast<int64_t>(v));
      } else {
        unsigned long long v = std::strtoull(lexeme.c_str(), nullptr, 10);
        if (errno == 0) return Json(static_cast<uint64_t>(v));
      }
    }
    double d = std::strtod(lexeme.c_str(), nullptr);
    if (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity()) {
      fail("number out of range");
    }
    return Json(d);
  }

  int hex_digit() {
    if (i_ >= s_.size()) fail("EOF while parsing a string");
    char c = s_[i_++];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail("invalid escape");
  }
  unsigned hex4() {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) n = n * 16 + static_cast<unsigned>(hex_digit());
    return n;
  }

  // A string token starting at its opening quote.
  std::string read_string_token() {
    ++i_;  // '"'
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') break;
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) fail("EOF while parsing a string");
              fail("unexpected end of hex escape");
            }
            i_ += 2;
            unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
    }
    if (!is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
  }
};

// --- The profiles file's writer ----------------------------------------------

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    append_json_string(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

const char* protocol_text(Protocol p) {
  switch (p) {
    case Protocol::Ftp: return "ftp";
    case Protocol::Ftps: return "ftps";
    case Protocol::Sftp: return "sftp";
    case Protocol::BunnyStorage: return "bunnyStorage";
  }
  return "ftp";
}

Protocol read_protocol(const Json& v) {
  if (!v.is_string()) throw Error(invalid_type_text(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  for (Protocol p : {Protocol::Ftp, Protocol::Ftps, Protocol::Sftp, Protocol::BunnyStorage}) {
    if (s == protocol_text(p)) return p;
  }
  throw Error("unknown variant `" + s + "`, expected one of `ftp`, `ftps`, `sftp`, `bunnyStorage`");
}

StoredHostingConfig to_stored(const HostingConfig& c) {
  return StoredHostingConfig{c.id,      c.name,         c.host,         c.port,
                             c.username, c.protocol,    c.use_tls,      c.ssh_key_path,
                             c.storage_zone_name, c.pull_zone_url};
}

HostingConfig from_stored(const StoredHostingConfig& s) {
  return HostingConfig{s.id,       s.name,    s.host,         s.port,
                       s.username, "",        s.protocol,     s.use_tls,
                       s.ssh_key_path, s.storage_zone_name, s.pull_zone_url};
}

HostingConfig read_hosting_config(const Json& v) { return read_record(v, kConfigShape); }

Json to_json(const HostingConfig& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["host"] = c.host;
  j["port"] = c.port;
  j["username"] = c.username;
  j["password"] = c.password;
  j["protocol"] = protocol_text(c.protocol);
  j["useTls"] = c.use_tls;
  j["sshKeyPath"] = json_or_null(c.ssh_key_path);
  j["storageZoneName"] = json_or_null(c.storage_zone_name);
  j["pullZoneUrl"] = json_or_null(c.pull_zone_url);
  return j;
}

std::vector<StoredHostingConfig> parse_stored_hostings(std::string_view text) { return TextReader(text).read_list(); }

std::string write_stored_hostings(const std::vector<StoredHostingConfig>& list) {
  if (list.empty()) return "[]";
  std::string out = "[";
  bool first_record = true;
  for (const auto& r : list) {
    out += first_record ? "\n  {" : ",\n  {";
    first_record = false;
    bool first_key = true;
    auto key = [&](const char* k) {
      out += first_key ? "\n    \"" : ",\n    \"";
      first_key = false;
      out += k;
      out += "\": ";
    };
    key("id");
    append_json_string(out, r.id);
    key("name");
    append_json_string(out, r.name);
    key("host");
    append_json_string(out, r.host);
    key("port");
    out += std::to_string(r.port);
    key("username");
    append_json_string(out, r.username);
    key("protocol");
    append_json_string(out, protocol_text(r.protocol));
    key("useTls");
    out += r.use_tls ? "true" : "false";
    key("sshKeyPath");
    append_optional(out, r.ssh_key_path);
    key("storageZoneName");
    append_optional(out, r.storage_zone_name);
    key("pullZoneUrl");
    append_optional(out, r.pull_zone_url);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

}  // namespace quarn::models
