#include "commands/codex/redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <mutex>

#include "commands/codex/lines.h"
#include "commands/codex/settings.h"
#include "util/base64.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::array<std::string_view, 5> kMemberWords = {"password", "secret", "token", "accesskey", "api_key"};

constexpr size_t kTruncateLimit = 262144;

template <size_t N>
bool holds_word(std::string_view text, const std::array<std::string_view, N>& words) {
  std::string lower = ascii_lower(text);
  for (auto word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

size_t token_end(std::string_view text, size_t from) {
  while (from < text.size() && token_char(text[from])) ++from;
  return from;
}

bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.substr(at, prefix.size()) == prefix;
}

bool iequal_at(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// How far the secret after a kept prefix runs: a token's characters, a
// base64 text (with '=', '.' and '$'), or a web address's path.
enum class Run { Token, Base64, Address };

// The shapes whose prefix says what they are: the prefix stays, what
// follows it is masked when at least `least` characters of its run follow.
// The first prefix that matches decides (so "sk-proj-" comes before "sk-").
struct PrefixShape {
  std::string_view prefix;
  size_t least;
  Run run;
};
constexpr PrefixShape kPrefixShapes[] = {
    // Tokens.
    {"github_pat_", 8, Run::Token},
    {"ghp_", 8, Run::Token},
    {"gho_", 8, Run::Token},
    {"ghu_", 8, Run::Token},
    {"ghs_", 8, Run::Token},
    {"ghr_", 8, Run::Token},
    {"sk_live_", 8, Run::Token},
    {"rk_live_", 8, Run::Token},
    {"sk-proj-", 20, Run::Token},
    {"sk-", 20, Run::Token},
    {"glpat-", 20, Run::Token},
    {"npm_", 30, Run::Token},
    {"pypi-AgEI", 20, Run::Token},
    // Password hashes written as "{SCHEME}base64" (LDAP, .htpasswd).
    {"{SHA}", 8, Run::Base64},
    {"{SSHA}", 8, Run::Base64},
    {"{SHA256}", 8, Run::Base64},
    {"{SSHA256}", 8, Run::Base64},
    {"{SHA512}", 8, Run::Base64},
    {"{SSHA512}", 8, Run::Base64},
    {"{MD5}", 8, Run::Base64},
    {"{SMD5}", 8, Run::Base64},
    {"{CRYPT}", 8, Run::Base64},
    {"{PBKDF2}", 8, Run::Base64},
    // Web hooks whose address is their secret.
    {"hooks.slack.com/services/", 1, Run::Address},
    {"hooks.slack.com/workflows/", 1, Run::Address},
    {"hooks.slack.com/triggers/", 1, Run::Address},
    {"discord.com/api/webhooks/", 1, Run::Address},
    {"discordapp.com/api/webhooks/", 1, Run::Address},
    {"webhook.office.com/webhookb2/", 1, Run::Address},
    {"outlook.office.com/webhook/", 1, Run::Address},
};

bool base64_char(char c) { return word_char(c) || c == '+' || c == '/'; }

// The length of the credentials of HTTP basic authentication starting at
// `at` (base64 of "user:password"), or 0.
size_t basic_credentials_length(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && base64_char(text[end])) ++end;
  while (end < text.size() && text[end] == '=' && end - at < 4096) ++end;
  if (end - at < 4) return 0;
  auto decoded = util::decode_base64(text.substr(at, end - at));
  return decoded && decoded->find(':') != std::string::npos ? end - at : 0;
}

// The length of a JSON Web Token starting at `at` (three dot-separated
// base64url pieces, the first one "eyJ..."), or 0.
size_t jwt_length(std::string_view text, size_t at) {
  if (!starts_with_at(text, at, "eyJ")) return 0;
  size_t a = token_end(text, at);
  if (a - at < 10 || a >= text.size() || text[a] != '.') return 0;
  size_t b = token_end(text, a + 1);
  if (b - a - 1 < 2 || b >= text.size() || text[b] != '.') return 0;
  size_t c = token_end(text, b + 1);
  return c - at;
}

// The length of a crypt(3)-style password hash starting at `at`:
// "$id$" (or "$$id$$" as a compose file doubles it) and fields of salt and
// hash with at least one more '$', 20 characters or more; or 0.
size_t crypt_hash_length(std::string_view text, size_t at) {
  size_t i = at;
  const size_t dollars = starts_with_at(text, i, "$$") ? 2 : 1;
  i += dollars;
  size_t id = i;
  while (i < text.size() && i - id < 16 && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9') || text[i] == '-')) ++i;
  if (i == id || i >= text.size() || text[i] != '$' || (dollars == 2 && !starts_with_at(text, i, "$$"))) return 0;
  const size_t rest = i + dollars;
  if (rest > text.size()) return 0;
  size_t end = rest;
  bool more = false;
  while (end < text.size() && (word_char(text[end]) || std::string_view("./+=,$-").find(text[end]) != std::string_view::npos)) {
    more = more || text[end] == '$';
    ++end;
  }
  return more && end - rest >= 20 ? end - at : 0;
}

// The length of a base64 text starting at `at` that holds a PEM private key
// ("LS0tLS1CRUdJTi" is "-----BEGIN"), or 0; `run` is set to the length of
// the base64 run whatever it holds.
size_t base64_private_key_length(std::string_view text, size_t at, size_t& run) {
  size_t end = at;
  while (end < text.size() && (base64_char(text[end]) || text[end] == '=')) ++end;
  run = end - at;
  size_t head = std::min<size_t>(run, 128) / 4 * 4;
  auto decoded = util::decode_base64(text.substr(at, head));
  if (!decoded) return 0;
  std::string_view first = *decoded;
  first = first.substr(0, first.find('\n'));
  return first.find("PRIVATE KEY") != std::string_view::npos ? run : 0;
}

// The end of a web address's path starting at `at`.
size_t address_end(std::string_view text, size_t at) {
  while (at < text.size() && std::string_view(" \t\"'<>`)]}|\\").find(text[at]) == std::string_view::npos) ++at;
  return at;
}

// The first bytes of the prefixes of kPrefixShapes.
constexpr std::array<bool, 256> kPrefixStarts = [] {
  std::array<bool, 256> starts{};
  for (const auto& shape : kPrefixShapes) starts[static_cast<unsigned char>(shape.prefix.front())] = true;
  return starts;
}();

// Where the run of a shape's secret starting at `from` ends.
size_t run_end(std::string_view text, size_t from, Run run) {
  switch (run) {
    case Run::Token: return token_end(text, from);
    case Run::Address: return address_end(text, from);
    case Run::Base64: break;
  }
  while (from < text.size() && (base64_char(text[from]) || text[from] == '=' || text[from] == '.' || text[from] == '$')) {
    ++from;
  }
  return from;
}

// A command-line argument standing at `at`: a blank, a quote or the start
// before it.
bool argument_start(std::string_view text, size_t at) {
  return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '"' || text[at - 1] == '\'' ||
         text[at - 1] == '(';
}

// The span of an argument's value starting at `at` (after blanks): inside
// its quotes when quoted, else up to a blank; empty when it starts with '-'.
std::pair<size_t, size_t> argument_value(std::string_view text, size_t at) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) close = text.size();
    return {at + 1, close};
  }
  size_t end = at;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '"' && text[end] != '\'' &&
         text[end] != ';' && text[end] != '&' && text[end] != '|')
    ++end;
  if (end > at && text[at] == '-') return {at, at};
  return {at, end};
}

// A password given on a command line, at `at`: "--password VALUE",
// "--password=VALUE" (any option named as a secret key, "--requirepass"
// too), "-u USER,PASSWORD" and "-u USER:PASSWORD" (lftp, curl), "--user
// USER:PASSWORD", "sshpass -p PASSWORD". Appends the option and the mask to
// `out` and answers where the text goes on, or 0. An option that is not one
// is copied whole (its name is not looked at again).
size_t secret_argument(std::string_view text, size_t at, std::string& out) {
  auto masked = [&](size_t a, size_t b) -> size_t {
    if (b <= a || text.substr(a, b - a) == "[masked]") return 0;
    out.append(text.substr(at, a - at));
    out += "[masked]";
    return b;
  };
  auto skip_blanks = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
  };
  if (starts_with_at(text, at, "sshpass ")) {
    size_t p = skip_blanks(at + 8);
    if (!starts_with_at(text, p, "-p")) return 0;
    auto [a, b] = argument_value(text, skip_blanks(p + 2));
    return masked(a, b);
  }
  if (text[at] != '-' || !argument_start(text, at)) return 0;
  if (starts_with_at(text, at, "-u ") || starts_with_at(text, at, "-u'") || starts_with_at(text, at, "-u\"")) {
    auto [a, b] = argument_value(text, skip_blanks(at + 2));
    size_t sep = text.substr(a, b - a).find_first_of(",:");
    if (sep == std::string_view::npos) return 0;
    return masked(a + sep + 1, b);
  }
  // An option's name starts with a letter or digit ("-----BEGIN" is none).
  if (!starts_with_at(text, at, "--") || at + 2 >= text.size() || !word_char(text[at + 2])) return 0;
  size_t name_end = at + 2;
  while (name_end < text.size() && (word_char(text[name_end]) || text[name_end] == '-' || text[name_end] == '_' ||
                                    text[name_end] == '.')) {
    ++name_end;
  }
  std::string_view name = text.substr(at + 2, name_end - at - 2);
  if (name.empty()) return 0;
  if (is_secret_key(name) && name_end < text.size() && (text[name_end] == '"' || text[name_end] == '\'') && at > 0 &&
      text[at - 1] == text[name_end]) {
    // One element of a list of arguments, its value the next one:
    // command: ["redis-server", "--requirepass", "VALUE"].
    size_t next = skip_blanks(name_end + 1);
    if (next < text.size() && text[next] == ',') next = skip_blanks(next + 1);
    if (next < text.size() && (text[next] == '"' || text[next] == '\'')) {
      const size_t close = text.find(text[next], next + 1);
      if (close != std::string_view::npos) {
        if (size_t n = masked(next + 1, close)) return n;
      }
    }
  }
  const bool user = name == "user";
  if ((user || is_secret_key(name)) && name_end < text.size() && (text[name_end] == '=' || text[name_end] == ' ')) {
    auto [a, b] = argument_value(text, skip_blanks(name_end + 1));
    if (user) {
      size_t colon = text.substr(a, b - a).find(':');
      a = colon == std::string_view::npos ? b : a + colon + 1;
    }
    if (size_t n = masked(a, b)) return n;
  }
  out.append(text.substr(at, name_end - at));
  return name_end;
}

// An argument of a command line at `at` (after blanks): its span, inside its
// quotes when quoted, else up to a blank or the command's end; and where
// the text goes on after it.
struct Argument {
  size_t begin, end, next;
};
Argument next_argument(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) close = text.size();
    return {at + 1, close, std::min(text.size(), close + 1)};
  }
  size_t end = at;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '"' && text[end] != '\'' &&
         text[end] != ';' && text[end] != '&' && text[end] != '|')
    ++end;
  return {at, end, end};
}

// Passwords that commands take in their own ways, at `at`:
// - "-pVALUE" of the MySQL and MariaDB clients (`db_client`: one was named
//   earlier in the same command; "mkdir -p", "ssh -p 22" are no such);
// - OpenSSL's "pass:VALUE" (-passin, -passout);
// - the "user:VALUE" that echo or printf hand to chpasswd, or that follows
//   its "<<<" (`chpasswd`: where the text first names chpasswd);
// - the password of "htpasswd -b [file] user VALUE".
// Appends the text up to the value and the mask to `out`, and answers where
// the text goes on, or 0.
size_t command_password(std::string_view text, size_t at, bool db_client, size_t chpasswd, std::string& out) {
  auto masked = [&](size_t a, size_t b) -> size_t {
    if (b <= a || text.substr(a, b - a) == "[masked]") return 0;
    out.append(text.substr(at, a - at));
    out += "[masked]";
    return b;
  };
  auto after_colon = [&](Argument arg) -> size_t {
    const size_t colon = text.substr(arg.begin, arg.end - arg.begin).find(':');
    return colon == std::string_view::npos ? 0 : masked(arg.begin + colon + 1, arg.end);
  };
  const char c = text[at];
  if (c == '-' && db_client && starts_with_at(text, at, "-p") && argument_start(text, at) && at + 2 < text.size() &&
      std::string_view(" \t;&|").find(text[at + 2]) == std::string_view::npos) {
    if (text[at + 2] == '"' || text[at + 2] == '\'') {
      Argument arg = next_argument(text, at + 2);
      return masked(arg.begin, arg.end);
    }
    return masked(at + 2, next_argument(text, at + 2).end);
  }
  if (c == 'p' && at > 0 && starts_with_at(text, at, "pass:") && argument_start(text, at)) {
    auto [a, b] = argument_value(text, at + 5);
    return masked(a, b);
  }
  if (chpasswd != std::string_view::npos) {
    if (chpasswd > at && (starts_with_at(text, at, "echo ") || starts_with_at(text, at, "printf "))) {
      Argument arg = next_argument(text, at + (c == 'e' ? 5 : 7));
      // Options of echo ("-e", "-n") come first.
      for (int k = 0; k < 2 && arg.end > arg.begin && text[arg.begin] == '-' && arg.begin > 0 &&
                      text[arg.begin - 1] != '"' && text[arg.begin - 1] != '\'';
           ++k) {
        arg = next_argument(text, arg.next);
      }
      return after_colon(arg);
    }
    if (chpasswd < at && starts_with_at(text, at, "<<<")) return after_colon(next_argument(text, at + 3));
  }
  if (c == 'h' && starts_with_at(text, at, "htpasswd ")) {
    // htpasswd [-cmBdpsDv] [-C cost] -b file user password; with -n, no file.
    std::string flags;
    size_t positional = 0;
    Argument arg = next_argument(text, at + 8);
    for (int k = 0; k < 10 && arg.end > arg.begin; ++k, arg = next_argument(text, arg.next)) {
      const bool quoted = arg.begin > 0 && (text[arg.begin - 1] == '"' || text[arg.begin - 1] == '\'');
      if (!quoted && text[arg.begin] == '-') {
        flags.append(text.substr(arg.begin + 1, arg.end - arg.begin - 1));
        if (!flags.empty() && (flags.back() == 'C' || flags.back() == 'r')) arg = next_argument(text, arg.next);
        continue;
      }
      if (flags.find('b') == std::string::npos) return 0;
      if (positional == (flags.find('n') == std::string::npos ? 2u : 1u)) return masked(arg.begin, arg.end);
      ++positional;
    }
  }
  return 0;
}

// Whether a MySQL or MariaDB client is named at `at` ("mysql",
// "mysqldump", "mariadb-dump", "/usr/bin/mysql").
bool names_db_client(std::string_view text, size_t at) {
  return starts_with_at(text, at, "mysql") || starts_with_at(text, at, "mariadb");
}

// In a URL's authority "user:password@host", the span of the password.
std::optional<std::pair<size_t, size_t>> url_password(std::string_view text, size_t scheme_end) {
  size_t start = scheme_end + 3;
  size_t end = start;
  while (end < text.size() && std::string_view("/ \t\"'<>?#`").find(text[end]) == std::string_view::npos) ++end;
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::nullopt;
  return std::make_pair(start + colon + 1, start + at);
}

// Calls fn(line) for every line of the text (for_each_line) and joins what
// it answers with single LFs, no line end after the last.
template <class F>
std::string map_lines(std::string_view text, F&& fn) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first) out.push_back('\n');
    first = false;
    out += fn(line);
  });
  return out;
}

}  // namespace

std::string mask_token_shapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t chpasswd = text.find("chpasswd");
  bool db_client = false;  // a MySQL or MariaDB client was named in this command
  size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (text[i] == ';' || text[i] == '|' || text[i] == '&' || text[i] == '\n') db_client = false;
    if (boundary) {
      if (names_db_client(text, i)) db_client = true;
      if (size_t n = command_password(text, i, db_client, chpasswd, out)) {
        i = n;
        continue;
      }
      bool done = false;
      for (const auto& shape : kPrefixShapes) {
        if (!kPrefixStarts[static_cast<unsigned char>(text[i])]) break;
        if (!starts_with_at(text, i, shape.prefix)) continue;
        const size_t from = i + shape.prefix.size();
        const size_t end = run_end(text, from, shape.run);
        if (end - from >= shape.least && !starts_with_at(text, from, "[masked]")) {
          out.append(shape.prefix);
          out += "[masked]";
          i = end;
          done = true;
        }
        break;
      }
      if (done) continue;
      if (size_t n = secret_argument(text, i, out)) {
        i = n;
        continue;
      }
      if (starts_with_at(text, i, "SG.")) {
        // A SendGrid key: "SG.", an id, '.', the secret.
        size_t a = token_end(text, i + 3);
        if (a - i - 3 >= 16 && a < text.size() && text[a] == '.' && token_end(text, a + 1) - a - 1 >= 16) {
          out += "SG.[masked]";
          i = token_end(text, a + 1);
          continue;
        }
      }
      if (starts_with_at(text, i, "LS0tLS1CRUdJTi")) {
        size_t run = 0;
        if (size_t n = base64_private_key_length(text, i, run)) {
          out += "[masked]";
          i += n;
        } else {
          out.append(text.substr(i, run));
          i += run;
        }
        continue;
      }
      if (text[i] == '$' && (i == 0 || text[i - 1] != '$')) {
        if (size_t n = crypt_hash_length(text, i)) {
          // "$id$" stays to say what was there.
          const size_t dollars = starts_with_at(text, i, "$$") ? 2 : 1;
          const size_t id_end = text.find('$', i + dollars);
          out.append(text.substr(i, id_end + dollars - i));
          out += "[masked]";
          i += n;
          continue;
        }
      }
      if (starts_with_at(text, i, "AIza") && text.size() - i >= 39) {
        size_t end = token_end(text, i + 4);
        if (end - i == 39) {
          out += "AIza[masked]";
          i = end;
          continue;
        }
      }
      if (iequal_at(text, i, "basic ")) {
        size_t start = i + 6;
        while (start < text.size() && text[start] == ' ') ++start;
        if (size_t n = basic_credentials_length(text, start)) {
          out.append(text.substr(i, start - i));
          out += "[masked]";
          i = start + n;
          continue;
        }
      }
      if (starts_with_at(text, i, "-----BEGIN ")) {
        // A PEM block written on one line (as in a JSON string): what lies
        // between its two markers.
        size_t label_end = text.find("-----", i + 11);
        if (label_end != std::string_view::npos) {
          size_t content = label_end + 5;
          size_t end_marker = text.find("-----END ", content);
          size_t stop = end_marker == std::string_view::npos ? text.size() : end_marker;
          if (!trim_unicode_space(text.substr(content, stop - content)).empty() &&
              text.substr(content, stop - content) != "[masked]") {
            out.append(text.substr(i, content - i));
            out += "[masked]";
            i = stop;
            continue;
          }
        }
      }
      if (starts_with_at(text, i, "AKIA") && text.size() - i >= 20) {
        bool key = true;
        for (size_t k = i + 4; k < i + 20; ++k) key = key && upper_or_digit(text[k]);
        if (key && (i + 20 == text.size() || !word_char(text[i + 20]))) {
          out += "AKIA[masked]";
          i += 20;
          continue;
        }
      }
      if (starts_with_at(text, i, "xox") && text.size() - i > 5 && text[i + 4] == '-' && word_char(text[i + 3])) {
        size_t end = token_end(text, i + 5);
        if (end - i - 5 >= 8) {
          out.append(text.substr(i, 5));
          out += "[masked]";
          i = end;
          continue;
        }
      }
      if (size_t n = jwt_length(text, i)) {
        out += "[masked jwt]";
        i += n;
        continue;
      }
      if (iequal_at(text, i, "bearer ")) {
        size_t start = i + 7;
        while (start < text.size() && text[start] == ' ') ++start;
        size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '"' && text[end] != '\'' &&
               text[end] != ',' && text[end] != ';') {
          ++end;
        }
        if (end > start && text.substr(start, end - start) != "[masked]") {
          out.append(text.substr(i, start - i));
          out += "[masked]";
          i = end;
          continue;
        }
      }
    }
    if (starts_with_at(text, i, "://")) {
      if (auto span = url_password(text, i)) {
        if (text.substr(span->first, span->second - span->first) != "[masked]") {
          out.append(text.substr(i, span->first - i));
          out += "[masked]";
          i = span->second;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool is_credential_file_name(std::string_view name) {
  if (name == ".git-credentials" || name == ".netrc" || name == "_netrc" || name == ".pgpass" || name == ".htpasswd") {
    return true;
  }
  // Key files: Rails' master.key and credentials/*.key, a server's TLS key.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".key") return true;
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".pub") return false;
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
    if (name.substr(0, key.size()) == key) return true;
  }
  return false;
}

std::optional<std::string_view> private_key_start(std::string_view line) {
  for (auto [begin, end] : {std::pair<std::string_view, std::string_view>{"-----BEGIN ", "-----END "},
                            std::pair<std::string_view, std::string_view>{"---- BEGIN ", "---- END "}}) {
    size_t at = line.find(begin);
    if (at != std::string_view::npos && line.find("PRIVATE KEY", at) != std::string_view::npos) return end;
  }
  if (line.find("PuTTY-User-Key-File-") != std::string_view::npos) return std::string_view();
  return std::nullopt;
}

bool holds_private_key(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) { found = found || private_key_start(line).has_value(); });
  return found;
}

bool is_env_like_name(std::string_view name) {
  if (name == ".npmrc" || name == ".pypirc") return true;
  if (name.substr(0, 4) == ".env") return true;
  return name.size() > 4 && name.substr(name.size() - 4) == ".env";
}

std::string mask_env_text(std::string_view text) {
  return map_lines(text, [](std::string_view line) -> std::string {
    std::string_view trimmed = trim_unicode_space(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' || trimmed.front() == '[') {
      return mask_whole_line(line);
    }
    // "NAME=value", or "name: value" (a colon followed by a blank or the end).
    size_t eq = line.find('=');
    size_t colon = std::string_view::npos;
    for (size_t c = line.find(':'); c != std::string_view::npos; c = line.find(':', c + 1)) {
      if (c + 1 == line.size() || line[c + 1] == ' ' || line[c + 1] == '\t') {
        colon = c;
        break;
      }
    }
    if (eq != std::string_view::npos && (colon == std::string_view::npos || eq < colon)) {
      return std::string(trim_unicode_space(line.substr(0, eq))) + "=[masked]";
    }
    if (colon != std::string_view::npos) return std::string(trim_unicode_space(line.substr(0, colon))) + ": [masked]";
    return "[masked]";
  });
}

namespace {

// The members of the bridge's answers that hold a name or a path (or a list
// of them).
constexpr std::string_view kNameMembers[] = {
    "activeLocalPath", "activeRemotePath", "common",     "currentFileName", "entryPath",    "fileName",
    "localBasePath",   "localPath",        "localRoots", "name",            "new",          "path",
    "remoteBasePath",  "remoteOnly",       "remotePath", "resolvedPath",    "symlinkTarget", "workingDir",
};

bool names_a_file(std::string_view member) {
  for (auto name : kNameMembers) {
    if (member == name) return true;
  }
  return false;
}

// A name member's value: its texts through mask_name, the rest as any value.
Json redact_names(Json value) {
  if (value.is_string()) return mask_name(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (auto& element : value) element = element.is_string() ? redact_names(std::move(element)) : redact_value(std::move(element));
    return value;
  }
  return redact_value(std::move(value));
}

}  // namespace

Json redact_value(Json value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (auto& element : value) element = redact_value(std::move(element));
    return value;
  }
  if (value.is_object()) {
    // A JSON Web Key: its private members are secrets.
    const bool jwk = value.contains("kty");
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (jwk) {
        bool member = false;
        for (std::string_view name : {"d", "p", "q", "dp", "dq", "qi", "k", "oth"}) member = member || it.key() == name;
        if (member) {
          it.value() = "[masked]";
          continue;
        }
      }
      // A member named with one of the five words is masked whatever it
      // holds; one named as a secret key (apiKey, auth, credentials, …)
      // unless it holds an object, whose members are judged one by one.
      if (holds_word(it.key(), kMemberWords) || (!it.value().is_object() && is_secret_key(it.key()))) {
        it.value() = "[masked]";
      } else if (names_a_file(it.key())) {
        it.value() = redact_names(std::move(it.value()));
      } else {
        it.value() = redact_value(std::move(it.value()));
      }
    }
  }
  return value;
}

std::string truncate_bytes(std::string_view bytes) {
  if (bytes.size() <= kTruncateLimit) return utf8_lossy(bytes);
  std::string out = utf8_lossy(bytes.substr(0, kTruncateLimit));
  out += "\n[truncated]";
  return out;
}

std::string string_arg(const Json& args, const std::string& name) {
  if (args.is_object()) {
    auto it = args.find(name);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  throw Error("Missing `" + name + "`");
}

std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", nanoseconds / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  out += "+00:00";
  return out;
}

namespace {

// The longest prefix of a text (cut at a character's end) whose JSON form
// takes at most `limit` bytes, with "…" after it when something was cut.
std::string cut_field(const std::string& text, size_t limit) {
  auto escaped_size = [](unsigned char c) -> size_t {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
    return c < 0x20 ? 6 : 1;
  };
  size_t total = 0;
  for (unsigned char c : text) total += escaped_size(c);
  if (total <= limit) return text;
  const std::string_view mark = "\xE2\x80\xA6";  // …
  size_t used = 0, cut = 0;
  while (cut < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[cut]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - cut);
    size_t size = 0;
    for (size_t i = 0; i < length; ++i) size += escaped_size(static_cast<unsigned char>(text[cut + i]));
    if (used + size + mark.size() > limit) break;
    used += size;
    cut += length;
  }
  return text.substr(0, cut) + std::string(mark);
}

}  // namespace

namespace {

// The record with `error` as given (already masked, or null).
std::string make_audit_record(const std::string& tool, bool ok, Json error) {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The route as a client sent it may be long: its first characters say
  // enough, and a log line stays small.
  std::string route = utf8_lossy(tool);
  size_t cut = 0, chars = 0;
  while (cut < route.size() && chars < kAuditRouteChars) {
    unsigned char c = static_cast<unsigned char>(route[cut]);
    cut += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (cut < route.size()) route.resize(cut);
  Json record = Json::object();
  record["error"] = std::move(error);
  record["ok"] = ok;
  record["tool"] = cut_field(mask_token_shapes(route), kAuditFieldBytes);
  record["ts"] = rfc3339_utc(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
  return bridge_json_compact(record);
}

}  // namespace

std::string audit_record(const std::string& tool, bool ok, const std::optional<std::string>& error) {
  return make_audit_record(tool, ok, error ? Json(cut_field(redact_text(*error), kAuditFieldBytes)) : Json(nullptr));
}

namespace {

std::mutex audit_mutex;

constexpr const char* kAuditFile = "codex_audit.jsonl";

// A record holds at most two texts of 1 KiB and its small rest, so the older
// files may hold the calls they must keep.
static_assert(kAuditOlderFiles * kAuditRotateBytes >= kAuditKeptCalls * (2 * kAuditFieldBytes + 128));

// The limits in use (tests make them small; the audit mutex guards them).
uint64_t rotate_bytes = kAuditRotateBytes;
size_t kept_calls = kAuditKeptCalls;

std::filesystem::path older_file(const std::filesystem::path& dir, int n) {
  return dir / (std::string(kAuditFile) + "." + std::to_string(n));
}

// Whether a line of the log records a real tool call (answered, or failed in
// the tool), not a refused request, a call of no tool, a status request
// (which anyone may send) or a count of such.
bool records_a_call(std::string_view line) {
  if (line.substr(0, 9) != "{\"error\":") return false;
  for (std::string_view status : {",\"tool\":\"status\",", ",\"tool\":\"quarn_get_status\","}) {
    if (line.find(status) != std::string_view::npos) return false;
  }
  if (line.find(",\"ok\":true,") != std::string_view::npos) return true;
  for (std::string_view noise : {"{\"error\":\"Unauthorized\",", "{\"error\":\"Forbidden\",",
                                 "{\"error\":\"Unknown Quarn bridge tool: "}) {
    if (line.substr(0, noise.size()) == noise) return false;
  }
  return line.find(",\"tool\":\"refused\",") == std::string_view::npos;
}

// The real tool calls a file of the log records (0 when it cannot be read).
size_t calls_in(const std::filesystem::path& file) {
  util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 0;
  size_t calls = 0;
  std::string buffer, chunk(1 << 16, '\0');
  for (;;) {
    ssize_t n = util::read_all(fd.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
      if (records_a_call(std::string_view(buffer).substr(start, lf - start))) ++calls;
      start = lf + 1;
    }
    buffer.erase(0, start);
    if (static_cast<size_t>(n) < chunk.size()) break;
  }
  return calls;
}

// The log becomes codex_audit.jsonl.1 (the older ones move up by one). Of the
// older files those needed to hold the last kAuditKeptCalls tool calls stay,
// at most kAuditOlderFiles of them; the rest are removed.
bool rotate(const std::filesystem::path& dir) {
  ::unlink(older_file(dir, kAuditOlderFiles).c_str());
  for (int n = kAuditOlderFiles - 1; n >= 1; --n) ::rename(older_file(dir, n).c_str(), older_file(dir, n + 1).c_str());
  if (::rename((dir / kAuditFile).c_str(), older_file(dir, 1).c_str()) != 0) return false;
  size_t calls = 0;
  for (int n = 1; n <= kAuditOlderFiles; ++n) {
    if (calls >= kept_calls) {
      ::unlink(older_file(dir, n).c_str());
    } else {
      calls += calls_in(older_file(dir, n));
    }
  }
  return true;
}

// Appends one line (the audit mutex held). The file is opened without
// following a link; one that would pass the rotation size is rotated first.
void append_line(const std::string& line) {
  auto dir = app_data_dir();
  auto path = dir / kAuditFile;
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) + line.size() > rotate_bytes &&
      st.st_size > 0) {
    if (!rotate(dir)) return;
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
  }
  // One write per record, so that concurrent appends stay whole lines.
  (void)util::write_all(fd.get(), line);
}

struct RefusedWindow {
  int64_t second = -1;
  int written = 0;
  uint64_t collapsed = 0;
  std::string peer;
};
RefusedWindow refused_window;

int64_t monotonic_second() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec);
}

// Writes the count of the collapsed records, if any (the audit mutex held).
void write_collapsed() {
  if (refused_window.collapsed == 0) return;
  std::string text =
      std::to_string(refused_window.collapsed) + " refused, unknown or tokenless status requests from " +
      refused_window.peer;
  refused_window.collapsed = 0;
  // The log's own text (a count and a peer address) is written as it is.
  std::string line = make_audit_record("refused", false, Json(text));
  line.push_back('\n');
  append_line(line);
}

}  // namespace

void audit(const std::string& tool, bool ok, const std::optional<std::string>& error) {
  try {
    std::string line = audit_record(tool, ok, error);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(audit_mutex);
    if (refused_window.second != monotonic_second()) write_collapsed();
    append_line(line);
  } catch (...) {
  }
}

void audit_throttled(const std::string& route, bool ok, const std::optional<std::string>& error,
                     const std::string& peer) {
  try {
    std::lock_guard<std::mutex> lock(audit_mutex);
    int64_t second = monotonic_second();
    if (second != refused_window.second) {
      write_collapsed();
      refused_window.second = second;
      refused_window.written = 0;
    }
    if (refused_window.written >= kRefusedPerSecond) {
      ++refused_window.collapsed;
      refused_window.peer = peer;
      return;
    }
    ++refused_window.written;
    std::string line = audit_record(route, ok, error);
    line.push_back('\n');
    append_line(line);
  } catch (...) {
  }
}

void audit_limits_for_test(uint64_t rotate, size_t kept) {
  std::lock_guard<std::mutex> lock(audit_mutex);
  rotate_bytes = rotate;
  kept_calls = kept;
}

void flush_refused_audit() {
  try {
    std::lock_guard<std::mutex> lock(audit_mutex);
    write_collapsed();
  } catch (...) {
  }
}

}  // namespace quarn::commands::codex
