/*
 * Sends one prompt to the configured AI provider and returns the answer text. ai_run_prompt loads
 * the settings and the stored key, builds the message and picks a request shape with
 * provider_route. The matching call_* function builds a JsonPost, sends it through post_json, and
 * walks the reply JSON down to the answer string. post_json checks header values, caps the reply
 * size and turns each kind of failure into an Error text. Every answer and error text passes
 * through mask_key before it leaves.
 */
#include "commands/ai/prompt.h"

#include <optional>
#include <vector>

#include "net/http/client.h"
#include "services/credential_store.h"
#include "util/error.h"
#include "util/json_fields.h"
#include "util/net_timeouts.h"
#include "util/secret_mask.h"
#include "util/utf8.h"

namespace quarn::commands::ai {

namespace {

constexpr const char* kAnthropicBase = "https://api.anthropic.com/v1";
constexpr const char* kGeminiBase = "https://generativelanguage.googleapis.com/v1beta";
constexpr const char* kPerplexityBase = "https://api.perplexity.ai";
constexpr const char* kNvidiaBase = "https://integrate.api.nvidia.com/v1";
constexpr const char* kOpenAiBase = "https://api.openai.com/v1";
// The most of a reply that is read; a provider (or a wrong base URL) that
// sends more fails the prompt.
constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// The settings' base, else the provider's default; no trailing '/'.
std::string api_base(const StoredAiSettings& settings) {
  std::string base = settings.base_url ? *settings.base_url
                                       : provider_route(normalize_provider(settings.provider)).default_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Json user_message(const std::string& prompt) { return Json{{"content", prompt}, {"role", "user"}}; }

// A header value may hold tab and visible bytes, not other control bytes
// (a line break would start a header of its own).
bool valid_header_value(const std::string& value) {
  for (unsigned char c : value) {
    // For example, "abc\r\nX: y" is rejected at '\r' (0x0d), while "a\tb" passes.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Walks an answer path: members by name, arrays by their first element.
const Json* member(const Json* v, const char* key) {
  // Each step returns null on a missing member or wrong type, so a whole chain needs only one
  // check, at its end in answer_text.
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}
const Json* first(const Json* v) {
  // Only element 0 is looked at; any further candidates or choices are ignored.
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}
std::string answer_text(const Json* v, const char* missing) {
  // A missing or non-string leaf throws the caller's shape-specific message.
  if (!v || !v->is_string()) throw Error(missing);
  return v->get<std::string>();
}

// Every quote of the key, in any form, in a text bound for the user.
std::string mask_key(const std::string& text, const std::string& key) { return util::mask_secret(text, key); }

}  // namespace

AiPromptRequest read_prompt_request(const Json& value) {
  // An array shorter than two is rejected here with a length message; the object form goes
  // straight to read_fields.
  if (value.is_array() && value.size() < 2) {
    throw Error(invalid_length_text(value.size(), "struct AiPromptRequest with 2 elements"));
  }
  auto f = read_fields<2>(value, {"task", "content"}, "struct AiPromptRequest");
  AiPromptRequest r;
  r.task = read_string(need(f[0], "task"));
  r.content = read_string(need(f[1], "content"));
  return r;
}

std::string build_prompt(const std::string& task, const std::string& content) {
  return format_text("You are Quarn assistant. Keep the answer practical and concise.\nTask: {}\n\nContent:\n{}",
                     {task, content});
}

ProviderRoute provider_route(const std::string& p) {
  // Aliases share a shape. Any other name, including an empty one, falls to the OpenAI-compatible
  // shape with the OpenAI base.
  if (p == "claude" || p == "anthropic") return {RequestShape::Anthropic, kAnthropicBase};
  if (p == "gemini" || p == "google-gemini") return {RequestShape::Gemini, kGeminiBase};
  if (p == "perplexity") return {RequestShape::OpenAiCompatible, kPerplexityBase};
  if (p == "nvidia") return {RequestShape::OpenAiCompatible, kNvidiaBase};
  return {RequestShape::OpenAiCompatible, kOpenAiBase};
}

JsonPost anthropic_request(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  JsonPost post;
  post.url = api_base(settings) + "/messages";
  post.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  // Only this shape sends a token limit, fixed at 1200.
  post.body = Json{{"max_tokens", 1200}, {"messages", Json::array({user_message(prompt)})}, {"model", settings.model}};
  return post;
}

JsonPost gemini_request(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  JsonPost post;
  // The model is part of the URL path, so the Gemini body carries no model field.
  post.url = api_base(settings) + "/models/" + settings.model + ":generateContent";
  post.headers = {{"x-goog-api-key", key}};
  post.body = Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})}};
  return post;
}

JsonPost openai_compatible_request(const StoredAiSettings& settings, const std::string& key,
                                   const std::string& prompt) {
  JsonPost post;
  post.url = api_base(settings) + "/chat/completions";
  post.headers = {{"Authorization", "Bearer " + key}};
  post.body = Json{{"messages", Json::array({user_message(prompt)})}, {"model", settings.model}, {"temperature", 0.2}};
  return post;
}

Json post_json(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
               const Json& body) {
  for (const auto& [name, value] : headers) {
    // The check runs before a client is made, so a bad value sends nothing.
    if (!valid_header_value(value)) throw Error("failed to parse header value");
  }
  // A client of its own for this one request.
  const std::shared_ptr<net::http::Client> client = net::http::Client::create();
  net::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  request.payload = to_json_text(body);
  // A provider on the user's own machine may speak plain HTTP.
  request.allow_http = true;
  request.total_timeout = util::ai_request_timeout();
  // Bodies of non-2xx answers are read as well, so the error below can quote them.
  request.read_any_status = true;
  std::string reply;
  request.on_body = [&reply](std::string_view piece) {
    // The check comes before the append, so reply never grows past kMaxReplyBytes.
    if (reply.size() + piece.size() > kMaxReplyBytes) throw Error("AI response is too large");
    reply.append(piece);
  };

  const net::http::Result result = client->send(request);
  if (result.failure) {
    // Once the answer's head is in, what failed is reading its body.
    if (result.head_complete) throw Error(*result.failure);
    throw Error(wrap_error("AI request failed", *result.failure));
  }
  // Lossy decoding keeps invalid UTF-8 from stopping either the error text or the parse.
  const std::string text = utf8_lossy(reply);
  if (!result.head.success()) {
    throw Error("AI request failed with " + net::http::status_text(result.head.status) + ": " + text);
  }
  try {
    return parse_json_strict(text);
  } catch (const Error& e) {
    throw Error(wrap_error("AI response parse failed", e.text()));
  }
}

std::string call_anthropic(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  const JsonPost post = anthropic_request(settings, key, prompt);
  const Json reply = post_json(post.url, post.headers, post.body);
  // The answer is taken from content[0].text.
  return answer_text(member(first(member(&reply, "content")), "text"), "AI response did not contain text content.");
}

std::string call_gemini(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  const JsonPost post = gemini_request(settings, key, prompt);
  const Json reply = post_json(post.url, post.headers, post.body);
  // The answer is taken from candidates[0].content.parts[0].text.
  const Json* parts = member(member(first(member(&reply, "candidates")), "content"), "parts");
  return answer_text(member(first(parts), "text"), "AI response did not contain Gemini text content.");
}

std::string call_openai_compatible(const StoredAiSettings& settings, const std::string& key,
                                   const std::string& prompt) {
  const JsonPost post = openai_compatible_request(settings, key, prompt);
  const Json reply = post_json(post.url, post.headers, post.body);
  // The answer is taken from choices[0].message.content.
  return answer_text(member(member(first(member(&reply, "choices")), "message"), "content"),
                     "AI response did not contain message content.");
}

std::string ai_run_prompt(const AiPromptRequest& request) {
  const StoredAiSettings settings = load_stored_settings();
  const std::string provider = normalize_provider(settings.provider);
  const std::optional<std::string> key = services::credential_store::load_ai_api_key(provider);
  if (!key) throw Error("AI API key is not configured.");
  // A whitespace-only model counts as unset. Both configuration checks fail before any network
  // work.
  if (trim_unicode_space(settings.model).empty()) throw Error("AI model is not configured.");
  const std::string prompt = build_prompt(request.task, request.content);
  // The try covers only the network calls. The configuration errors above leave unmasked, and they
  // hold no key.
  try {
    // The switch has no default: the first two shapes return inside it, and OpenAiCompatible
    // breaks to the call after it.
    switch (provider_route(provider).shape) {
      case RequestShape::Anthropic: return mask_key(call_anthropic(settings, *key, prompt), *key);
      case RequestShape::Gemini: return mask_key(call_gemini(settings, *key, prompt), *key);
      case RequestShape::OpenAiCompatible: break;
    }
    return mask_key(call_openai_compatible(settings, *key, prompt), *key);
  } catch (const Error& e) {
    // A provider may quote the key back (an error page, a parser's excerpt).
    throw Error(mask_key(e.text(), *key));
  }
}

Json prompt_response(const std::string& output) { return Json{{"output", output}}; }

}  // namespace quarn::commands::ai
