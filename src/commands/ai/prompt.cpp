#include "commands/ai/prompt.h"

#include <optional>

#include "net/http/curl.h"
#include "services/credential_store.h"
#include "util/error.h"
#include "util/http_status.h"
#include "util/net_timeouts.h"
#include "util/utf8.h"

namespace quarn::commands::ai {

namespace {

constexpr const char* kAnthropicBase = "https://api.anthropic.com/v1";
constexpr const char* kGeminiBase = "https://generativelanguage.googleapis.com/v1beta";
constexpr const char* kPerplexityBase = "https://api.perplexity.ai";
constexpr const char* kNvidiaBase = "https://integrate.api.nvidia.com/v1";
constexpr const char* kOpenAiBase = "https://api.openai.com/v1";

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
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct Exchange {
  CURL* curl = nullptr;
  std::string body;
  bool answered = false;  // the final response's head is complete
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->body.append(data, size * count);
  return size * count;
}

size_t on_head(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) x->answered = true;  // an interim 1xx head is followed by the real one
  }
  return n;
}

// Walks an answer path: members by name, arrays by their first element.
const Json* member(const Json* v, const char* key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}
const Json* first(const Json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}
std::string answer_text(const Json* v, const char* missing) {
  if (!v || !v->is_string()) throw Error(missing);
  return v->get<std::string>();
}

// Every occurrence of the key in a text bound for the user, masked.
std::string mask_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  static constexpr std::string_view kMask = "[masked]";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + kMask.size())) {
    text.replace(at, key.size(), kMask);
  }
  return text;
}

}  // namespace

AiPromptRequest read_prompt_request(const Json& value) {
  auto f = record_fields<2>(value, {"task", "content"}, "struct AiPromptRequest");
  AiPromptRequest r;
  r.task = read_string(required_field(f[0], "task"));
  r.content = read_string(required_field(f[1], "content"));
  return r;
}

std::string build_prompt(const std::string& task, const std::string& content) {
  return format_text("You are Quarn assistant. Keep the answer practical and concise.\nTask: {}\n\nContent:\n{}",
                     {task, content});
}

ProviderRoute provider_route(const std::string& p) {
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
  post.body = Json{{"max_tokens", 1200}, {"messages", Json::array({user_message(prompt)})}, {"model", settings.model}};
  return post;
}

JsonPost gemini_request(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  JsonPost post;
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
    if (!valid_header_value(value)) throw Error("failed to parse header value");
  }
  net::http::CurlEasy handle = net::http::new_easy();
  if (!handle) throw Error("could not start the HTTP client");
  CURL* curl = handle.get();

  net::http::CurlHeaders list;
  net::http::append_header(list, "Content-Type: application/json");
  for (const auto& [name, value] : headers) net::http::append_header(list, (name + ": " + value).c_str());
  net::http::append_header(list, "Expect:");  // send the body at once, no 100-continue round
  const std::string payload = to_json_text(body);

  Exchange x;
  x.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(util::ai_request_timeout().count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  net::http::verify_tls(curl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_head);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    std::string why = *errbuf ? errbuf : curl_easy_strerror(rc);
    // Once the answer's head is in, what fails is reading its body.
    if (x.answered) throw Error(why);
    throw Error(wrap_error("AI request failed", why));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const std::string text = utf8_lossy(x.body);
  if (status < 200 || status > 299) {
    throw Error("AI request failed with " + http_status_text(status) + ": " + text);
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
  return answer_text(member(first(member(&reply, "content")), "text"), "AI response did not contain text content.");
}

std::string call_gemini(const StoredAiSettings& settings, const std::string& key, const std::string& prompt) {
  const JsonPost post = gemini_request(settings, key, prompt);
  const Json reply = post_json(post.url, post.headers, post.body);
  const Json* parts = member(member(first(member(&reply, "candidates")), "content"), "parts");
  return answer_text(member(first(parts), "text"), "AI response did not contain Gemini text content.");
}

std::string call_openai_compatible(const StoredAiSettings& settings, const std::string& key,
                                   const std::string& prompt) {
  const JsonPost post = openai_compatible_request(settings, key, prompt);
  const Json reply = post_json(post.url, post.headers, post.body);
  return answer_text(member(member(first(member(&reply, "choices")), "message"), "content"),
                     "AI response did not contain message content.");
}

std::string ai_run_prompt(const AiPromptRequest& request) {
  const StoredAiSettings settings = load_stored_settings();
  const std::string provider = normalize_provider(settings.provider);
  const std::optional<std::string> key = services::credential_store::load_ai_api_key(provider);
  if (!key) throw Error("AI API key is not configured.");
  if (trim_white_space(settings.model).empty()) throw Error("AI model is not configured.");
  const std::string prompt = build_prompt(request.task, request.content);
  try {
    switch (provider_route(provider).shape) {
      case RequestShape::Anthropic: return call_anthropic(settings, *key, prompt);
      case RequestShape::Gemini: return call_gemini(settings, *key, prompt);
      case RequestShape::OpenAiCompatible: break;
    }
    return call_openai_compatible(settings, *key, prompt);
  } catch (const Error& e) {
    // A provider may quote the key back (an error page, a parser's excerpt).
    throw Error(mask_key(e.text(), *key));
  }
}

Json prompt_response(const std::string& output) { return Json{{"output", output}}; }

}  // namespace quarn::commands::ai
