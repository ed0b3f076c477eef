/*
 * Reads and writes the bridge's two files in the application data folder. Settings pass through
 * to_json and read_bridge_settings: loading reads the whole file, checks UTF-8 and strict JSON,
 * and falls back to the defaults on any failure, while saving empties and rewrites the file in
 * place. The connector configuration is built by connector_config_text through bridge_json_text,
 * whose sorted copy gives every object a fixed key order. It is then written to a fresh owner-only
 * temporary file that is synced and renamed over the name.
 */
#include "commands/codex/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "codex_bridge.json";
constexpr const char* kConnectorFile = "codex_connector.json";

// The value with every object's members in ascending key order.
nlohmann::json sorted(const Json& value) {
  // The copy is built as nlohmann::json, whose objects keep members in a std::map, so every object
  // dumps its keys in ascending order at each depth. Scalars are copied by type, and any type not
  // listed becomes null.
  switch (value.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), sorted(it.value()));
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : value) out.push_back(sorted(element));
      return out;
    }
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>();
    case Json::value_t::number_unsigned: return value.get<uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get_ref<const std::string&>();
    default: return nullptr;
  }
}

// Opens the file for writing in place (created with `mode` before the
// file-creation mask, else truncated). Throws the system's text.
util::UniqueFd open_in_place(const fs::path& path, mode_t mode) {
  // O_TRUNC empties an existing file before anything is written; the mode matters only when the
  // file is created.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) throw Error(last_os_error_text());
  return fd;
}

void write_text(const util::UniqueFd& fd, const std::string& text) {
  // A failed write reports the errno left by write_all.
  if (!util::write_all(fd.get(), text)) throw Error(last_os_error_text());
}

}  // namespace

std::string bridge_json_text(const Json& value) {
  // Two-space indent, non-ASCII kept as raw UTF-8 rather than escaped, and invalid UTF-8 replaced
  // by U+FFFD instead of making dump throw.
  return sorted(value).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string bridge_json_compact(const Json& value) {
  // Indent -1 gives the compact form with no line breaks.
  return sorted(value).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json to_json(const CodexBridgeSettings& s) {
  Json out = Json::object();
  out["enabled"] = s.enabled;
  out["port"] = s.port;
  out["running"] = s.running;
  out["sessionToken"] = json_or_null(s.session_token);
  return out;
}

CodexBridgeSettings read_bridge_settings(const Json& value) {
  // enabled and port go through need, so a missing one throws. running and sessionToken keep their
  // defaults when absent, and a null sessionToken also leaves the token unset.
  auto f = read_fields<4>(value, {"enabled", "port", "running", "sessionToken"}, "struct CodexBridgeSettings");
  CodexBridgeSettings s;
  s.enabled = read_bool(need(f[0], "enabled"));
  s.port = read_u16(need(f[1], "port"));
  if (f[2]) s.running = read_bool(*f[2]);
  if (f[3] && !f[3]->is_null()) s.session_token = read_string(*f[3]);
  return s;
}

fs::path app_data_dir() { return platform::ensure_app_data_dir(); }

fs::path settings_path() { return app_data_dir() / kSettingsFile; }

CodexBridgeSettings load_bridge_settings() {
  try {
    util::UniqueFd fd(::open(settings_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buf[4096];
    // The loop stops after a short read. A 5000-byte file reads 4096 then 904 and stops; an
    // 8192-byte file reads 4096, 4096, then 0.
    for (;;) {
      ssize_t n = util::read_all(fd.get(), buf, sizeof buf);
      // A read error yields the defaults rather than a partial parse.
      if (n < 0) return {};
      text.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) break;
    }
    if (!is_valid_utf8(text)) return {};
    Json value = parse_json_strict(text);
    if (!value.is_object()) return {};
    return read_bridge_settings(value);
  } catch (...) {
    return {};
  }
}

void write_bridge_settings(const CodexBridgeSettings& settings) {
  util::UniqueFd fd = open_in_place(settings_path(), 0666);
  // This is a plain dump, not bridge_json_text, so keys are not re-sorted here.
  write_text(fd, to_json(settings).dump(2));
}

std::string connector_config_text(uint16_t port, const std::string& token) {
  Json headers = Json::object();
  headers["x-quarn-token"] = token;
  Json config = Json::object();
  config["bridgeUrl"] = "http://127.0.0.1:" + std::to_string(port);
  config["headers"] = headers;
  config["token"] = token;
  config["version"] = 1;
  // bridge_json_text orders the keys as bridgeUrl, headers, token, version. The token appears
  // twice, once as a header value and once on its own.
  return bridge_json_text(config);
}

fs::path write_connector_config(uint16_t port, const std::string& token) {
  fs::path dir = app_data_dir();
  fs::path path = dir / kConnectorFile;
  try {
    // A new owner-only file beside it, renamed over the name: whatever the
    // name held (a link, say) is replaced, never written through.
    std::string temp;
    util::UniqueFd fd;
    // Only EEXIST from a name collision is retried, up to 16 random names. O_EXCL with O_NOFOLLOW
    // means only a newly created file is ever opened.
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
      temp = (dir / (std::string(".") + kConnectorFile + "." + random_hex(8) + ".tmp")).string();
      fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd && errno != EEXIST) break;
    }
    // The thrown text comes from the last open's errno.
    if (!fd) throw Error(last_os_error_text());
    try {
      // Sets exactly 0600, whatever the file-creation mask did to the create mode.
      if (::fchmod(fd.get(), 0600) != 0) throw Error(last_os_error_text());
      write_text(fd, connector_config_text(port, token));
      // Flushes the content before the rename makes it visible under the final name.
      if (::fsync(fd.get()) != 0) throw Error(last_os_error_text());
      if (::rename(temp.c_str(), path.c_str()) != 0) throw Error(last_os_error_text());
    } catch (...) {
      ::unlink(temp.c_str());
      // Any failure after creation removes the temporary file before the error goes on.
      throw;
    }
  } catch (const Error& e) {
    // Only Error is wrapped with the prefix; other exceptions pass through unchanged.
    throw Error(wrap_error("Write Codex connector config failed", e.text()));
  }
  return path;
}

}  // namespace quarn::commands::codex
