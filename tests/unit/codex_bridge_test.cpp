// The coding agent's bridge without its server: masking, the audit line, the
// settings and connector files, the state's stores and their poisoned locks,
// the active context and the hosting summaries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <regex>

#include "app/command_table.h"
#include "commands/codex/context.h"
#include "commands/codex/inspect.h"
#include "commands/codex/masking/lines.h"
#include "commands/codex/masking/mask_tokens.h"
#include "commands/codex/masking/mask_values.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/secret_scan.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "lib/dispatcher.h"
#include "mask_case_log.h"
#include "services/config_store.h"
#include "support/capture.h"
#include "support/sanitizer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/poison.h"
#include "util/utf8.h"

using namespace quarn;
using namespace quarn::commands::codex;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

CodexPlan plan_named(const std::string& id) {
  CodexPlan plan;
  plan.id = id;
  return plan;
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The data folder of one test in a fresh temporary folder.
class CodexFiles : public ::testing::Test {
 protected:
  fs::path data_dir() const { return tmp_ / "data" / "com.quarn.desktop"; }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
};

// A table of forms: each text as the agent sees it, no marked value in it,
// and masking again changes nothing.
template <class Forms>
void expect_forms_masked(const Forms& forms, const std::regex& marked) {
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    quarn::test::log_mask_case("", f.text);
    const std::string shown = redact_text(f.text);
    EXPECT_EQ(shown, f.shown);
    EXPECT_FALSE(std::regex_search(shown, marked)) << shown;
    EXPECT_EQ(redact_text(shown), shown);
  }
}

}  // namespace

// --- Masking -------------------------------------------------------------------

TEST(CodexRedaction, TextLines) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"API_KEY = abc", "API_KEY=[masked]"},
      {"token=a=b", "token=[masked]"},
      {"\t\xE3\x80\x80password\xC2\xA0= 1", "\tpassword=[masked]"},  // Unicode blanks trimmed too
      {"apiKey=1", "apiKey=[masked]"},
      {"ACCESSKEY=1", "ACCESSKEY=[masked]"},
      {"  Secret : x = y", "  [masked secret-like line]"},
      {"Authorization: Bearer abc", "Authorization: [masked]"},
      {"curl -H 'Authorization: Bearer abc'", "curl -H 'Authorization: [masked]'"},
      {"ok\nTOKEN: x\r\nfine", "ok\n[masked secret-like line]\nfine"},
      {"a\r\nb\n", "a\nb"},
      {"x\n\ny", "x\n\ny"},
      {"a\r", "a\r"},
      {"", ""},
      {"\n", ""},
      // A line holding one of the six words whose values were not all
      // masked is masked whole: a word alone, a name, a path, an error.
      {"my password is hunter2", "[masked secret-like line]"},
      {"token-service.txt", "[masked secret-like line]"},
      {"/srv/token-service/secret.txt", "[masked secret-like line]"},
      {"Cannot open /srv/secret.txt: No such file or directory (os error 2)", "[masked secret-like line]"},
      {"Login failed: invalid token: abc123", "[masked secret-like line]"},
      {"if token == expected:", "if token=[masked]"},
      // Without those words only the secret is masked.
      {"Login failed: invalid pwd: abc123", "Login failed: invalid pwd: [masked]"},
      {"Cannot open /srv/passwords-old: No such file", "[masked secret-like line]"},
      {"Cannot open /srv/credentials.txt: No such file", "Cannot open /srv/credentials.txt: No such file"},
      {"tool failed\napi_key = abc123", "tool failed\napi_key=[masked]"},
      {"bypass: true\nauthor: me", "bypass: true\nauthor: me"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
  // Masking twice changes nothing more.
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.out), c.out) << c.out;
}

// A preview's worth of text made to make a masker look back or ahead at
// every byte is masked in time that grows with its length.
TEST(CodexRedaction, MaskingTimeGrowsWithTheText) {
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::vector<std::string> texts = {
      std::string(65536, ' ') + repeat("a: ", 20000), repeat("<a ", 40000) + ">", repeat("<a key=", 20000) + ">",
      repeat("\"x\":", 30000),  std::string(131072, 'k') + "=" + std::string(1000, ':'),
  };
  for (const auto& text : texts) {
    const auto begun = std::chrono::steady_clock::now();
    (void)redact_text(text);
    (void)redact_text(std::string(text.size(), '\n') + text);
    // A limit sized for the sanitizer build, which runs several times slower.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(kSanitizedBuild ? 8 : 1)) << text.substr(0, 40);
  }
}

// Every secret form the masking knows, one row each: what a file says and
// what the agent sees of it. The marked value (Q and a number) never shows,
// and masking again changes nothing.
TEST(CodexRedaction, KnownSecretForms) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      // Lines holding one of the six words whose values the value rule did
      // not find: the whole line is masked.
      {"define() of a constant named for a secret", "define( 'DB_PASSWORD', 'WpDbPass-Q1' );",
       "[masked secret-like line]"},
      {"subscripted settings", "DATABASES['default']['PASSWORD'] = 'DjPass-Q2'",
       "DATABASES['default']['PASSWORD']=[masked]"},
      {"environment set in code", "os.environ[\"API_KEY\"] = \"EnvKey-Q3\"", "os.environ[\"API_KEY\"]=[masked]"},
      {"a settings subscript", "config['password'] = 'Cfg-Q4'", "config['password']=[masked]"},
      {"a fallback in the value", "    'password' => env('DB_PASSWORD', 'Fallback-Q5'),", "    'password'=[masked]"},
      {"a fallback after a masked part", "    'password' => [masked], 'Fallback-Q6'),", "    'password'=[masked]"},
      {"prose", "my password is hunter2-Q7", "[masked secret-like line]"},
      {"a call with a fallback", "$key = os.getenv('API_KEY', 'Getenv-Q8')", "$key=[masked]"},
      {"one JSON line with a value beside the secret", R"({"user": "admin-Q9", "password": "Json-Q9"})",
       "[masked secret-like line]"},
      {"a comment naming the secret", "# the token is Comment-Q10", "[masked secret-like line]"},
      // Private keys in any armour.
      {"PEM", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIPem-Q11\n-----END EC PRIVATE KEY-----",
       "-----BEGIN EC PRIVATE KEY-----\n[masked]\n-----END EC PRIVATE KEY-----"},
      {"SSH2", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key\"\nP2/56wAAAi4Ssh2Q12\n"
               "---- END SSH2 ENCRYPTED PRIVATE KEY ----",
       "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n[masked]\n[masked]\n---- END SSH2 ENCRYPTED PRIVATE KEY ----"},
      {"kubeconfig client-key-data",
       "    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFcEFJQkFBS0NBUUVBUTEz",
       "    client-key-data: [masked]"},
      {"a Secret's tls.key", "  tls.key: LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0tCk1JSUV2UUlCQURBTkJna3FoUTE0",
       "  tls.key: [masked]"},
      {"a Secret's .dockerconfigjson", "  .dockerconfigjson: eyJhdXRocyI6eyJyZWciOnsiYXV0aCI6IlExNSJ9fX0=",
       "  .dockerconfigjson: [masked]"},
      // Key names.
      {"Rails master key", "RAILS_MASTER_KEY=0123456789abcdefQ16", "RAILS_MASTER_KEY=[masked]"},
      {"passphrase", "  \"passphrase\": \"Pp-Q17\",", "  \"passphrase\": \"[masked]\","},
      {"Spring signing-key", "jwt.signing-key=Sign-Q18", "jwt.signing-key=[masked]"},
      {"Spring encryption-key", "  encryption-key: Enc-Q19", "  encryption-key: [masked]"},
      {"WordPress AUTH_KEY", "define( 'AUTH_KEY',         'put your unique phrase Q20' );",
       "define( 'AUTH_KEY',         '[masked]' );"},
      {"WordPress NONCE_SALT", "define('NONCE_SALT', \"Salt-Q21\");", "define('NONCE_SALT', \"[masked]\");"},
      {"Moodle $CFG->dbpass", "$CFG->dbpass    = 'Moodle-Q22';", "$CFG->dbpass    = '[masked]';"},
      {"phpBB $dbpasswd", "$dbpasswd = 'Phpbb-Q23';", "$dbpasswd = '[masked]';"},
      {"Drupal hash_salt", "$settings['hash_salt'] = 'Drupal-Q24';", "$settings['hash_salt'] = '[masked]';"},
      {"Composer's bearer section",
       "{\n  \"bearer\": {\n    \"repo.example.org\": \"Bearer-Q25\"\n  },\n  \"github-oauth\": {\"github.com\": "
       "\"Oauth-Q25\"}\n}",
       "{\n  \"bearer\": {\n    [masked]\n  },\n  \"github-oauth\": {[masked]}\n}"},
      {"a Kubernetes env entry", "env:\n- name: DB_PASS\n  value: \"K8s-Q26\"\n- name: DB_HOST\n  value: db",
       "env:\n- name: DB_PASS\n  value: \"[masked]\"\n- name: DB_HOST\n  value: db"},
      {"a FileZilla site", "<Pass encoding=\"base64\">RmlsZVo-Q27</Pass>", "<Pass encoding=\"base64\">[masked]</Pass>"},
      // Connection strings and addresses.
      {"AccountKey", "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=Azure+Q28==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=[masked];EndpointSuffix=core.windows.net"},
      {"SharedAccessKey", "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKey=Sb+Q29=",
       "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKey=[masked]"},
      {"a SAS URL's sig", "https://acct.blob.core.windows.net/c/f.zip?sv=2022-11-02&sr=b&sig=Sas%2BQ30%3D",
       "https://acct.blob.core.windows.net/c/f.zip?sv=2022-11-02&sr=b&sig=[masked]"},
      {"URL credentials", "remote = ftp://deploy:Url-Q31@ftp.example.com/www", "remote = ftp://deploy:[masked]@ftp.example.com/www"},
      {"a Slack web hook", "SLACK_URL: https://hooks.slack.com/services/T00000000/B00000000/SlackQ32xxxxxxxxxx",
       "SLACK_URL: https://hooks.slack.com/services/[masked]"},
      {"a Discord web hook", "notify = \"https://discord.com/api/webhooks/1234/DiscordQ33\"",
       "notify = \"https://discord.com/api/webhooks/[masked]\""},
      // Token shapes in code.
      {"SendGrid", "sg = SendGridAPIClient('SG.Q34bcdefghijklmnopqrstu.abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG')",
       "sg = SendGridAPIClient('SG.[masked]')"},
      {"npm", "const NPM = \"npm_Q35bcdefghijklmnopqrstuvwxyz0123456789\";", "const NPM = \"npm_[masked]\";"},
      // Passwords on command lines.
      {"lftp -u user,password", "lftp -u deploy,Lftp-Q36 -e \"mirror -R dist /www; quit\" ftp.example.com",
       "lftp -u deploy,[masked] -e \"mirror -R dist /www; quit\" ftp.example.com"},
      {"curl -u user:password", "curl -T site.zip -u deploy:Curl-Q37 ftp://ftp.example.com/",
       "curl -T site.zip -u deploy:[masked] ftp://ftp.example.com/"},
      {"--password=", "mysqldump --user=app --password=Dump-Q38 shop > shop.sql", "mysqldump --user=[masked]"},
      {"--password", "mysqldump -u app --password Dump-Q38 shop", "[masked secret-like line]"},
      {"--pass", "rclone sync dist remote: --sftp-pass Rclone-Q38", "rclone sync dist remote: --sftp-pass [masked]"},
      {"--requirepass", "    command: redis-server --requirepass Redis-Q39 --appendonly yes",
       "    command: redis-server --requirepass [masked] --appendonly yes"},
      {"a server's configuration line", "requirepass Redis-Q40", "requirepass [masked]"},
      {"sshpass -p", "sshpass -p 'Sshpass-Q41' rsync -a dist/ deploy@host:/www",
       "sshpass -p '[masked]' rsync -a dist/ deploy@host:/www"},
      // Password hashes.
      {".htpasswd (APR1)", "admin:$apr1$Q42salt$Q42hashabcdefghijklmn", "admin:$apr1$[masked]"},
      {".htpasswd (bcrypt)", "deploy:$2y$10$Q43bcdefghijklmnopqrstuv.wxyzABCDEFGHIJKLMNOPQRST", "deploy:$2y$[masked]"},
      {".htpasswd (SHA)", "bob:{SHA}Q44W6ph5Mm5Pz8GgiULbPgzG37mj9g=", "bob:{SHA}[masked]"},
      {"a compose label", "      - \"traefik.http.middlewares.auth.basicauth.users=admin:$$apr1$$Q45salt$$Q45hashabcdefgh\"",
       "      - \"traefik.http.middlewares.auth.basicauth.users=admin:$$apr1$$[masked]\""},
  };
  expect_forms_masked(forms, std::regex("Q[0-9]+"));

  // What is no secret stays.
  for (const char* plain : {"host: db.example.com", "port = 5432", "  tls.crt: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t",
                            "url: https://example.com/docs?page=2", "user: deploy", "lftp -u deploy ftp.example.com",
                            "echo $1$2", "- name: DB_HOST", "define('WP_DEBUG', false);"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

// The forms of more projects, one row each, with the marked value (Q and a
// number) that never shows; a masked value keeps its line's shape.
TEST(CodexRedaction, FormsOfMoreProjectsKeepTheirLinesShape) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      // Key names.
      {"ASP.NET Jwt:Key, nested", "{\n  \"Jwt\": {\n    \"Key\": \"Q101\",\n    \"Issuer\": \"shop\"\n  }\n}",
       "{\n  \"Jwt\": {\n    \"Key\": \"[masked]\",\n    \"Issuer\": \"shop\"\n  }\n}"},
      {"ASP.NET Jwt:Key, on one line", "{\"Jwt\": {\"Key\": \"Q102\"}}", "{\"Jwt\": {\"Key\": \"[masked]\"}}"},
      {"ASP.NET Jwt:Key, flat", "  \"Jwt:Key\": \"Q103\",", "  \"Jwt:Key\": \"[masked]\","},
      {"ASP.NET Jwt__Key", "Jwt__Key=Q104", "Jwt__Key=[masked]"},
      {"Joomla $smtppass", "\tpublic $smtppass = 'Q105';", "\tpublic $smtppass = '[masked]';"},
      {"JWT_KEY", "JWT_KEY=Q106", "JWT_KEY=[masked]"},
      {"hmac_key", "    hmac_key: \"Q107\"", "    hmac_key: \"[masked]\""},
      {"cookie_key", "cookie_key = 'Q108'", "cookie_key = '[masked]'"},
      {"db_pswd", "$db_pswd = \"Q109\";", "$db_pswd = \"[masked]\";"},
      {"WireGuard PresharedKey", "PresharedKey = Q110", "PresharedKey = [masked]"},
      {"a JSON Web Key", "{\"kty\":\"RSA\",\"e\":\"AQAB\",\"d\":\"Q111\",\"p\":\"Q111\",\"q\":\"Q111\",\"dp\":\"Q111\",\"dq\":\"Q111\",\"qi\":\"Q111\"}",
       "{\"kty\":\"RSA\",\"e\":\"AQAB\",\"d\":\"[masked]\",\"p\":\"[masked]\",\"q\":\"[masked]\",\"dp\":\"[masked]\",\"dq\":\"[masked]\",\"qi\":\"[masked]\"}"},
      {"a JSON Web Key with its members sorted", "{\n  \"d\": \"Q112\",\n  \"kty\": \"oct\",\n  \"k\": \"Q112\"\n}",
       "{\n  \"d\": \"[masked]\",\n  \"kty\": \"oct\",\n  \"k\": \"[masked]\"\n}"},
      {"Laravel's APP_KEY fallback", "    'key' => env('APP_KEY', 'base64:Q113'),", "    'key' => env('APP_KEY', '[masked]'),"},
      {"Czech and Slovak heslo", "heslo: Q114", "heslo: [masked]"},
      {"German Passwort", "db.Passwort=Q115", "db.Passwort=[masked]"},
      {"Spanish contraseña", "  \"contrase\xC3\xB1" "a\": \"Q116\"", "  \"contrase\xC3\xB1" "a\": \"[masked]\""},
      {"Polish hasło", "HAS\xC5\x81O=Q117", "HAS\xC5\x81O=[masked]"},
      {"Russian and Ukrainian пароль", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C: Q118",
       "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C: [masked]"},
      {"cloud-init chpasswd list", "chpasswd:\n  list: |\n    root:Q119\n  expire: false",
       "chpasswd:\n  list: |\n    [masked]\n  expire: false"},
      // Command lines.
      {"mysql -p", "mysql -u root -pQ120 shop < fix.sql", "mysql -u root -p[masked] shop < fix.sql"},
      {"mysqldump -p'…'", "mysqldump -uroot -p'Q121' shop > a.sql", "mysqldump -uroot -p'[masked]' shop > a.sql"},
      {"openssl -passout pass:", "openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:Q122",
       "openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:[masked]"},
      {"compose --requirepass in a list", "    command: [\"redis-server\", \"--requirepass\", \"Q123\", \"--appendonly\", \"yes\"]",
       "    command: [\"redis-server\", \"--requirepass\", \"[masked]\", \"--appendonly\", \"yes\"]"},
      {"--requirepass as an item of a YAML list", "    command:\n      - redis-server\n      - --requirepass\n      - Q141\n      - --appendonly",
       "    command:\n      - redis-server\n      - --requirepass\n      - [masked]\n      - --appendonly"},
      {"--requirepass as an item of a JSON list", "  \"args\": [\n    \"--requirepass\",\n    \"Q142\",\n    \"--port\"\n  ]",
       "  \"args\": [\n    \"--requirepass\",\n    \"[masked]\",\n    \"--port\"\n  ]"},
      {"echo user:pw | chpasswd", "echo \"deploy:Q124\" | chpasswd", "echo \"deploy:[masked]\" | chpasswd"},
      {"a Dockerfile's chpasswd", "RUN useradd -m app && echo 'app:Q125' | chpasswd",
       "RUN useradd -m app && echo 'app:[masked]' | chpasswd"},
      {"chpasswd <<<", "chpasswd <<< \"root:Q126\"", "chpasswd <<< \"root:[masked]\""},
      {"htpasswd -b", "htpasswd -b -c /etc/apache2/.htpasswd admin Q127", "htpasswd -b -c /etc/apache2/.htpasswd admin [masked]"},
      {"htpasswd -nbB", "htpasswd -nbB editor Q128 > users", "htpasswd -nbB editor [masked] > users"},
      // Joined string literals.
      {"Python's implicit joining", "API_TOKEN = \"prefix-\" \"Q129\"", "API_TOKEN=[masked]"},
      {"joined in parentheses over lines", "SECRET_KEY = (\"django-insecure-\"\n              \"Q130\")\nDEBUG = False",
       "SECRET_KEY=[masked]\n              \"[masked]\")\nDEBUG = False"},
      {"joined on the next line", "    \"PASSWORD\": \"abc\"\n                  \"Q131\",\n    \"HOST\": \"db\"",
       "    [masked secret-like line]\n                  \"[masked]\",\n    \"HOST\": \"db\""},
      {"make's ?=", "DB_PASS ?= Q138", "DB_PASS ?= [masked]"},
      {"make's :=", "TOKEN := Q139", "TOKEN :=[masked]"},
      {"Ruby's ||=", "ENV['SECRET_KEY_BASE'] ||= 'Q140'", "ENV['SECRET_KEY_BASE'] ||=[masked]"},
      // The line's shape.
      {"indentation and what follows a quoted value", "    password = 'Q132';", "    password=[masked]"},
      {"a connection string keeps its other pairs",
       "    \"Default\": \"Server=db;Database=shop;User Id=sa;Password=Q133;Encrypt=true\"",
       "    \"Default\": \"Server=[masked]"},
      {"a connection string on its own", "Server=db; Password=Q134; Encrypt=true", "Server=[masked]"},
      {"a query's other parameters", "url: https://api.example.com/v1?sig=Q135&format=json",
       "url: https://api.example.com/v1?sig=[masked]&format=json"},
  };
  expect_forms_masked(forms, std::regex("Q[0-9]+"));

  // YAML and JSON read back keep their shape: the same keys at the same
  // places, a secret's value "[masked]".
  const std::string json = "{\n  \"db\": {\n    \"passwd\": \"Q136\",\n    \"port\": 5432,\n    \"hosts\": [\"a\", \"b\"]\n  },\n"
                           "  \"Jwt\": {\"Key\": \"Q137\", \"Issuer\": \"shop\"}\n}";
  EXPECT_EQ(parse_json_strict(redact_text(json)),
            Json({{"db", {{"passwd", "[masked]"}, {"port", 5432}, {"hosts", {"a", "b"}}}},
                  {"Jwt", {{"Key", "[masked]"}, {"Issuer", "shop"}}}}));

  // Ordinary code and commands keep their values.
  for (const char* plain :
       {"mkdir -p /var/www/html", "ssh -p 22 deploy@host", "cp -p a.txt b.txt", "docker run -p 8080:80 nginx",
        "pip install -r requirements.txt", "primary_key = 'id'", "sortKey: 'name'", "if (e.shiftKey) return;",
        "public_key = 'ssh-ed25519 AAAAC3Nza'", "compass = 'north'", "bypass: true", "echo hello:world | wc -l",
        "key: value", "list: [a, b]", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0: \xD1\x81\xD1\x82\xD0\xBE\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",
        "  \"n\": \"modulus\", \"d\": \"day\"", "tar -xzf site.tgz -C /tmp", "grep -rn pattern src"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

// Values beside the keys the masking knows are masked to their own end in
// their syntax; forms without the six words are found by rule (password
// options of command lines, token prefixes, keys named by their markup or
// declaration). The marked value (Q and a number) never shows, the rest of
// the line stays, and masking again changes nothing.
TEST(CodexRedaction, MasksCoverTheirValuesWholeAndFindSecretsByRule) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      // A mask covers its value up to the value's own end.
      {"an XML attribute after another", "<Connector port=\"8443\" keystoreFile=\"ks.jks\" keystorePass=\"Q201\"/>",
       "<Connector port=\"8443\" keystoreFile=\"ks.jks\" keystorePass=\"[masked]\"/>"},
      {"an XML attribute before another", "<Connector keystorePass=\"Q202\" keyAlias=\"tomcat\" />",
       "<Connector keystorePass=\"[masked]\" keyAlias=\"tomcat\" />"},
      {"a shared access signature in a connection string",
       "BlobEndpoint=https://a.blob.core.windows.net/;SharedAccessSignature=sv=2022-11-02&ss=b&sig=Q203;Queue=q",
       "BlobEndpoint=https://a.blob.core.windows.net/;SharedAccessSignature=[masked];Queue=q"},
      {"a query inside a connection string's member", "Endpoint=https://a.example.net/?sv=2022&sig=Q204;Other=1",
       "Endpoint=https://a.example.net/?sv=2022&sig=[masked]"},
      {"Apache SetEnv", "SetEnv DB_PASS Q205", "SetEnv DB_PASS [masked]"},
      {"systemd Environment=", "Environment=SMTP_PASS=Q206 LANG=C", "Environment=SMTP_PASS=[masked] LANG=C"},
      {"systemd Environment= quoted", "Environment=\"SMTP_PASS=Q207\" \"LANG=C\"", "Environment=\"SMTP_PASS=[masked]\" \"LANG=C\""},
      {"supervisord environment=", "environment=DB_PASS=\"Q208\",HOME=\"/home/app\"",
       "environment=DB_PASS=\"[masked]\",HOME=\"/home/app\""},
      {"nginx proxy_set_header", "    proxy_set_header X-Api-Key Q209;", "    proxy_set_header X-Api-Key [masked];"},
      {"an Oracle thin URL", "url = \"jdbc:oracle:thin:scott/Q210@//db:1521/svc\"", "url = \"jdbc:oracle:thin:scott/[masked]@//db:1521/svc\""},
      {"sqlplus", "sqlplus scott/Q211@orcl @run.sql", "sqlplus scott/[masked]@orcl @run.sql"},
      // Password options of command lines, joined or separate.
      {"docker login -p", "docker login -u deploy -p Q212 registry.example.com", "docker login -u deploy -p [masked] registry.example.com"},
      {"redis-cli -a", "redis-cli -h cache -a Q213 ping", "redis-cli -h cache -a [masked] ping"},
      {"sqlcmd -P", "sqlcmd -S db -U sa -P Q214 -Q \"select 1\"", "sqlcmd -S db -U sa -P [masked] -Q \"select 1\""},
      {"ldapsearch -w", "ldapsearch -x -D \"cn=admin,dc=ex\" -w Q215 -b dc=ex", "ldapsearch -x -D \"cn=admin,dc=ex\" -w [masked] -b dc=ex"},
      {"mongosh -p", "mongosh \"mongodb://db/app\" -u admin -p Q216", "mongosh \"mongodb://db/app\" -u admin -p [masked]"},
      {"keytool -storepass", "keytool -importkeystore -srcstorepass Q217 -deststorepass Q217",
       "keytool -importkeystore -srcstorepass [masked] -deststorepass [masked]"},
      {"zip -P", "zip -r -P Q218 backup.zip data", "zip -r -P [masked] backup.zip data"},
      {"7z -p joined", "7z a -pQ219 backup.7z data", "7z a -p[masked] backup.7z data"},
      {"curl -u joined", "curl -uadmin:Q220 https://api.example.com", "curl -uadmin:[masked] https://api.example.com"},
      {"smbclient -U user%password", "smbclient //srv/share -U deploy%Q221", "smbclient //srv/share -U deploy%[masked]"},
      {"net use", "net use Z: \\\\srv\\share Q222 /user:corp\\deploy", "net use Z: \\\\srv\\share [masked] /user:corp\\deploy"},
      {"echo into sudo -S", "echo Q223 | sudo -S apt-get update", "echo [masked] | sudo -S apt-get update"},
      {"plink -pw", "plink -pw Q224 deploy@host", "plink -pw [masked] deploy@host"},
      // Token shapes by their prefixes.
      {"Stripe test key", "STRIPE=sk_test_Q225abcdefghijklmnop", "STRIPE=sk_test_[masked]"},
      {"Stripe web hook secret", "hook whsec_Q226abcdefghijklmnopqrstu", "hook whsec_[masked]"},
      {"Slack app token", "SLACK_APP=xapp-1-A0Q227-1234567890-abcdef0123456789", "SLACK_APP=xapp-[masked]"},
      {"Hugging Face", "HF=hf_Q228abcdefghijklmnopqrstuvwxyzABCD", "HF=hf_[masked]"},
      {"GitLab runner and deploy tokens", "glrt-Q229abcdefghijklmnop gldt-Q229abcdefghijklmnop", "glrt-[masked] gldt-[masked]"},
      {"Shopify", "shopify shpat_Q230abcdef0123456789abcdef01", "shopify shpat_[masked]"},
      {"AWS temporary key id", "id ASIAQ231EXAMPLE00000", "id ASIA[masked]"},
      // Keys named by their markup or declaration.
      {"a property list's key", "<key>DBPassword</key>\n<string>Q232</string>", "[masked secret-like line]\n<string>[masked]</string>"},
      {"a property list's key on one line", "<key>APIPass</key><string>Q233</string>", "<key>APIPass</key><string>[masked]</string>"},
      {"Terraform variable's default", "variable \"db_password\" {\n  type    = string\n  default = \"Q234\"\n}",
       "[masked secret-like line]\n  type    = string\n  default = \"[masked]\"\n}"},
      {"Terraform variable on one line", "variable \"db_password\" { default = \"Q235\" }", "variable \"db_password\" { default=[masked]"},
      {"a cookie header", "Cookie: sessionid=Q236; csrftoken=abc", "[masked secret-like line]"},
      {"a Kubernetes Secret's data", "kind: Secret\ndata:\n  username: Q237\n  url: Q237\nmetadata:\n  name: db",
       "[masked secret-like line]\ndata:\n  username: [masked]\n  url: [masked]\nmetadata:\n  name: db"},
      {"yarn's npmAuthIdent", "npmAuthIdent: \"deploy:Q238\"", "npmAuthIdent: \"[masked]\""},
  };
  expect_forms_masked(forms, std::regex("Q[0-9]+"));
}

// Secrets found by class, in forms the masking was not written for one by
// one (none holds one of the six words): the secret argument of connect
// and login calls of libraries and drivers, by its place; password and key
// options of command-line clients, by how they are spelt; token shapes by
// their form. The marked value ("Hk" and a number) never shows, the rest
// of the line stays, and masking again changes nothing.
TEST(CodexRedaction, SecretsAreFoundByClassInCallsOptionsAndTokens) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      // Calls, each with the secret in its place.
      {"imaplib login", "imap = imaplib.IMAP4_SSL(host); imap.login(user, 'Hk1')",
       "imap = imaplib.IMAP4_SSL(host); imap.login(user, '[masked]')"},
      {"paramiko connect", "client.connect(host, 2222, 'deploy', 'Hk2', timeout=10)",
       "client.connect(host, 2222, 'deploy', '[masked]', timeout=10)"},
      {"new mysqli", "$conn = new mysqli($host, 'app', \"Hk3\", $db);", "$conn = new mysqli($host, 'app', \"[masked]\", $db);"},
      {"new \\PDO", "$pdo = new \\PDO($dsn, $user, 'Hk4', [\\PDO::ATTR_ERRMODE => 2]);",
       "$pdo = new \\PDO($dsn, $user, '[masked]', [\\PDO::ATTR_ERRMODE => 2]);"},
      {"getConnection with a call before", "c = DriverManager.getConnection(url, props.getProperty(\"user\"), \"Hk5\");",
       "c = DriverManager.getConnection(url, props.getProperty(\"user\"), \"[masked]\");"},
      {"sqlx DSN", "db, _ := sqlx.Connect(\"mysql\", \"app:Hk6@unix(/run/mysqld.sock)/shop\")",
       "db, _ := sqlx.Connect(\"mysql\", \"app:[masked]@unix(/run/mysqld.sock)/shop\")"},
      {"Go smtp.PlainAuth", "a := smtp.PlainAuth(\"\", \"me@example.com\", \"Hk7\", \"smtp.example.com\")",
       "a := smtp.PlainAuth(\"\", \"me@example.com\", \"[masked]\", \"smtp.example.com\")"},
      {"Go SetBasicAuth", "req.SetBasicAuth(\"api\", `Hk8`)", "req.SetBasicAuth(\"api\", `[masked]`)"},
      {"redis-py by place", "r = redis.Redis('cache', 6379, 0, 'Hk9')", "r = redis.Redis('cache', 6379, 0, '[masked]')"},
      {"a Redis client's auth", "await client.auth(\"Hk10\");", "await client.auth(\"[masked]\");"},
      {"Redis AUTH sent by Do", "rdb.Do(ctx, \"AUTH\", \"default\", \"Hk11\")", "rdb.Do(ctx, \"AUTH\", \"[masked]\", \"[masked]\")"},
      {"Ruby Net::FTP", "ftp = Net::FTP.new('ftp.example.com', 'deploy', 'Hk12')",
       "ftp = Net::FTP.new('ftp.example.com', 'deploy', '[masked]')"},
      {"Java chars of a text", "MongoCredential.createCredential(\"app\", \"admin\", \"Hk13\".toCharArray())",
       "MongoCredential.createCredential(\"app\", \"admin\", \"[masked]\".toCharArray())"},
      // Options of clients, by their spelling.
      {"jarsigner -storepass -keypass", "jarsigner -storepass Hk14 -keypass Hk15 app.jar release",
       "jarsigner -storepass [masked] -keypass [masked] app.jar release"},
      {"apksigner --ks-pass pass:", "apksigner sign --ks ks.jks --ks-pass pass:Hk16 app.apk",
       "apksigner sign --ks ks.jks --ks-pass [masked] app.apk"},
      {"Windows /pass:", "cmdkey /add:srv /user:me /pass:Hk17", "cmdkey /add:srv /user:me /pass:[masked]"},
      {"--proxy-user", "curl --proxy-user deploy:Hk18 https://x.example", "curl --proxy-user deploy:[masked] https://x.example"},
      {"--psk and --bindpw", "vpnc --psk Hk19 --bindpw 'Hk20 x'", "vpnc --psk [masked] --bindpw '[masked]'"},
      {"a client of the table under another name", "mongoexport --uri mongodb://db/shop -u app -p Hk21 -c orders",
       "mongoexport --uri mongodb://db/shop -u app -p [masked] -c orders"},
      {"a tool's config of a secret setting", "poetry config http-basic.corp deploy Hk22", "poetry config http-basic.corp [masked]"},
      {"a positional password", "rabbitmqctl add_user deploy 'Hk23 x'", "rabbitmqctl add_user deploy '[masked]'"},
      // Token shapes by their form.
      {"a service's token by its form", "SHOP_PAT=shp_9Zx81Qw74Pm29Lk03Vb56Nj18Hg47Hk24", "SHOP_PAT=shp_[masked]"},
      {"a versioned prefix", "deploy with plat_v2_Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5Hk25 now", "deploy with plat_v2_[masked] now"},
      {"Telegram bot", "bot = Bot(\"7034219876:AAHk26dqTcvCH1vGWJxfSeofSAs0K5PALXy\")", "bot = Bot(\"7034219876:[masked]\")"},
      {"Databricks", "host: x\nkey: dapi0123456789abcdef0123456789abcdef", "host: x\nkey: dapi[masked]"},
      {"Twilio API key", "TWILIO_SID=SK0123456789abcdef0123456789abcdef", "TWILIO_SID=SK[masked]"},
  };
  expect_forms_masked(forms, std::regex("Hk[0-9]+"));
  // What looks alike but holds no secret stays.
  for (const char* plain : {"fn.bind(this, 'x')", "socket.connect(('example.com', 80))", "ftp.login(user, pw)",
                            "conn = pymysql.connect(host, user, os.environ['DB_PASS'], db)",
                            "const pageRenderer_ThisIsAVeryLongCamelCaseName12 = 1;",
                            "commit 3f786850e387550fdab836ed7e6dc881de23001b", "DD_CLIENT = \"a1b2c3d4e5f60718293a4b5c6d7e8f90\"", "id 123e4567-e89b-12d3-a456-426614174000",
                            "redis.call('GET', KEYS[1])", "curl -b cookies.txt https://x.example"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

// Ordinary lines without the six words keep their text: empty values, ids
// after --user and -u, nginx's *_pass directives, names that merely end in
// "pass", calls and members that fetch auth objects, types, modes.
// Code masks at most its own line: a block's header opens nothing for the
// lines under it, a container over several lines is judged member by
// member (its own literals masked when its name is a secret's, a
// highlighter's table of patterns as written), while the members under a
// data file's section for secrets and a value continued on the next lines
// stay masked.
TEST(CodexRedaction, BlocksAndContainersMaskMemberByMember) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"a loop's header over tokens", "for quintuple in tokens:\n    x = quintuple[0]\n    n += 1",
       "[masked secret-like line]\n    x = quintuple[0]\n    n += 1"},
      {"a highlighter's table",
       "    tokens = {\n        'root': [\n            (r'\\s+', Text),\n            (words(('and', 'or')), Keyword),\n"
       "            include('keywords'),\n        ],\n    }\nx = 1",
       "    tokens=[masked]\n        'root': [\n            (r'\\s+', Text),\n            (words(('and', 'or')), Keyword),\n"
       "            include('keywords'),\n        ],\n    }\nx = 1"},
      {"a dict of passwords",
       "passwords = {\n    \"prod\": \"Zq1prod\",\n    \"dev\": DEV_PW,\n    'stage': 'Zq2stage',  # old\n}\nafter = 1",
       "passwords=[masked]\n    \"prod\": \"[masked]\",\n    \"dev\": DEV_PW,\n    'stage': '[masked]',  # old\n}\nafter = 1"},
      {"a tuple of keys", "SIGNING_KEYS = (\n    'Zq3first',\n    'Zq4second'\n    'Zq5joined',\n)\nnext = 1",
       "SIGNING_KEYS = (\n    '[masked]',\n    '[masked]'\n    '[masked]',\n)\nnext = 1"},
      {"a text over lines in a container", "SIGNING_KEYS = [\n    \"\"\"Zq6a\n    Zq6b\"\"\",\n]\nnext = 1",
       "SIGNING_KEYS = [\n    \"\"\"[masked]\n    [masked]\"\"\",\n]\nnext = 1"},
      {"YAML's secrets section", "secrets:\n  github: Zq7github\n  flag: true\n  prod:\n    db: Zq8db\nother:\n  name: x",
       "[masked secret-like line]\n  github: [masked]\n  flag: true\n  prod:\n    db: [masked]\nother:\n  name: x"},
      {"an INI table of credentials", "[credentials]\nprod = Zq9prod\n[site]\nname = shop",
       "[credentials]\nprod = [masked]\n[site]\nname = shop"},
      {"a TOML table under secrets", "[vault.credentials]\ndb = \"Zq10db\"\n[server]\nport = 8080",
       "[vault.credentials]\ndb = \"[masked]\"\n[server]\nport = 8080"},
      {"a shell's $'' over lines", "DB_PASS=$'Zq11a\nZq11b'\nnext=1", "DB_PASS=$'[masked]\n[masked]'\nnext=1"},
      {"a quoted value over lines", "  smtp_pass: \"Zq12a\n    Zq12b\"\nnext: 1", "  smtp_pass: \"[masked]\n    [masked]\"\nnext: 1"},
      {"a value after a backslash", "export DB_PASS=Zq13a\\\nZq13b\nnext=1", "export DB_PASS=[masked]\n[masked]\nnext=1"},
      {"an element named amid a line", "check(\"<password>\", at);\nint k = 1;\n// </password> ends",
       "[masked secret-like line]\nint k = 1;\n[masked secret-like line]"},
  };
  expect_forms_masked(forms, std::regex("Zq[0-9]+"));
}

TEST(CodexRedaction, OrdinaryLinesStayAsTheyAre) {
  for (const char* plain : {
           "SMTP_PASS=", "MAIL_PASS=''", "docker run --user 1000:1000 app",
           "docker run -u uid:gid app", "docker exec -u $(id -u):$(id -g) app sh", "    proxy_pass http://backend;",
           "    fastcgi_pass unix:/run/php/php-fpm.sock;", "    fastcgi_pass php;",
           "const renderPass = new RenderPass(scene, camera);", "let firstPass = true;", "auth = getAuth()",
           "bearer := newBearer(cfg)", "  credentials: \"include\",", "sig = inspect.signature(fn)", "  auth: AuthConfig;",
           "Pass string", "      key: ${{ runner.os }}-node-${{ hashFiles('**/package-lock.json') }}",
           "SMTP_PASS=${SMTP_PASS}", "const auth = useAuth();", "cookie: true", "sudo -u www-data php artisan migrate",
           "uses: actions/checkout@v4"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
  // An empty value on a line holding one of the six words: the floor masks
  // the line all the same.
  EXPECT_EQ(redact_text("DB_PASSWORD="), "DB_PASSWORD=[masked]");
  EXPECT_EQ(redact_text("API_TOKEN=\"\""), "API_TOKEN=[masked]");
}

// A public id or an address beside its secret, in a call or among the
// options of a command line: the secret ("Zr" and a number) is masked, the
// id and the address may stay.
TEST(CodexRedaction, TheSecretBesideAPublicIdIsMasked) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"MinIO's static credentials",
       "Creds: credentials.NewStaticV4(\"AKIAIOSFODNN7EXAMPLE\", \"Zr1wJalrXUtnFEMIK7MDENGbPxRfiCY\", \"\"),",
       "Creds: credentials.NewStaticV4(\"AKIA[masked]\", \"[masked]\", \"\"),"},
      {"AWS basic credentials", "AWSCredentials c = new BasicAWSCredentials(\"AKIAIOSFODNN7EXAMPLE\", \"Zr2aws\");",
       "AWSCredentials c = new BasicAWSCredentials(\"AKIA[masked]\", \"[masked]\");"},
      {"an address before the password", "beeline -u jdbc:hive2://hive.example.com:10000/default -n hive -p Zr3pw",
       "beeline -u jdbc:hive2://hive.example.com:10000/default -n hive -p [masked]"},
      {"Windows' spelling", "winrs -r:srv01 -u:admin -p:Zr4pw ipconfig", "winrs -r:srv01 -u:admin -p:[masked] ipconfig"},
      {"the bind password and the new one", "ldappasswd -x -D cn=admin,dc=example,dc=org -w Zr5admin -s Zr6new uid=bob,dc=example,dc=org",
       "ldappasswd -x -D cn=admin,dc=example,dc=org -w [masked] -s [masked] uid=bob,dc=example,dc=org"},
      {"a user, then the password", "impala-shell -u analyst --ssl -p Zr7pw -i impala.example.com",
       "impala-shell -u analyst --ssl -p [masked] -i impala.example.com"},
      {"an account and a key", "var cred = new StorageSharedKeyCredential(\"shopdata\", \"Zr8key\");",
       "var cred = new StorageSharedKeyCredential(\"shopdata\", \"[masked]\");"},
      {"a key alone", "new AzureKeyCredential(\"Zr9key\")", "new AzureKeyCredential(\"[masked]\")"},
      {"a key through a conversion", "mac := hmac.New(sha256.New, []byte(\"Zr10key\"))", "mac := hmac.New(sha256.New, []byte(\"[masked]\"))"},
      {"an algorithm's name beside the key", "$mac = hash_hmac('sha256', $payload, 'Zr11key');",
       "$mac = hash_hmac('sha256', $payload, '[masked]');"},
  };
  expect_forms_masked(forms, std::regex("Zr[0-9]+"));
  // A port, a path or an address after "-p", and a "-p" that takes nothing
  // apart, stay.
  for (const char* plain : {"ssh -l deploy -p 2222 host", "psql -U app -p 5432 -h db shop", "mysql -u root -p shop",
                            "gunicorn -u www -p /run/app.pid app:wsgi", "docker run -u 1000 -p 8080:80 nginx",
                            "cp -u -p a.txt b.txt", "passport.authenticate('local')", "useAuth('google')"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

// A recognised token is masked to its end: the signature after a dot,
// base64's '+' and '/', its '=' padding.
TEST(CodexRedaction, RecognisedTokensAreMaskedToTheirEnd) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"Mapbox's secret token and its signature",
       "MAPBOX=sk.eyJ1IjoiZXhhbXBsZSIsImEiOiJjazEyMyJ9.Zr20Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN_bV",
       "MAPBOX=sk.eyJ[masked]"},
      {"Google's access token with dots", "access ya29.a0ARrdaM-Zr21abcdEFGH1234.qrstUVWX9012yz/Zr22+end== rest",
       "access ya29.[masked] rest"},
      {"Doppler's service token", "DOPPLER=dp.st.prd.Zr23Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN", "DOPPLER=dp.st.[masked]"},
      {"a web token signed in base64", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.Zr24a+b/c== end", "jwt [masked jwt] end"},
      {"a Slack token with a dot", "xoxe.xoxp-1-Zr25Q8wE4rT2yU6iO0pA9.sD3fG7hJ1kL5", "xoxe.xoxp-[masked]"},
      {"a service's token by its form, padded", "key pat_Zr26Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN8bV/x+y== end", "key pat_[masked] end"},
  };
  expect_forms_masked(forms, std::regex("Zr[0-9]+"));
}

// Values are reached by position and shape, a table per class:
// credential-naming keys whatever joins their parts, values shaped like
// generated credentials wherever they stand, literals inside references,
// and SQL that sets a password or a key. The marked value ("Zr" and a
// number) never shows.
TEST(CodexRedaction, KeysJoinedAnyWayNameTheirSecret) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"a dotted key ending in key", "vendor.key=Zr30v", "vendor.key=[masked]"},
      {"ending in pass", "smtp.relay.pass: Zr31v", "smtp.relay.pass: [masked]"},
      {"ending in pwd", "ftp.pwd = Zr32v", "ftp.pwd = [masked]"},
      {"ending in secret", "  app.client.secret: \"Zr33v\"", "  [masked secret-like line]"},
      {"ending in salt", "app.signing.salt=Zr34v", "app.signing.salt=[masked]"},
      {"ending in psk", "vpn.psk=Zr35v", "vpn.psk=[masked]"},
      {"ending in auth", "registry.auth=Zr36v", "registry.auth=[masked]"},
      {"ending in credentials", "mail.credentials=Zr37v", "mail.credentials=[masked]"},
      {"joined by ':'", "  \"Stripe:Key\": \"Zr38v\",", "  \"Stripe:Key\": \"[masked]\","},
      {"joined by '-'", "webhook-key: Zr39v", "webhook-key: [masked]"},
      {"in camel case", "const signingKey = 'Zr40v';", "const signingKey = '[masked]';"},
      {"an acronym before the word", "AWSCredentials: Zr41v", "AWSCredentials: [masked]"},
  };
  expect_forms_masked(forms, std::regex("Zr[0-9]+"));
  for (const char* plain : {"primary.key=id", "sort.key: name", "ui.shortcut.key=Ctrl+K", "public.key=/etc/keys/a.pub",
                            "Cannot open /srv/credentials.txt: No such file"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

TEST(CodexRedaction, ValuesShapedLikeGeneratedCredentialsAreMaskedWhereverTheyStand) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"under a key that names nothing", "vendor.region.value=Zr50kD9vQ2mZt4Lp9sWn3Rb7", "vendor.region.value=[masked]"},
      {"a call's argument", "client = Client(\"Zr51kD9vQ2mZt4Lp9sWn3Rb7\")", "client = Client(\"[masked]\")"},
      {"an item of a list", "keys: [\"Zr52kD9vQ2mZt4Lp9sWn3Rb7\", \"Zr53nE8wR3lYu5Kq0tXm4Sc6\"]", "keys: [\"[masked]\", \"[masked]\"]"},
      {"alone on a line", "Zr54kD9vQ2mZt4Lp9sWn3Rb7/x+Yq8==", "[masked]"},
      {"in prose", "Use `Zr55kD9vQ2mZt4Lp9sWn3Rb7` to call it.", "Use `[masked]` to call it."},
      {"base64 of forty", "aws s3 ls --region eu-west-1 # Zr56JalrXUtnFEMI/K7MDENG/bPxRfiCY",
       "aws s3 ls --region eu-west-1 # [masked]"},
      {"hexadecimal of thirty-two where its line names a key", "DD_CLIENT = \"a1b2c3d4e5f60718293a4b5c6d7e8f90\" # signing key Zr57",
       "DD_CLIENT = \"[masked]\" # signing key Zr57"},
      {"of a token prefix not listed", "export SVC=vk_live_Zr58Q8wE4rT2yU6iO0pA9sD3fG7hJ1", "export SVC=vk_live_[masked]"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    EXPECT_EQ(redact_text(f.text), f.shown);
    EXPECT_EQ(redact_text(f.shown), f.shown);
  }
  // Where the key or the word before it names a checksum, a digest, an
  // integrity hash, a commit, an id or a public key, or the run reads as a
  // name or a path, it stays.
  for (const char* plain :
       {"checksum = \"a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90\"",
        "  \"integrity\": \"sha512-kD9vQ2mZt4Lp9sWn3Rb7Xk8vQ2mZt4Lp9sWn3Rb7==\",",
        "commit 3f786850e387550fdab836ed7e6dc881de23001b", "DD_CLIENT = \"a1b2c3d4e5f60718293a4b5c6d7e8f90\"", "FROM node:20@sha256:a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90",
        "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90  quarn.tar.gz",
        "golang.org/x/crypto v0.21.0 h1:X31++rzVUdKhX5sWmSOFZxx8UW/ldWx55cbf08iNAMA=",
        "request 123e4567-e89b-12d3-a456-426614174000 done", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKd9vQ2mZt4Lp9sWn3Rb7 me@host",
        "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "const pageRenderer_ThisIsAVeryLongCamelCaseName12 = 1;",
        "cd /tmp/quarn-test-7j0OyJ/site/names/deploy", "retained at /srv/.quarn-sync-76d3c3ba-f16a-4e81-9e87-9bd6321ffb1d/a", "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAA\">",
        "see https://example.com/docs/Zq8vQ2mZt4Lp9sWn3Rb7XkLp/page", "MY_VERY_LONG_CONSTANT_NAME_FOR_THE_CONFIG_VALUE_2 = 1"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

TEST(CodexRedaction, LiteralsInsideReferencesAreValues) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"a default after '-'", "SMTP_PASS=${SMTP_PASS-Zr60v}", "SMTP_PASS=[masked]"},
      {"a default after ':-'", "DB_PASS: ${DB_PASS:-Zr61v}", "DB_PASS: [masked]"},
      {"Spring's default", "mail.smtp.pass=${SMTP_PASS:Zr62v}", "mail.smtp.pass=[masked]"},
      {"echo inside $(…)", "export DB_PASS=$(echo Zr63v)", "export DB_PASS=[masked]"},
      {"an option's default", "deploy --db-pass=\"${DB_PASS:-Zr64v}\" --fast", "deploy --db-pass=\"[masked]\" --fast"},
      {"a here-string to a passphrase descriptor", "gpg --batch --passphrase-fd 0 -d site.gpg <<< \"Zr65v\"",
       "gpg --batch --passphrase-fd 0 -d site.gpg <<< \"[masked]\""},
      {"a quoted value across a line end", "export SMTP_PASS=\"Zr66v\nZr67v\" && make\nnext", "export SMTP_PASS=\"[masked]\n[masked]\" && make\nnext"},
      {"a value continued with a backslash", "DB_PASS=Zr68v\\\nZr69v\nnext", "DB_PASS=[masked]\n[masked]\nnext"},
      {"a here-document to passwd", "passwd deploy <<'END'\nZr70v\nZr70v\nEND\nnext", "passwd deploy <<'END'\n[masked]\n[masked]\nEND\nnext"},
  };
  expect_forms_masked(forms, std::regex("Zr[0-9]+"));
  for (const char* plain : {"SMTP_PASS=${SMTP_PASS}", "DB_PASS: ${DB_PASS:-$FALLBACK_PASS}", "mail.smtp.pass=${SMTP_PASS}",
                            "export DB_PASS=$(cat /run/key/db)", "KEY_FILE=${KEY_FILE:-/run/key}"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
  // A reference on a line holding one of the six words is masked by the floor.
  EXPECT_EQ(redact_text("export DB_PASS=$(cat /run/secrets/db)"), "export DB_PASS=[masked]");
}

TEST(CodexRedaction, SqlThatSetsAPasswordOrAKeyMasksItsLiteral) {
  struct Form {
    const char* form;
    std::string text, shown;
  } forms[] = {
      {"ALTER USER … IDENTIFIED BY", "ALTER USER 'app'@'%' IDENTIFIED BY 'Zr80v';", "ALTER USER 'app'@'%' IDENTIFIED BY '[masked]';"},
      {"Oracle's bare literal", "alter user hr identified by Zr81v account unlock;", "alter user hr identified by [masked] account unlock;"},
      {"… WITH a plugin BY", "CREATE USER 'app'@'localhost' IDENTIFIED WITH caching_sha2_password BY 'Zr82v';",
       "[masked secret-like line]"},
      {"… and the old one after REPLACE", "ALTER USER hr IDENTIFIED BY Zr83v REPLACE Zr84v;", "ALTER USER hr IDENTIFIED BY [masked] REPLACE [masked];"},
      {"CREATE USER … PASSWORD", "CREATE USER app WITH PASSWORD 'Zr85v';", "[masked secret-like line]"},
      {"SET PASSWORD", "SET PASSWORD FOR 'app'@'localhost' = 'Zr86v';", "SET PASSWORD FOR 'app'@'localhost'=[masked]"},
      {"SQLCipher's key", "PRAGMA key = 'Zr87v';", "PRAGMA key = '[masked]';"},
      {"SQLCipher's new key", "PRAGMA rekey = \"x'Zr88v'\";", "PRAGMA rekey = \"[masked]\";"},
      {"an attached database's key", "ATTACH DATABASE 'backup.db' AS backup KEY 'Zr89v';", "ATTACH DATABASE 'backup.db' AS backup KEY '[masked]';"},
  };
  expect_forms_masked(forms, std::regex("Zr[0-9]+"));
  for (const char* plain : {"ALTER USER app ACCOUNT LOCK;", "PRAGMA journal_mode = 'wal';", "SELECT key FROM settings;",
                            "ATTACH DATABASE 'a.db' AS a;"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
}

// Ordinary lines stay as written: placeholders, references, values read
// from calls or from the environment, a command after an assignment that
// stands before it.
TEST(CodexRedaction, PlaceholdersReferencesAndReadValuesStayAsWritten) {
  for (const char* plain : {
           "curl --user \"xxx:yyy\" https://api.example.com", "STRIPE_KEY=sk_live_XXXXXXXXXXXXXXXXXXXXXXXX",
           "wget --http-user=me --http-passwd=\"$HTTP_PW\" https://example.com/file",
           "smtp_pw = ENV[\"SMTP_PW\"]", "db_pass = os.environ['DB_PASS']",
           "pass = config['db']['pass']", "PASSPHRASE=\"$(cat ~/.passphrase)\" duplicity backup /src file:///dst",
           "DB_PASS=your-pass-here", "SMTP_PASS=<smtp pass>",
           "git clone https://<user>:<pw>@git.example.com/repo.git", "curl -u <user>:<pw> https://api.example.com",
           "docker login -p <pw> registry.example.com", "sshpass -p <pw> rsync -a dist/ host:/www",
           "redis-cli -a <pw> ping", "url: postgres://app:${DB_PASS}@db/shop"}) {
    EXPECT_EQ(redact_text(plain), plain);
  }
  // On a line holding one of the six words the floor masks them all the
  // same, and such a line opens nothing for the next.
  struct Case {
    const char* in;
    const char* out;
  } floor[] = {
      {"export GITHUB_TOKEN=ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nnext", "export GITHUB_TOKEN=[masked]\nnext"},
      {"aws_access_key_id = AKIAXXXXXXXXXXXXXXXX", "aws_access_key_id=[masked]"},
      {"password = getpass.getpass(\"Password: \")", "password=[masked]"},
      {"DB_PASSWORD=your-password-here\nnext", "DB_PASSWORD=[masked]\nnext"},
      {"SMTP_PASS=<smtp password>", "SMTP_PASS=[masked]"},
      {"api_key: <your api key>\n  next: 1", "[masked secret-like line]\n  next: 1"},
      {"  apiKey: config.apiKey,\n  region: 'eu',", "  [masked secret-like line]\n  region: 'eu',"},
      {"password: CorrectHorseBatteryStaple", "[masked secret-like line]"},
      {"password = \"{{Xk9mP2vLq8wZr4}}\"\nnext = 1", "password=[masked]\nnext = 1"},
  };
  for (const auto& c : floor) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

namespace {

// The size of the long lines of the cost tests: large enough that a masker
// that looks back or ahead from every byte takes a hundred times the time
// of one that reads the line once, small enough that the tests stay short
// under the sanitizers on a busy machine.
constexpr size_t kCostLine = 64 * 1024;

// A line of `piece` repeated to kCostLine bytes, `end` last.
std::string line_of(const std::string& piece, const std::string& end = "") {
  std::string out;
  while (out.size() + end.size() < kCostLine) out += piece;
  return out + end;
}

// Ordinary text of kCostLine bytes: configuration lines, a comment, markup.
const std::string& ordinary_text() {
  static const std::string text = line_of(
      "server:\n  host: db.example.com\n  port: 5432\n  user: deploy\n  password: Ordinary-1\n"
      "# the token lives in the vault\n<add key=\"Mode\" value=\"fast\" />\nexport PATH=/usr/bin:$PATH\n");
  return text;
}

// How many times the time ordinary text of the same size takes to mask a
// text takes, as text and as a name (the larger): the median of three
// rounds, each timing the ordinary text just before the text itself, so
// that a busy machine weighs on both alike.
double cost_ratio(const std::string& text) {
  auto ratio_of = [&](const std::function<void(const std::string&)>& run) {
    std::vector<double> ratios;
    for (int i = 0; i < 3; ++i) {
      const auto a = std::chrono::steady_clock::now();
      (void)redact_text(ordinary_text());
      const auto b = std::chrono::steady_clock::now();
      run(text);
      const auto c = std::chrono::steady_clock::now();
      ratios.push_back(std::chrono::duration<double>(c - b).count() /
                       std::max(1e-4, std::chrono::duration<double>(b - a).count()));
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[1];
  };
  return std::max(ratio_of([](const std::string& t) { (void)redact_text(t); }),
                  ratio_of([](const std::string& t) { (void)mask_name(t); }));
}

}  // namespace

// Lines made to make a masker look back or ahead at every byte (a '<' with
// no '>', calls, options, keys, shapes that almost match, runs of a
// generated credential's alphabet, calls nested deep) are masked in about
// the time ordinary text of the same size takes, and so are names.
TEST(CodexRedaction, MaskingTimeStaysLinearOnAdversarialLines) {
  std::string nested;
  while (nested.size() < kCostLine / 2) nested += "login(";
  nested += "'a'";
  while (nested.size() < kCostLine) nested += "), 'b'";
  const std::vector<std::string> adversarial = {
      line_of("<a "),
      line_of("<a key=\"password\" value=\"x\">"),
      line_of("<entry name=\"token\">"),
      line_of("\"pw\": \"a\", ") + std::string(kCostLine / 4, ' '),
      line_of("define('password', ("),
      line_of("define('password'"),
      line_of("('"),
      line_of("--a"),
      line_of("--password "),
      line_of("-u "),
      line_of("$1$"),
      line_of("$apr1$aaaaaaaaaaaaaaaaaaaaaaaaaa"),
      line_of("LS0tLS1CRUdJTi/"),
      line_of("{SHA}"),
      line_of("a'="),
      line_of("['x']="),
      line_of("password "),
      line_of("name: password, "),
      line_of("://"),
      line_of("eyJ"),
      line_of("Basic "),
      line_of("-----BEGIN "),
      line_of("hooks.slack.com/services/"),
      line_of("x="),
      std::string(kCostLine / 2, ' ') + line_of("a: "),
      // The command lines, connection strings, sections and joined texts.
      line_of("mysql -p"),
      line_of("htpasswd -b '"),
      line_of("echo '") + "chpasswd",
      line_of("\"--requirepass\", \""),
      line_of("a a=b;"),
      line_of("<a key="),
      line_of("pass:"),
      "\"" + std::string(kCostLine / 2, 'k') + "\": {" + line_of("\"key\": 1, "),
      line_of("x = \"a\" \""),
      line_of("password=(\""),
      line_of("\xD0\xBF\xD0\xB0 \xD0\xBF: "),
      // Runs of a generated credential's alphabet, tokens that go on over
      // dots, SQL, here-strings, users before "-p", calls named for
      // credentials and crypto, placeholders, references, elements left open.
      line_of("aB3dE5fG7hJ9kL1mN3pQ5rS7 "),
      line_of("aB3dE5fG7hJ9kL1mN3p/"),
      line_of("aB3dE5fG7hJ9kL1mN3p."),
      line_of("ghp_abcdefgh."),
      line_of("sk.eyJa+"),
      line_of("identified by '"),
      line_of("identified with a "),
      line_of("pragma key = '"),
      line_of("attach key '"),
      line_of("gpg --passphrase-fd 0 <<< '"),
      line_of("-u a -p '"),
      line_of("NewStaticV4(\"a\", \""),
      line_of("hmac.New(sha256.New, []byte(\""),
      nested,
      line_of("<pw> "),
      line_of("${A:-"),
      line_of("a.b.key="),
      line_of("PASS=\"a\" "),
      line_of("passwd <<"),
      line_of("<password>\n", "</password>"),
      line_of("password: '\n"),
  };
  for (const auto& text : adversarial) {
    const double ratio = cost_ratio(text);
    EXPECT_LT(ratio, 10.0) << text.substr(0, 40) << ": " << ratio;
  }
}

// The costliest shapes of one long line (chains of pairs ending in a secret
// word, runs of quotes, separators, key words, commands, token prefixes) are
// masked, as text and as a name, in a few times the time ordinary text of
// the same size takes.
TEST(CodexRedaction, MaskingTimeStaysLinearOnChainsOfPairsQuotesAndKeyWords) {
  const std::vector<std::string> costly = {
      line_of("a=b ", " token;"),  line_of("a=b;", "token;"),   line_of("a a=b;", " token;"),
      line_of("x='y' ", "token;"), line_of("\"a\" ", "token"),  line_of("'", "token"),
      line_of("=", "token;"),      line_of(";", "token"),       line_of("&a=b", "&token;"),
      line_of("?a=b&", "token;"),  line_of("token ", ";"),      line_of("pw=\"x\" ", "token;"),
      line_of("Environment=A=b ", "token;"), line_of("echo a | ", "sudo -S token"), line_of("eyJ_", "token"),
      line_of("AIza-", "token"),   line_of("-u a", ":token"),   line_of("<key>", "token</key>"),
      line_of("sqlplus a/", "@token"),
      // Command-line values read to their own end, calls walked for their
      // secret's place, token forms.
      line_of("mysql -p\"\\\" ", "token"), line_of("curl -u a:'b ", "token"), line_of("login(", "token"),
      line_of("x.login(a, '", "token"), line_of("curl -b 'a=", "token"), line_of(" /p:\"", "token"),
      line_of("sendCommand(['AUTH', ", "token"), line_of("openssl -pass env:A\" ", "token"),
      line_of("npm config set _auth ", "token"), line_of("sshpass -p \\\"a ", "token"),
      line_of("12345678:AA", "token"), line_of("A_KEY='a' ", "token"), line_of("ab_cd_ef_", "token"),
      line_of("ab_Zx81Qw74Pm29Lk03Vb56Nj1 ", "token"), line_of("rabbitmqctl add_user a ", "token"),
      line_of("net user a ", "token"), line_of("echo a | sudo -S ", "token"),
      // The same with the new rules' shapes.
      line_of("password = getpass(\"a\") ", "token"), line_of("x = ENV[\"A\"] ", "token"),
      line_of("PASS=\"$(cat a)\" b ", "token"), line_of("login('a', '", "token"), line_of("<<< ", "token"),
      line_of("identified by ", "token"), line_of("-u:a -p:", "token"), line_of("xxx:yyy ", "token"),
  };
  for (const auto& text : costly) {
    const double ratio = cost_ratio(text);
    EXPECT_LT(ratio, 10.0) << text.substr(0, 40) << ": " << ratio;
  }
}

// Texts built at random (a fixed seed) from the names the masks' own rules
// look for (key words, calls, clients, commands, token prefixes) and the
// characters that open and close values, left open or closed anywhere, go
// through every entry that masks: text, lines, previews, names, a line of
// a .env file, token shapes, credential and .env files, JSON values, the
// audit record of a tool name, and the scan of files holding them. No rule
// reads past its input (the sanitizer build checks every access), nothing
// throws, and every line comes back as one line.
TEST(CodexRedaction, HostileTextsOfTheRulesOwnNamesStayWithinTheirInput) {
  std::vector<std::string> pieces;
  for (std::string_view name : masking_rule_names()) pieces.emplace_back(name);
  const size_t names = pieces.size();
  for (const char* piece :
       {"(", ")", "((", "([", "({", "[", "]", "{", "}", "\"", "'", "`", "\\\"", "<", ">", "</", "/>", "=", "==", ":",
        ": ", "=>", ":=", ",", ";", "|", "&", "$", "${", "$(", "${{", "}}", ":-", "\\", "/", "//", "#", "@", "%", "-",
        "--", "-p", " ", "  ", "\t", "\n", "\r\n", "\r", "<<<", "<<EOF\n", "\nEOF\n", "'''", "\"\"\"", ": |", ": >-",
        "\\\n", "- ", "<key>", "</key>", "<string>", "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
        "[masked]", "x", "\xC3\xA9", "\xFF", "\xE2\x80\x8B"}) {
    pieces.emplace_back(piece);
  }
  pieces.emplace_back(std::string(1, '\0'));
  const std::vector<std::string> files = {"notes.txt", ".env", ".npmrc", "rclone.conf", ".my.cnf", "pgpass.conf",
                                          "config.json", "id_rsa", "sample.env", "credentials"};
  std::mt19937 random(20261215);
  auto random_run = [&random] {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=_-.";
    std::string run(1 + random() % 40, 'a');
    for (char& c : run) c = alphabet[random() % alphabet.size()];
    return run;
  };
  TempDir tmp;
  const fs::path folder = fs::canonical(tmp.path());
  size_t written = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 48);
    for (int i = 0; i < count; ++i) {
      const size_t pick = random() % 10;
      if (pick < 5) text += pieces[random() % names];
      else if (pick < 9) text += pieces[names + random() % (pieces.size() - names)];
      else text += random_run();
    }
    const std::string& file = files[random() % files.size()];
    size_t lines = 0;
    for_each_line(text, [&](std::string_view) { ++lines; });
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(redact_lines(text).size(), lines);
    (void)redact_text(text);
    (void)preview_lines(text);
    (void)mask_name(text);
    (void)mask_whole_line(text);
    (void)mask_token_shapes(text);
    (void)mask_env_text(text);
    (void)mask_credential_text(text, "/home/me/" + file);
    (void)is_secret_key(text);
    (void)is_credential_file_name(text);
    const std::string valid = utf8_lossy(text);
    (void)redact_value(Json{{"name", valid}, {"path", valid}, {"note", valid}, {"items", Json::array({valid, {{valid, valid}}})}});
    (void)audit_record(text, false, text);
    try {
      (void)preview_text("/home/me/" + file, file, text);
    } catch (const Error&) {
      // withheld: a credential file, or a private key in the text
    }
    if (n % 8 == 0) write_file(folder / (std::to_string(written++) + "-" + file), text);
  }
  // The files holding a share of the texts, through the scan.
  LocalHandle handle;
  handle.fd = util::UniqueFd(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  handle.path = folder.string();
  ASSERT_EQ(::fstat(handle.fd.get(), &handle.st), 0);
  const Json scan = scan_for_secrets(handle);
  EXPECT_FALSE(scan.empty());
  (void)redact_value(scan);
}

TEST(CodexRedaction, SecretKeys) {
  for (const char* key : {"password", "PASSWORD", "db_password", "PGPASSWORD", "pass", "passwd", "pwd", "DB_PWD",
                          "secret", "client_secret", "clientSecret", "token", "auth_token", "sessionToken", "auth",
                          "basicAuth", "Authorization", "proxy-authorization", "credential", "credentials",
                          "private_key", "privateKey", "api_key", "apikey", "API-KEY", "x-api-key", "access_key",
                          "AccessKey", "aws_secret_access_key", "passphrase", "signing-key", "encryption-key",
                          "AUTH_KEY", "SECURE_AUTH_SALT", "LOGGED_IN_KEY", "NONCE_KEY", "dbpass", "dbpasswd",
                          "AccountKey", "SharedAccessKey", "sig", "bearer", "github-oauth", "client-key-data",
                          ".dockerconfigjson", "requirepass", "RAILS_MASTER_KEY", "mysql_pwd", "default_pw"}) {
    EXPECT_TRUE(is_secret_key(key)) << key;
  }
  for (const char* key : {"bypass", "author", "authority", "path", "name", "user", "key", "passage", "compass",
                          "signature", "design", "tls.crt", "client-certificate-data", "primary_key"}) {
    EXPECT_FALSE(is_secret_key(key)) << key;
  }
}

TEST(CodexRedaction, JsonValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"requiresToken":true,"secretsExposed":false,"ok":true})",
       R"({"requiresToken":"[masked]","secretsExposed":"[masked]","ok":true})"},
      {R"({"sessionToken":null,"Password":1,"accessKey":{"a":1},"my_api_key":[1]})",
       R"({"sessionToken":"[masked]","Password":"[masked]","accessKey":"[masked]","my_api_key":"[masked]"})"},
      {R"({"apiKey":"abc","access_key":"xyz","pass":"p","auth":"Basic x"})",
       R"({"apiKey":"[masked]","access_key":"[masked]","pass":"[masked]","auth":"[masked]"})"},
      {R"({"note":"token=1"})", R"({"note":"token=[masked]"})"},
      {R"({"credentials":{"user":"u","password":"p"}})", R"({"credentials":{"user":"u","password":"[masked]"}})"},
      {R"({"tokens":{"a":1}})", R"({"tokens":"[masked]"})"},
      // Texts holding one of the six words are masked whole unless their
      // values were.
      {R"(["secret.txt","/srv/token-service/x","a=secret","plain",5,true,null])",
       R"(["[masked secret-like line]","[masked secret-like line]","a=[masked]","plain",5,true,null])"},
      // A name or a path is masked as one line, whatever it holds.
      {R"({"name":"x\rpwd=Name-1","path":"/p/pwd=Name-2","items":[{"name":"pwd:\nName-3"}],"common":["pwd=Name-4"]})",
       R"({"name":"x\rpwd=[masked]","path":"/p/pwd=[masked]","items":[{"name":"pwd:\n[masked]"}],"common":["pwd=[masked]"]})"},
      {"2.5", "2.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(redact_value(parse_json_strict(c.in))), c.out) << c.in;
  }
}

TEST(CodexRedaction, TruncateBytes) {
  const size_t limit = 262144;
  EXPECT_EQ(truncate_bytes(std::string(limit, 'a')), std::string(limit, 'a'));
  EXPECT_EQ(truncate_bytes(std::string(limit + 1, 'a')), std::string(limit, 'a') + "\n[truncated]");
  // A character cut at the limit becomes U+FFFD.
  EXPECT_EQ(truncate_bytes(std::string(limit - 1, 'a') + "\xC3\xA9"),
            std::string(limit - 1, 'a') + "\xEF\xBF\xBD\n[truncated]");
  EXPECT_EQ(truncate_bytes("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(CodexRedaction, StringArg) {
  EXPECT_EQ(string_arg(parse_json_strict(R"({"path":"/x"})"), "path"), "/x");
  for (const char* args : {R"({"path":5})", R"({"path":null})", R"({"path":["/x"]})", "{}", R"(["/x"])", "\"/x\""}) {
    EXPECT_EQ(error_of([&] { string_arg(parse_json_strict(args), "path"); }), "Missing `path`") << args;
  }
}

// --- The audit log ---------------------------------------------------------------

TEST(CodexAudit, TimesInRfc3339) {
  struct Case {
    int64_t s;
    uint32_t ns;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1700000000, 500000000, "2023-11-14T22:13:20.500+00:00"},
      {1700000000, 1000000, "2023-11-14T22:13:20.001+00:00"},
      {1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
      {1700000000, 1000, "2023-11-14T22:13:20.000001+00:00"},
      {1700000000, 123456789, "2023-11-14T22:13:20.123456789+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.s, c.ns), c.text);
}

TEST_F(CodexFiles, AuditAppendsOneMaskedLinePerCallOwnerOnly) {
  audit("status", true, std::nullopt);
  audit("quarn_list_local", false, "password=hunter2\nsecond line");
  std::string log = read_file(data_dir() / "codex_audit.jsonl");
  const std::string ts = R"("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")";
  std::regex expected(R"(\{"error":null,"ok":true,"tool":"status",)" + ts + R"(\}\n)" +
                      R"(\{"error":"password=\[masked\]\\nsecond line","ok":false,"tool":"quarn_list_local",)" + ts +
                      R"(\}\n)");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  EXPECT_EQ(mode_of(data_dir() / "codex_audit.jsonl"), 0600u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
}

TEST_F(CodexFiles, AuditIntoAnUnusableFolderIsSilent) {
  write_file(tmp_ / "data", "a file where the data folder should be");
  audit("status", true, std::nullopt);  // nothing thrown, nothing written
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "data"));
}

// --- codex_bridge.json and codex_connector.json ------------------------------------

TEST_F(CodexFiles, SettingsFileReadsStrictlyElseDefaults) {
  const CodexBridgeSettings defaults{false, 17642, false, std::nullopt};
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    CodexBridgeSettings expected;
  } cases[] = {
      {std::nullopt, defaults},
      {"", defaults},
      {R"({"enabled":true,"port":18000})", {true, 18000, false, std::nullopt}},
      {R"({"enabled":true,"port":0})", {true, 0, false, std::nullopt}},
      {R"({"enabled":true,"port":18000,"running":true,"sessionToken":"t","other":[1]})", {true, 18000, true, "t"}},
      {R"({"enabled":true,"port":18000,"sessionToken":null})", {true, 18000, false, std::nullopt}},
      {R"({"enabled":true})", defaults},
      {R"({"enabled":true,"port":70000})", defaults},
      {R"({"enabled":true,"port":-1})", defaults},
      {R"({"enabled":true,"port":18000.0})", defaults},
      {R"({"enabled":"yes","port":18000})", defaults},
      {R"({"enabled":true,"port":18000,"running":null})", defaults},
      {R"({"enabled":true,"port":18000,"port":18001})", defaults},
      {R"([true,18000])", defaults},
      {R"({"enabled":true,"port":18000)", defaults},
      {"{\"enabled\":true,\"port\":18000,\"x\":\"\xFF\"}", defaults},
      {R"({"enabled":true,"port":18000,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", defaults},
  };
  for (const auto& c : cases) {
    fs::remove(data_dir() / "codex_bridge.json");
    if (c.text) {
      fs::create_directories(data_dir());
      write_file(data_dir() / "codex_bridge.json", *c.text);
    }
    EXPECT_EQ(load_bridge_settings(), c.expected) << c.text.value_or("(no file)");
  }
}

TEST_F(CodexFiles, SettingsFileIsWrittenPrettyInItsOrder) {
  write_bridge_settings({true, 18000, false, std::nullopt});
  EXPECT_EQ(read_file(settings_path()),
            "{\n  \"enabled\": true,\n  \"port\": 18000,\n  \"running\": false,\n  \"sessionToken\": null\n}");
  EXPECT_EQ(load_bridge_settings(), (CodexBridgeSettings{true, 18000, false, std::nullopt}));
}

TEST_F(CodexFiles, ConnectorConfigIsOwnerOnlyEvenOverAnOpenFile) {
  fs::create_directories(data_dir());
  write_file(data_dir() / "codex_connector.json", "an older, wider file");
  fs::permissions(data_dir() / "codex_connector.json", fs::perms(0644));
  fs::path path = write_connector_config(18000, "tok-1");
  EXPECT_EQ(path, data_dir() / "codex_connector.json");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path),
            "{\n  \"bridgeUrl\": \"http://127.0.0.1:18000\",\n  \"headers\": {\n    \"x-quarn-token\": \"tok-1\"\n  },\n"
            "  \"token\": \"tok-1\",\n  \"version\": 1\n}");

  fs::remove(path);
  write_connector_config(18001, "tok-2");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(CodexFiles, ConnectorConfigFailureNamesTheStep) {
  write_file(tmp_ / "data", "a file where the data folder should be");
  EXPECT_EQ(error_of([] { write_connector_config(18000, "tok"); }),
            "Write Codex connector config failed: Not a directory (os error 20)");
  EXPECT_EQ(error_of([] { write_bridge_settings({}); }), "Not a directory (os error 20)");
  EXPECT_EQ(load_bridge_settings(), CodexBridgeSettings{});
}

TEST_F(CodexFiles, DataFolderIsCreatedOwnerOnlyAndAnExistingOneLeftAlone) {
  EXPECT_EQ(app_data_dir(), data_dir());
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(tmp_ / "data"), 0700u);
  fs::permissions(data_dir(), fs::perms(0755));
  app_data_dir();
  EXPECT_EQ(mode_of(data_dir()), 0755u);
}

// --- The state's stores ------------------------------------------------------------

TEST(CodexBridgeStore, PendingPlansAndBuildsAreTakenOnce) {
  CodexBridgeState state;
  state.store_pending_plan(plan_named("p1"));
  EXPECT_EQ(state.get_pending_plan("p1")->id, "p1");
  EXPECT_EQ(state.take_pending_plan("p1")->id, "p1");
  EXPECT_FALSE(state.take_pending_plan("p1"));
  EXPECT_FALSE(state.get_pending_plan("p1"));

  state.store_pending_build({"r1", "npm run build", "/a"});
  state.store_pending_build({"r1", "cargo build", "/b"});  // same id: replaces
  auto build = state.take_pending_build("r1");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->command, "cargo build");
  EXPECT_FALSE(state.take_pending_build("r1"));
}

TEST(CodexBridgeStore, ApprovalsLiveNineHundredSeconds) {
  CodexBridgeState state;
  auto t0 = CodexBridgeState::Clock::now();
  std::string kept = state.store_deletion_approval_at(plan_named("keep"), t0);
  std::string gone = state.store_deletion_approval_at(plan_named("gone"), t0);
  EXPECT_TRUE(std::regex_match(kept, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(kept, gone);
  auto plan = state.take_deletion_approval_at(kept, t0 + std::chrono::milliseconds(899999));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->id, "keep");
  EXPECT_FALSE(state.take_deletion_approval_at(kept, t0 + std::chrono::seconds(899)));  // taken already
  EXPECT_FALSE(state.take_deletion_approval_at(gone, t0 + std::chrono::seconds(900)));
  EXPECT_FALSE(state.take_deletion_approval("never stored"));
}

TEST(CodexBridgeStore, PoisonedPartsFailAsEachAccessorPromises) {
  using Part = CodexBridgeState::Part;
  {
    CodexBridgeState state;
    state.replace_active_context({"/a", std::nullopt, "h", {"/a"}});
    state.poison_for_test(Part::Context);
    EXPECT_EQ(state.active_context(), CodexActiveContext{});
    state.replace_active_context({"/b", std::nullopt, std::nullopt, {}});  // dropped, no error
    EXPECT_EQ(state.active_context(), CodexActiveContext{});
  }
  {
    CodexBridgeState state;
    state.store_pending_plan(plan_named("p"));
    state.poison_for_test(Part::PendingPlans);
    state.store_pending_plan(plan_named("q"));
    EXPECT_FALSE(state.get_pending_plan("p"));
    EXPECT_FALSE(state.take_pending_plan("p"));
  }
  {
    CodexBridgeState state;
    state.poison_for_test(Part::PendingBuilds);
    state.store_pending_build({"r", "make", "/"});
    EXPECT_FALSE(state.take_pending_build("r"));
  }
  {
    CodexBridgeState state;
    state.poison_for_test(Part::Approvals);
    EXPECT_EQ(error_of([&] { state.store_deletion_approval(plan_named("p")); }), kPoisonedLock);
    EXPECT_EQ(error_of([&] { state.take_deletion_approval("x"); }), kPoisonedLock);
  }
  {
    CodexBridgeState state;
    state.poison_for_test(Part::Runtime);
    BridgeSnapshot snap = state.snapshot();
    EXPECT_FALSE(snap.running);
    EXPECT_FALSE(snap.port);
    EXPECT_FALSE(snap.token);
    state.stop();  // does nothing
  }
}

// --- Commands: active context and hosting summaries --------------------------------------

namespace {

class CodexCommands : public CodexFiles {
 protected:
  CodexCommands() { app_.states().manage(CodexBridgeState::create()); }

  Outcome run(const std::string& cmd, const std::string& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find(cmd), parse_json_strict(args), ctx);
  }
  CodexBridgeState& state() { return app_.state<CodexBridgeState>(); }

  App app_;
  CommandTable table_ = build_command_table();
};

}  // namespace

TEST_F(CodexCommands, UpdateActiveContextReplacesItWholeOrRefusesTheArgument) {
  const std::string prefix = "invalid args `context` for command `codex_update_active_context`: ";
  struct Case {
    const char* args;
    const char* error;  // empty: accepted
    CodexActiveContext stored;
  } cases[] = {
      {R"({"context":{"activeLocalPath":"/l","activeRemotePath":"/r","activeHostingId":null,"localRoots":["/l","/m"],"x":1}})",
       "", {"/l", "/r", std::nullopt, {"/l", "/m"}}},
      {R"({"context":{}})", "", {}},
      {R"({"context":{"localRoots":null}})", "invalid type: null, expected a sequence", {}},
      {R"({"context":{"localRoots":[1]}})", "invalid type: integer `1`, expected a string", {}},
      {R"({"context":{"activeHostingId":5}})", "invalid type: integer `5`, expected a string", {}},
      {R"({"context":{"localRoots":[],"localRoots":[]}})", "duplicate field `localRoots`", {}},
      {R"({"context":null})", "invalid type: null, expected struct CodexActiveContext", {}},
  };
  for (const auto& c : cases) {
    state().replace_active_context({"/before", std::nullopt, "h0", {"/before"}});
    Outcome out = run("codex_update_active_context", c.args);
    if (*c.error) {
      EXPECT_FALSE(out.ok) << c.args;
      EXPECT_EQ(out.error, prefix + c.error);
      EXPECT_EQ(state().active_context().active_hosting_id, "h0") << "unchanged after a refused argument";
    } else {
      EXPECT_TRUE(out.ok) << c.args << ": " << out.error;
      EXPECT_EQ(out.value, nullptr);
      EXPECT_EQ(state().active_context(), c.stored) << c.args;
    }
  }
  EXPECT_EQ(to_json_text(to_json(CodexActiveContext{})),
            R"({"activeLocalPath":null,"activeRemotePath":null,"activeHostingId":null,"localRoots":[]})");
  EXPECT_EQ(hosting_fallback(state(), std::nullopt), "h0");
  EXPECT_EQ(hosting_fallback(state(), "given"), "given");
  ASSERT_TRUE(run("codex_update_active_context", R"({"context":{}})").ok);
  EXPECT_EQ(hosting_fallback(state(), std::nullopt), std::nullopt);

  state().poison_for_test(CodexBridgeState::Part::Context);
  Outcome out = run("codex_update_active_context", R"({"context":{"activeHostingId":"h"}})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, nullptr);
}

TEST_F(CodexCommands, HostingSummariesCarryNoCredentials) {
  Outcome out = run("codex_list_hostings", "{}");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, Json::array());

  models::HostingConfig ftp;
  ftp.id = "Id-1";
  ftp.name = "web";
  ftp.host = "127.0.0.1";
  ftp.port = 2121;
  ftp.username = "u";
  ftp.protocol = models::Protocol::Sftp;
  ftp.ssh_key_path = "/home/u/.ssh/id";
  models::HostingConfig bunny = ftp;
  bunny.id = "id-2";
  bunny.protocol = models::Protocol::BunnyStorage;
  bunny.ssh_key_path.reset();
  bunny.storage_zone_name = "";
  services::config_store::save_hosting(ftp);
  services::config_store::save_hosting(bunny);

  out = run("codex_list_hostings", "{}");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(to_json_text(out.value),
            R"([{"id":"Id-1","name":"web","host":"127.0.0.1","port":2121,"protocol":"sftp","username":"u"},)"
            R"({"id":"id-2","name":"web","host":"127.0.0.1","port":2121,"protocol":"bunnyStorage","username":"u","storageZoneName":""}])");
  EXPECT_EQ(load_hosting_protocol("id-2"), models::Protocol::BunnyStorage);
  EXPECT_EQ(error_of([] { load_hosting_protocol("id-1"); }), "Hosting profile not found");

  write_file(data_dir() / "hostings.json", "not json");
  out = run("codex_list_hostings", "{}");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error.rfind("Invalid hosting configuration ", 0), 0u) << out.error;
}
