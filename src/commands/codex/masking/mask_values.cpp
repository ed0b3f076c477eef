#include "commands/codex/masking/mask_values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_text.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

using namespace mask_text;

namespace {

constexpr size_t npos = std::string_view::npos;

size_t line_end(std::string_view text, size_t from) {
  const size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? text.size() : lf;
}

// Whether the key or word just before `at` (over quotes, blanks and the
// signs that part a key from its value) names something that is no secret.
bool not_secret_context(std::string_view text, size_t at) {
  size_t k = at;
  for (int n = 0; n < 8 && k > 0 && std::string_view(" \t\"'`=:>({[,").find(text[k - 1]) != std::string_view::npos; ++n) --k;
  const size_t end = k;
  while (k > 0 && end - k < 64 && (word_char(text[k - 1]) || std::string_view("_.-").find(text[k - 1]) != std::string_view::npos)) --k;
  // Its words, lower-cased: split at '_', '-', '.' and camelCase.
  std::string word;
  std::string previous;
  auto judge = [&](bool last) {
    bool hit = false;
    for (std::string_view plain : not_secret_context_words()) hit = hit || word == plain;
    for (std::string_view plain : not_secret_last_words()) hit = hit || (last && word == plain);
    // A digest's name joined to other letters ("hostpubsha256").
    for (std::string_view digest : {"sha1", "sha256", "sha384", "sha512", "md5", "checksum", "fingerprint", "pubkey"}) {
      hit = hit || (word.size() > digest.size() && word.find(digest) != std::string::npos);
    }
    // The key of a table, a cache or a map ("cache_key", "sortKey").
    hit = hit || (last && word == "key" && !previous.empty() && plain_key_kind(previous));
    previous = word;
    word.clear();
    return hit;
  };
  for (size_t p = k; p < end; ++p) {
    const char c = text[p];
    if (c == '_' || c == '-' || c == '.' || (ascii_upper(c) && p > k && text[p - 1] >= 'a' && text[p - 1] <= 'z')) {
      if (judge(false)) return true;
      if (!ascii_upper(c)) continue;
    }
    word += static_cast<char>(ascii_upper(c) ? c - 'A' + 'a' : c);
  }
  return judge(true);
}

bool pass_of_something(std::string_view before, std::string_view key) {
  for (auto word : pass_over_words()) {
    if (before == word) return true;
  }
  const bool small = std::none_of(key.begin(), key.end(), [](char c) { return ascii_upper(c); });
  for (auto word : pass_on_words()) {
    if (small && before == word) return true;
  }
  return false;
}

}  // namespace

// The closing `quote` at or after `from` on the line (a backslash escapes
// the next character inside double quotes), or npos.
size_t closing_quote_of(std::string_view text, size_t from, char quote, QuoteSearch& search) {
  const int k = quote == '"' ? 0 : 1;
  if (search.unclosed_from[k] != std::string_view::npos && from >= search.unclosed_from[k] &&
      from < search.unclosed_to[k]) {
    return std::string_view::npos;
  }
  size_t i = from;
  for (; i < text.size() && text[i] != '\n'; ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote) return i;
  }
  search.unclosed_from[k] = from;
  search.unclosed_to[k] = i;
  return std::string_view::npos;
}


bool option_value_holds_nothing(std::string_view text, const CommandValue& value, bool separate) {
  const std::string_view v = text.substr(value.begin, value.end - value.begin);
  if (v.empty()) return false;
  for (std::string_view word : plain_values()) {
    if (v == word) return true;
  }
  // A usage's name for the value ("--kms-key=KMS_KEY", "cookie HEXSTR",
  // "[PROPERTY=VALUE,...]"): capitals with '_' or '-' (digits only after
  // one), in brackets, cut by a hyphen at the line's end ("TOPIC_ENCRYP‐").
  std::string name;
  for (size_t k = 0; k < v.size(); ++k) {
    if (v.substr(k, 3) == "\xE2\x80\x90") {
      k += 2;
      continue;
    }
    if (std::string_view("[](),.").find(v[k]) == std::string_view::npos) name += v[k];
  }
  if (!name.empty() && ascii_upper(name.front()) &&
      std::all_of(name.begin(), name.end(), [](char c) { return ascii_upper(c) || ascii_digit(c) || c == '_' || c == '-' || c == '='; })) {
    bool digits_after_part = true;
    for (size_t k = 1; k < name.size(); ++k) {
      if (ascii_digit(name[k]) && !(name[k - 1] == '_' || name[k - 1] == '-' || ascii_digit(name[k - 1]))) digits_after_part = false;
    }
    if (digits_after_part) return true;
  }
  if (!separate) return false;
  // Prose after an option ("--smtp-auth to limit the SMTP"), or an address
  // of mail ("--mail-auth user@example.com").
  for (std::string_view word : prose_words()) {
    if (v == word) return true;
  }
  const size_t at = v.find('@');
  return at != std::string_view::npos && at > 0 && v.find('.', at) != std::string_view::npos &&
         v.find_first_of(":/") == std::string_view::npos;
}

bool value_names_a_source(std::string_view text, const CommandValue& value) {
  const std::string_view v = text.substr(value.begin, value.end - value.begin);
  if (v.empty()) return false;
  if (v == "stdin" || v == "-") return true;
  auto identifier = [](std::string_view s) {
    return !s.empty() && !ascii_digit(s.front()) &&
           std::all_of(s.begin(), s.end(), [](char c) { return word_char(c) || c == '_'; });
  };
  if (names_secret_source(v) || placeholder_text(v)) return true;
  const bool single_quoted = value.begin > 0 && text[value.begin - 1] == '\'';
  if (!single_quoted && v.front() == '$' && v.size() > 1) {
    // An expansion that holds a literal ("${PASS:-x}", "$(echo x)") is one.
    if (v[1] == '{' || v[1] == '(') return shell_reference(v);
    if (identifier(v.substr(1, 1))) return true;
  }
  return v.size() > 2 && v.front() == '%' && v.back() == '%' && identifier(v.substr(1, v.size() - 2));
}


bool placeholder_text(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  if (text == "\xE2\x80\xA6") return true;  // "…"
  // The name of what stands there, for it ("user:pass", "HMAC(\"key\", …)").
  for (std::string_view word : placeholder_words()) {
    if (text == word) return true;
  }
  if (text.size() >= 3 && text.front() == '<' && text.back() == '>' &&
      std::all_of(text.begin() + 1, text.end() - 1,
                  [](char c) { return word_char(c) || std::string_view(" _-.:/@").find(c) != std::string_view::npos; })) {
    return true;  // "<password>", "<your api key>", "<user@host>"
  }
  // Runs of one repeated character, at least three long, parted by single
  // separators ("xxx:yyy", "XXXX-XXXX-XXXX").
  bool runs = true;
  for (size_t i = 0; i < text.size() && runs;) {
    const char c = text[i];
    size_t j = i;
    while (j < text.size() && text[j] == c) ++j;
    runs = j - i >= 3 && (word_char(c) || c == '*' || c == '.' || c == '#');
    i = j;
    if (runs && i < text.size()) {
      runs = std::string_view(":-_./@ ").find(text[i]) != std::string_view::npos && i + 1 < text.size();
      ++i;
    }
  }
  if (runs) return true;
  // A token's prefix and a run of one filler ("ghp_xxxxxxxxxxxx",
  // "sk-proj-XXXXXXXX", "AKIAXXXXXXXXXXXXXXXX").
  size_t fill = text.size();
  while (fill > 0 && text[fill - 1] == text.back()) --fill;
  if (text.size() - fill >= 6 && std::string_view("xX*0#.").find(text.back()) != std::string_view::npos && fill <= 16 &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(fill),
                  [](char c) { return word_char(c) || c == '_' || c == '-' || c == '.'; })) {
    return true;
  }
  // "your-api-key-here", "YOUR_TOKEN", "your password here".
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && std::string_view("-_. ").find(text[j]) == std::string_view::npos) ++j;
    if (j > i) words.push_back(ascii_lower(text.substr(i, j - i)));
    i = j + 1;
  }
  return words.size() >= 2 && (words.front() == "your" || (words.back() == "here" && words.front() != "here"));
}

bool shell_reference(std::string_view text) {
  auto identifier = [](std::string_view s) {
    return !s.empty() && !ascii_digit(s.front()) &&
           std::all_of(s.begin(), s.end(), [](char c) { return word_char(c) || c == '_'; });
  };
  if (text.size() >= 2 && text[0] == '$' && text[1] != '{' && text[1] != '(') return identifier(text.substr(1));
  if (text.size() >= 3 && text.substr(0, 2) == "${" && text.back() == '}') {
    const std::string_view inside = text.substr(2, text.size() - 3);
    size_t name = 0;
    while (name < inside.size() && (word_char(inside[name]) || std::string_view("_.[]").find(inside[name]) != std::string_view::npos)) {
      ++name;
    }
    if (name == 0) return false;
    if (name == inside.size()) return true;
    // The operator and what it holds: a message ("?"), nothing or another
    // expansion names where the value comes from; a literal is a value.
    size_t op = name;
    if (inside[op] == ':') ++op;
    if (op < inside.size() && std::string_view("-=?+").find(inside[op]) != std::string_view::npos) ++op;
    const std::string_view operand = inside.substr(op);
    if (inside.substr(name, op - name).find('?') != std::string_view::npos) return true;
    return operand.empty() || operand.front() == '$';
  }
  if (text.size() >= 3 && text.substr(0, 2) == "$(" && text.back() == ')') {
    std::string_view command = text.substr(2, text.size() - 3);
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
    return !(starts_with_at(command, 0, "echo ") || starts_with_at(command, 0, "printf ") || command.find('\'') != std::string_view::npos ||
             command.find('"') != std::string_view::npos);
  }
  return false;
}

bool reads_secret_input(std::string_view command) {
  auto has = [&](std::string_view word) { return command.find(word) != std::string_view::npos; };
  for (const SecretInputRow& row : secret_input_rows()) {
    if (has(row.option) && (row.command.empty() || has(row.command))) return true;
  }
  // "passwd NAME" as a command of its own reads the new password twice.
  for (std::string_view name : secret_input_commands_alone()) {
    for (size_t at = command.find(name); at != std::string_view::npos; at = command.find(name, at + name.size())) {
      const size_t after = at + name.size();
      const bool starts = at == 0 || command[at - 1] == ' ' || command[at - 1] == '\t' || command[at - 1] == '/';
      const bool ends = after == command.size() || command[after] == ' ' || command[after] == '\t';
      if (starts && ends) return true;
    }
  }
  return false;
}

char opening_quote(std::string_view text, size_t at) {
  if (at == 0 || !quote_char(text[at - 1])) return 0;
  if (at >= 2 && !argument_start(text, at - 1) && std::string_view("=[,").find(text[at - 2]) == std::string_view::npos) {
    return 0;
  }
  return text[at - 1];
}

CommandValue command_value(std::string_view text, size_t from, char open, QuoteSearch& search) {
  CommandValue value;
  // A quote that opens the value and is never closed: to the line's end.
  auto left_open = [&](size_t begin) {
    value.begin = std::min(begin, text.size());
    value.end = value.next = std::max(value.begin, line_end(text, from));
    value.closed = false;
    return value;
  };
  size_t i = from;
  size_t first_close = std::string_view::npos;  // the end of a quoted part the value starts with
  size_t inner = from, close_width = 1;
  if (open) {
    first_close = closing_quote_of(text, from, open, search);
    if (first_close == std::string_view::npos) return left_open(from);
    i = first_close + 1;
  } else if (i + 1 < text.size() && text[i] == '\\' && quote_char(text[i + 1])) {
    const size_t close = text.find(text.substr(i, 2), i + 2);
    if (close == std::string_view::npos || close > line_end(text, i)) return left_open(from + 2);
    first_close = close;
    inner = from + 2;
    close_width = 2;
    i = close + 2;
  } else if (i < text.size() && quote_char(text[i])) {
    first_close = closing_quote_of(text, i + 1, text[i], search);
    if (first_close == std::string_view::npos) return left_open(from + 1);
    inner = from + 1;
    i = first_close + 1;
  }
  while (i < text.size()) {
    const char c = text[i];
    if (word_stop(c)) break;
    if (c == '\\') {
      i += i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
      continue;
    }
    if (quote_char(c)) {
      const size_t close = closing_quote_of(text, i + 1, c, search);
      if (close == std::string_view::npos) break;  // it ends the string the command line stands in
      i = close + 1;
      continue;
    }
    ++i;
  }
  value.next = i;
  if (first_close != std::string_view::npos && first_close + close_width == i) {
    value.begin = inner;
    value.end = first_close;
  } else {
    value.begin = from;
    value.end = i;
  }
  return value;
}

size_t credential_run_end(std::string_view text, size_t at, bool piece) {
  auto part_char = [&](size_t k) { return k < text.size() && b64_char(text[k]) && !(piece && text[k] == '/'); };
  size_t end = at;
  while (part_char(end)) {
    while (part_char(end)) ++end;
    // A '.' or '~' between parts ("1.AVE…", a client id's dotted tail), and
    // '=' padding inside ("…==…"), join the next part to the run.
    if (end + 1 < text.size() && (text[end] == '.' || text[end] == '~') && part_char(end + 1)) {
      ++end;
      continue;
    }
    size_t pad = end;
    while (pad < text.size() && pad - end < 3 && text[pad] == '=') ++pad;
    if (pad - end >= 2 && part_char(pad)) {
      end = pad;
      continue;
    }
    break;
  }
  return end;
}

namespace {

// Whether every part of a run (between signs) reads as a part of a name of
// code or a path: words of small letters, each after a capital or not,
// capitals alone or before one small letter, and short numbers
// ("DisplGrScale", "PL2Bat", "ExtUtils"); two such words at least, which
// hold most of its letters.
bool name_parts(std::string_view run) {
  size_t words = 0, letters = 0, worded = 0;
  for (size_t k = 0; k < run.size();) {
    if (!word_char(run[k])) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < run.size() && word_char(run[end])) ++end;
    for (size_t i = k; i < end;) {
      if (ascii_digit(run[i])) {
        size_t d = i;
        while (d < end && ascii_digit(run[d])) ++d;
        if (d - i > 3) return false;
        i = d;
        continue;
      }
      size_t j = i + (ascii_upper(run[i]) ? 1 : 0);
      size_t small = j;
      while (small < end && run[small] >= 'a' && run[small] <= 'z') ++small;
      letters += small - i;
      if (small - j >= 2) {
        ++words;
        worded += small - i;
      } else if (j == i || small - j > 1) {
        return false;  // a small letter alone, not after a capital
      }
      i = small;
    }
    k = end;
  }
  // Most letters stand in words, as in a name; random text has capitals
  // alone between short pieces.
  return words >= 2 && worded * 10 >= letters * 6;
}

}  // namespace

size_t generated_credential_end(std::string_view text, size_t at, bool piece) {
  const size_t run_end = credential_run_end(text, at, piece);
  size_t end = run_end;
  for (int pad = 0; pad < 3 && end < text.size() && text[end] == '='; ++pad) ++end;
  const std::string_view run = text.substr(at, run_end - at);
  if (run.size() < 20 || run.size() > 4096) return 0;
  if (name_parts(run)) return 0;
  // Its letters and digits: their kinds, how often the kind changes from
  // one to the next, the longest run of one kind, and how many stand in
  // parts (between '/', '+', '-' and '_') that are words of small letters,
  // as a path's or a name's parts are.
  size_t upper = 0, lower = 0, digits = 0, dashes = 0, changes = 0, same = 0, longest = 0, worded = 0;
  bool hex = true;
  int previous = -1;
  std::array<uint16_t, 128> counts{};
  size_t part = 0, part_lower = 0;
  auto end_part = [&] {
    if (part >= 3 && part_lower == part) worded += part;
    part = part_lower = 0;
  };
  // A hexadecimal number's "0x" ("0x4c0883a6…") is judged without it.
  const std::string_view digits_run =
      run.size() > 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X') ? run.substr(2) : run;
  for (const char c : digits_run) {
    ++counts[static_cast<unsigned char>(c) & 0x7F];
    if (!word_char(c)) {
      dashes += c == '-';
      hex = hex && c == '-';
      end_part();
      continue;
    }
    const int kind = ascii_digit(c) ? 0 : ascii_upper(c) ? 1 : 2;
    upper += kind == 1;
    lower += kind == 2;
    digits += kind == 0;
    hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    ++part;
    part_lower += kind == 2;
    if (kind == previous) {
      ++same;
    } else {
      if (previous >= 0) ++changes;
      same = 1;
    }
    if (kind != 0) longest = std::max(longest, same);
    previous = kind;
  }
  end_part();
  const size_t alnum = upper + lower + digits;
  const int kinds = (upper > 0) + (lower > 0) + (digits > 0);
  double entropy = 0;
  for (uint16_t n : counts) {
    if (n) entropy -= static_cast<double>(n) / digits_run.size() * std::log2(static_cast<double>(n) / digits_run.size());
  }
  if (alnum < 20 || worded * 3 > alnum) return 0;
  // Parts of hexadecimal digits beside words: an id ("quarn-sync-" and a
  // UUID, "app-" and a content hash) is judged as its digits are.
  size_t hex_parts = 0, other_parts = 0, hex_digits = 0;
  std::vector<size_t> hex_lengths;
  for (size_t k = 0; k < run.size();) {
    size_t end_part = k;
    while (end_part < run.size() && word_char(run[end_part])) ++end_part;
    const std::string_view piece = run.substr(k, end_part - k);
    if (!piece.empty()) {
      const bool digits_in = std::any_of(piece.begin(), piece.end(), [](char c) { return ascii_digit(c); });
      const bool all_hex = std::all_of(piece.begin(), piece.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
      const bool word = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (all_hex && (digits_in || !word)) {
        ++hex_parts;
        hex_digits += piece.size();
        hex_lengths.push_back(piece.size());
      } else if (!word) {
        ++other_parts;
      }
    }
    k = end_part + 1;
  }
  for (size_t k = 0; k + 5 <= hex_lengths.size(); ++k) {
    if (hex_lengths[k] == 8 && hex_lengths[k + 1] == 4 && hex_lengths[k + 2] == 4 && hex_lengths[k + 3] == 4 &&
        hex_lengths[k + 4] == 12) {
      return 0;  // a UUID
    }
  }
  // Words beside hexadecimal parts ("deps-<hash>", "quarn-sync-<uuid>") make
  // an id or a content's name.
  if (!hex && other_parts == 0 && hex_parts > 0) return 0;
  if (hex) {
    // Hexadecimal: 32 digits at least, without dashes (an id, a UUID).
    if (dashes > 0 || alnum < 32 || digits == 0 || upper + lower == 0 || (upper > 0 && lower > 0)) return 0;
    if (entropy < 3.0 || changes * 4 < alnum) return 0;
  } else {
    // Two kinds must be one of letters and digits (random text without a
    // digit is rare, names of capitals and small letters are not); more
    // digits than letters make numbers (a drawing's path, a version).
    if (kinds < 2 || (kinds == 2 && (alnum < 30 || digits == 0))) return 0;
    if (digits * 2 > alnum) return 0;
    // Parts joined by '.' or '~' make a token only where one of them reads
    // as one alone ("1.AVEAqW7x-Kd9sP2mQ…"), not a version's or a file's
    // name ("v22.0.0-nightly2024…", "hoistMocks.d-w2ILr1dG.js").
    if (run.find_first_of(".~") != std::string_view::npos) {
      bool token_part = false;
      for (size_t k = 0; k < run.size() && !token_part;) {
        size_t end_part = run.find_first_of(".~", k);
        if (end_part == std::string_view::npos) end_part = run.size();
        size_t u = 0, l = 0, d = 0;
        for (size_t q = k; q < end_part; ++q) {
          u += ascii_upper(run[q]);
          l += run[q] >= 'a' && run[q] <= 'z';
          d += ascii_digit(run[q]);
        }
        token_part = u && l && d && u + l + d >= 10;
        k = end_part + 1;
      }
      if (!token_part) return 0;
    }
    if (longest > 9 || entropy < (kinds == 3 ? 3.5 : 3.0)) return 0;
    if (changes * 100 < (alnum - 1) * (kinds == 3 ? 45 : 28)) return 0;
  }
  const std::string head = ascii_lower(run.substr(0, 8));
  for (std::string_view sri : integrity_prefixes()) {
    if (head.compare(0, sri.size(), sri) == 0) return 0;
  }
  if (hex && (at == 0 || text[at - 1] == '\n') && (starts_with_at(text, end, "  ") || starts_with_at(text, end, " *"))) {
    return 0;  // "<hash>  file" of a checksum listing
  }
  if (not_secret_context(text, at)) return 0;
  return end;
}


// A key's words, lower-cased: split at '_', '-', '.', ':', blanks and
// camelCase. Capitals of Latin-1, Latin Extended-A's "Ł" and Cyrillic are
// lowered too, so that "HASŁO" and "ПАРОЛЬ" are "hasło" and "пароль".
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  bool split = true;  // a word ended: the next letter starts one
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '-' || c == '.' || c == ':' || blank(c)) {
      split = true;
      continue;
    }
    // camelCase: a capital after a small letter starts a word, and so does
    // the last capital of a run before small letters ("AWSCredentials").
    if (ascii_upper(c) && i > 0 && ascii_alpha(key[i - 1]) && !ascii_upper(key[i - 1])) split = true;
    if (ascii_upper(c) && i > 0 && ascii_upper(key[i - 1]) && i + 1 < key.size() && ascii_alpha(key[i + 1]) &&
        !ascii_upper(key[i + 1])) {
      split = true;
    }
    if (split) words.emplace_back();
    split = false;
    std::string& word = words.back();
    const auto byte = static_cast<unsigned char>(c);
    const auto next = i + 1 < key.size() ? static_cast<unsigned char>(key[i + 1]) : 0;
    if (ascii_upper(c)) {
      word += static_cast<char>(c - 'A' + 'a');
    } else if (byte == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
      word += static_cast<char>(0xC3);
      word += static_cast<char>(next + 0x20);
      ++i;
    } else if (byte == 0xC5 && next == 0x81) {
      word += "\xC5\x82";
      ++i;
    } else if (byte == 0xD0 && next >= 0x90 && next <= 0x9F) {
      word += static_cast<char>(0xD0);
      word += static_cast<char>(next + 0x20);
      ++i;
    } else if (byte == 0xD0 && next >= 0xA0 && next <= 0xAF) {
      word += static_cast<char>(0xD1);
      word += static_cast<char>(next - 0x20);
      ++i;
    } else {
      word += c;
    }
  }
  return words;
}

// Whether a word before a last word "key" makes it a key of something other
// than a secret (plain_key_kinds).
bool plain_key_kind(std::string_view word) {
  for (auto kind : plain_key_kinds()) {
    if (word == kind) return true;
  }
  return false;
}

bool names_secret_source(std::string_view text) {
  auto after = [&](std::string_view scheme) {
    return text.size() > scheme.size() && text.substr(0, scheme.size()) == scheme ? text.substr(scheme.size())
                                                                                   : std::string_view();
  };
  if (auto name = after("env:"); !name.empty()) return identifier_start(name[0]) && dotted_name_end(name, 0) == name.size();
  if (auto fd = after("fd:"); !fd.empty()) return std::all_of(fd.begin(), fd.end(), ascii_digit);
  if (auto file = after("file:"); !file.empty()) return file.find_first_of(" \t") == npos && file.substr(0, 2) != "//";
  return false;
}

namespace {

bool secret_key_by_words(std::string_view key);

}  // namespace

bool is_secret_key(std::string_view key) {
  // The same keys come back line after line: their judgement is kept (a
  // few thousand of them at most, per thread).
  thread_local std::unordered_map<std::string, bool> judged;
  if (key.size() > 64) return secret_key_by_words(key);
  const std::string text(key);
  if (auto found = judged.find(text); found != judged.end()) return found->second;
  if (judged.size() >= 4096) judged.clear();
  const bool secret = secret_key_by_words(key);
  judged.emplace(text, secret);
  return secret;
}

namespace {

bool secret_key_by_words(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.size() >= 2) {
    for (auto word : secret_source_words()) {
      if (words.back() == word) return false;
    }
  }
  std::string flat;
  flat.reserve(key.size());
  for (const auto& word : words) flat += word;
  for (auto word : secret_key_words()) {
    if (flat.find(word) != std::string::npos) return true;
  }
  if (flat.size() >= 3 && flat.compare(flat.size() - 3, 3, "pwd") == 0) return true;
  if (flat.find("pswd") != std::string::npos) return true;
  if (words.empty()) return false;
  const std::string& last = words.back();
  // "pass" as a pass over something ("renderPass", "firstPass") or as
  // nginx's handing on of a request ("proxy_pass", "fastcgi_pass").
  if (last == "pass" && words.size() >= 2 && pass_of_something(words[words.size() - 2], key)) return false;
  for (auto ending : secret_key_endings()) {
    if (last == ending) return true;
  }
  for (const auto& word : words) {
    for (auto password : password_words()) {
      if (word == password) return true;
    }
  }
  // "bindpw", "rootpw" (LDAP's): a name that ends with "pw".
  if (last.size() > 2 && last.size() <= 12 && last.compare(last.size() - 2, 2, "pw") == 0) return true;
  // "smtppass", "MAIL_ROOTPASS": a name that ends with "pass".
  if (last.size() > 4 && last.compare(last.size() - 4, 4, "pass") == 0) {
    bool plain = false;
    for (auto word : pass_words()) plain = plain || last == word;
    if (!plain) return true;
  }
  // "JWT_KEY", "hmacKey", "cookie_key", "Jwt:Key": a key of something, unless
  // that something is a table, a map, the keyboard or a public key.
  if (last == "key" && words.size() >= 2 && !plain_key_kind(words[words.size() - 2])) return true;
  // "STRIPE_SK", "ALIYUN_SK": a setting's name in capitals ending with a
  // secret key's "SK".
  if (last == "sk" && words.size() >= 2 &&
      std::none_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return true;
  }
  return false;
}

}  // namespace

bool key_of_a_thing(std::string_view key) {
  const std::vector<std::string> words = key_words(key);
  if (words.size() < 2 || words.back() != "key" || plain_key_kind(words[words.size() - 2])) return false;
  for (auto kind : crypto_key_kinds()) {
    if (words[words.size() - 2] == kind) return false;
  }
  std::string flat;
  for (const auto& word : words) flat += word;
  for (auto word : secret_key_words()) {
    if (flat.find(word) != std::string::npos) return false;
  }
  // Judged without its last word, the key names no secret ("THEME_KEY", not
  // "DB_PASS_KEY").
  return !is_secret_key(key.substr(0, key.size() - 3));
}

}  // namespace quarn::commands::codex
