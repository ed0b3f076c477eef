#pragma once
// Masking of what the bridge hands to the agent or writes to its audit log:
// lines and JSON members that look like they carry secrets. Also the audit
// log itself (codex_audit.jsonl, one JSON object per line) and the reader of
// a tool's required text argument.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace quarn::commands::codex {

// Whether a key names a secret: its letters (lower-cased, without '_', '-',
// '.' and blanks) hold "password", "secret", "token", "apikey", "accesskey"
// or "privatekey", or its last word (split at those signs and at
// camelCase) is "pass", "passwd", "pwd", "auth", "authorization",
// "credential" or "credentials". "DB_PASSWORD", "x-api-key", "clientSecret",
// "basicAuth" and "pass" do; "bypass" and "author" do not.
bool is_secret_key(std::string_view key);

// The lines of a text (split at LF, a CR before the LF dropped) with their
// secrets masked. Only values are masked; the key and the rest of the line
// stay:
// - "KEY = value" (also "export KEY=…", "a.b.key=…", "?key=…"): the text
//   before the '=', trimmed, then "=[masked]"; a TOML multi-line string or
//   array, or a line ending with '\', takes the lines up to its end along;
// - "key: value", "\"key\": \"value\"", "'key' => value": the value alone
//   ("[masked]", inside its quotes when quoted); a value left for the next
//   line is masked there (all of it when indented below the key), a YAML
//   block scalar ("key: |", "key: >-") is masked whole, while an object or
//   a nested mapping is judged key by key;
// - XML: <key>value</key> (over several lines too), and an element whose
//   key= or name= attribute names a secret (its value= and its content);
// - PEM blocks (the lines between BEGIN and END);
// - the token shapes of mask_token_shapes, anywhere.
// A key is a secret by is_secret_key; it must stand on its own (a path such
// as "/srv/token/x" or a name such as "secret.txt:" holds no key), so a
// line that merely names a file keeps its text.
std::vector<std::string> redact_lines(std::string_view text);
// redact_lines joined with single LFs (no line end after the last).
std::string redact_text(std::string_view text);

// Masks the well-known token shapes in a text, whatever the line says around
// them: GitHub and GitLab tokens (ghp_, gho_, ghu_, ghs_, ghr_, github_pat_,
// glpat-), OpenAI-style keys (sk-, sk-proj-), Stripe keys (sk_live_,
// rk_live_), AWS access key ids (AKIA + 16), Google API keys (AIza + 35),
// Slack tokens (xox?-), JSON Web Tokens, the credentials after "Bearer " and
// after "Basic " (base64 of "user:password"), the inside of a PEM block
// written on one line, and the password of a URL's user part
// (scheme://user:PASSWORD@host). The prefix stays to say what was there:
// "ghp_[masked]", "[masked jwt]", "mysql://root:[masked]@host".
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
// or "api_key" becomes the string "[masked]", whatever it was, and so does
// any other value but an object under a member named as a secret key
// (is_secret_key); arrays and other members are walked; null, booleans and
// numbers stay.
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
// 3339 with "+00:00". Each text is cut so that its JSON form holds at most
// 1 KiB, "…" marking the cut.
std::string audit_record(const std::string& tool, bool ok, const std::optional<std::string>& error);

// Appends an audit record and a line feed to codex_audit.jsonl in the
// application data folder (created owner-only, never through a link), with
// one write; every failure is ignored. Once the file would pass 10 MiB it
// becomes codex_audit.jsonl.1, the older files moving up by one; the older
// files stay as far back as the last 10,000 tool calls reach (refused
// requests, calls of no tool, status requests and their counts do not
// count), at most eight of them.
void audit(const std::string& tool, bool ok, const std::optional<std::string>& error);

// The audit of what anyone may send many of: a refused request (401, 403),
// a call that names no tool, a status request without the token. Written as
// audit() does while they come at most 10 a second; beyond that they are
// counted, and the count is written as one record ("{N} refused, unknown or
// tokenless status requests from {peer}", tool "refused") with the next
// record of a later second, or by flush_refused_audit(). Status records do
// not count among the tool calls the rotation keeps.
void audit_throttled(const std::string& route, bool ok, const std::optional<std::string>& error,
                     const std::string& peer);
void flush_refused_audit();

// The size at which the audit log is rotated, the tool calls its files keep
// at least, the older files at most, the refused requests a second written
// one by one, and the limits of a record's texts.
inline constexpr uint64_t kAuditRotateBytes = 10ull * 1024 * 1024;
inline constexpr size_t kAuditKeptCalls = 10000;
inline constexpr int kAuditOlderFiles = 8;
inline constexpr int kRefusedPerSecond = 10;
inline constexpr size_t kAuditRouteChars = 200;
inline constexpr size_t kAuditFieldBytes = 1024;
// Tests: a smaller rotation size and number of calls kept (the defaults
// again with kAuditRotateBytes, kAuditKeptCalls).
void audit_limits_for_test(uint64_t rotate_bytes, size_t kept_calls);

// An instant as RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", then ".mmm", ".uuuuuu"
// or ".nnnnnnnnn" (the shortest that is exact; nothing when whole seconds),
// then "+00:00".
std::string rfc3339_utc(int64_t seconds, uint32_t nanoseconds);

}  // namespace quarn::commands::codex
