#pragma once
// AI prompts: one user message sent to the configured provider, its text
// answer returned. Three request shapes: Anthropic messages, Gemini content
// generation, and OpenAI-compatible chat completions (OpenAI, Perplexity,
// NVIDIA and every provider not otherwise known). Every call reads the
// settings and the keyring afresh and makes its own HTTP client.
#include <string>
#include <utility>
#include <vector>

#include "commands/ai/settings.h"
#include "util/json.h"

namespace quarn::commands::ai {

// ai_run_prompt's "request" argument.
struct AiPromptRequest {
  std::string task;
  std::string content;
};

// Reads {"task", "content"} (or ["task", "content"]); throws Error with the
// JSON reader's text.
AiPromptRequest read_prompt_request(const Json& value);

// The one user message: the fixed preamble, the task and the content.
std::string build_prompt(const std::string& task, const std::string& content);

enum class RequestShape { Anthropic, Gemini, OpenAiCompatible };

// The request shape and default API base of a normalised provider name.
struct ProviderRoute {
  RequestShape shape;
  const char* default_base;
};
ProviderRoute provider_route(const std::string& normalized_provider);

// One POST with a JSON body, ready to send.
struct JsonPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  Json body;
};

// The request of each shape for these settings, key and prompt. The key
// travels in a header only, never in the URL.
JsonPost anthropic_request(const StoredAiSettings& settings, const std::string& key, const std::string& prompt);
JsonPost gemini_request(const StoredAiSettings& settings, const std::string& key, const std::string& prompt);
JsonPost openai_compatible_request(const StoredAiSettings& settings, const std::string& key,
                                   const std::string& prompt);

// Sends the POST (TLS verified, no redirects followed, the whole exchange
// bounded by the AI time limit) and answers the parsed reply. Throws Error:
// "AI request failed: {}" when it could not be sent or no answer came,
// the client's bare text when the body broke off, "AI request failed with
// {status}: {body}" for a status outside 200-299, "AI response parse failed:
// {}" when the body is not JSON.
Json post_json(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
               const Json& body);

// Send one request of their shape and answer the text of the reply.
std::string call_anthropic(const StoredAiSettings& settings, const std::string& key, const std::string& prompt);
std::string call_gemini(const StoredAiSettings& settings, const std::string& key, const std::string& prompt);
std::string call_openai_compatible(const StoredAiSettings& settings, const std::string& key,
                                   const std::string& prompt);

// The text of the provider's answer to the task, or Error with the reason.
// No error text ever holds the API key.
std::string ai_run_prompt(const AiPromptRequest& request);

// The commands' answer: {"output": text}.
Json prompt_response(const std::string& output);

}  // namespace quarn::commands::ai
