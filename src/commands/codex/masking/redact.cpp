#include "commands/codex/masking/redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <mutex>

#include "commands/codex/masking/lines.h"
#include "commands/codex/masking/mask_engine.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_text.h"
#include "commands/codex/masking/mask_tokens.h"
#include "commands/codex/masking/mask_values.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/settings.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

using namespace mask_text;

namespace {

constexpr size_t kTruncateLimit = 262144;

bool holds_word(std::string_view text, WordList words) {
  std::string lower = ascii_lower(text);
  for (auto word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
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

bool is_credential_file_name(std::string_view name) {
  const std::vector<int> rows = file_name_matches(name);
  return !rows.empty() && file_name_rules()[static_cast<size_t>(rows.front())].kind == FileNameKind::Withhold;
}

bool is_credential_lines_name(std::string_view path) {
  // Source code and documents are read as code and prose
  // ("client_credentials.py", "credentials.7"), whatever their names say.
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    const std::string ending = ascii_lower(path.substr(dot + 1));
    for (std::string_view code : source_code_endings()) {
      if (ending == code) return false;
    }
  }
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
    // Two quoted texts, a user and a password ("\"app\" \"SCRAM-SHA-256$…\""
    // of a connection pooler's user list): the second.
    if (trimmed.size() >= 4 && trimmed.front() == '"') {
      const size_t first_end = trimmed.find('"', 1);
      size_t second = first_end == std::string_view::npos ? first_end : first_end + 1;
      while (second != std::string_view::npos && second < trimmed.size() && blank(trimmed[second])) ++second;
      if (second != std::string_view::npos && second < trimmed.size() && trimmed[second] == '"' &&
          trimmed.back() == '"' && trimmed.size() - second > 2 &&
          trimmed.find('"', second + 1) == trimmed.size() - 1) {
        const size_t at = static_cast<size_t>(trimmed.data() - line.data()) + second + 1;
        return std::string(line.substr(0, at)) + "[masked]" + std::string(line.substr(at + trimmed.size() - second - 2));
      }
    }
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

namespace {

// Whether a line is a line of a key's body or of the headers before it:
// base64 (16 characters or more), or a header ("Proc-Type: …", "Comment:
// …"), its blanks and a string's quotes and "\n" aside.
bool key_body_line(std::string_view line) {
  std::string_view t = trim_unicode_space(line);
  while (!t.empty() && quote_char(t.front())) t.remove_prefix(1);
  if (t.size() >= 2 && t.substr(t.size() - 2) == "\\n") t.remove_suffix(2);
  while (!t.empty() && (quote_char(t.back()) || t.back() == ',' || t.back() == '+' || t.back() == ')')) t.remove_suffix(1);
  const size_t colon = t.find(": ");
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) { return word_char(c) || c == '-'; })) {
    return true;  // a header of the armour
  }
  return t.size() >= 16 && std::all_of(t.begin(), t.end(), [](char c) { return b64_char(c) || c == '='; });
}

}  // namespace

std::optional<std::string_view> private_key_block_start(std::string_view line, std::string_view next) {
  auto end = private_key_start(line);
  if (!end) return std::nullopt;
  if (end->empty()) {
    // PuTTY's key file starts its line with its header.
    return trim_unicode_space(line).substr(0, 20) == "PuTTY-User-Key-File-" ? end : std::nullopt;
  }
  // The key's body on the same line, after its armour ("…-----\nMIIE…").
  const size_t armour = line.find("-----", line.find("BEGIN ") + 6);
  if (armour != std::string_view::npos) {
    std::string_view after = line.substr(armour + 5);
    while (after.substr(0, 2) == "\\n" || after.substr(0, 2) == "\\r" || (!after.empty() && blank(after.front()))) {
      after.remove_prefix(after.front() == '\\' ? 2 : 1);
    }
    size_t run = 0;
    while (run < after.size() && (b64_char(after[run]) || after[run] == '=')) ++run;
    if (run >= 16) return end;
  }
  return key_body_line(next) ? end : std::nullopt;
}

bool holds_private_key(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  for (size_t k = 0; k < lines.size(); ++k) {
    if (private_key_block_start(lines[k], k + 1 < lines.size() ? lines[k + 1] : std::string_view())) return true;
  }
  return false;
}

namespace {

// The cells of a line of comma-separated values ("a,\"b, c\",d"): where
// each starts and ends (its quotes included).
std::vector<std::pair<size_t, size_t>> csv_cells(std::string_view line) {
  std::vector<std::pair<size_t, size_t>> cells;
  size_t start = 0;
  bool quoted = false;
  for (size_t k = 0; k <= line.size(); ++k) {
    if (k < line.size() && line[k] == '"') quoted = !quoted;
    if (k == line.size() || (line[k] == ',' && !quoted)) {
      cells.emplace_back(start, k);
      start = k + 1;
    }
  }
  return cells;
}

}  // namespace

bool is_csv_name(std::string_view name) {
  return name.size() > 4 && ascii_lower(name.substr(name.size() - 4)) == ".csv";
}

std::string mask_csv_text(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::vector<bool> secret_columns;
  size_t header = lines.size();
  for (size_t k = 0; k < lines.size(); ++k) {
    if (trim_unicode_space(lines[k]).empty()) continue;
    header = k;
    for (const auto& [begin, end] : csv_cells(lines[k])) {
      std::string_view name = trim_unicode_space(lines[k].substr(begin, end - begin));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      secret_columns.push_back(!name.empty() && name.size() <= 64 && is_secret_key(name));
    }
    break;
  }
  const bool any = std::find(secret_columns.begin(), secret_columns.end(), true) != secret_columns.end();
  std::string rows;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) rows += '\n';
    const auto cells = k > header && any ? csv_cells(lines[k]) : std::vector<std::pair<size_t, size_t>>();
    if (cells.size() != secret_columns.size()) {
      rows.append(lines[k]);
      continue;
    }
    // A row of the header's cells: a cell of a column named for a secret
    // is masked.
    size_t copied = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
      if (!secret_columns[c] || cells[c].second == cells[c].first) continue;
      rows.append(lines[k].substr(copied, cells[c].first - copied));
      rows += "[masked]";
      copied = cells[c].second;
    }
    rows.append(lines[k].substr(copied));
  }
  return redact_text(rows);
}

std::optional<std::string> lone_key_text(std::string_view text, std::string_view path) {
  const std::string_view key = trim_unicode_space(text);
  if (key.size() < 32 || key.size() > 64 ||
      !std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  // A digest's, a commit's or an id's file keeps its digits: by a word of
  // its name ("image.sha256", "ORIG_HEAD", "machine-id") or its folder
  // ("/.git/", "/refs/").
  if (path.find("/.git/") != std::string_view::npos || path.find("/refs/") != std::string_view::npos) return std::nullopt;
  const size_t slash = path.rfind('/');
  for (const std::string& word : key_words(path.substr(slash == std::string_view::npos ? 0 : slash + 1))) {
    for (std::string_view plain : digest_file_words()) {
      if (word == plain) return std::nullopt;
    }
    for (std::string_view stem : {"sha", "md5", "sum", "hash", "digest"}) {
      if (word.find(stem) != std::string::npos) return std::nullopt;
    }
  }
  return std::string("[masked]");
}

bool is_env_like_name(std::string_view name) {
  if (!(name.substr(0, 4) == ".env" || (name.size() > 4 && name.substr(name.size() - 4) == ".env"))) return false;
  // A template of one, whose values are placeholders (".env.example",
  // "sample.env", ".env.dist"), is read as any other file.
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("._-");
    const std::string word = ascii_lower(rest.substr(0, cut));
    for (std::string_view example : env_template_words()) {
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

// Whether a member of the bridge's answers holds a name or a path (or a
// list of them): name_members.
bool names_a_file(std::string_view member) {
  for (auto name : name_members()) {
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
        for (std::string_view name : json_web_key_private_members()) member = member || it.key() == name;
        if (member) {
          it.value() = "[masked]";
          continue;
        }
      }
      // A member named with a word of secret_member_words is masked whatever it
      // holds; one named as a secret key (apiKey, auth, credentials, …)
      // unless it holds an object, whose members are judged one by one.
      if (holds_word(it.key(), secret_member_words()) || (!it.value().is_object() && is_secret_key(it.key()))) {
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
