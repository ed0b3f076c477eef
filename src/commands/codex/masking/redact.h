#pragma once
// The tools' side of the agent's masking: a tool's answer masked member by
// member (redact_value), the files of credentials and of settings by their
// names, the audit log (codex_audit.jsonl, one JSON object per line) and
// the reader of a tool's required text argument. The masking of texts
// itself is masking.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace quarn::commands::codex {

// Credential files by name are rows of one table (file_name_rules in
// mask_rules.h, "Credential files by name"), read by one RE2::Set over the
// name (file_name_matches).
//
// Files whose whole content is a credential: never shown to the agent, only
// named by the scan: the first row the name matches withholds it.
// `.git-credentials`, `.netrc`, `_netrc`, `.pgpass`, `.htpasswd`,
// `.htdigest`, `.mylogin.cnf`, `.gitcookies`, `shadow` and their like, key
// files and key stores (names ending with ".key", ".p12", ".pfx", ".jks",
// ".keystore", ".ppk", ".keytab", ".kdbx": Rails' master.key, a server's
// TLS key), SSH private keys named id_* (but ".pub" and other names with a
// dot), and, unless a row below masks the file line by line, names of two
// words or more (split at '.', '_' and '-', a ".txt" aside) whose last word
// is "pass", "passwd", "password", "passphrase", "pwd", "token" or "secret"
// (".vault_pass", ".vault-token", "enc.pass", "db_password.txt"), or "key"
// after a word of a key kept apart ("private_key", "api_key"), and a name
// that is "password", "passphrase", "token", "secret" or "apikey" alone (as
// a secret of Kubernetes or Docker is mounted).
bool is_credential_file_name(std::string_view name);
// Files whose purpose is credentials, shown line by line with their
// secrets masked (mask_credential_text): any row that masks lines matches
// the path. `.curlrc`, `sasl_passwd`, `*.secrets` (rsyncd.secrets),
// `.passwd-s3fs`, `pgpass.conf`, yarn's `.yarnrc.yml`, `.my.cnf`, `.s3cfg`,
// `.boto`, `rclone.conf`, `.dockercfg`, `.npmrc`, `.pypirc` and more
// clients' settings, files named credentials (~/.aws/credentials,
// *_credentials.json), settings (not source code) named for credentials,
// secrets, passwords or tokens ("creds.json", "secrets.yml",
// "db-passwords.ini"), and by their folder Bundler's `.bundle/config`,
// `.docker/config.json`, `.kube/config`, gh's hosts.yml, a connection
// pooler's userlist.txt. Source code and documents (source_code_endings:
// "client_credentials.py") are none, whatever their names say.
// Takes the path (or the name).
bool is_credential_lines_name(std::string_view path);
// Such a file's lines masked by redact_lines; a line of two quoted texts
// (a connection pooler's user list: "\"app\" \"SCRAM-SHA-256$…\"") has the
// second masked inside its quotes; a line that leaves untouched
// (not blank, not a comment) has the value of a setting named as a key of
// any kind or a secret masked ("key = [masked]"), else the part after the
// user of its last word: "user:[masked]", "u%[masked]", pgpass's fifth
// field.
std::string mask_credential_text(std::string_view text, std::string_view path);
// Whether a line opens a private key: a PEM "-----BEGIN ... PRIVATE KEY"
// (OpenSSH keys included), an SSH2 "---- BEGIN ... PRIVATE KEY" or a PuTTY
// key file. Answers the text of the line that ends it (empty for PuTTY,
// whose key has no end line).
std::optional<std::string_view> private_key_start(std::string_view line);
// Whether a line opens a private key's block (private_key_start, followed
// by the key's body: on the same line after its armour, or on `next`, the
// line after it: base64 or the armour's headers; PuTTY's header starting
// its line). A line that names the armour as text, a key parser's constant
// ("\"-----BEGIN OPENSSH PRIVATE KEY-----\";"), opens none.
std::optional<std::string_view> private_key_block_start(std::string_view line, std::string_view next);
// Whether a text holds a private key's block: a key file, whose every line
// is withheld.
bool holds_private_key(std::string_view text);
// A file of comma-separated values by its name ("*.csv", any case).
bool is_csv_name(std::string_view name);
// Such a file as the agent may see it: masked by redact_text, and in each
// row with as many cells as its first line (the header), the cells of a
// column named for a secret (is_secret_key: "Password", "Secret access
// key", "Access key ID") masked whole ("[masked]").
std::string mask_csv_text(std::string_view text);
// A file that holds one pre-shared key in hexadecimal (32 to 64 digits
// alone, blanks and a line end aside): "[masked]". None for any other text,
// and for a digest's, a commit's or an id's file by a word of its name
// (digest_file_words: "image.sha256", "ORIG_HEAD", "machine-id") or its
// folder (".git", "refs").
std::optional<std::string> lone_key_text(std::string_view text, std::string_view path);
// A file of settings whose every value may be a secret: a name that starts
// or ends with ".env", but a template of one whose values are placeholders
// (a word "example", "sample", "template", "dist", "defaults" and their
// like in its name: ".env.example", "sample.env"), which is read as any
// other file. (.npmrc and .pypirc are judged line by line, by their keys.)
bool is_env_like_name(std::string_view name);
// Such a file as the agent may see it: "NAME=[masked]" for every line with an
// "=" (an "export " before the name kept), "name: [masked]" for a "name:
// value" line; blank lines, comments, section headers and lines with an
// empty value ("NAME=", "NAME=\"\"") as they are. Every line then held to
// the floor (hold_to_floor), as are those of mask_credential_text.
std::string mask_env_text(std::string_view text);

// Strings through redact_text; the value of an object member whose
// ASCII-lower-case name contains "password", "secret", "token", "accesskey"
// or "api_key" becomes the string "[masked]", whatever it was, and so does
// any other value but an object under a member named as a secret key
// (is_secret_key); the texts of members that hold names and paths ("name",
// "path", "localPath", "remotePath", the compared names, …) go through
// mask_name; arrays and other members are walked; null, booleans and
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
