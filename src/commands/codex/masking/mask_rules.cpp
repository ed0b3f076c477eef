#include "commands/codex/masking/mask_rules.h"

namespace quarn::commands::codex {

namespace {

// The pieces the patterns are built of.
//
// A token's characters to its end: letters, digits, '_', '-', '~' and
// URL-encoded bytes ("%3D", "%2F"), going on over a '.', '+' or '/' between
// them (a signature after its dot, base64's signs) and over '=' before more
// of them (a checksum after the padding), then its '=' padding.
const std::string kTokenChar = "(?:[A-Za-z0-9_~-]|%[0-9A-Fa-f]{2})";
const std::string kToken = kTokenChar + "+(?:[./+=]+" + kTokenChar + "+)*={0,3}";
// A base64 text with the '.' and '$' of password hashes.
const std::string kBase64 = "[A-Za-z0-9+/=.$]+";
// A word of a command line as a shell reads it: quoted parts (a backslash
// escapes inside double quotes), escaped characters and plain characters,
// up to a blank or an operator outside quotes.
const std::string kShellWord =
    "(?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`])+";
// A quoted literal of code, single or double quotes.
const std::string kQuoted = "(?:\"[^\"\\n]*\"|'[^'\\n]*')";
const std::string kQuotedSecret = "[\"']([^\"'\\n]+)[\"']";
// A literal of SQL: in single quotes (a doubled quote inside), in double
// quotes, or bare; the secret is what the quotes hold (three groups, or
// none for kSqlValue).
const std::string kSqlSecret = "(?:'((?:[^'\\n]|'')*)'|\"([^\"\\n]*)\"|([^\\s;,)'\"]+))";
const std::string kSqlValue = "(?:'(?:[^'\\n]|'')*'|\"[^\"\\n]*\"|[^\\s;,)'\"]+)";
// A web address's path.
const std::string kAddress = "[^ \\t\\n\"'<>`)\\]}|\\\\]+";
// Hexadecimal digits that stand alone (no letter or digit after them).
const std::string kHex = "[0-9A-Fa-f]+\\b";

MaskRule mask(std::string_view name, std::vector<std::string_view> keywords, std::string pattern, int group,
              size_t least) {
  MaskRule rule;
  rule.name = name;
  rule.keywords = std::move(keywords);
  rule.pattern = std::move(pattern);
  rule.secret_group = group;
  rule.min_length = least;
  return rule;
}

// A token whose prefix says what it is: the prefix stays, the run after it
// is masked when it holds at least `least` characters.
MaskRule prefixed(std::string_view name, std::vector<std::string_view> keywords, std::string prefix, size_t least,
                  const std::string& run = kToken) {
  return mask(name, std::move(keywords), prefix + "(" + run + ")", 1, least);
}

// A token whose documented prefix alone says what it is: masked from 6
// characters on when they hold a digit and a capital, or from 12 with a
// digit (a short token, a test's), else from `least` on ("glpat-example"
// is a word, "hf_gray_16" a name).
MaskRule short_prefixed(std::string_view name, std::vector<std::string_view> keywords, std::string prefix, size_t least,
                        const std::string& run = kToken) {
  MaskRule rule = prefixed(name, std::move(keywords), std::move(prefix), 6, run);
  rule.short_below = least;
  return rule;
}

MaskRule keep(std::string_view name, std::vector<std::string_view> keywords, std::string pattern, bool boundary = true,
              bool values = false) {
  MaskRule rule;
  rule.keeps_values = values;
  rule.name = name;
  rule.kind = RuleKind::Keep;
  rule.keywords = std::move(keywords);
  rule.pattern = std::move(pattern);
  rule.boundary = boundary;
  return rule;
}

// A keep row that keeps the secrets inside its span.
MaskRule keep_value(std::string_view name, std::vector<std::string_view> keywords, std::string pattern, bool boundary = true) {
  return keep(name, std::move(keywords), std::move(pattern), boundary, true);
}

// The words that name a secret: a run of hexadecimal digits is one only on
// a line that holds one of them.
const std::vector<std::string_view> kSecretNames = {"key", "secret", "token", "passw", "pwd", "pass", "auth", "credential",
                                                    "salt", "hmac", "signing", "signature", "cookie", "session", "private", "license"};

std::vector<MaskRule> build() {
  std::vector<MaskRule> rows;
  auto add = [&](MaskRule rule) { rows.push_back(std::move(rule)); };

  // ---- Tokens whose documented prefix says what they are. ----
  // GitHub: "ghp_" (classic personal), "gho_" (OAuth), "ghu_" (user to
  // server), "ghs_" (server to server), "ghr_" (refresh), each with 36
  // base62 characters whose last 6 are a CRC32; fine-grained personal
  // tokens "github_pat_", 22 characters, '_', 59 characters.
  add(short_prefixed("github-fine-grained-token", {"github_pat_"}, "github_pat_", 8));
  add(short_prefixed("github-token", {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}, "gh[pousr]_", 8));
  // GitLab: personal, project and group tokens "glpat-" (20 characters,
  // newer ones longer with a '.'-parted version and checksum), runner,
  // deploy, trigger, CI build, OAuth secrets, SCIM, feed, incoming mail and
  // agent tokens.
  add(short_prefixed("gitlab-token", {"glpat-"}, "glpat-", 20));
  add(short_prefixed("gitlab-other-token", {"glrt-", "gldt-", "glptt-", "glcbt-", "gloas-", "glsoat-", "glft-", "glimt-", "glagent-"},
               "gl(?:rt|dt|ptt|cbt|oas|soat|ft|imt|agent)-", 16));
  // npm: "npm_" and 36 base62 characters (a CRC32 in the last 6), letters
  // and digits alone ("npm_config_cache" is none).
  add(short_prefixed("npm-token", {"npm_"}, "npm_", 30, "[A-Za-z0-9]+\\b"));
  // PyPI: "pypi-" and a macaroon in base64 ("AgEIcHlwaS5vcmc…").
  add(prefixed("pypi-token", {"pypi-agei"}, "pypi-AgEI", 20));
  add(prefixed("pypi-macaroon", {"pypi-ag"}, "pypi-Ag", 50));
  // OpenAI: "sk-proj-", "sk-svcacct-", "sk-admin-" and the older "sk-"
  // keys; Anthropic's "sk-ant-api03-…" and "sk-ant-admin01-…" are "sk-"
  // keys too.
  add(short_prefixed("openai-project-key", {"sk-proj-"}, "sk-proj-", 20));
  add(short_prefixed("anthropic-key", {"sk-ant-"}, "sk-ant-", 20));
  add(prefixed("sk-key", {"sk-"}, "sk-", 20));
  // Stripe: secret and restricted keys of live and test mode, webhook
  // signing secrets. (Publishable keys "pk_" are public: see the keep
  // rows.)
  add(short_prefixed("stripe-key", {"sk_live_", "sk_test_", "rk_live_", "rk_test_"}, "[sr]k_(?:live|test)_", 8));
  add(short_prefixed("stripe-webhook-secret", {"whsec_"}, "whsec_", 16));
  // Slack: bot, user, app-level, refresh and configuration tokens
  // ("xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxe-", "xoxe.xoxp-"), app tokens
  // "xapp-".
  add(short_prefixed("slack-token", {"xox"}, "xox[0-9A-Za-z]-", 8));
  add(short_prefixed("slack-app-token", {"xapp-"}, "xapp-", 16));
  // Hugging Face: "hf_" and 34 letters; organisation keys "api_org_".
  add(prefixed("huggingface-token", {"hf_"}, "hf_", 30));
  add(prefixed("huggingface-org-key", {"api_org_"}, "api_org_", 30));
  // Shopify: admin API, custom app, private app and shared secrets:
  // prefix and 32 hexadecimal digits.
  add(short_prefixed("shopify-token", {"shpat_", "shpca_", "shppa_", "shpss_"}, "shp(?:at|ca|pa|ss)_", 16));
  // Google: OAuth client secrets "GOCSPX-", access tokens "ya29.", refresh
  // tokens "1//0…", API keys "AIza" and exactly 35 characters.
  add(short_prefixed("google-oauth-client-secret", {"gocspx-"}, "GOCSPX-", 16));
  add(prefixed("google-oauth-access-token", {"ya29."}, "ya29\\.", 20));
  add(prefixed("google-oauth-refresh-token", {"1//0"}, "1//0", 30));
  {
    MaskRule rule = prefixed("google-api-key", {"aiza"}, "AIza", 35, "[0-9A-Za-z_-]+");
    rule.max_length = 35;
    add(rule);
  }
  // DigitalOcean: personal, OAuth and refresh tokens, "_v1_" and 64
  // hexadecimal digits.
  add(short_prefixed("digitalocean-token", {"dop_v1_", "doo_v1_", "dor_v1_"}, "do[por]_v1_", 32));
  // Docker Hub: personal and organisation access tokens.
  add(short_prefixed("docker-hub-token", {"dckr_pat_", "dckr_oat_"}, "dckr_[po]at_", 16));
  // Atlassian: API tokens "ATATT3" (ending in '=' and an 8-digit
  // checksum, which the token's run takes along), Bitbucket app passwords
  // "ATBB".
  add(prefixed("atlassian-api-token", {"atatt3"}, "ATATT3", 50));
  add(prefixed("bitbucket-app-password", {"atbb"}, "ATBB", 28));
  // Doppler: service, personal, CLI, service account, SCIM and audit
  // tokens: "dp." kind '.' and 40 to 44 characters.
  add(prefixed("doppler-token", {"dp."}, "dp\\.(?:st|pt|ct|sa|scim|audit)\\.", 30));
  // Databricks: "dapi" and 32 hexadecimal digits (a "-2" and the like after
  // them for newer ones).
  add(prefixed("databricks-token", {"dapi"}, "dapi", 32, "[0-9A-Fa-f]+(?:-[0-9]+)?\\b"));
  // Pulumi: "pul-" and 40 hexadecimal digits.
  add(prefixed("pulumi-token", {"pul-"}, "pul-", 40, kHex));
  // Twilio: API key SIDs "SK" and 32 hexadecimal digits.
  add(prefixed("twilio-api-key", {"sk"}, "SK", 32, kHex));
  // Mailgun: "key-" and 32 hexadecimal digits.
  add(prefixed("mailgun-key", {"key-"}, "key-", 32, kHex));
  // SendGrid: "SG.", 22 characters of id, '.', 43 of secret.
  add(mask("sendgrid-key", {"sg."}, "SG\\.([A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,}(?:[./+][A-Za-z0-9_-]+)*={0,3})", 1, 1));
  // AWS: access key ids (long-term "AKIA", temporary "ASIA", service
  // bearer "ABIA", context "ACCA") and 16 capitals and digits.
  {
    MaskRule rule = mask("aws-access-key-id", {"akia", "asia", "abia", "acca"}, "(?:AKIA|ASIA|ABIA|ACCA)([A-Z0-9]{16})\\b", 1, 16);
    add(rule);
  }
  // Telegram: a bot token, the bot's number, ':' and 35 characters that
  // start with "AA".
  add(mask("telegram-bot-token", {":aa"}, "[0-9]{8,10}:(AA" + kToken + ")", 1, 35));
  // Azure: an app registration's client secret, 3 characters, a digit,
  // "Q~" and 31 or more.
  add(mask("azure-client-secret", {"q~"}, "[A-Za-z0-9_-]{3}[0-9]Q~([A-Za-z0-9_~.-]+)", 1, 30));
  // Mailchimp: 32 hexadecimal digits, "-us" and the data centre's number.
  add(mask("mailchimp-key", {"-us"}, "[0-9a-f]{32}-us[0-9]+\\b", 0, 1));
  // Twilio: the auth token (32 hexadecimal digits) given beside the
  // account's SID ("AC" and 32 hexadecimal digits, which stays).
  add(mask("twilio-auth-token", {"ac"}, "AC[0-9a-f]{32}[\"']?\\s*[,:]\\s*[\"']?([0-9a-f]{32})\\b", 1, 32));
  // More services' documented prefixes, each with its least length.
  add(prefixed("linear-key", {"lin_api_"}, "lin_api_", 20));
  add(prefixed("postman-key", {"pmak-"}, "PMAK-", 20));
  add(prefixed("sentry-token", {"sntrys_", "sntryu_"}, "sntry[su]_", 20));
  add(prefixed("grafana-token", {"glc_", "glsa_"}, "gl(?:c|sa)_", 20));
  add(prefixed("new-relic-key", {"nrak-"}, "NRAK-", 20));
  add(prefixed("planetscale-token", {"pscale_tkn_", "pscale_pw_"}, "pscale_(?:tkn|pw)_", 16));
  add(prefixed("supabase-token", {"sbp_", "sb_secret_"}, "(?:sbp|sb_secret)_", 20));
  add(prefixed("tailscale-key", {"tskey-"}, "tskey-", 16));
  add(prefixed("figma-token", {"figd_"}, "figd_", 20));
  add(prefixed("groq-key", {"gsk_"}, "gsk_", 20));
  add(prefixed("xai-key", {"xai-"}, "xai-", 20));
  add(prefixed("perplexity-key", {"pplx-"}, "pplx-", 20));
  add(prefixed("rubygems-key", {"rubygems_"}, "rubygems_", 20));
  add(prefixed("square-token", {"sq0atp-", "sq0csp-"}, "sq0(?:atp|csp)-", 16));
  add(prefixed("age-secret-key", {"age-secret-key-1"}, "AGE-SECRET-KEY-1", 20));
  add(prefixed("vault-token", {"hvs.", "hvb.", "hvr."}, "hv[sbr]\\.", 20));
  add(prefixed("heroku-key", {"hrku-"}, "HRKU-", 30));
  add(prefixed("notion-token", {"ntn_"}, "ntn_", 40));
  add(prefixed("netlify-token", {"nfp_"}, "nfp_", 30));
  add(prefixed("render-key", {"rnd_"}, "rnd_", 20));
  add(prefixed("buildkite-token", {"bkua_"}, "bkua_", 30));
  add(prefixed("circleci-token", {"ccipat_"}, "CCIPAT_", 30));
  add(prefixed("mapbox-secret-token", {"sk.eyj"}, "sk\\.eyJ", 20));
  add(prefixed("shippo-token", {"shippo_live_", "shippo_test_"}, "shippo_(?:live|test)_", 20));
  add(prefixed("pinecone-key", {"pcsk_"}, "pcsk_", 30));
  add(prefixed("replicate-token", {"r8_"}, "r8_", 30));
  add(prefixed("langsmith-key", {"lsv2_pt_", "lsv2_sk_"}, "lsv2_(?:pt|sk)_", 30));
  add(prefixed("brevo-key", {"xkeysib-", "xsmtpsib-"}, "x(?:keysib|smtpsib)-", 60));
  add(prefixed("contentful-token", {"cfpat-"}, "CFPAT-", 30));
  add(prefixed("dynatrace-token", {"dt0c01."}, "dt0c01\\.", 30));
  add(prefixed("adafruit-io-key", {"aio_"}, "aio_", 28, "[A-Za-z0-9]{28,40}\\b"));
  add(prefixed("typeform-token", {"tfp_"}, "tfp_", 30));
  add(prefixed("prefect-key", {"pnu_"}, "pnu_", 30));
  add(prefixed("flutterwave-key", {"flwseck"}, "FLWSECK(?:_TEST)?-", 20));
  add(prefixed("sonarqube-token", {"squ_", "sqp_", "sqa_"}, "sq[upa]_", 30));
  add(prefixed("jfrog-api-key", {"akcp"}, "AKCp", 60));
  add(prefixed("jfrog-reference-token", {"cmvmdgtuojaxoj"}, "cmVmdGtuOjAxOj", 30));
  add(prefixed("facebook-access-token", {"eaacedeose0cba"}, "EAACEdEose0cBA", 20));
  add(prefixed("frameio-token", {"fio-u-"}, "fio-u-", 30));
  // A token of a service not listed, by the form services give them: a
  // prefix of 2 to 8 small letters (with up to two more parts of small
  // letters and digits: "pat_v1_"), '_' or '-', then 24 or more letters and
  // digits that read as random ("ntn_…").
  {
    MaskRule rule = mask("unlisted-prefixed-token", {},
                         "[a-z]{2,8}(?:[_-][a-z0-9]{1,8}){0,2}[_-]([A-Za-z0-9]{24,}(?:[./+=]+" + kTokenChar + "+)*={0,3})(?:$|[^A-Za-z0-9_~%-])",
                         1, 24);
    rule.random = true;
    rule.stop_words = {"sha1=", "sha256=", "sha384=", "sha512=", "md5="};
    add(rule);
  }

  // ---- Credentials by the words around them. ----
  // A JSON Web Token: three base64url pieces parted by dots, the first
  // "eyJ" (a JSON object's "{\"").
  {
    MaskRule rule = mask("jwt", {"eyj"}, "eyJ[A-Za-z0-9_-]{7,}\\.[A-Za-z0-9_-]{2,}\\.(?:" + kToken + ")?", 0, 1);
    rule.replacement = "[masked jwt]";
    add(rule);
  }
  // HTTP's bearer credentials.
  // HTTP's bearer credentials: a b64token (letters, digits, "-._~+/", then
  // '=' padding) with a capital or a digit in it; not a web address after
  // the word ("Bearer https://…") nor a word ("the JWT bearer grant").
  add(mask("bearer-credentials", {"bearer"},
           "(?i:bearer) +([A-Za-z0-9._~+/-]*[A-Z0-9][A-Za-z0-9._~+/-]*=*)(?:$|[^A-Za-z0-9._~+/=:-])", 1, 1));
  // A crypt(3) password hash: "$id$" ("$$id$$" as a compose file doubles
  // it), then salt and hash with at least one more '$'; the "$id$" stays.
  add(mask("crypt-password-hash", {"$"},
           "(?:\\$\\$[a-z0-9-]{1,16}\\$\\$|\\$[a-z0-9-]{1,16}\\$)([A-Za-z0-9./+=,$-]*\\$[A-Za-z0-9./+=,$-]*)", 1, 20));
  // A password hash written "{SCHEME}base64" (LDAP, .htpasswd).
  add(prefixed("ldap-password-hash", {"{sha", "{ssha", "{md5", "{smd5", "{crypt", "{pbkdf2"},
               "\\{(?:S?SHA(?:256|512)?|S?MD5|CRYPT|PBKDF2)\\}", 8, kBase64));
  // A PEM block written on one line (as in a JSON string): what lies
  // between its two markers. (Certificates and public keys: see the keep
  // rows.)
  add(mask("pem-block-one-line", {"-----begin"}, "-----BEGIN [A-Z0-9 ]*-----([^\\n]*?)(?:-----END |$|\\n)", 1, 4));
  // A private key's armour named as text, without its key (a key parser's
  // constant, "\"-----BEGIN OPENSSH PRIVATE KEY-----\";"): the armour is
  // masked. (After the row above: a key on the line keeps its armour.)
  add(mask("private-key-armour", {"private key-----"}, "(-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----)", 1, 1));
  // OpenSSL's raw key in hexadecimal ("openssl enc -K …"; its "-iv"
  // stays).
  add(mask("openssl-raw-key", {"openssl"}, "openssl[^\\n]*?[ \\t]-K[ \\t]+([0-9A-Fa-f]+)", 1, 16));
  // ---- Calls and options that take a password by their place. ----
  // libcurl's "user:password" (PHP's curl_setopt, C's curl_easy_setopt,
  // an options array): the part after the user.
  add(mask("curl-userpwd", {"userpwd"},
           "CURLOPT_(?:PROXY)?USERPWD[\"']?\\s*(?:,|=>|=)\\s*[\"'][^\"':\\n]*:([^\"'\\n]+)[\"']", 1, 1));
  // libcurl's key passwords.
  add(mask("curl-key-password", {"passwd"}, "CURLOPT_(?:SSL)?(?:KEY|CERT)PASSWD[\"']?\\s*(?:,|=>|=)\\s*" + kQuotedSecret, 1, 1));
  // HTTP clients' basic and digest credentials given as user and password:
  // PHP (Laravel's withBasicAuth, Guzzle's 'auth' => [u, p]), Ruby
  // (basic_auth), Python (HTTPBasicAuth), Dart (HttpClientBasicCredentials),
  // R (httr's authenticate, httr2's req_auth_basic), Clojure (:basic-auth
  // ["u" "p"]), Haskell (applyBasicAuth "u" "p"), Java and C# builders
  // (setBasicAuth, BasicAuth). The user stays.
  add(mask("basic-auth-call", {"basic", "digest", "authenticate", "'auth'", "\"auth\""},
           "(?:with(?:Basic|Digest)Auth|basic_auth|basicAuth|BasicAuth|set_?[Bb]asic_?[Aa]uth|HTTP(?:Basic|Digest)Auth|"
           "HttpClient(?:Basic|Digest)Credentials|authenticate|req_auth_basic|applyBasicAuth|:basic-auth|"
           "['\"]auth['\"]\\s*=>)\\s*[(\\[]?\\s*(?:[A-Za-z_][A-Za-z0-9_.]*\\s*,\\s*)?" +
               kQuoted + "\\s*,?\\s*" + kQuotedSecret,
           1, 1));
  // Password options of command-line tools, to the end of the shell word:
  // gpg's "--passphrase", ssh-keygen's "-N" and "-P", wget's
  // "--http-passwd" and its like, mosquitto's "-P", cqlsh's "-p",
  // PsExec's and rdesktop's "-p", NcFTP's "-p", the FreeTDS and Sybase
  // clients' "-P", pdftk's "user_pw" and "owner_pw".
  add(mask("gpg-passphrase-option", {"--passphrase"}, "--passphrase(?:=|[ \\t]+)(" + kShellWord + ")", 1, 1));
  add(mask("ssh-keygen-passphrase", {"ssh-keygen"}, "ssh-keygen\\b[^\\n;&|]*?[ \\t]-[NP][ \\t]+(" + kShellWord + ")", 1, 3));
  add(mask("wget-password-option", {"passwd"}, "--(?:http|ftp|proxy)-passwd(?:=|[ \\t]+)(" + kShellWord + ")", 1, 1));
  add(mask("client-password-option", {"mosquitto_", "cqlsh", "psexec", "rdesktop", "ncftp", "sqsh", "bcp", "tsql", "isql"},
           "(?:mosquitto_(?:pub|sub|rr)|cqlsh|[Pp]s[Ee]xec(?:64)?(?:\\.exe)?|rdesktop|ncftp(?:put|get)?|sqsh|bcp|tsql|isql)\\b"
           "[^\\n;&|]*?[ \\t](?:-p|-P)[ \\t]+(" + kShellWord + ")",
           1, 1));
  add(mask("pdftk-password", {"pdftk"}, "pdftk\\b[^\\n;&|]*?[ \\t](?:user|owner)_pw[ \\t]+(" + kShellWord + ")", 1, 1));
  // wpa_passphrase SSID PASSPHRASE.
  add(mask("wpa-passphrase", {"wpa_passphrase"}, "wpa_passphrase[ \\t]+" + kShellWord + "[ \\t]+(" + kShellWord + ")", 1, 1));
  // Oracle's wallet: "mkstore … -createCredential ALIAS USER PASSWORD": the
  // password, not the alias.
  add(mask("mkstore-credential", {"mkstore"},
           "mkstore\\b[^\\n;&|]*?-(?:create|modify)Credential[ \\t]+" + kShellWord + "[ \\t]+" + kShellWord + "[ \\t]+(" +
               kShellWord + ")",
           1, 1));
  // MinIO's client: "mc alias set NAME URL ACCESS_KEY SECRET_KEY".
  add(mask("minio-alias-secret", {"mc "},
           "\\bmc[ \\t]+(?:alias[ \\t]+set|config[ \\t]+host[ \\t]+add)[ \\t]+" + kShellWord + "[ \\t]+" + kShellWord +
               "[ \\t]+" + kShellWord + "[ \\t]+(" + kShellWord + ")",
           1, 1));
  // A setting (a line of an environment file or YAML: "NAME=value",
  // "NAME: value") named in capitals ending in "_KEY" whose value is a UUID
  // or a word of small letters ("SENTRY_KEY=8f2c…", "MAILER_KEY=horsebattery"),
  // but a key of a table or an index, or a public key. (A constant of code,
  // "const STORAGE_KEY = 'todos'", is none.)
  {
    MaskRule rule = mask("key-setting-word-or-uuid", {"_key"},
                         "(?m:^)[ \\t]*(?:export[ \\t]+|-[ \\t]+)?[A-Z][A-Z0-9_]*_KEY(?:=|:[ \\t]+)[\"']?([a-z][a-z0-9-]{7,}|"
                         "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})[\"']?[ \\t]*(?:#[^\\n]*)?(?m:$)",
                         1, 8);
    rule.boundary = false;
    rule.stop_words = {"public_key", "primary_key", "sort_key", "partition_key", "foreign_key", "range_key", "hash_key",
                       "cache_key", "shift_key", "idempotency_key", "object_key", "s3_key", "map_key", "pub_key"};
    add(rule);
  }
  // Keys, tokens and signatures in a web address's query: "?key=…",
  // "&sig=…" (Azure's shared access signatures), "&Signature=…"
  // (CloudFront's and S3's signed addresses), "access_token", "api_key".
  {
    MaskRule rule = mask("url-query-secret", {"key=", "sig=", "signature=", "token=", "auth=", "secret=", "apikey="},
                         "[?&;](?i:key|sig|signature|x-amz-signature|x-goog-signature|x-amz-security-token|access_token|"
                         "api_key|apikey|api-key|auth|token|client_secret|secret)=([^=&#\\s\"'<>`][^&#\\s\"'<>`]*)",
                         1, 6);
    rule.boundary = false;
    add(rule);
  }
  // SQL that sets a password or a key: "IDENTIFIED BY x" of a statement
  // that creates, alters or grants to a user or connects ("IDENTIFIED WITH
  // plugin BY x" too; Oracle's "… REPLACE old" gives the old one after it),
  // SQLCipher's "PRAGMA key = x" (rekey, hexkey, hexrekey) and "ATTACH
  // DATABASE … KEY x". Prose ("identified by the") is none.
  const std::string sql_statement =
      "(?i:(?:create|alter)[ \\t]+(?:user|role|login)|grant|connect)\\b[^\\n;]*?[ \\t](?i:identified)[ \\t]+"
      "(?:(?i:with)[ \\t]+[^ \\t\\n]+[ \\t]+)?(?i:by|as)[ \\t]+";
  {
    MaskRule rule = mask("sql-identified-by", {"identified"}, sql_statement + kSqlSecret, 1, 1);
    rule.secret_alternatives = 3;
    add(rule);
  }
  {
    MaskRule rule = mask("sql-replace-old-password", {"replace"},
                         sql_statement + kSqlValue + "[ \\t]+(?i:replace)[ \\t]+" + kSqlSecret, 1, 1);
    rule.secret_alternatives = 3;
    add(rule);
  }
  {
    MaskRule rule = mask("sqlcipher-key", {"pragma"},
                         "(?i:pragma)[ \\t]+(?i:hexrekey|hexkey|rekey|key)[ \\t]*[=(][ \\t]*" + kSqlSecret, 1, 1);
    rule.secret_alternatives = 3;
    add(rule);
  }
  {
    MaskRule rule = mask("sql-attach-key", {"attach"}, "(?i:attach)\\b[^\\n;]*?[ \\t](?i:key)[ \\t]+" + kSqlSecret, 1, 1);
    rule.secret_alternatives = 3;
    add(rule);
  }
  // The password of a web address's user part: scheme://user:PASSWORD@host
  // (four characters or more: "https://a:b@…" of an example is none, nor
  // the word for it, "user:pass@"; not a repository's of CVS,
  // "cvs://:pserver:anoncvs@…").
  {
    MaskRule rule = mask("url-password", {"://"}, "://[^/ \\t\\n\"'<>?#`:]*:([^/ \\t\\n\"'<>?#`]+)@", 1, 4);
    rule.boundary = false;
    rule.stop_words = {":pserver:", ":ext:"};
    rule.not_placeholder_word = true;  // "http://user:pass@host" of an example
    add(rule);
  }
  // Web hooks whose address is their secret: Slack, Discord, Teams.
  add(prefixed("slack-webhook", {"hooks.slack.com/"}, "hooks\\.slack\\.com/(?:services|workflows|triggers)/", 1, kAddress));
  add(prefixed("discord-webhook", {"/api/webhooks/"}, "discord(?:app)?\\.com/api/webhooks/", 1, kAddress));
  add(prefixed("teams-webhook", {"webhook.office.com/", "outlook.office.com/"},
               "(?:webhook\\.office\\.com/webhookb2|outlook\\.office\\.com/webhook)/", 1, kAddress));

  // A key in a log line: after a level's word ("[DEBUG]", "INFO", "WARN"),
  // "key" alone ("Using Key=…", "loaded key: …", "signing with key=…"), a
  // value of 8 characters or more with a digit ("cache key=users:42", "sort
  // key: created_at" are none).
  {
    MaskRule rule = mask("log-key", {"key"},
                         "(?i:\\b(?:debug|info|notice|warn|warning|error|trace|verbose|fine)\\b)[^\\n]*?[ \\t\\[(](?i:key)"
                         "[ \\t]*[=:][ \\t]*[\"']?([A-Za-z0-9+/_.~-]{8,}={0,3})",
                         1, 8);
    rule.least_without_digit = 4096;
    add(rule);
  }
  // A time server's keys (chrony.keys, ntp.keys): "ID TYPE KEY", the key
  // after "HEX:" or "ASCII:", or bare with a digit in it ("1 SHA256 hashes"
  // is prose).
  {
    MaskRule rule = mask("time-server-key", {"hex:", "ascii:", " m ", "md5", "sha", "cmac", "rmd160"},
                         "(?m:^)[ \\t]*[0-9]{1,5}[ \\t]+(?:M|MD5|SHA1?|SHA224|SHA256|SHA384|SHA512|RMD160|AES128CMAC|AES256CMAC|"
                         "CMAC)[ \\t]+(?:(?:HEX|ASCII):([!-~]+)|([!-~]*[0-9][!-~]*))[ \\t]*(?m:$)",
                         1, 6);
    rule.boundary = false;
    rule.secret_alternatives = 2;
    add(rule);
  }
  // A SCRAM verifier (PostgreSQL's rolpassword, a connection pooler's user
  // list): "SCRAM-SHA-256$ITERATIONS:" stays, its salt and keys are masked.
  add(mask("scram-verifier", {"scram-sha-"},
           "SCRAM-SHA-(?:1|256|512)\\$[0-9]+:([A-Za-z0-9+/=]+\\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+)", 1, 8));

  // ---- What is kept: a span these match is never masked. ----
  // Text masked before.
  add(keep_value("masked-before", {"[masked"}, "\\[masked[^\\]\\n]*\\]", false));
  // Placeholders: a prefix and a run of one filler ("ghp_xxxxxxxx",
  // "AKIAXXXXXXXXXXXXXXXX", "sk-proj-********"), angle brackets
  // ("<password>"), "your-…" and "…-here".
  // (A token of one letter or digit repeated after its prefix,
  // "ghp_aaaa…", is no secret either: MaskRule's bounds.)
  add(keep_value("placeholder-filler", {},
           "[A-Za-z0-9_.-]{0,16}(?:x{6,}|X{6,}|\\*{6,}|0{6,}|#{6,}|\\.{6,})(?:$|[^A-Za-z0-9])"));
  add(keep_value("placeholder-angle-brackets", {"<"}, "[\"']?<[A-Za-z0-9 _.:/@-]+>[\"']?", false));
  add(keep_value("placeholder-your", {"your"}, "(?i:your)[-_ .][A-Za-z0-9_.-]*"));
  add(keep_value("placeholder-here", {"here"}, "[A-Za-z0-9_.-]+[-_.](?i:here)\\b"));
  // References: a shell's or a template's expansion names where a value
  // comes from ("${DB_PASS}", "$TOKEN", "%PASS%", "{{ secret }}").
  add(keep_value("shell-reference", {"$"},
           "\"?\\$(?:[A-Za-z_][A-Za-z0-9_]*|\\{[A-Za-z0-9_.\\[\\]]+(?::?[-=?+]\\$[^}\\n]*|:?\\?[^}\\n]*)?\\})\"?", false));
  add(keep_value("windows-variable", {"%"}, "\"?%[A-Za-z_][A-Za-z0-9_]*%\"?", false));
  add(keep_value("template-reference", {"{{"}, "[\"']?\\{\\{[^}\\n]*\\}\\}[\"']?", false));
  // Digests, checksums, commit and build ids: a run of hexadecimal digits
  // is no secret unless a word before it on its line names one ("SIGNING_KEY
  // = …"). Packed refs, "git submodule status", a vcpkg baseline, ELF build
  // ids, a lock file's "zh:" hashes, GPG fingerprints, ETags all stay.
  {
    MaskRule rule = keep("hexadecimal-digits", {}, "[0-9A-Fa-f]{32,}");
    rule.stop_words = kSecretNames;
    add(rule);
  }
  add(keep("gpg-fingerprint", {}, "(?:[0-9A-F]{4} {1,2}){9}[0-9A-F]{4}\\b"));
  // Key ids and fingerprints given to gpg to fetch or trust a key.
  add(keep("gpg-key-id", {"--recv-key", "--trusted-key", "--keyid", "--default-key"},
           "--(?:recv-keys?|trusted-key|keyid|default-key)(?:[ \\t]+(?:0x)?[0-9A-Fa-f]{8,40}\\b)+"));
  // A hashed host of OpenSSH's known_hosts: "|1|" salt "|" hash.
  // (Not on a line the floor masks, whose mask parts at the first '='.)
  {
    MaskRule rule = keep("hashed-known-host", {"|1|"}, "\\|1\\|[A-Za-z0-9+/]{27}=\\|[A-Za-z0-9+/]{27}=");
    rule.stop_words = {"password", "secret", "token", "api_key", "apikey", "access_key"};
    add(rule);
  }
  // minisign's public key: "RW" and 54 more characters of base64.
  add(keep("minisign-public-key", {"rw"}, "RW[A-Za-z0-9+/]{54}(?:$|[^A-Za-z0-9+/=])"));
  // Addresses of wallets, public by their purpose, where the line names a
  // currency or a donation: Bitcoin (legacy and bech32), Ethereum.
  add(keep("wallet-address", {"bitcoin", "btc", "eth", "wallet", "donat", "address", "crypto", "ltc", "monero"},
           "\\b(?:bc1[02-9ac-hj-np-z]{11,71}|[13][1-9A-HJ-NP-Za-km-z]{25,34}|0x[0-9A-Fa-f]{40})\\b"));
  // Security keys' algorithms of OpenSSH ("sk-ssh-ed25519@openssh.com").
  add(keep("openssh-algorithm", {"@openssh.com"}, "sk-(?:ssh|ecdsa)-[a-z0-9-]+@openssh\\.com"));
  // A name of C++ as the linker writes it ("_ZNKSt5ctypeIcE9do_narrowE…").
  {
    MaskRule rule = keep("mangled-name", {"_z"}, "_Z[A-Za-z0-9_]+");
    rule.bare_only = true;
    add(rule);
  }
  add(keep("subresource-integrity", {"sha"}, "sha(?:256|384|512)-[A-Za-z0-9+/]+={0,2}"));
  add(keep("nix-store-path", {"/nix/store/"}, "/nix/store/[0-9a-z]{32}-[^\\s/\"'`]*", false));
  // A name of code in camel case: words of small letters, each after a
  // capital, with acronyms and numbers of up to three between them
  // ("dnsAlpnH3JobWonWithoutRace").
  // A name of code: words of small letters (after a capital or not),
  // acronyms and numbers of up to four, '_' between them, two words at
  // least ("dnsAlpnH3JobWonWithoutRace", "TF2_SetPlayerPowerPlay",
  // "SetVariantPosVector3D"). It keeps a bare value only, never a token its
  // prefix names.
  {
    const std::string word = "(?:[A-Z]?[a-z]{2,}|[A-Z][a-z])", other = "(?:[A-Z0-9]{1,4}|_)";
    MaskRule rule = keep("code-name", {}, "(?:" + word + "|" + other + ")*" + word + other + "*" + word + "(?:" + word + "|" + other + ")*\\b");
    rule.bare_only = true;
    add(rule);
  }
  // Base64 of plain words, as settings carry lists ("FEATURE_FLAGS:
  // c2VhcmNoLGNoZWNrb3V0" is "search,checkout").
  {
    MaskRule rule = keep("base64-of-words", {}, "[A-Za-z0-9+/]{12,}={0,2}");
    rule.base64_of_words = true;
    add(rule);
  }
  // Data written in a web address ("data:image/png;base64,iVBOR…"): an
  // image's or a font's bytes.
  add(keep("data-address", {"data:"}, "data:[a-z]+/[A-Za-z0-9.+-]+(?:;[A-Za-z0-9-]+=[^;,\"'\\s]+)*;base64,[A-Za-z0-9+/=]+"));
  // A digest a call computes, written after it ("HMAC_SHA1(\"\", \"\") =
  // 0xfbdb…", "sha256(b\"abc\") == \"ba78…\""): its result, not a key.
  add(keep("call-result", {")"}, "\\)[ \\t]*(?:=|==|->|=>|is)[ \\t]*[\"']?(?:0x)?[0-9A-Fa-f]{16,}\\b"));
  // Public members of a JSON Web Key (its modulus, exponent, curve point,
  // id, certificate chain and thumbprints); the private ones ("d", "p", …)
  // are masked.
  add(keep("jwk-public-member", {"\"n\"", "\"e\"", "\"x\"", "\"y\"", "\"kid\"", "\"x5t", "\"x5c\""},
           "\"(?:n|e|x|y|kid|x5t|x5t#S256)\"\\s*:\\s*\"[A-Za-z0-9_+/=-]+\"|\"x5c\"\\s*:\\s*\\[\\s*\"[A-Za-z0-9+/=]+\"", false));
  // OAuth client ids are public: Google's "….apps.googleusercontent.com".
  add(keep("oauth-client-id", {"googleusercontent"}, "[0-9]+-[0-9a-z]+\\.apps\\.googleusercontent\\.com"));
  // SSH public keys.
  add(keep("ssh-public-key", {"ssh-", "ecdsa-"},
           "(?:ssh-(?:rsa|ed25519|dss)|ecdsa-sha2-nistp[0-9]+|sk-ssh-ed25519@openssh\\.com) AAAA[A-Za-z0-9+/]+={0,3}"));
  // Blocks of public material, BEGIN line to END line (or to the text's
  // end, where a preview cut the block): PEM certificates, public keys,
  // certificate requests and revocation lists, PGP public key blocks and
  // signatures. (Private keys' blocks are masked.)
  {
    MaskRule rule = keep("public-block", {"-----begin"},
                         "-----BEGIN (?:[A-Z0-9]+ )*(?:CERTIFICATE|PUBLIC KEY|PUBLIC KEY BLOCK|X509 CRL|CERTIFICATE REQUEST|"
                         "SIGNATURE|PARAMETERS)-----[ \\t\\r]*\\n(?:(?:[ \\t]*[^- \\t\\n][^\\n]*\\n|[ \\t\\r]*\\n)*?[ \\t]*-----END [A-Z0-9 ]*-----|"
                         // cut short by the preview: lines of base64 to the text's end
                         "(?:[A-Za-z0-9+/=]+[ \\t\\r]*\\n)*[A-Za-z0-9+/=]*\\z)",
                         false);
    rule.block = true;
    add(rule);
  }
  // The values of XML's signatures and encryption: signature and digest
  // values, certificates, encrypted data (its ciphertext), a public key's
  // modulus and exponent, over lines too.
  {
    MaskRule rule = keep("xml-signature-value", {"value>", "certificate>", "modulus>", "exponent>"},
                         "<(?:[A-Za-z0-9]+:)?(?:SignatureValue|DigestValue|CipherValue|X509Certificate|Modulus|Exponent)>"
                         "[A-Za-z0-9+/=\\s]*</(?:[A-Za-z0-9]+:)?(?:SignatureValue|DigestValue|CipherValue|X509Certificate|"
                         "Modulus|Exponent)>",
                         false);
    rule.block = true;
    add(rule);
  }
  // Public material: Stripe's publishable keys, PEM certificates and
  // public keys written on one line.
  add(keep("stripe-publishable-key", {"pk_live_", "pk_test_"}, "pk_(?:live|test)_[A-Za-z0-9]+"));
  add(keep("pem-public-one-line", {"-----begin"},
           "-----BEGIN (?:[A-Z0-9]+ )*(?:CERTIFICATE|PUBLIC KEY|PUBLIC KEY BLOCK|CRL|CERTIFICATE REQUEST|SIGNATURE|PARAMETERS)-----[^\\n]*?(?:-----END [A-Z0-9 ]*-----|$|\\n)",
           false));
  // Command lines
  // Passwords that command lines give in their own places. A value is read
  // as a shell reads a word: in double quotes (a backslash escapes), in
  // single quotes, in quotes escaped for the string the line stands in
  // (\"…\"), or bare; the quotes of a word quoted whole stay, a quote left
  // open runs to the line's end. A value that names where the secret comes
  // from is kept by the keep rows (references, placeholders, "env:NAME").
  {
    // What ends a word outside quotes, and the parts of a word.
    const std::string stop = "[\\s;&|<>()`]";
    const std::string end = "(?:" + stop + "|(?m:$))";
    const std::string part = "(?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`])";
    // A value: four groups, the first that took part is the secret. A bare
    // value's first character is none of `not_first` ("-": an option
    // stands there instead).
    auto value = [&](const std::string& not_first) {
      return "(?:\"((?:[^\"\\\\\\n]|\\\\.)*)(?:\"" + end + "|(?m:$))|'([^'\\n]*)(?:'" + end + "|(?m:$))|" +
             "\\\\\"((?:[^\\\\\\n]|\\\\[^\"\\n])*)(?:\\\\\"" + end + "|(?m:$))|" +
             "((?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`" + not_first + "])" + part + "*))";
    };
    const std::string word = part + "+";
    auto row = [&](std::string_view name, std::vector<std::string_view> keywords, std::string pattern, int alternatives) {
      MaskRule rule = mask(name, std::move(keywords), std::move(pattern), 1, 1);
      rule.secret_alternatives = alternatives;
      return rule;
    };
    // OpenSSL's "pass:VALUE" (-passin, -passout, apksigner's --ks-pass),
    // the whole argument quoted or its value.
    {
      MaskRule rule = row("openssl-pass-argument", {"pass:"},
                          "(?:\"pass:((?:[^\"\\\\\\n]|\\\\.)*)\"?|'pass:([^'\\n]*)'?|[ \\t(]pass:" + value("") + ")", 6);
      rule.boundary = false;  // the blank, parenthesis or quote before it is its own
      add(rule);
    }
    // sshpass -p VALUE.
    add(row("sshpass-password", {"sshpass"}, "sshpass[ \\t]+-p[ \\t]*" + value("-"), 4));
    // "net use [X:] \\host\share PASSWORD /user:NAME": the word after the
    // share, unless an option or the prompt's "*" stands there.
    add(row("net-use-password", {"net use"},
            "net[ \\t]+use[ \\t]+(?:" + word + "[ \\t]+){0,2}?\\\\\\\\" + part + "*[ \\t]+" + value("/*-"), 4));
    // Commands that take a password as a positional argument: "rabbitmqctl
    // add_user USER PASSWORD", "net user USER PASSWORD", "dscl . -passwd
    // /Users/x OLD NEW": the password and the words after it up to an
    // option; one quoted word is masked inside its quotes.
    {
      const std::string first = "(?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`/*-])" + part + "*";
      const std::string next = "(?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`/-])" + part + "*";
      const std::string alone = "[ \\t]*(?:[;&|<>()`\\n/-]|$)";
      add(row("positional-password", {"rabbitmqctl", "net user", "dscl"},
              "(?:rabbitmqctl[ \\t]+(?:add_user|change_password)|net[ \\t]+user|dscl[ \\t]+\\.[ \\t]+-passwd)[ \\t]+" + word +
                  "[ \\t]+(?:\"((?:[^\"\\\\\\n]|\\\\.)*)\"" + alone + "|'([^'\\n]*)'" + alone + "|(" + first + "(?:[ \\t]+" +
                  next + ")*))",
              3));
    }
    // Oracle's JDBC address "jdbc:oracle:thin:user/PASSWORD@…".
    add(row("oracle-jdbc-password", {"oracle:thin:", "oracle:oci:"},
            "oracle:(?:thin|oci):[A-Za-z0-9_$]+/([^@ \\t\"'/\\n]+)[@ \\t]", 1));
    const std::string rest = "[^;&|\\n]*";
    // "htpasswd -b [options] FILE USER PASSWORD", with "-n" "htpasswd -nb
    // USER PASSWORD": the options' letters may stand in any of their words
    // ("-b -c", "-nbB"); "-C" and "-r" take the word after them.
    {
      auto option = [&](const std::string& letters, const std::string& holds) {
        return "-" + letters + "*" + holds + "(?:" + letters + "*[Cr][ \\t]+" + word + "|" + letters + "*)";
      };
      const std::string all = "[A-Za-z]", no_n = "[A-Za-mo-z]";
      const std::string argument = "(?:\"(?:[^\"\\\\\\n]|\\\\.)*\"|'[^'\\n]*'|\\\\.|[^\\s\"'\\\\;&|<>()`-])" + part + "*";
      auto options = [&](const std::string& letters) { return "(?:[ \\t]+" + option(letters, "") + ")*"; };
      const std::string file_user = options(no_n) + "[ \\t]+" + option(no_n, "b") + options(no_n) + "[ \\t]+" + argument +
                                    "[ \\t]+" + argument + "[ \\t]+" + value("-");
      const std::string user_only =
          options(all) + "(?:[ \\t]+" + option(all, "(?:b" + all + "*n|n" + all + "*b)") + "|[ \\t]+" + option(all, "b") +
          options(all) + "[ \\t]+" + option(all, "n") + "|[ \\t]+" + option(all, "n") + options(all) + "[ \\t]+" +
          option(all, "b") + ")" + options(all) + "[ \\t]+" + argument + "[ \\t]+" + value("-");
      add(row("htpasswd-batch-password", {"htpasswd"}, "htpasswd(?:" + file_user + "|" + user_only + ")", 8));
    }
    // The words after AUTH in a command of redis-cli (and its forks keydb-cli
    // and valkey-cli), to the command's end: "AUTH PASSWORD", "AUTH USER
    // PASSWORD".
    add(row("redis-cli-auth", {"auth"},
            "(?:redis|keydb|valkey)-cli" + rest + "?[ \\t\"'(](?:AUTH|auth)[ \\t]+(?:\"((?:[^\"\\\\\\n]|\\\\.)*)\"[ \\t]*(?:[;&|\\n]|$)|"
            "'([^'\\n]*)'[ \\t]*(?:[;&|\\n]|$)|(" + word + "(?:[ \\t]+" + word + ")*))",
            3));
    // Values that name where a secret comes from: OpenSSL's and its like's
    // "env:NAME", "fd:N", "file:PATH", and "stdin".
    add(keep_value("secret-source", {"env:", "fd:", "file:", "stdin"},
                   "[\"']?(?:env:[A-Za-z_][A-Za-z0-9_.]*|fd:[0-9]+|file:(?:[^\\s\"'/]|/[^/\\s\"'])[^\\s\"']*|stdin)[\"']?" + end));
  }

  // ---- Values the line reader finds that hold no secret. ----
  // Read only for a value judged whole: a mask row's match inside one is
  // still masked ("$(openssl enc -k …)").
  auto whole_value = [&](std::string_view name, std::vector<std::string_view> keywords, std::string pattern,
                         std::vector<std::string_view> stop_words = {}) {
    MaskRule rule = keep_value(name, std::move(keywords), std::move(pattern), false);
    rule.whole_values = true;
    rule.stop_words = std::move(stop_words);
    add(std::move(rule));
  };
  // The name service's sources of a database ("passwd: files systemd").
  whole_value("name-service-sources", {"passwd", "shadow", "group"},
              "(?m)^[ \\t]*(?:passwd|shadow|gshadow|group|netgroup)[ \\t]*:[ \\t]+(?:(?:files|compat|db|systemd|sss|ldap|"
              "nis|nisplus|winbind|extrausers|cache|altfiles|usrfiles|hesiod|\\[!?[A-Za-z]+=[A-Za-z]+\\])[ \\t]*)+$");
  // A service's port and protocol ("kpasswd 464/tcp").
  whole_value("service-port", {"/tcp", "/udp", "/sctp", "/dccp"}, "\\b[0-9]{1,5}/(?:tcp|udp|sctp|dccp)\\b");
  // A key's file named by its path ("<privateKey>/path/to/private/key",
  // "private_key = $dir/private/cakey.pem"): two parts at least, from the
  // root, the home folder, the current one or a variable, of small letters
  // (a base64 secret that starts with '/' is no path), where the line names
  // a key, a file or a folder (a password is no path: "pass=/a1b2/c3d4").
  whole_value("key-file-path", {"key", "file", "path", "dir", "cert", "pwd", "home"},
              "(?:~|\\.{1,2}|\\$[a-z_][a-z0-9_]*|\\$\\{[A-Za-z_][A-Za-z0-9_]*\\})?(?:/[a-z0-9_.@-]+){2,}/?"
              "(?:$|[^A-Za-z0-9_.@+/=-])");
  // A value read from a command ("passwd=$(getent passwd \"$user\")"), not
  // one a command prints as written ("$(echo hunter2)", "<<<").
  whole_value("command-substitution", {"$("}, "[\"']?\\$\\((?:[^()\\n'\"]|'[^'\\n]*'|\"[^\"\\n]*\")+\\)[\"']?",
              {"echo", "printf", "print", "<<<"});
  // A usage's choice of words ("ssl.need.client.auth=true|false").
  whole_value("choice-of-words", {"|"},
              "\\b(?i:true|false|yes|no|on|off|none|required|optional|enabled|disabled)"
              "(?:\\|(?i:true|false|yes|no|on|off|none|required|optional|enabled|disabled))+\\b");
  // An address's optional account written as a usage's brackets
  // ("ftp://[user:pass@]proxy:port").
  add(keep_value("optional-account", {"@]"}, "\\[\\[?[A-Za-z0-9_.-]+\\]?\\[?:[A-Za-z0-9_.-]+\\]?@\\]", false));
  return rows;
}

}  // namespace

const std::vector<MaskRule>& mask_rules() {
  static const std::vector<MaskRule> rows = build();
  return rows;
}

// Credential files by name.
//
// Rows over a file's base name ("[^/]" for any character of it), or with
// whole_path over its path; the first row a name matches says whether it is
// withheld, so the rows that show a name ("id_rsa.pub") or mask it line by
// line stand before the rows of words they would otherwise meet.
namespace {

FileNameRule file_name(std::string_view name, FileNameKind kind, std::string pattern, bool whole_path = false) {
  return FileNameRule{name, std::move(pattern), kind, whole_path};
}

std::vector<FileNameRule> build_file_names() {
  using K = FileNameKind;
  std::vector<FileNameRule> rows;
  // Files that are a credential whole, by their exact names.
  rows.push_back(file_name("credential-file", K::Withhold,
                           "\\.git-credentials|\\.netrc|_netrc|\\.pgpass|\\.htpasswd|htpasswd|\\.htdigest|htdigest|"
                           "\\.mylogin\\.cnf|\\.gitcookies|\\.Xauthority|shadow|gshadow|shadow-|smbpasswd|\\.smbpasswd|"
                           "cookies\\.txt|\\.vault_password"));
  // Keys and key stores: Rails' master.key and credentials/*.key, a
  // server's TLS key, PKCS#12 and Java key stores, PuTTY keys, Kerberos key
  // tables, password databases (any case, a name before the ending).
  rows.push_back(file_name("key-store", K::Withhold,
                           "(?i:[^/]+(?:\\.key|\\.p12|\\.pfx|\\.jks|\\.keystore|\\.bks|\\.ppk|\\.keytab|\\.kdbx|"
                           "\\.htpasswd))"));
  // Public keys are shown, whatever their names say before ".pub".
  rows.push_back(file_name("public-key", K::Shown, "[^/]*\\.pub"));
  // SSH private keys: id_rsa, id_ed25519_sk, id_deploy and their like (a
  // name with a dot only after a key type's own name).
  rows.push_back(file_name("ssh-private-key", K::Withhold, "id_[^./]+|id_(?:rsa|dsa|ecdsa|ed25519)[^/]*"));
  // Settings of clients that hold credentials, masked line by line.
  rows.push_back(file_name("client-credentials", K::MaskLines,
                           "\\.curlrc|_curlrc|sasl_passwd|\\.passwd-s3fs|passwd-s3fs|pgpass\\.conf|rsyncd\\.secrets|"
                           "\\.yarnrc\\.yml|\\.yarnrc|\\.my\\.cnf|my\\.cnf|\\.s3cfg|\\.boto|boto\\.cfg|rclone\\.conf|"
                           "\\.dockercfg|\\.smbcredentials|\\.cifs|\\.ftppass|\\.wgetrc|\\.msmtprc|\\.fetchmailrc|"
                           "\\.netrc\\.gpg|\\.ovh\\.conf|\\.linode-cli|\\.databrickscfg|\\.terraformrc|"
                           "credentials\\.tfrc\\.json|\\.s3curl|\\.gsutil|winscp\\.ini|\\.lftprc|\\.esmtprc|\\.muttrc|"
                           "\\.authinfo|auth\\.json|\\.env\\.vault|\\.pypirc|\\.npmrc|userlist\\.txt"));
  rows.push_back(file_name("secrets-file", K::MaskLines, "[^/]*\\.secrets"));
  // The credentials of cloud and package clients by their names
  // (~/.aws/credentials, ~/.gem/credentials, ~/.cargo/credentials.toml,
  // application_default_credentials.json).
  rows.push_back(file_name("credentials-file", K::MaskLines,
                           "\\.?credentials|(?i:[^/]*(?:credentials\\.|_credentials|-credentials|credentials_)[^/]*)"));
  // Settings (no ending, or one of settings, not of source code) with a
  // word (split at '.', '_' and '-') for credentials, secrets, passwords or
  // tokens: "creds.json", "secrets.yml", "db-passwords.ini", "tokens.toml".
  {
    const std::string word = "(?:credentials?|creds|secrets|passwords|tokens)";
    rows.push_back(file_name("settings-named-for-secrets", K::MaskLines,
                             "(?i:(?:[^./]*[_-])?" + word + "(?:[_-][^./]*)?|(?:[^/]*[._-])?" + word +
                                 "(?:[._-][^/]*)?\\.(?:json|yml|yaml|toml|ini|conf|cfg|properties|xml|txt))"));
  }
  // Settings that hold credentials by their folder: Bundler's, Docker's,
  // kubectl's, GitHub's command line, hub, doctl.
  rows.push_back(file_name("settings-by-folder", K::MaskLines,
                           "(?s:.*)/(?:\\.bundle/config|\\.docker/config\\.json|\\.kube/config|gh/hosts\\.yml|"
                           "\\.config/hub|\\.config/doctl/config\\.yaml)",
                           true));
  // A file that is a secret whole, by its words (split at '.', '_' and '-',
  // a ".txt" at the end aside, any case): one word alone for a password or
  // a token (as a Kubernetes or Docker secret is mounted: "token",
  // "password"); the last of two words or more for one (".vault_pass",
  // ".vault-token", "enc.pass", "db_password.txt"); "key" after a word of a
  // key kept apart, in a name without a dot ("private_key", "api_key").
  rows.push_back(file_name("secret-alone", K::Withhold,
                           "(?i:[._-]*(?:password|passphrase|token|secret|apikey)[._-]*(?:\\.txt)?)"));
  rows.push_back(file_name("secret-by-last-word", K::Withhold,
                           "(?i:[^/]*[^./_-][._-]+(?:pass|passwd|password|passphrase|pwd|token|secret)[._-]*(?:\\.txt)?)"));
  rows.push_back(file_name("key-by-kind", K::Withhold,
                           "(?i:(?:[^./]*[_-])?(?:api|access|secret|private|master|signing|encryption|deploy)[_-]+key[_-]*)"));
  return rows;
}

}  // namespace

const std::vector<FileNameRule>& file_name_rules() {
  static const std::vector<FileNameRule> rows = build_file_names();
  return rows;
}

// The lists the hand-written readers consult. Each answers its rows in
// their order.

// Command lines.

// Clients that take a password (or key) in a short option, named by the
// start of their command ("ldap" for ldapsearch, ldapadd, …): the option's
// letters, and whether its value must be joined to it ("-pSECRET").
std::span<const PasswordOptions> password_option_clients() {
  static constexpr PasswordOptions rows[] = {
      {"mysql", "p", true},          {"mariadb", "p", true},       {"docker login", "p", false},
      {"podman login", "p", false},  {"nerdctl login", "p", false}, {"buildah login", "p", false},
      {"skopeo login", "p", false},  {"helm registry login", "p", false}, {"oras login", "p", false},
      {"oc login", "p", false},      {"cf login", "p", false},     {"az login", "p", false},
      {"redis-cli", "a", false},     {"keydb-cli", "a", false},    {"valkey-cli", "a", false},
      {"sqlcmd", "P", false},        {"bcp", "P", false},          {"osql", "P", false},
      {"isql", "P", false},          {"ldappasswd", "wsa", false},  {"ldap", "w", false},         {"mongo", "p", false},
      {"zip", "P", false},           {"unzip", "P", false},        {"7z", "p", true},
      {"rar", "p", true},            {"unrar", "p", true},         {"winrar", "p", true},
      {"cqlsh", "p", false},         {"rabbitmqadmin", "p", false}, {"ipmitool", "P", false},
      {"rdesktop", "p", false},      {"snmp", "AX", false},        {"openssl", "k", false},
      {"smbclient", "", false},      {"psexec", "p", false},       {"paexec", "p", false},
      {"ncftp", "p", false},         {"mosquitto_", "P", false},   {"vsql", "w", false},
      {"hdbsql", "p", false},        {"curl", "", false},          {"http ", "", false},
      {"https ", "", false},
  };
  return rows;
}

// Commands whose "-u" and "--user" name an account and a group, never a
// password ("docker run --user 1000:1000").
WordList account_commands() {
  static constexpr std::string_view rows[] = {"docker", "podman", "nerdctl", "buildah", "kubectl", "runuser",
                                              "chroot", "chown", "crictl", "singularity", "apptainer"};
  return rows;
}

// Oracle's clients, which take "user/password@database" (each with the
// blank after its name).
WordList oracle_clients() {
  static constexpr std::string_view rows[] = {"sqlplus ", "sqlldr ", "expdp ", "impdp ",
                                              "rman ",    "dgmgrl ", "exp ",   "imp "};
  return rows;
}

// What makes a command read a secret from its input: a row holds when the
// command's text holds its `option` and, where one is given, its
// `command` ("sudo" with " -S").
std::span<const SecretInputRow> secret_input_rows() {
  static constexpr SecretInputRow rows[] = {
      {"sudo", " -S"},           {"sudo", " --stdin"},       {"", "--password-stdin"},
      {"", "--with-token"},      {"passwd", "--stdin"},      {"passwd", " -s"},
      {"", "passphrase-fd 0"},   {"", "passphrase-fd=0"},    {"", "-passin stdin"},
      {"", "-passin fd:0"},      {"", "-pass stdin"},        {"", "key-file=-"},
      {"", "key-file -"},        {"", "password-file=/dev/stdin"}, {"", "password-file /dev/stdin"},
      {"", "kinit"},             {"htpasswd", " -i"},
  };
  return rows;
}

// Commands that, given as a command of their own ("passwd NAME"), read the
// new password from their input.
WordList secret_input_commands_alone() {
  static constexpr std::string_view rows[] = {"passwd"};
  return rows;
}

// Calls of libraries and drivers.

// The calls of standard libraries and database drivers that take a secret
// by its place among their arguments: the called name, the name that must
// stand before it ("ftplib" in ftplib.FTP, "MySQLdb" in MySQLdb.connect; any
// when empty), and the secret's place counted from 0 (-1: the last). A
// quoted text in that place is masked; a name or a call there is a
// reference and stays. `dsn` marks a data source name, of which only the
// password of its "user:PASSWORD@" is masked; `after_auth` the commands of
// a Redis client, whose texts after "AUTH" are masked.
std::span<const CallSecret> call_secrets() {
  static constexpr CallSecret rows[] = {
      // Python.
      {"login", "", 1}, {"FTP", "", 2}, {"FTP_TLS", "", 2}, {"connect", "MySQLdb", 2}, {"connect", "pymysql", 2},
      {"connect", "connector", 2}, {"connect", "mariadb", 2}, {"connect", "pymssql", 2}, {"connect", "ibm_db", 2},
      {"connect", "cx_Oracle", 1}, {"connect", "oracledb", 1}, {"connect", "", 3}, {"HTTPBasicAuth", "", 1},
      {"HTTPDigestAuth", "", 1}, {"HTTPProxyAuth", "", 1}, {"BasicAuth", "", 1}, {"DigestAuth", "", 1},
      {"simple_bind_s", "", 1}, {"simple_bind", "", 1}, {"bind_s", "", 1}, {"Connection", "ldap3", 2},
      {"Redis", "", 3}, {"StrictRedis", "", 3}, {"auth_password", "", 1}, {"pass_", "", 0}, {"new", "hmac", 0},
      {"Fernet", "", 0}, {"encode", "jwt", 1},
      // PHP.
      {"mysqli_connect", "", 2}, {"mysqli", "", 2}, {"mysql_connect", "", 2}, {"mysqli_real_connect", "", 3},
      {"real_connect", "", 2}, {"PDO", "", 2}, {"ftp_login", "", 2}, {"ssh2_auth_password", "", 2},
      {"ldap_bind", "", 2}, {"imap_open", "", 2}, {"oci_connect", "", 1},
      // Java and .NET.
      {"getConnection", "", 2}, {"NetworkCredential", "", 1}, {"createCredential", "", 2},
      {"createScramSha256Credential", "", 2}, {"createScramSha1Credential", "", 2}, {"createPlainCredential", "", 2},
      {"JedisPool", "", 4},
      // Go.
      {"Open", "sql", 1, true}, {"Open", "sqlx", 1, true}, {"Connect", "sqlx", 1, true}, {"Open", "mysql", 0, true},
      {"Login", "", 1}, {"PlainAuth", "", 2}, {"CRAMMD5Auth", "", 1}, {"Bind", "", 1}, {"SetBasicAuth", "", 1},
      // Rust (reqwest's request builder: the token; the user and Some(password)).
      {"bearer_auth", "", 0}, {"basic_auth", "", 1},
      // JavaScript.
      {"Sequelize", "", 2}, {"sign", "jwt", 1}, {"createHmac", "", 1}, {"createCipheriv", "", 1},
      {"createDecipheriv", "", 1}, {"auth", "", -1},
      // Ruby.
      {"new", "FTP", 2}, {"start", "SMTP", 4},
      // Redis commands sent as texts: redis.call("AUTH", …), r.execute_command, conn.Do, sendCommand([…]).
      {"call", "", 0, false, true}, {"execute_command", "", 0, false, true}, {"send_command", "", 0, false, true},
      {"sendCommand", "", 0, false, true}, {"Do", "", 0, false, true},
  };
  return rows;
}

// Methods of a stream or an emitter: they take data and events, not a key
// ("hmac.update('data')", "cipher.on('readable', …)"), whatever their
// object's name says.
WordList stream_methods() {
  static constexpr std::string_view rows[] = {"on",   "once",        "off",    "emit",           "write",  "end",
                                              "update", "digest",    "final",  "pipe",           "read",   "setEncoding",
                                              "setAutoPadding", "setAAD", "toString", "endswith", "startswith"};
  return rows;
}

// A word of a call's name or of the name before it that makes it a
// cryptographic call ("hmac.New", "AES.new", "createCipheriv"): every
// quoted text given to it but an algorithm's name is a key.
WordList crypto_call_words() {
  static constexpr std::string_view rows[] = {"hmac",       "hmac256",    "hmac384", "hmac512", "cipher",    "cipheriv",
                                              "decipheriv", "encrypt",    "decrypt", "fernet",  "secretbox", "aes"};
  return rows;
}

// A word of a call's name or of the name before it that makes it a
// credential's or a login's ("BasicAWSCredentials", "cy.login"): the
// quoted texts after the first are secrets.
WordList credential_call_words() {
  static constexpr std::string_view rows[] = {"credential", "credentials", "creds",  "login", "logon",
                                              "signin",     "password",    "passwd", "authenticator", "auth"};
  return rows;
}

// The last word of a credential's call that takes the secret alone when
// given one quoted text ("AzureKeyCredential", "client.login(token)").
WordList secret_alone_endings() {
  static constexpr std::string_view rows[] = {"credential", "credentials", "creds",  "key",   "token",
                                              "login",      "password",    "passwd", "secret"};
  return rows;
}

// Parts of a quoted argument of a cryptographic call that make it the name
// of an algorithm, a mode or an encoding ("sha256", "aes-256-cbc", "HS256",
// "utf8"), not a key.
WordList algorithm_name_parts() {
  static constexpr std::string_view rows[] = {"sha",   "md5",   "md4",    "aes",    "des",   "rsa",   "cbc",
                                              "gcm",   "ecb",   "ctr",    "cfb",    "ofb",   "chacha", "blake",
                                              "ripemd", "utf",  "hex",    "base64", "latin", "ascii", "binary",
                                              "hmac",  "hs256", "hs384",  "hs512",  "rs256", "es256", "rc2",
                                              "rc4",   "bf",    "seed",   "sm4",    "camellia", "cast5", "idea",
                                              "blowfish"};
  return rows;
}

// The words of keys.

// A key names a secret when its letters (lower-cased, without '_', '-', '.'
// and blanks) hold one of these.
WordList secret_key_words() {
  static constexpr std::string_view rows[] = {
      "password",    "secret",    "token",      "apikey",        "accesskey",   "privatekey",
      "passphrase",  "passwd",    "dbpass",     "signingkey",    "encryptionkey", "accountkey",
      "masterkey",   "keydata",   "authkey",    "loggedinkey",   "noncekey",    "dockerconfigjson",
      "dockercfg",   "requirepass", "masterauth", "httpbasic",   "accesssignature", "authident",
      "sessionid",   "sessid"};
  return rows;
}

// A key names a secret when its last word is one of these.
WordList secret_key_endings() {
  static constexpr std::string_view rows[] = {"pass",  "pw",  "pwd",    "auth",  "authorization",
                                              "credential", "credentials", "salt", "sig", "bearer",
                                              "oauth", "passwd", "cookie", "psk"};
  return rows;
}

// Words for a password in the interface's languages (Czech and Slovak,
// German, Polish, Spanish) and in Russian and Ukrainian: a key holding one
// as a word names a secret.
WordList password_words() {
  static constexpr std::string_view rows[] = {
      "heslo",      "passwort", "kennwort", "haslo", "has\xC5\x82o", "contrase\xC3\xB1" "a",
      "contrasena", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"};
  return rows;
}

// Words before a last word "key" that make it a key of something other than
// a secret: a database's or a map's key, a key of the keyboard, a public key.
WordList plain_key_kinds() {
  static constexpr std::string_view rows[] = {
      "primary", "foreign", "unique", "composite", "natural", "surrogate", "sort", "partition", "range", "hash",
      "shard", "row", "column", "cell", "table", "index", "lookup", "cache", "query", "mutation", "map", "dict",
      "object", "bucket", "s3", "file", "path", "url", "route", "nav", "menu", "tab", "page", "section", "list",
      "item", "node", "tree", "parent", "child", "children", "group", "field", "attr", "attribute", "prop", "label",
      "title", "text", "name", "id", "value", "type", "kind", "event", "action", "message", "msg", "error",
      "translation", "i18n", "locale", "lang", "language", "setting", "settings", "config", "option", "state",
      "store", "data", "public", "pub", "publishable", "site", "host", "idempotency", "dedupe", "dedup", "hot",
      "shortcut", "modifier", "meta", "ctrl", "control", "alt", "shift", "cmd", "command", "enter", "escape",
      "arrow", "react", "vue", "order", "with", "inputs", "properties", "property", "color", "colour", "sub",
      "encrypted", "wrapped", "ordering", "toggle", "accel", "keyboard", "press", "pressed", "recv", "trusted"};
  return rows;
}

// Words before a last word "key" that make it a key of cryptography or of a
// service, whatever its value looks like.
WordList crypto_key_kinds() {
  static constexpr std::string_view rows[] = {
      "jwt",     "hmac",    "app",     "signing", "sign",    "encryption", "encrypt", "crypt",  "crypto", "cipher",
      "aes",     "des",     "rsa",     "ecdsa",   "ed25519", "dsa",        "master",  "secret", "private", "priv",
      "api",     "access",  "auth",    "session", "cookie",  "license",    "licence", "client", "consumer", "shared",
      "preshared", "psk",   "ssh",     "gpg",     "pgp",     "tls",        "ssl",     "server", "service", "account",
      "admin",   "root",    "deploy",  "webhook", "hook",    "bot",        "captcha", "recaptcha", "stripe", "openai",
      "anthropic", "aws",   "gcp",     "azure",   "firebase", "sentry",    "mailgun", "sendgrid", "twilio", "pusher",
      "algolia", "license", "product", "serial",  "activation", "registration", "wifi", "wpa", "vpn", "otp", "totp",
      "mfa",     "recovery", "backup", "unlock",  "decrypt", "decryption", "salt",    "pepper", "hash",   "token"};
  return rows;
}

// Words before a last word "pass" that make it a pass over something (a
// renderer's, an algorithm's).
WordList pass_over_words() {
  static constexpr std::string_view rows[] = {"first", "second", "third", "last", "next", "final", "initial", "single",
                                              "multi", "double", "one", "two", "render", "shadow", "depth", "light",
                                              "lighting", "blur", "bloom", "geometry", "compute", "opaque", "forward",
                                              "deferred", "post", "pre", "main", "outline", "copy", "mask"};
  return rows;
}

// The modules of a web server that hand a request on: before a last word
// "pass" written in small letters ("proxy_pass", as its directives are),
// no password.
WordList pass_on_words() {
  static constexpr std::string_view rows[] = {"proxy", "fastcgi", "uwsgi", "scgi", "grpc", "memcached"};
  return rows;
}

// Words ending with "pass" that name no password.
WordList pass_words() {
  static constexpr std::string_view rows[] = {"bypass", "compass", "encompass", "trespass", "overpass", "underpass",
                                              "surpass"};
  return rows;
}

// Last words of a key that make it name where a secret comes from, or a
// property of secrets, rather than one: "--passphrase-fd", "PASSWORD_FILE",
// "private_key_path", "TOKEN_TTL", "password_min_length".
WordList secret_source_words() {
  static constexpr std::string_view rows[] = {
      "file",    "files",  "path",   "fd",     "env",       "stdin",  "cmd",      "command", "helper",
      "prompt",  "length", "len",    "size",   "count",     "min",    "max",      "ttl",     "timeout",
      "expiry",  "expires", "type",  "format", "policy",    "hint",   "label",    "placeholder",
      "enabled", "required", "rounds", "algorithm", "algo", "dir",    "location", "store", "encoding",
      "handler", "provider", "manager", "factory", "class", "module", "adapter", "backend", "plugin",
      "method", "scheme", "mode", "url", "uri", "endpoint", "realm", "domain", "server", "host", "port",
      "fingerprint"};
  return rows;
}

// Endings of keys that name a kind of authentication: a mode word after
// them ("credentials: \"include\"", "auth: basic") is no secret.
WordList authentication_key_endings() {
  static constexpr std::string_view rows[] = {"auth",  "credentials", "credential", "authorization",
                                              "oauth", "cookie",      "cookies"};
  return rows;
}

// Last pieces of a dotted key that name a secret of the thing its other
// pieces name ("vendor.key", "smtp.pass", "app.signing.salt"); "key" not
// after a word of plain_key_kinds nor after "self", "this" or "cls".
WordList dotted_secret_endings() {
  static constexpr std::string_view rows[] = {"key",  "pass",        "pwd",        "pw",     "secret",  "token", "salt",
                                              "psk",  "auth",        "credentials", "credential", "passwd", "password"};
  return rows;
}

// The type names that stand after a member's ':' or a field's name: such a
// value is a type, not a secret.
WordList type_words() {
  static constexpr std::string_view rows[] = {"string", "str", "number", "boolean", "bool", "int", "integer", "any",
                                              "unknown", "object", "bytes", "[]byte", "char", "float", "double",
                                              "long", "void", "never"};
  return rows;
}

// The words of a key or of the word before a value that make a long random
// run no secret: a checksum, digest or integrity hash, a commit or other
// object id, a public key or certificate, an id, a nonce, data in base64.
WordList not_secret_context_words() {
  static constexpr std::string_view rows[] = {
      "checksum", "checksums", "digest", "digests", "integrity", "hash", "hashes", "sha", "sha1", "sha224", "sha256",
      "sha384", "sha512", "shasum", "md5", "crc", "crc32", "commit", "commits", "revision", "etag", "fingerprint",
      "public", "pub", "publickey", "pubkey", "cert", "certificate", "crt", "base64", "ssh", "ecdsa", "narhash", "h1"};
  return rows;
}

// The same as the last word only ("client_id", "ref", but not "id.value").
WordList not_secret_last_words() {
  static constexpr std::string_view rows[] = {"id",  "ids", "sid",  "uuid",   "guid",  "ref",
                                              "rev", "oid", "tree", "parent", "nonce", "reference"};
  return rows;
}

// The prefixes of a hash of Subresource Integrity ("sha384-…"): a run after
// one is no generated credential.
WordList integrity_prefixes() {
  static constexpr std::string_view rows[] = {"sha1-", "sha256-", "sha384-", "sha512-", "md5-"};
  return rows;
}

// Bare values that hold no secret after any key: booleans, nothing, and
// the words of a switch.
WordList plain_values() {
  static constexpr std::string_view rows[] = {"true",  "false", "null",      "nil", "none", "None", "True",
                                              "False", "undefined", "on", "off", "yes",  "no"};
  return rows;
}

// The private members of a JSON Web Key: in a text or an object that holds
// "kty", their values are secrets.
WordList json_web_key_private_members() {
  static constexpr std::string_view rows[] = {"d", "p", "q", "dp", "dq", "qi", "k", "oth"};
  return rows;
}

// The words that name what stands in their place, written there by
// examples ("user:pass", "HMAC(\"key\", …)"): placeholders.
WordList placeholder_words() {
  static constexpr std::string_view rows[] = {"pass", "passwd", "pwd",  "pw",     "password", "secret", "key",
                                              "token", "value", "PASS", "PASSWORD", "SECRET",  "KEY",   "TOKEN",
                                              "VALUE"};
  return rows;
}

// Keys (ASCII case ignored) whose values say how or where, not what, under
// a section named for secrets: git's credential helper and user, the
// settings of an interface's security scheme, a server's address.
WordList section_plain_keys() {
  static constexpr std::string_view rows[] = {"helper", "username", "user", "usehttppath", "type", "scheme",
                                              "in", "name", "description", "bearerformat", "kind", "region",
                                              "id", "flows", "scopes", "format", "enabled"};
  return rows;
}

// Calls that read a file, whose quoted arguments are paths
// ("private_key = file(\"~/.ssh/id_rsa\")", "filebase64(\"keys/ci\")").
WordList file_reading_calls() {
  static constexpr std::string_view rows[] = {"file",      "filebase64", "templatefile", "pathexpand", "abspath",
                                              "readFile",  "readFileSync", "read_file", "read_text", "open",
                                              "Path",      "File",        "expanduser",  "fopen",     "load_file"};
  return rows;
}

// Small words of English that start prose, never a value: after an
// option ("--smtp-auth to limit"), or starting a value of several words
// ("luks.key= is honored only in the initrd").
WordList prose_words() {
  static constexpr std::string_view rows[] = {
      "a",    "an",   "the",  "to",   "of",   "in",   "on",   "for",   "with", "by",    "at",   "from", "and",
      "or",   "is",   "are",  "was",  "were", "be",   "been", "not",   "if",   "when",  "which", "that", "this",
      "these", "those", "must", "can", "may", "will", "should", "would", "could", "its", "their", "as", "so",
      "but",  "than", "then", "into", "only", "also", "such", "see",   "use",  "used",  "set",  "it",   "has",
      "have", "does", "do",   "all",  "any",  "each", "no",   "where", "while", "instead"};
  return rows;
}

// Words of a file's name (split as keys are, any case) that make one line
// of hexadecimal digits in it a digest, a commit or an id rather than a
// key: "image.sha256", "SHA256SUMS", "ORIG_HEAD", "machine-id".
WordList digest_file_words() {
  static constexpr std::string_view rows[] = {"sha", "sha1", "sha224", "sha256", "sha384", "sha512", "md5", "sum",
                                              "sums", "checksum", "checksums", "hash", "digest", "head", "commit",
                                              "rev", "revision", "id", "uuid", "etag", "lock", "version", "oid",
                                              "fingerprint", "pub", "public"};
  return rows;
}

// Endings of source code and documents (any case): such a file is read as
// code or prose, not as settings of credentials, whatever its name says
// ("client_credentials.py").
WordList source_code_endings() {
  static constexpr std::string_view rows[] = {
      "py",  "pyi", "go",    "js",  "mjs",  "cjs",   "ts",  "tsx",  "jsx",   "rb",    "java", "kt",  "kts",
      "rs",  "c",   "h",     "cc",  "cpp",  "cxx",   "hpp", "hh",   "cs",    "php",   "swift", "m",  "mm",
      "scala", "pl", "pm",   "lua", "dart", "ex",    "exs", "erl",  "hs",    "clj",   "groovy", "sh", "bash",
      "zsh", "ps1", "r",     "jl",  "vue",  "svelte", "md", "rst",  "html",  "htm",   "adoc", "tex", "man"};
  return rows;
}

// The members of the tools' answers.

// Words whose presence in a member's ASCII-lower-case name makes its value
// "[masked]", whatever it holds.
WordList secret_member_words() {
  static constexpr std::string_view rows[] = {"password", "secret", "token", "accesskey", "api_key"};
  return rows;
}

// Members that hold a name or a path (or a list of them): their texts are
// masked as names (mask_name).
WordList name_members() {
  static constexpr std::string_view rows[] = {
      "activeLocalPath", "activeRemotePath", "common",     "currentFileName", "entryPath",    "fileName",
      "localBasePath",   "localPath",        "localRoots", "name",            "new",          "path",
      "remoteBasePath",  "remoteOnly",       "remotePath", "resolvedPath",    "symlinkTarget", "workingDir",
  };
  return rows;
}

// Files of settings by name.

// Words of a name like ".env" (split at '.', '_' and '-') that make it a
// template whose values are placeholders (".env.example", "sample.env"):
// such a file is read as any other.
WordList env_template_words() {
  static constexpr std::string_view rows[] = {"example", "examples", "sample",  "samples", "template",    "tpl",
                                              "dist",    "defaults", "default", "skel",    "placeholder", "placeholders"};
  return rows;
}

}  // namespace quarn::commands::codex
