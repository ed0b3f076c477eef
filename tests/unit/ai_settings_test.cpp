// The AI settings file's reader and writer, provider names, and the requests
// each provider gets (no network: the stand-in tests send them).
#include <gtest/gtest.h>

#include "commands/ai/prompt.h"
#include "commands/ai/settings.h"

using namespace quarn;
using namespace quarn::commands::ai;

// The cases show the rules. Blanks, Unicode ones included, are trimmed from both ends. Case is
// lowered with full Unicode rules. Inside the name, U+0020 and '_' both become '-', while other
// whitespace such as a tab is kept. A name that is all blanks becomes empty.
TEST(AiSettings, ProviderNamesAreNormalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Open AI_Compatible  ", "open-ai-compatible"},
      {"Claude", "claude"},
      {"anthropic", "anthropic"},
      {"\u00A0GOOGLE_Gemini\u3000", "google-gemini"},  // Unicode blanks at the ends
      {"a\tb", "a\tb"},                                 // only U+0020 inside becomes '-'
      {"ÖPEN ΑΣ", "öpen-ας"},                           // full Unicode lower case, final sigma
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_provider(given), expected) << given;
}

// The file is accepted in two shapes. One is an object with named fields in any order, unknown
// fields ignored. The other is an array of three or four values in field order. Provider and model
// must be strings, kept exactly as written. baseUrl may be null or missing. apiKeyConfigured must
// be a boolean when present and is false when absent. Duplicate keys, text after the value, wrong
// types, an array of two or five values, a bare string, empty input and invalid UTF-8 all give
// nullopt rather than a partial record.
TEST(AiSettings, FileIsReadStrictlyOrNotAtAll) {
  // The model's surrounding spaces must survive the read, so no field is trimmed.
  StoredAiSettings full{"Claude", " m ", "https://x/", true};
  const std::pair<const char*, std::optional<StoredAiSettings>> cases[] = {
      {R"({"provider":"Claude","model":" m ","baseUrl":"https://x/","apiKeyConfigured":true})", full},
      {" \n[\"Claude\", \" m \", \"https://x/\", true]\n\t", full},
      {R"({"model":"m","provider":"p","other":{"deep":[1]}})", StoredAiSettings{"p", "m", std::nullopt, false}},
      {R"({"provider":"p","model":"m","baseUrl":null})", StoredAiSettings{"p", "m", std::nullopt, false}},
      {R"(["p","m",null])", StoredAiSettings{"p", "m", std::nullopt, false}},
      {R"({"provider":"p"})", std::nullopt},
      {R"({"model":"m"})", std::nullopt},
      {R"({"provider":"p","model":"m","provider":"q"})", std::nullopt},
      {R"({"provider":"p","model":"m"} x)", std::nullopt},
      {R"({"provider":"p","model":"m"}{})", std::nullopt},
      {R"({"provider":"p","model":5})", std::nullopt},
      {R"({"provider":"p","model":"m","baseUrl":5})", std::nullopt},
      {R"({"provider":"p","model":"m","apiKeyConfigured":null})", std::nullopt},
      {R"({"provider":"p","model":"m","apiKeyConfigured":"true"})", std::nullopt},
      {R"(["p","m"])", std::nullopt},
      {R"(["p","m",null,false,1])", std::nullopt},
      {R"("p")", std::nullopt},
      {"", std::nullopt},
      {"{\"provider\":\"p\",\"model\":\"\xff\"}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_stored_settings(text), expected) << text;
  // Nesting far past the reader's limit is refused like any other damage.
  EXPECT_EQ(parse_stored_settings(R"({"provider":"p","model":"m","x":)" + std::string(100000, '[')), std::nullopt);
}

// The writer uses two-space indents and a fixed key order. A missing baseUrl becomes null, and no
// newline follows the closing brace. A default record renders with provider "openai" and an empty
// model.
TEST(AiSettings, FileIsWrittenPrettyWithoutTrailingNewline) {
  EXPECT_EQ(render_stored_settings(StoredAiSettings{}),
            "{\n  \"provider\": \"openai\",\n  \"model\": \"\",\n  \"baseUrl\": null,\n  \"apiKeyConfigured\": false\n}");
  const StoredAiSettings s{"gemini", "m \"1\"\n", "http://127.0.0.1:8080/v1", true};
  // Quotes and the newline in the model come out as standard JSON escapes.
  EXPECT_EQ(render_stored_settings(s),
            "{\n  \"provider\": \"gemini\",\n  \"model\": \"m \\\"1\\\"\\n\",\n  \"baseUrl\": "
            "\"http://127.0.0.1:8080/v1\",\n  \"apiKeyConfigured\": true\n}");
  // The strict reader accepts the writer's output for this record and gives back the same record.
  EXPECT_EQ(parse_stored_settings(render_stored_settings(s)), s);
}

TEST(AiRequests, ProvidersGetTheirShapeAndDefaultEndpoint) {
  struct Case {
    const char* provider;
    std::optional<std::string> base;
    std::string url;
  };
  const Case cases[] = {
      {"openai", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"opencode-api", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"Mistral", std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {"perplexity", std::nullopt, "https://api.perplexity.ai/chat/completions"},
      {"nvidia", std::nullopt, "https://integrate.api.nvidia.com/v1/chat/completions"},
      {"claude", std::nullopt, "https://api.anthropic.com/v1/messages"},
      {" Anthropic ", std::nullopt, "https://api.anthropic.com/v1/messages"},
      {"gemini", std::nullopt, "https://generativelanguage.googleapis.com/v1beta/models/m-1:generateContent"},
      {"google_gemini", std::nullopt, "https://generativelanguage.googleapis.com/v1beta/models/m-1:generateContent"},
      {"opencode-api", "http://127.0.0.1:9//", "http://127.0.0.1:9/chat/completions"},
      {"claude", "https://proxy.test/anthropic/", "https://proxy.test/anthropic/messages"},
  };
  for (const auto& c : cases) {
    const StoredAiSettings s{c.provider, "m-1", c.base, true};
    std::string url;
    // Dispatching on the route's shape makes each case call the builder its provider is routed to.
    switch (provider_route(normalize_provider(c.provider)).shape) {
      case RequestShape::Anthropic: url = anthropic_request(s, "k", "p").url; break;
      case RequestShape::Gemini: url = gemini_request(s, "k", "p").url; break;
      case RequestShape::OpenAiCompatible: url = openai_compatible_request(s, "k", "p").url; break;
    }
    EXPECT_EQ(url, c.url) << c.provider;
  }
  // The Gemini key is a header, never part of the address.
  const auto gemini = gemini_request(StoredAiSettings{"gemini", "m", std::nullopt, true}, "secret-key", "p");
  EXPECT_EQ(gemini.url.find("secret-key"), std::string::npos);
  // The header list holds only this one pair, so the key travels nowhere else.
  EXPECT_EQ(gemini.headers, (std::vector<std::pair<std::string, std::string>>{{"x-goog-api-key", "secret-key"}}));
}
