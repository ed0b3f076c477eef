// The table of masking rules, row by row: each row has texts it masks (the
// secret to its end, what stands beside it kept) and look-alikes it leaves
// as written; a keep row has texts it keeps and neighbours that are still
// masked. A row without cases here fails the walk.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/codex/masking/mask_engine.h"
#include "commands/codex/masking/mask_rules.h"
#include "commands/codex/masking/mask_tokens.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "mask_case_log.h"
#include "mask_rule_cases.h"

using namespace quarn::commands::codex;

namespace {

// Made-up secrets of the shapes the services document.
const std::string R = "Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN8bV";  // 34 letters and digits
const std::string R36 = R + "x2";
const std::string H32 = "3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e";
const std::string H40 = H32 + "4b6d8f0a";

}  // namespace

namespace quarn::test {

std::map<std::string, MaskRuleCases> mask_rule_cases() {
  std::map<std::string, MaskRuleCases> c;
  c["github-fine-grained-token"] = {{{"GH=github_pat_11ABCDEFG0" + R + "_" + R, "GH=github_pat_[masked]"}},
                                    {"see github_pat_ in the docs"}};
  c["github-token"] = {{{"remote ghp_" + R36 + " end", "remote ghp_[masked] end"},
                        {"'gho_" + R36 + "'", "'gho_[masked]'"}},
                       {"ghp_1234", "the ghp_ prefix"}};
  c["gitlab-token"] = {{{"glpat-" + R.substr(0, 20) + ".01.0a1b2c3d", "glpat-[masked]"}}, {"glpat-short"}};
  c["gitlab-other-token"] = {{{"runner glrt-" + R, "runner glrt-[masked]"}}, {"glrt-1234"}};
  c["npm-token"] = {{{"//registry/:_x=npm_" + R36, "//registry/:_x=npm_[masked]"}}, {"npm_config_cache"}};
  c["pypi-token"] = {{{"pypi-AgEIcHlwaS5vcmc" + R, "pypi-AgEI[masked]"}}, {"pypi-AgEI"}};
  c["pypi-macaroon"] = {{{"pypi-Ag" + R + R, "pypi-Ag[masked]"}}, {"pypi-Agent"}};
  c["openai-project-key"] = {{{"sk-proj-" + R + "T3BlbkFJ" + R, "sk-proj-[masked]"}}, {"sk-proj-abc"}};
  c["anthropic-key"] = {{{"sk-ant-api03-" + R + "-" + R + "AA", "sk-ant-[masked]"}}, {"sk-ant-"}};
  c["sk-key"] = {{{"key: sk-" + R36, "key: sk-[masked]"}}, {"sk-learn", "risk-" + std::string("averse")}};
  c["stripe-key"] = {{{"sk_live_51H" + R, "sk_live_[masked]"}, {"rk_test_" + R, "rk_test_[masked]"}}, {"sk_live_"}};
  c["stripe-webhook-secret"] = {{{"whsec_" + R, "whsec_[masked]"}}, {"whsec_short"}};
  c["slack-token"] = {{{"xoxb-1234567890-" + R, "xoxb-[masked]"}, {"xoxe.xoxp-1-" + R, "xoxe.xoxp-[masked]"}}, {"xoxb-1"}};
  c["slack-app-token"] = {{{"xapp-1-A0123-" + R, "xapp-[masked]"}}, {"xapp-1"}};
  c["huggingface-token"] = {{{"hf_" + R, "hf_[masked]"}}, {"hf_hub_download"}};
  c["huggingface-org-key"] = {{{"api_org_" + R, "api_org_[masked]"}}, {"api_org_name"}};
  c["shopify-token"] = {{{"shpat_" + H32, "shpat_[masked]"}}, {"shpat_1"}};
  c["google-oauth-client-secret"] = {{{"GOCSPX-" + R.substr(0, 28), "GOCSPX-[masked]"}}, {"GOCSPX-"}};
  c["google-oauth-access-token"] = {{{"ya29.a0AfH6SM" + R + "-x", "ya29.[masked]"}}, {"ya29.short"}};
  c["google-oauth-refresh-token"] = {{{"1//0g" + R + "-Lx", "1//0[masked]"}}, {"1//0 is a comment"}};
  c["google-api-key"] = {{{"key=AIzaSy" + R.substr(0, 33), "key=AIza[masked]"}}, {"AIzaShort", "AIzaSyA" + R + "toolong"}};
  c["digitalocean-token"] = {{{"dop_v1_" + H32 + H32, "dop_v1_[masked]"}}, {"dop_v1_abc"}};
  c["docker-hub-token"] = {{{"dckr_pat_" + R.substr(0, 27), "dckr_pat_[masked]"}}, {"dckr_pat_x"}};
  c["atlassian-api-token"] = {{{"ATATT3xFfGF0" + R + R + "=8A1B2C3D end", "ATATT3[masked] end"}}, {"ATATT3 short"}};
  c["bitbucket-app-password"] = {{{"ATBB" + R, "ATBB[masked]"}}, {"ATBBshort"}};
  c["doppler-token"] = {{{"dp.st.prd." + R + "abcdefgh", "dp.st.[masked]"}}, {"dp.st.x"}};
  c["databricks-token"] = {{{"dapi" + H32 + "-2", "dapi[masked]"}}, {"dapi" + H32 + "zz"}};
  c["pulumi-token"] = {{{"pul-" + H40, "pul-[masked]"}}, {"pul-" + H32}};
  c["twilio-api-key"] = {{{"SK" + H32, "SK[masked]"}}, {"SKU" + H32}};
  c["mailgun-key"] = {{{"key-" + H32, "key-[masked]"}}, {"key-value-store-of-mine-and-others"}};
  c["sendgrid-key"] = {{{"SG." + R.substr(0, 22) + "." + R + "abcdefghi", "SG.[masked]"}}, {"SG.short.x"}};
  c["aws-access-key-id"] = {{{"id AKIA" + std::string("Z7QX4WJ2M5N8P3R6") + " x", "id AKIA[masked] x"},
                             {"ASIAZ7QX4WJ2M5N8P3R6", "ASIA[masked]"}},
                            {"AKIAZ7QX4WJ2M5N8P3R6Z", "AKIAXXXXXXXXXXXXXXXX"}};
  c["telegram-bot-token"] = {{{"BOT=123456789:AA" + R.substr(0, 33), "BOT=123456789:[masked]"}}, {"12345678:AAshort"}};
  c["azure-client-secret"] = {{{"abc8Q~" + R, "abc8Q~[masked]"}}, {"abc8Q~short"}};
  c["mailchimp-key"] = {{{"mc " + H32 + "-us21", "mc [masked]"}}, {H32 + "-usage"}};
  c["linear-key"] = {{{"lin_api_" + R, "lin_api_[masked]"}}, {"lin_api_x"}};
  c["postman-key"] = {{{"PMAK-" + R, "PMAK-[masked]"}}, {"PMAK-1"}};
  c["sentry-token"] = {{{"sntrys_" + R, "sntrys_[masked]"}}, {"sntrys_x"}};
  c["grafana-token"] = {{{"glsa_" + R, "glsa_[masked]"}}, {"glsa_x"}};
  c["new-relic-key"] = {{{"NRAK-" + R, "NRAK-[masked]"}}, {"NRAK-1"}};
  c["planetscale-token"] = {{{"pscale_tkn_" + R, "pscale_tkn_[masked]"}}, {"pscale_tkn_x"}};
  c["supabase-token"] = {{{"sbp_" + R, "sbp_[masked]"}}, {"sbp_x"}};
  c["tailscale-key"] = {{{"tskey-auth-" + R, "tskey-[masked]"}}, {"tskey-x"}};
  c["figma-token"] = {{{"figd_" + R, "figd_[masked]"}}, {"figd_x"}};
  c["groq-key"] = {{{"gsk_" + R, "gsk_[masked]"}}, {"gsk_x"}};
  c["xai-key"] = {{{"xai-" + R, "xai-[masked]"}}, {"xai-x"}};
  c["perplexity-key"] = {{{"pplx-" + R, "pplx-[masked]"}}, {"pplx-x"}};
  c["rubygems-key"] = {{{"rubygems_" + R, "rubygems_[masked]"}}, {"rubygems_x"}};
  c["square-token"] = {{{"sq0atp-" + R, "sq0atp-[masked]"}}, {"sq0atp-x"}};
  c["age-secret-key"] = {{{"AGE-SECRET-KEY-1" + R, "AGE-SECRET-KEY-1[masked]"}}, {"AGE-SECRET-KEY-1"}};
  c["vault-token"] = {{{"hvs.CAESI" + R, "hvs.[masked]"}}, {"hvs.x"}};
  c["heroku-key"] = {{{"HRKU-" + R, "HRKU-[masked]"}}, {"HRKU-x"}};
  c["notion-token"] = {{{"ntn_" + R + "abcdefghij", "ntn_[masked]"}}, {"ntn_x"}};
  c["netlify-token"] = {{{"nfp_" + R, "nfp_[masked]"}}, {"nfp_x"}};
  c["render-key"] = {{{"rnd_" + R, "rnd_[masked]"}}, {"rnd_x"}};
  c["buildkite-token"] = {{{"bkua_" + R, "bkua_[masked]"}}, {"bkua_x"}};
  c["circleci-token"] = {{{"CCIPAT_" + R, "CCIPAT_[masked]"}}, {"CCIPAT_x"}};
  c["mapbox-secret-token"] = {{{"sk.eyJ1Ijoi" + R + ".x9", "sk.eyJ[masked]"}}, {"sk.eyJ"}};
  c["shippo-token"] = {{{"shippo_live_" + R, "shippo_live_[masked]"}}, {"shippo_live_x"}};
  c["pinecone-key"] = {{{"pcsk_" + R, "pcsk_[masked]"}}, {"pcsk_x"}};
  c["replicate-token"] = {{{"r8_" + R, "r8_[masked]"}}, {"r8_x"}};
  c["langsmith-key"] = {{{"lsv2_pt_" + R, "lsv2_pt_[masked]"}}, {"lsv2_pt_x"}};
  c["brevo-key"] = {{{"xkeysib-" + H32 + H32 + "-" + R.substr(0, 16), "xkeysib-[masked]"}}, {"xkeysib-x"}};
  c["contentful-token"] = {{{"CFPAT-" + R, "CFPAT-[masked]"}}, {"CFPAT-x"}};
  c["dynatrace-token"] = {{{"dt0c01." + R, "dt0c01.[masked]"}}, {"dt0c01.x"}};
  c["adafruit-io-key"] = {{{"aio_" + R, "aio_[masked]"}}, {"aio_x"}};
  c["typeform-token"] = {{{"tfp_" + R, "tfp_[masked]"}}, {"tfp_x"}};
  c["prefect-key"] = {{{"pnu_" + R, "pnu_[masked]"}}, {"pnu_x"}};
  c["flutterwave-key"] = {{{"FLWSECK_TEST-" + R, "FLWSECK_TEST-[masked]"}}, {"FLWSECK-x"}};
  c["sonarqube-token"] = {{{"squ_" + R, "squ_[masked]"}}, {"squ_x"}};
  c["jfrog-api-key"] = {{{"AKCp" + R + R, "AKCp[masked]"}}, {"AKCpx"}};
  c["jfrog-reference-token"] = {{{"cmVmdGtuOjAxOj" + R, "cmVmdGtuOjAxOj[masked]"}}, {"cmVmdGtuOjAxOj"}};
  c["facebook-access-token"] = {{{"EAACEdEose0cBA" + R, "EAACEdEose0cBA[masked]"}}, {"EAACEdEose0cBA"}};
  c["frameio-token"] = {{{"fio-u-" + R, "fio-u-[masked]"}}, {"fio-u-x"}};
  c["unlisted-prefixed-token"] = {{{"key pat_" + R + "/x+y== end", "key pat_[masked] end"}},
                                  {"pip/_vendor/platformdirs/version.py,sha256=qaN-fw_htIgKUVXoAuAEVgKxQu3tZ9qE2eiKkWIS7LA,160", "make_" + std::string("SomeVeryLongCamelCaseFunctionName"), "test_abcdefghijklmnopqrstuvwxyz"}};
  c["jwt"] = {{{"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.Zr24a+b/c== end", "jwt [masked jwt] end"}}, {"eyJ.short"}};
  c["bearer-credentials"] = {{{"Authorization: Bearer " + R + "==", "Authorization: Bearer [masked]"},
                              {"Authorization: Bearer mF_9.B5f-4.1JqM", "Authorization: Bearer [masked]"}},
                             {"bearer := token()", "- Bearer https://tools.ietf.org/html/rfc6750", "the JWT bearer grant."}};
  c["crypt-password-hash"] = {{{"root:$6$saltsalt$" + R + R + ":19000", "root:$6$[masked]:19000"}},
                              {"price $5$ and $6$ later"}};
  c["ldap-password-hash"] = {{{"userPassword: {SSHA}" + R + "==", "userPassword: {SSHA}[masked]"}}, {"{SHA} alone"}};
  c["pem-block-one-line"] = {{{"\"-----BEGIN RSA PRIVATE KEY-----\\nMIIE" + R + "\\n-----END RSA PRIVATE KEY-----\"",
                               "\"-----BEGIN RSA PRIVATE KEY-----[masked]-----END RSA PRIVATE KEY-----\""}},
                             {"-----BEGIN-----", "_SK_START = b\"-----BEGIN OPENSSH PRIVATE KEY-----\""}};
  c["private-key-armour"] = {{{"const HEADER: &str = \"-----BEGIN OPENSSH PRIVATE KEY-----\";", "const HEADER: &str = \"[masked]\";"}},
                             {"const FOOTER: &str = \"-----END OPENSSH PRIVATE KEY-----\";", "-----BEGIN PUBLIC KEY-----"}};
  c["log-key"] = {{{"[DEBUG] Using Key=Q8wE4rT2yU6i", "[DEBUG] Using Key=[masked]"},
                   {"2024-06-02 INFO loaded key: 7Lm2Wn5Tb9Kv", "2024-06-02 INFO loaded key: [masked]"}},
                  {"[DEBUG] cache key=users:42 hit", "DEBUG sort key: created_at", "Using Key=Q8wE4rT2yU6i without a level"}};
  c["time-server-key"] = {{{"1 SHA256 HEX:" + H32 + H32, "1 SHA256 HEX:[masked]"}, {"5 M Hk9qPw2zLm", "5 M [masked]"}},
                          {"1 SHA256 hashes were checked", "keyid 1 SHA256 HEX:abc"}};
  c["scram-verifier"] = {{{"SCRAM-SHA-256$4096:c2FsdA==$a2V5Q8wE4rT2=:c2VydmVyQ8wE4=", "SCRAM-SHA-256$4096:[masked]"}},
                         {"auth_type = scram-sha-256", "SCRAM-SHA-256 is the default"}};
  c["twilio-auth-token"] = {{{"client = Client(\"AC" + H32 + "\", \"" + H32 + "\")", "client = Client(\"AC" + H32 + "\", \"[masked]\")"}},
                            {"sid AC" + H32}};
  c["openssl-raw-key"] = {{{"openssl enc -aes-256-cbc -K " + H32 + " -iv " + H32 + " -in a",
                            "openssl enc -aes-256-cbc -K [masked] -iv " + H32 + " -in a"}},
                          {"openssl enc -aes-256-cbc -kfile key.bin -iv " + H32}};
  c["curl-userpwd"] = {{{"curl_setopt($ch, CURLOPT_USERPWD, \"admin:Hk9qPw2z\");", "curl_setopt($ch, CURLOPT_USERPWD, \"admin:[masked]\");"},
                        {"curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, \"px:Hk9qPw2z\");", "curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, \"px:[masked]\");"}},
                       {"curl_setopt($ch, CURLOPT_USERPWD, $credentials);"}};
  c["curl-key-password"] = {{{"curl_easy_setopt(h, CURLOPT_KEYPASSWD, \"Hk9qPw2z\");", "curl_easy_setopt(h, CURLOPT_KEYPASSWD, \"[masked]\");"}},
                            {"curl_easy_setopt(h, CURLOPT_KEYPASSWD, pass);"}};
  c["basic-auth-call"] = {{{"$r = Http::withBasicAuth('deploy', 'Hk9qPw2z')->get($u);", "$r = Http::withBasicAuth('deploy', '[masked]')->get($u);"},
                           {"$c->request('GET', $u, ['auth' => ['deploy', 'Hk9qPw2z']]);", "$c->request('GET', $u, ['auth' => ['deploy', '[masked]']]);"},
                           {"http.basic_auth('deploy', 'Hk9qPw2z')", "http.basic_auth('deploy', '[masked]')"},
                           {"HttpClientBasicCredentials('user', 'Hk9qPw2z')", "HttpClientBasicCredentials('user', '[masked]')"},
                           {"r <- GET(url, authenticate(\"user\", \"Hk9qPw2z\"))", "r <- GET(url, authenticate(\"user\", \"[masked]\"))"},
                           {"req |> req_auth_basic(\"user\", \"Hk9qPw2z\")", "req |> req_auth_basic(\"user\", \"[masked]\")"},
                           {"req_auth_basic(req, \"user\", \"Hk9qPw2z\")", "req_auth_basic(req, \"user\", \"[masked]\")"},
                           {"(client/get url {:basic-auth [\"user\" \"Hk9qPw2z\"]})", "(client/get url {:basic-auth [\"user\" \"[masked]\"]})"},
                           {"req' = applyBasicAuth \"user\" \"Hk9qPw2z\" req", "req' = applyBasicAuth \"user\" \"[masked]\" req"}},
                          {"http.basic_auth(user, pass)", "authenticate(\"user\")", "def authenticate(request, user):"}};
  c["gpg-passphrase-option"] = {{{"gpg --batch --passphrase 'Hk9 qPw2z' -d f.gpg", "gpg --batch --passphrase [masked] -d f.gpg"},
                                 {"gpg --passphrase=Hk9\\ qPw2z -c f", "gpg --passphrase=[masked] -c f"}},
                                {"gpg --passphrase-fd 0 -d f.gpg"}};
  c["ssh-keygen-passphrase"] = {{{"ssh-keygen -t ed25519 -N \"Hk9qPw2z\" -f id", "ssh-keygen -t ed25519 -N [masked] -f id"}},
                                {"ssh-keygen -t ed25519 -N '' -f id"}};
  c["wget-password-option"] = {{{"wget --http-passwd=Hk9qPw2z https://h/f", "wget --http-passwd=[masked] https://h/f"}},
                               {"wget --http-user=me https://h/f"}};
  c["client-password-option"] = {{{"mosquitto_pub -h b -u dev -P Hk9qPw2z -t t -m x", "mosquitto_pub -h b -u dev -P [masked] -t t -m x"},
                                  {"cqlsh db 9042 -u cassandra -p \"Hk9qPw2z\"", "cqlsh db 9042 -u cassandra -p [masked]"},
                                  {"psexec \\\\host -u admin -p Hk9qPw2z cmd", "psexec \\\\host -u admin -p [masked] cmd"}},
                                 {"mkdir -p build", "ssh -p 2222 host"}};
  c["pdftk-password"] = {{{"pdftk in.pdf output out.pdf owner_pw Hk9qPw2z", "pdftk in.pdf output out.pdf owner_pw [masked]"}},
                         {"pdftk in.pdf cat 1-2 output out.pdf"}};
  c["wpa-passphrase"] = {{{"wpa_passphrase HomeNet 'Hk9qPw2z!'", "wpa_passphrase HomeNet [masked]"}}, {"wpa_passphrase HomeNet"}};
  c["mkstore-credential"] = {{{"mkstore -wrl /u01/wallet -createCredential orcl_alias scott Hk9qPw2z",
                               "mkstore -wrl /u01/wallet -createCredential orcl_alias scott [masked]"}},
                             {"mkstore -wrl /u01/wallet -listCredential"}};
  c["minio-alias-secret"] = {{{"mc alias set local http://127.0.0.1:9000 minioadmin Hk9qPw2z", "mc alias set local http://127.0.0.1:9000 minioadmin [masked]"}},
                             {"mc alias list"}};
  c["key-setting-word-or-uuid"] = {{{"SENTRY_KEY=8f2c1a4e-3b5d-4c6e-9f0a-1b2c3d4e5f60", "SENTRY_KEY=[masked]"},
                                    {"MAILER_KEY=correcthorsebattery", "MAILER_KEY=[masked]"}},
                                   {"PRIMARY_KEY=customer_id", "LOOKUP_KEY=cache", "PUBLIC_KEY=ed25519-main"}};
  c["url-query-secret"] = {{{"https://maps.googleapis.com/maps/api/geocode/json?address=x&key=AIzaZr9abcdEFGH123",
                             "https://maps.googleapis.com/maps/api/geocode/json?address=x&key=[masked]"},
                            {"https://a.blob.core.windows.net/c/f?sv=2021-08-06&sig=Zr10abcdEF%2BGH1234%3D",
                             "https://a.blob.core.windows.net/c/f?sv=2021-08-06&sig=[masked]"},
                            {"https://d1.cloudfront.net/i.png?Expires=17&Signature=Zr11abcdEFGH~1234-ab__&Key-Pair-Id=K2JC",
                             "https://d1.cloudfront.net/i.png?Expires=17&Signature=[masked]&Key-Pair-Id=K2JC"}},
                           {"https://example.com/?key=value", "if (a &&key == b)", "https://example.com/?key=<your-key>"}};
  c["sql-identified-by"] = {{{"ALTER USER 'app'@'%' IDENTIFIED BY 'Hk9qPw2z';", "ALTER USER 'app'@'%' IDENTIFIED BY '[masked]';"},
                             {"CREATE USER app IDENTIFIED WITH sha256_password BY \"Hk9qPw2z\";",
                              "CREATE USER app IDENTIFIED WITH sha256_password BY \"[masked]\";"},
                             {"CREATE DATABASE LINK r CONNECT TO hr IDENTIFIED BY Hk9qPw2z USING 'orcl';",
                              "CREATE DATABASE LINK r CONNECT TO hr IDENTIFIED BY [masked] USING 'orcl';"}},
                            {"Exceptions are identified by class instances.", "a user identified by the given id"}};
  c["sql-replace-old-password"] = {{{"ALTER USER hr IDENTIFIED BY Hk9qPw2z REPLACE Zq8xW3pL;", "ALTER USER hr IDENTIFIED BY [masked] REPLACE [masked];"}},
                                   {"ALTER USER hr IDENTIFIED BY Hk9qPw2z;"}};
  c["sqlcipher-key"] = {{{"PRAGMA key = 'Hk9qPw2z';", "PRAGMA key = '[masked]';"}}, {"PRAGMA journal_mode = 'wal';"}};
  c["sql-attach-key"] = {{{"ATTACH DATABASE 'b.db' AS b KEY 'Hk9qPw2z';", "ATTACH DATABASE 'b.db' AS b KEY '[masked]';"}},
                         {"ATTACH DATABASE 'a.db' AS a;"}};
  c["url-password"] = {{{"mysql://root:hunter2x@db:3306/app", "mysql://root:[masked]@db:3306/app"}},
                       {"https://example.com/a:b@c", "https://user@example.com/", "git fetch http://user:pass@host/repo",
                        "cvs://:pserver:anoncvs@sources.example.org:/cvs/src"}};
  c["slack-webhook"] = {{{"https://hooks.slack.com/services/T000/B000/" + R, "https://hooks.slack.com/services/[masked]"}},
                        {"hooks.slack.com/services/"}};
  c["discord-webhook"] = {{{"https://discord.com/api/webhooks/123/" + R, "https://discord.com/api/webhooks/[masked]"}},
                          {"discord.com/api/webhooks/"}};
  c["teams-webhook"] = {{{"https://x.webhook.office.com/webhookb2/" + R, "https://x.webhook.office.com/webhookb2/[masked]"}},
                        {"webhook.office.com/webhookb2/"}};
  // Command lines.
  c["openssl-pass-argument"] = {{{"openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:Hk9qPw2z", "openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:[masked]"},
                                 {"openssl enc -passin 'pass:two words Zq3' -in a.enc", "openssl enc -passin 'pass:[masked]' -in a.enc"},
                                 {R"(openssl pkcs12 -export -passout "pass:a \"q\" Zq18" -in c.pem)", R"(openssl pkcs12 -export -passout "pass:[masked]" -in c.pem)"},
                                 {"openssl rsa -passin pass:\"two words\" -in k.pem", "openssl rsa -passin pass:\"[masked]\" -in k.pem"}},
                                {"openssl rsa -passin env:KEY_PASS -in k.pem", "openssl rsa -passin pass:$KEY_PASS -in k.pem", "bypass:true",
                                 "openssl rsa -passin file:/run/secrets/k -in k.pem"}};
  c["sshpass-password"] = {{{"sshpass -p 'Sshpass-Q41' rsync -a dist/ deploy@host:/www", "sshpass -p '[masked]' rsync -a dist/ deploy@host:/www"},
                            {R"(sshpass -p "say \"hi\" Zq1" rsync -a dist/ host:/www)", R"(sshpass -p "[masked]" rsync -a dist/ host:/www)"},
                            {R"(  "deploy": "sshpass -p \"a b Zq25\" rsync -a dist/ host:/www",)", R"(  "deploy": "sshpass -p \"[masked]\" rsync -a dist/ host:/www",)"},
                            {"sshpass -p \"open quote Zq26 rsync -a dist/ host:/www", "sshpass -p \"[masked]"},
                            {"sshpass -pHk9qPw2z ssh host", "sshpass -p[masked] ssh host"}},
                           {"sshpass -p \"$DEPLOY_PASS\" rsync -a dist/ host:/www", "sshpass -p <pw> rsync -a dist/ host:/www",
                            "sshpass -f ~/.pw ssh host", "sshpass -p -e ssh host", "sshpass -d 3 ssh host"}};
  c["net-use-password"] = {{{"net use Z: \\\\srv\\share Q222x /user:corp\\deploy", "net use Z: \\\\srv\\share [masked] /user:corp\\deploy"},
                            {"net use \\\\srv\\ipc$ \"two words\" /user:me", "net use \\\\srv\\ipc$ \"[masked]\" /user:me"}},
                           {"net use Z: \\\\srv\\share /p:yes", "net use Z: \\\\srv\\share * /user:me", "net use Z: /delete",
                            "net use Z: \\\\srv\\share %SHARE_PASS% /user:me"}};
  c["positional-password"] = {{{"rabbitmqctl add_user deploy 'Hk23 x'", "rabbitmqctl add_user deploy '[masked]'"},
                               {"rabbitmqctl change_password guest Rm8qPwQz3x", "rabbitmqctl change_password guest [masked]"},
                               {"net user svc Hk9qPw2z /add", "net user svc [masked] /add"},
                               {"dscl . -passwd /Users/me OldPw1 NewPw2", "dscl . -passwd /Users/me [masked]"}},
                              {"net user svc * /add", "net user svc /delete", "rabbitmqctl add_user deploy \"$RABBIT_PASS\"",
                               "rabbitmqctl list_users"}};
  c["oracle-jdbc-password"] = {{{"url = \"jdbc:oracle:thin:scott/Q210x@//db:1521/svc\"", "url = \"jdbc:oracle:thin:scott/[masked]@//db:1521/svc\""}},
                               {"jdbc:oracle:thin:@//db:1521/svc", "jdbc:oracle:thin:scott/${DB_PASS}@db"}};
  c["htpasswd-batch-password"] = {{{"htpasswd -b -c /etc/apache2/.htpasswd admin Q127x", "htpasswd -b -c /etc/apache2/.htpasswd admin [masked]"},
                                   {"htpasswd -nbB editor Q128x > users", "htpasswd -nbB editor [masked] > users"},
                                   {"htpasswd -b users admin \"two words Zq15\"", "htpasswd -b users admin \"[masked]\""},
                                   {"htpasswd -B -C 12 -b users admin Hk9qPw2z", "htpasswd -B -C 12 -b users admin [masked]"},
                                   {"htpasswd -n -b editor Hk9qPw2z", "htpasswd -n -b editor [masked]"}},
                                  {"htpasswd -c /etc/apache2/.htpasswd admin", "htpasswd -nB editor", "htpasswd -D users admin",
                                   "htpasswd -bi users admin < pw"}};
  c["redis-cli-auth"] = {{{"redis-cli -h cache AUTH default Hk9qPw2z", "redis-cli -h cache AUTH [masked]"},
                          {"redis-cli -h cache AUTH 'Hk9 qPw2z'; echo ok", "redis-cli -h cache AUTH '[masked]'; echo ok"}},
                         {"redis-cli -h cache ping; echo AUTH done", "redis-cli -h cache AUTH \"$REDIS_PASS\""}};
  c["secret-source"] = {{{"openssl rsa -passin env:KEY_PASS -in k.pem", ""}, {"openssl rsa -passin fd:3 -in k.pem", ""},
                         {"openssl rsa -passin file:pw.txt -in k.pem", ""}},
                        {"openssl rsa -passin pass:Hk9qPw2z -in k.pem"}};
  // Keep rows.
  c["name-service-sources"] = {{{"passwd:         files systemd", ""}, {"group: compat [NOTFOUND=return] files", ""}},
                               {"passwd: Hk9qPw2zLm4x"}};
  c["service-port"] = {{{"kpasswd\t\t464/tcp", ""}, {"kpasswd 464/udp    # Kerberos", ""}}, {"kpasswd\t\tHk9qPw2zLm4x"}};
  c["key-file-path"] = {{{"        <privateKey>/path/to/private/key</privateKey>", ""},
                         {"private_key\t= $dir/private/cakey.pem# The private key", ""},
                         {"ssl_key = ~/.ssh/id_ed25519", ""}},
                        {"private_key = /K7MDENG/bPxRfiCYEXAMPLEKEY", "<privateKey>Hk9qPw2zLm4x</privateKey>",
                         "db_pass = /hk9qpw2zlm4x/abcxyz9"}};
  c["command-substitution"] = {{{"  passwd=$(getent passwd \"$user\")", ""}},
                               {"passwd=$(echo Hk9qPw2zLm4x)", "PASSWD=\"$(printf '%s' Hk9qPw2zLm4x)\""}};
  c["choice-of-words"] = {{{"# com.sun.management.jmxremote.ssl.need.client.auth=true|false", ""}},
                          {"client.auth=true|Hk9qPw2zLm4x"}};
  c["optional-account"] = {{{"# set ftp:proxy ftp://[user:pass@]your_ftp_proxy:port", ""}}, {"ftp://user:Hk9qPw2z@proxy:21"}};
  c["masked-before"] = {{{"ghp_[masked]", ""}, {"Bearer [masked]", ""}}, {"ghp_" + R36}};
  c["placeholder-filler"] = {{{"ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", ""}, {"AKIAXXXXXXXXXXXXXXXX", ""}},
                             {"ghp_xxxxxx" + R}};
  c["placeholder-angle-brackets"] = {{{"postgres://app:<password>@db/app", ""}}, {"postgres://app:hunter2x@db/app"}};
  c["placeholder-your"] = {{{"redis://default:your-password@cache:6379", ""}}, {"redis://default:s3cretPw@cache:6379"}};
  c["placeholder-here"] = {{{"amqp://guest:put-it-here@mq/", ""}}, {"amqp://guest:Zq8xW3pL@mq/"}};
  c["shell-reference"] = {{{"mysql://root:${DB_PASS}@db/app", ""}, {"mysql://root:$DB_PASS@db/app", ""}},
                          {"mysql://root:${DB_PASS:-hunter2}@db/app"}};
  c["windows-variable"] = {{{"ftp://admin:%FTP_PASS%@host/", ""}}, {"ftp://admin:%FTP_PASS@host/"}};
  c["template-reference"] = {{{"smtp://mail:{{ smtp_pass }}@relay/", ""}}, {"smtp://mail:{smtp_pass}@relay/"}};
  c["hexadecimal-digits"] = {{{"e83c5163316f89bfbde7d9ab23ca2e25604af290 refs/heads/main", ""},
                              {"<sha256 value=\"" + H32 + H32 + "\" origin=\"Generated by Gradle\"/>", ""},
                              {"SHA-256(\"abc\") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ""},
                              {"  \"builtin-baseline\": \"3426db05b996481ca31e95fff3734cf23e0f51bc\",", ""},
                              {"BuildID[sha1]=4f6b8a1c2d3e5f60718293a4b5c6d7e8f9012345, stripped", ""},
                              {"    \"zh:" + H32 + H32 + "\",", ""}},
                             {"client = Client(\"" + H32 + "\") # the HMAC key", "SIGNING_KEY=" + H40}};
  c["gpg-fingerprint"] = {{{"Key fingerprint = 4A3B 2C1D 0E9F 8A7B 6C5D  4E3F 2A1B 0C9D 8E7F 6A5B", ""}},
                          {"signing key 4A3B2C1D0E9F8A7B6C5D4E3F2A1B0C9D8E7F6A5B"}};
  c["subresource-integrity"] = {{{"  \"integrity\": \"sha512-kD9vQ2mZt4Lp9sWn3Rb7Xk8vQ2mZt4Lp9sWn3Rb7==\",", ""}},
                                {"  value = \"kD9vQ2mZt4Lp9sWn3Rb7Xk8vQ2mZt4Lp9sWn3Rb7==\","}};
  c["gpg-key-id"] = {{{"gpg --recv-keys 3B4FE6ACC0B21F32 A27FCC11BB06090EE819C9C666F117BFC4A2C8F9", ""},
                      {"gpg --keyserver hkps://keys.openpgp.org --recv-key 0x6C2F4B8E9A1D3C57", ""}},
                     {"signing key A27FCC11BB06090EE819C9C666F117BFC4A2C8F9"}};
  c["hashed-known-host"] = {{{"|1|JfKTdBh7rNbXkVAQCRp4OQoPfmI=|USECr3SWf1JUPsms5AqfD5QfxkM= ssh-rsa", ""}},
                            {"salt JfKTdBh7rNbXkVAQCRp4OQoPfmI=USECr3SWf1JUPsms5AqfD5QfxkM="}};
  c["minisign-public-key"] = {{{"minisign -Vm f.tgz -P RWQm3Zk8c6Vq1TJ2pL9wN4bX7yR5sD0fG8hK2jM6nB3vC9xZ1aE4qW7t", ""}},
                              {"RWRTY0IyQm3Zk8c6Vq1TJ2pL9wN4bX7yR5sD0fG8hK2jM6nB3vC9xZ1aE4qW7tXk9mP2vLq8wZr4Tb6"}};
  c["wallet-address"] = {{{"Donate ETH: 0xde0B295669a9FD93d5F28D9Ec85E40f4cb697BAe", ""},
                          {"BTC 1BoatSLRHtKNngkdXEeobR76b53LETtpyT", ""}},
                         {"seed 0xde0b295669a9fd93d5f28d9ec85e40f4cb697bae"}};
  c["openssh-algorithm"] = {{{"    sk-ssh-ed25519-cert-v01@openssh.com,", ""}}, {"key sk-" + R + "@openssh.org"}};
  c["mangled-name"] = {{{"FUNC:_ZNKSt5ctypeIcE9do_narrowEPKcS2_cPc@@GLIBCXX_3.4", ""}}, {"key sk-_Z" + R}};
  c["data-address"] = {{{"<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\">", ""}},
                       {"src=\"image/png " + R + "\""}};
  c["call-result"] = {{{"// for HMAC_SHA1(\"\", \"\") = 0xfbdb1d1b18aa6c08324b7d64b71fb76370690e1d", ""}},
                      {"hmac_key = 0xfbdb1d1b18aa6c08324b7d64b71fb76370690e1d"}};
  c["xml-signature-value"] = {{{"<SignatureValue>fDKK0so/zFcmmq2X+BaVFmS0t8KB7tyW53YN6n221OArzGCs4OyWsAjj/BUR+wNF\n"
                                "elOnt4fo2gPK1a3IVEhMGg==</SignatureValue>", ""}},
                              {"<SignatureKey>fDKK0so/zFcmmq2X+BaVFmS0t8KB7tyW53YN6n221OArzGCs4OyWsAjj</SignatureKey>"}};
  c["nix-store-path"] = {{{"/nix/store/5rnfzla9kcx4mj5zdc7nlnv8na1najvg-hello-2.12.1", ""}}, {"cp " + R + " /tmp"}};
  c["code-name"] = {{{"|\"mappingMissing\"|\"dnsAlpnH3JobWonWithoutRace\"|", ""},
                     {"    'TF2_SetPlayerPowerPlay', 'SetVariantPosVector3D', 'SQL2DBinaryWaveToTextWave',", ""}}, {"|\"dnsAlpnH3JobWonWithoutRace\" + " + R + "|"}};
  c["base64-of-words"] = {{{"FEATURE_FLAGS: c2VhcmNoLGNoZWNrb3V0", ""}, {"LIST=YWxwaGEsYmV0YSxnYW1tYSxkZWx0YQ==", ""}},
                          {"AUTH_HEADER: ZGVwbG95OlpyOWtRMm1Qdzd4THE0VnQ="}};
  c["jwk-public-member"] = {{{"      \"n\": \"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6\",", ""}},
                            {"      \"d\": \"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6\","}};
  c["oauth-client-id"] = {{{"  client_id: \"123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com\"", ""}},
                          {"  client_secret: GOCSPX-" + R}};
  c["ssh-public-key"] = {{{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKd9vQ2mZt4Lp9sWn3Rb7 me@host", ""}}, {"seed " + R}};
  c["public-block"] = {{{"-----BEGIN CERTIFICATE-----\nMIIB" + R + "\n" + R + "==\n-----END CERTIFICATE-----", ""},
                        // cut short by a preview
                        {"-----BEGIN CERTIFICATE-----\nMIIB" + R + "\n" + R + "\n" + R.substr(0, 9), ""}},
                       {"-----BEGIN PRIVATE KEY-----\nMIIB" + R + "\n-----END PRIVATE KEY-----",
                        "-----BEGIN PRIVATE KEY-----\nMIIB" + R + "\n" + R + "\n" + R.substr(0, 9),
                        "-----BEGIN CERTIFICATE-----\nMIIB" + R + "\nDB_PASS=" + R + "\n" + R}};
  c["stripe-publishable-key"] = {{{"pk_live_51H" + R, ""}}, {"sk_live_51H" + R}};
  c["pem-public-one-line"] = {{{"\"-----BEGIN CERTIFICATE-----\\nMIIB" + R + "\\n-----END CERTIFICATE-----\"", ""}},
                              {"\"-----BEGIN PRIVATE KEY-----\\nMIIB" + R + "\\n-----END PRIVATE KEY-----\""}};
  return c;
}

}  // namespace quarn::test

namespace {

bool row_masks(const std::string& text, size_t row) {
  const RuleMatches matches = match_rules(text);
  for (const RuleSpan& span : matches.spans()) {
    if (span.rule == row) return true;
  }
  return false;
}

}  // namespace

// Every row of the table has its cases, and they hold.
TEST(CodexMaskRules, EveryRowMasksItsCasesAndKeepsItsLookAlikes) {
  const auto cases = quarn::test::mask_rule_cases();
  const auto& rules = mask_rules();
  std::set<std::string> names;
  for (size_t row = 0; row < rules.size(); ++row) {
    const MaskRule& rule = rules[row];
    const std::string name(rule.name);
    EXPECT_TRUE(names.insert(name).second) << "two rows named " << name;
    auto found = cases.find(name);
    if (found == cases.end() || found->second.positive.empty() || found->second.negative.empty()) {
      ADD_FAILURE() << "the row " << name << " has no cases of both kinds";
      continue;
    }
    for (const auto& [text, shown] : found->second.positive) {
      quarn::test::log_mask_case("", text);
      if (rule.kind == RuleKind::Mask) {
        EXPECT_EQ(mask_token_shapes(text), shown) << name;
        EXPECT_TRUE(row_masks(text, row)) << name << " does not find its secret in " << text;
      } else {
        EXPECT_EQ(rule.block || rule.whole_values ? redact_text(text) : mask_token_shapes(text), text) << name;
      }
    }
    for (const std::string& text : found->second.negative) {
      quarn::test::log_mask_case("", text);
      if (rule.kind == RuleKind::Mask) {
        EXPECT_FALSE(row_masks(text, row)) << name << " masks " << text;
      } else {
        EXPECT_NE(rule.block || rule.whole_values ? redact_text(text) : mask_token_shapes(text), text)
            << name << " (a neighbour that must be masked)";
      }
    }
  }
  for (const auto& [name, unused] : cases) EXPECT_TRUE(names.count(name)) << "cases of no row: " << name;
}

// The table's names and keywords reach the fuzz tests' word list, and every
// keyword is lower-case (the engine looks for it in the lower-cased line).
TEST(CodexMaskRules, NamesAndKeywordsAreListedForTheFuzz) {
  const auto names = token_rule_names();
  for (const MaskRule& rule : mask_rules()) {
    EXPECT_NE(std::find(names.begin(), names.end(), rule.name), names.end()) << rule.name;
    for (std::string_view word : rule.keywords) {
      EXPECT_NE(std::find(names.begin(), names.end(), word), names.end()) << word;
      for (char c : word) EXPECT_FALSE(c >= 'A' && c <= 'Z') << rule.name << ": " << word;
    }
  }
}

// Digests, commit and build ids, public keys and lists in base64 come back
// as written through the whole masking of a line and a preview; the same
// shapes where the line names a secret are masked.
TEST(CodexMaskRules, DigestsCommitIdsAndPublicMaterialStayAsWritten) {
  const std::string lines[] = {
      "<sha256 value=\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\" origin=\"Generated by Gradle\"/>",
      "      \"checksumValue\": \"d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592\"",
      "SHA-256(\"abc\") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "assert hashlib.sha256(b\"abc\").hexdigest() == \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"",
      "e83c5163316f89bfbde7d9ab23ca2e25604af290 refs/heads/main",
      " 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b vendor/lib (v1.2.3)",
      "  \"builtin-baseline\": \"3426db05b996481ca31e95fff3734cf23e0f51bc\",",
      "BuildID[sha1]=4f6b8a1c2d3e5f60718293a4b5c6d7e8f9012345, stripped",
      "    \"zh:1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809\",",
      "ETag: \"33a64df551425fcc55e4d42a148795d9f25f89d4\"",
      "/nix/store/5rnfzla9kcx4mj5zdc7nlnv8na1najvg-hello-2.12.1",
      "      \"n\": \"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3\",",
      "  client_id: \"123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com\"",
      "fpr:::::::::4A3B2C1D0E9F8A7B6C5D4E3F2A1B0C9D8E7F6A5B:",
      "FEATURE_FLAGS: c2VhcmNoLGNoZWNrb3V0",
  };
  for (const std::string& line : lines) {
    quarn::test::log_mask_case("", line);
    EXPECT_EQ(redact_text(line), line);
    EXPECT_EQ(preview_lines(line), std::vector<std::string>{line});
  }
  // Blocks of public material stay whole; a private key's block beside them
  // is masked.
  const std::string body = "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n"
                           "RTESMBAGA1UEChMJQmFsdGltb3JlMRMwEQYDVQQLEwpDeWJlclRydXN0MSIwIAYD\n"
                           "VQQDExlCYWx0aW1vcmUgQ3liZXJUcnVzdCBSb290MB4XDTAwMDUxMjE4NDYwMFoX\n";
  const std::string cert = "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----";
  const std::string pgp = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + body + "=Xk9p\n-----END PGP PUBLIC KEY BLOCK-----";
  const std::string key = "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----";
  EXPECT_EQ(redact_text(cert + "\n" + pgp), cert + "\n" + pgp);
  const std::string mixed = redact_text(cert + "\n" + key + "\n" + pgp);
  EXPECT_EQ(mixed.find(cert + "\n"), 0u);
  EXPECT_NE(mixed.find("\n" + pgp), std::string::npos);
  EXPECT_EQ(mixed.find("VQQDExlCYWx0aW1vcmUgQ3liZXJUcnVzdCBSb290MB4XDTAwMDUxMjE4NDYwMFoX", cert.size()), mixed.rfind(pgp) + 
            pgp.find("VQQDExlCYWx0aW1vcmUgQ3liZXJUcnVzdCBSb290MB4XDTAwMDUxMjE4NDYwMFoX"));
  // Ordinary lines of installed libraries whose look-alikes rows and
  // scanners once took for secrets.
  for (const std::string line : {"             pp_opts.append(\"-U%s\" % macro[0])",
                                 "         args = [sys.executable, \"-E\", \"-X\", \"faulthandler\", \"-u\", script, \"-v\"]",
                                 "         if o in (\"-u\", \"--unit\"):", "To enable all resources except one, use '-uall,-<resource>'.",
                                 "                'Exceptions are identified by class instances.  The \"except\" '",
                                 "const dirs = process.env.npm_config_VITEST_MODULE_DIRECTORIES;",
                                 "  \"Try_npm_i_save_dev_types_Slashbun_2867\": \"Try npm i --save-dev @types/bun\","}) {
    EXPECT_EQ(redact_text(line), line);
  }
  EXPECT_EQ(redact_text("HMAC_KEY_HEX=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), "HMAC_KEY_HEX=[masked]");
  EXPECT_EQ(redact_text("cfg.signing(\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\")"),
            "cfg.signing(\"[masked]\")");
}

// Lines without the floor's six words whose secret only a row finds: the
// whole masking of a line and a preview mask the secret to its end and keep
// the rest ("Zr" and a number mark the secret).
TEST(CodexMaskRules, SecretsOnlyARowFindsAreMaskedThroughAPreview) {
  const std::pair<std::string, std::string> forms[] = {
      {"curl_setopt($ch, CURLOPT_USERPWD, \"admin:Zr1Hk9qPw2\");", "curl_setopt($ch, CURLOPT_USERPWD, \"admin:[masked]\");"},
      {"(client/get url {:basic-auth [\"user\" \"Zr7Hk9qPw2\"]})", "(client/get url {:basic-auth [\"user\" \"[masked]\"]})"},
      {"req' = applyBasicAuth \"user\" \"Zr8Hk9qPw2\" req", "req' = applyBasicAuth \"user\" \"[masked]\" req"},
      {"GET /maps/api/geocode/json?address=x&key=Zr9abcdEFGH1234567890 200", "GET /maps/api/geocode/json?address=x&key=[masked] 200"},
      {"https://acct.blob.core.windows.net/c/f?sv=2021-08-06&sig=Zr10abcdEF%2BGH1234%3D",
       "https://acct.blob.core.windows.net/c/f?sv=2021-08-06&sig=[masked]"},
      {"img: https://d1.cloudfront.net/i.png?Expires=1700000000&Signature=Zr11abcdEFGH~1234-ab__&Key-Pair-Id=K2JC",
       "img: https://d1.cloudfront.net/i.png?Expires=1700000000&Signature=[masked]&Key-Pair-Id=K2JC"},
      {"mkstore -wrl /u01/wallet -createCredential orcl_alias scott Zr12Hk9qPw2",
       "mkstore -wrl /u01/wallet -createCredential orcl_alias scott [masked]"},
      {"MAILER_KEY=zrcorrecthorsebattery", "MAILER_KEY=[masked]"},
      {"+ printf '-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqZr13\\nabc\\n-----END PRIVATE KEY-----\\n' > k.pem",
       "+ printf '-----BEGIN PRIVATE KEY-----[masked]-----END PRIVATE KEY-----\\n' > k.pem"},
      {"echo \"-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXktZr14\\nAAAA", "echo \"-----BEGIN OPENSSH PRIVATE KEY-----[masked]"},
      // Tokens to their end: an encoded '=' and '/', a '~' tail, a '+', a
      // checksum after the padding.
      {"url ghp_Zr15Q8wE4rT2yU6iO0pA9sD3%3D%2Fx~y+z end", "url ghp_[masked] end"},
      {"ATATT3xFfGF0Zr16Q8wE4rT2yU6iO0pA9sD3fG7hJ1kL5mN8bVQ8wE4rT2yU6iO0pA9sD3=8A1B2C3D end", "ATATT3[masked] end"},
  };
  for (const auto& [text, shown] : forms) {
    quarn::test::log_mask_case("", text);
    EXPECT_EQ(redact_text(text), shown);
    EXPECT_EQ(preview_lines(text), std::vector<std::string>{shown});
  }
}

// Files known by their names: withheld whole, masked line by line, or
// neither (source code and public keys named like them).
TEST(CodexMaskRules, CredentialFilesAreKnownByTheirNames) {
  enum Verdict { Withheld, Lines, Neither };
  const std::pair<std::string, Verdict> names[] = {
      // Whole credentials, by their exact names.
      {".git-credentials", Withheld}, {".netrc", Withheld}, {"_netrc", Withheld}, {".pgpass", Withheld},
      {".htpasswd", Withheld}, {"htpasswd", Withheld}, {".htdigest", Withheld}, {"htdigest", Withheld},
      {".mylogin.cnf", Withheld}, {".gitcookies", Withheld}, {".Xauthority", Withheld}, {"shadow", Withheld},
      {"gshadow", Withheld}, {"shadow-", Withheld}, {"smbpasswd", Withheld}, {".smbpasswd", Withheld},
      {"cookies.txt", Withheld}, {".vault_password", Withheld},
      // Keys and key stores by their endings, any case.
      {"master.key", Withheld}, {"server.KEY", Withheld}, {"deploy.p12", Withheld}, {"a.pfx", Withheld},
      {"release.jks", Withheld}, {"x.keystore", Withheld}, {"y.bks", Withheld}, {"putty.ppk", Withheld},
      {"krb5.keytab", Withheld}, {"db.kdbx", Withheld}, {"site.htpasswd", Withheld}, {"signing.asc.key", Withheld},
      {".key", Neither}, {"private.key.txt", Neither}, {"public.key.pub", Neither},
      // SSH private keys, not their public halves.
      {"id_rsa", Withheld}, {"id_ed25519_sk", Withheld}, {"id_deploy", Withheld}, {"id_rsa.old", Withheld},
      {"id_rsa.pub", Neither}, {"id_ed25519.pub", Neither}, {"id_", Neither}, {"id_x.conf", Neither},
      // Names whose last word is a password's or a token's.
      {".vault_pass", Withheld}, {".vault-token", Withheld}, {"enc.pass", Withheld}, {"db_password.txt", Withheld},
      {"access-token.TXT", Withheld}, {"my_pwd", Withheld}, {"app.secret", Withheld}, {"password", Withheld},
      {"passphrase", Withheld}, {"token", Withheld}, {"secret", Withheld}, {"apikey", Withheld}, {"token.txt", Withheld},
      {"private_key", Withheld}, {"api_key", Withheld}, {"github-deploy-key", Withheld}, {"_api_key", Withheld},
      {"api_key.json", Neither}, {"public_key", Neither}, {"keys.py", Neither}, {"token.go", Neither},
      {"password_reset.html", Neither}, {"token_test.go", Neither}, {"pass", Neither}, {"key", Neither},
      {"README.md", Neither}, {".txt", Neither}, {"...", Neither}, {"-", Neither}, {"", Neither},
      // Credentials of clients, masked line by line.
      {".curlrc", Lines}, {"_curlrc", Lines}, {"sasl_passwd", Lines}, {".passwd-s3fs", Lines}, {"passwd-s3fs", Lines},
      {"pgpass.conf", Lines}, {"rsyncd.secrets", Lines}, {".yarnrc.yml", Lines}, {".yarnrc", Lines}, {".my.cnf", Lines},
      {"my.cnf", Lines}, {".s3cfg", Lines}, {".boto", Lines}, {"boto.cfg", Lines}, {"rclone.conf", Lines},
      {".dockercfg", Lines}, {".smbcredentials", Lines}, {".cifs", Lines}, {".ftppass", Lines}, {".wgetrc", Lines},
      {".msmtprc", Lines}, {".fetchmailrc", Lines}, {".netrc.gpg", Lines}, {".ovh.conf", Lines}, {".linode-cli", Lines},
      {".databrickscfg", Lines}, {".terraformrc", Lines}, {"credentials.tfrc.json", Lines}, {".s3curl", Lines},
      {".gsutil", Lines}, {"winscp.ini", Lines}, {".lftprc", Lines}, {".esmtprc", Lines}, {".muttrc", Lines},
      {".authinfo", Lines}, {"auth.json", Lines}, {".env.vault", Lines}, {".pypirc", Lines}, {".npmrc", Lines},
      {"home/.aws/credentials", Lines}, {".credentials", Lines}, {"x/.cargo/credentials.toml", Lines},
      {"application_default_credentials.json", Lines}, {"service-credentials.json", Lines},
      {"credentials_test.go", Neither}, {"client_credentials.py", Neither}, {"creds.json", Lines}, {"secrets.yml", Lines}, {"Secrets.YAML", Lines},
      {"db-passwords.ini", Lines}, {"tokens.toml", Lines}, {"tokens", Lines}, {"my_secrets.txt", Lines},
      {"a.tokens.json", Lines}, {"credentials.pub", Lines}, {"password.secrets", Lines},
      {"ruby/.bundle/config", Lines}, {"/.docker/config.json", Lines}, {"x/.kube/config", Lines},
      {"home/.config/gh/hosts.yml", Lines}, {"home/.config/hub", Lines}, {"home/.config/doctl/config.yaml", Lines},
      {"secrets.py", Neither}, {"creds.go", Neither}, {"passwords.rb", Neither}, {"tokens.py", Neither},
      {"credential.py", Neither}, {"X.SECRETS", Neither}, {"secrets.", Neither}, {".bundle/config", Neither},
      {"config", Neither}, {"hosts.yml", Neither}, {"docs/.kube/config.md", Neither},
  };
  for (const auto& [path, verdict] : names) {
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    EXPECT_EQ(is_credential_file_name(name), verdict == Withheld) << path;
    if (verdict != Withheld) EXPECT_EQ(is_credential_lines_name(path), verdict == Lines) << path;
  }
}

// Every row of credential files by name has names it decides and names it
// leaves to others, and each row matches the first and not the second.
TEST(CodexMaskRules, EveryFileNameRowHasItsNames) {
  const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {"credential-file", {{".netrc", "x/.git-credentials", "shadow-"}, {"shadow.txt", ".netrc.gpg", "my.netrc"}}},
      {"key-store", {{"master.key", "TLS.P12", "a.kdbx"}, {".key", "key", "a.key.txt"}}},
      {"public-key", {{"id_rsa.pub", "public.key.pub"}, {"id_rsa.pub.bak", "pub"}}},
      {"ssh-private-key", {{"id_rsa", "id_ed25519_sk", "id_rsa.old"}, {"id_", "id_x.conf", "my_id_rsa"}}},
      {"client-credentials", {{".curlrc", "etc/postfix/sasl_passwd", ".npmrc"}, {"curlrc", ".npmrc.bak"}}},
      {"secrets-file", {{"rsyncd.secrets", ".secrets"}, {"secrets", "x.SECRETS"}}},
      {"credentials-file", {{".aws/credentials", "service-credentials.json", "credentials_test.go"}, {"credential.py", "credentialsx"}}},
      {"settings-named-for-secrets", {{"creds.json", "Secrets.YAML", "tokens", "db-passwords.ini"}, {"secrets.py", "tokens.", "mysecrets.yml"}}},
      {"settings-by-folder", {{"h/.bundle/config", "/.kube/config", "h/.config/gh/hosts.yml"}, {".bundle/config", "h/.kube/config.md"}}},
      {"secret-alone", {{"token", "_password_", "SECRET.TXT"}, {"pass", "tokens", "token.go"}}},
      {"secret-by-last-word", {{".vault_pass", "enc.pass", "db_password.txt"}, {"pass", "password_reset.html", "token_test.go"}}},
      {"key-by-kind", {{"private_key", "github-deploy-key", "_API_KEY"}, {"public_key", "api_key.json", "key"}}},
  };
  std::set<std::string> names;
  const auto& rules = file_name_rules();
  for (size_t row = 0; row < rules.size(); ++row) {
    const std::string name(rules[row].name);
    EXPECT_TRUE(names.insert(name).second) << "two rows named " << name;
    const auto found = cases.find(name);
    if (found == cases.end() || found->second.first.empty() || found->second.second.empty()) {
      ADD_FAILURE() << "the file name row " << name << " has no names of both kinds";
      continue;
    }
    auto matches = [&](const std::string& path) {
      const auto rows = file_name_matches(path);
      return std::find(rows.begin(), rows.end(), static_cast<int>(row)) != rows.end();
    };
    for (const std::string& path : found->second.first) EXPECT_TRUE(matches(path)) << name << ": " << path;
    for (const std::string& path : found->second.second) EXPECT_FALSE(matches(path)) << name << ": " << path;
  }
  for (const auto& [name, unused] : cases) EXPECT_TRUE(names.count(name)) << "names of no row: " << name;
}
