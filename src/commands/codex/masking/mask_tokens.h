#pragma once
// The one pass over a text that masks the well-known token shapes: the rows
// of the table (mask_rules.h) read by the engine (mask_engine.h), with the
// command-line reader (mask_commands.h) and the shapes still judged by
// hand beside them.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::codex {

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
// they stand (a run of the base64 alphabet of high entropy, its parts
// joined by '.', '~' or inner padding masked whole; a run of hexadecimal
// digits only where a word on its line names a secret; not where a keep
// row holds it or a row finds a token in it, nor where the word before it
// names a checksum, a digest, a commit or another id, nor inside a web
// address; a path's parts each alone, "/srv/tmp.Kq7Rz2Lm9p/walk").
// With TokenPass::Names (a file's or folder's name, a path), only the rows
// of documented formats mask: no rule of randomness alone (generated
// credentials, tokens of unlisted services by their form), so that a
// temporary folder's name, a build folder's hash or a container's id stays.
enum class TokenPass { Text, Names };
std::string mask_token_shapes(std::string_view text, TokenPass pass = TokenPass::Text);

// The names mask_token_shapes looks for: the rows' names and words, the
// clients and commands of the command-line tables, and the fixed words the
// pass matches in place. Tests build hostile texts from them.
std::vector<std::string_view> token_rule_names();

}  // namespace quarn::commands::codex
