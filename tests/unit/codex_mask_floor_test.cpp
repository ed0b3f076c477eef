// The floor of the agent's masking holds for every line that holds one of
// its six words, whatever rule the line also meets and whatever its value
// looks like: through redact_text (alone and amid other lines), a file's
// preview of every kind, the secret scan and mask_name, each such line
// comes back as "{text before '='}=[masked]" or "[masked secret-like
// line]", never showing more.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/inspect.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "support/codex_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "commands/codex/masking/lines.h"
#include "mask_rule_cases.h"
#include "support/codex_test.h"  // last: the names used unqualified

namespace {

constexpr std::string_view kMaskedLine = "[masked secret-like line]";

// Empty when `shown` shows no more than the floor's mask: after its first
// '=' exactly "[masked]", or (without an '=') the masked-line text after
// the indentation kept, or nothing of it (a finding of the scan that holds
// a private key). Else why not.
std::string below_floor(std::string_view shown) {
  if (shown == "[private key withheld]") return "";  // the scan shows none of it
  const size_t eq = shown.find('=');
  if (eq != std::string_view::npos) {
    return shown.substr(eq + 1) == "[masked]" ? "" : "shows a value after '='";
  }
  const size_t content = shown.find_first_not_of(" \t");
  if (content != std::string_view::npos && shown.substr(content) == kMaskedLine) return "";
  return "not masked whole";
}

// The six words in the casings a file writes them in.
std::vector<std::string> word_casings() {
  std::vector<std::string> out;
  for (std::string_view word : kFloorWords) {
    std::string upper(word), title(word);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    title[0] = upper[0];
    out.insert(out.end(), {std::string(word), upper, title});
  }
  return out;
}

std::string fill(std::string_view form, std::string_view word, std::string_view value, std::string_view name = "") {
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'W' && i + 1 < form.size() && form[i + 1] == '@') {
      out += word;
      ++i;
    } else if (form[i] == 'V' && i + 1 < form.size() && form[i + 1] == '@') {
      out += value;
      ++i;
    } else if (form[i] == 'N' && i + 1 < form.size() && form[i + 1] == '@') {
      out += name;
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

// Where a word stands on a line: a key of each syntax, a name with other
// words, a call, a comment, prose, a block's header, a container's name.
constexpr std::string_view kPlaces[] = {
    "W@ = V@",        "W@: V@",           "  W@: V@",          "\"W@\": V@,",           "export DB_W@=V@",
    "  DB_W@: V@",    "myW@Value = V@;",  "# the W@ is V@",    "V@ W@",                 "  - W@=V@",
    "x = get_W@(V@)", "<W@>V@</W@>",      "W@ V@",             "W@=V@ other=1",         "$cfg['W@'] = V@;",
    "if W@:",         "for x in W@s:",    "W@ += V@",          "if a_W@ != V@:",    "  W@s = {",         "case \"W@\":",          "W@ := V@",
    "'W@' => V@,",    "--W@ V@",          "  W@: |",           "set W@ V@",             "def W@(self, V@):",
};

// Every rule's own names beside a word: a key made of both, a call, a
// setting, an option, an element.
constexpr std::string_view kRulePlaces[] = {
    "N@_W@ = V@", "N@.W@: V@", "N@(\"W@\", V@)", "N@ W@ V@", "--N@ V@ # W@", "<N@>V@</N@> W@", "W@ N@=V@",
};

// The value shapes the floor must hold for: letters only, high-entropy
// text, placeholders, references and templates, calls and members, empty
// values, quotes and brackets left open, block and continuation openers,
// tokens, addresses with a password, texts already masked.
std::vector<std::string> floor_sample_values() {
  return {"CorrectHorseBatteryStaple", "SSVmFDNCFfOHKXQAEckx", "xxxxxxxxxxxxxxxxxxxxxxxx", "\"<Xk9mP2vLq8wZr4>\"",
          "<Xk9mP2vLq8wZr4>", "\"{{Xk9mP2vLq8wZr4}}\"", "{{ .Values.db }}", "${{ secrets.DB }}", "${DB_PASS}",
          "\"$DB_PASS\"", "$(cat /run/pw)", "os.environ['X']", "getpass.getpass(\"Password: \")", "config.apiKey,",
          "process.env.X", "\"\"", "''", "", "\"", "'open", "\"open", "[", "{", "(", "[\"a\",", "|", ">-",
          "\"\"\"", "\\", "$'a\\nb'", "true", "null", "https://u:pw@host/x", "hunter2", "'hunter2';",
          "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", "AKIAIOSFODNN7EXAMPLE", "[masked]", ";", "=", "a=b",
          "'a' \"b\"", "env:PW", "%(pw)s", "{password}", "<password>", "***", "changeme", "12345678",
          "Ba$e64+/=", "\"x\" cmd", "`cat f`", "'''", "<<EOF", "pass:Xk9m", "sha256:ab12"};
}

}  // namespace

class CodexMaskFloor : public ::testing::Test {
 protected:
  CodexMaskFloor() {
    site_ = fs::canonical(tmp_.path()) / "site";
    fs::create_directories(site_);
    manage_codex_states(app_, {site_.string()});
  }

  // Lines with one of the six words (in each casing, in each place) and
  // each value, through every way a text reaches the agent: no line shows
  // more than the floor's mask.
  void expect_floor_holds(const std::vector<std::string>& values) {
    std::vector<std::string> lines;
    for (const std::string& word : word_casings()) {
      for (const std::string& value : values) {
        for (std::string_view place : kPlaces) lines.push_back(fill(place, word, value));
      }
    }
    expect_lines_at_floor(lines);
  }

  void expect_lines_at_floor(const std::vector<std::string>& lines) {
    size_t failures = 0;
    auto check = [&](const std::string& through, const std::string& input, std::string_view shown) {
      if (!holds_secret_word(input) || failures >= 20) return;
      const std::string why = below_floor(shown);
      if (why.empty()) return;
      ++failures;
      ADD_FAILURE() << through << ": " << why << "\n  line:  " << input << "\n  shown: " << shown;
    };
    // Each line alone, and as a name.
    for (const std::string& line : lines) {
      check("redact_text", line, redact_text(line));
      check("redact_text twice", line, redact_text(redact_text(line)));
      check("mask_name", line, mask_name(line));
    }
    // All of them as one text, each line after the others (what they open
    // for the lines after them included), as each kind of file shows them.
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    auto each_line = [&](const std::string& through, const std::string& shown) {
      std::vector<std::string> out;
      for_each_line(shown, [&](std::string_view line) { out.emplace_back(line); });
      ASSERT_EQ(out.size(), lines.size()) << through;
      for (size_t i = 0; i < lines.size(); ++i) check(through, lines[i], out[i]);
    };
    each_line("redact_text of the whole", redact_text(text));
    for (const char* name : {"app.py", "config.yaml", "settings.json", "notes.txt", ".env", "secrets.yml", ".npmrc"}) {
      std::string preview;
      try {
        preview = preview_text(name, name, text);
      } catch (const quarn::Error&) {
        continue;  // withheld whole (it holds a private key): nothing shows
      }
      each_line(std::string("preview of ") + name, preview);
      // As the bridge serves it: masked once more.
      each_line(std::string("served preview of ") + name, redact_text(preview));
    }
    // The scan, in files it reads whole.
    std::map<std::string, std::string> by_finding;
    size_t file = 0;
    for (size_t first = 0; first < lines.size(); first += 1000, ++file) {
      std::string part;
      for (size_t i = first; i < std::min(lines.size(), first + 1000); ++i) part += lines[i] + "\n";
      const std::string name = "part" + std::to_string(file) + (file % 2 ? ".yaml" : ".env");
      write_file(site_ / name, part);
      const Json scan = handle_bridge_tool(app_, "quarn_scan_for_secrets", {{"path", (site_ / name).string()}});
      for (const Json& finding : scan["findings"]) {
        const size_t line = finding["line"].get<size_t>() - 1 + first;
        ASSERT_LT(line, lines.size());
        check("scan of " + name, lines[line], finding["preview"].get<std::string>());
      }
      fs::remove(site_ / name);
    }
  }

  TempDir tmp_;
  ScopedEnv env_{[this] {
    auto values = data_home_in(tmp_);
    values[kAllowedRootsVariable] = std::nullopt;
    return values;
  }()};
  fs::path site_;
  App app_;
};

TEST_F(CodexMaskFloor, EverySixWordLineComesBackAtLeastAsMaskedAsTheTemplate) {
  expect_floor_holds(floor_sample_values());
}

TEST_F(CodexMaskFloor, EveryRuleOnASixWordLineLeavesItAtTheFloor) {
  std::vector<std::string> lines;
  const std::vector<std::string> words = word_casings();
  size_t k = 0;
  for (std::string_view name : masking_rule_names()) {
    if (name.empty()) continue;
    for (std::string_view value : {"CorrectHorseBatteryStaple", "\"<Xk9mP2vLq8wZr4>\"", "'open", "${X}"}) {
      for (std::string_view place : kRulePlaces) lines.push_back(fill(place, words[k++ % words.size()], value, name));
    }
  }
  expect_lines_at_floor(lines);
}

// Every row of the rules' table and every exception, through its own cases
// (what a row masks, what it keeps): each of them on a line that also holds
// one of the six words still leaves that line at the floor.
TEST_F(CodexMaskFloor, EveryRowsCasesOnASixWordLineLeaveItAtTheFloor) {
  std::vector<std::string> values;
  for (const auto& [name, cases] : quarn::test::mask_rule_cases()) {
    for (const auto& [text, masked] : cases.positive) values.push_back(text);
    for (const std::string& text : cases.negative) values.push_back(text);
  }
  // A case of several lines stands on lines of its own after the first.
  for (std::string& value : values) {
    const size_t end = value.find('\n');
    if (end != std::string::npos) value.resize(end);
  }
  std::vector<std::string> lines;
  const std::vector<std::string> words = word_casings();
  size_t k = 0;
  for (const std::string& value : values) {
    for (std::string_view place : kPlaces) lines.push_back(fill(place, words[k++ % words.size()], value));
  }
  expect_lines_at_floor(lines);
}

TEST(CodexMaskFloorMask, KeepsTheIndentationAndTakesTheTextBeforeTheFirstEquals) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  password = 'x';", "  password=[masked]"},
      {"\tDB_PASSWORD: SSVmFDNCFfOHKXQAEckx", "\t[masked secret-like line]"},
      {"api_key=a=b", "api_key=[masked]"},
      {"token", "[masked secret-like line]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_mask(c.in), c.out) << c.in;
    EXPECT_EQ(hold_to_floor(c.in, c.in), c.out) << c.in;
  }
  EXPECT_EQ(hold_to_floor("user = me", "user = me"), "user = me");
  EXPECT_TRUE(holds_secret_word("X-ApiKey"));
  EXPECT_TRUE(holds_secret_word("ACCESS_KEY"));
  EXPECT_FALSE(holds_secret_word("access-key pass secre"));
}
