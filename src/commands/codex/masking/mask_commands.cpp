#include "commands/codex/masking/mask_commands.h"
#include "commands/codex/masking/mask_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace quarn::commands::codex {

using namespace mask_text;

namespace {

// The entries of a table by the first byte of their text (`text_of`), in
// their order, so that a place in a text is matched against the few that
// can start there.
template <class Entry, class TextOf>
std::array<std::vector<const Entry*>, 256> by_first_byte(std::span<const Entry> table, TextOf text_of) {
  std::array<std::vector<const Entry*>, 256> out;
  for (const Entry& entry : table) out[static_cast<unsigned char>(text_of(entry).front())].push_back(&entry);
  return out;
}

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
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

bool client_is(const CommandState& command, std::string_view name) {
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
  if (value_names_a_source(text, value)) return 0;
  if (option_value_holds_nothing(text, value, value.begin > at && (text[value.begin - 1] == ' ' || text[value.begin - 1] == '\t'))) {
    return 0;
  }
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
  // A user's name holds no path, brace or assignment ("diff -u
  // config.dat{-old,}" names files).
  if (text.substr(user, sep - user).find_first_of("/{}=") != std::string_view::npos) return std::nullopt;
  CommandValue value = command_value(text, sep + 1, quote, search);
  // An address ("jdbc:hive2://host/db", "http://host") holds no password
  // here: beeline's and its like's "-u" is the address of what they open.
  if (text.substr(user, value.end - user).find("://") != std::string_view::npos) return std::nullopt;
  if (id_text(text.substr(value.begin, value.end - value.begin)) || value_names_a_source(text, value)) return std::nullopt;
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
size_t secret_argument(std::string_view text, size_t at, CommandState& command, std::string& out) {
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
  // HTTPie's "-a USER:PASSWORD" likewise.
  const bool httpie_auth = starts_with_at(text, at, "-a") && (client_is(command, "http ") || client_is(command, "https "));
  if ((starts_with_at(text, at, "-u") || starts_with_at(text, at, "-U") || httpie_auth) && at + 2 < text.size() &&
      text[at + 2] != '-' && !(command.accounts && text[at + 1] == 'u') && !(open && text[at + 2] == open)) {
    const size_t named = text[at + 2] == ':' ? at + 3 : skip_blanks(text, at + 2);
    command.user_named = command.user_named || (named < text.size() && text[named] != '-' && !word_stop(text[named]));
    // Windows spells the user "-u:NAME" ("winrs -u:admin -p:…").
    if (text[at + 2] == ':') return 0;
    const bool joined = !word_stop(text[at + 2]);
    const auto value = user_password(text, joined ? at + 2 : skip_blanks(text, at + 2), joined, open,
                                     text[at + 1] == 'u' ? ",:%" : text[at + 1] == 'a' ? ":" : ":%", quotes);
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
  // "--no-sessionid": a switch that takes no value.
  if (name.substr(0, 3) == "no-") {
    out.append(text.substr(at, name_end - at));
    return name_end;
  }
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
size_t command_password(std::string_view text, size_t at, CommandState& command, size_t chpasswd, std::string& out) {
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
        if (!value_names_a_source(text, word)) result = masked(word.begin, word.end);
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

}  // namespace

CommandLineReader::CommandLineReader(std::string_view text) : text_(text), chpasswd_(text.find("chpasswd")) {}

size_t CommandLineReader::own_password_at(size_t at, std::string& out) {
  if (kCommandStarts[static_cast<unsigned char>(text_[at])]) {
    if (const PasswordOptions* client = password_client_at(text_, at)) command_.client = client;
    if (account_command_at(text_, at)) command_.accounts = true;
    if (names_oracle_client(text_, at)) command_.oracle = true;
  }
  return command_password(text_, at, command_, chpasswd_, out);
}

size_t CommandLineReader::option_password_at(size_t at, std::string& out) {
  return secret_argument(text_, at, command_, out);
}

}  // namespace quarn::commands::codex
