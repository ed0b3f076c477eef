#pragma once
// The judgements of keys and values that the readers of the agent's masking
// share (the line reader of masking.h, the command-line reader of
// mask_commands.h, the one pass of mask_tokens.h): whether a key names a
// secret, whether a value is a placeholder or names where a secret comes
// from, how a shell reads a word of a command line, and whether a value is
// shaped like a generated credential. The words they go by are tables of
// mask_rules.h.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// The words are tables of mask_rules.h: secret_key_words,
// secret_key_endings, password_words, pass_words, pass_over_words,
// pass_on_words, plain_key_kinds, and secret_source_words (a last word that
// makes the key name where a secret comes from, "PASSWORD_FILE").
bool is_secret_key(std::string_view key);

// A key's words, lower-cased: split at '_', '-', '.', ':', blanks (control
// characters too) and camelCase, as is_secret_key splits them. Capitals of
// Latin-1, Latin Extended-A's "Ł" and Cyrillic are lowered too, so that
// "HASŁO" and "ПАРОЛЬ" are "hasło" and "пароль".
std::vector<std::string> key_words(std::string_view key);
// Whether a word before a last word "key" makes it a key of something other
// than a secret: a table's, a map's, the keyboard's, a public key
// (plain_key_kinds).
bool plain_key_kind(std::string_view word);
// Whether a key names the key of a thing that is no secret ("next_key",
// "THEME_KEY"): a last word "key" after a word that is neither of
// plain_key_kinds nor of crypto_key_kinds, the key holding no word of a
// secret key and naming none without its last word.
bool key_of_a_thing(std::string_view key);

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
// Whether an option's value holds nothing to mask: a word of plain_values
// ("--smtp-auth=none"), a usage's name for it ("--kms-key=KMS_KEY"), or,
// given `separate` from its option, a small word of prose ("--smtp-auth to
// limit") or an address of mail.
bool option_value_holds_nothing(std::string_view text, const CommandValue& value, bool separate);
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

// The closing `quote` at or after `from` on the line (a backslash escapes
// the next character inside double quotes), or npos; `search` remembers a
// quote found unclosed, so that it is not looked for over the same line
// again.
size_t closing_quote_of(std::string_view text, size_t from, char quote, QuoteSearch& search);

// Where a value shaped like a generated credential that starts at `at`
// ends, or 0: a run from the base64 or base64url alphabet (its parts joined
// by '.', '~' or '=' padding inside, to its end with its padding) of at
// least 20 letters and digits of all three kinds, or 30 of two
// (hexadecimal: 32, without dashes, which make an id), whose kinds change
// often, with no long run of one kind (words, constants) and a high
// entropy; not where each of its parts reads as a name of code
// ("DisplGrScale-1+DisplGrX", "ExtUtils/PL2Bat"). With `piece`, a '/'
// ends the run: a part of a path is judged alone. Not where its key or the word before it names a checksum, a
// digest, an integrity hash, a commit or another id, a public key or data
// (not_secret_context_words, not_secret_last_words); nor a hash of a
// checksum listing ("<hex>  file") or of Subresource Integrity
// ("sha384-…").
size_t generated_credential_end(std::string_view text, size_t at, bool piece = false);
// Where the run that generated_credential_end judges ends (its padding
// aside).
size_t credential_run_end(std::string_view text, size_t at, bool piece = false);

}  // namespace quarn::commands::codex
