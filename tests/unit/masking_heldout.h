#pragma once
// What the held-out measures of the agent's masking share: how a form is
// shown, and whether a secret shows in it.
#include <algorithm>
#include <string>

#include "commands/codex/inspect.h"
#include "mask_case_log.h"
#include "util/error.h"

namespace quarn::test {

// The text as the preview shows it in a file of that name (the refusal's
// text where the file is withheld whole).
inline std::string preview_shown(const char* file, const std::string& text) {
  log_mask_case(file, text);
  try {
    return commands::codex::preview_text(file, file, text);
  } catch (const Error& e) {
    return e.text();
  }
}

// Whether any six characters in a row of a secret (all of a shorter one)
// show.
inline bool shows_part(const std::string& shown, const std::string& secret) {
  const size_t width = std::min<size_t>(6, secret.size());
  for (size_t at = 0; at + width <= secret.size(); ++at) {
    if (shown.find(secret.substr(at, width)) != std::string::npos) return true;
  }
  return false;
}

// Whether a text holds one of the floor's six words (any case).
inline bool holds_six_word(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* word : {"password", "secret", "token", "api_key", "apikey", "access_key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The text as a C++ string literal, on one line (as the measures print a
// form, so that it can be pasted into their lists).
inline std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace quarn::test
