#pragma once
// Masking of what the bridge hands to the agent or writes to its audit log:
// lines and JSON members that look like they carry secrets. Also the audit
// log itself (codex_audit.jsonl, one JSON object per line) and the reader of
// a tool's required text argument.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace quarn::commands::codex {

// Each line (split at LF, a CR before the LF dropped) whose ASCII-lower-case
// form contains "password", "secret", "token", "api_key", "apikey" or
// "access_key" becomes "{text before the first =, trimmed}=[masked]", or
// "[masked secret-like line]" when it holds no "="; the lines are joined
// with single LFs (no line end after the last).
std::string redact_text(std::string_view text);

// Strings through redact_text; the value of an object member whose
// ASCII-lower-case name contains "password", "secret", "token", "accesskey"
// or "api_key" becomes the string "[masked]", whatever it was; arrays and
// other members are walked; null, booleans and numbers stay.
Json redact_value(Json value);

// The first 262,144 bytes as UTF-8 (invalid sequences, a character cut at the
// limit included, become U+FFFD), followed by "\n[truncated]" when the input
// was longer.
std::string truncate_bytes(std::string_view bytes);

// The text member `name` of the arguments, or Error "Missing `{name}`" when
// the arguments are no object or the member is missing or not a string.
std::string string_arg(const Json& args, const std::string& name);

// One audit record: {"error":…,"ok":…,"tool":…,"ts":…} compact, keys in that
// order, `error` through redact_text (null when none), `ts` the current UTC
// time in RFC 3339 with "+00:00".
std::string audit_record(const std::string& tool, bool ok, const std::optional<std::string>& error);

// Appends an audit record and a line feed to codex_audit.jsonl in the
// application data folder (created owner-only), with one write; every
// failure is ignored.
void audit(const std::string& tool, bool ok, const std::optional<std::string>& error);

// An instant as RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", then ".mmm", ".uuuuuu"
// or ".nnnnnnnnn" (the shortest that is exact; nothing when whole seconds),
// then "+00:00".
std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds);

}  // namespace quarn::commands::codex
