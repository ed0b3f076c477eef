// The classes of text the agent's masking is held to, one row each: secrets
// of a class (each shown as the agent sees it, masked to its end; "Zx" and
// a number mark a secret of letters, so that no part of one may show)
// beside the
// ordinary text of the same places, which comes back as written. Each text
// goes through a preview of a file of its name and the bridge's masking of
// the answer, and (where it stands in no file of its own) through a build
// log.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commands/codex/inspect.h"
#include "commands/codex/masking/masking.h"
#include "mask_case_log.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::codex;

namespace {

struct Secret {
  const char* file;  // the file it stands in ("" for a line of any text)
  std::string text, shown;
};

struct Ordinary {
  const char* file;
  std::string text;
};

struct ClassRow {
  const char* name;
  std::vector<Secret> secrets;
  std::vector<Ordinary> ordinary;
};

// The text as the agent sees a preview of it (the bridge masks every
// answer's texts once more), or the refusal.
std::string previewed(const char* file, const std::string& text) {
  quarn::test::log_mask_case(file, text);
  const std::string name = *file ? file : "notes.txt";
  try {
    return redact_text(preview_text(name, name, text));
  } catch (const Error& e) {
    return e.text();
  }
}

const std::vector<ClassRow>& class_rows() {
  static const std::vector<ClassRow> rows = {
      // ---- Secrets, masked to their end, beside the ordinary text of the
      // same places. ----
      {"a service key's value of digits, a UUID, signs or words",
       {{"deploy.sh", "export QUASAR_KEY=\"73310055821946\"", "export QUASAR_KEY=\"[masked]\""},
        {"Dockerfile", "ENV TARDIS_KEY=41/90217/33805", "ENV TARDIS_KEY=[masked]"},
        {"compose.yml", "      - NIMBUS_KEY=6a1f0c2e-9d3b-4f7a-8c5e-1b2d3f4a5c6d", "      - NIMBUS_KEY=[masked]"},
        {"run.sh", "HELIX_KEY=granite-meadow-echo-55", "HELIX_KEY=[masked]"},
        {"orbit.ts", "const orbitKey = 'pebble-lagoon-28';", "const orbitKey = '[masked]';"},
        {"app.properties", "kestrel.api.key=Tm3%2Bx%3D7qZx1", "kestrel.api.key=[masked]"},
        {"notify.py", "NOTIFY_KEY = 90024418", "NOTIFY_KEY = [masked]"},
        {"values.yaml", "  relayKey: \"sable+drift/604=\"", "  relayKey: \"[masked]\""}},
       {{"theme.py", "THEME_KEY = 'theme'"}, {"store.js", "const STORAGE_KEY = 'todos-v2';"},
        {"walk.py", "next_key = 0"}, {"keys.ini", "toggle_key = ctrl+alt+t"}, {"config.sh", "PRIMARY_KEY=customer_id"},
        {"ids.py", "new_key = max(keys) + 1"}, {"cache.py", "CACHE_KEY = \"user-profile\""}}},
      {"a key in a log line",
       {{"", "[DEBUG] Using Key=Zx2vT8qLr5Nk3", "[DEBUG] Using Key=[masked]"},
        {"", "2024-06-02T10:11:12Z INFO loaded key: b7Zx3f9q2L", "2024-06-02T10:11:12Z INFO loaded key: [masked]"},
        {"", "WARN signing with key=Zx4k9Q2mW7", "WARN signing with key=[masked]"}},
       {{"", "[DEBUG] cache key=users:42 hit"}, {"", "INFO primary key: id"}, {"", "DEBUG sort key: created_at"},
        {"", "INFO key=value pairs parsed: 3"}}},
      {"a documented token as an argument, a cookie or a line alone, short too",
       {{"", "const c = new Client(\"ghp_Zx5pL8vN2qR4tY7uI9oA1sD3fG6hJ8kL0zX2\");", "const c = new Client(\"ghp_[masked]\");"},
        {"", "r = requests.get(url, cookies={\"_session\": \"sk_live_Zx7r2Qm9Lp4W\"})", "r = requests.get(url, cookies={\"_session\": \"sk_live_[masked]\"})"},
        {"", "glpat-Zx8mN2vB4c", "glpat-[masked]"},
        {"", "curl -H \"X-Slack: xoxp-Zx9-12ab\" $URL", "curl -H \"X-Slack: xoxp-[masked]\" $URL"},
        {"", "whsec_Zx10aB3dE5", "whsec_[masked]"}},
       {{"", "see the glpat- prefix in GitLab's documentation"}, {"", "const dir = process.env.npm_config_cache;"},
        {"", "path = hf_hub_download(repo_id)"}, {"", "import sklearn  # sk-learn"}}},
      {"a value compared with a secret's name",
       {{"", "if (db_pass !== \"Zx11mP4qW8\") {", "if (db_pass !== \"[masked]\") {"},
        {"", "if smtp_auth == 'Zx12tR5yU7':", "if smtp_auth == '[masked]':"},
        {"", "if (\"Zx13bN6mQ2\".equals(keystorePass)) {", "if (\"[masked]\".equals(keystorePass)) {"},
        {"", "\tif cfg.SigningSalt != \"Zx14vC7xZ3\" {", "\tif cfg.SigningSalt != \"[masked]\" {"},
        {"", "if [[ \"$RELAY_PASS\" == \"Zx15gT3hK9\" ]]; then", "if [[ \"$RELAY_PASS\" == \"[masked]\" ]]; then"}},
       {{"", "if (db_pass !== undefined) {"}, {"", "if auth == 'basic':"}, {"", "if key == \"name\":"},
        {"", "if (pass == 0) {"}, {"", "if cookie == \"\":"}}},
      {"a file of one pre-shared key in hexadecimal",
       {{"psk.hex", "3c9e1a7f5b2d4e6a8c0f1b3d5e7a9c2f4b6d8e0a\n", "[masked]"},
        {"wg.psk", "b41f6a2c8e0d3f5a7c9e1b3d5f7a9c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a", "[masked]"}},
       {{"ORIG_HEAD", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
        {"image.sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"machine-id", "0123456789abcdef0123456789abcdef"}}},
      {"a time server's keys",
       {{"chrony.keys", "2 SHA1 HEX:9c1e5a7f3b2d4e6a8c0f1b3d5e7a9c2f4b6d8e0a", "2 SHA1 HEX:[masked]"},
        {"ntp.keys", "7 M Zx16pQ8wL2", "7 M [masked]"},
        {"chrony.keys", "12 AES128CMAC 1f3b5d7c9e2a4f6b8d0c1e3a5f7b9d2c", "12 AES128CMAC [masked]"}},
       {{"notes.txt", "1 SHA256 hashes were checked"}, {"chrony.keys", "# keyid type key"}}},
      {"a template's secret key settings",
       {{".env.example", "PAYSTACK_SK=Zx17wE3rT5yU", "PAYSTACK_SK=[masked]"},
        {"sample.env", "ALIYUN_SK=Zx18pL0oK9iJ", "ALIYUN_SK=[masked]"}},
       {{".env.example", "PAYSTACK_PK=pk_test_publicvalue"}, {".env.example", "DISK=/dev/sda1"}}},
      {"a client's credentials in a call",
       {{"", "let r = client.get(u).bearer_auth(\"Zx19qW2eR4tY\").send()?;", "let r = client.get(u).bearer_auth(\"[masked]\").send()?;"},
        {"", "let r = client.get(u).basic_auth(\"deploy\", Some(\"Zx20aS3dF5\")).send()?;",
         "let r = client.get(u).basic_auth(\"deploy\", Some(\"[masked]\")).send()?;"},
        {"", "http -a ci:Zx21gH6jK8 GET https://api.example.org/runs", "http -a ci:[masked] GET https://api.example.org/runs"}},
       {{"", "let r = client.get(u).bearer_auth(&bearer).send()?;"}, {"", "let r = client.get(u).basic_auth(user, pass).send()?;"},
        {"", "http -a $USER:$PASS https://api.example.org/runs"}, {"", "http GET https://example.org/api"}}},
      {"a connection pooler's user list",
       {{"userlist.txt", "\"billing\" \"Zx22mN5bV7cX\"", "\"billing\" \"[masked]\""},
        {"userlist.txt", "\"etl\" \"md5c4e6a8b0d1f3a5c7e9b1d3f5a7c9e2b4\"", "\"etl\" \"[masked]\""},
        {"userlist.txt", "\"ro\" \"SCRAM-SHA-256$4096:Zx23c2FsdA==$Zx24a2V5ZXk=:Zx25c2VydmVy\"", "\"ro\" \"[masked]\""},
        {"", "verifier SCRAM-SHA-256$4096:Zx26c2FsdA==$Zx27a2V5ZXk=:Zx28c2VydmVy", "verifier SCRAM-SHA-256$4096:[masked]"}},
       {{"userlist.txt", ";; the pooler's users"}, {"", "auth_type = scram-sha-256"}}},
      {"a notebook's environment",
       {{"explore.ipynb", "    \"os.environ[\\\"WANDB_KEY\\\"] = \\\"Zx29hJ7kL1\\\"\\n\",",
         "    \"os.environ[\\\"WANDB_KEY\\\"] = \\\"[masked]\\\"\\n\","}},
       {{"explore.ipynb", "    \"os.environ[\\\"WANDB_MODE\\\"] = \\\"offline\\\"\\n\","}}},
      {"a console's export of access keys",
       {{"ci_accessKeys.csv", "Access key ID,Secret access key\nAKIAQ3W7E2R8T5Y1U4I6,Zx30aK9mL2pQ7wE4rT6yU1iO3pA5sD8fG0hJ2kL",
         "[masked secret-like line]\n[masked],[masked]"},
        {"new_user_credentials.csv", "User name,Password,Console login link\nops,Zx31vB8nM2,https://1.signin.example.org",
         "[masked secret-like line]\nops,[masked],https://1.signin.example.org"}},
       {{"metrics.csv", "date,region,requests\n2024-05-01,eu-west-1,4410"}}},
      {"a settings class's field with a default",
       {{"", "    signing_salt: str = Field(default=\"Zx32zX4cV6\")", "    signing_salt: [masked]"},
        {"", "val adminPass: String = \"Zx33bN8mQ1\"", "val adminPass: [masked]"}},
       {{"", "    smtp_auth: Optional[str] = None"}, {"", "    cookie_name: str = Field(default=\"sid\")"}}},
      {"tokens to their end: dotted tails, a leading number, padding inside",
       {{"", "sso_client=1000.Zx34Pq8Lm2Wn5Tb.Kv7Rd3Xy9Hs4Gj", "sso_client=[masked]"},
        {"", "refresh: 1.AZx35Tq9-Wm2Lp.7Vb4Nc-8Xd1Ks6Jh_3Fg", "refresh: [masked]"},
        {"", "blob Zx36YWJjZGVmZ2hp==Zx37amtsbW5vcA==", "blob [masked]"}},
       {{"", "version 1.2.3-beta.4 of com.example.app.MainActivity"}, {"", "see docs.example.org/a/b.c"}}},
      // ---- Ordinary text of the places secrets stand in: as written. ----
      {"a credential helper's settings", {},
       {{".gitconfig", "[credential]\n\thelper = store"},
        {".gitconfig", "[credential \"https://git.example.org\"]\n\thelper = cache --timeout=3600\n\tusername = ci"}}},
      {"an interface's security schemes", {},
       {{"openapi.yaml", "components:\n  securitySchemes:\n    basicAuth:\n      type: http\n      scheme: basic\n"
                         "    bearerAuth:\n      type: http\n      scheme: bearer\n      bearerFormat: JWT"}}},
      {"a key read from a file", {},
       {{"main.tf", "  private_key = file(\"~/.ssh/id_rsa\")"},
        {"main.tf", "  private_key = file(\"${path.module}/keys/deploy.pem\")"},
        {"bastion.tf", "    private_key = filebase64(\"keys/ci\")"}}},
      {"an option list of a completion", {},
       {{"col", "\tOPTS=\"--no-backspaces\n\t\t--fine\n\t\t--pass\n\t\t--tabs\n\t\t--spaces\""},
        {"ipcrm", "\tOPTS=\"\t--shmem-id\n\t\t--shmem-key\n\t\t--queue-id\n\t\t--all=\""},
        {"busctl", "                        --allow-interactive-authorization=no --augment-creds=no"}}},
      {"prose of documentation and manual pages", {},
       {{"", "\"--smtp-auth=none\" option, even when the smtp username is given"},
        {"", "* \"git send-email\" learned a new option --smtp-auth to limit the SMTP"},
        {"", "       • provide the argument --kms-key on the command line with a fully specified name;"},
        {"", "       rd.luks.key= is honored only in the initrd, while luks.key= is honored by both the main"},
        {"", "       curl --no-sessionid https://example.com"},
        {"", "           --kms-key=KMS_KEY"},
        {"", "       — http-cookie: The name of the HTTP cookie whose value is taken as the key value."}}},
      {"a key's fingerprint or id given to gpg", {},
       {{"", "gpg --recv-keys A27FCC11BB06090EE819C9C666F117BFC4A2C8F9"},
        {"install.sh", "gpg --keyserver hkps://keys.openpgp.org --recv-key 0x6C2F4B8E9A1D3C57 0x1E5D7A9B3C8F2E64"}}},
      {"checksums of a bill of materials", {},
       {{"sbom.spdx.json", "          \"checksumValue\": \"5e1a9c7f3b2d8e4a6c0f1b9d7e3a5c2f8b4d6e0a\""},
        {"sbom.spdx", "PackageChecksum: SHA256: 0f3c8a1e5b7d9f2a4c6e8b0d1f3a5c7e9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a"}}},
      {"a build cache's key", {},
       {{".gitlab-ci.yml", "      cache_key: 5c7e9a1b3d5f7a9c2e4b6d8f0a2c4e6b"},
        {"ci.yml", "          key: deps-8d0b2f4a6c8e0a1f3b5d7c9e2a4f6b8d"}}},
      {"a signing tool's public key", {},
       {{"verify.sh", "minisign -Vm dist.tgz -P RWQm3Zk8c6Vq1TJ2pL9wN4bX7yR5sD0fG8hK2jM6nB3vC9xZ1aE4qW7t"},
        {"minisign.pub", "untrusted comment: minisign public key 4E1B9C2D7A3F5E80\nRWSATuGcLXo/Xj5rKp2mWq8vN3bZ7yT4cF9hD1gS6aL0eQ5wU2iR8oP3"}}},
      {"a brace expansion", {},
       {{"README.problems", "  $ diff -u /var/cache/debconf/config.dat{-old,}    | grep ^[+-]Name"},
        {"backup.sh", "cp /etc/ssh/sshd_config{,.orig}"}}},
      {"the current folder", {},
       {{"build.pl", "my $pwd = cwd();\nchdir($pwd) or die \"cannot chdir to $pwd: $!\";"},
        {"", "debug info to a common prefix (e.g. <code>-fdebug-prefix-map=$PWD=.</code>); or</p>"},
        {"run.sh", "OLDPWD=$PWD"}}},
      {"a count of passes", {},
       {{"t/count.t", "is_deeply($got, { pass => 1, fail => 0 });"},
        {"example.c", "      for (pass = 0; pass < number_passes; pass++)"},
        {"pngtest.c", "static int status_pass = 1;"}}},
      {"font names", {},
       {{"theme.css", "  font-family: \"Sarasa Mono SC Nerd\", \"Iosevka Term SS04\", monospace;"},
        {"fonts.conf", "    <family>Noto Sans CJK JP</family>"},
        {"kitty.conf", "font_family JetBrainsMonoNL-ExtraBoldItalic"}}},
      {"wallet addresses", {},
       {{"README.md", "Bitcoin: bc1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh"},
        {"FUNDING.md", "- BTC: 1BoatSLRHtKNngkdXEeobR76b53LETtpyT\n- ETH: 0xde0B295669a9FD93d5F28D9Ec85E40f4cb697BAe"}}},
      {"store paths of Nix", {},
       {{"env.json", "  \"out\": \"/nix/store/8dq9n7y5hs0bjz2hbyx1lmgxpbw5r9jk-openssl-3.0.13/bin/openssl\","},
        {"build.log", "building '/nix/store/0c8yx1hzl5m2qv7a3d9fj6bk4wpsrgn1-hello-2.12.1.drv'..."}}},
      {"hashed known hosts", {},
       {{"known_hosts",
         "|1|JfKTdBh7rNbXkVAQCRp4OQoPfmI=|USECr3SWf1JUPsms5AqfD5QfxkM= ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAI"}}},
      {"placeholders after a documented prefix", {},
       {{".env.example", "GH_PAT=ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"config.md", "Set `STRIPE_KEY=sk_live_zzzzzzzzzzzzzzzzzzzzzzzz` and `GITLAB=glpat-AAAAAAAAAAAAAAAAAAAA`."}}},
      {"names of code that read as random", {},
       {{"", "FUNC:_ZNKSt5ctypeIcE9do_narrowEPKcS2_cPc@@GLIBCXX_3.4"},
        {"", "Bar((Column)*DisplGrScale+DisplGrX,(Column+1)*DisplGrScale-1+DisplGrX);"},
        {"copyright", "Files: cpan/ExtUtils-PL2Bat/lib/ExtUtils/PL2Bat.pm"},
        {"", "    sk-ssh-ed25519-cert-v01@openssh.com,"}}},
  };
  return rows;
}

}  // namespace

TEST(CodexMaskClasses, EachClassIsMaskedToItsEndAndItsOrdinaryTextStaysAsWritten) {
  const std::regex marked("Zx[0-9]+");
  for (const ClassRow& row : class_rows()) {
    SCOPED_TRACE(row.name);
    for (const Secret& secret : row.secrets) {
      const std::string shown = previewed(secret.file, secret.text);
      EXPECT_EQ(shown, secret.shown) << secret.text;
      EXPECT_FALSE(std::regex_search(shown, marked)) << shown;
      if (!*secret.file && std::regex_search(secret.text, marked)) {
        const std::string logged = redact_text(redact_text(secret.text));
        EXPECT_FALSE(std::regex_search(logged, marked)) << secret.text << "\nas a build log\n" << logged;
      }
    }
    for (const Ordinary& ordinary : row.ordinary) {
      EXPECT_EQ(previewed(ordinary.file, ordinary.text), ordinary.text);
      if (!*ordinary.file) EXPECT_EQ(redact_text(redact_text(ordinary.text)), ordinary.text);
    }
  }
}

// A private key's armour named as text (a key parser's constant) is masked,
// the rest of its file shown; a key file, whose armour opens the key's
// body, is withheld whole.
TEST(CodexMaskClasses, AnArmourLineAsTextIsMaskedAndOnlyAKeyFileIsWithheld) {
  const std::string parser =
      "// Reads OpenSSH's own key files.\n"
      "const OPENSSH_HEADER: &str = \"-----BEGIN OPENSSH PRIVATE KEY-----\";\n"
      "const OPENSSH_FOOTER: &str = \"-----END OPENSSH PRIVATE KEY-----\";\n"
      "fn armoured(text: &str) -> bool { text.starts_with(OPENSSH_HEADER) }";
  EXPECT_EQ(previewed("pem.rs", parser),
            "// Reads OpenSSH's own key files.\n"
            "const OPENSSH_HEADER: &str = \"[masked]\";\n"
            "const OPENSSH_FOOTER: &str = \"-----END OPENSSH PRIVATE KEY-----\";\n"
            "fn armoured(text: &str) -> bool { text.starts_with(OPENSSH_HEADER) }");
  const std::string body = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
  for (const std::string& key :
       {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "\n-----END OPENSSH PRIVATE KEY-----\n",
        "KEY = \"\"\"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n" + body + "\n-----END RSA PRIVATE KEY-----\"\"\"",
        "{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\n" + body + "\\n-----END PRIVATE KEY-----\\n\"}"}) {
    EXPECT_NE(previewed("fixture.py", key).find("holds credentials"), std::string::npos) << key;
  }
}

// Paths and names in answers are masked only where a token format of the
// table matches them, never for looking random: a temporary folder's name,
// build folders with hashes, containers' ids, cache folders stay.
TEST(CodexMaskClasses, NamesAndPathsAreMaskedByTokenFormatsOnly) {
  for (const std::string path : {"/srv/sync/tmp.Kq7Rz2Lm9p/walk/deep/f1.txt", "/tmp/tmp.Xk9mP2vLq8wZr4Tb6Nc1/out",
                                 "build/a7Fq2kZ9xLm3Wn8Pt5Rv1Cb6Hd4Jg0Ys", "3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a",
                                 "/var/lib/docker/containers/4f9a2b7c1e3d5f6a8b0c9d7e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a/",
                                 "/home/ci/.cache/pip/http-v2/QmX7rK2pLw9Zt4Nb8Vc3Yh6Jd1Fs5Ga0/body",
                                 "node_modules/.vite/deps_temp_Zq8Lk3Vm7Wp2Xr9Tb4Nc6/chunk-Hd5Jg1Ys.js"}) {
    EXPECT_EQ(mask_name(path), path);
    quarn::test::log_mask_case("", path);
  }
  // A token's documented format is masked in a name as anywhere.
  EXPECT_EQ(mask_name("/srv/keys/ghp_Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN8bVx2"), "/srv/keys/ghp_[masked]");
  EXPECT_EQ(mask_name("backup-AKIAQ3W7E2R8T5Y1U4I6.tar"), "backup-AKIA[masked].tar");
  // In a text, a run of random letters is masked where it stands alone,
  // but a path's parts are judged one by one.
  EXPECT_EQ(redact_text("cd /srv/sync/tmp.Kq7Rz2Lm9p/walk"), "cd /srv/sync/tmp.Kq7Rz2Lm9p/walk");
  EXPECT_EQ(redact_text("seed Xk9mP2vLq8wZr4Tb6Nc1Hd5Jg0Ys"), "seed [masked]");
}
