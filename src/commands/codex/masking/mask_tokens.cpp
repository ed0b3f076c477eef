#include "commands/codex/masking/mask_tokens.h"

#include <algorithm>
#include <deque>

#include "commands/codex/masking/mask_commands.h"
#include "commands/codex/masking/mask_engine.h"
#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_text.h"
#include "commands/codex/masking/mask_values.h"
#include "util/base64.h"

namespace quarn::commands::codex {

using namespace mask_text;

namespace {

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

// Whether a run of the base64 alphabet is a path: a '/' in it, and parts
// between them that are folders' or files' names of small letters ("nix",
// "store", "bin"), two of them or one after the root, which a base64 text
// of random letters rarely holds. Its parts are then judged one by one.
bool path_run(std::string_view run) {
  if (run.find('/') == std::string_view::npos) return false;
  // From the root or the home folder, or two such names at least (a part
  // of small letters alone happens in base64 now and then).
  size_t names = run.front() == '/' || run.substr(0, 2) == "~/" ? 1 : 0;
  for (size_t k = 0; k < run.size();) {
    size_t end = run.find('/', k);
    if (end == std::string_view::npos) end = run.size();
    const std::string_view part = run.substr(k, end - k);
    size_t letters = 0;
    bool plain = !part.empty() && part.size() <= 24;
    for (char c : part) {
      letters += c >= 'a' && c <= 'z';
      plain = plain && ((c >= 'a' && c <= 'z') || ascii_digit(c) || c == '.' || c == '_' || c == '-');
    }
    if (plain && letters >= 2 && ++names >= 2) return true;
    k = end + 1;
  }
  return false;
}

// The end of a web address's path starting at `at`.
size_t address_end(std::string_view text, size_t at) {
  while (at < text.size() && std::string_view(" \t\"'<>`)]}|\\").find(text[at]) == std::string_view::npos) ++at;
  return at;
}

}  // namespace

std::string mask_token_shapes(std::string_view text, TokenPass pass) {
  const bool names = pass == TokenPass::Names;
  // The rows of the table (mask_rules.h) find the tokens, web addresses'
  // passwords and other shapes; the reader of command lines
  // (mask_commands.h), HTTP basic credentials, base64 private keys and
  // generated credentials below are still judged by hand and run in the
  // same pass, a command line's password first.
  const RuleMatches rules = match_rules(text, names);
  const std::vector<RuleSpan>& spans = rules.spans();
  size_t next_span = 0;
  std::string out;
  out.reserve(text.size());
  CommandLineReader commands(text);  // what was named in each command
  size_t address_until = 0;  // the end of the web address the scan is in
  std::deque<std::pair<size_t, size_t>> parts;  // generated credentials among a path's parts, ahead
  size_t judged_until = 0;  // the end of the last run judged as a generated credential
  size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (i >= address_until && starts_with_at(text, i, "://")) address_until = address_end(text, i);
    if (text[i] == ';' || text[i] == '|' || text[i] == '&' || text[i] == '\n') commands.end_command(i);
    if (boundary) {
      if (size_t n = commands.own_password_at(i, out)) {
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
      if (size_t n = commands.option_password_at(i, out)) {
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
      // keep row holds it); a path's parts each alone. Names and paths are
      // masked by the rows alone.
      if (!names && b64_char(text[i]) && (i == 0 || !b64_char(text[i - 1])) && i >= address_until && i >= judged_until) {
        const size_t run_end = credential_run_end(text, i);
        // A run is judged once, whatever its joined parts (a part after a
        // '.' starts no run of its own); one a row finds a token in is the
        // row's.
        judged_until = run_end;
        const bool row_inside = next_span < spans.size() && spans[next_span].anchor < run_end;
        if (row_inside) {
          // The row masks its token where the scan gets there.
        } else if (path_run(text.substr(i, run_end - i))) {
          for (size_t p = i; p < run_end;) {
            size_t part_end = p;
            while (part_end < run_end && text[part_end] != '/') ++part_end;
            if (part_end > p) {
              if (size_t end = generated_credential_end(text, p, true); end && !rules.kept(p, p, end)) {
                parts.emplace_back(p, end);
              }
            }
            p = part_end + 1;
          }
        } else if (size_t end = generated_credential_end(text, i); end && !rules.kept(i, i, end)) {
          out += "[masked]";
          i = end;
          continue;
        }
      }
    }
    while (!parts.empty() && parts.front().first < i) parts.pop_front();
    if (!parts.empty() && parts.front().first == i) {
      out += "[masked]";
      i = parts.front().second;
      parts.pop_front();
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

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

}  // namespace quarn::commands::codex
