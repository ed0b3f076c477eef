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

// The ends of the runs of token characters of one text, worked out once
// (from its end) when first asked: shapes that start inside a run walked
// before ("eyJ-eyJ-…", "AIza_AIza_…") cost nothing more.
class TokenRuns {
 public:
  explicit TokenRuns(std::string_view text) : text_(text) {}
  size_t end(size_t from) {
    if (from >= text_.size()) return text_.size();
    if (ends_.empty()) {
      ends_.resize(text_.size() + 1);
      ends_[text_.size()] = text_.size();
      for (size_t p = text_.size(); p-- > 0;) ends_[p] = token_char(text_[p]) ? ends_[p + 1] : p;
    }
    return ends_[from];
  }

 private:
  std::string_view text_;
  std::vector<size_t> ends_;
};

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
    {"sk_test_", 8, Run::Token},
    {"rk_live_", 8, Run::Token},
    {"rk_test_", 8, Run::Token},
    {"whsec_", 16, Run::Token},
    {"xapp-", 16, Run::Token},
    {"hf_", 30, Run::Token},
    {"glrt-", 16, Run::Token},
    {"gldt-", 16, Run::Token},
    {"glptt-", 16, Run::Token},
    {"glcbt-", 16, Run::Token},
    {"gloas-", 16, Run::Token},
    {"glsoat-", 16, Run::Token},
    {"glft-", 16, Run::Token},
    {"glimt-", 16, Run::Token},
    {"glagent-", 16, Run::Token},
    {"shpat_", 16, Run::Token},
    {"shpca_", 16, Run::Token},
    {"shppa_", 16, Run::Token},
    {"shpss_", 16, Run::Token},
    {"GOCSPX-", 16, Run::Token},
    {"ya29.", 20, Run::Token},
    {"dop_v1_", 32, Run::Token},
    {"doo_v1_", 32, Run::Token},
    {"dor_v1_", 32, Run::Token},
    {"dckr_pat_", 16, Run::Token},
    {"lin_api_", 20, Run::Token},
    {"PMAK-", 20, Run::Token},
    {"sntrys_", 20, Run::Token},
    {"glc_", 20, Run::Token},
    {"glsa_", 20, Run::Token},
    {"NRAK-", 20, Run::Token},
    {"pscale_tkn_", 16, Run::Token},
    {"pscale_pw_", 16, Run::Token},
    {"sbp_", 20, Run::Token},
    {"tskey-", 16, Run::Token},
    {"figd_", 20, Run::Token},
    {"gsk_", 20, Run::Token},
    {"xai-", 20, Run::Token},
    {"pplx-", 20, Run::Token},
    {"rubygems_", 20, Run::Token},
    {"sq0atp-", 16, Run::Token},
    {"sq0csp-", 16, Run::Token},
    {"AGE-SECRET-KEY-1", 20, Run::Token},
    {"hvs.", 20, Run::Token},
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
size_t jwt_length(std::string_view text, size_t at, TokenRuns& runs) {
  if (!starts_with_at(text, at, "eyJ")) return 0;
  size_t a = runs.end(at);
  if (a - at < 10 || a >= text.size() || text[a] != '.') return 0;
  size_t b = runs.end(a + 1);
  if (b - a - 1 < 2 || b >= text.size() || text[b] != '.') return 0;
  size_t c = runs.end(b + 1);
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

// The shapes of kPrefixShapes by the first byte of their prefix, in their
// order.
const std::array<std::vector<const PrefixShape*>, 256>& shapes_by_first_byte() {
  static const auto table = [] {
    std::array<std::vector<const PrefixShape*>, 256> shapes;
    for (const auto& shape : kPrefixShapes) shapes[static_cast<unsigned char>(shape.prefix.front())].push_back(&shape);
    return shapes;
  }();
  return table;
}

// Where the run of a shape's secret starting at `from` ends.
size_t run_end(std::string_view text, size_t from, Run run, TokenRuns& runs) {
  switch (run) {
    case Run::Token: return runs.end(from);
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

// Whether a text names an account or group rather than a password: digits
// or a shell expansion ("1000", "$UID", "$(id -g)").
bool id_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '$') return true;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A password given on a command line, at `at`: "--password VALUE",
// "--password=VALUE" (any option named as a secret key, "--requirepass"
// too), "-u USER,PASSWORD" and "-u USER:PASSWORD" (lftp, curl), "--user
// USER:PASSWORD", "sshpass -p PASSWORD". Appends the option and the mask to
// `out` and answers where the text goes on, or 0. An option that is not one
// is copied whole (its name is not looked at again).
size_t secret_argument(std::string_view text, size_t at, bool accounts, std::string& out) {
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
  // "-u USER:PASSWORD" (also "-uUSER:PASSWORD", "-u USER,PASSWORD"), and
  // Samba's "-U USER%PASSWORD"; not an account and group.
  if ((starts_with_at(text, at, "-u") || starts_with_at(text, at, "-U")) && at + 2 < text.size() &&
      text[at + 2] != '-' && !(accounts && text[at + 1] == 'u')) {
    auto [a, b] = argument_value(text, skip_blanks(at + 2));
    const std::string_view value = text.substr(a, b - a);
    const size_t sep = value.find_first_of(text[at + 1] == 'u' ? ",:%" : "%");
    if (sep == std::string_view::npos || value.find("://") != std::string_view::npos) return 0;
    if (id_text(value.substr(sep + 1))) return 0;
    return masked(a + sep + 1, b);
  }
  // A single dash before an option named as a secret ("-storepass X",
  // "-keypass X", "-pw X", "-password=X").
  if (at + 2 < text.size() && text[at + 1] != '-' && word_char(text[at + 1]) && word_char(text[at + 2])) {
    size_t name_end = at + 1;
    while (name_end < text.size() && (word_char(text[name_end]) || text[name_end] == '-' || text[name_end] == '_')) ++name_end;
    const std::string_view name = text.substr(at + 1, name_end - at - 1);
    if (name_end < text.size() && (text[name_end] == ' ' || text[name_end] == '=' || text[name_end] == ':') &&
        is_secret_key(name)) {
      auto [a, b] = argument_value(text, text[name_end] == ' ' ? skip_blanks(name_end + 1) : name_end + 1);
      if (size_t n = masked(a, b)) return n;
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
  const bool user = name == "user" && !accounts;
  if ((user || is_secret_key(name)) && name_end < text.size() && (text[name_end] == '=' || text[name_end] == ' ')) {
    auto [a, b] = argument_value(text, skip_blanks(name_end + 1));
    if (user) {
      size_t colon = text.substr(a, b - a).find_first_of(":%");
      a = colon == std::string_view::npos || id_text(text.substr(a + colon + 1, b - a - colon - 1)) ? b : a + colon + 1;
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

// Clients that take a password (or key) in a short option, named by the
// start of their command ("ldap" for ldapsearch, ldapadd, …): the option's
// letters, and whether its value must be joined to it ("-pSECRET").
struct PasswordOptions {
  std::string_view command;
  std::string_view letters;
  bool joined_only;
};
constexpr PasswordOptions kPasswordOptions[] = {
    {"mysql", "p", true},          {"mariadb", "p", true},       {"docker login", "p", false},
    {"podman login", "p", false},  {"nerdctl login", "p", false}, {"buildah login", "p", false},
    {"skopeo login", "p", false},  {"helm registry login", "p", false}, {"oras login", "p", false},
    {"oc login", "p", false},      {"cf login", "p", false},     {"az login", "p", false},
    {"redis-cli", "a", false},     {"keydb-cli", "a", false},    {"valkey-cli", "a", false},
    {"sqlcmd", "P", false},        {"bcp", "P", false},          {"osql", "P", false},
    {"ldap", "w", false},          {"mongo", "p", false},        {"zip", "P", false},
    {"unzip", "P", false},         {"7z", "p", true},            {"cqlsh", "p", false},
    {"rabbitmqadmin", "p", false}, {"ipmitool", "P", false},     {"rdesktop", "p", false},
    {"snmp", "AX", false},         {"openssl", "k", false},      {"smbclient", "", false},
};

// The clients whose "-u" and "--user" name an account and a group, never a
// password ("docker run --user 1000:1000").
constexpr std::string_view kAccountCommands[] = {"docker", "podman", "nerdctl", "buildah", "kubectl", "runuser",
                                                 "chroot", "chown", "crictl", "singularity", "apptainer"};

// The client named at `at` (at the start of a word), if any.
const PasswordOptions* password_client_at(std::string_view text, size_t at) {
  for (const auto& client : kPasswordOptions) {
    if (client.command.front() == text[at] && starts_with_at(text, at, client.command)) return &client;
  }
  return nullptr;
}

bool account_command_at(std::string_view text, size_t at) {
  for (auto command : kAccountCommands) {
    if (command.front() == text[at] && starts_with_at(text, at, command) &&
        (at + command.size() == text.size() || text[at + command.size()] == ' ' || text[at + command.size()] == '-')) {
      return true;
    }
  }
  return false;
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
// What the text before a place said of the command it lies in.
struct Command {
  const PasswordOptions* client = nullptr;  // a client of kPasswordOptions
  bool accounts = false;                    // a command of kAccountCommands
  bool oracle = false;                      // sqlplus and its like
  // The '|' after a place, and whether the command after it reads a
  // password from its input (both remembered, so each is looked for once).
  size_t pipe = std::string_view::npos, pipe_from = std::string_view::npos;
  size_t judged_pipe = std::string_view::npos;
  bool pipe_reads_password = false;
};

// Whether the command after the '|' at `pipe` reads a password from its
// input: "sudo -S", "--password-stdin", "passwd --stdin", "smbpasswd -s".
bool reads_password(std::string_view text, size_t pipe) {
  size_t end = pipe + 1;
  while (end < text.size() && text[end] != ';' && text[end] != '&' && text[end] != '|' && text[end] != '\n') ++end;
  const std::string_view command = text.substr(pipe + 1, end - pipe - 1);
  auto has = [&](std::string_view word) { return command.find(word) != std::string_view::npos; };
  return (has("sudo") && (has(" -S") || has(" --stdin"))) || has("--password-stdin") ||
         (has("passwd") && has("--stdin")) || (has("smbpasswd") && has(" -s"));
}

// Oracle's clients, which take "user/password@database".
constexpr std::string_view kOracleClients[] = {"sqlplus ", "sqlldr ", "expdp ", "impdp ", "rman ", "dgmgrl ", "exp ", "imp "};
bool names_oracle_client(std::string_view text, size_t at) {
  for (std::string_view name : kOracleClients) {
    if (name.front() == text[at] && starts_with_at(text, at, name)) return true;
  }
  return false;
}

// The first bytes of the commands of the three lists above.
constexpr std::array<bool, 256> kCommandStarts = [] {
  std::array<bool, 256> starts{};
  for (const auto& client : kPasswordOptions) starts[static_cast<unsigned char>(client.command.front())] = true;
  for (auto command : kAccountCommands) starts[static_cast<unsigned char>(command.front())] = true;
  for (auto name : kOracleClients) starts[static_cast<unsigned char>(name.front())] = true;
  return starts;
}();

size_t command_password(std::string_view text, size_t at, Command& command, size_t chpasswd, std::string& out) {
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
  const PasswordOptions* client = command.client;
  if (c == '-' && client && at + 2 < text.size() && client->letters.find(text[at + 1]) != std::string_view::npos &&
      argument_start(text, at)) {
    if (std::string_view(" \t;&|").find(text[at + 2]) == std::string_view::npos) {
      // Joined: "-pSECRET", "-p'SECRET'" (a long option "-keyout" is none).
      if (!client->joined_only && !(text[at + 1] >= 'A' && text[at + 1] <= 'Z')) return 0;
      if (text[at + 2] == '"' || text[at + 2] == '\'') {
        Argument arg = next_argument(text, at + 2);
        return masked(arg.begin, arg.end);
      }
      return masked(at + 2, next_argument(text, at + 2).end);
    }
    if (!client->joined_only && (text[at + 2] == ' ' || text[at + 2] == '\t')) {
      Argument arg = next_argument(text, at + 2);
      if (arg.end > arg.begin && !(text[arg.begin] == '-' && arg.begin > 0 && text[arg.begin - 1] != '"' &&
                                   text[arg.begin - 1] != '\'')) {
        return masked(arg.begin, arg.end);
      }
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
        Argument arg = next_argument(text, at + (c == 'e' ? 5 : 7));
        for (int k = 0; k < 2 && arg.end > arg.begin && text[arg.begin] == '-' && arg.end < pipe; ++k) {
          arg = next_argument(text, arg.next);  // echo's "-n", "-e"
        }
        size_t last = arg.end;
        for (Argument more = next_argument(text, arg.next); more.begin < pipe && more.end > more.begin;
             more = next_argument(text, more.next)) {
          last = more.end;
        }
        if (arg.begin < pipe && last <= pipe) return masked(arg.begin, last);
      }
    }
  }
  // "net use [X:] \\host\share PASSWORD /user:NAME".
  if (c == 'n' && starts_with_at(text, at, "net use ")) {
    Argument arg = next_argument(text, at + 8);
    for (int k = 0; k < 3 && arg.end > arg.begin; ++k, arg = next_argument(text, arg.next)) {
      if (starts_with_at(text, arg.begin, "\\\\")) {
        Argument password = next_argument(text, arg.next);
        if (password.end > password.begin && text[password.begin] != '/' && text[password.begin] != '*') {
          return masked(password.begin, password.end);
        }
        break;
      }
    }
  }
  // Oracle's "user/password@database": in a JDBC address, or an argument
  // of sqlplus and its like.
  const bool thin = c == 'o' && (starts_with_at(text, at, "oracle:thin:") || starts_with_at(text, at, "oracle:oci:"));
  if (thin || (command.oracle && argument_start(text, at) && word_char(c))) {
    size_t user = thin ? text.find(':', at + 7) + 1 : at;
    size_t slash = user;
    while (slash < text.size() && (word_char(text[slash]) || text[slash] == '_' || text[slash] == '$')) ++slash;
    if (slash > user && slash < text.size() && text[slash] == '/') {
      size_t end = slash + 1;
      while (end < text.size() && text[end] != '@' && text[end] != ' ' && text[end] != '\t' && text[end] != '"' &&
             text[end] != '\'' && text[end] != '/') {
        ++end;
      }
      if (end < text.size() ? (text[end] == '@' || text[end] == ' ' || text[end] == '\t') : !thin) {
        return masked(slash + 1, end);
      }
    }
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
  TokenRuns runs(text);
  Command command;  // what was named in this command
  size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (text[i] == ';' || text[i] == '|' || text[i] == '&' || text[i] == '\n') {
      command.client = nullptr;
      command.accounts = false;
      command.oracle = false;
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
      bool done = false;
      for (const PrefixShape* shape_of : shapes_by_first_byte()[static_cast<unsigned char>(text[i])]) {
        const PrefixShape& shape = *shape_of;
        if (!starts_with_at(text, i, shape.prefix)) continue;
        const size_t from = i + shape.prefix.size();
        const size_t end = run_end(text, from, shape.run, runs);
        if (end - from >= shape.least && !starts_with_at(text, from, "[masked]")) {
          out.append(shape.prefix);
          out += "[masked]";
          i = end;
          done = true;
        }
        break;
      }
      if (done) continue;
      if (size_t n = secret_argument(text, i, command.accounts, out)) {
        i = n;
        continue;
      }
      if (starts_with_at(text, i, "SG.")) {
        // A SendGrid key: "SG.", an id, '.', the secret.
        size_t a = runs.end(i + 3);
        if (a - i - 3 >= 16 && a < text.size() && text[a] == '.' && runs.end(a + 1) - a - 1 >= 16) {
          out += "SG.[masked]";
          i = runs.end(a + 1);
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
        size_t end = runs.end(i + 4);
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
      if ((starts_with_at(text, i, "AKIA") || starts_with_at(text, i, "ASIA")) && text.size() - i >= 20) {
        bool key = true;
        for (size_t k = i + 4; k < i + 20; ++k) key = key && upper_or_digit(text[k]);
        if (key && (i + 20 == text.size() || !word_char(text[i + 20]))) {
          out.append(text.substr(i, 4));
          out += "[masked]";
          i += 20;
          continue;
        }
      }
      if (starts_with_at(text, i, "xox") && text.size() - i > 5 && text[i + 4] == '-' && word_char(text[i + 3])) {
        size_t end = runs.end(i + 5);
        if (end - i - 5 >= 8) {
          out.append(text.substr(i, 5));
          out += "[masked]";
          i = end;
          continue;
        }
      }
      if (size_t n = jwt_length(text, i, runs)) {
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
        // A credential starts as a token does ("bearer := …" holds none).
        const bool credential = end > start && (word_char(text[start]) || std::string_view("-._~+/").find(text[start]) != std::string_view::npos);
        if (credential && text.substr(start, end - start) != "[masked]") {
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
  if (is_credential_lines_name(name)) return false;
  // A file that is a secret whole: a name of two words or more (split at
  // '.', '_' and '-', a ".txt" at the end aside) whose last word is one for
  // a password or a token (".vault_pass", ".vault-token", "enc.pass",
  // "db_password.txt" as Docker's secrets are kept).
  std::string lower = ascii_lower(name);
  if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".txt") lower.resize(lower.size() - 4);
  std::vector<std::string_view> words;
  std::string_view rest = lower;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("._-");
    if (cut != 0) words.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (words.size() < 2) return false;
  for (std::string_view word : {"pass", "passwd", "password", "passphrase", "pwd", "token", "secret"}) {
    if (words.back() == word) return true;
  }
  return false;
}

bool is_credential_lines_name(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  for (std::string_view file : {".curlrc", "_curlrc", "sasl_passwd", ".passwd-s3fs", "passwd-s3fs", "pgpass.conf",
                                "rsyncd.secrets", ".yarnrc.yml", ".yarnrc"}) {
    if (name == file) return true;
  }
  if (name.size() > 8 && name.substr(name.size() - 8) == ".secrets") return true;
  // Bundler's settings, which hold the credentials of gem servers.
  return name == "config" && path.size() >= 15 && path.substr(path.size() - 15) == "/.bundle/config";
}

std::string mask_credential_text(std::string_view text, std::string_view path) {
  const bool pgpass = path.size() >= 11 && path.substr(path.size() - 11) == "pgpass.conf";
  std::vector<std::string> masked = redact_lines(text);
  size_t number = 0;
  return map_lines(text, [&](std::string_view line) -> std::string {
    std::string shown = number < masked.size() ? masked[number] : std::string(line);
    ++number;
    std::string_view trimmed = trim_unicode_space(line);
    if (shown != line || trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return shown;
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
  });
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
