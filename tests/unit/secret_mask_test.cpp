// A key quoted back in an error text, in every form a server may echo it,
// is hidden; ordinary error texts (and quotes too short to matter) stay as
// they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/secret_mask.h"

namespace quarn::test {
namespace {

const std::string kKey = "sk-live-4f9Ab3cD7e2F0g1H";

// Every byte written with `format` (a JSON \u escape, a percent escape).
std::string each_byte(const std::string& s, const char* format) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, c);
    out += buf;
  }
  return out;
}
std::string unicode_escaped(const std::string& s, bool upper) { return each_byte(s, upper ? "\\u%04X" : "\\u%04x"); }
std::string percent_all(const std::string& s, bool upper) { return each_byte(s, upper ? "%%%02X" : "%%%02x"); }

TEST(SecretMask, EveryFormOfTheKeyIsHiddenAndOrdinaryTextIsLeftAlone) {
  struct Case {
    const char* what;
    std::string key;
    std::string text;
    std::string expected;
  } cases[] = {
      {"as written", kKey, "Incorrect API key provided: " + kKey + ".", "Incorrect API key provided: [masked]."},
      {"every character \\u-escaped, lower-case hex", kKey,
       R"({"error":")" + unicode_escaped(kKey, false) + R"(" })", R"({"error":"[masked]" })"},
      {"every character \\u-escaped, upper-case hex", kKey, "key=" + unicode_escaped(kKey, true), "key=[masked]"},
      {"some characters escaped, some not", kKey, R"(got "sk\u002dlive\u002D4f9Ab3cD7e2F0g1H")", R"(got "[masked]")"},
      {"JSON's short escapes", "ab\"cd\\ef/gh-ijkl", R"(key "ab\"cd\\ef\/gh-ijkl" refused)",
       R"(key "[masked]" refused)"},
      {"percent-encoded, upper case", kKey, "https://x.invalid/?k=" + percent_all(kKey, true) + "&a=1",
       "https://x.invalid/?k=[masked]&a=1"},
      {"percent-encoded, lower case", kKey, "k=" + percent_all(kKey, false), "k=[masked]"},
      {"form-encoded with blanks", "my key/with+signs 42", "q=my+key%2Fwith%2Bsigns+42&x=1", "q=[masked]&x=1"},
      {"base64", kKey, "token c2stbGl2ZS00ZjlBYjNjRDdlMkYwZzFI seen", "token [masked] seen"},
      {"base64 after two bytes, URL alphabet", kKey, "__5zay1saXZlLTRmOUFiM2NEN2UyRjBnMUg=", "__5[masked]g="},
      {"base64 of a login with the key", kKey, "Authorization: Basic dXNlcjpzay1saXZlLTRmOUFiM2NEN2UyRjBnMUg=",
       "Authorization: Basic dXNlcjp[masked]g="},
      {"a quote of 12 characters", kKey, "key ending 4f9Ab3cD7e2F is revoked", "key ending [masked] is revoked"},
      {"a quote of 12 characters, \\u-escaped", kKey, "hint: " + unicode_escaped(kKey.substr(9, 12), false),
       "hint: [masked]"},
      {"all but the last three characters", kKey, "prefix " + kKey.substr(0, kKey.size() - 3) + "...",
       "prefix [masked]..."},
      {"two quotes, text between kept", kKey, kKey + " and " + percent_all(kKey, true) + "!", "[masked] and [masked]!"},
      {"a key of other characters, escaped", "cl\xC3\xA9-s\xC3\xA9" "cr\xC3\xA8te-0123",
       R"("cl\u00e9-s\u00E9cr\u00e8te-0123")", R"("[masked]")"},
      {"a short key, whole", "abc123", "bad key abc123 given", "bad key [masked] given"},
      // Ordinary texts.
      {"a quote of 11 characters", kKey, "keys look like sk-live-4f9...", "keys look like sk-live-4f9..."},
      {"a short key's part", "abc123", "bad key abc12 given", "bad key abc12 given"},
      {"an error without the key", kKey, "AI request failed with 429 Too Many Requests: {\"error\":\"slow down\"}",
       "AI request failed with 429 Too Many Requests: {\"error\":\"slow down\"}"},
      {"escapes that carry no key", kKey, R"(caf\u00e9 \"quoted\" 100%25 a+b \/path)",
       R"(caf\u00e9 \"quoted\" 100%25 a+b \/path)"},
      {"another key's base64", kKey, "c2stbGl2ZS00ZjlBYjNjRDdlMkYwZzFJ", "c2stbGl2ZS00ZjlBYjNjRDdlMkYwZzFJ"},
      {"a broken escape at the end", kKey, "ends with \\u00", "ends with \\u00"},
      {"no key at all", "", "text stays", "text stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::mask_secret(c.text, c.key), c.expected) << c.what;
  }
  // The caller chooses the mask.
  EXPECT_EQ(util::mask_secret("x " + kKey, kKey, "***"), "x ***");
}

}  // namespace
}  // namespace quarn::test
