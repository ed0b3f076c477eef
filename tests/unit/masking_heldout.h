#pragma once
// What the held-out measures of the agent's masking share: how a form is
// shown, and whether a secret shows in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands/codex/inspect.h"
#include "mask_case_log.h"
#include "util/error.h"

namespace quarn::test {

// A held-out form: the file it stands in (its name decides how a preview
// masks it), its text, and the secrets in it.
struct HeldOutForm {
  const char* file;
  std::string text;
  std::vector<std::string> secrets;
};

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

// Measures one class of held-out forms (each with `file`, `text` and
// `secrets`): a form shows when a part of what `part` keeps of one of its
// secrets shows in the preview; each such form is printed ("LEAK:") and
// counted into `leaked`, and fails unless `measured` lists it (the forms found
// leaking when the set was measured). A secret's parts must stand only in the
// secret itself, so that what shows of the rest of a form is never counted.
template <class Form, class Part>
void measure_forms(const char* set, const char* name, const std::vector<Form>& forms,
                   const std::set<std::string>& measured, Part part, size_t& total, size_t& leaked) {
  size_t class_leaked = 0;
  for (const auto& form : forms) {
    ++total;
    std::string rest = form.text;
    for (const auto& secret : form.secrets) {
      ASSERT_NE(form.text.find(secret), std::string::npos) << form.text;
      for (size_t at = rest.find(secret); at != std::string::npos; at = rest.find(secret)) rest.erase(at, secret.size());
    }
    for (const auto& secret : form.secrets) ASSERT_FALSE(shows_part(rest, part(secret))) << form.text;
    const std::string shown = preview_shown(form.file, form.text);
    bool shows = false;
    for (const auto& secret : form.secrets) shows = shows || shows_part(shown, part(secret));
    if (!shows) continue;
    ++class_leaked;
    std::printf("LEAK: %s\n", literal(form.text).c_str());
    EXPECT_TRUE(measured.count(form.text)) << name << ": " << form.text << "\nshown as\n" << shown;
  }
  leaked += class_leaked;
  std::printf("%s %s: %zu of %zu show part of a secret\n", set, name, class_leaked, forms.size());
}

}  // namespace quarn::test
