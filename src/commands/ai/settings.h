#pragma once
// The AI settings: which provider the prompts go to, with which model and
// through which API base. They live in `ai_settings.json` in the application
// data folder; the provider's API key never does: it is kept in the keyring
// under the account "ai:{provider}:api_key", and the file only records
// whether one was saved.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::commands::ai {

// The file's record and the one the interface receives: the same four fields.
struct StoredAiSettings {
  std::string provider = "openai";
  std::string model;
  std::optional<std::string> base_url;  // without a trailing '/'; none: the provider's default
  bool api_key_configured = false;

  bool operator==(const StoredAiSettings&) const = default;
};
using AiSettings = StoredAiSettings;

// What the settings screen sends to ai_save_settings.
struct SaveAiSettings {
  std::string provider;
  std::string model;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;  // none or blank: the saved key stays as it is
};

// Trimmed of Unicode white space, lower-cased (full Unicode mapping), blanks
// and '_' replaced by '-': " Open AI_Compatible " gives "open-ai-compatible".
std::string normalize_provider(std::string_view provider);

// The file's text read strictly: one object ("provider" and "model" texts
// required, "baseUrl" text or null, "apiKeyConfigured" boolean, other keys
// skipped, a repeated key refused) or an array of three or four values in
// that order. None when the text is not exactly that.
std::optional<StoredAiSettings> parse_stored_settings(std::string_view text);

// The file's text: two-space pretty JSON, keys in field order, no newline at
// the end.
std::string render_stored_settings(const StoredAiSettings& settings);

// {"provider","model","baseUrl","apiKeyConfigured"} as the interface reads it.
Json to_json(const AiSettings& settings);

// ai_save_settings's "settings" argument; throws Error with the JSON reader's
// text ("missing field `model`", "invalid type: …, expected struct
// SaveAiSettings").
SaveAiSettings read_save_settings(const Json& value);

// The file's path in the application data folder (or "./com.quarn.desktop"
// when there is no home), creating the folder when it is missing; a failure
// to create it shows up when the file is read or written.
std::filesystem::path ai_settings_path();

// The saved settings; the defaults when the file is missing or unusable.
StoredAiSettings load_stored_settings();

// Rewrites the file in place. Throws Error with the system's error text.
void save_stored_settings(const StoredAiSettings& settings);

// The commands.
AiSettings ai_get_settings();
AiSettings ai_save_settings(const SaveAiSettings& settings);
void ai_delete_api_key(const std::string& provider);

}  // namespace quarn::commands::ai
