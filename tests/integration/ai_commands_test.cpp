// The AI commands through the built `quarn --serve`: settings in
// ai_settings.json, API keys in a private gnome-keyring, and prompts to a
// local stand-in of the three provider APIs (fixtures/ai_provider_server.py)
// over TLS with a test CA, or plain HTTP as a local provider would serve.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "support/child_process.h"
#include "support/secret_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/json.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "com.quarn.desktop";
constexpr const char* kKey = "sk-test-4f1d9a0c7e2b";  // the key the stand-in accepts

std::string run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
  return {};
}

// The stand-in providers and their CA, once per test process.
struct StandIn {
  TempDir dir{"quarn-ai-"};
  std::unique_ptr<ChildProcess> server;
  uint16_t tls_port = 0;
  uint16_t plain_port = 0;

  StandIn() {
    run("bash " QUARN_TEST_FIXTURES "/make_test_ca.sh " + dir.path().string());
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", QUARN_TEST_FIXTURES "/ai_provider_server.py",
                                 (dir.path() / "server.pem").string(), (dir.path() / "server.key").string(), kKey},
        std::map<std::string, std::string>{});
    std::istringstream ports(server->line(60000));
    ports >> tls_port >> plain_port;
    if (!tls_port || !plain_port) throw std::runtime_error("the AI stand-in did not start");
  }
  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tls_port) + path; }
  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plain_port) + path; }
  std::string ca() const { return (dir.path() / "ca.pem").string(); }
};

StandIn& stand_in() {
  static StandIn s;
  return s;
}

// A home of its own, a test keyring (the shared one unless given), trust in
// the stand-in's CA, and no proxy between the application and loopback.
std::map<std::string, std::string> app_env(const TempDir& home, std::map<std::string, std::string> extra = {},
                                           const SecretServiceSession& keyring = SecretServiceSession::shared()) {
  auto env = isolated_env(home);
  env.merge(keyring.env());
  env["SSL_CERT_FILE"] = stand_in().ca();
  env["no_proxy"] = env["NO_PROXY"] = "*";
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

fs::path settings_file(const TempDir& home) { return home.path() / "data" / "com.quarn.desktop" / "ai_settings.json"; }

Json settings(const std::string& provider, const std::string& model, const Json& base_url, const Json& api_key) {
  return Json{{"provider", provider}, {"model", model}, {"baseUrl", base_url}, {"apiKey", api_key}};
}

std::string save(ServeProcess& serve, const Json& s) {
  return to_json_text(serve.value("ai_save_settings", {{"settings", s}}));
}

std::string pretty(const std::string& provider, const std::string& model, const std::string& base, bool flag) {
  return "{\n  \"provider\": \"" + provider + "\",\n  \"model\": \"" + model + "\",\n  \"baseUrl\": " + base +
         ",\n  \"apiKeyConfigured\": " + (flag ? "true" : "false") + "\n}";
}

Json prompt(const std::string& task, const std::string& content) {
  return Json{{"request", {{"task", task}, {"content", content}}}};
}

}  // namespace

TEST(AiSettingsCommands, SettingsInTheFileTheKeyOnlyInTheKeyring) {
  auto& keyring = SecretServiceSession::shared();
  TempDir home;
  ServeProcess serve(app_env(home));
  const fs::path file = settings_file(home);

  EXPECT_EQ(to_json_text(serve.value("ai_get_settings")),
            R"({"provider":"openai","model":"","baseUrl":null,"apiKeyConfigured":false})");
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
  EXPECT_FALSE(fs::exists(file));

  // Provider normalised, model and base trimmed, the key to the keyring only.
  EXPECT_EQ(save(serve, settings("  Open AI_Compatible ", " gpt-x ", " http://127.0.0.1:1/v1/// ", "  sk-first  ")),
            R"({"provider":"open-ai-compatible","model":"gpt-x","baseUrl":"http://127.0.0.1:1/v1","apiKeyConfigured":true})");
  EXPECT_EQ(read_file(file), pretty("open-ai-compatible", "gpt-x", "\"http://127.0.0.1:1/v1\"", true));
  EXPECT_EQ(keyring.lookup(kService, "ai:open-ai-compatible:api_key"), "sk-first");

  // A blank key touches nothing and keeps the flag; blanks and '/' are no base.
  EXPECT_EQ(save(serve, settings("open-ai-compatible", "m2", " // ", "   ")),
            R"({"provider":"open-ai-compatible","model":"m2","baseUrl":null,"apiKeyConfigured":true})");
  EXPECT_EQ(keyring.lookup(kService, "ai:open-ai-compatible:api_key"), "sk-first");

  // Another provider without a key reads as unconfigured, also after
  // switching back; the first key stays in the keyring.
  EXPECT_EQ(save(serve, settings("Claude", "m", nullptr, nullptr)),
            R"({"provider":"claude","model":"m","baseUrl":null,"apiKeyConfigured":false})");
  EXPECT_EQ(save(serve, settings("open-ai-compatible", "m", nullptr, nullptr)),
            R"({"provider":"open-ai-compatible","model":"m","baseUrl":null,"apiKeyConfigured":false})");
  EXPECT_EQ(keyring.lookup(kService, "ai:open-ai-compatible:api_key"), "sk-first");
  EXPECT_EQ(keyring.count(kService, "ai:claude:api_key"), 0);

  // A hand-edited file is answered as written; the keyring is not asked.
  write_file(file, R"({"provider":"Claude","model":"m","apiKeyConfigured":true,"note":1})");
  EXPECT_EQ(to_json_text(serve.value("ai_get_settings")),
            R"({"provider":"Claude","model":"m","baseUrl":null,"apiKeyConfigured":true})");

  // Deleting another provider's key removes it and leaves the file alone.
  keyring.store(kService, "ai:gemini:api_key", "g-key");
  const std::string before = read_file(file);
  EXPECT_EQ(serve.value("ai_delete_api_key", {{"provider", "Gemini"}}), nullptr);
  EXPECT_EQ(keyring.count(kService, "ai:gemini:api_key"), 0);
  EXPECT_EQ(read_file(file), before);

  // Deleting the stored provider's key clears the flag; again, with no key
  // left, is fine.
  keyring.store(kService, "ai:claude:api_key", "c-key");
  EXPECT_EQ(serve.value("ai_delete_api_key", {{"provider", " CLAUDE"}}), nullptr);
  EXPECT_EQ(keyring.count(kService, "ai:claude:api_key"), 0);
  EXPECT_EQ(read_file(file), pretty("Claude", "m", "null", false));
  EXPECT_EQ(serve.value("ai_delete_api_key", {{"provider", "claude"}}), nullptr);

  // Without a file, the defaults name openai: deleting its key writes them.
  fs::remove(file);
  EXPECT_EQ(serve.value("ai_delete_api_key", {{"provider", "openai"}}), nullptr);
  EXPECT_EQ(read_file(file), pretty("openai", "", "null", false));

  // The argument as the interface may send it, and what is refused.
  EXPECT_EQ(to_json_text(serve.value("ai_save_settings", {{"settings", {"gemini", "m", nullptr, nullptr}}})),
            R"({"provider":"gemini","model":"m","baseUrl":null,"apiKeyConfigured":false})");
  const std::pair<Json, std::string> refused[] = {
      {Json{{"provider", "p"}}, "missing field `model`"},
      {Json{{"provider", "p"}, {"model", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"provider", "p"}, {"model", "m"}, {"apiKey", true}}, "invalid type: boolean `true`, expected a string"},
      {Json("p"), "invalid type: string \"p\", expected struct SaveAiSettings"},
      {Json{"p", "m", nullptr}, "invalid length 3, expected struct SaveAiSettings with 4 elements"},
  };
  for (const auto& [arg, why] : refused) {
    EXPECT_EQ(serve.error("ai_save_settings", {{"settings", arg}}),
              "invalid args `settings` for command `ai_save_settings`: " + why)
        << arg;
  }
  // A key given twice, as only raw JSON text can carry it.
  HttpReply twice = serve.request(
      "POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}},
      R"({"cmd":"ai_save_settings","args":{"settings":{"provider":"p","model":"m","model":"n"}}})");
  EXPECT_EQ(parse_json_strict(twice.body)["error"],
            "invalid args `settings` for command `ai_save_settings`: duplicate field `model`");
  EXPECT_EQ(read_file(file), pretty("gemini", "m", "null", false));
}

TEST(AiSettingsCommands, KeyringAndDiskFailuresAreReported) {
  SecretServiceSession keyring;  // locked below
  TempDir home;
  ServeProcess serve(app_env(home, {}, keyring));
  const fs::path file = settings_file(home);

  // The file cannot be written: the system's text alone. The key stored
  // before stays; the settings read as the defaults.
  fs::create_directories(file);
  EXPECT_EQ(serve.error("ai_save_settings", {{"settings", settings("openai", "m", nullptr, "sk-1")}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(keyring.lookup(kService, "ai:openai:api_key"), "sk-1");
  EXPECT_EQ(serve.value("ai_get_settings")["provider"], "openai");
  fs::remove(file);

  EXPECT_EQ(save(serve, settings("openai", "m", nullptr, "sk-2")),
            R"({"provider":"openai","model":"m","baseUrl":null,"apiKeyConfigured":true})");
  const std::string saved = read_file(file);

  // A locked keyring refuses both the store and the delete; the file keeps
  // what it said, and the key is still there.
  keyring.lock();
  const std::string unavailable = "Couldn't access platform secure storage: ";
  EXPECT_EQ(serve.error("ai_save_settings", {{"settings", settings("openai", "m2", nullptr, "sk-3")}})
                .rfind("Store AI API key failed: " + unavailable, 0),
            0u);
  EXPECT_EQ(serve.error("ai_delete_api_key", {{"provider", "openai"}}).rfind("Delete AI API key failed: " + unavailable, 0),
            0u);
  EXPECT_EQ(read_file(file), saved);
}

TEST(AiPrompts, EachShapeSendsTheDocumentedRequest) {
  auto& keyring = SecretServiceSession::shared();
  const StandIn& s = stand_in();
  TempDir home;
  ServeProcess serve(app_env(home));

  // The prompt as it travels in JSON: the preamble, the task, the content.
  const std::string text =
      R"(You are Quarn assistant. Keep the answer practical and concise.\nTask: Say \"hi\"\n\nContent:\nline 1\nž\t<end>)";
  const std::string openai = R"({"messages":[{"content":")" + text + R"(","role":"user"}],"model":"echo","temperature":0.2})";
  const std::string anthropic = R"({"max_tokens":1200,"messages":[{"content":")" + text + R"(","role":"user"}],"model":"echo"})";
  const std::string gemini = R"({"contents":[{"parts":[{"text":")" + text + R"("}]}]})";
  struct Case {
    const char* provider;
    std::string base;
    const char* path;
    const std::string& body;
  };
  const Case cases[] = {
      {"OpenAI", s.https("/v1//"), "/v1/chat/completions", openai},
      {"opencode-api", s.https("/"), "/chat/completions", openai},
      {"perplexity", s.https(""), "/chat/completions", openai},
      {"nvidia", s.http("/v1"), "/v1/chat/completions", openai},  // a local provider over plain HTTP
      {"", s.https("/any"), "/any/chat/completions", openai},
      {"Claude", s.https("/v1/"), "/v1/messages", anthropic},
      {"anthropic", s.https("/v1"), "/v1/messages", anthropic},
      {"Gemini", s.https("/v1beta"), "/v1beta/models/echo:generateContent", gemini},
      {"google_gemini", s.https("/v1beta/"), "/v1beta/models/echo:generateContent", gemini},
  };
  for (const auto& c : cases) {
    serve.value("ai_save_settings", {{"settings", settings(c.provider, "echo", c.base, kKey)}});
    EXPECT_EQ(serve.value("ai_run_prompt", prompt("Say \"hi\"", "line 1\nž\t<end>")),
              Json({{"output", std::string("POST ") + c.path + "\n" + c.body}}))
        << c.provider;
  }
  EXPECT_EQ(keyring.lookup(kService, "ai::api_key"), kKey);  // the empty provider's own item

  // The Test button's prompt goes the same way.
  const Json tested = serve.value("ai_test_settings");
  EXPECT_EQ(tested, Json({{"output", "POST /v1beta/models/echo:generateContent\n" +
                                         std::string(R"({"contents":[{"parts":[{"text":"You are Quarn assistant. )"
                                                     R"(Keep the answer practical and concise.\nTask: test\n\n)"
                                                     R"(Content:\nReply with OK only."}]}]})")}}));

  // The request may come as an array of its two texts; anything else is refused.
  EXPECT_EQ(serve.value("ai_run_prompt", {{"request", {"t", "c"}}})["output"].get<std::string>().rfind("POST ", 0), 0u);
  EXPECT_EQ(serve.error("ai_run_prompt", {{"request", {{"task", "t"}}}}),
            "invalid args `request` for command `ai_run_prompt`: missing field `content`");
  EXPECT_EQ(serve.error("ai_run_prompt"),
            "invalid args `request` for command `ai_run_prompt`: command ai_run_prompt missing required key request");
}

TEST(AiPrompts, AnswersAndProviderErrors) {
  const StandIn& s = stand_in();
  TempDir home;
  ServeProcess serve(app_env(home));

  struct Shape {
    const char* provider;
    std::string base;
    const char* missing;
  };
  const Shape shapes[] = {
      {"openai", s.https("/v1"), "AI response did not contain message content."},
      {"claude", s.https("/v1"), "AI response did not contain text content."},
      {"gemini", s.https("/v1beta"), "AI response did not contain Gemini text content."},
  };
  const std::string unauthorized =
      R"(AI request failed with 401 Unauthorized: {"error":{"message":"invalid x-api-key","type":"authentication_error"}})";
  for (const auto& shape : shapes) {
    serve.value("ai_save_settings", {{"settings", settings(shape.provider, "m", shape.base, kKey)}});
    const std::pair<const char*, std::string> cases[] = {
        {"gpt-5", "output:model gpt-5"},
        {"two-parts", "output:first"},
        {"unauthorized", unauthorized},
        {"empty", shape.missing},
        {"error-object", shape.missing},
        {"not-json", "AI response parse failed: "},
        {"deep", "AI response parse failed: recursion limit exceeded at line 1 column 128"},
        {"redirect", "AI request failed with 307 Temporary Redirect: "},
        {"huge", "AI response is too large"},
    };
    for (const auto& [model, expected] : cases) {
      serve.value("ai_save_settings", {{"settings", settings(shape.provider, model, shape.base, nullptr)}});
      Json reply = serve.invoke("ai_run_prompt", prompt("t", "c"));
      std::string got = reply["ok"] == true ? "output:" + reply["value"]["output"].get<std::string>()
                                            : reply["error"].get<std::string>();
      if (std::string(model) == "not-json") got = got.substr(0, expected.size());
      EXPECT_EQ(got, expected) << shape.provider << " " << model;
    }
  }
}

TEST(AiPrompts, NothingIsSentWithoutKeyModelOrAUsableKey) {
  auto& keyring = SecretServiceSession::shared();
  const StandIn& s = stand_in();
  TempDir home;
  ServeProcess serve(app_env(home));

  // No key for the provider (and no model either): the key is named first.
  save(serve, settings("guarded", "", s.https("/v1"), nullptr));
  EXPECT_EQ(serve.error("ai_run_prompt", prompt("t", "c")), "AI API key is not configured.");
  EXPECT_EQ(serve.error("ai_test_settings"), "AI API key is not configured.");

  save(serve, settings("guarded", "  \t", s.https("/v1"), kKey));
  EXPECT_EQ(serve.error("ai_run_prompt", prompt("t", "c")), "AI model is not configured.");
  EXPECT_EQ(serve.error("ai_test_settings"), "AI model is not configured.");

  // A key that would break the header is refused before any connection, in
  // every shape.
  for (const char* provider : {"openai", "claude", "gemini"}) {
    keyring.store(kService, std::string("ai:") + provider + ":api_key", "sk-1\r\nX-Injected: 1");
    save(serve, settings(provider, "echo", s.https("/v1"), nullptr));
    EXPECT_EQ(serve.error("ai_run_prompt", prompt("t", "c")), "failed to parse header value") << provider;
  }

  // A provider that quotes a wrong key back, as JSON text, in a link, in
  // part and escaped character by character, never gets it into the
  // message in any form.
  for (const char* provider : {"openai", "claude", "gemini"}) {
    for (const char* wrong : {"sk-wrong-5e6f7a8b", "sk-\"quoted\"\\back", "sk wrong/+&=%?"}) {
      save(serve, settings(provider, "echo", s.https("/v1"), wrong));
      EXPECT_EQ(serve.error("ai_run_prompt", prompt("t", "c")),
                R"(AI request failed with 401 Unauthorized: {"error": {"message": "Incorrect API key provided: [masked]", "help": "https://keys.invalid/?key=[masked]"}, "hint": "[masked]", "echo": "[masked]"})")
          << provider << " " << wrong;
    }
  }
}

TEST(AiPrompts, TimeLimitAndCertificateChecks) {
  const StandIn& s = stand_in();
  TempDir home;
  {
    // Two applications of their own, so each prompt surely reads its own
    // settings however slowly the machine starts them.
    TempDir other_home;
    ServeProcess head_serve(app_env(home, {{"QUARN_AI_TIMEOUT_MS", "5000"}}));
    ServeProcess body_serve(app_env(other_home, {{"QUARN_AI_TIMEOUT_MS", "5000"}}));
    save(head_serve, settings("openai", "slow-head", s.https("/v1"), kKey));
    save(body_serve, settings("openai", "slow-body", s.http("/v1"), kKey));
    const auto started = std::chrono::steady_clock::now();
    auto no_answer =
        std::async(std::launch::async, [&] { return head_serve.error("ai_run_prompt", prompt("t", "c")); });
    auto cut_off = std::async(std::launch::async, [&] { return body_serve.error("ai_run_prompt", prompt("t", "c")); });

    const std::string head_error = no_answer.get();
    const std::string body_error = cut_off.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    // No answer at all: the request failed. The answer broke off: the
    // client's own text.
    EXPECT_EQ(head_error.rfind("AI request failed: Operation timed out after ", 0), 0u) << head_error;
    EXPECT_EQ(body_error.rfind("Operation timed out after ", 0), 0u) << body_error;
  }
  {
    // A certificate from a CA the application was not told to trust.
    TempDir other;
    run("bash " QUARN_TEST_FIXTURES "/make_test_ca.sh " + other.path().string());
    ServeProcess serve(app_env(home, {{"SSL_CERT_FILE", (other.path() / "ca.pem").string()}}));
    save(serve, settings("openai", "echo", s.https("/v1"), nullptr));
    const std::string error = serve.error("ai_run_prompt", prompt("t", "c"));
    EXPECT_EQ(error.rfind("AI request failed: SSL certificate problem: ", 0), 0u) << error;
  }
}
