#include "commands/codex/redact.h"

#include <fcntl.h>
#include <time.h>

#include <array>
#include <cstdio>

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

std::string mask_line(std::string_view line) {
  if (!holds_word(line, kLineWords)) return std::string(line);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return "[masked secret-like line]";
  std::string out(trim_unicode_space(line.substr(0, eq)));
  out += "=[masked]";
  return out;
}

}  // namespace

std::string redact_text(std::string_view text) {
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
    out += mask_line(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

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
  Json record = Json::object();
  record["error"] = error ? Json(redact_text(*error)) : Json(nullptr);
  record["ok"] = ok;
  record["tool"] = tool;
  record["ts"] = rfc3339_utc(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
  return bridge_json_compact(record);
}

void audit(const std::string& tool, bool ok, const std::optional<std::string>& error) {
  try {
    std::string line = audit_record(tool, ok, error);
    line.push_back('\n');
    auto path = app_data_dir() / "codex_audit.jsonl";
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    // One write per record, so that concurrent appends stay whole lines.
    (void)util::write_all(fd.get(), line);
  } catch (...) {
  }
}

}  // namespace quarn::commands::codex
