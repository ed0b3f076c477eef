#pragma once
// Masking of what the bridge hands to the agent or writes to its audit log:
// lines and JSON members that look like they carry secrets. Also the audit
// log itself (codex_audit.jsonl, one JSON object per line) and the reader of
// a tool's required text argument.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/codex/mask_floor.h"
#include "util/json.h"

namespace quarn::commands::codex {

// Whether a key names a secret. Its words (split at '_', '-', '.', ':',
// blanks and camelCase, an acronym before a word ending at its last
// capital: "AWSCredentials" is "aws", "credentials"; lower-cased) are
// looked at:
// - their letters together hold "password", "secret", "token", "apikey",
//   "accesskey", "privatekey", "passphrase", "passwd", "dbpass",
//   "signingkey", "encryptionkey", "accountkey", "masterkey", "keydata"
//   (client-key-data), "authkey", "loggedinkey", "noncekey" (the WordPress
//   keys), "dockerconfigjson", "dockercfg", "requirepass", "masterauth",
//   "httpbasic", "accesssignature", "authident" (yarn's npmAuthIdent),
//   "sessionid", "sessid" or "pswd", or end with "pwd";
// - the last word is "pass", "passwd", "pw", "pwd", "auth",
//   "authorization", "credential", "credentials", "salt", "sig", "bearer",
//   "oauth" or "cookie", or ends with "pass" ("smtppass"; not "bypass",
//   "compass" and their like); a last word "pass" after a word of a pass
//   over something ("renderPass", "firstPass") or, in small letters, after
//   a web server's module that hands a request on ("proxy_pass",
//   "fastcgi_pass") is none;
// - a word is a word for a password: "heslo", "passwort", "kennwort",
//   "haslo", "hasło", "contraseña", "contrasena", "пароль";
// - the last word is "key" after another word that is not a table's, a
//   map's, the keyboard's or a public key's ("JWT_KEY", "hmacKey",
//   "Jwt:Key", "APP_KEY"; not "primary_key", "sortKey", "shiftKey",
//   "public_key").
// "DB_PASSWORD", "x-api-key", "clientSecret", "basicAuth", "AUTH_SALT",
// "pass" and "db_pswd" do; "bypass", "author" and "key" do not.
bool is_secret_key(std::string_view key);

// holds_secret_word and the floor's mask of a line: mask_floor.h.

// Whether a value names where a secret is read from, as OpenSSL and its like
// write it: "env:NAME", "fd:3", "file:PATH" (not an address "file://…").
bool names_secret_source(std::string_view text);

// Whether a value is a placeholder that stands for a secret in an example
// rather than one: "<password>", "<your token>" (in angle brackets), runs
// of one repeated character ("xxxxxxxx", "XXXX-XXXX", "xxx:yyy", "****"),
// "your-api-key-here", "YOUR_TOKEN". A placeholder is not masked (but by
// the floor, on a line holding one of its words) and opens nothing for the
// lines after it.
bool placeholder_text(std::string_view text);

// Whether a shell's (or Spring's) expansion names where a value comes from:
// "$NAME", "${NAME}", "${NAME:-$OTHER}", "${NAME:?message}", "$(command)".
// One that holds a literal is a value: a default ("${NAME:-x}", "${NAME-x}",
// "${NAME:=x}", Spring's "${name:x}") or what echo or printf print
// ("$(echo x)").
bool shell_reference(std::string_view text);

// Whether a command reads a secret from its standard input: "sudo -S",
// "--password-stdin", "passwd --stdin", "smbpasswd -s", "--passphrase-fd
// 0", "-passin stdin", "--with-token", "--key-file=-", "kinit", "htpasswd
// -i" and their like. `command` is the command's text.
bool reads_secret_input(std::string_view command);

// The lines of a text (split at LF, a CR before the LF dropped) with their
// secrets masked. Values are masked, the keys and the rest of the line stay:
// - "KEY = value" (also "export KEY=…", "a.b.key=…", "?key=…",
//   "config['key'] = …", "$CFG->key = …"): the value (inside its quotes
//   when quoted; a bare value up to the line's end, or to the ';' or '&'
//   that ends its pair when the key follows one; a quoted value that a
//   command follows on a shell's line, "PASS=\"x\" cmd", alone); a TOML
//   multi-line string, a quoted value left open at the line's end (a
//   shell's $'…' too), or a line ending with '\', takes the lines up to
//   its end along; a bracketed value over several lines (a list, a dict, a
//   tuple, a call: "passwords = {") is judged member by member, its own
//   quoted literals masked (not a key before ':'), every line judged by
//   the same rules, so that a highlighter's "tokens = {" table of patterns
//   comes back as written;
//   a dotted key names a secret by its last piece, or by a last piece
//   "key", "pass", "pwd", "secret", "token", "salt", "psk", "auth" or
//   "credentials" after others ("vendor.key", not "primary.key");
// - "key: value", "\"key\": \"value\"", "'key' => value": the value alone
//   ("[masked]", inside its quotes when it is one quoted text, else all of
//   it up to the member's end); a value left for the next line is masked
//   there (all of it when indented below the key) when the key starts the
//   line's entry, not after a block's header ("if auth:", "class Cookie:",
//   "case \"invalid_key\":", which masks at most its own line), a YAML block scalar
//   ("key: |", "key: >-") and an object ("key": {…}, over several lines
//   too) are masked whole, while a nested mapping is judged key by key;
// - a call whose first argument is a secret key (define('KEY', value),
//   env('KEY', fallback), setenv(…)): its other arguments;
// - the connect and login calls of libraries and drivers that take a
//   secret by its place (ftp.login(user, 'x'), MySQLdb.connect(h, u, 'x'),
//   new PDO(dsn, u, 'x'), DriverManager.getConnection(url, u, "x"),
//   sql.Open("mysql", "u:x@tcp(h)/db"), redis.call("AUTH", "x"), …): the
//   quoted text in that place (a name or a call there stays); other calls
//   by what their names say: a credential's or a login's
//   (credentials.NewStaticV4(id, x, ""), new BasicAWSCredentials(id, x),
//   PlainCredentials(user, x), AzureKeyCredential(x)): the quoted texts
//   after the first, the id; a cryptographic one's (hmac.New(h,
//   []byte(x)), AES.new(x, mode), hash_hmac('sha256', data, x)): every
//   quoted text but an algorithm's name, also through a conversion;
// - an option of a command line ("--pass=\"a b\""): its value to its
//   own end as command_value reads it;
// - "name: KEY" or "key: KEY" naming a secret: the entry's "value";
// - a line "key value" of two words (a server's configuration), or of three
//   to five whose last but one is a secret key written as a setting's name
//   ("SetEnv DB_PASS x", "proxy_set_header X-Api-Key x;"): the last word;
// - an assignment inside a value ("Environment=SMTP_PASS=x LANG=C"): to the
//   next blank; a quoted value to its closing quote, before another
//   attribute or the end of an XML tag too;
// - the element after <key>…</key> or <name>…</name> naming a secret (a
//   property list, Hadoop's properties); the "default" or "value" of
//   something declared or entered for a secret (variable "db_password" {
//   default = … }); every value under the "data:" of a Kubernetes Secret;
// - XML: <key>value</key> (over several lines too), and an element whose
//   key= or name= attribute names a secret (its value= and its content);
// - private key blocks, PEM and SSH2 (the lines between BEGIN and END);
//   blocks of public material (PEM certificates and public keys, PGP
//   public key blocks: a keep row of the table) stay as written, but a
//   line of theirs that holds a word of holds_secret_word;
// - the values under a section named for secrets: a YAML or JSON key
//   ("secrets:", "credentials:") or an INI or TOML table ("[credentials]",
//   "[vault.credentials]");
// - the lines of a here-document given to a command that reads a secret
//   from its input (reads_secret_input: "passwd deploy <<EOF");
// - the token shapes of mask_token_shapes, anywhere;
// - in a text that holds a JSON Web Key ("kty"), its private members "d",
//   "p", "q", "dp", "dq", "qi", "k" and "oth";
// - a key "key" or "list" judged with the key of the section or object it
//   lies in ("Jwt": {"Key": …} as "Jwt_Key", cloud-init's "chpasswd:" and
//   its "list:").
// A masked value keeps the line's shape: the indentation, the blanks around
// the separator, the quotes and brackets of the value and what follows it
// stay ("  pass = 'x';" gives "  pass = '[masked]';", and a connection
// string keeps its other pairs; on a line the floor masks, only its
// template). Quoted texts joined to a value
// (Python's "a" "b", on the same line or starting the next lines) and a
// value in parentheses or brackets over several lines are masked with it.
// A key is a secret by is_secret_key; it must stand on its own (a run of
// key characters after a blank, a bracket, a quote, a sigil, a path's '/'
// or '\', a ':', an '=' or a control character). An empty value ("", '')
// is never masked; on a line without a word of holds_secret_word, neither
// is a value that holds no secret: a call or a member ("getAuth()",
// "inspect.signature"), a reference ("${NAME}", "${{ … }}"), a boolean, an
// address, a type after a member's ':' ("auth: AuthConfig;", "passphrase:
// Optional[bytes] = None"), a mode word after a key naming a kind of
// authentication ("credentials: \"include\"", "serverAuth"), a version
// ("^5.1.1"), numbers parted by dots (an object id), a constant's name
// ("HKEY_CURRENT_USER"), code computing it from its own variable ("pw = pw
// + c", "salt = bytes(memoryview(salt))"), a name after a quoted key or a
// subscript ("\"auth\": LOG_AUTH"), a format or a piece of text joined to
// names ("\"Basic %s\" % auth"), a tuple of names, and for the key of a
// thing ("next_key") a number or a computation. Nor is a key in code a
// secret's where it is one of several targets ("func, sig = sig", "a = pw =
// ''"), a field of a documentation comment (":param passphrase:"), a word
// that the word before it names otherwise ("# First pass: …"), the
// parameter of an arrow function ("token => {"), or HTML's accesskey="n";
// nor a package's path or scoped name ("node_modules/tough-cookie").
// Then the floor (hold_to_floor): a line holding a word of
// holds_secret_word is masked whole, as its indentation and "{text before
// its first '='}=[masked]" or "[masked secret-like line]", the text taken
// from the masked line, whatever its value (letters only, a placeholder, a
// reference, a call, nothing). A placeholder (placeholder_text) is never
// masked on other lines, and neither it nor an element named for a secret
// whose closing tag does not follow in the text opens anything for the
// lines after it.
std::vector<std::string> redact_lines(std::string_view text);
// redact_lines joined with single LFs (no line end after the last).
std::string redact_text(std::string_view text);
// The lines of a file's text as a preview shows them to the agent: masked by
// redact_lines, and once more as the bridge masks every answer's texts. The
// scan reports each line this changes.
std::vector<std::string> preview_lines(std::string_view text);

// A file's or folder's name, or a path, as the agent may see it: judged as
// one line whatever it holds (line ends and other control characters
// included, where they count as blanks), with the masks and the floor of
// redact_lines. The same name gives the same mask alone, after a folder's
// path or after a control character.
std::string mask_name(std::string_view name);

// The floor alone on one line (a comment of a .env file): token shapes
// masked, then the whole line when it holds a word of holds_secret_word.
std::string mask_whole_line(std::string_view line);

// Masks the well-known token shapes in a text, whatever the line says around
// them. The shapes are the rows of one table (mask_rules.cpp), read by one
// engine (mask_engine.h): services' tokens by their documented prefixes
// (GitHub, GitLab, npm, PyPI, OpenAI, Anthropic, Stripe, Slack, AWS,
// Google, Azure, Twilio, SendGrid, Mailgun, Shopify, Hugging Face,
// DigitalOcean, Docker Hub, Atlassian, Doppler, Databricks, Pulumi,
// Telegram and more), unlisted tokens by their form, JSON Web Tokens,
// bearer credentials, password hashes, one-line PEM private keys, a web
// address's password and the secrets of its query ("?key=", "&sig=",
// "&Signature="), web hooks, connect and client calls that take a password
// by its place (libcurl's CURLOPT_USERPWD, HTTP clients' basic
// credentials), password options of command-line tools, SQL that sets a
// password or a key, and the table's keep rows: placeholders, references,
// digests, commit and build ids, fingerprints, public keys and names of
// code are never masked by a row. A token is masked to its end (over '.',
// '+', '/', '~', URL-encoded bytes, a checksum after its '=' padding). The
// prefix stays to say what was there: "ghp_[masked]", "[masked jwt]",
// "mysql://root:[masked]@host".
// The table's "Command lines" rows take these passwords of command lines,
// each value read as a shell reads a word (in its quotes, escaped quotes
// too; a quote left open runs to the line's end), a value that names where
// the secret comes from kept by the keep rows ("$VAR", "%VAR%", a
// placeholder, "env:NAME", "fd:N", "file:PATH", "stdin"): OpenSSL's
// "pass:X", "sshpass -p X", "net use … \\host\share X", positional
// passwords ("rabbitmqctl add_user u X", "rabbitmqctl change_password u X",
// "net user u X", "dscl . -passwd /Users/u X"; MinIO's "mc alias set" has
// its own row), Oracle's JDBC "oracle:thin:user/X@…", "htpasswd -b [file] user X" and the words after
// redis-cli's AUTH.
// Still written by hand beside the table, in the same pass (a command
// line's password first), where what stood earlier in the command or the
// text decides, or a word is judged by is_secret_key: the options of
// command lines ("--password X", "--password=X", a single-dash option named
// as a secret ("-storepass X"), "-u user:X", "-U user%X" (not an account
// and group), "-p X" after an option that named a user, "/p:X", a cookie,
// curl's "-E cert:X"), the password options of common clients named earlier
// in the same command ("-pX" of mysql, "-a X" of redis-cli, "docker login
// -p X", …), what echo or printf pipe into a command that reads a password
// from its input, a here-string to such a command, chpasswd's "user:X" (its input given anywhere in the text),
// Oracle's "user/X@db" (each argument of sqlplus and its like), a tool's
// "config" of a setting named as a secret, each value read by command_value
// to its own end; a value that names where the secret comes from stays),
// HTTP basic credentials ("Basic " and base64 of "user:password"), PEM private
// keys in base64, and values shaped like a generated credential wherever
// they stand (a run of the base64 alphabet of high entropy; a run of
// hexadecimal digits only where a word on its line names a secret; not
// where a keep row holds it, nor where the word before it names a
// checksum, a digest, a commit or another id, nor inside a web address).
std::string mask_token_shapes(std::string_view text);

// The names the rules of the masks look for: the words of the floor, the
// words and endings of secret keys, the calls, clients, commands and token
// prefixes of their tables, and the fixed words the rules match. Tests
// build hostile texts from them.
std::vector<std::string_view> masking_rule_names();
// The part of those names that mask_token_shapes looks for.
std::vector<std::string_view> token_rule_names();

// What the searches for the closing quotes of one text found, so that the
// values of a long line cost one pass over it.
struct QuoteSearch {
  size_t unclosed_from[2] = {std::string_view::npos, std::string_view::npos};
  size_t unclosed_to[2] = {0, 0};
};
// A value on a command line, read from `from` as a shell reads one word: a
// quoted part runs to its closing quote (a backslash escapes the next
// character, but inside single quotes), a backslash outside quotes escapes
// the next character (an escaped blank belongs to the value), and the word
// ends at a blank, a line end or one of ; & | < > ( ) ` outside quotes.
// `open` is a quote already open at `from` (the argument began with it
// before the value: 'pass:…', 'deploy%…'), else 0. A value that starts with
// an escaped quote (\"…\", a command line written inside a string) runs to
// the next escaped quote of its kind. Where a quote that opens the value is
// never closed, the value runs to the end of the line (`closed` false); a
// quote met later in the word and never closed ends the string the command
// line stands in, and the word with it.
// [begin, end) is the value inside the quotes that enclose it whole (they
// stay around its mask: "-p'[masked]'"), `next` where the line goes on.
struct CommandValue {
  size_t begin = 0, end = 0, next = 0;
  bool closed = true;
};
CommandValue command_value(std::string_view text, size_t from, char open, QuoteSearch& search);
// Whether a command-line value names where the secret comes from rather
// than holding it: an environment variable, a file or a descriptor as
// OpenSSL and its like write them, "stdin" or "-", a shell's expansion
// outside single quotes (shell_reference), a variable of the Windows shell
// ("%NAME%"), or a placeholder.
bool value_names_a_source(std::string_view text, const CommandValue& value);
// The quote that opens the argument whose first character is at `at` (a
// quote just before it, at an argument's start or after '=', '[' or ','):
// the `open` of command_value for a value in that argument ('pass:…',
// "--pass=…"), or 0.
char opening_quote(std::string_view text, size_t at);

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
// `.docker/config.json`, `.kube/config`, gh's hosts.yml.
// Takes the path (or the name).
bool is_credential_lines_name(std::string_view path);
// Such a file's lines masked by redact_lines; a line that leaves untouched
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
// Whether any line of a text opens a private key.
bool holds_private_key(std::string_view text);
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
