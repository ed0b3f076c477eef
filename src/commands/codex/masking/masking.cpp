// The masking of secrets in text (redact_lines, redact_text, mask_name):
// values of secret keys in the usual configuration forms, private key
// blocks, and the token shapes of mask_token_shapes. A text is read line by
// line with what the lines before it opened (a block value, a key block, a
// value that follows on the next line); only values are masked, so that the
// agent still sees the shape of a file.
//
// Under that lies the floor (mask_floor.h): a line that holds one of the
// words "password", "secret", "token", "api_key", "apikey" or "access_key"
// is masked whole ("{text before the first '='}=[masked]", or "[masked
// secret-like line]" without an '='), taken over what the masks of values
// made of it, whatever they judged its value to be.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/codex/masking/masking.h"

#include "commands/codex/masking/lines.h"
#include "commands/codex/masking/mask_engine.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_text.h"
#include "commands/codex/masking/mask_tokens.h"
#include "commands/codex/masking/mask_values.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

using namespace mask_text;

namespace {

constexpr std::string_view kMasked = "[masked]";
constexpr std::string_view kMaskedLine = "[masked secret-like line]";
constexpr size_t npos = std::string_view::npos;
// Longer XML tags are not looked into.
constexpr size_t kLongestTag = 4096;

bool key_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '-' || c == '.'; }

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && blank(line[n])) ++n;
  return n;
}

bool is_blank_line(std::string_view line) { return trim_unicode_space(line).empty(); }

// The line's indentation followed by the mask; a blank line stays blank.
std::string masked_line(std::string_view line) {
  if (is_blank_line(line)) return std::string(line);
  return std::string(line.substr(0, indent_of(line))) + std::string(kMasked);
}

// The text without the white space at its end (looked at from the end only).
std::string_view trim_right(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    if (blank(text[end - 1])) {
      --end;
      continue;
    }
    // The last character, one to four bytes.
    size_t k = end - 1;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    if (!trim_unicode_space(text.substr(k, end - k)).empty()) break;
    end = k;
  }
  return text.substr(0, end);
}

// The end of a quoted text starting at `open` (the index of its closing
// quote), or npos when the line ends first.
size_t closing_quote(std::string_view line, size_t open) {
  const char quote = line[open];
  for (size_t i = open + 1; i < line.size(); ++i) {
    if (quote == '"' && line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == quote) return i;
  }
  return npos;
}

// Adjacent string literals from the one opening at `open` ("a" "b" 'c'), as
// Python and C join them: `end` is the last one's closing quote and `after`
// the first character past them and the blanks after them; both npos where a
// literal is left open at the end of the line.
struct JoinedLiterals {
  size_t end;
  size_t after;
};
JoinedLiterals joined_literals(std::string_view line, size_t open) {
  size_t end = closing_quote(line, open);
  size_t after = end == npos ? npos : end + 1;
  while (after != npos) {
    while (after < line.size() && blank(line[after])) ++after;
    if (after >= line.size() || (line[after] != '"' && line[after] != '\'')) break;
    end = closing_quote(line, after);
    after = end == npos ? npos : end + 1;
  }
  return {end, after};
}

// What may stand just before a key: a blank, a bracket, a separator of
// pairs or of a path, a sigil, a quote, the '=' of an assignment whose
// value assigns again (systemd's Environment=KEY=value).
bool before_key(std::string_view line, size_t at) {
  const char c = line[at];
  if (blank(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  if (c == '>') return at > 0 && line[at - 1] == '-';  // $CFG->dbpass
  return std::string_view("{[(,;?&<\"'$/\\:#!|@=").find(c) != npos;
}

// A key written just before position `end` of the line (white space
// between them allowed): a quoted text, a quoted subscript (['key'],
// ["key"]), or a run of letters, digits, '_', '-' and '.' that stands on
// its own (not the end of a longer word). Answers its text and where it
// starts, or none.
std::optional<std::pair<std::string_view, size_t>> key_before(std::string_view line, size_t end) {
  std::string_view before = trim_right(line.substr(0, end));
  if (before.empty()) return std::nullopt;
  char last = before.back();
  if (last == ']' && before.size() >= 4 && (before[before.size() - 2] == '"' || before[before.size() - 2] == '\'')) {
    // A subscript: config['password'] = …; its quotes escaped inside a
    // quoted text too (os.environ[\\"KEY\\"] in a notebook's JSON).
    const char quote = before[before.size() - 2];
    const bool escaped = before.size() >= 6 && before[before.size() - 3] == '\\';
    size_t open = before.rfind(quote, before.size() - 3);
    if (open == npos || open == 0) return std::nullopt;
    if (escaped && open >= 2 && before[open - 1] == '\\' && before[open - 2] == '[') {
      return std::make_pair(before.substr(open + 1, before.size() - open - 4), open + 1);
    }
    if (before[open - 1] != '[') return std::nullopt;
    return std::make_pair(before.substr(open + 1, before.size() - open - 3), open + 1);
  }
  if (last == '"' || last == '\'') {
    if (before.size() < 2) return std::nullopt;
    size_t open = before.rfind(last, before.size() - 2);
    if (open == npos) return std::nullopt;
    return std::make_pair(before.substr(open + 1, before.size() - open - 2), open + 1);
  }
  // Letters beyond ASCII belong to the key too ("heslo", "пароль",
  // "contraseña"), Unicode blanks do not.
  size_t start = before.size();
  while (start > 0) {
    if (key_char(before[start - 1])) {
      --start;
      continue;
    }
    if (static_cast<unsigned char>(before[start - 1]) < 0x80) break;
    size_t k = start - 1;
    while (k > 0 && (static_cast<unsigned char>(before[k]) & 0xC0) == 0x80 && start - k < 4) --k;
    if (trim_unicode_space(before.substr(k, start - k)).empty()) break;
    start = k;
  }
  if (start == before.size()) return std::nullopt;
  if (start > 0 && !before_key(before, start - 1)) return std::nullopt;
  return std::make_pair(before.substr(start), start);
}

// The last piece of a dotted key ("db.password" is "password"; a file name
// such as "secret.txt" is "txt").
std::string_view last_dotted(std::string_view key) {
  size_t dot = key.rfind('.');
  return dot == npos ? key : key.substr(dot + 1);
}

// Whether a key, dotted or not, names a secret: its last piece does
// ("db.password"), or it ends with a piece that names a secret of the thing
// its other pieces name ("vendor.key", "smtp.pass", "app.signing.salt";
// not "primary.key" nor a file's "secret.txt").
bool secret_key_text(std::string_view key) {
  const std::string_view last = last_dotted(key);
  if (is_secret_key(last)) return true;
  if (last.size() == key.size() || last.empty()) return false;
  const std::string end = ascii_lower(last);
  for (std::string_view word : dotted_secret_endings()) {
    if (end != word) continue;
    const std::string_view before = last_dotted(key.substr(0, key.size() - last.size() - 1));
    // "self.key", "this.key": an object's own key.
    if (end == "key" && (before == "self" || before == "this" || before == "cls")) return false;
    return end != "key" || !plain_key_kind(ascii_lower(before));
  }
  return false;
}

// Whether what follows a ':' at `colon` makes it a separator of a key and a
// value: a blank, the end of the line, or (after a quoted key) anything but
// "//" (a URL).
bool colon_separates(std::string_view line, size_t colon, bool quoted_key) {
  if (colon + 1 >= line.size()) return true;
  const char next = line[colon + 1];
  if (blank(next)) return true;
  if (!quoted_key) return false;
  return line.substr(colon + 1, 2) != "//";
}

// Follows the brackets `opener` and `closer` of a line from `from` with
// `depth` of them open (quotes respected): the index of the `closer` that
// closes them all, or npos (then `depth` is the count open at the line's
// end).
size_t brackets_close(std::string_view line, size_t from, char opener, char closer, int& depth) {
  for (size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      size_t end = closing_quote(line, i);
      if (end == npos) return npos;
      i = end;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return i;
    }
  }
  return npos;
}

// The index of the bracket that closes the '[' or '{' at `open` on this
// line (quotes respected), or npos.
size_t closing_bracket(std::string_view line, size_t open) {
  int depth = 0;
  return brackets_close(line, open, line[open], line[open] == '[' ? ']' : '}', depth);
}

// The same for braces, `depth` of them open.
size_t braces_close(std::string_view line, size_t from, int& depth) { return brackets_close(line, from, '{', '}', depth); }

// Where a value starting at `from` ends inside a list of members or of
// arguments: at the first ',' or ';' outside brackets and quotes, or at a
// bracket that closes one opened before `from`; the line's end when none.
size_t member_end(std::string_view line, size_t from) {
  int depth = 0;
  for (size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      size_t end = closing_quote(line, i);
      if (end == npos) return line.size();
      i = end;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if ((c == ',' || c == ';') && depth == 0) {
      return i;
    }
  }
  return line.size();
}

// A line that opens an entry of a mapping ("key:", "- key:", "\"key\":"):
// what follows a key whose value was left for the next lines is then a
// nested structure, whose own keys are judged one by one.
bool opens_entry(std::string_view line) {
  std::string_view rest = line.substr(indent_of(line));
  if (rest.substr(0, 2) == "- ") rest = rest.substr(2 + indent_of(rest.substr(2)));
  if (rest.empty()) return false;
  if (rest.front() == '"' || rest.front() == '\'') {
    size_t close = closing_quote(rest, 0);
    return close != npos && trim_unicode_space(rest.substr(close + 1)).substr(0, 1) == ":";
  }
  size_t end = 0;
  while (end < rest.size() && key_char(rest[end])) ++end;
  return end > 0 && end < rest.size() && rest[end] == ':' && colon_separates(rest, end, false);
}

// Where the entry of a line starts: its indentation, and a "- " after it.
size_t entry_column(std::string_view line) {
  size_t at = indent_of(line);
  if (line.substr(at, 2) == "- ") at += 2 + indent_of(line.substr(at + 2));
  return at;
}

// An XML element name that follows '<' at `at` ("<password>", "<password
// a=…>"), or nothing.
std::string_view element_name(std::string_view line, size_t at) {
  size_t end = at + 1;
  while (end < line.size() && (key_char(line[end]) || line[end] == ':')) ++end;
  if (end == at + 1 || end >= line.size() || (line[end] != '>' && !blank(line[end]))) return {};
  return line.substr(at + 1, end - at - 1);
}

// The value of an attribute (name="value") in an element's opening tag.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !blank(tag[at - 1])) continue;
    size_t eq = at + name.size();
    while (eq < tag.size() && blank(tag[eq])) ++eq;
    if (eq >= tag.size() || tag[eq] != '=') continue;
    size_t open = eq + 1;
    while (open < tag.size() && blank(tag[open])) ++open;
    if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) continue;
    size_t close = closing_quote(tag, open);
    if (close == npos) continue;
    return tag.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

// Whether an attribute ("name=") starts at `at`, after a blank that
// follows `quote_end`.
bool attribute_at(std::string_view line, size_t quote_end, size_t at) {
  if (at <= quote_end || at >= line.size()) return false;
  size_t end = at;
  while (end < line.size() && end - at < 128 && (key_char(line[end]) || line[end] == ':')) ++end;
  return end > at && end < line.size() && line[end] == '=';
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == b; }

// Whether the text at `at` is `word` (lower case), ASCII case ignored.
bool word_at(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char c = text[at + k];
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// Whether an empty quoted text ("" or '', not a triple quote) starts at `at`.
bool empty_quotes(std::string_view line, size_t at) {
  if (at + 1 >= line.size() || (line[at] != '"' && line[at] != '\'') || line[at + 1] != line[at]) return false;
  return at + 2 >= line.size() || line[at + 2] != line[at];
}

// Whether a text names where a value comes from rather than holding one:
// "$NAME", "${NAME}" and "$(…)" as shell_reference judges them (a literal
// default or an echoed literal is a value), "${{ expression }}", "{{
// expression }}", Python's "%(name)s" and "{name}", and OpenSSL's "env:NAME"
// and its like (names_secret_source).
bool reference_text(std::string_view text) {
  if (text.size() >= 2 && text[0] == '$' && identifier_start(text[1])) return dotted_name_end(text, 1) == text.size();
  // A special variable of Perl or a shell ("$!", "$@", "$?", "$0", "$$"),
  // alone or before the end of a quoted text.
  if (text.size() >= 2 && text[0] == '$' && std::string_view("!@?$0123456789&*").find(text[1]) != npos &&
      (text.size() == 2 || std::string_view("\"';,)").find(text[2]) != npos)) {
    return true;
  }
  auto enclosed = [&](std::string_view open, std::string_view close) {
    if (text.size() < open.size() + close.size() || text.substr(0, open.size()) != open ||
        text.substr(text.size() - close.size()) != close) {
      return false;
    }
    std::string_view inside = text.substr(open.size(), text.size() - open.size() - close.size());
    return inside.find_first_of("\"'`") == npos && inside.find(":-") == npos && inside.find(close) == npos;
  };
  if (enclosed("${{", "}}") || enclosed("{{", "}}") || enclosed("%(", ")s")) return true;
  if (text.size() >= 3 && text.front() == '{' && text.back() == '}' &&
      dotted_name_end(text, 1) == text.size() - 1) {
    return true;  // "{password}" of a format string
  }
  if (text.substr(0, 2) == "${" || text.substr(0, 2) == "$(") return shell_reference(text);
  return names_secret_source(text);
}

// Whether a text is a type: a type word, or a capitalised name of letters
// ("AuthConfig", "http.Header", "*Credentials"), with "[]", "?" or "| null".
bool call_text(std::string_view text);
bool format_only(std::string_view text);

// Whether a type's name reads as words ("Ed25519PrivateKey", "AuthConfig"),
// not as random letters: its runs of small letters hold most of them.
bool name_parts_of_type(std::string_view name) {
  size_t small = 0, letters = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    if (!ascii_alpha(name[k])) continue;
    ++letters;
    if (name[k] >= 'a' && name[k] <= 'z' && ((k > 0 && ascii_alpha(name[k - 1])) || (k + 1 < name.size() && name[k + 1] >= 'a' && name[k + 1] <= 'z'))) ++small;
  }
  return small * 2 >= letters;
}

// Whether a field's default holds no value: nothing, a word of plain_values,
// a number, a reference, an empty text or container, a call or a member
// that reads it from elsewhere.
bool plain_default(std::string_view text) {
  if (text.empty() || text == "\"\"" || text == "''" || text == "[]" || text == "{}" || text == "()") return true;
  for (std::string_view word : plain_values()) {
    if (text == word) return true;
  }
  if (std::all_of(text.begin(), text.end(), [](char c) { return ascii_digit(c) || c == '.' || c == '-'; })) return true;
  // A function ("(options) => …", "function (…)", "async (…) =>").
  if (text.find("=>") != npos || text.substr(0, 9) == "function " || text.substr(0, 9) == "function(") return true;
  return reference_text(text) || call_text(text) || dotted_name_end(text, 0) == text.size();
}

bool type_text(std::string_view text) {
  while (!text.empty() && (text.front() == '*' || text.front() == '&' || text.front() == '?' || text.front() == '_')) {
    text.remove_prefix(1);
  }
  // A default after the type ("Optional[bytes] = None"), which must hold no
  // value itself ("str = Field(default=\"…\")" is a value).
  if (size_t eq = text.find(" = "); eq != npos) {
    if (!plain_default(trim_unicode_space(text.substr(eq + 3)))) return false;
    text = trim_right(text.substr(0, eq));
  }
  // A generic type ("Optional[bytes]", "Union[str, bytes]", "List<String>"):
  // a type's name, then names, commas and brackets.
  if (size_t open = text.find_first_of("[<"); open != npos && open > 0 && (text.back() == ']' || text.back() == '>')) {
    const std::string_view inside = text.substr(open);
    if (std::all_of(inside.begin(), inside.end(),
                    [](char c) { return identifier_char(c) || std::string_view("[]<>., ").find(c) != npos; })) {
      text = text.substr(0, open);
    }
  }
  while (text.size() >= 2 && text.substr(text.size() - 2) == "[]") text.remove_suffix(2);
  if (size_t bar = text.find(" | "); bar != npos) text = text.substr(0, bar);
  if (!text.empty() && text.back() == '?') text.remove_suffix(1);
  for (auto word : type_words()) {
    if (text == word) return true;
  }
  // A name of letters with a capital first and a small letter in it.
  const size_t dot = text.rfind('.');
  std::string_view name = dot == npos ? text : text.substr(dot + 1);
  if (dot != npos && dotted_name_end(text, 0) != text.size()) return false;
  if (name.size() < 2 || !ascii_upper(name[0])) return false;
  bool small = false;
  for (size_t k = 0; k < name.size(); ++k) {
    const char c = name[k];
    if (!ascii_alpha(c) && !ascii_digit(c)) return false;
    // Digits only before a capital that starts the next word
    // ("Ed25519PrivateKey", "X509Certificate"; "Hunter2" is no type).
    if (ascii_digit(c) && (k + 1 >= name.size() || !(ascii_digit(name[k + 1]) || ascii_upper(name[k + 1])))) return false;
    small = small || (c >= 'a' && c <= 'z');
  }
  return small && name_parts_of_type(name);
}

// Whether a quoted argument of a call holds no value: a setting's name
// (capitals, digits and '_'), a header's name ("Authorization",
// "x-api-key": words of letters parted by '-', a capital first or a '-'
// in it), or a piece of text with a blank ("Bearer ", ", ").
bool plain_literal(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return ascii_upper(c) || ascii_digit(c) || c == '_'; })) {
    return true;
  }
  if (text.size() > 64) return false;
  if (std::all_of(text.begin(), text.end(), [](char c) { return ascii_alpha(c) || c == '-'; })) {
    return ascii_upper(text.front()) || text.find('-') != npos;
  }
  return text.find(' ') != npos &&
         std::all_of(text.begin(), text.end(), [](char c) { return ascii_alpha(c) || c == ' ' || std::string_view("-_.:,;/*=").find(c) != npos; });
}

// Whether a text is a call or an expression that reads a value from
// elsewhere: "getAuth()", "inspect.signature(fn)", "new RenderPass(scene,
// camera)", "os.Getenv(\"SMTP_PASS\")", "getpass.getpass(prompt=\"Password:
// \")", a subscript of a map of settings or of the environment
// ("ENV[\"SMTP_PW\"]", "os.environ['DB_PASS']", "config['db']['pass']")
// and chains of them; its arguments names, numbers or quoted names of
// settings or pieces of text, none a quoted text that may be a value.
bool name_like(std::string_view value);
bool algorithm_name(std::string_view text);

bool call_text(std::string_view text) {
  for (std::string_view word : {"new ", "await ", "&"}) {
    if (text.substr(0, word.size()) == word) text.remove_prefix(word.size());
  }
  size_t at = dotted_name_end(text, 0);
  if (at == 0) return false;
  bool called = false;
  while (at < text.size()) {
    const char open = text[at];
    if (open == '.' && at + 1 < text.size() && identifier_start(text[at + 1])) {
      at = dotted_name_end(text, at + 1);
      continue;
    }
    if (open != '(' && open != '{' && open != '[') return false;
    const char closer = open == '(' ? ')' : open == '{' ? '}' : ']';
    // A call that reads a file takes paths ("file(\"~/.ssh/id_rsa\")").
    size_t callee = at;
    while (callee > 0 && identifier_char(text[callee - 1])) --callee;
    bool reads_file = false;
    for (std::string_view name : file_reading_calls()) reads_file = reads_file || text.substr(callee, at - callee) == name;
    size_t k = at + 1;
    int depth = 0;  // brackets of nested calls and subscripts
    for (; k < text.size() && (depth > 0 || text[k] != closer); ++k) {
      const char c = text[k];
      if (c == '"' || c == '\'') {
        // A quoted argument names a setting, a header, an encoding or an
        // algorithm, or is a piece of text ("Bearer ", "Password: ") or
        // empty, not a value.
        const size_t close = text.find(c, k + 1);
        if (close == npos) return false;
        const std::string_view quoted = text.substr(k + 1, close - k - 1);
        const bool word = quoted.size() <= 16 && std::all_of(quoted.begin(), quoted.end(), [](char q) {
          return q >= 'a' && q <= 'z';
        });
        const bool path = reads_file && open == '(' && quoted.find_first_of(" \t") == npos &&
                          (quoted.find('/') != npos || quoted.front() == '~');
        // A setting's or a member's name ("mac_key", "oauth_consumer_key"),
        // an object's identifier ("1.3.6.1.5.5.7.3.1"), a format's fields
        // ("{cipher.name}-{mode.name}").
        const bool name = quoted.size() <= 40 && quoted.find('_') != npos &&
                          std::all_of(quoted.begin(), quoted.end(), [](char q) { return (q >= 'a' && q <= 'z') || ascii_digit(q) || q == '_'; });
        const bool oid = std::all_of(quoted.begin(), quoted.end(), [](char q) { return ascii_digit(q) || q == '.'; });
        const bool fields = quoted.find('{') != npos && format_only(quoted);
        if (name || oid || fields) {
          k = close;
          continue;
        }
        if (!quoted.empty() && !plain_literal(quoted) && !(open == '[' && name_like(quoted)) &&
            !algorithm_name(quoted) && !word && !path) {
          return false;
        }
        k = close;
      } else if (c == '(' || c == '[') {
        ++depth;
      } else if ((c == ')' || c == ']') && depth > 0) {
        --depth;
      } else if (!identifier_char(c) && std::string_view(".,*& =:-").find(c) == npos) {
        return false;
      }
    }
    if (k >= text.size()) return false;
    called = true;
    at = k + 1;
  }
  return called;
}

// Words that take a mode, not a secret, after keys that name a kind of
// authentication ("credentials: \"include\"", "auth: basic").
bool names_authentication(std::string_view key) {
  std::string lower = ascii_lower(key);
  for (std::string_view end : authentication_key_endings()) {
    if (lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

// Whether a key names a kind of authentication ("basicAuth", "oauth2",
// "authorization"): its last word is one, but no credential's or cookie's.
bool authentication_kind(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.empty()) return false;
  const std::string& last = words.back();
  return last == "auth" || last == "authorization" || last == "oauth" || last == "oauth2";
}

// Whether a key says how or where rather than holding a secret, under a
// section named for secrets: a key of section_plain_keys, or one whose last
// word names where a secret comes from (secret_source_words).
bool plain_setting_key(std::string_view key) {
  const std::string lower = ascii_lower(key);
  for (std::string_view plain : section_plain_keys()) {
    if (lower == plain) return true;
  }
  const std::vector<std::string> words = key_words(key);
  if (words.empty()) return false;
  for (std::string_view source : secret_source_words()) {
    if (words.back() == source) return true;
  }
  return false;
}

// Whether a value reads as a name (of a store's key, a setting, a theme):
// words of letters in one case or in camelCase, each maybe ending in up to
// three digits, or of digits alone, parted by '.', '_', '-', ':' or '/'; 40
// characters at most.
bool name_like(std::string_view value) {
  if (value.empty() || value.size() > 40 || !ascii_alpha(value.front())) return false;
  size_t i = 0;
  while (i < value.size()) {
    const size_t start = i;
    size_t letters = 0;
    bool lower_seen = false;
    while (i < value.size() && ascii_alpha(value[i])) {
      // In camelCase a capital starts a word of small letters ("userPrefs");
      // in capitals all are capitals.
      if (ascii_upper(value[i]) && lower_seen && i + 1 < value.size() && ascii_upper(value[i + 1])) return false;
      if (ascii_upper(value[i]) && lower_seen && (i + 1 >= value.size() || !ascii_alpha(value[i + 1]))) return false;
      lower_seen = lower_seen || !ascii_upper(value[i]);
      ++letters;
      ++i;
    }
    size_t digits = 0;
    while (i < value.size() && ascii_digit(value[i])) {
      ++digits;
      ++i;
    }
    if (i == start || (letters > 0 && digits > 3)) return false;
    if (i < value.size()) {
      if (std::string_view("._-:/").find(value[i]) == npos) return false;
      ++i;
    }
  }
  return true;
}

// Whether a bare value is an expression over the variable its key names
// ("pw = pw + c", "salt = bytes(memoryview(salt))", "self._pwd = pwd",
// "passwd = passwd or ''"): the key's last name (a leading '_' aside)
// stands in it as a whole name.
bool expression_of_itself(std::string_view value, std::string_view key) {
  std::string_view name = last_dotted(key);
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), identifier_char)) return false;
  // Not a shell's expansion with a default ("${PASS:-x}") nor a literal.
  if (value.find_first_of("$\"'`") != npos) return false;
  for (size_t at = value.find(name); at != npos; at = value.find(name, at + 1)) {
    const size_t after = at + name.size();
    if ((at == 0 || !identifier_char(value[at - 1])) && (after >= value.size() || !identifier_char(value[after]))) {
      return true;
    }
  }
  return false;
}

// Whether a bare value is computed by code: a call or a subscript of a name,
// an operator between blanks, "not …", "lambda …", a name that starts with
// '_', a negative number. (Digits and signs alone, "3/77120/88214", are a
// value, not a computation.)
bool computed_text(std::string_view value) {
  if (value.substr(0, 4) == "not " || value.substr(0, 7) == "lambda " || value.substr(0, 7) == "lambda:") return true;
  if (value.front() == '_' && dotted_name_end(value, 0) == value.size()) return true;
  if (value.find('`') != npos) return false;
  if (value.front() == '-' && value.size() > 1 && ascii_digit(value[1]) &&
      std::all_of(value.begin() + 1, value.end(), [](char c) { return ascii_digit(c); })) {
    return true;
  }
  if (value.front() == '!' && value.size() > 1 && (identifier_start(value[1]) || value[1] == '(')) return true;
  if (value.find(")(") != npos || value.find(" && ") != npos || value.find(" || ") != npos ||
      (value.size() > 3 && value.substr(value.size() - 3) == " &&") || (value.size() > 3 && value.substr(value.size() - 3) == " ||")) {
    return true;
  }
  for (size_t k = 1; k < value.size(); ++k) {
    if ((value[k] == '(' || value[k] == '[') && identifier_char(value[k - 1])) return true;
    if (k + 1 < value.size() && blank(value[k - 1]) && blank(value[k + 1]) &&
        std::string_view("+-*/%<>|&").find(value[k]) != npos) {
      return true;
    }
  }
  return false;
}

// Whether a value is a token whose documented prefix a row of the table
// finds, the row masking it to its end: the row's mask keeps the prefix.
bool documented_token(std::string_view value) {
  if (value.size() < 8 || value.size() > 4096) return false;
  const RuleMatches matches = match_rules(value);
  for (const RuleSpan& span : matches.spans()) {
    if (span.anchor == 0 && span.end == value.size() && span.begin > 0 && !mask_rules()[span.rule].random) return true;
  }
  return false;
}

// Whether a value given by ":=" at `v` is code: the statement ends with
// ';' (Pascal), or it starts with "<-", '&', '!' or '(' (Go), or it is a
// name, a member or a call of names written as code names them (a capital
// inside, '_', '^.' or '->').
bool code_value(std::string_view line, size_t v) {
  const std::string_view value = trim_right(line.substr(v));
  if (value.empty()) return false;
  // A grammar's or a format's description ("SALT := 96-bit hex string").
  if (std::count(value.begin(), value.end(), ' ') >= 2) return true;
  if (value.back() == ';' || value.substr(0, 2) == "<-" || std::string_view("&!(").find(value.front()) != npos) return true;
  size_t k = 0;
  bool capital_inside = false, code_sign = false;
  for (; k < value.size(); ++k) {
    const char c = value[k];
    if (identifier_char(c) || c == '.') {
      capital_inside = capital_inside || (k > 0 && ascii_upper(c) && value[k - 1] >= 'a' && value[k - 1] <= 'z');
      code_sign = code_sign || c == '_';
      continue;
    }
    if (c == '^' || (c == '-' && k + 1 < value.size() && value[k + 1] == '>')) {
      code_sign = true;
      continue;
    }
    if (c == '>' && k > 0 && value[k - 1] == '-') continue;
    break;
  }
  return k == value.size() && (capital_inside || code_sign) && identifier_start(value.front());
}

// Whether every quoted text of a value is short (4 characters or fewer
// inside its quotes), as a separator's or a byte's: code, not a value.
bool short_literals(std::string_view value) {
  for (size_t k = 0; k < value.size(); ++k) {
    if (value[k] != '"' && value[k] != '\'') continue;
    const size_t close = value.find(value[k], k + 1);
    if (close == npos || close - k - 1 > 4) return false;
    k = close;
  }
  return true;
}

// Whether a key counts or numbers something when its value is a small
// number: a pass of a loop or of tests ("pass => 1", "status_pass = 1"), a
// signal ("sig=3"), a least or most ("min-passphrase-nonalpha 0").
bool counts_something(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.empty()) return false;
  if (words.back() == "pass" || words.back() == "passes" || words.back() == "sig") return true;
  for (const std::string& word : words) {
    for (std::string_view source : secret_source_words()) {
      if (word == source) return true;
    }
  }
  return false;
}

// Whether a value of words reads as a passphrase rather than a name: three
// parts or more of which one is a number ("granite-meadow-echo-55"), or
// four parts or more.
bool passphrase_like(std::string_view value) {
  size_t parts = 0, numbers = 0;
  for (size_t k = 0; k < value.size();) {
    size_t end = k;
    while (end < value.size() && word_char(value[end])) ++end;
    if (end > k) {
      ++parts;
      numbers += std::all_of(value.begin() + static_cast<std::ptrdiff_t>(k), value.begin() + static_cast<std::ptrdiff_t>(end),
                             [](char c) { return ascii_digit(c); });
    }
    k = end + 1;
  }
  return parts >= 4 || (parts >= 3 && numbers > 0);
}

// Whether a bare value is prose rather than a value: three words or more,
// one of them a small word of English ("is honored only in the initrd",
// "The name of the HTTP cookie", "key is not None").
bool prose_text(std::string_view value) {
  size_t words = 0;
  bool small = false;
  for (size_t k = 0; k < value.size();) {
    while (k < value.size() && blank(value[k])) ++k;
    size_t end = k;
    while (end < value.size() && !blank(value[end])) ++end;
    if (end == k) break;
    ++words;
    std::string word = ascii_lower(value.substr(k, end - k));
    while (!word.empty() && std::string_view(".,;:!?()").find(word.back()) != npos) word.pop_back();
    for (std::string_view w : prose_words()) small = small || word == w;
    k = end;
  }
  return words >= 3 && small;
}

// Whether a text is a version or a range of versions as package managers
// write them: "^5.1.1", "~1.2", ">=18", "1.x", "4.0.0-beta.2".
bool version_text(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && at < 2 && std::string_view("^~<>=").find(text[at]) != npos) ++at;
  if (at >= text.size() || !ascii_digit(text[at])) return false;
  if (at == 0 && text.find('.') == npos) return false;  // a number alone
  const std::string_view rest = text.substr(at);
  const size_t pre = rest.find('-');
  const std::string_view core = rest.substr(0, pre);
  if (!std::all_of(core.begin(), core.end(), [](char c) { return ascii_digit(c) || c == '.' || c == 'x' || c == '*'; })) {
    return false;
  }
  if (pre == npos) return true;
  const std::string_view tag = rest.substr(pre + 1);
  return !tag.empty() && tag.size() <= 16 && name_like(tag.substr(0, tag.find('.')));
}

// Whether a quoted text holds nothing but the directives of a format and
// signs ("%s:%s", "{0}:{1}", "%(user)s@%(host)s").
bool format_only(std::string_view text) {
  bool directive = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      size_t k = i + 1;
      if (text[k] == '(') {
        k = text.find(')', k);
        if (k == npos) return false;
        ++k;
      }
      while (k < text.size() && (ascii_digit(text[k]) || text[k] == '.' || text[k] == '-')) ++k;
      if (k >= text.size() || !ascii_alpha(text[k])) return false;
      directive = true;
      i = k;
    } else if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close == npos || close - i > 32) return false;
      directive = true;
      i = close;
    } else if (ascii_alpha(text[i]) || ascii_digit(text[i]) || static_cast<unsigned char>(text[i]) >= 0x80) {
      return false;
    }
  }
  return directive;
}

// Where the next "name=" after a blank starts after `from` (the blank
// before it), or npos: settings parted by blanks ("auth=success
// cred=success").
size_t next_setting(std::string_view line, size_t from) {
  for (size_t k = from; k < line.size(); ++k) {
    if (line[k] == '"' || line[k] == '\'') return npos;  // a quoted value goes on
    if (!blank(line[k])) continue;
    size_t name = k;
    while (name < line.size() && blank(line[name])) ++name;
    size_t end = name;
    while (end < line.size() && key_char(line[end])) ++end;
    if (end > name && end < line.size() && line[end] == '=' && end + 1 < line.size() && line[end + 1] != '=') return k;
    k = end > k ? end - 1 : k;
  }
  return npos;
}

// Whether the value at `at` of a secret key holds no secret: an expression
// (a call, a subscript, a dotted name), a reference, a placeholder, a
// boolean, an address, a type (after a member's ':' when `type_place`), or
// a mode word after a key naming a kind of authentication. Answers where
// the value ends (past its closing quote), or 0 when it may hold a secret.
// Only the value's first characters are looked at.
size_t plain_value(std::string_view line, size_t at, bool type_place, std::string_view key, bool quoted_key,
                   ValueKeeps& keeps) {
  constexpr size_t kLongest = 256;
  std::string_view rest = line.substr(at, kLongest + 1);
  if (rest.empty()) return 0;
  std::string_view value;
  bool quoted = false;
  bool setting_cut = false;  // the value ends before the next "name=" on the line
  size_t end = at;
  // A special variable of Perl or a shell ("$!", "$@") before the end of
  // the text that holds it: a reference.
  if (rest.size() >= 2 && rest[0] == '$' && std::string_view("!@?$&*").find(rest[1]) != npos &&
      (rest.size() == 2 || std::string_view("\"';,) ").find(rest[2]) != npos)) {
    return at + 2;
  }
  if (rest.front() == '"' || rest.front() == '\'') {
    const size_t close = rest.find(rest.front(), 1);
    if (close == npos) return 0;
    value = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    quoted = true;
    end = at + close + 1;
  } else {
    // To the end of the member: a ';' or ',' at the end, a comment.
    size_t stop = 0;
    int depth = 0;
    for (; stop < rest.size(); ++stop) {
      const char c = rest[stop];
      if (c == '(' || c == '{' || c == '[') ++depth;
      if ((c == ')' || c == '}' || c == ']') && --depth < 0) break;
      if (depth == 0 && (c == ';' || c == ',' || c == '#')) break;
      if (c == '<' && stop + 1 < rest.size() && rest[stop + 1] == '/') break;  // a closing tag ("=.</code>")
      if (c == '"' || c == '\'') {
        const size_t close = rest.find(c, stop + 1);
        if (close == npos) break;  // the end of the text the pair stands in ("cookie = %p\"")
        stop = close;
      }
      if (c == '>' && depth == 0 && (stop + 1 >= rest.size() || blank(rest[stop + 1])) &&
          rest.substr(0, stop).find('<') == npos) {
        break;  // "<sig=3>"
      }
    }
    if (stop > kLongest) return 0;
    if (at > 0 && line[at - 1] == '=') {
      const size_t next = next_setting(rest.substr(0, stop), 0);
      if (next < stop) {
        stop = next;
        setting_cut = true;
      }
    }
    value = trim_right(rest.substr(0, stop));
    rest = rest.substr(value.size());
    end = at + value.size();
  }
  // Nothing but a separator, a closing bracket or a comment may follow;
  // or, after a piece of text or a format, what a program joins to it
  // ("\"Basic \" + creds", "'%s:%s' % (user, pw)", "'{0}:{1}'.format(…)").
  std::string_view tail = trim_unicode_space(rest);
  const bool joined = quoted && !tail.empty() && (tail.front() == '%' || tail.front() == '+' || tail.substr(0, 8) == ".format(");
  // A format with its directives ("' args=%s, kwargs=%s' % (…)"), a
  // separator joining a list ("', '.join(header)").
  const bool format = quoted && !tail.empty() && tail.front() == '%' &&
                      (value.find("%s") != npos || value.find("%d") != npos || value.find("%(") != npos);
  const bool separator = quoted && tail.substr(0, 6) == ".join(" && value.size() <= 3 &&
                         std::none_of(value.begin(), value.end(), [](char c) { return word_char(c); });
  if ((joined && (plain_literal(value) || format_only(value))) || format || separator) {
    // The rest of the line, up to the longest value looked at.
    std::string_view after = line.substr(static_cast<size_t>(tail.data() - line.data()), kLongest);
    // What follows holds no text of its own but encodings' names and short
    // separators ("… .decode('ascii')").
    bool plain_rest = true;
    for (size_t k = 0; k < after.size() && plain_rest; ++k) {
      if (after[k] != '"' && after[k] != '\'' && after[k] != '`') continue;
      const size_t close = after.find(after[k], k + 1);
      if (close == npos) {
        plain_rest = false;
        break;
      }
      const std::string_view text = after.substr(k + 1, close - k - 1);
      plain_rest = text.size() <= 4 || algorithm_name(text);
      k = close;
    }
    if (plain_rest && after.size() < kLongest) return line.size();
  }
  // "'****' if x else None": a placeholder in a conditional.
  if (quoted && tail.substr(0, 3) == "if " && placeholder_text(value)) return end;
  if (!setting_cut && !tail.empty() && std::string_view(";,)}]#/<>\"'").find(tail.front()) == npos) return 0;
  // An empty member ("luks.key=, rd.luks.key=", "OutputKey=).") holds
  // nothing.
  if (value.empty()) return !quoted && !tail.empty() && std::string_view(",;)").find(tail.front()) != npos ? end : 0;
  if (reference_text(value) || placeholder_text(value) || keeps.keeps(value)) return end;
  if (names_authentication(key) && value.size() <= 32 && !ascii_upper(value.front())) {
    // A mode or a name ("include", "serverAuth", "http.cookies"): letters
    // and '-', '.', '_', no digit.
    bool word = true;
    for (char c : value) word = word && (ascii_alpha(c) || c == '-' || c == '.' || c == '_');
    if (word) return end;
  }
  // A key of a store named by a constant ("THEME_KEY = 'theme'"), or of a
  // thing that a text of words names ("press_key = 'Press any key'"); not a
  // passphrase of words nor a number of four digits or more
  // ("ORBIT_KEY=cobalt-river-stone-42", "ACME_KEY=\"48817730216655\"").
  const bool digits_only = std::all_of(value.begin(), value.end(), ascii_digit);
  if (key_of_a_thing(key) && !digits_only && !passphrase_like(value) &&
      (name_like(value) || (value.size() > 1 && (value.front() == '#' || value.front() == '@') && name_like(value.substr(1))) ||
       (quoted && plain_literal(value) &&
                            (value.find_first_of("_ ") != npos ||
                             std::none_of(value.begin(), value.end(), ascii_digit))))) {
    return end;
  }
  // A version or a range of them ("^5.1.1", ">=18", "~1.2.0"): no secret.
  if (version_text(value)) return end;
  // Numbers parted by dots (an object identifier, a version): no secret.
  if (value.find('.') != npos && ascii_digit(value.front()) &&
      std::all_of(value.begin(), value.end(), [](char c) { return ascii_digit(c) || c == '.'; })) {
    return end;
  }
  if (quoted) return type_place && value.size() <= 64 && type_text(value) ? end : 0;
  // A function ("lambda kv: …"), a name given to an object's member
  // ("self._client_key = keyfile"), a type given another type's name
  // ("RSAPrivateKeyWithSerialization = RSAPrivateKey").
  if (value.substr(0, 7) == "lambda " || value.substr(0, 7) == "lambda:") return end;
  if (dotted_name_end(value, 0) == value.size()) {
    const std::string_view owner = key.substr(0, key.find('.'));
    if (key.find('.') != npos && (owner == "self" || owner == "this" || owner == "cls")) return end;
    if (type_text(key) && type_text(value)) return end;
  }
  // An option of a usage after the key ("CREDENTIAL : --location=…").
  if (value.size() > 2 && value.substr(0, 2) == "--") return end;
  // Placeholders and signs ("<name>=<value>").
  {
    std::string_view rest_of = value;
    bool placeholders = false;
    while (!rest_of.empty()) {
      if (rest_of.front() == '<') {
        const size_t close = rest_of.find('>');
        if (close == npos || !placeholder_text(rest_of.substr(0, close + 1))) break;
        placeholders = true;
        rest_of.remove_prefix(close + 1);
      } else if (!word_char(rest_of.front())) {
        rest_of.remove_prefix(1);
      } else {
        break;
      }
    }
    if (placeholders && rest_of.empty()) return end;
  }
  // Code that computes a value from names with short literals at most
  // ("b\"\\x00\" * self._algorithm.digest_size", "self.__proxy[4] + b\":\"").
  if (computed_text(value) && short_literals(value)) return end;
  for (std::string_view word : plain_values()) {
    if (value == word) return end;
  }
  // Signs alone (")."), a count of up to three digits ("pass => 1"), a
  // format's directive ("%p"), prose, another key that has no value either
  // ("/SetCredential= (see …)"): no secret.
  if (std::all_of(value.begin(), value.end(), [](char c) { return std::string_view(").,;:!?*").find(c) != npos; })) {
    return end;
  }
  if (digits_only && value.size() <= 3 && (counts_something(key) || key_of_a_thing(key))) return end;
  if (value.size() <= 6 && value.front() == '%' && format_only(value)) return end;
  if (prose_text(value)) return end;
  {
    size_t k = value.front() == '/' ? 1 : 0;
    const size_t name_end = dotted_name_end(value, k);
    if (name_end > k && name_end + 1 < value.size() && value[name_end] == '=' && blank(value[name_end + 1])) return end;
  }
  if (value.find("://") != npos && value.find_first_of(" \t") == npos) return end;
  if (call_text(value)) return end;
  if (dotted_name_end(value, 0) == value.size() && value.find('.') != npos &&
      std::all_of(value.begin(), value.end(), [](char c) { return ascii_alpha(c) || c == '_' || c == '.'; })) {
    return end;  // a member of an object ("inspect.signature", "self.auth")
  }
  if (expression_of_itself(value, key)) return end;
  // A constant's name ("HKEY_CURRENT_USER"): capitals and digits in words
  // parted by '_'.
  // A call or a subscript that goes on over the next lines
  // ("private_key.private_bytes(", "typing.Union[").
  if (value.size() >= 2 && (value.back() == '(' || value.back() == '[') && dotted_name_end(value, 0) == value.size() - 1) return end;
  if (value.size() >= 2 && value.front() == '_' && ascii_upper(value[1]) &&
      std::all_of(value.begin(), value.end(), [](char c) { return ascii_upper(c) || ascii_digit(c) || c == '_'; })) {
    return end;  // "_SSH_PRIVATE_KEY_TYPES"
  }
  if (value.size() <= 64 && ascii_upper(value.front()) && value.find('_') != npos && value.back() != '_' &&
      std::all_of(value.begin(), value.end(), [](char c) { return ascii_upper(c) || ascii_digit(c) || c == '_'; }) &&
      value.find("__") == npos) {
    return end;
  }
  // A name in code: after a quoted key or a subscript ("\"auth\": LOG_AUTH",
  // "env['HTTP_COOKIE'] = cookie_str"), where a value would be quoted.
  if (quoted_key && dotted_name_end(value, 0) == value.size() && !ascii_digit(value.front())) return end;
  // The key of a thing given a number or computed ("next_key = 0",
  // "new_key = max(keys) + 1", "last_key = key[-1]", "make_key = _make_key").
  if (key_of_a_thing(key) && computed_text(value)) return end;
  return type_place && type_text(value) ? end : 0;
}

// The private key blocks: the marker that opens one on a line of its own,
// and the text of the line that closes it. A block of public material (a
// certificate, a public key, a PGP public key block or signature) is no
// secret: its lines are judged one by one.
std::optional<std::string_view> key_block_end(std::string_view trimmed) {
  if (trimmed.find("PRIVATE") == std::string_view::npos && trimmed.find("SECRET") == std::string_view::npos) {
    return std::nullopt;
  }
  if (trimmed.size() > 16 && trimmed.substr(0, 11) == "-----BEGIN " && trimmed.substr(trimmed.size() - 5) == "-----") {
    return std::string_view("-----END ");
  }
  // The SSH2 armour (four dashes and a blank on each side).
  if (trimmed.size() > 16 && trimmed.substr(0, 11) == "---- BEGIN " && trimmed.substr(trimmed.size() - 5) == " ----") {
    return std::string_view("---- END ");
  }
  return std::nullopt;
}

// What a line leaves for the lines after it.
struct Carry {
  enum Kind {
    None,
    NextValue,   // a key's value follows on the next line
    Indented,    // lines indented more than `indent` are the value
    UntilText,   // lines up to one holding `marker` are the value
    Continued,   // lines ending with '\' and the one after are the value
    KeyBlock,    // inside a PEM or SSH2 block, up to `marker`
    Braces,      // inside an object (or the brackets `marker` holds, opening
                 // and closing) under a secret key, `depth` of them open
    Joined,      // a quoted value ended the line: quoted texts that start the
                 // next lines are joined to it
    NextItem,    // an item of a list of arguments was an option naming a
                 // secret ("- --requirepass"): the next item is its value
    NamedValue,  // an entry named for a secret ("name: DB_PASSWORD"): its
                 // "value" key, at `indent` or deeper
    Members,     // inside a bracketed value assigned to a secret key, `depth`
                 // brackets open: its own literals (depth 1) are secrets, the
                 // rest is judged line by line; `marker` is the quote of a
                 // literal left open at the end of the line before
  } kind = None;
  size_t indent = 0;
  std::string marker;
  int depth = 0;
};

// The name called at the '(' at `open`, and the name before it ("ftplib"
// of "ftplib.FTP(", "FTP" of "Net::FTP.new(", "" of "new PDO(").
std::pair<std::string_view, std::string_view> called_name(std::string_view line, size_t open) {
  auto name_before = [&](size_t end) {
    size_t start = end;
    while (start > 0 && end - start < 64 && identifier_char(line[start - 1])) --start;
    return start;
  };
  const size_t end = open;
  const size_t start = name_before(end);
  if (start == end || ascii_digit(line[start])) return {};
  std::string_view qualifier;
  size_t sep = start;
  if (sep >= 1 && line[sep - 1] == '.') {
    --sep;
  } else if (sep >= 2 && (line.substr(sep - 2, 2) == "::" || line.substr(sep - 2, 2) == "->")) {
    sep -= 2;
  }
  if (sep < start) {
    const size_t q = name_before(sep);
    qualifier = line.substr(q, sep - q);
  }
  return {line.substr(start, end - start), qualifier};
}

// Calls not in call_secrets() whose names say what they take: a credential's
// or a login's ("new BasicAWSCredentials(id, secret)",
// "credentials.NewStaticV4(id, secret, token)", "PlainCredentials(user,
// pw)", "neo4j.auth.basic(user, pw)", "AzureKeyCredential(key)",
// "cy.login(user, pw)"), and a cryptographic one's ("hmac.New(sha256.New,
// []byte(key))", "AES.new(key, mode)", "hash_hmac('sha256', data, key)",
// "openssl_encrypt(data, 'aes-256-cbc', key)", "Algorithm.HMAC256(key)").
enum class CallKind { None, Credential, Crypto };

CallKind call_kind(std::string_view name, std::string_view qualifier) {
  // The methods of a stream or an emitter take data and events, not a key
  // ("hmac.update('data')", "cipher.on('readable', …)").
  for (std::string_view method : stream_methods()) {
    if (name == method) return CallKind::None;
  }
  CallKind kind = CallKind::None;
  for (std::string_view part : {name, qualifier}) {
    for (const std::string& word : key_words(part)) {
      for (std::string_view crypto : crypto_call_words()) {
        if (word == crypto) return CallKind::Crypto;
      }
      if (word == "signed" && part == name && name.size() >= 12 && iequals(name.substr(name.size() - 6), "string")) {
        return CallKind::Crypto;  // Go's token.SignedString(key)
      }
      for (std::string_view credential : credential_call_words()) {
        if (word == credential) kind = CallKind::Credential;
      }
    }
  }
  return kind;
}

// Whether a call of a credential's kind that is given one quoted text takes
// the secret alone: its name ends with a word for one ("AzureKeyCredential",
// "client.login(token)"), not with "auth" ("requireAuth('admin')").
bool takes_secret_alone(std::string_view name) {
  const std::vector<std::string> words = key_words(name);
  if (words.empty()) return false;
  for (std::string_view end : secret_alone_endings()) {
    if (words.back() == end) return true;
  }
  return false;
}

// Whether a quoted argument of a cryptographic call names an algorithm, a
// mode or an encoding ("sha256", "aes-256-cbc", "HS256", "utf8") rather
// than holding a key.
bool algorithm_name(std::string_view text) {
  if (!name_like(text) || text.size() > 24) return false;
  const std::string lower = ascii_lower(text);
  for (std::string_view part : algorithm_name_parts()) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

class LineMasker {
 public:
  // The line masked by values, with the floor below it.
  std::string mask(std::string_view line) {
    value_keeps_.new_line(line);
    line_indent_ = indent_of(line);
    if (closings_ready_) line_closings_.clear();
    closings_ready_ = false;
    named_value_ = false;
    inline_parent_.clear();
    stop_found_.fill(npos);
    stop_from_.fill(npos);
    word_ends_ready_ = false;
    eq_found_ = npos;
    eq_from_ = npos;
    quotes_ = QuoteSearch();
    call_pairs_.clear();
    call_secrets_ = {};
    if (!is_blank_line(line)) {
      const size_t indent = indent_of(line);
      while (!sections_.empty() && sections_.back().first >= indent) sections_.pop_back();
      while (!secret_sections_.empty() && secret_sections_.back() >= indent) secret_sections_.pop_back();
      // A section of an INI or TOML file ("[credentials]", "[secrets.prod]").
      if (const std::string_view trimmed = trim_right(line); indent == 0 && trimmed.size() > 2 && trimmed.front() == '[' &&
                                                               trimmed.back() == ']') {
        const std::string_view name = trimmed.substr(trimmed.front() == '[' && trimmed[1] == '[' ? 2 : 1);
        const std::string_view inner = name.substr(0, name.find(']'));
        // (Not the floor's mask of a line, "[masked secret-like line]".)
        if (!inner.empty() && inner.size() <= 128 && inner.substr(0, 6) != "masked" &&
            std::all_of(inner.begin(), inner.end(), [](char c) { return key_char(c) || c == '"' || c == ' '; })) {
          secret_table_ = names_secrets(inner);
        }
      }
    }
    line_words_ = holds_secret_word(line);
    if (auto label = declaration_label(line)) {
      // The declaration itself is judged ("variable \"db_password\" {").
      inline_parent_ = std::string(*label);
    }
    std::string masked = mask_values(line);
    if (auto opened = section_opened(line)) {
      // The members under a key that holds secrets ("secrets:",
      // "credentials:") are values, whatever their own keys.
      if (!declaration_label(line) && opened->size() <= 128 && names_secrets(*opened)) {
        secret_sections_.push_back(indent_of(line));
      }
      sections_.emplace_back(indent_of(line), std::move(*opened));
    }
    // A here-document given to a command that reads a secret from its input
    // ("passwd deploy <<EOF"): its lines, up to the one that ends it.
    if (carry_.kind == Carry::None) {
      const std::string_view word = heredoc_word(line);
      if (!word.empty() && reads_secret_input(line)) carry_ = {Carry::KeyBlock, 0, std::string(word), 0};
    }
    if (carry_.kind == Carry::None && secret_option_item(line)) carry_ = {Carry::NextItem, 0, {}, 0};
    return line_words_ ? floor_mask(masked) : masked;
  }

 private:
  std::string mask_values(std::string_view line) {
    switch (carry_.kind) {
      case Carry::KeyBlock:
        if (line.find(carry_.marker) != npos) {
          carry_ = {};
          return std::string(line);
        }
        return masked_line(line);
      case Carry::UntilText: {
        size_t at = line.find(carry_.marker);
        if (at == npos) {
          return masked_line(line);
        }
        const size_t after = at + carry_.marker.size();
        carry_ = {};
        std::string out(line.substr(0, at));
        if (!trim_unicode_space(out).empty()) out = std::string(line.substr(0, indent_of(line))) + std::string(kMasked);
        out.append(line.substr(at, after - at));
        return mask_inline(line, after, std::move(out));
      }
      case Carry::Continued: {
        std::string_view trimmed = trim_right(line);
        if (trimmed.empty() || trimmed.back() != '\\') carry_ = {};
        return masked_line(line);
      }
      case Carry::NextItem: {
        if (is_blank_line(line)) return std::string(line);
        carry_ = {};
        size_t start = indent_of(line);
        if (line.substr(start, 2) == "- ") start += 2 + indent_of(line.substr(start + 2));
        const size_t end = trim_right(line).size();
        if (start >= end) break;
        std::string out(line.substr(0, start));
        if (line[start] == '"' || line[start] == '\'') {
          const size_t close = closing_quote(line, start);
          if (close == npos) break;
          out += line[start];
          out += kMasked;
          out.append(line.substr(close));
        } else {
          const size_t value_end = line[end - 1] == ',' ? end - 1 : end;
          if (value_end <= start) break;
          out += kMasked;
          out.append(line.substr(value_end));
        }
        return out;
      }
      case Carry::Joined: {
        carry_ = {};
        const size_t open = indent_of(line);
        if (open >= line.size() || (line[open] != '"' && line[open] != '\'')) break;
        const auto [end, after] = joined_literals(line, open);
        // A quoted key ("\"key\": …") starts an entry, not a joined text.
        if (end != npos && after < line.size() && (line[after] == ':' || line[after] == '=')) break;
        std::string out(line.substr(0, open));
        out += line[open];
        out += kMasked;
        if (end == npos) {
          return out;
        }
        out += line[end];
        if (after >= trim_right(line).size()) carry_ = {Carry::Joined, 0, {}, 0};
        return mask_inline(line, end + 1, std::move(out));
      }
      case Carry::Braces: {
        int depth = carry_.depth;
        const char opener = carry_.marker.size() == 2 ? carry_.marker[0] : '{';
        const char closer = carry_.marker.size() == 2 ? carry_.marker[1] : '}';
        size_t close = brackets_close(line, 0, opener, closer, depth);
        if (close == npos) {
          carry_.depth = depth;
          return masked_line(line);
        }
        carry_ = {};
        std::string out(line.substr(0, indent_of(line)));
        if (!trim_unicode_space(line.substr(0, close)).empty()) out += kMasked;
        return mask_inline(line, close, std::move(out));
      }
      case Carry::Members: {
        std::string members = member_literals(line, 0);
        if (carry_.kind == Carry::Members) {
          // The container goes on: its lines are judged as they are, with
          // what they open left to the container.
          const Carry inside = carry_;
          std::string out = mask_fresh(members);
          if (carry_.kind == Carry::None) carry_ = inside;
          return out;
        }
        return mask_fresh(members);
      }
      case Carry::NamedValue: {
        if (is_blank_line(line)) return std::string(line);
        const size_t indent = carry_.indent;
        carry_ = {};
        if (indent_of(line) < indent) break;
        named_value_ = true;
        named_indent_ = indent;
        std::string out = mask_fresh(line);
        if (named_value_ && carry_.kind == Carry::None) carry_ = {Carry::NamedValue, indent, {}, 0};
        return out;
      }
      case Carry::Indented:
        if (is_blank_line(line)) return std::string(line);
        if (indent_of(line) > carry_.indent) {
          return masked_line(line);
        }
        carry_ = {};
        break;
      case Carry::NextValue: {
        if (is_blank_line(line)) return std::string(line);
        const size_t key_indent = carry_.indent;
        carry_ = {};
        std::string_view rest = trim_unicode_space(line);
        if (rest.front() == '{') {
          // An object under the key: masked whole.
          const size_t open = static_cast<size_t>(rest.data() - line.data());
          return secret_object(line, open, 0, std::string());
        }
        const bool closes = rest.front() == '}' || rest.front() == ']' || rest.front() == '<';
        if (closes || opens_entry(line)) break;  // a nested structure, or no value at all
        if (indent_of(line) > key_indent) carry_ = {Carry::Indented, key_indent, {}, 0};
        return masked_line(line);  // the value on the line after its key
      }
      case Carry::None:
        break;
    }
    return mask_fresh(line);
  }

  std::string mask_fresh(std::string_view line) {
    std::string_view trimmed = trim_unicode_space(line);
    if (auto end = key_block_end(trimmed)) {
      carry_ = {Carry::KeyBlock, 0, std::string(*end), 0};
      return std::string(line);
    }
    if (auto directive = mask_directive(line)) return *directive;
    return mask_inline(line, 0, std::string());
  }

  // A line of a server's configuration: two words whose first is a secret
  // key ("requirepass hunter2"), or three to five whose last but one is
  // ("SetEnv DB_PASS x", "proxy_set_header X-Api-Key x;", "RequestHeader
  // set Authorization \"Basic x\""): the last word is masked (inside its
  // quotes, a ';' after it kept).
  std::optional<std::string> mask_directive(std::string_view line) {
    const size_t content_end = trim_right(line).size();
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t at = indent_of(line); at < content_end && words.size() <= 5;) {
      size_t end = at;
      if (line[at] == '"' || line[at] == '\'') {
        end = closing_quote(line, at);
        if (end == npos) return std::nullopt;
        ++end;
      }
      while (end < content_end && !blank(line[end])) ++end;
      words.emplace_back(at, end);
      at = end;
      while (at < content_end && blank(line[at])) ++at;
    }
    if (words.size() < 2 || words.size() > 5) return std::nullopt;
    auto word = [&](size_t k) { return line.substr(words[k].first, words[k].second - words[k].first); };
    auto key_word = [](std::string_view w) {
      return !w.empty() && w.front() != '-' && std::all_of(w.begin(), w.end(), [](char c) { return key_char(c); });
    };
    if (!key_word(word(0))) return std::nullopt;
    // A declaration of code ("struct rsa_private_key key;").
    for (std::string_view declares : {"struct", "enum", "union", "class", "const", "static", "typedef", "var", "let",
                                      "val", "final", "private", "public", "protected", "unsigned", "extern"}) {
      if (word(0) == declares) return std::nullopt;
    }
    const std::string_view key = word(words.size() - 2);
    if (!key_word(key) || !secret_key_text(key)) return std::nullopt;
    // Two words whose first is a type's name ("AWSCredentials creds;") declare
    // a variable.
    if (words.size() == 2 && ascii_upper(key.front()) && type_text(key)) return std::nullopt;
    // Beyond two words the key is written as a setting's name is.
    if (words.size() > 2 &&
        !std::any_of(key.begin(), key.end(), [](char c) { return c == '_' || c == '-' || ascii_upper(c); })) {
      return std::nullopt;
    }
    size_t value = words.back().first, value_end = words.back().second;
    if (line[value_end - 1] == ';') --value_end;
    if (value_end <= value) return std::nullopt;
    // A declaration of C ("EC_KEY *key;"), a call ("rsa_private_key_init
    // (&ctx->key);"), a usage's brackets ("vipw [options]", "<file>") or
    // name for the value ("cookie HEXSTR"), the end of a sentence ("enforce
    // session-ID caching."), words of code or prose before it.
    if (line[value] == '*' || line[value] == '&' || line[value] == '(') return std::nullopt;
    for (size_t k = 0; k + 1 < words.size(); ++k) {
      if (word(k).find_first_of("\"'(") != npos) return std::nullopt;
    }
    {
      const std::string_view v = line.substr(value, value_end - value);
      if (v.size() >= 2 && ascii_upper(v.front()) &&
          std::all_of(v.begin(), v.end(), [](char c) { return ascii_upper(c) || c == '_'; })) {
        return std::nullopt;
      }
      if (v.size() >= 3 && v.back() == '.' &&
          std::all_of(v.begin(), v.end() - 1, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
        return std::nullopt;
      }
    }
    if ((line[value] == '[' && line[value_end - 1] == ']') || (line[value] == '<' && line[value_end - 1] == '>')) {
      return std::nullopt;
    }
    // An operator ("keyData &&") is no value.
    if (std::none_of(line.begin() + static_cast<std::ptrdiff_t>(value), line.begin() + static_cast<std::ptrdiff_t>(value_end),
                     [](char c) { return ascii_alpha(c) || ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
    std::string_view shown = line.substr(value, value_end - value);
    // "TOKEN :=[masked]", "token +=[masked]", "a !=[masked]": an assignment
    // or a comparison (as the floor leaves one), not a setting's value.
    if (std::string_view("=!+-*/|&<>:?%^~").find(shown.front()) != npos && shown.substr(0, 3).find('=') != npos) {
      return std::nullopt;
    }
    if (!line_words_ && plain_value(shown, 0, true, key, false, value_keeps_) != 0) return std::nullopt;
    if (shown.size() >= 2 && (shown.front() == '"' || shown.front() == '\'') && shown.back() == shown.front()) {
      if (shown.size() == 2) return std::nullopt;  // empty
      ++value;
      --value_end;
    }
    return std::string(line.substr(0, value)) + std::string(kMasked) + std::string(line.substr(value_end));
  }

  // Masks the secret values of one line from `from` on; `out` holds what
  // came before.
  std::string mask_inline(std::string_view line, size_t from, std::string out) {
    const size_t line_indent = indent_of(line);
    const size_t content_end = trim_right(line).size();
    size_t copied = from;  // line[0, copied) is in `out`
    Scan scan;
    for (size_t i = from; i < line.size(); ++i) {
      const char c = line[i];
      if (!call_secrets_.empty() && i >= call_secrets_.top().first) {
        const auto [begin, end] = call_secrets_.top();
        call_secrets_.pop();
        if (i == begin && copied <= begin) {
          out.append(line.substr(copied, begin - copied));
          out += kMasked;
          copied = end;
          i = end - 1;
          continue;
        }
      }
      if (c == '<') {
        if (auto masked = mask_element(line, i, copied, out, scan)) {
          i = *masked;
          copied = i + 1;
        }
        continue;
      }
      if (c == '(') {
        note_call_secrets(line, i);
        if (auto masked = mask_equals_call(line, i, copied, out)) {
          copied = *masked;
          i = copied - 1;
          continue;
        }
        if (auto masked = mask_call(line, i, copied, out)) {
          if (*masked == line.size()) return finish(out);
          copied = *masked;
          i = copied - 1;
        }
        continue;
      }
      if (c != '=' && c != ':') continue;
      // "==", "!=", "<=", ">=" compare; "=>" assigns (as in PHP).
      const bool arrow = c == '=' && i + 1 < line.size() && line[i + 1] == '>';
      if (c == '=' && !arrow && ((i + 1 < line.size() && line[i + 1] == '=') ||
                                 (i > 0 && (line[i - 1] == '=' || line[i - 1] == '!' || line[i - 1] == '<' ||
                                            line[i - 1] == '>')))) {
        // A value compared with a secret's name ("if (db_pass !== \"x\")").
        if (auto masked = mask_comparison(line, i, copied, out)) {
          copied = *masked;
          i = copied - 1;
        }
        continue;
      }
      // "||=", "&&=", "?=", ":=", "+=" assign too (Ruby, make, Go).
      size_t op = i;
      if (c == '=' && !arrow) {
        while (op > 0 && i - op < 2 && std::string_view("|&?:+").find(line[op - 1]) != npos) --op;
      }
      auto key = key_before(line, op);
      if (!key || key->second < copied) continue;
      const bool quoted = key->second > 0 && (line[key->second - 1] == '"' || line[key->second - 1] == '\'') &&
                          trim_right(line.substr(0, i)).back() == line[key->second - 1];
      if (c == ':' && !colon_separates(line, i, quoted)) continue;
      const size_t sep_end = i + (arrow ? 2 : 1);
      size_t v = sep_end;
      while (v < line.size() && blank(line[v])) ++v;
      bool secret = judged_secret(key->first);
      if (!secret && named_value_ && iequals(key->first, "value")) {
        secret = true;
        named_value_ = false;
      }
      if (secret && code_target(line, *key, c, arrow, quoted, v)) secret = false;
      // HTML's accesskey="n" names a key of the keyboard.
      if (secret && c == '=' && iequals(key->first, "accesskey") && v + 2 < line.size() &&
          (line[v] == '"' || line[v] == '\'') && line[v + 2] == line[v]) {
        secret = false;
      }
      // A grammar's definition ("root_key ::= 'HKLM' | …").
      if (secret && c == '=' && op + 2 <= i && line.substr(op, i - op) == "::") secret = false;
      // A key's name in quotes with its '=' ("the \"SessionId=\" value"):
      // nothing is assigned.
      if (secret && c == '=' && i + 1 < line.size() && quote_char(line[i + 1]) && key->second > 0 &&
          line[key->second - 1] == line[i + 1]) {
        secret = false;
      }
      // An arrow function ("token => {", "sig => [", "key => (…)"), not a
      // pair of a Perl hash.
      if (secret && arrow && !quoted && v < line.size() && std::string_view("{[(").find(line[v]) != npos) secret = false;
      // A value must be one: an expression, a reference, a placeholder, a
      // type or a mode is none, and counts as judged for the floor. (An
      // option's value is judged where it is read, as a word of its command
      // line; a quoted value that a command follows, "PASS=\"$(cat f)\" cmd",
      // alone.)
      // Pascal's and Go's ":=" give a name, a member or an expression of
      // code ("CheckPass := Err_NoUser;", "sig := <-ch", "UserEncPass :=
      // pEntry^.pw_passwd"); make's quoted or single word stays a value.
      if (secret && c == '=' && op + 1 == i && line[op] == ':' && v < line.size() && !quote_char(line[v]) &&
          code_value(line, v)) {
        continue;
      }
      if (secret && line[key->second] != '-') {
        const size_t prefix_end = c == '=' && !arrow && op == i ? shell_prefix_end(line, key->second, i, v) : 0;
        const std::string_view before_op = trim_right(line.substr(0, op));
        const bool subscript = !before_op.empty() && before_op.back() == ']';
        const size_t plain_end = plain_value(prefix_end ? line.substr(0, prefix_end) : line, v, c == ':' && !quoted,
                                             key->first, quoted || subscript, value_keeps_);
        if (plain_end) {
          // Judged whole: the scan goes on after it.
          i = plain_end - 1;
          continue;
        }
      }
      if (secret && empty_quotes(line, v)) {
        // An empty value holds nothing to mask.
        continue;
      }
      if (!secret) {
        // A key judged counts as judged for the floor. In a connection
        // string ("Server=db;User Id=sa;Password=…") the other pairs are
        // judged whole, their values too, unless one names a secret.
        if (c == '=' && !arrow) {
          if (auto pair = connection_pair(line, key->second, v)) {
            out.append(line.substr(copied, pair->second - copied));
            copied = pair->second;
            i = copied - 1;
            continue;
          }
        }
        note_named_entry(line, key->first, v);
        // The members of an object written on this line are judged with
        // its key before theirs ("Jwt": {"Key": …}).
        if (v < line.size() && line[v] == '{') inline_parent_ = std::string(key->first);
        continue;
      }
      if (c == '=' && !arrow) {
        auto next = assignment(line, v, key->second, copied, out);
        if (!next) return finish(out);
        copied = *next;
        i = copied - 1;
        continue;
      }
      // "key: value", "\"key\": value", "'key' => value".
      out.append(line.substr(copied, v - copied));
      std::string_view value = line.substr(v);
      if (value.substr(0, kMasked.size()) == kMasked) {
        // Masked before: stays as it is.
        out.append(kMasked);
        copied = v + kMasked.size();
        i = copied - 1;
        continue;
      }
      if (v >= content_end || value.front() == '#') {
        // A value left for the next line follows a key that starts its entry
        // ("password:", "- token:"), not the header of a block of code ("if
        // auth:", "class Cookie:", "case \"invalid_key\":").
        out.append(value);
        if (starts_entry(line, key->second)) carry_ = {Carry::NextValue, line_indent, {}, 0};
        return finish(out);
      }
      if (value.front() == '|' || value.front() == '>') {
        // A YAML block scalar: the lines indented below the key.
        out.append(value);
        carry_ = {Carry::Indented, line_indent, {}, 0};
        return out;
      }
      if (value.front() == '"' || value.front() == '\'') {
        size_t close = closing_quote(line, v);
        if (close == npos) {
          // A quoted value that goes on over the next lines, to its
          // closing quote, when its key starts the line's entry.
          out += value.front();
          out += kMasked;
          if (starts_entry(line, key->second)) carry_ = {Carry::UntilText, 0, std::string(1, value.front()), 0};
          return out;
        }
        size_t after = close + 1;
        while (after < content_end && blank(line[after])) ++after;
        if (after >= content_end || std::string_view(",;)]}").find(line[after]) != npos) {
          out += value.front();
          out += kMasked;
          out += value.front();
          copied = close + 1;
          i = close;
          // Quoted texts on the next lines may be joined to it.
          if (after >= content_end && carry_.kind == Carry::None) carry_ = {Carry::Joined, 0, {}, 0};
          continue;
        }
        // More of the value follows the quoted text ("'a' . $b", "'a' ||
        // fallback", a comment): all of it is masked.
      } else if (value.front() == '(') {
        // A value in parentheses that goes on over the next lines
        // ("key": ("a"\n "b")).
        int depth = 0;
        if (brackets_close(line, v, '(', ')', depth) == npos) {
          out += '(';
          if (!trim_unicode_space(line.substr(v + 1)).empty()) out += kMasked;
          carry_ = {Carry::Braces, 0, "()", depth};
          return out;
        }
      } else if (value.front() == '{') {
        return secret_object(line, v, v, std::move(out));
      } else if (value.front() == '[') {
        size_t close = closing_bracket(line, v);
        out += '[';
        if (close == npos && quoted) {
          // A list over several lines under a quoted key (a dictionary of
          // code): judged member by member, as a container assigned to a
          // secret key is.
          carry_ = {Carry::Members, 0, {}, 1};
          out += member_literals(line.substr(v + 1), 0);
          return out;
        }
        out += kMasked;
        if (close == npos) {
          carry_ = {Carry::Indented, line_indent, {}, 0};
          return out;
        }
        out += ']';
        copied = close + 1;
        i = close;
        continue;
      }
      // A bare value: to the end of the line, of the member when the key was
      // quoted (JSON, a PHP or Python array), or of the quoted text the key
      // opens ("'Auth: x'").
      size_t end = line.size();
      if (quoted) {
        end = member_end(line, v);
      } else if (key->second > 0 && (line[key->second - 1] == '"' || line[key->second - 1] == '\'')) {
        size_t stop = line.find(line[key->second - 1], v);
        if (stop != npos) end = stop;
      }
      out += kMasked;
      copied = end;
      i = end - 1;
    }
    out.append(line.substr(std::min(copied, line.size())));
    if (named_value_ && carry_.kind == Carry::None) carry_ = {Carry::NamedValue, named_indent_, {}, 0};
    return finish(out);
  }

  std::string finish(std::string& out) { return mask_token_shapes(out, names_ ? TokenPass::Names : TokenPass::Text); }

 public:
  // Whether the text holds a JSON Web Key ("kty"): then its private members
  // are secrets too.
  void set_json_web_key(bool jwk) { jwk_ = jwk; }
  // Whether the text is a Kubernetes Secret ("kind: Secret"): then the
  // values under its "data:" and "stringData:" are secrets.
  void set_secret_manifest(bool manifest) { secret_manifest_ = manifest; }
  // The closing tags of the text ("</password>") and where each is last
  // found, so that an element goes on over the next lines only where its
  // closing tag follows; and where the next line starts in the text.
  void set_closing_tags(std::string_view text) {
    for (size_t at = text.find("</"); at != npos; at = text.find("</", at + 2)) {
      size_t end = at + 2;
      while (end < text.size() && end - at < 130 && (key_char(text[end]) || text[end] == ':')) ++end;
      if (end < text.size() && text[end] == '>') closing_tags_[std::string(text.substr(at, end + 1 - at))] = at;
    }
  }
  void set_line_offset(size_t offset) { line_offset_ = offset; }
  // Whether the lines are names and paths (mask_name): masked by the rows
  // of documented formats alone, never by randomness.
  void set_names(bool names) { names_ = names; }

 private:
  // Whether a section's name (dotted or quoted pieces) names secrets.
  static bool names_secrets(std::string_view name) {
    while (!name.empty()) {
      const size_t dot = name.find('.');
      std::string_view piece = trim_unicode_space(name.substr(0, dot));
      if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') piece = piece.substr(1, piece.size() - 2);
      // A kind of authentication ("basicAuth:" of an interface's security
      // schemes) holds its settings, not secrets.
      if (!piece.empty() && is_secret_key(piece) && !authentication_kind(piece)) return true;
      if (dot == npos) break;
      name.remove_prefix(dot + 1);
    }
    return false;
  }

  // A key a value is masked for: a secret key; in a JSON Web Key, a private
  // member; a key that says only "key" or "list", judged with the key of the
  // section or object it lies in ("Jwt": {"Key": …}, "chpasswd:" with its
  // "list:").
  bool judged_secret(std::string_view key) {
    // A package's path or scoped name ("node_modules/tough-cookie",
    // "@csstools/css-tokenizer") names no secret.
    if (key.find("node_modules/") != npos || (key.size() > 1 && key.front() == '@' && key.find('/') != npos)) return false;
    // A path as a key ("./helpers/classPrivateFieldLooseKey" of a package's
    // exports) names a file.
    if (key.substr(0, 2) == "./" || key.substr(0, 3) == "../" || (key.size() > 1 && key.front() == '/')) return false;
    if (secret_key_text(key)) return true;
    if (jwk_) {
      for (std::string_view member : json_web_key_private_members()) {
        if (key == member) return true;
      }
    }
    const std::string& owner = !inline_parent_.empty() ? inline_parent_
                               : sections_.empty()     ? inline_parent_
                                                       : sections_.back().second;
    // Under a section named for secrets every value is one, but that of a
    // key that says how or where ("helper = store", "username = ci").
    if ((!secret_sections_.empty() || secret_table_) && !plain_setting_key(key)) return true;
    // The data of a Kubernetes Secret: every value is one.
    if (secret_manifest_ && inline_parent_.empty() && !sections_.empty() &&
        (owner == "data" || owner == "stringData" || owner == "binaryData")) {
      return true;
    }
    // The default or value of something declared for a secret (Terraform's
    // variable "db_password" { default = … }, an entry "password:" with its
    // "value:").
    if ((iequals(key, "default") || iequals(key, "value")) && !owner.empty() && owner.size() <= 128 &&
        is_secret_key(owner)) {
      return true;
    }
    if (iequals(key, "key") || iequals(key, "list")) {
      const std::string& parent = !inline_parent_.empty() ? inline_parent_
                                  : sections_.empty()     ? inline_parent_
                                                          : sections_.back().second;
      // A key of a section is short; a longer text is no section's name.
      if (!parent.empty() && parent.size() <= 128) return is_secret_key(parent + "_" + std::string(key));
    }
    return false;
  }

  // Whether a line is an item of a list of arguments that is an option
  // naming a secret, its value left for the next item: "- --requirepass",
  // "\"--requirepass\",".
  static bool secret_option_item(std::string_view line) {
    size_t at = indent_of(line);
    const bool item = line.substr(at, 2) == "- ";
    if (item) at += 2 + indent_of(line.substr(at + 2));
    size_t end = trim_right(line).size();
    if (end > at && line[end - 1] == ',') --end;
    const bool quoted = end > at + 1 && (line[at] == '"' || line[at] == '\'') && line[end - 1] == line[at];
    if (quoted) {
      ++at;
      --end;
    }
    // An item of a YAML list or a quoted one of an array ("- --requirepass",
    // "\"--requirepass\","), not an option alone on its line (an option list
    // of a shell's string, a usage's line).
    if (!item && !quoted) return false;
    if (end < at + 3 || line.substr(at, 2) != "--") return false;
    for (size_t k = at + 2; k < end; ++k) {
      if (!key_char(line[k])) return false;
    }
    return is_secret_key(line.substr(at + 2, end - at - 2));
  }

  // The word that ends a here-document the line opens ("<<EOF", "<<-'END'"),
  // or nothing.
  static std::string_view heredoc_word(std::string_view line) {
    for (size_t at = line.find("<<"); at != npos; at = line.find("<<", at + 2)) {
      if (at + 2 < line.size() && line[at + 2] == '<') {
        at += 1;  // a here-string, "<<<"
        continue;
      }
      size_t k = at + 2;
      if (k < line.size() && line[k] == '-') ++k;
      while (k < line.size() && blank(line[k])) ++k;
      if (k < line.size() && (line[k] == '\'' || line[k] == '"')) ++k;
      size_t end = k;
      while (end < line.size() && identifier_char(line[end])) ++end;
      if (end > k) return line.substr(k, end - k);
    }
    return {};
  }

  // The last label of a declaration that opens a block: variable
  // "db_password" {, resource "a" "b" {.
  static std::optional<std::string_view> declaration_label(std::string_view line) {
    size_t at = indent_of(line);
    const size_t word = at;
    while (at < line.size() && identifier_char(line[at])) ++at;
    if (at == word || at >= line.size() || !blank(line[at])) return std::nullopt;
    std::optional<std::string_view> label;
    for (;;) {
      while (at < line.size() && blank(line[at])) ++at;
      if (at >= line.size()) return std::nullopt;
      if (line[at] == '{') return label;
      if (line[at] != '"') return std::nullopt;
      const size_t close = closing_quote(line, at);
      if (close == npos || close - at > 129) return std::nullopt;
      label = line.substr(at + 1, close - at - 1);
      at = close + 1;
    }
  }

  // The key of a line that opens a section: "key:" or "\"key\": {" with
  // nothing after (a comment aside), or a declaration's block.
  static std::optional<std::string> section_opened(std::string_view line) {
    if (auto label = declaration_label(line)) {
      if (trim_right(line).back() == '{') return std::string(*label);
    }
    std::string_view rest = line.substr(std::min(line.size(), entry_column(line)));
    std::string_view key;
    size_t after = 0;
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const size_t close = closing_quote(rest, 0);
      if (close == npos) return std::nullopt;
      key = rest.substr(1, close - 1);
      after = close + 1;
    } else {
      while (after < rest.size() && key_char(rest[after])) ++after;
      key = rest.substr(0, after);
    }
    if (key.empty()) return std::nullopt;
    // The blocks of code ("try:", "else:") are no sections.
    for (std::string_view word : {"try", "else", "finally", "except", "do", "begin", "then", "loop", "repeat"}) {
      if (key == word) return std::nullopt;
    }
    while (after < rest.size() && blank(rest[after])) ++after;
    if (after >= rest.size() || rest[after] != ':') return std::nullopt;
    std::string_view tail = trim_unicode_space(rest.substr(after + 1));
    if (!tail.empty() && tail != "{" && tail.front() != '#') return std::nullopt;
    return std::string(key);
  }

  // A pair "name: DB_PASSWORD" (or key=…): the entry's "value" is a secret.
  void note_named_entry(std::string_view line, std::string_view key, size_t v) {
    if (!iequals(key, "name") && !iequals(key, "key")) return;
    std::string_view value;
    if (v < line.size() && (line[v] == '"' || line[v] == '\'')) {
      size_t close = closing_quote(line, v);
      if (close == npos) return;
      value = line.substr(v + 1, close - v - 1);
    } else {
      size_t end = v;
      while (end < line.size() && key_char(line[end])) ++end;
      value = line.substr(v, end - v);
    }
    if (!value.empty() && is_secret_key(value)) {
      named_value_ = true;
      named_indent_ = entry_column(line);
    }
  }

  // Whether a key found before a separator is no secret's in code or prose,
  // whatever its name: one of several targets ("func, sig = sig", "a = pw =
  // ''"), a field of a documentation comment (":param passphrase: …"), or a
  // word of prose that names something else with the word before it ("#
  // First pass: determine …").
  bool code_target(std::string_view line, const std::pair<std::string_view, size_t>& key, char sep, bool arrow,
                   bool quoted, size_t v) const {
    const size_t start = key.second;
    if (sep == '=' && !arrow) {
      size_t before = start;
      while (before > 0 && blank(line[before - 1])) --before;
      // "func, sig = sig": names parted by ", ", a blank before the '='.
      size_t eq = std::min(v, line.size());
      while (eq > 0 && blank(line[eq - 1])) --eq;
      if (before < start && before > 0 && line[before - 1] == ',' && eq >= 2 && blank(line[eq - 2]) &&
          line.substr(0, start).find_first_of("([{") == npos) {
        return true;
      }
      const size_t name_end = dotted_name_end(line, v);
      if (name_end > v) {
        size_t after = name_end;
        while (after < line.size() && blank(line[after])) ++after;
        if (after > name_end && after < line.size() && line[after] == '=' &&
            (after + 1 >= line.size() || line[after + 1] != '=')) {
          return true;
        }
      }
      return false;
    }
    if (sep != ':' || quoted) return false;
    const size_t content = indent_of(line);
    if (content + 1 < line.size() && line[content] == ':' && ascii_alpha(line[content + 1])) return true;
    if (start < 2 || !blank(line[start - 1])) return false;
    size_t word = start - 1;
    while (word > 0 && blank(line[word - 1])) --word;
    const size_t word_end = word;
    while (word > 0 && ascii_alpha(line[word - 1])) --word;
    if (word == word_end || word_end - word > 32 || (word > 0 && !blank(line[word - 1]) && line[word - 1] != '#')) {
      return false;
    }
    const std::string joined = std::string(line.substr(word, word_end - word)) + "_" + std::string(key.first);
    return !is_secret_key(joined);
  }

  // A line inside a container assigned to a secret key (carry_ Members):
  // the quoted literals that are its own members (at depth 1, not a key
  // before ':' or "=>") masked inside their quotes, the rest as it is. Keeps
  // the depth and a literal left open in carry_, which ends where the
  // container closes.
  std::string member_literals(std::string_view line, size_t from) {
    std::string out(line.substr(0, from));
    size_t copied = from;
    int depth = carry_.depth;
    size_t i = from;
    auto literal_end = [&](size_t open_at, std::string_view quote) {
      for (size_t k = open_at; k < line.size(); ++k) {
        if (line[k] == '\\') {
          ++k;
        } else if (line.compare(k, quote.size(), quote) == 0) {
          return k;
        }
      }
      return npos;
    };
    if (!carry_.marker.empty()) {
      // A literal left open: it goes on to its closing quote.
      const std::string quote = carry_.marker;
      const size_t end = literal_end(0, quote);
      const bool own = depth == 1;
      if (end == npos) {
        return own && !is_blank_line(line) ? masked_line(line) : std::string(line);
      }
      if (own && end > indent_of(line)) {
        out = std::string(line.substr(0, indent_of(line))) + std::string(kMasked);
        copied = end;
      }
      carry_.marker.clear();
      i = end + quote.size();
    }
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '#' && (i == 0 || blank(line[i - 1]))) break;  // a comment
      if (c == '/' && i + 1 < line.size() && line[i + 1] == '/' && (i == 0 || blank(line[i - 1]))) break;
      if (c == '(' || c == '[' || c == '{') {
        ++depth;
        continue;
      }
      if (c == ')' || c == ']' || c == '}') {
        if (--depth == 0) {
          carry_ = {};
          break;
        }
        continue;
      }
      if (c != '"' && c != '\'' && c != '`') continue;
      const std::string quote = line.compare(i, 3, std::string(3, c)) == 0 ? std::string(3, c) : std::string(1, c);
      const size_t inside = i + quote.size();
      const size_t end = literal_end(inside, quote);
      if (end == npos) {
        // Left open at the line's end: a text over several lines.
        if (depth == 1 && inside < trim_right(line).size()) {
          out.append(line.substr(copied, inside - copied));
          out += kMasked;
          copied = line.size();
        }
        carry_.marker = quote;
        break;
      }
      size_t after = end + quote.size();
      while (after < line.size() && blank(line[after])) ++after;
      const bool key = after < line.size() && (line[after] == ':' || line.compare(after, 2, "=>") == 0);
      if (depth == 1 && !key && end > inside) {
        const std::string_view text = line.substr(inside, end - inside);
        if (!placeholder_text(text) && !reference_text(text)) {
          out.append(line.substr(copied, inside - copied));
          out += kMasked;
          copied = end;
        }
      }
      i = end + quote.size() - 1;
    }
    if (carry_.kind == Carry::Members) carry_.depth = depth;
    out.append(line.substr(std::min(copied, line.size())));
    return out;
  }

  // An object under a secret key, its '{' at `open`: masked whole, on this
  // line and on the lines it goes on over.
  std::string secret_object(std::string_view line, size_t open, size_t copied, std::string out) {
    out.append(line.substr(copied, open + 1 - copied));
    int depth = 0;
    size_t close = braces_close(line, open, depth);
    const size_t inner_end = close == npos ? line.size() : close;
    if (!trim_unicode_space(line.substr(open + 1, inner_end - open - 1)).empty()) out += kMasked;
    if (close == npos) {
      carry_ = {Carry::Braces, 0, {}, depth};
      return out;
    }
    return mask_inline(line, close, std::move(out));
  }

  // "key = value": the value masked, what stands before and after it kept
  // (the indentation, the blanks around '=', a ';' and what follows a
  // quoted value, the other pairs of a connection string). A quoted value
  // keeps its quotes, and the quoted texts that follow it with blanks alone
  // between are joined to it ("a" "b"); a bracketed value keeps its brackets.
  // A value that goes on over the next lines (a TOML multi-line string, a
  // bracket left open, a line ending with '\', a quoted text that ends the
  // line and may be joined on the next) takes them along. Answers where the
  // scan of the line goes on, or nothing when the line is done (`out` holds
  // it then).
  std::optional<size_t> assignment(std::string_view line, size_t v, size_t key_start, size_t copied,
                                   std::string& out) {
    const size_t content_end = trim_right(line).size();
    out.append(line.substr(copied, v - copied));
    if (v >= content_end) {
      out.append(line.substr(v));
      return std::nullopt;
    }
    if (line.substr(v, kMasked.size()) == kMasked) {
      // Masked before: stays as it is.
      out += kMasked;
      return v + kMasked.size();
    }
    if (line[key_start] == '-') {
      // An option of a command line ("--sftp-pass=\"a b\" --fast"): its
      // value read as the shell reads it, to its own end.
      const CommandValue value = command_value(line, v, opening_quote(line, key_start), quotes_);
      if (value_names_a_source(line, value) || option_value_holds_nothing(line, value, false)) {
        // "--http-passwd=\"$HTTP_PW\"": where the value comes from stays.
        out.append(line.substr(v, value.end - v));
      } else {
        out.append(line.substr(v, value.begin - v));
        if (value.end > value.begin) out += kMasked;
      }
      if (value.end >= line.size()) return std::nullopt;
      return value.end;
    }
    const char first = line[v];
    for (std::string_view fence : {std::string_view("\"\"\""), std::string_view("'''")}) {
      if (line.substr(v, 3) == fence && line.find(fence, v + 3) == npos) {
        out.append(fence);
        if (!trim_unicode_space(line.substr(v + 3)).empty()) out += kMasked;
        carry_ = {Carry::UntilText, 0, std::string(fence), 0};
        return std::nullopt;
      }
    }
    if (first == '[' || first == '{' || first == '(') {
      const char closer = first == '[' ? ']' : first == '{' ? '}' : ')';
      int depth = 0;
      const size_t close = brackets_close(line, v, first, closer, depth);
      out += first;
      if (close == npos) {
        // A container over several lines: judged member by member.
        carry_ = {Carry::Members, 0, {}, 1};
        out += member_literals(line.substr(v + 1), 0);
        return std::nullopt;
      }
      const std::string_view inside = line.substr(v + 1, close - v - 1);
      // Names alone, or empty texts ("auth = (\"\", \"\")").
      std::string without_empty;
      for (size_t k = 0; k < inside.size(); ++k) {
        if (quote_char(inside[k]) && k + 1 < inside.size() && inside[k + 1] == inside[k]) {
          ++k;
          continue;
        }
        without_empty += inside[k];
      }
      if (without_empty.find_first_of("\"'`0123456789") == npos) {
        // Names alone ("[listener.fileno(), alive_r]", "(fam, pro)"): code.
        out.append(inside);
        out += closer;
        return close + 1;
      }
      if (close > v + 1) out += kMasked;
      out += closer;
      return close + 1;
    }
    if (first == '"' || first == '\'') {
      const auto [end, after] = joined_literals(line, v);
      if (end == npos) {
        // A quoted value that goes on over the next lines, to its closing
        // quote (the last joined text's when several are).
        out += first;
        out += kMasked;
        size_t open = v;
        for (size_t k = closing_quote(line, v); k != npos; k = closing_quote(line, open)) {
          open = k + 1;
          while (open < line.size() && line[open] != '"' && line[open] != '\'') ++open;
          if (open >= line.size()) break;
        }
        if (open < line.size() && starts_entry(line, key_start)) {
          carry_ = {Carry::UntilText, 0, std::string(1, line[open]), 0};
        }
        return std::nullopt;
      }
      const bool ends_line = after >= content_end;
      // What may follow a quoted value that ends it: a separator, a
      // comment, the end of an XML tag, (after a blank) another attribute
      // ("keystorePass=\"x\" keyAlias=\"y\"/>"), or the command that an
      // assignment at the start of a shell's line stands before.
      if (ends_line || std::string_view(",;)]}#%?>/").find(line[after]) != npos || attribute_at(line, end + 1, after) ||
          (v > 0 && line[v - 1] == '=' && shell_prefix_end(line, key_start, v - 1, v) == end + 1)) {
        if (end == closing_quote(line, v) && documented_token(line.substr(v + 1, end - v - 1))) {
          // A token a row masks keeps its prefix ("STRIPE_SK=\"sk_live_[masked]\"").
          out.append(line.substr(v, end + 1 - v));
          if (ends_line) carry_ = {Carry::Joined, 0, {}, 0};
          return end + 1;
        }
        out += first;
        out += kMasked;
        out += line[end];
        if (ends_line) carry_ = {Carry::Joined, 0, {}, 0};
        return end + 1;
      }
      // More of the value follows ("'a' . $b", "'a' || 'b'"): masked as a
      // bare value.
    }
    if (first == '$' && v + 1 < line.size() && (line[v + 1] == '\'' || line[v + 1] == '"') &&
        closing_quote(line, v + 1) == npos) {
      // A shell's $'…' or $"…" left open: it goes on to its closing quote.
      out.append(line.substr(v, 2));
      out += kMasked;
      if (starts_entry(line, key_start)) carry_ = {Carry::UntilText, 0, std::string(1, line[v + 1]), 0};
      return std::nullopt;
    }
    if (first == '\\' && v + 1 < line.size() && quote_char(line[v + 1])) {
      // A quoted value inside a quoted text, its quotes escaped (a line of
      // code inside a notebook's JSON: "os.environ[\\"K\\"] = \\"x\\"").
      const size_t close = line.find(line.substr(v, 2), v + 2);
      if (close != npos) {
        out.append(line.substr(v, 2));
        if (close > v + 2) out += kMasked;
        return close;
      }
    }
    size_t end = assigned_end(line, v, key_start);
    // A mask covers its value whole: a quoted value at least to its closing
    // quote, else what follows it all.
    if (end <= v || ((first == '"' || first == '\'') && end <= closing_quote(line, v))) end = line.size();
    if (first != '"' && first != '\'' && documented_token(trim_right(line.substr(v, end - v)))) {
      out.append(line.substr(v, end - v));
      if (end >= line.size()) return std::nullopt;
      return end;
    }
    out += kMasked;
    if (end >= line.size()) {
      // A value that goes on over the next line: a '\' joined to it (after
      // a blank, it goes on with a command's words, not the value).
      const std::string_view content = trim_right(line);
      if (!content.empty() && content.back() == '\\' && content.size() >= 2 &&
          (!blank(content[content.size() - 2]) || first == '"' || first == '\'')) {
        carry_ = {Carry::Continued, 0, {}, 0};
      }
      return std::nullopt;
    }
    return end;
  }

  // An assignment that stands before a command on a shell's line
  // ("PASSPHRASE=\"$(cat f)\" duplicity …"): its key starts the line (or
  // follows "export " or "env "), no blank parts it from its '=' at `eq` and
  // its quoted value at `v`, and a command's word follows the closing quote
  // after a blank. Answers the index past the closing quote, or 0.
  size_t shell_prefix_end(std::string_view line, size_t key_start, size_t eq, size_t v) {
    if (v != eq + 1 || eq == 0 || blank(line[eq - 1]) || v >= line.size() || (line[v] != '"' && line[v] != '\'')) return 0;
    if (key_start != line_indent_ && declaring_word(line, key_start) == npos) return 0;
    const size_t close = closing_quote(line, v);
    if (close == npos || close + 1 >= line.size() || !blank(line[close + 1])) return 0;
    size_t next = close + 1;
    while (next < line.size() && blank(line[next])) ++next;
    if (next >= line.size()) return 0;
    const char c = line[next];
    return identifier_start(c) || c == '-' || c == '/' || c == '.' || c == '$' ? close + 1 : 0;
  }

  // A pair of a connection string whose key starts at `key_start` and whose
  // value at `v`: the key follows a ';' (blanks and the words of a key such
  // as "User Id" between), or the value ends at one. Answers where the
  // pair starts and where its value ends, or nothing for any other pair or
  // a value that holds one of the words of the floor.
  std::optional<std::pair<size_t, size_t>> connection_pair(std::string_view line, size_t key_start, size_t v) {
    size_t start = key_start;
    while (start > 0 && (key_char(line[start - 1]) || line[start - 1] == ' ')) --start;
    const bool after_separator = start > 0 && line[start - 1] == ';';
    const char opener = after_separator ? ';' : key_start > 0 ? line[key_start - 1] : ' ';
    const size_t end = value_end(line, v, opener == '"' || opener == '\'' ? opener : ';');
    if (!after_separator && (end >= line.size() || line[end] != ';')) return std::nullopt;
    if (v < line.size() && (line[v] == '"' || line[v] == '\'')) return std::nullopt;
    if (holds_word_between(line, v, end)) return std::nullopt;
    // A value that holds pairs of its own (an address's query, a shared
    // access signature) is looked into.
    const size_t eq = next_of(line, '=', v, eq_found_, eq_from_);
    if (eq != npos && eq < end) return std::nullopt;
    return std::make_pair(after_separator ? start : key_start, end);
  }

  // Where a bare value assigned at `v` ends: where a string that holds the
  // pair ends, or the pair ends in a connection string (';') or a query
  // ('&'), when the key stands right after such a separator or quote; else
  // at the line's end.
  size_t assigned_end(std::string_view line, size_t v, size_t key_start) {
    size_t start = key_start;
    while (start > 0 && line[start - 1] == ' ') --start;
    const size_t end = value_end(line, v, start > 0 ? line[start - 1] : ' ');
    // Among settings of "name=value" parted by blanks ("pam_debug.so
    // auth=success cred=success"), a bare value ends before the next.
    if (key_start > 0 && blank(line[key_start - 1])) {
      if (const size_t next = next_setting(line, v); next < end) return next;
    }
    return end;
  }


  // The same after the character `opener` before the key. The stops are
  // looked for through the line's search cache, so that the values of a
  // line cost a pass over it, not one each.
  size_t value_end(std::string_view line, size_t v, char opener) {
    std::string_view stops;
    if (opener == ';') stops = ";\"'";
    else if (opener == '&' || opener == '?') stops = "&#\"' ";
    else if (opener == '"') stops = "\";";
    else if (opener == '\'') stops = "';";
    else if (opener == '=') stops = " ";  // an assignment in a value: to the next blank
    else return line.size();
    size_t end = npos;
    for (char stop : stops) {
      const size_t k = kStops.find(stop);
      end = std::min(end, next_of(line, stop, v, stop_found_[k], stop_from_[k]));
    }
    return end == npos ? line.size() : end;
  }

  // Where each quoted text (from its opening quote) and each bracket (from
  // the one that opens it) of the line closes; npos where it does not.
  void pair_calls(std::string_view line) {
    call_pairs_.assign(line.size(), npos);
    std::vector<size_t> open;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"' || c == '\'' || c == '`') {
        size_t k = i + 1;
        while (k < line.size() && line[k] != c) k += c != '`' && line[k] == '\\' ? 2 : 1;
        if (k >= line.size()) break;
        call_pairs_[i] = k;
        i = k;
      } else if (c == '(' || c == '[' || c == '{') {
        open.push_back(i);
      } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
        call_pairs_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  // A quoted text starting at `at` (after a prefix of Python's b, r, u, f or
  // C#'s @ and $): its opening quote and the end of the line's text it
  // covers, its closing quote (the line's end when it is left open).
  // A quoted text given through a conversion ("[]byte(\"x\")", "Some(\"x\")",
  // "Buffer.from('x')", "bytes('x', 'utf-8')") counts as standing there.
  std::optional<std::pair<size_t, size_t>> literal_at(std::string_view line, size_t at, bool through = true) {
    size_t q = at;
    while (q < line.size() && q - at < 2 && std::string_view("bBrRuUfF@$").find(line[q]) != npos) ++q;
    if (q < line.size() && (line[q] == '"' || line[q] == '\'' || line[q] == '`')) {
      const size_t close = call_pairs_[q];
      return std::make_pair(q, close == npos ? line.size() : close);
    }
    if (!through) return std::nullopt;
    size_t k = at;
    while (k < line.size() && k - at < 40 && (identifier_char(line[k]) || std::string_view("[].:").find(line[k]) != npos)) ++k;
    if (k == at || k >= line.size() || line[k] != '(') return std::nullopt;
    return literal_at(line, skip_blank_chars(line, k + 1), false);
  }

  // A call of call_secrets() at the '(' at `open`: the quoted text in its
  // secret's place is noted for the scan to mask when it gets there. Only
  // the call's own arguments are walked (what they nest is jumped over), so
  // the calls of a line cost one walk over it.
  void note_call_secrets(std::string_view line, size_t open) {
    const auto [name, qualifier] = called_name(line, open);
    if (name.empty()) return;
    const CallSecret* call = nullptr;
    for (const auto& known : call_secrets()) {
      if (known.name == name && (known.qualifier.empty() || known.qualifier == qualifier)) {
        call = &known;
        break;
      }
    }
    const CallKind kind = call ? CallKind::None : call_kind(name, qualifier);
    if (!call && kind == CallKind::None) return;
    if (call_pairs_.size() != line.size()) pair_calls(line);
    const size_t close = call_pairs_[open];
    const size_t end = close == npos ? line.size() : close;
    // The start of each argument, and (for the Redis commands) of each item
    // of a list that is one.
    std::vector<size_t> starts;
    size_t arg = open + 1;
    const size_t wanted = !call || call->index < 0 || call->after_auth ? npos : static_cast<size_t>(call->index) + 1;
    for (size_t i = arg; i < end && starts.size() < wanted; ++i) {
      const char c = line[i];
      const bool opens = c == '"' || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{';
      // What a text or bracket left open holds is the rest of the line: the
      // arguments end there (so that no call walks what another walks).
      if (opens && call_pairs_[i] == npos) {
        if (c == '"' || c == '\'' || c == '`') starts.push_back(skip_blank_chars(line, arg));
        arg = npos;
        break;
      }
      if (opens) {
        if (call && call->after_auth && c == '[' && i == skip_blank_chars(line, arg)) {
          // sendCommand(["AUTH", "x"]): the list's items.
          size_t item = i + 1;
          for (size_t k = item; k < call_pairs_[i]; ++k) {
            if (call_pairs_[k] != npos) {
              k = call_pairs_[k];
            } else if (line[k] == ',') {
              starts.push_back(skip_blank_chars(line, item));
              item = k + 1;
            }
          }
          starts.push_back(skip_blank_chars(line, item));
        }
        i = call_pairs_[i];
      } else if (c == ',') {
        starts.push_back(skip_blank_chars(line, arg));
        arg = i + 1;
      }
    }
    if (arg != npos && starts.size() < wanted) starts.push_back(skip_blank_chars(line, arg));
    auto note = [&](size_t begin, size_t stop) {
      if (stop <= begin) return;
      call_secrets_.emplace(begin, stop);
    };
    if (!call) {
      // By the call's kind: the quoted texts that may be secrets.
      std::vector<std::pair<size_t, size_t>> literals;
      for (size_t start : starts) {
        if (start >= end) continue;
        if (auto literal = literal_at(line, start)) literals.emplace_back(literal->first + 1, literal->second);
      }
      auto value = [&](const std::pair<size_t, size_t>& literal) {
        const std::string_view text = line.substr(literal.first, literal.second - literal.first);
        // A sentence given to a cryptographic call is its data, not a key
        // ("HMAC_SHA1(\"key\", \"The quick brown fox …\")").
        return !text.empty() && !placeholder_text(text) && !reference_text(text) &&
               !(kind == CallKind::Crypto && (algorithm_name(text) || prose_text(text)));
      };
      for (size_t k = 0; k < literals.size(); ++k) {
        // A credential's first text names the account or the id; the rest
        // are secrets, or the one text when the name says it is one.
        const bool secret = kind == CallKind::Crypto || k > 0 || (literals.size() == 1 && takes_secret_alone(name));
        if (secret && value(literals[k])) note(literals[k].first, literals[k].second);
      }
      return;
    }
    if (call->after_auth) {
      bool after = false;
      for (size_t start : starts) {
        auto literal = literal_at(line, start);
        if (!literal) continue;
        const std::string_view text = line.substr(literal->first + 1, literal->second - literal->first - 1);
        if (after) note(literal->first + 1, literal->second);
        after = after || iequals(text, "auth");
      }
      return;
    }
    // The place counted from the end needs an argument to count from: a
    // bracket left open before the first one ("auth({" over several lines)
    // leaves none.
    const int count = static_cast<int>(starts.size());
    const int index = call->index < 0 ? count - 1 : call->index;
    if (index < 0 || index >= count || (call->index < 0 && starts[index] >= end)) return;
    auto literal = literal_at(line, starts[index]);
    if (!literal) return;
    size_t begin = literal->first + 1, stop = literal->second;
    if (call->dsn) {
      // "user:PASSWORD@tcp(host)/db": what lies between the user and '@'.
      const std::string_view dsn = line.substr(begin, stop - begin);
      const size_t at = dsn.rfind('@');
      const size_t colon = dsn.find(':');
      if (dsn.find("://") != npos || at == npos || colon == npos || colon > at) return;
      stop = begin + at;
      begin += colon + 1;
    }
    note(begin, stop);
  }

  static size_t skip_blank_chars(std::string_view line, size_t at) {
    while (at < line.size() && blank(line[at])) ++at;
    return at;
  }

  // A quoted literal at `at` (after a prefix of Python's b, r or u): the
  // places of its quotes, or none.
  static std::optional<std::pair<size_t, size_t>> literal_here(std::string_view line, size_t at) {
    if (at < line.size() && std::string_view("bBrRuU").find(line[at]) != npos && at + 1 < line.size() &&
        quote_char(line[at + 1])) {
      ++at;
    }
    if (at >= line.size() || !quote_char(line[at])) return std::nullopt;
    const size_t close = closing_quote(line, at);
    if (close == npos) return std::nullopt;
    return std::make_pair(at, close);
  }

  // Whether a quoted literal holds a value to mask (not empty, no
  // placeholder nor reference).
  static bool literal_value(std::string_view line, std::pair<size_t, size_t> literal) {
    const std::string_view text = line.substr(literal.first + 1, literal.second - literal.first - 1);
    if (text.empty() || placeholder_text(text) || reference_text(text) || plain_literal(text)) return false;
    // A word or a name of code compared ("left", "Escape", "__proto__",
    // "git"), or signs ("*"): no secret.
    if (std::none_of(text.begin(), text.end(), [](char c) { return word_char(c); })) return false;
    return !(text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) { return ascii_alpha(c) || c == '_' || c == '-'; }));
  }

  // Whether a name compared with a literal is a secret's: not a key of a
  // thing ("inputKey", "cookie.key") nor a dotted name whose last piece
  // alone names none.
  static bool compared_secret(std::string_view name) {
    const std::string_view last = last_dotted(name);
    return !last.empty() && is_secret_key(last) && !key_of_a_thing(last);
  }

  // The name that stands at `at` (blanks before it skipped): a dotted name,
  // a shell's variable ("$DB_PASS"), or none.
  static std::string_view name_after(std::string_view line, size_t at) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at < line.size() && line[at] == '$') ++at;
    const size_t end = dotted_name_end(line, at);
    return line.substr(at, end - at);
  }

  // A comparison whose '=' is at `eq` ("==", "===", "!=", "!=="): the quoted
  // literal on one side masked where a secret's name stands on the other.
  // Answers where the copying goes on, or none.
  std::optional<size_t> mask_comparison(std::string_view line, size_t eq, size_t copied, std::string& out) {
    size_t start = eq > 0 && line[eq - 1] == '!' ? eq - 1 : eq;
    if (start > 0 && std::string_view("=!<>").find(line[start - 1]) != npos) return std::nullopt;  // not its first sign
    size_t end = eq;
    while (end < line.size() && line[end] == '=') ++end;
    if (end - start < 2) return std::nullopt;
    size_t right = end;
    while (right < line.size() && blank(line[right])) ++right;
    if (auto key = key_before(line, start); key && compared_secret(key->first)) {
      auto literal = literal_here(line, right);
      if (literal && names_authentication(key->first)) {
        // A mode compared ("if auth == 'basic'"): no secret.
        const std::string_view text = line.substr(literal->first + 1, literal->second - literal->first - 1);
        if (text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) { return ascii_alpha(c) || c == '-' || c == '_'; })) {
          return std::nullopt;
        }
      }
      if (literal && literal_value(line, *literal) && copied <= literal->first) {
        out.append(line.substr(copied, literal->first + 1 - copied));
        out += kMasked;
        return literal->second;
      }
      return std::nullopt;
    }
    // "\"x\" == pass": the literal before the sign.
    const std::string_view before = trim_right(line.substr(0, start));
    if (before.empty() || !quote_char(before.back()) || !compared_secret(name_after(line, end))) return std::nullopt;
    const size_t open = before.rfind(before.back(), before.size() - 2);
    if (open == npos || open < copied || open + 1 >= before.size() - 1) return std::nullopt;
    const std::pair<size_t, size_t> literal(open, before.size() - 1);
    if (!literal_value(line, literal)) return std::nullopt;
    out.append(line.substr(copied, open + 1 - copied));
    out += kMasked;
    return literal.second;
  }

  // Java's and C#'s "\"x\".equals(adminPass)" at the '(' at `open`: the literal
  // masked where a secret's name is given.
  std::optional<size_t> mask_equals_call(std::string_view line, size_t open, size_t copied, std::string& out) {
    std::string_view before = line.substr(0, open);
    for (std::string_view method : {".equalsIgnoreCase", ".equals", ".Equals"}) {
      if (before.size() < method.size() || before.substr(before.size() - method.size()) != method) continue;
      before.remove_suffix(method.size());
      if (before.size() < 2 || !quote_char(before.back())) return std::nullopt;
      const size_t close = before.size() - 1;
      const size_t lit_open = before.rfind(before.back(), close - 1);
      if (lit_open == npos || lit_open < copied || !compared_secret(name_after(line, open + 1))) return std::nullopt;
      if (!literal_value(line, {lit_open, close})) return std::nullopt;
      out.append(line.substr(copied, lit_open + 1 - copied));
      out += kMasked;
      return close;
    }
    return std::nullopt;
  }

  // A call whose first argument names a secret: define('DB_PASSWORD', 'x'),
  // env('DB_PASSWORD', 'fallback'), setenv("API_TOKEN", "x"). The other
  // arguments are masked (inside their quotes when they are one quoted
  // text). Answers where the copying goes on (the call's ')', or the line's
  // end when it has none), or none for any other '('.
  std::optional<size_t> mask_call(std::string_view line, size_t open, size_t copied, std::string& out) {
    size_t k = open + 1;
    while (k < line.size() && blank(line[k])) ++k;
    if (k >= line.size() || (line[k] != '"' && line[k] != '\'')) return std::nullopt;
    const size_t key_close = closing_quote(line, k);
    if (key_close == npos) return std::nullopt;
    const std::string_view key = line.substr(k + 1, key_close - k - 1);
    size_t comma = key_close + 1;
    while (comma < line.size() && blank(line[comma])) ++comma;
    if (comma >= line.size() || line[comma] != ',' || !secret_key_text(key)) return std::nullopt;
    // A call, not a tuple ("('AUTH', 'SELECTED')"), of a setting's name, not
    // of a message ("ValueError(\"Invalid private key\", errors)").
    size_t callee = open;
    while (callee > 0 && blank(line[callee - 1])) --callee;
    if (callee == 0 || !identifier_char(line[callee - 1])) return std::nullopt;
    if (!std::all_of(key.begin(), key.end(), key_char)) return std::nullopt;
    size_t v = comma + 1;
    while (v < line.size() && blank(line[v])) ++v;
    // The call's name is part of what was judged.
    size_t name = open;
    while (name > 0 && blank(line[name - 1])) --name;
    while (name > 0 && key_char(line[name - 1])) --name;
    if (name < copied) name = open;
    size_t close = v;
    int depth = 0;
    for (; close < line.size(); ++close) {
      const char c = line[close];
      if (c == '"' || c == '\'') {
        size_t end = closing_quote(line, close);
        if (end == npos) {
          close = line.size();
          break;
        }
        close = end;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      }
    }
    const std::string_view value = trim_right(line.substr(v, close - v));
    // What a program passes on (a name, a call, an empty container) holds no
    // secret: "get_all('cookie', [])", "putheader('Authorization', s)".
    if (!value.empty() && value.find(',') == npos &&
        (dotted_name_end(value, 0) == value.size() || call_text(value) || value == "[]" || value == "{}" ||
         value == "()")) {
      return std::nullopt;
    }
    if (value.size() == 2 && (value == "\"\"" || value == "''")) return std::nullopt;  // nothing to mask
    out.append(line.substr(copied, v - copied));
    if (!value.empty() && (value.front() == '"' || value.front() == '\'') &&
        closing_quote(value, 0) == value.size() - 1) {
      out += value.front();
      out += kMasked;
      out += value.front();
      out.append(line.substr(v + value.size(), close - v - value.size()));
    } else if (v < close) {
      out += kMasked;
      out.append(line.substr(v + value.size(), close - v - value.size()));
    }
    if (close >= line.size()) return line.size();
    return close;
  }

  // Where the scan of one line stands with the '<' and '>' it looked for.
  struct Scan {
    size_t next_gt = 0;  // the first '>' at or after `gt_from`, or npos
    size_t gt_from = npos;
    size_t next_lt = 0;  // the first '<' at or after `lt_from`, or npos
    size_t lt_from = npos;
  };

  // The first `c` at or after `from`, looked for again only when `from`
  // passed the one found before (so every search of a line moves forward).
  static size_t next_of(std::string_view line, char c, size_t from, size_t& found, size_t& searched_from) {
    if (searched_from == npos || from < searched_from || (found != npos && found < from)) {
      found = line.find(c, from);
      searched_from = from;
    }
    return found;
  }

  // An XML element at `at` that holds a secret: <password>…</password>, or
  // <add key="Password" value="…"/>, <entry name="token">…</entry>. Appends
  // the masked element (as far as it lies on this line) to `out` and
  // answers the index of its last character; none for any other element.
  std::optional<size_t> mask_element(std::string_view line, size_t at, size_t copied, std::string& out, Scan& scan) {
    std::string_view name = element_name(line, at);
    if (name.empty()) return std::nullopt;
    const size_t tag_end = next_of(line, '>', at, scan.next_gt, scan.gt_from);
    if (tag_end == npos || tag_end - at > kLongestTag) return std::nullopt;
    // A '<' before the '>' means this one opened no tag.
    const size_t next_lt = next_of(line, '<', at + 1, scan.next_lt, scan.lt_from);
    if (next_lt != npos && next_lt < tag_end) return std::nullopt;
    std::string_view tag = line.substr(at, tag_end - at + 1);
    if ((name == "key" || name == "name") && line[tag_end - 1] != '/') {
      // <key>DBPassword</key> (a property list), <name>…secret…</name>
      // (Hadoop's properties): the element after it holds the value.
      const size_t lt = next_of(line, '<', tag_end + 1, scan.next_lt, scan.lt_from);
      const std::string closing = "</" + std::string(name) + ">";
      if (lt != npos && line.substr(lt, closing.size()) == closing) {
        const std::string_view named_key = line.substr(tag_end + 1, lt - tag_end - 1);
        if (!named_key.empty() && named_key.size() <= 128 && (is_secret_key(named_key) || secret_key_text(named_key))) {
          value_element_ = true;
          return std::nullopt;
        }
      }
    }
    const bool value_element = std::exchange(value_element_, false);
    std::optional<std::string_view> named = attribute(tag, "key");
    if (!named) named = attribute(tag, "name");
    const bool secret_name = secret_key_text(name) || value_element;
    const bool secret_entry = named && secret_key_text(*named);
    if (!secret_name && !secret_entry) return std::nullopt;
    if (secret_entry) {
      if (auto value = attribute(tag, "value")) {
        size_t from = static_cast<size_t>(value->data() - line.data());
        out.append(line.substr(copied, from - copied));
        out += kMasked;
        out.append(line.substr(from + value->size(), tag_end + 1 - from - value->size()));
        if (line[tag_end - 1] == '/') return tag_end;
        copied = tag_end + 1;
      }
    }
    if (line[tag_end - 1] == '/') return std::nullopt;
    const std::string closing = "</" + std::string(name) + ">";
    size_t close = npos;
    if (secret_name) {
      close = closing_after(line, closing, tag_end + 1);
    } else {
      // An element named by its attribute holds text: its closing tag is the
      // next one, if any.
      const size_t lt = next_of(line, '<', tag_end + 1, scan.next_lt, scan.lt_from);
      if (lt != npos && line.substr(lt, closing.size()) == closing) close = lt;
    }
    // Only an element named for a secret may go on over the next lines (an
    // element named by its attribute may have no closing tag at all), and
    // only where its closing tag follows in the text: without one, "<pw>"
    // ("curl -u <user>:<pw> …", "<password>" alone in a README) is a
    // placeholder, which opens nothing.
    if (close == npos && !secret_name) return copied > at ? std::optional<size_t>(tag_end) : std::nullopt;
    // Nor where it stands amid a line (quoted in code or prose: "(\"<password>\",
    // …"): an element over several lines starts its line.
    if (close == npos && at != indent_of(line)) return copied > at ? std::optional<size_t>(tag_end) : std::nullopt;
    if (close == npos) {
      const auto later = closing_tags_.find(closing);
      if (later == closing_tags_.end() || later->second < line_offset_ + line.size()) {
        return copied > at ? std::optional<size_t>(tag_end) : std::nullopt;
      }
    }
    out.append(line.substr(copied, tag_end + 1 - copied));
    if (close == npos) {
      // The content goes on over the next lines.
      if (!trim_unicode_space(line.substr(tag_end + 1)).empty()) out += kMasked;
      carry_ = {Carry::UntilText, 0, closing, 0};
      return line.size() - 1;
    }
    if (close > tag_end + 1) {
      // The content, unless the table keeps it ("<privateKey>/path/to/key</privateKey>").
      const std::string_view content = line.substr(tag_end + 1, close - tag_end - 1);
      if (value_keeps_.keeps(content)) {
        out.append(content);
      } else {
        out += kMasked;
      }
    }
    out += closing;
    return close + closing.size() - 1;
  }

  // The word of a shell that declares a key starting at `start`, when that
  // word starts the line ("export KEY=…", "local KEY=…"): where it starts,
  // or npos.
  size_t declaring_word(std::string_view line, size_t start) const {
    for (std::string_view word : {"export ", "env ", "set ", "declare ", "local ", "readonly ", "setenv "}) {
      if (start == line_indent_ + word.size() && line.substr(line_indent_, word.size()) == word) return line_indent_;
    }
    return npos;
  }

  // Whether a key at `start` begins the line's entry (after its
  // indentation, a YAML item's "- " or a shell's "export "): only then does
  // a quoted value left open go on over the next lines, not after a key in
  // a comment or amid prose.
  bool starts_entry(std::string_view line, size_t start) const {
    const size_t entry = entry_column(line);
    const bool quoted = start > 0 && (line[start - 1] == '"' || line[start - 1] == '\'');
    return start == line_indent_ || start == entry || (quoted && (start - 1 == line_indent_ || start - 1 == entry)) ||
           declaring_word(line, start) != npos;
  }

  // The first `closing` tag of the line at or after `from`. The line's
  // closing tags are found once, and each tag's place in its list only
  // moves forward, as the scan does.
  size_t closing_after(std::string_view line, const std::string& closing, size_t from) {
    if (!closings_ready_) {
      closings_ready_ = true;
      for (size_t at = line.find("</"); at != npos; at = line.find("</", at + 2)) {
        size_t end = at + 2;
        while (end < line.size() && end - at < 130 && (key_char(line[end]) || line[end] == ':')) ++end;
        if (end < line.size() && line[end] == '>') line_closings_[std::string(line.substr(at, end + 1 - at))].first.push_back(at);
      }
    }
    const auto found = line_closings_.find(closing);
    if (found == line_closings_.end()) return npos;
    auto& [places, next] = found->second;
    while (next < places.size() && places[next] < from) ++next;
    return next < places.size() ? places[next] : npos;
  }

  // Whether line[from, to) holds a word of the floor. The words of the line
  // are found once (where each starts, and the earliest end of one starting
  // there or later), so that asking about every pair of a long line costs
  // one pass over it, not one each.
  bool holds_word_between(std::string_view line, size_t from, size_t to) {
    if (!word_ends_ready_) {
      word_ends_ready_ = true;
      word_spans_.clear();
      if (line_words_) {
        for (size_t p = 0; p < line.size(); ++p) {
          for (auto word : kFloorWords) {
            if (word_at(line, p, word)) {
              word_spans_.emplace_back(p, p + word.size());
              break;
            }
          }
        }
        for (size_t k = word_spans_.size(); k-- > 1;) {
          word_spans_[k - 1].second = std::min(word_spans_[k - 1].second, word_spans_[k].second);
        }
      }
    }
    auto first = std::lower_bound(word_spans_.begin(), word_spans_.end(), std::make_pair(from, size_t{0}));
    return first != word_spans_.end() && first->second <= to;
  }

  Carry carry_;
  bool names_ = false;
  // The characters that end values, and where each was last found on the
  // line and from where it was looked for (see next_of).
  static constexpr std::string_view kStops = ";\"'&# ";
  std::array<size_t, 6> stop_found_{};
  std::array<size_t, 6> stop_from_{};
  bool jwk_ = false;
  bool secret_manifest_ = false;
  std::unordered_map<std::string, size_t> closing_tags_;
  size_t line_offset_ = 0;
  size_t line_indent_ = 0;
  ValueKeeps value_keeps_;  // the keep rows of the table, read over the line when first asked
  // The closing tags of the line, each with its places and the next place
  // the scan may take.
  std::unordered_map<std::string, std::pair<std::vector<size_t>, size_t>> line_closings_;
  bool closings_ready_ = false;
  bool value_element_ = false;  // a <key> named a secret: the next element is its value
  // The sections open above the line: their indentation and key; the
  // indentation of those named for secrets; whether the section of an INI
  // or TOML file the line is in is.
  std::vector<std::pair<size_t, std::string>> sections_;
  std::vector<size_t> secret_sections_;
  bool secret_table_ = false;
  std::string inline_parent_;
  bool named_value_ = false;
  size_t named_indent_ = 0;
  size_t eq_found_ = npos, eq_from_ = npos;
  QuoteSearch quotes_;  // the closing quotes looked for on the line
  // Where each quoted text and bracket of the line closes (worked out once,
  // when a call of call_secrets() is first met), and the secret texts of
  // such calls still ahead of the scan, the earliest first.
  std::vector<size_t> call_pairs_;
  std::priority_queue<std::pair<size_t, size_t>, std::vector<std::pair<size_t, size_t>>, std::greater<>> call_secrets_;
  bool line_words_ = false;  // the line holds a word of the floor
  bool word_ends_ready_ = false;
  // The words of the floor on the line: where each starts, and the earliest
  // end of one starting there or later.
  std::vector<std::pair<size_t, size_t>> word_spans_;
};

}  // namespace

std::string mask_whole_line(std::string_view line) {
  std::string shapes = mask_token_shapes(line);
  if (!holds_secret_word(line)) return shapes;
  return floor_mask(shapes);
}

namespace {

// Calls fn(masked line) for every line of the text, in order.
template <class F>
void for_each_masked_line(std::string_view text, F&& fn) {
  LineMasker masker;
  masker.set_json_web_key(text.find("\"kty\"") != std::string_view::npos ||
                          text.find("'kty'") != std::string_view::npos);
  masker.set_secret_manifest(text.find("kind: Secret") != std::string_view::npos);
  masker.set_closing_tags(text);
  // Lines of a block of public material (a certificate, a PGP public key)
  // stay as written, but where they hold a word of the floor.
  const auto blocks = kept_blocks(text);
  size_t block = 0;
  for_each_line(text, [&](std::string_view line) {
    const size_t offset = static_cast<size_t>(line.data() - text.data());
    while (block < blocks.size() && blocks[block].second < offset + line.size()) ++block;
    if (block < blocks.size() && blocks[block].first <= offset && !holds_secret_word(line)) {
      fn(std::string(line));
      return;
    }
    masker.set_line_offset(offset);
    fn(masker.mask(line));
  });
}

}  // namespace

std::vector<std::string> redact_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_masked_line(text, [&out](std::string line) { out.push_back(std::move(line)); });
  return out;
}

std::string redact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_masked_line(text, [&](const std::string& line) {
    if (!first) out.push_back('\n');
    first = false;
    out += line;
  });
  return out;
}

std::vector<std::string> preview_lines(std::string_view text) {
  std::vector<std::string> once = redact_lines(text);
  std::string joined;
  for (size_t i = 0; i < once.size(); ++i) joined += (i ? "\n" : "") + once[i];
  std::vector<std::string> twice = redact_lines(joined);
  return twice.size() == once.size() ? twice : once;
}

std::string mask_name(std::string_view name) {
  LineMasker masker;
  masker.set_names(true);
  return masker.mask(name);
}

std::vector<std::string_view> masking_rule_names() {
  std::vector<std::string_view> names = token_rule_names();
  auto add = [&names](const auto& table) {
    for (std::string_view name : table) names.push_back(name);
  };
  add(kFloorWords);
  add(secret_key_words());
  add(secret_key_endings());
  add(password_words());
  add(plain_key_kinds());
  add(crypto_key_kinds());
  add(pass_over_words());
  add(pass_on_words());
  add(pass_words());
  add(secret_source_words());
  add(type_words());
  for (const auto& call : call_secrets()) {
    names.push_back(call.name);
    if (!call.qualifier.empty()) names.push_back(call.qualifier);
  }
  return names;
}

}  // namespace quarn::commands::codex
