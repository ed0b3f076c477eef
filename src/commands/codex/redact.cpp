#include "commands/codex/redact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <optional>
#include <cstdio>
#include <mutex>

#include "commands/codex/settings.h"
#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr std::array<std::string_view, 6> kLineWords = {"password", "secret", "token",
                                                        "api_key",  "apikey", "access_key"};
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

constexpr std::string_view kTokenPrefixes[] = {"github_pat_", "ghp_", "gho_", "ghu_", "ghs_", "ghr_",
                                               "sk_live_",    "rk_live_"};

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

// Calls fn(line) for every line of the text (split at LF, a CR before the LF
// dropped) and joins what it answers with single LFs, no line end after the
// last.
template <class F>
std::string map_lines(std::string_view text, F&& fn) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out.push_back('\n');
    first = false;
    out += fn(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

std::string mask_line(std::string_view line) {
  if (!holds_word(line, kLineWords)) return mask_token_shapes(line);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return "[masked secret-like line]";
  std::string out(trim_unicode_space(line.substr(0, eq)));
  out += "=[masked]";
  return out;
}

}  // namespace

std::string mask_token_shapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (boundary) {
      bool done = false;
      for (auto prefix : kTokenPrefixes) {
        if (!starts_with_at(text, i, prefix)) continue;
        size_t end = token_end(text, i + prefix.size());
        if (end - i - prefix.size() >= 8) {
          out.append(prefix);
          out += "[masked]";
          i = end;
          done = true;
        }
        break;
      }
      if (done) continue;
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
  if (name == ".git-credentials" || name == ".netrc" || name == "_netrc" || name == ".pgpass") return true;
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".pub") return false;
  for (std::string_view key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"}) {
    if (name.substr(0, key.size()) == key) return true;
  }
  return false;
}

bool holds_private_key(std::string_view text) {
  size_t at = 0;
  while ((at = text.find("-----BEGIN ", at)) != std::string_view::npos) {
    size_t eol = text.find('\n', at);
    std::string_view line = text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
    if (line.find("PRIVATE KEY-----") != std::string_view::npos) return true;
    at += 11;
  }
  return text.find("PuTTY-User-Key-File-") != std::string_view::npos;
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
      return mask_token_shapes(line);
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

std::string redact_text(std::string_view text) { return map_lines(text, mask_line); }

Json redact_value(Json value) {
  if (value.is_string()) return redact_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (auto& element : value) element = redact_value(std::move(element));
    return value;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (holds_word(it.key(), kMemberWords)) {
        it.value() = "[masked]";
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

std::string audit_record(const std::string& tool, bool ok, const std::optional<std::string>& error) {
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
  record["error"] = error ? Json(redact_text(*error)) : Json(nullptr);
  record["ok"] = ok;
  record["tool"] = mask_token_shapes(route);
  record["ts"] = rfc3339_utc(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
  return bridge_json_compact(record);
}

namespace {

std::mutex audit_mutex;

constexpr const char* kAuditFile = "codex_audit.jsonl";
constexpr const char* kAuditOlder = "codex_audit.jsonl.1";

// Appends one line (the audit mutex held). The file is opened without
// following a link; one that would pass the rotation size is renamed to the
// older name first.
void append_line(const std::string& line) {
  auto dir = app_data_dir();
  auto path = dir / kAuditFile;
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) + line.size() > kAuditRotateBytes &&
      st.st_size > 0) {
    if (::rename(path.c_str(), (dir / kAuditOlder).c_str()) != 0) return;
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
  std::string text = std::to_string(refused_window.collapsed) + " refused requests from " + refused_window.peer;
  refused_window.collapsed = 0;
  std::string line = audit_record("refused", false, text);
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

void audit_refused(const std::string& route, const std::string& error, const std::string& peer) {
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
    std::string line = audit_record(route, false, error);
    line.push_back('\n');
    append_line(line);
  } catch (...) {
  }
}

void flush_refused_audit() {
  try {
    std::lock_guard<std::mutex> lock(audit_mutex);
    write_collapsed();
  } catch (...) {
  }
}

}  // namespace quarn::commands::codex
