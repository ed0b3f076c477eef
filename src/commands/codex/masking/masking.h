#pragma once
// The masking of secrets in the texts the bridge hands to the agent: a text
// read line by line (redact_lines, redact_text, preview_lines), a file's
// name (mask_name) and one line under the floor alone (mask_whole_line).
// What is masked and what is kept is the table of mask_rules.h; the floor
// under every line is mask_floor.h.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::commands::codex {

// holds_secret_word and the floor's mask of a line: mask_floor.h.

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
// - a value compared with a secret's name ("if (db_pass !== \"x\")", "if
//   smtp_auth == 'x'", "\"x\".equals(keystorePass)"): the quoted literal,
//   not a word or a name of code ("cookie.key === 'string'"), nor a mode
//   compared with a kind of authentication ("if auth == 'basic'");
// - a quoted value in quotes escaped inside a quoted text (a line of code
//   in a notebook's JSON: "os.environ[\\\"KEY\\\"] = \\\"x\\\""): inside them;
// - a field's default after its type ("smtp_pass: str = Field(default=…)",
//   "val adminPass: String = \"x\""): the type and the default, unless the
//   default holds nothing (None, a reference, a call, a function);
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
// nor a package's path or scoped name ("node_modules/tough-cookie") or a
// path ("./helpers/x"). The key of a thing ("THEME_KEY", "orbitKey") keeps
// a name as its value, but not a passphrase of words ("granite-meadow-
// echo-55"), nor digits (four or more), a UUID or a value with signs
// ("3/77120/88214"): a service's key. Nor is a value a secret that is
// prose (three words or more, one of them a small word of English: "is
// honored only in the initrd"), an option or a usage's name for the value
// ("--location=…", "--kms-key=KMS_KEY"), signs alone (")."), a count of
// up to three digits for a pass, a signal or a least ("pass => 1"), a
// format's directive ("%p"), placeholders ("<name>=<value>"), a function
// ("lambda kv: …"), code computing it with short literals at most
// ("b\"\\x00\" * size"), a name given to an object's member ("self.key =
// keyfile"), or another key with no value ("luks.key=, rd.luks.key=");
// among settings parted by blanks ("auth=success cred=success") a bare
// value ends before the next. Pascal's and Go's ":=" give code ("CheckPass
// := Err_NoUser;", "sig := <-ch"). Under a section named for secrets, a
// key that says how or where ("helper = store", "username = ci") keeps
// its value, and a kind of authentication ("basicAuth:" of an interface's
// security schemes) opens no such section.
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
// redact_lines, but that no rule of randomness alone masks a part of it (a
// temporary folder's name, a build folder's hash, a container's id): only
// the token formats of the table's rows (TokenPass::Names). The same name
// gives the same mask alone, after a folder's path or after a control
// character.
std::string mask_name(std::string_view name);

// The floor alone on one line (a comment of a .env file): token shapes
// masked, then the whole line when it holds a word of holds_secret_word.
std::string mask_whole_line(std::string_view line);

// The names the rules of the masks look for: the words of the floor, the
// words and endings of secret keys, the calls, clients, commands and token
// prefixes of their tables, and the fixed words the rules match. Tests
// build hostile texts from them.
std::vector<std::string_view> masking_rule_names();

}  // namespace quarn::commands::codex
