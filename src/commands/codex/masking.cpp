// The masking of secrets in text (redact_lines, redact_text): values of
// secret keys in the usual configuration forms, PEM blocks, and the token
// shapes of mask_token_shapes. A text is read line by line with what the
// lines before it opened (a block value, a PEM block, a value that follows
// on the next line); only values are masked, so a line that merely names a
// file or a word keeps its text.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/lines.h"
#include "commands/codex/redact.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::string_view kMasked = "[masked]";
// Longer XML tags are not looked into.
constexpr size_t kLongestTag = 4096;

// Secret words found anywhere in a key (after lower-casing and dropping
// '_', '-' and blanks), and those a key must end with.
constexpr std::array<std::string_view, 6> kKeyWords = {"password", "secret", "token",
                                                       "apikey",   "accesskey", "privatekey"};
constexpr std::array<std::string_view, 7> kKeyEndings = {"pass",       "passwd",      "pwd",        "auth",
                                                         "authorization", "credential", "credentials"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool key_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '-' || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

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
    // The last character, one to four bytes.
    size_t k = end - 1;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    if (!trim_unicode_space(text.substr(k, end - k)).empty()) break;
    end = k;
  }
  return text.substr(0, end);
}

// A key written just before position `end` of the line (white space
// between them allowed): a quoted text, or a run of letters, digits, '_',
// '-' and '.' that stands on its own (not the end of a path or of a longer
// word). Answers its text and where it starts, or none.
std::optional<std::pair<std::string_view, size_t>> key_before(std::string_view line, size_t end) {
  std::string_view before = trim_right(line.substr(0, end));
  if (before.empty()) return std::nullopt;
  const char last = before.back();
  if (last == '"' || last == '\'') {
    if (before.size() < 2) return std::nullopt;
    size_t open = before.rfind(last, before.size() - 2);
    if (open == std::string_view::npos) return std::nullopt;
    return std::make_pair(before.substr(open + 1, before.size() - open - 2), open + 1);
  }
  size_t start = before.size();
  while (start > 0 && key_char(before[start - 1])) --start;
  if (start == before.size()) return std::nullopt;
  if (start > 0) {
    // What may stand before a key: a blank, a bracket, a separator of pairs.
    const char c = before[start - 1];
    const bool delimiter = blank(c) || c == '{' || c == '[' || c == '(' || c == ',' || c == ';' || c == '?' ||
                           c == '&' || c == '<' || c == '"' || c == '\'' || c == '$' ||
                           static_cast<unsigned char>(c) >= 0x80;
    if (!delimiter) return std::nullopt;
  }
  return std::make_pair(before.substr(start), start);
}

// The last piece of a dotted key ("db.password" is "password"; a file name
// such as "secret.txt" is "txt").
std::string_view last_dotted(std::string_view key) {
  size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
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
  return std::string_view::npos;
}

// The index of the bracket that closes the one at `open` on this line
// (quotes respected), or npos.
size_t closing_bracket(std::string_view line, size_t open) {
  const char opener = line[open];
  const char closer = opener == '[' ? ']' : '}';
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      size_t end = closing_quote(line, i);
      if (end == std::string_view::npos) return end;
      i = end;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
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
    return close != std::string_view::npos && trim_unicode_space(rest.substr(close + 1)).substr(0, 1) == ":";
  }
  size_t end = 0;
  while (end < rest.size() && key_char(rest[end])) ++end;
  return end > 0 && end < rest.size() && rest[end] == ':' && colon_separates(rest, end, false);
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
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !blank(tag[at - 1])) continue;
    size_t eq = at + name.size();
    while (eq < tag.size() && blank(tag[eq])) ++eq;
    if (eq >= tag.size() || tag[eq] != '=') continue;
    size_t open = eq + 1;
    while (open < tag.size() && blank(tag[open])) ++open;
    if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) continue;
    size_t close = closing_quote(tag, open);
    if (close == std::string_view::npos) continue;
    return tag.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

// What a line leaves for the lines after it.
struct Carry {
  enum Kind {
    None,
    NextValue,  // a key's value follows on the next line
    Indented,   // lines indented more than `indent` are the value
    UntilText,  // lines up to one holding `marker` are the value
    Continued,  // lines ending with '\' and the one after are the value
    Pem,        // inside a PEM block
  } kind = None;
  size_t indent = 0;
  std::string marker;
};

class LineMasker {
 public:
  std::string mask(std::string_view line) {
    switch (carry_.kind) {
      case Carry::Pem:
        if (line.find("-----END ") != std::string_view::npos) {
          carry_ = {};
          return std::string(line);
        }
        return masked_line(line);
      case Carry::UntilText: {
        size_t at = line.find(carry_.marker);
        if (at == std::string_view::npos) return masked_line(line);
        carry_ = {};
        std::string out(line.substr(0, at));
        if (!trim_unicode_space(out).empty()) out = std::string(line.substr(0, indent_of(line))) + std::string(kMasked);
        return mask_inline(line.substr(at), std::move(out));
      }
      case Carry::Continued: {
        std::string_view trimmed = trim_right(line);
        if (trimmed.empty() || trimmed.back() != '\\') carry_ = {};
        return masked_line(line);
      }
      case Carry::Indented:
        if (is_blank_line(line)) return std::string(line);
        if (indent_of(line) > carry_.indent) return masked_line(line);
        carry_ = {};
        break;
      case Carry::NextValue: {
        if (is_blank_line(line)) return std::string(line);
        const size_t key_indent = carry_.indent;
        carry_ = {};
        std::string_view rest = trim_unicode_space(line);
        const bool closes = rest.front() == '}' || rest.front() == ']' || rest.front() == '<';
        if (closes || opens_entry(line)) break;  // a nested structure, or no value at all
        if (indent_of(line) > key_indent) {
          carry_ = {Carry::Indented, key_indent, {}};
          return masked_line(line);
        }
        return masked_line(line);  // the value on the line after its key
      }
      case Carry::None:
        break;
    }
    return mask_fresh(line);
  }

 private:
  std::string mask_fresh(std::string_view line) {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.substr(0, 11) == "-----BEGIN " && trimmed.size() > 16 &&
        trimmed.substr(trimmed.size() - 5) == "-----") {
      carry_ = {Carry::Pem, 0, {}};
      return std::string(line);
    }
    return mask_inline(line, std::string());
  }

  // Masks the secret values of one line; `out` holds what came before.
  std::string mask_inline(std::string_view line, std::string out) {
    const size_t line_indent = indent_of(line);
    size_t copied = 0;  // line[0, copied) is in `out`
    size_t next_gt = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '<') {
        if (auto masked = mask_element(line, i, copied, out, next_gt)) {
          i = *masked;
          copied = i + 1;
        }
        continue;
      }
      if (c != '=' && c != ':') continue;
      // "==", "!=", "<=", ">=" compare; "=>" assigns (as in PHP).
      const bool arrow = c == '=' && i + 1 < line.size() && line[i + 1] == '>';
      if (c == '=' && !arrow && ((i + 1 < line.size() && line[i + 1] == '=') ||
                                 (i > 0 && (line[i - 1] == '=' || line[i - 1] == '!' || line[i - 1] == '<' ||
                                            line[i - 1] == '>')))) {
        continue;
      }
      auto key = key_before(line, i);
      if (!key || key->second < copied) continue;
      const bool quoted = key->second > 0 && (line[key->second - 1] == '"' || line[key->second - 1] == '\'') &&
                          trim_right(line.substr(0, i)).back() == line[key->second - 1];
      if (c == ':' && !colon_separates(line, i, quoted)) continue;
      if (!is_secret_key(last_dotted(key->first))) continue;
      const size_t sep_end = i + (arrow ? 2 : 1);
      if (c == '=' && !arrow) return assignment(line, i, copied, std::move(out));
      // "key: value", "\"key\": value", "'key' => value".
      out.append(line.substr(copied, sep_end - copied));
      size_t v = sep_end;
      while (v < line.size() && blank(line[v])) ++v;
      out.append(line.substr(sep_end, v - sep_end));
      std::string_view value = line.substr(v);
      if (value.substr(0, kMasked.size()) == kMasked) {
        // Masked before: stays as it is.
        out.append(kMasked);
        copied = v + kMasked.size();
        i = copied - 1;
        continue;
      }
      if (trim_unicode_space(value).empty() || value.front() == '#') {
        out.append(value);
        carry_ = {Carry::NextValue, line_indent, {}};
        return mask_token_shapes(out);
      }
      if (value.front() == '|' || value.front() == '>') {
        // A YAML block scalar: the lines indented below the key.
        out.append(value);
        carry_ = {Carry::Indented, line_indent, {}};
        return out;
      }
      if (value.front() == '"' || value.front() == '\'') {
        size_t close = closing_quote(line, v);
        if (close == std::string_view::npos) {
          out += value.front();
          out += kMasked;
          return out;
        }
        out += value.front();
        out += kMasked;
        out += value.front();
        copied = close + 1;
        i = close;
        continue;
      }
      if (value.front() == '{') {
        // An object: its own keys are judged as they come.
        out.append(line.substr(v, 1));
        copied = v + 1;
        i = v;
        continue;
      }
      if (value.front() == '[') {
        size_t close = closing_bracket(line, v);
        out += '[';
        out += kMasked;
        if (close == std::string_view::npos) {
          carry_ = {Carry::Indented, line_indent, {}};
          return out;
        }
        out += ']';
        copied = close + 1;
        i = close;
        continue;
      }
      // A bare value: to the end of the line, of the member when the key was
      // quoted (JSON), or of the quoted text the key opens ("'Auth: x'").
      size_t end = line.size();
      if (quoted) {
        size_t stop = line.find_first_of(",}]", v);
        if (stop != std::string_view::npos) end = stop;
      } else if (key->second > 0 && (line[key->second - 1] == '"' || line[key->second - 1] == '\'')) {
        size_t stop = line.find(line[key->second - 1], v);
        if (stop != std::string_view::npos) end = stop;
      }
      out += kMasked;
      copied = end;
      i = end - 1;
    }
    out.append(line.substr(std::min(copied, line.size())));
    return mask_token_shapes(out);
  }

  // "key = value": the text before the '=' (trimmed) and "=[masked]"; a value
  // that goes on over the next lines (a TOML multi-line string or array, a
  // line ending with '\') takes them along.
  std::string assignment(std::string_view line, size_t eq, size_t copied, std::string out) {
    out.append(line.substr(copied, eq - copied));
    std::string result(trim_unicode_space(out));
    result += "=";
    result += kMasked;
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    for (std::string_view fence : {std::string_view("\"\"\""), std::string_view("'''")}) {
      if (value.substr(0, 3) == fence && value.find(fence, 3) == std::string_view::npos) {
        carry_ = {Carry::UntilText, 0, std::string(fence)};
        return result;
      }
    }
    if (!value.empty() && value.front() == '[' && closing_bracket(value, 0) == std::string_view::npos) {
      carry_ = {Carry::UntilText, 0, "]"};
    } else if (!value.empty() && value.back() == '\\') {
      carry_ = {Carry::Continued, 0, {}};
    }
    return result;
  }

  // An XML element at `at` that holds a secret: <password>…</password>, or
  // <add key="Password" value="…"/>, <entry name="token">…</entry>. Appends
  // the masked element (as far as it lies on this line) to `out` and
  // answers the index of its last character; none for any other element.
  std::optional<size_t> mask_element(std::string_view line, size_t at, size_t copied, std::string& out,
                                     size_t& next_gt) {
    std::string_view name = element_name(line, at);
    if (name.empty()) return std::nullopt;
    // The next '>' is looked for once for all the '<' before it.
    if (next_gt == std::string_view::npos || next_gt < at) next_gt = line.find('>', at);
    const size_t tag_end = next_gt;
    if (tag_end == std::string_view::npos || tag_end - at > kLongestTag) return std::nullopt;
    std::string_view tag = line.substr(at, tag_end - at + 1);
    std::optional<std::string_view> named = attribute(tag, "key");
    if (!named) named = attribute(tag, "name");
    const bool secret_name = is_secret_key(last_dotted(name));
    const bool secret_entry = named && is_secret_key(last_dotted(*named));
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
    size_t close = line.find(closing, tag_end + 1);
    // Only an element named for a secret may go on over the next lines (an
    // element named by its attribute may have no closing tag at all).
    if (close == std::string_view::npos && !secret_name) return copied > at ? std::optional<size_t>(tag_end) : std::nullopt;
    out.append(line.substr(copied, tag_end + 1 - copied));
    if (close == std::string_view::npos) {
      // The content goes on over the next lines.
      if (!trim_unicode_space(line.substr(tag_end + 1)).empty()) out += kMasked;
      carry_ = {Carry::UntilText, 0, closing};
      return line.size() - 1;
    }
    if (close > tag_end + 1) out += kMasked;
    out += closing;
    return close + closing.size() - 1;
  }

  Carry carry_;
};

}  // namespace

bool is_secret_key(std::string_view key) {
  std::string flat;
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '-' || blank(c) || c == '.') {
      if (!pieces.back().empty()) pieces.emplace_back();
      continue;
    }
    // camelCase: a capital after a small letter or a digit starts a piece.
    if (ascii_upper(c) && i > 0 && (ascii_alpha(key[i - 1]) && !ascii_upper(key[i - 1])) && !pieces.back().empty()) {
      pieces.emplace_back();
    }
    const char lower = ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    flat += lower;
    pieces.back() += lower;
  }
  if (pieces.back().empty()) pieces.pop_back();
  for (auto word : kKeyWords) {
    if (flat.find(word) != std::string::npos) return true;
  }
  if (pieces.empty()) return false;
  for (auto ending : kKeyEndings) {
    if (pieces.back() == ending) return true;
  }
  return false;
}

namespace {

// Calls fn(masked line) for every line of the text, in order.
template <class F>
void for_each_masked_line(std::string_view text, F&& fn) {
  LineMasker masker;
  for_each_line(text, [&](std::string_view line) { fn(masker.mask(line)); });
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

}  // namespace quarn::commands::codex
