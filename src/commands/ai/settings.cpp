/*
 * Keeps the AI settings in a JSON file in the app data directory and the API key in the credential
 * store. Loading reads and parses the file, falling back to default settings on any failure.
 * ai_save_settings normalises the input, stores a new key before writing the file, then reloads
 * the file for its answer. ai_delete_api_key always removes the key, but clears the file's flag
 * only when the file names the same provider.
 */
#include "commands/ai/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/paths.h"
#include "services/credential_store.h"
#include "services/local/text.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "ai_settings.json";

std::optional<std::string> read_optional_text(const Json* v) {
  // An absent member and JSON null both give none.
  if (!v || v->is_null()) return std::nullopt;
  return read_string(*v);
}

// Trimmed, then without any trailing '/'; none when nothing is left.
std::optional<std::string> clean_base_url(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  std::string_view s = trim_unicode_space(*url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The whole file, or none when it cannot be read. Only a regular file is
// read, so a FIFO put in its place cannot hold the main thread.
std::optional<std::string> read_settings_file(const fs::path& path) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // An interrupted read is retried; other read errors give none.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string normalize_provider(std::string_view provider) {
  std::string out = services::local::to_lower(trim_unicode_space(provider));
  for (char& c : out) {
    // For example, " Google Gemini " and "google_gemini" both become "google-gemini".
    if (c == ' ' || c == '_') c = '-';
  }
  return out;
}

std::optional<StoredAiSettings> parse_stored_settings(std::string_view text) {
  try {
    Json v = parse_json_strict(text);
    // As an array, the values up to "baseUrl" must all be there.
    if (v.is_array() && v.size() < 3) return std::nullopt;
    auto f = read_fields<4>(v, {"provider", "model", "baseUrl", "apiKeyConfigured"}, "struct StoredAiSettings");
    StoredAiSettings s;
    s.provider = read_string(need(f[0], "provider"));
    s.model = read_string(need(f[1], "model"));
    s.base_url = read_optional_text(f[2]);
    s.api_key_configured = f[3] ? read_bool(*f[3]) : false;
    return s;
  } catch (const Error&) {
    // Any parse or field error gives none, which load_stored_settings turns into defaults.
    return std::nullopt;
  }
}

Json to_json(const AiSettings& s) {
  Json j = Json::object();
  j["provider"] = s.provider;
  j["model"] = s.model;
  j["baseUrl"] = json_or_null(s.base_url);
  j["apiKeyConfigured"] = s.api_key_configured;
  return j;
}

std::string render_stored_settings(const StoredAiSettings& s) {
  // The text is indented by two spaces, and invalid UTF-8 is replaced instead of throwing.
  return to_json(s).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

SaveAiSettings read_save_settings(const Json& value) {
  // The array form needs all four elements, although baseUrl and apiKey may be null.
  if (value.is_array() && value.size() < 4) {
    throw Error(invalid_length_text(value.size(), "struct SaveAiSettings with 4 elements"));
  }
  auto f = read_fields<4>(value, {"provider", "model", "baseUrl", "apiKey"}, "struct SaveAiSettings");
  SaveAiSettings s;
  s.provider = read_string(need(f[0], "provider"));
  s.model = read_string(need(f[1], "model"));
  s.base_url = read_optional_text(f[2]);
  s.api_key = read_optional_text(f[3]);
  return s;
}

fs::path ai_settings_path() { return platform::ensure_app_data_dir() / kSettingsFile; }

StoredAiSettings load_stored_settings() {
  auto text = read_settings_file(ai_settings_path());
  if (!text) return {};
  return parse_stored_settings(*text).value_or(StoredAiSettings{});
}

void save_stored_settings(const StoredAiSettings& settings) {
  const std::string text = render_stored_settings(settings);
  const fs::path path = ai_settings_path();
  // The file is truncated and rewritten in place; the 0666 mode is reduced by the process umask.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) throw Error(last_os_error_text());
  if (!util::write_all(fd.get(), text)) throw Error(last_os_error_text());
  // close is checked because a write error may only show when the file is closed.
  if (fd.close() != 0) throw Error(last_os_error_text());
}

AiSettings ai_get_settings() { return load_stored_settings(); }

AiSettings ai_save_settings(const SaveAiSettings& input) {
  const StoredAiSettings current = load_stored_settings();
  StoredAiSettings next;
  next.provider = normalize_provider(input.provider);
  next.model = std::string(trim_unicode_space(input.model));
  next.base_url = clean_base_url(input.base_url);

  std::optional<std::string> new_key;
  // A key that is blank after trimming counts as no new key, which leaves any stored key as it is.
  if (input.api_key) {
    std::string_view key = trim_unicode_space(*input.api_key);
    if (!key.empty()) new_key = std::string(key);
  }
  // For example, a stored "openai" with its key, saved as "OpenAI" without a key, stays true;
  // switching to "claude" without a key gives false.
  next.api_key_configured =
      new_key || (current.api_key_configured && normalize_provider(current.provider) == next.provider);

  // The key goes first: when the keyring refuses it, the file keeps saying
  // what is really stored.
  if (new_key) services::credential_store::store_ai_api_key(next.provider, *new_key);
  save_stored_settings(next);
  // Reloading makes the answer exactly what the file now parses to.
  return load_stored_settings();
}

void ai_delete_api_key(const std::string& provider) {
  const std::string normalized = normalize_provider(provider);
  // The keyring entry is deleted before the provider is compared, whatever provider the file
  // names.
  services::credential_store::delete_ai_api_key(normalized);
  StoredAiSettings stored = load_stored_settings();
  // A file naming another provider keeps its flag unchanged.
  if (normalize_provider(stored.provider) != normalized) return;
  stored.api_key_configured = false;
  save_stored_settings(stored);
}

}  // namespace quarn::commands::ai
