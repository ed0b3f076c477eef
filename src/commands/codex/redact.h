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
// "[masked secret-like line]" when it holds no "="; every other line goes
// through mask_token_shapes. The lines are joined with single LFs (no line
// end after the last).
std::string redact_text(std::string_view text);

// Masks the well-known token shapes in a text, whatever the line says around
// them: GitHub tokens (ghp_, gho_, ghu_, ghs_, ghr_, github_pat_), Stripe
// keys (sk_live_, rk_live_), AWS access key ids (AKIA + 16), Slack tokens
// (xox?-), JSON Web Tokens, the token after "Bearer ", and the password of a
// URL's user part (scheme://user:PASSWORD@host). The prefix stays to say what
// was there: "ghp_[masked]", "[masked jwt]", "mysql://root:[masked]@host".
std::string mask_token_shapes(std::string_view text);

// Files whose whole content is a credential: never shown to the agent, only
// named by the scan. `.git-credentials`, `.netrc`, `_netrc`, `.pgpass`, and
// SSH private keys named id_rsa, id_dsa, id_ecdsa, id_ed25519 (with any
// suffix but ".pub").
bool is_credential_file_name(std::string_view name);
// Whether a text holds a private key: a PEM "-----BEGIN ... PRIVATE
// KEY-----" line (OpenSSH keys included) or a PuTTY key file.
bool holds_private_key(std::string_view text);
// A file of settings whose every value may be a secret: a name that starts
// or ends with ".env", ".npmrc" and ".pypirc".
bool is_env_like_name(std::string_view name);
// Such a file as the agent may see it: "NAME=[masked]" for every line with an
// "=" (an "export " before the name kept), "name: [masked]" for a "name:
// value" line; blank lines, comments and section headers as they are.
std::string mask_env_text(std::string_view text);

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
// order, `error` through redact_text (null when none), `tool` cut to its
// first 200 characters with its token shapes masked (mask_token_shapes), `ts` the current UTC time in RFC
// 3339 with "+00:00".
std::string audit_record(const std::string& tool, bool ok, const std::optional<std::string>& error);

// Appends an audit record and a line feed to codex_audit.jsonl in the
// application data folder (created owner-only, never through a link), with
// one write; every failure is ignored. Once the file would pass 10 MiB it
// becomes codex_audit.jsonl.1 (replacing the one before) and a new file is
// started.
void audit(const std::string& tool, bool ok, const std::optional<std::string>& error);

// The audit of a refused request (401, 403): written as audit() does while
// they come at most 10 a second; beyond that they are counted, and the count
// is written as one record ("{N} refused requests from {peer}") with the
// next refused request of a later second, or by flush_refused_audit().
void audit_refused(const std::string& route, const std::string& error, const std::string& peer);
void flush_refused_audit();

// The size at which the audit log is rotated, and the refused requests a
// second written one by one.
inline constexpr uint64_t kAuditRotateBytes = 10ull * 1024 * 1024;
inline constexpr int kRefusedPerSecond = 10;
inline constexpr size_t kAuditRouteChars = 200;

// An instant as RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", then ".mmm", ".uuuuuu"
// or ".nnnnnnnnn" (the shortest that is exact; nothing when whole seconds),
// then "+00:00".
std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds);

}  // namespace quarn::commands::codex
