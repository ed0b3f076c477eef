#include "commands/codex/redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <array>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <mutex>
#include <span>

#include "commands/codex/lines.h"
#include "commands/codex/mask_engine.h"
#include "commands/codex/mask_floor.h"
#include "commands/codex/mask_rules.h"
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

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

inline bool starts_with_at(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && (prefix.empty() || text[at] == prefix.front()) &&
         text.substr(at, prefix.size()) == prefix;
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

// The entries of a table by the first byte of their text (`text_of`), in
// their order, so that a place in a text is matched against the few that
// can start there.
template <class Entry, class TextOf>
std::array<std::vector<const Entry*>, 256> by_first_byte(std::span<const Entry> table, TextOf text_of) {
  std::array<std::vector<const Entry*>, 256> out;
  for (const Entry& entry : table) out[static_cast<unsigned char>(text_of(entry).front())].push_back(&entry);
  return out;
}

// A command-line argument standing at `at`: a blank, a quote or the start
// before it.
bool argument_start(std::string_view text, size_t at) {
  return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '"' || text[at - 1] == '\'' ||
         text[at - 1] == '(';
}

bool quote_char(char c) { return c == '"' || c == '\''; }

// What ends a word of a command line outside quotes.
bool word_stop(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|' || c == '<' ||
         c == '>' || c == '(' || c == ')' || c == '`';
}

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

size_t line_end(std::string_view text, size_t from) {
  const size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? text.size() : lf;
}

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

// The value of an option standing at `from` (after the blanks that part it
// from the option): empty when another option stands there.
CommandValue option_value(std::string_view text, size_t from, QuoteSearch& search) {
  if (from < text.size() && text[from] == '-') {
    CommandValue none;
    none.begin = none.end = none.next = from;
    return none;
  }
  return command_value(text, from, 0, search);
}

// Whether an option's value names where the secret comes from rather than
// holding it: an environment variable, a file or a descriptor as OpenSSL
// and its like write them (names_secret_source), "stdin" or "-", a
// shell's expansion outside single quotes ("$NAME", "${…}", "$(…)"), or a
// variable of the Windows shell ("%NAME%").
bool names_a_source(std::string_view text, const CommandValue& value) {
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

// Whether a text names an account or group rather than a password: digits
// or a shell expansion ("1000", "$UID", "$(id -g)").
bool id_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '$') return true;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The client named at `at` (at the start of a word), if any. The clients
// are looked up by their first byte, so ordinary words cost a look at one
// short list.
const PasswordOptions* password_client_at(std::string_view text, size_t at) {
  static const auto clients =
      by_first_byte(password_option_clients(), [](const PasswordOptions& client) { return client.command; });
  for (const PasswordOptions* client : clients[static_cast<unsigned char>(text[at])]) {
    if (starts_with_at(text, at, client->command)) return client;
  }
  return nullptr;
}

bool account_command_at(std::string_view text, size_t at) {
  for (auto command : account_commands()) {
    if (command.front() == text[at] && starts_with_at(text, at, command) &&
        (at + command.size() == text.size() || text[at + command.size()] == ' ' || text[at + command.size()] == '-')) {
      return true;
    }
  }
  return false;
}

// What the text before a place said of the command it lies in.
struct Command {
  const PasswordOptions* client = nullptr;  // a client of password_option_clients()
  bool accounts = false;                    // a command of account_commands()
  bool oracle = false;                      // sqlplus and its like
  // The '|' after a place, and whether the command after it reads a
  // password from its input (both remembered, so each is looked for once).
  size_t pipe = std::string_view::npos, pipe_from = std::string_view::npos;
  size_t judged_pipe = std::string_view::npos;
  bool pipe_reads_password = false;
  bool user_named = false;  // an option named a user ("-u NAME", "--user NAME")
  // Where the command starts, and whether it reads a secret from its input
  // (judged once per command).
  size_t start = 0;
  size_t judged_start = std::string_view::npos;
  bool reads_input = false;
  QuoteSearch quotes;
};

bool client_is(const Command& command, std::string_view name) {
  return command.client && command.client->command == name;
}

// Appends text[at, a) and the mask of the value [a, b) to `out` and answers
// b, where the text goes on (the quotes around the value follow there); 0
// when there is nothing to mask (an empty value, or one masked before).
size_t mask_span(std::string_view text, size_t at, size_t a, size_t b, std::string& out) {
  if (b <= a || text.substr(a, b - a) == "[masked]") return 0;
  out.append(text.substr(at, a - at));
  out += "[masked]";
  return b;
}

// The same for an option's value, unless it names where the secret comes
// from.
size_t mask_value(std::string_view text, size_t at, const CommandValue& value, std::string& out) {
  if (names_a_source(text, value)) return 0;
  return mask_span(text, at, value.begin, value.end, out);
}

// The value of "-u USER:PASSWORD" (also ',' and '%' after the user; for
// Samba's and curl's "-U", ':' and '%') whose argument starts at `from`
// (`joined` to its option, or after blanks), the option's own quote `open`:
// the part after the user, to the argument's end. None for an account and
// group ("1000:1000", "$UID:$GID") or an address.
std::optional<CommandValue> user_password(std::string_view text, size_t from, bool joined, char open,
                                          std::string_view separators, QuoteSearch& search) {
  char quote = joined ? open : 0;
  size_t user = from;
  if (from < text.size() && quote_char(text[from])) {
    quote = text[from];
    ++user;
  }
  size_t sep = user;
  while (sep < text.size() && separators.find(text[sep]) == std::string_view::npos && !word_stop(text[sep]) &&
         !quote_char(text[sep]) && text[sep] != '\\') {
    ++sep;
  }
  if (sep >= text.size() || separators.find(text[sep]) == std::string_view::npos) return std::nullopt;
  CommandValue value = command_value(text, sep + 1, quote, search);
  // An address ("jdbc:hive2://host/db", "http://host") holds no password
  // here: beeline's and its like's "-u" is the address of what they open.
  if (text.substr(user, value.end - user).find("://") != std::string_view::npos) return std::nullopt;
  if (id_text(text.substr(value.begin, value.end - value.begin)) || names_a_source(text, value)) return std::nullopt;
  if (placeholder_text(text.substr(user, sep - user))) return std::nullopt;  // "<user>:<password>"
  // A format's conversion ("-U%s", "-u%d") or an option list ("-uall,-gui")
  // names no user and password.
  if (sep == user || (value.end == value.begin + 1 && text[sep] == '%') ||
      (value.begin < value.end && text[value.begin] == '-')) {
    return std::nullopt;
  }
  return value;
}

// A cookie's value ("-b 'sid=…; theme=dark'", "--cookie=…"): from the first
// '=' to the value's end; a value without '=' names a file and stays.
size_t mask_cookie(std::string_view text, size_t at, const CommandValue& value, std::string& out) {
  const size_t eq = text.substr(value.begin, value.end - value.begin).find('=');
  if (eq == std::string_view::npos) return 0;
  return mask_span(text, at, value.begin + eq + 1, value.end, out);
}

// A password given on a command line, at `at`: "--password VALUE",
// "--password=VALUE" (any option named as a secret key, "--requirepass"
// too), "-storepass VALUE", "/p:VALUE" and "/pass:VALUE" (the Windows
// spelling), "-u USER,PASSWORD" and "-u USER:PASSWORD" (lftp, curl),
// "--user USER:PASSWORD", "sshpass -p PASSWORD", a cookie of "--cookie" or
// curl's "-b". Each value is read by command_value, to its own end. Appends
// the option and the mask to `out` and answers where the text goes on, or
// 0. An option that is not one is copied whole (its name is not looked at
// again).
size_t secret_argument(std::string_view text, size_t at, Command& command, std::string& out) {
  QuoteSearch& quotes = command.quotes;
  if (text[at] == '/' && argument_start(text, at) && at + 2 < text.size() && word_char(text[at + 1])) {
    // "/p:VALUE", "/pass:VALUE", "/pw:VALUE" (xfreerdp, cmdkey and their
    // like); not MSBuild's "/p:Name=Value" nor net use's "/p:yes".
    size_t name_end = at + 1;
    while (name_end < text.size() && word_char(text[name_end]) && name_end - at < 32) ++name_end;
    if (name_end >= text.size() || text[name_end] != ':') return 0;
    const std::string_view name = text.substr(at + 1, name_end - at - 1);
    if (name == "u" || name == "user") command.user_named = true;
    if (name != "p" && name != "P" && !is_secret_key(name)) return 0;
    const CommandValue value = command_value(text, name_end + 1, opening_quote(text, at), quotes);
    const std::string_view v = text.substr(value.begin, value.end - value.begin);
    const bool answer = (v.size() == 3 && iequal_at(v, 0, "yes")) || (v.size() == 2 && iequal_at(v, 0, "no"));
    if (answer || v.find('=') != std::string_view::npos) return 0;
    return mask_value(text, at, value, out);
  }
  if (text[at] != '-' || !argument_start(text, at)) return 0;
  const char open = opening_quote(text, at);
  // Curl's cookies ("-b 'sid=x'") and its client certificate's password
  // ("-E cert.pem:PASSWORD").
  if (client_is(command, "curl") && (starts_with_at(text, at, "-b") || starts_with_at(text, at, "-E")) &&
      at + 2 < text.size()) {
    const bool joined = !word_stop(text[at + 2]);
    const CommandValue value = joined ? command_value(text, at + 2, open, quotes)
                                      : option_value(text, skip_blanks(text, at + 2), quotes);
    if (text[at + 1] == 'b') return mask_cookie(text, at, value, out);
    const size_t colon = text.substr(value.begin, value.end - value.begin).find(':');
    if (colon == std::string_view::npos || colon <= 1) return 0;  // no password, or a drive "C:\…"
    return mask_span(text, at, value.begin + colon + 1, value.end, out);
  }
  // "-u USER:PASSWORD" (also "-uUSER:PASSWORD", "-u USER,PASSWORD"), and
  // Samba's and curl's "-U USER%PASSWORD"; not an account and group. Either
  // names a user, whose password a later "-p" may give.
  // (An option alone in its quoted word, "'-u', x" of a list of arguments,
  // holds none.)
  if ((starts_with_at(text, at, "-u") || starts_with_at(text, at, "-U")) && at + 2 < text.size() &&
      text[at + 2] != '-' && !(command.accounts && text[at + 1] == 'u') && !(open && text[at + 2] == open)) {
    const size_t named = text[at + 2] == ':' ? at + 3 : skip_blanks(text, at + 2);
    command.user_named = command.user_named || (named < text.size() && text[named] != '-' && !word_stop(text[named]));
    // Windows spells the user "-u:NAME" ("winrs -u:admin -p:…").
    if (text[at + 2] == ':') return 0;
    const bool joined = !word_stop(text[at + 2]);
    const auto value = user_password(text, joined ? at + 2 : skip_blanks(text, at + 2), joined, open,
                                     text[at + 1] == 'u' ? ",:%" : ":%", quotes);
    return value ? mask_span(text, at, value->begin, value->end, out) : 0;
  }
  // "-p VALUE", "-P VALUE" or "-p:VALUE" after an option named a user in
  // the same command ("beeline -u URL -n hive -p X", "winrs -u:admin -p:X"):
  // the password beside its account. Not a port or a range ("ssh -l me -p
  // 22", "-p 8080:80"), a path (a pid file) or an address, and not where
  // "-p" takes nothing apart (mysql's).
  if (command.user_named && (text[at + 1] == 'p' || text[at + 1] == 'P') && at + 2 < text.size() &&
      (text[at + 2] == ':' || text[at + 2] == ' ' || text[at + 2] == '\t') && !command.accounts &&
      !(command.client && command.client->joined_only)) {
    const CommandValue value = text[at + 2] == ':' ? command_value(text, at + 3, open, quotes)
                                                   : option_value(text, skip_blanks(text, at + 2), quotes);
    const std::string_view v = text.substr(value.begin, value.end - value.begin);
    const bool port = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return ascii_digit(c) || c == ':' || c == '-' || c == '.'; });
    const bool path = !v.empty() && (v.front() == '/' || v.front() == '~' || v.substr(0, 2) == "./" || v.substr(0, 3) == "../");
    if (!v.empty() && !port && !path && v.find("://") == std::string_view::npos) {
      if (size_t n = mask_value(text, at, value, out)) return n;
    }
  }
  // A single dash before an option named as a secret ("-storepass X",
  // "-keypass X", "-pw X", "-password=X").
  if (at + 2 < text.size() && text[at + 1] != '-' && word_char(text[at + 1]) && word_char(text[at + 2])) {
    size_t name_end = at + 1;
    while (name_end < text.size() && (word_char(text[name_end]) || text[name_end] == '-' || text[name_end] == '_')) ++name_end;
    const std::string_view name = text.substr(at + 1, name_end - at - 1);
    if (name == "user" || name == "username") command.user_named = true;
    if (name_end < text.size() &&
        (text[name_end] == ' ' || text[name_end] == '\t' || text[name_end] == '=' || text[name_end] == ':') &&
        is_secret_key(name)) {
      const CommandValue value = text[name_end] == '=' || text[name_end] == ':'
                                     ? command_value(text, name_end + 1, open, quotes)
                                     : option_value(text, skip_blanks(text, name_end + 1), quotes);
      if (size_t n = mask_value(text, at, value, out)) return n;
    }
    out.append(text.substr(at, name_end - at));
    return name_end;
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
  const bool separate = name_end < text.size() && (text[name_end] == ' ' || text[name_end] == '\t');
  const bool joined = name_end < text.size() && text[name_end] == '=';
  auto value_of_option = [&] {
    return joined ? command_value(text, name_end + 1, open, quotes)
                  : option_value(text, skip_blanks(text, name_end + 1), quotes);
  };
  if (name == "cookie" && (separate || joined)) {
    if (size_t n = mask_cookie(text, at, value_of_option(), out)) return n;
    out.append(text.substr(at, name_end - at));
    return name_end;
  }
  if (is_secret_key(name) && name_end < text.size() && quote_char(text[name_end]) && open == text[name_end]) {
    // One element of a list of arguments, its value the next one:
    // command: ["redis-server", "--requirepass", "VALUE"].
    size_t next = skip_blanks(text, name_end + 1);
    if (next < text.size() && text[next] == ',') next = skip_blanks(text, next + 1);
    if (next < text.size() && quote_char(text[next])) {
      const size_t close = closing_quote_of(text, next + 1, text[next], quotes);
      if (close != std::string_view::npos) {
        if (size_t n = mask_span(text, at, next + 1, close, out)) return n;
      }
    }
  }
  // "--user", "--proxy-user", "--http-user" take "user:password"; they and
  // "--username" name a user.
  const bool user = !command.accounts && (name == "user" || (name.size() > 5 && name.substr(name.size() - 5) == "-user"));
  if ((user || name == "username") && (separate || joined)) command.user_named = true;
  if ((user || is_secret_key(name)) && (separate || joined)) {
    if (user) {
      const auto value = user_password(text, joined ? name_end + 1 : skip_blanks(text, name_end + 1), joined, open,
                                       ":%", quotes);
      if (value) return mask_span(text, at, value->begin, value->end, out);
    } else if (size_t n = mask_value(text, at, value_of_option(), out)) {
      return n;
    }
  }
  out.append(text.substr(at, name_end - at));
  return name_end;
}

// Whether the command after the '|' at `pipe` reads a password from its
// input: "sudo -S", "--password-stdin", "passwd --stdin", "smbpasswd -s".
bool reads_password(std::string_view text, size_t pipe) {
  size_t end = pipe + 1;
  while (end < text.size() && text[end] != ';' && text[end] != '&' && text[end] != '|' && text[end] != '\n') ++end;
  return reads_secret_input(text.substr(pipe + 1, end - pipe - 1));
}

// Oracle's clients (oracle_clients), which take "user/password@database".
bool names_oracle_client(std::string_view text, size_t at) {
  for (std::string_view name : oracle_clients()) {
    if (name.front() == text[at] && starts_with_at(text, at, name)) return true;
  }
  return false;
}

// The first bytes of the commands of the lists above.
const std::array<bool, 256> kCommandStarts = [] {
  std::array<bool, 256> starts{};
  for (const auto& client : password_option_clients()) starts[static_cast<unsigned char>(client.command.front())] = true;
  for (auto command : account_commands()) starts[static_cast<unsigned char>(command.front())] = true;
  for (auto name : oracle_clients()) starts[static_cast<unsigned char>(name.front())] = true;
  return starts;
}();

// The words of a command from `at` to the command's end (';', '&', '|', a
// line end): calls fn(start, value) for each until it answers false.
template <class F>
void each_word(std::string_view text, size_t at, QuoteSearch& quotes, F&& fn) {
  for (size_t from = skip_blanks(text, at); from < text.size() && !word_stop(text[from]);) {
    const CommandValue word = command_value(text, from, 0, quotes);
    if (!fn(from, word) || word.next <= from) return;
    from = skip_blanks(text, word.next);
  }
}

// Passwords that commands take in their own ways, at `at`, where what the
// text said before that place decides (the rule table's "Command lines"
// rows take the rest):
// - the short password options of password_option_clients() ("-pVALUE" of the MySQL
//   and MariaDB clients, "-a VALUE" of redis-cli, …: one was named earlier
//   in the same command; "mkdir -p", "ssh -p 22" are no such);
// - what echo or printf hand to a command that reads a password from its
//   input (a row would cost a search of its own for every echo);
// - Oracle's "user/PASSWORD@db", each argument of sqlplus and its like;
// - the "user:VALUE" that echo or printf hand to chpasswd, or that follows
//   its "<<<" (`chpasswd`: where the text first names chpasswd);
// - a here-string to a command that reads a secret from its input;
// - the value of a setting named as a secret that a tool's "config" sets
//   ("npm config set _auth X", "poetry config http-basic.repo user X").
// Appends the text up to the value and the mask to `out`, and answers where
// the text goes on, or 0.
size_t command_password(std::string_view text, size_t at, Command& command, size_t chpasswd, std::string& out) {
  QuoteSearch& quotes = command.quotes;
  auto masked = [&](size_t a, size_t b) { return mask_span(text, at, a, b, out); };
  auto after_colon = [&](const CommandValue& arg) -> size_t {
    const size_t colon = text.substr(arg.begin, arg.end - arg.begin).find(':');
    if (colon == std::string_view::npos) return 0;
    return masked(arg.begin + colon + 1, arg.end);
  };
  // The words from `from` to the command's end, as one value.
  auto rest_of_command = [&](size_t from) -> size_t {
    size_t begin = std::string_view::npos, end = 0;
    each_word(text, from, quotes, [&](size_t, const CommandValue& word) {
      if (begin == std::string_view::npos) begin = word.begin;
      end = word.end;
      return true;
    });
    return begin == std::string_view::npos ? 0 : masked(begin, end);
  };
  const char c = text[at];
  const PasswordOptions* client = command.client;
  if (c == '-' && client && at + 2 < text.size() && client->letters.find(text[at + 1]) != std::string_view::npos &&
      argument_start(text, at)) {
    if (!word_stop(text[at + 2])) {
      // Joined: "-pSECRET", "-p'SECRET'" (a long option "-keyout" is none).
      if (!client->joined_only && !(text[at + 2] == '"' || text[at + 2] == '\'') && !ascii_upper(text[at + 1])) {
        return 0;
      }
      return mask_value(text, at, command_value(text, at + 2, opening_quote(text, at), quotes), out);
    }
    if (!client->joined_only && (text[at + 2] == ' ' || text[at + 2] == '\t')) {
      if (size_t n = mask_value(text, at, option_value(text, skip_blanks(text, at + 2), quotes), out)) return n;
    }
  }
  // "echo SECRET | sudo -S …": what echo or printf hands to a command that
  // reads a password from its input.
  if ((c == 'e' && starts_with_at(text, at, "echo ")) || (c == 'p' && starts_with_at(text, at, "printf "))) {
    if (command.pipe_from == std::string_view::npos || at < command.pipe_from ||
        (command.pipe != std::string_view::npos && command.pipe < at)) {
      command.pipe = text.find('|', at);
      command.pipe_from = at;
    }
    const size_t pipe = command.pipe;
    if (pipe != std::string_view::npos) {
      if (command.judged_pipe != pipe) {
        command.judged_pipe = pipe;
        command.pipe_reads_password = reads_password(text, pipe);
      }
      if (command.pipe_reads_password &&
          text.substr(at, pipe - at).find_first_of(";&\n") == std::string_view::npos) {
        size_t begin = std::string_view::npos, end = 0;
        each_word(text, at + (c == 'e' ? 5 : 7), quotes, [&](size_t from, const CommandValue& word) {
          if (begin == std::string_view::npos && text[from] == '-') return true;  // echo's "-n", "-e"
          if (begin == std::string_view::npos) begin = word.begin;
          end = word.end;
          return true;
        });
        if (begin != std::string_view::npos && end <= pipe) return masked(begin, end);
      }
    }
  }
  // Oracle's "user/password@database" as an argument of sqlplus and its
  // like (each argument of the command; the JDBC address is a row).
  if (command.oracle && argument_start(text, at) && word_char(c)) {
    size_t slash = at;
    while (slash < text.size() && (word_char(text[slash]) || text[slash] == '_' || text[slash] == '$')) ++slash;
    if (slash > at && slash < text.size() && text[slash] == '/') {
      size_t end = slash + 1;
      while (end < text.size() && text[end] != '@' && text[end] != ' ' && text[end] != '\t' && text[end] != '"' &&
             text[end] != '\'' && text[end] != '/') {
        ++end;
      }
      if (end == text.size() || text[end] == '@' || text[end] == ' ' || text[end] == '\t') {
        return masked(slash + 1, end);
      }
    }
  }
  if (chpasswd != std::string_view::npos) {
    if (chpasswd > at && (starts_with_at(text, at, "echo ") || starts_with_at(text, at, "printf "))) {
      size_t result = 0;
      each_word(text, at + (c == 'e' ? 5 : 7), quotes, [&](size_t from, const CommandValue& word) {
        if (text[from] == '-') return true;  // options of echo ("-e", "-n") come first
        result = after_colon(word);
        return false;
      });
      return result;
    }
    if (chpasswd < at && starts_with_at(text, at, "<<<")) {
      size_t result = 0;
      each_word(text, at + 3, quotes, [&](size_t, const CommandValue& word) {
        result = after_colon(word);
        return false;
      });
      return result;
    }
  }
  // A here-string to a command that reads a secret from its input ("gpg
  // --passphrase-fd 0 <<< X", "cryptsetup open … --key-file=- <<< X"):
  // its word. The command is judged once, whatever it holds.
  if (c == '<' && starts_with_at(text, at, "<<<")) {
    if (command.judged_start != command.start) {
      command.judged_start = command.start;
      size_t end = command.start;
      while (end < text.size() && text[end] != ';' && text[end] != '&' && text[end] != '|' && text[end] != '\n') ++end;
      command.reads_input = reads_secret_input(text.substr(command.start, end - command.start));
    }
    if (command.reads_input) {
      size_t result = 0;
      each_word(text, at + 3, quotes, [&](size_t, const CommandValue& word) {
        if (!names_a_source(text, word)) result = masked(word.begin, word.end);
        return false;
      });
      if (result) return result;
    }
  }
  if (c == 'c' && starts_with_at(text, at, "config ") && at > 0 && text[at - 1] == ' ') {
    // "npm config set KEY VALUE", "poetry config http-basic.repo USER
    // PASSWORD", "composer config --auth github-oauth.github.com TOKEN":
    // the words after a key named as a secret.
    size_t value_from = 0;
    each_word(text, at + 7, quotes, [&](size_t from, const CommandValue& word) {
      std::string_view key = text.substr(word.begin, word.end - word.begin);
      if (text[from] == '-' || key == "set") return true;
      if (key.substr(0, 2) == "//" && key.rfind(':') != std::string_view::npos) key = key.substr(key.rfind(':') + 1);
      if (is_secret_key(key)) value_from = word.next;
      return false;
    });
    if (value_from) return rest_of_command(value_from);
  }
  return 0;
}

bool b64_char(char c) { return word_char(c) || c == '+' || c == '/' || c == '_' || c == '-'; }

// Whether the key or word just before `at` (over quotes, blanks and the
// signs that part a key from its value) names something that is no secret.
bool not_secret_context(std::string_view text, size_t at) {
  size_t k = at;
  for (int n = 0; n < 8 && k > 0 && std::string_view(" \t\"'`=:>({[,").find(text[k - 1]) != std::string_view::npos; ++n) --k;
  const size_t end = k;
  while (k > 0 && end - k < 64 && (word_char(text[k - 1]) || std::string_view("_.-").find(text[k - 1]) != std::string_view::npos)) --k;
  // Its words, lower-cased: split at '_', '-', '.' and camelCase.
  std::string word;
  auto judge = [&](bool last) {
    bool hit = false;
    for (std::string_view plain : not_secret_context_words()) hit = hit || word == plain;
    for (std::string_view plain : not_secret_last_words()) hit = hit || (last && word == plain);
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

// Where a value shaped like a generated credential that starts at `at`
// ends, or 0: a run from the base64 or base64url alphabet (with its '='
// padding) of at least 20 letters and digits of all three kinds, or 30 of
// two (hexadecimal: 32, without dashes, which make an id), whose kinds
// change often, with no long run of one kind (words, constants) and a high
// entropy. Not where its key or the word before it names a checksum, a
// digest, an integrity hash, a commit or another id, a public key or data;
// nor a hash of a checksum listing ("<hex>  file") or of Subresource
// Integrity ("sha384-…").
size_t generated_credential_end(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && b64_char(text[end])) ++end;
  const size_t run_end = end;
  for (int pad = 0; pad < 3 && end < text.size() && text[end] == '='; ++pad) ++end;
  const std::string_view run = text.substr(at, run_end - at);
  if (run.size() < 20 || run.size() > 4096) return 0;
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
  for (const char c : run) {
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
    if (n) entropy -= static_cast<double>(n) / run.size() * std::log2(static_cast<double>(n) / run.size());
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
  if (!hex && other_parts == 0 && hex_parts > 0) {
    if (hex_parts > 1 || hex_digits < 32) return 0;
  }
  if (hex) {
    // Hexadecimal: 32 digits at least, without dashes (an id, a UUID).
    if (dashes > 0 || alnum < 32 || digits == 0 || upper + lower == 0 || (upper > 0 && lower > 0)) return 0;
    if (entropy < 3.0 || changes * 4 < alnum) return 0;
  } else {
    // Two kinds must be one of letters and digits (random text without a
    // digit is rare, names of capitals and small letters are not).
    if (kinds < 2 || (kinds == 2 && (alnum < 30 || digits == 0))) return 0;
    if (longest > 9 || entropy < (kinds == 3 ? 3.5 : 3.0)) return 0;
    if (changes * 100 < (alnum - 1) * (kinds == 3 ? 45 : 28)) return 0;
  }
  const std::string head = ascii_lower(run.substr(0, 8));
  for (std::string_view sri : {"sha1-", "sha256-", "sha384-", "sha512-", "md5-"}) {
    if (head.compare(0, sri.size(), sri) == 0) return 0;
  }
  if (hex && (at == 0 || text[at - 1] == '\n') && (starts_with_at(text, end, "  ") || starts_with_at(text, end, " *"))) {
    return 0;  // "<hash>  file" of a checksum listing
  }
  if (not_secret_context(text, at)) return 0;
  return end;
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

bool placeholder_text(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  if (text == "\xE2\x80\xA6") return true;  // "…"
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

std::string mask_token_shapes(std::string_view text) {
  // The rows of the table (mask_rules.h) find the tokens, web addresses'
  // passwords and other shapes; the scanners of command lines, HTTP basic
  // credentials, base64 private keys and generated credentials below are
  // still written by hand and run in the same pass, a command line's
  // password first.
  const RuleMatches rules = match_rules(text);
  const std::vector<RuleSpan>& spans = rules.spans();
  size_t next_span = 0;
  std::string out;
  out.reserve(text.size());
  const size_t chpasswd = text.find("chpasswd");
  Command command;  // what was named in this command
  size_t address_until = 0;  // the end of the web address the scan is in
  size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (i >= address_until && starts_with_at(text, i, "://")) address_until = address_end(text, i);
    if (text[i] == ';' || text[i] == '|' || text[i] == '&' || text[i] == '\n') {
      command.client = nullptr;
      command.accounts = false;
      command.oracle = false;
      command.user_named = false;
      command.start = i + 1;
    }
    if (boundary) {
      if (kCommandStarts[static_cast<unsigned char>(text[i])]) {
        if (const PasswordOptions* client = password_client_at(text, i)) command.client = client;
        if (account_command_at(text, i)) command.accounts = true;
        if (names_oracle_client(text, i)) command.oracle = true;
      }
      if (size_t n = command_password(text, i, command, chpasswd, out)) {
        i = n;
        continue;
      }
    }
    while (next_span < spans.size() && spans[next_span].begin < i) ++next_span;
    if (next_span < spans.size() && spans[next_span].anchor <= i) {
      const RuleSpan& span = spans[next_span++];
      out.append(text.substr(i, span.begin - i));
      out.append(span.replacement);
      i = span.end;
      continue;
    }
    if (boundary) {
      if (size_t n = secret_argument(text, i, command, out)) {
        i = n;
        continue;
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
      // A value shaped like a generated credential, wherever it stands
      // (not inside an address, whose password a row judges, nor where a
      // keep row holds it).
      if (b64_char(text[i]) && (i == 0 || !b64_char(text[i - 1])) && i >= address_until) {
        if (size_t end = generated_credential_end(text, i); end && !rules.kept(i, i, end)) {
          out += "[masked]";
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool value_names_a_source(std::string_view text, const CommandValue& value) { return names_a_source(text, value); }

std::vector<std::string_view> token_rule_names() {
  std::vector<std::string_view> names;
  for (const MaskRule& rule : mask_rules()) {
    names.push_back(rule.name);
    for (std::string_view word : rule.keywords) names.push_back(word);
  }
  for (const auto& client : password_option_clients()) names.push_back(client.command);
  for (std::string_view command : account_commands()) names.push_back(command);
  for (std::string_view client : oracle_clients()) names.push_back(client);
  // The words the rules above match in place.
  for (std::string_view word : {"sshpass ", "echo ", "printf ", "net use ", "htpasswd ", "config ", "pass:", "chpasswd",
                                "<<<", "AUTH ", "Basic ", "Bearer ", "-----BEGIN ", "-----END ", "SG.", "LS0tLS1CRUdJTi",
                                "AKIA", "ASIA", "AIza", "xoxb-", "eyJ", "oracle:thin:", "://", "$apr1$", "$$2y$$", ":AA",
                                "Q~", "-us1", "--cookie", "--user", "-u", "-U", "-b", "-E", "/p:", "sudo -S",
                                "--password-stdin", "--stdin"}) {
    names.push_back(word);
  }
  return names;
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

bool is_credential_file_name(std::string_view name) {
  const std::vector<int> rows = file_name_matches(name);
  return !rows.empty() && file_name_rules()[static_cast<size_t>(rows.front())].kind == FileNameKind::Withhold;
}

bool is_credential_lines_name(std::string_view path) {
  for (int row : file_name_matches(path)) {
    if (file_name_rules()[static_cast<size_t>(row)].kind == FileNameKind::MaskLines) return true;
  }
  return false;
}

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A line "name = value", "name: value" or "name value" of a file of
// credentials whose name is a key of any kind ("key", "account_key":
// rclone's, a storage's) or a secret key: the line with its value masked
// (inside its quotes when quoted), or none.
std::optional<std::string> credential_setting(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  const bool quoted_name = start < line.size() && (line[start] == '"' || line[start] == '\'');
  size_t name_end = start + (quoted_name ? 1 : 0);
  while (name_end < line.size() && (word_char(line[name_end]) || std::string_view("_-.").find(line[name_end]) != std::string_view::npos)) {
    ++name_end;
  }
  const std::string_view name = line.substr(start + (quoted_name ? 1 : 0), name_end - start - (quoted_name ? 1 : 0));
  if (name.empty() || name.size() > 64) return std::nullopt;
  size_t v = name_end + (quoted_name && name_end < line.size() && line[name_end] == line[start] ? 1 : 0);
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  if (v < line.size() && (line[v] == '=' || line[v] == ':')) ++v;
  else if (v == name_end) return std::nullopt;  // no separator
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  std::string_view value = trim_unicode_space(line.substr(v));
  if (!value.empty() && value.back() == ',') value.remove_suffix(1);
  if (value.empty() || value == "\"\"" || value == "''" || value.front() == '{' || value.front() == '[') return std::nullopt;
  const std::string lower = ascii_lower(name);
  const bool key = lower == "key" || ends_with(lower, "_key") || ends_with(lower, "-key") || ends_with(lower, ".key");
  if (!key && !is_secret_key(name)) return std::nullopt;
  std::string out(line.substr(0, v));
  if ((value.front() == '"' || value.front() == '\'') && value.size() >= 2 && value.back() == value.front()) {
    out += value.front();
    out += "[masked]";
    out += value.front();
  } else {
    out += "[masked]";
  }
  out.append(line.substr(v + (value.data() - line.data() - v) + value.size()));
  return out;
}

}  // namespace

std::string mask_credential_text(std::string_view text, std::string_view path) {
  const bool pgpass = path.size() >= 11 && path.substr(path.size() - 11) == "pgpass.conf";
  std::vector<std::string> masked = redact_lines(text);
  size_t number = 0;
  auto shown_line = [&](std::string_view line) -> std::string {
    std::string shown = number < masked.size() ? masked[number] : std::string(line);
    ++number;
    std::string_view trimmed = trim_unicode_space(line);
    if (shown != line || trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return shown;
    if (auto keyed = credential_setting(line)) return *keyed;
    // The last word of the line ("user:password", "\"name:password\"",
    // pgpass's "host:port:db:user:password"): what follows its user.
    size_t word = line.size();
    while (word > 0 && line[word - 1] != ' ' && line[word - 1] != '\t') --word;
    const std::string_view last = line.substr(word);
    if (last.find("://") != std::string_view::npos) return shown;
    size_t sep = std::string_view::npos;
    if (pgpass) {
      for (size_t k = 0, fields = 0; k < last.size(); ++k) {
        if (last[k] == '\\') {
          ++k;
        } else if (last[k] == ':' && ++fields == 4) {
          sep = k;
          break;
        }
      }
    } else {
      sep = last.find_first_of(":%");
    }
    if (sep == std::string_view::npos) return shown;
    const bool quoted = !last.empty() && (last.back() == '"' || last.back() == '\'') && last.size() > sep + 2;
    std::string out(line.substr(0, word + sep + 1));
    out += "[masked]";
    if (quoted) out += last.back();
    return out;
  };
  return map_lines(text, [&](std::string_view line) { return hold_to_floor(line, shown_line(line)); });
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
  if (!(name.substr(0, 4) == ".env" || (name.size() > 4 && name.substr(name.size() - 4) == ".env"))) return false;
  // A template of one, whose values are placeholders (".env.example",
  // "sample.env", ".env.dist"), is read as any other file.
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("._-");
    const std::string word = ascii_lower(rest.substr(0, cut));
    for (std::string_view example : {"example", "examples", "sample", "samples", "template", "tpl", "dist", "defaults",
                                     "default", "skel", "placeholder", "placeholders"}) {
      if (word == example) return false;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return true;
}

namespace {

// One line of a file of settings whose every value may be a secret.
std::string env_line(std::string_view line) {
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
  // An empty value holds nothing to mask.
  auto empty = [&](size_t sep) {
    std::string_view value = trim_unicode_space(line.substr(sep + 1));
    if (size_t hash = value.find(" #"); hash != std::string_view::npos) value = trim_unicode_space(value.substr(0, hash));
    return value.empty() || value.front() == '#' || value == "\"\"" || value == "''";
  };
  if (eq != std::string_view::npos && (colon == std::string_view::npos || eq < colon)) {
    if (empty(eq)) return std::string(line);
    return std::string(trim_unicode_space(line.substr(0, eq))) + "=[masked]";
  }
  if (colon != std::string_view::npos) {
    if (empty(colon)) return std::string(line);
    return std::string(trim_unicode_space(line.substr(0, colon))) + ": [masked]";
  }
  return "[masked]";
}

}  // namespace

std::string mask_env_text(std::string_view text) {
  return map_lines(text, [](std::string_view line) { return hold_to_floor(line, env_line(line)); });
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
