// A third held-out measure of the agent's masking, written before the
// masking was tuned for the classes it measures and never tuned on: secrets
// as a real project holds them — settings named for a service's key whose
// value is digits, a UUID, words or base64; log lines; documented tokens as
// arguments, cookies and lines alone; values compared rather than assigned;
// key files; client calls of several languages; credential files and
// exports; values continued over lines; notebooks and strings inside
// strings; settings classes; web addresses; VPN and server keys — and
// beside them ordinary lines of the same places (digests, ids, public keys,
// addresses, temporary and build folders, fonts, placeholders) that must
// come back as written.
//
// Each form that shows any part of its secret is counted and printed
// ("LEAK:"), each ordinary text that comes back changed likewise
// ("CHANGED:"); the ones found when the set was measured are listed below,
// so that the counts can only go down.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "masking_heldout.h"

using quarn::test::holds_six_word;
using quarn::test::literal;
using quarn::test::preview_shown;
using quarn::test::shows_part;

namespace {

using Form = quarn::test::HeldOutForm;

// Ordinary text that must come back as written.
struct Ordinary {
  const char* file;
  std::string text;
};

// Settings named for a service's key (none of the floor's words), whose
// value is digits, a UUID, words, or holds '+', '/', '=' or '%'.
const std::vector<Form>& key_setting_forms() {
  static const std::vector<Form> forms = {
      {".env", "BILLING_KEY=90318842775120", {"90318842775120"}},
      {"deploy.sh", "export ZEPHYR_KEY=\"27019384756611\"", {"27019384756611"}},
      {"Dockerfile", "ENV RELAY_KEY=8/22914/60357", {"8/22914/60357"}},
      {"docker-compose.yml", "      - LEDGER_KEY=f47ac10b-58cc-4372-a567-0e02b2c3d479", {"f47ac10b-58cc-4372-a567-0e02b2c3d479"}},
      {"deployment.yaml", "        - name: MAPS_KEY\n          value: \"c1d2e3f4-a5b6-4789-8abc-def012345678\"",
       {"c1d2e3f4-a5b6-4789-8abc-def012345678"}},
      {"config.yml", "geo_key: violet-harbor-lantern-19", {"violet-harbor-lantern-19"}},
      {"app.properties", "payment.gateway.key=Zk4%2Fq8x%3D19a", {"Zk4%2Fq8x%3D19a"}},
      {"relay.service", "Environment=RELAY_AUTH=9hQ+2/zLw==", {"9hQ+2/zLw=="}},
      {"prod.tfvars", "mapbox_key = \"mellow-ferry-83\"", {"mellow-ferry-83"}},
      {".env", "HMAC_SALT=44920187", {"44920187"}},
      {"settings.yml", "signing_key: 5580192233", {"5580192233"}},
      {".env.example", "ALIPAY_SK=Kx7v9Qm2Lp4Zr8Tw", {"Kx7v9Qm2Lp4Zr8Tw"}},
      {"sample.env", "BAIDU_AK=Hd82kQm1\nBAIDU_SK=Wn5cTq9vRz3yLp7x", {"Wn5cTq9vRz3yLp7x"}},
      {"config.js", "  mapsKey: '3310-8872-1190',", {"3310-8872-1190"}},
      {"weather.py", "WEATHER_KEY = \"00118845229911\"", {"00118845229911"}},
      {"feed.go", "const feedKey = \"ember-quartz-61\"", {"ember-quartz-61"}},
      {"config.rb", "config.x.courier_key = \"stone+fern/77\"", {"stone+fern/77"}},
      {"values.yaml", "  licenseKey: \"AB12-CD34-EF56-GH78\"", {"AB12-CD34-EF56-GH78"}},
      {".env", "PUSHER_APP_KEY_PRIVATE=41ffa9e0c2b7d3a6", {"41ffa9e0c2b7d3a6"}},
      {"wrangler.toml", "ZONE_KEY = \"kestrel orbit 204\"", {"kestrel orbit 204"}},
  };
  return forms;
}

// Log lines that show a key, an address with a password, credentials.
const std::vector<Form>& log_forms() {
  static const std::vector<Form> forms = {
      {"app.log", "2024-05-01 12:00:01 DEBUG Using Key=Vt8nQ2xLs5Rk7Mz3Pw9a", {"Vt8nQ2xLs5Rk7Mz3Pw9a"}},
      {"app.log", "[debug] signing request with key 4fQ9zL2xW8nR5tK1mV7s", {"4fQ9zL2xW8nR5tK1mV7s"}},
      {"worker.log", "INFO connecting to redis://:Pq7wZx3nLk@cache:6379/0", {"Pq7wZx3nLk"}},
      {"proxy.log", "DEBUG > Authorization: Basic ZGVwbG95OlNrOXhQcTJ3", {"ZGVwbG95OlNrOXhQcTJ3"}},
      {"web.log", "[debug] cookie sessionid=a8f3k2l9q7w1e5r6t4y0", {"a8f3k2l9q7w1e5r6t4y0"}},
      {"build.log", "+ curl -fsS -u ci:Rz4tYq8wXm https://nexus.example.org/repo", {"Rz4tYq8wXm"}},
      {"sync.log", "rclone: using access key AKIA2QPL7WXM4NZR8TVB with secret from env", {"2QPL7WXM4NZR8TVB"}},
      {"deploy.log", "Step 4/9 : RUN git clone https://deploy:Jd8fK3lQ9w@git.example.org/app.git", {"Jd8fK3lQ9w"}},
  };
  return forms;
}

// Documented tokens as a call's argument, after a cookie's name, alone on a
// line, short, in a list, in a web address.
const std::vector<Form>& documented_token_forms() {
  static const std::vector<Form> forms = {
      {"bot.py", "client = WebClient(\"xoxb-2041177358-7731009243-Kd8sP2mQ7vL4xN9z\")", {"2041177358-7731009243-Kd8sP2mQ7vL4xN9z"}},
      {"curl.sh", "curl -b \"theme=dark; _app_session=ghs_Lm3nB8vC2xZ7qW5eR9tY1uI4oP6aS0dF2gH\" https://x.example",
       {"Lm3nB8vC2xZ7qW5eR9tY1uI4oP6aS0dF2gH"}},
      {"notes.txt", "glpat-Qx7mN2vB8cL4zK9sW1eR", {"Qx7mN2vB8cL4zK9sW1eR"}},
      {"notes.txt", "sk_live_51Nc8Qx2Lm7Zv4Tw9Ry", {"51Nc8Qx2Lm7Zv4Tw9Ry"}},
      {"keys.json", "[\"sk-proj-Tq8wZ2xK7mLp4Rn9Vb3c\", \"fallback\"]", {"Tq8wZ2xK7mLp4Rn9Vb3c"}},
      {"pay.js", "const stripe = Stripe('rk_live_51Hy7uJ8iK9oLp0Za2Xs3Dc');", {"51Hy7uJ8iK9oLp0Za2Xs3Dc"}},
      {"index.html", "<script src=\"https://maps.googleapis.com/maps/api/js?key=AIzaSyBq7wN3xZ9kLm2Vc4Xt8Ry6Ui1Op5As0Df&callback=init\"></script>",
       {"AIzaSyBq7wN3xZ9kLm2Vc4Xt8Ry6Ui1Op5As0Df"}},
      {"remote.txt", "git remote add origin https://oauth2:glpat-Zx9cV7bN5mQw3eRt1yUi@gitlab.example.org/g/p.git",
       {"Zx9cV7bN5mQw3eRt1yUi"}},
      {"do.sh", "doctl auth init -t dop_v1_4c7e9a1b3d5f7a9c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e",
       {"4c7e9a1b3d5f7a9c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e"}},
      {"Gemfile.lock.txt", "  remote: https://gems.example.org:x-oauth-basic@rubygems_Pq2wE4rT6yU8iO0pAs9dF7gH5jK3lZ1x/",
       {"Pq2wE4rT6yU8iO0pAs9dF7gH5jK3lZ1x"}},
      {"client.rb", "ShopifyAPI::Context.setup(api_key: k, access: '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')",
       {"2c4e6a8b0d1f3a5c7e9b1d3f5a7c9e2b"}},
      {"hook.sh", "curl -X POST https://hooks.slack.com/services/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 -d @msg.json",
       {"T04Q8LM2Z/B06R3KP9X/Yq2wE8rT4yU6iO1pA3sD5fG7"}},
      {"bot.js", "bot.login('MTA5ODc2NTQzMjEwOTg3NjU0.GxYz12.AbCdEfGhIjKlMnOpQrStUvWxYz0123456789');",
       {"MTA5ODc2NTQzMjEwOTg3NjU0.GxYz12.AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"}},
      {"notes.md", "The refresh value is 1.AVEAqW7x-Kd9sP2mQ.7vL4xN9zRt3-Yb5cHj8Gf_Lk2Ws (rotate monthly).",
       {"AVEAqW7x-Kd9sP2mQ.7vL4xN9zRt3-Yb5cHj8Gf_Lk2Ws"}},
      {"config.txt", "client id: amzn1.application-oa2-client.7f3a9c2e1b4d6f8a0c2e4b6d8f0a2c4e plus Xq3Lw8Zr.Vk5Mn2Pt.Hy7Bc4Jd.Sf9Gu1Qe",
       {"Xq3Lw8Zr.Vk5Mn2Pt.Hy7Bc4Jd.Sf9Gu1Qe"}},
  };
  return forms;
}

// A value compared with a secret's name rather than assigned to it.
const std::vector<Form>& comparison_forms() {
  static const std::vector<Form> forms = {
      {"auth.js", "if (req.headers[\"x-admin-pass\"] === \"Tq9wZ2xK7m\") {", {"Tq9wZ2xK7m"}},
      {"auth.py", "if auth_header != \"Hx4mP8qZ2w\":", {"Hx4mP8qZ2w"}},
      {"cfg.go", "if cfg.DBPass == \"Nb6vC1xZ8q\" {", {"Nb6vC1xZ8q"}},
      {"check.sh", "[ \"$DEPLOY_PASS\" = \"Mk3jH7gF2d\" ] && echo ok", {"Mk3jH7gF2d"}},
      {"login.php", "if ($pwd === 'Lp0oK9iJ8u') {", {"Lp0oK9iJ8u"}},
      {"Admin.java", "if (\"Vc2xZ1aS9d\".equals(adminPass)) {", {"Vc2xZ1aS9d"}},
      {"guard.rs", "if hmac_key != b\"Yt5rE4wQ3aZx\" {", {"Yt5rE4wQ3aZx"}},
  };
  return forms;
}

// Key files and files of keys: a pre-shared key in hex or base64 alone, a
// time server's keys, an IPsec secret, a VPN's static key, a replica set's
// key file.
const std::vector<Form>& key_file_forms() {
  static const std::vector<Form> forms = {
      {"tls-psk.hex", "5d2c8e1f4a7b0c3d6e9f2a5b8c1d4e7f0a3b6c9d2e5f8a1b4c7d0e3f6a9b2c5d\n",
       {"5d2c8e1f4a7b0c3d6e9f2a5b8c1d4e7f0a3b6c9d2e5f8a1b4c7d0e3f6a9b2c5d"}},
      {"psk.txt", "9a4f7c2e5b8d1a3f6c9e2b5d8a1f4c7e\n", {"9a4f7c2e5b8d1a3f6c9e2b5d8a1f4c7e"}},
      {"wg-preshared", "Tq3Xv8Lm2Zr7Kp4Wn9Bc6Hy1Jd5Fs0Ga3Qe8Ru2Ti7=\n", {"Tq3Xv8Lm2Zr7Kp4Wn9Bc6Hy1Jd5Fs0Ga3Qe8Ru2Ti7"}},
      {"chrony.keys", "10 SHA256 HEX:8c3e1a7f5b9d2c4e6a8f0b1d3c5e7a9f2b4d6c8e0a1f3b5d7c9e2a4f6b8d0c1e",
       {"8c3e1a7f5b9d2c4e6a8f0b1d3c5e7a9f2b4d6c8e0a1f3b5d7c9e2a4f6b8d0c1e"}},
      {"ntp.keys", "3 M Rk7wQ2zX9pLm", {"Rk7wQ2zX9pLm"}},
      {"ipsec.secrets", ": PSK \"Kq8vW3xZ6nTb2Lm\"", {"Kq8vW3xZ6nTb2Lm"}},
      {"static.key",
       "-----BEGIN OpenVPN Static key V1-----\n3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e\n8d0b2f4a6c8e0a1f3b5d7c9e2a4f6b8d\n-----END OpenVPN Static key V1-----",
       {"3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e", "8d0b2f4a6c8e0a1f3b5d7c9e2a4f6b8d"}},
      {"client.ovpn",
       "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n7e1c3a5f9b2d4e6a8c0f1b3d5e7a9c2f\n-----END OpenVPN Static key V1-----\n</tls-crypt>",
       {"7e1c3a5f9b2d4e6a8c0f1b3d5e7a9c2f"}},
      {"mongo-keyfile", "Wq8eR2tY6uI0oP4aS8dF2gH6jK0lZ4xC8vB2nM6qW0eR4tY8uI2oP6aS0dF4gH8jK2lZ6xC0vB4nM8q\n",
       {"Wq8eR2tY6uI0oP4aS8dF2gH6jK0lZ4xC8vB2nM6qW0eR4tY8uI2oP6aS0dF4gH8jK2lZ6xC0vB4nM8q"}},
  };
  return forms;
}

// Client calls that take credentials, in several languages.
const std::vector<Form>& client_call_forms() {
  static const std::vector<Form> forms = {
      {"main.rs", "let res = client.get(url).basic_auth(\"deploy\", Some(\"Rw8qZ3xN5m\")).send().await?;", {"Rw8qZ3xN5m"}},
      {"main.rs", "let res = client.post(url).bearer_auth(\"Jq2wE7rT9yUi\").json(&body).send().await?;", {"Jq2wE7rT9yUi"}},
      {"api.go", "req.SetBasicAuth(\"ci\", \"Gb5nM1kL8p\")", {"Gb5nM1kL8p"}},
      {"fetch.py", "r = requests.get(url, auth=(\"ops\", \"Fh6jK2lZ9x\"), timeout=10)", {"Fh6jK2lZ9x"}},
      {"alerts.py", "smtp.login(\"alerts@example.org\", \"Sd3fG8hJ1k\")", {"Sd3fG8hJ1k"}},
      {"cache.js", "const redis = new Redis({ host: \"r\", port: 6379, pass: \"Wq7eR2tY5u\" });", {"Wq7eR2tY5u"}},
      {"cache.php", "$redis->auth('Xc8vB3nM6q');", {"Xc8vB3nM6q"}},
      {"Mail.cs", "client.Credentials = new NetworkCredential(\"svc\", \"Pl9oK3iJ7u\");", {"Pl9oK3iJ7u"}},
      {"Api.kt", "val header = Credentials.basic(\"api\", \"Zm4xN8bV2c\")", {"Zm4xN8bV2c"}},
      {"fetch.ex", "Req.get!(url, auth: {:basic, \"user:Qa1sW2dE3f\"})", {"Qa1sW2dE3f"}},
      {"cache.lua", "local ok, err = red:auth(\"Tg5yH6uJ7i\")", {"Tg5yH6uJ7i"}},
      {"run.sh", "http -a deploy:Zq8xW3pLm4 POST https://api.example.org/deploy", {"Zq8xW3pLm4"}},
      {"smb.py", "conn = SMBConnection(\"backup\", \"Hn2jM4kL6p\", \"client\", \"nas\")", {"Hn2jM4kL6p"}},
      {"ftp.rb", "ftp.login(\"mirror\", \"Bv7cX5zA3s\")", {"Bv7cX5zA3s"}},
  };
  return forms;
}

// Credential files, exports of consoles, connection poolers' user lists.
const std::vector<Form>& credential_file_forms() {
  static const std::vector<Form> forms = {
      {"userlist.txt", "\"report\" \"Hn4mQ8wZ2xTv\"", {"Hn4mQ8wZ2xTv"}},
      {"userlist.txt", "\"analytics\" \"md5a3f9c1e7b5d2f4a6c8e0b1d3f5a7c9e2\"", {"a3f9c1e7b5d2f4a6c8e0b1d3f5a7c9e2"}},
      {"userlist.txt",
       "\"etl\" \"SCRAM-SHA-256$4096:c2FsdFNhbHQ5OA==$Zk3mQ7wX2vLp9Rt4Nb8Yc1Hj6Gf5Ds0Ae3Ui8Ow2Ke=:Pq6wE9rT2yU5iO8pA1sD4fG7hJ0kL3zX6cV9bN2mQ5=\"",
       {"Zk3mQ7wX2vLp9Rt4Nb8Yc1Hj6Gf5Ds0Ae3Ui8Ow2Ke", "Pq6wE9rT2yU5iO8pA1sD4fG7hJ0kL3zX6cV9bN2mQ5"}},
      {"new_user_credentials.csv",
       "User name,Password,Access key ID,Secret access key,Console login link\n"
       "deployer,Lq7wE3rT9y,AKIAQ7X4W2M5N8P3R6ZU,Xk2mP9vL4qRt7Wn3Zb8Yc5Hj1Gf6Ds0Ae4Ui9Ow,https://1234.signin.aws.amazon.com/console",
       {"Lq7wE3rT9y", "Q7X4W2M5N8P3R6ZU", "Xk2mP9vL4qRt7Wn3Zb8Yc5Hj1Gf6Ds0Ae4Ui9Ow"}},
      {"ci_accessKeys.csv", "Access key ID,Secret access key\nAKIAW4N7Q2X5M8R3T6ZV,wJq8vL3mT7xRn2Kp5Zb9Yc4Hj1Gf6Ds0EXAMPLE",
       {"W4N7Q2X5M8R3T6ZV", "wJq8vL3mT7xRn2Kp5Zb9Yc4Hj1Gf6Ds0EXAMPLE"}},
      {"rootkey.csv", "AWSAccessKeyId=AKIAT3M6Q9X2W5N8R4ZY\nAWSSecretKey=Mn8bV5cX2zLk7Jh4Gf1Ds9Ap6Qw3Er0Ty5Ui2Op",
       {"T3M6Q9X2W5N8R4ZY", "Mn8bV5cX2zLk7Jh4Gf1Ds9Ap6Qw3Er0Ty5Ui2Op"}},
      {"rclone.conf", "[nas]\ntype = sftp\nhost = nas.local\nuser = rc\npass = Qm2nWx8vKp4zLt6rYb", {"Qm2nWx8vKp4zLt6rYb"}},
      {"config.json", "{\n  \"auths\": {\n    \"registry.example.org\": {\n      \"auth\": \"Y2k6UnQ3d1ExeEwz\"\n    }\n  }\n}",
       {"Y2k6UnQ3d1ExeEwz"}},
      {"pip.conf", "[global]\nindex-url = https://ci:Vb6nM2qW8eR@pypi.example.org/simple", {"Vb6nM2qW8eR"}},
  };
  return forms;
}

// Values that go on over lines, notebooks, strings inside strings.
const std::vector<Form>& continued_and_embedded_forms() {
  static const std::vector<Form> forms = {
      {"vars.yml", "deploy_pass: >\n  Wr5tY7uI9oPz", {"Wr5tY7uI9oPz"}},
      {"fetch.sh", "curl -u deploy:\\\n  Qw3eR5tY7uZk https://x.example.org/f", {"Qw3eR5tY7uZk"}},
      {"settings.json", "{\n  \"smtp_pass\":\n    \"Zx8cV6bN4mQp\"\n}", {"Zx8cV6bN4mQp"}},
      {"explore.ipynb", "    \"os.environ[\\\"MAPS_KEY\\\"] = \\\"Bq7wN3xZ9kLe\\\"\\n\",", {"Bq7wN3xZ9kLe"}},
      {"explore.ipynb", "    \"client = Client(auth=\\\"Hq5wR8tY3uIo\\\")\\n\",", {"Hq5wR8tY3uIo"}},
      {"payload.json", "{\"body\": \"{\\\"auth\\\": \\\"Yh6tG5rF4eWq\\\"}\"}", {"Yh6tG5rF4eWq"}},
      {"Dockerfile", "RUN echo \"admin:$apr1$r31.....$HqJZimcKQFAMYayBlzkrA/\" > /etc/nginx/htpasswd",
       {"HqJZimcKQFAMYayBlzkrA"}},
  };
  return forms;
}

// Settings classes and fields with a default.
const std::vector<Form>& settings_class_forms() {
  static const std::vector<Form> forms = {
      {"settings.py", "    smtp_pass: str = Field(default=\"Ui8oP0lK2j\")", {"Ui8oP0lK2j"}},
      {"config.py", "    db_pwd: str = field(default=\"Mn5bV3cX1z\")", {"Mn5bV3cX1z"}},
      {"keys.py", "    hmac_key: bytes = attr.ib(default=b\"Qz7xW2eR4t\")", {"Qz7xW2eR4t"}},
      {"signer.ts", "  private signingKey = \"Rt6yU8iO0p\";", {"Rt6yU8iO0p"}},
      {"Deploy.kt", "val deployPass: String = \"Az2sX4dC6v\"", {"Az2sX4dC6v"}},
      {"config.py", "    auth: Optional[str] = \"Ke9wQ4xZ7m\"", {"Ke9wQ4xZ7m"}},
  };
  return forms;
}

// Web addresses, VPN and server keys, private keys inside other files.
const std::vector<Form>& address_and_server_forms() {
  static const std::vector<Form> forms = {
      {"celery.py", "broker_url = \"amqps://svc:Hy7uJ8iK9o@mq.example.org/vhost\"", {"Hy7uJ8iK9o"}},
      {"links.txt", "https://bucket.s3.amazonaws.com/r.pdf?X-Amz-Credential=AKIAEXAMPLE%2F20240501&X-Amz-Signature=9f2c4e6a8b0d1f3a5c7e9b1d3f5a7c9e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a",
       {"9f2c4e6a8b0d1f3a5c7e9b1d3f5a7c9e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a"}},
      {"wg0.conf", "[Interface]\nPrivateKey = gI6EdUSYvn8ugXOt8QQD6Yc+JyiZxIhp3GInSWRfWGE=\n[Peer]\nPresharedKey = /UwcSPg38hW/D9Y3tcS1FOV0K1wuURMbS0sesJEP5ak=",
       {"gI6EdUSYvn8ugXOt8QQD6Yc+JyiZxIhp3GInSWRfWGE", "/UwcSPg38hW/D9Y3tcS1FOV0K1wuURMbS0sesJEP5ak"}},
      {"redis.conf", "masterauth Jk8lH6gF4dSa", {"Jk8lH6gF4dSa"}},
      {"site.yml", "ssh_key: |\n  -----BEGIN OPENSSH PRIVATE KEY-----\n  b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB\n  -----END OPENSSH PRIVATE KEY-----",
       {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB"}},
      {"secret.yaml", "apiVersion: v1\nkind: Secret\nmetadata:\n  name: app\ndata:\n  dsn: cG9zdGdyZXM6Ly9hcHA6WnE4eEBkYi9hcHA=",
       {"cG9zdGdyZXM6Ly9hcHA6WnE4eEBkYi9hcHA="}},
      {"mongo.env.sh", "MONGO_URL=mongodb+srv://app:Qs2wE4rT6yHu@cluster0.example.net/db", {"Qs2wE4rT6yHu"}},
      {"ldap.conf", "BINDPW Xz9cV7bN5mQa", {"Xz9cV7bN5mQa"}},
  };
  return forms;
}

// Lines with one of the floor's words: masked whole whatever their value.
const std::vector<Ordinary>& six_word_lines() {
  static const std::vector<Ordinary> lines = {
      {"values.yaml", "  password: \"{{ .Values.db.pw }}\""},
      {"README.md", "Set the token in your shell first."},
      {"app.py", "api_key = os.environ.get(\"WEATHER\", \"Xq3wE5rT7y\")"},
      {"ci.yml", "        run: echo \"::add-mask::$SECRET_VALUE\""},
  };
  return lines;
}

// Ordinary text of the same places, which must come back as written.
const std::vector<Ordinary>& ordinary_forms() {
  static const std::vector<Ordinary> forms = {
      {".gitconfig", "[credential]\n\thelper = store\n\tuseHttpPath = true"},
      {"openapi.yaml", "components:\n  securitySchemes:\n    basicAuth:\n      type: http\n      scheme: basic\n    bearerAuth:\n      type: http\n      scheme: bearer"},
      {"main.tf", "  private_key = file(\"~/.ssh/id_ed25519\")"},
      {"main.tf", "  ssh_private_key_file = pathexpand(\"~/.ssh/deploy\")"},
      {"install.sh", "gpg --keyserver keys.openpgp.org --recv-keys 3B4FE6ACC0B21F32 4C8E2A1D9F7B6E53"},
      {"sbom.spdx", "FileChecksum: SHA1: 81fe8bfe87576c3ecb22426f8e57847382917acf"},
      {"bom.json", "          \"content\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\""},
      {".gitlab-ci.yml", "      cache_key: 8d969eef6ecad3c29a3a629280e686cf"},
      {"verify.sh", "minisign -Vm release.tar.gz -P RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"},
      {"encrypt.sh", "age -r age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p -o out.age in.txt"},
      {"rotate.sh", "for f in group{-old,} gshadow{-old,}; do cp \"/var/backups/$f\" /tmp/; done"},
      {"build.pl", "my $pwd = getcwd();\nchdir $pwd or die \"cannot return to $pwd\";"},
      {"t/basic.t", "my %expect = (pass => 1, fail => 0, skip => 0);"},
      {"styles.css", "  font-family: \"IBMPlexMono-SemiBold\", \"Fira Code Retina\", monospace;"},
      {"README.md", "Donations: bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq or 0x52908400098527886E0F7030069857D2E4169EE7"},
      {"shell.nix", "  LD_LIBRARY_PATH = \"/nix/store/9krlzvny65gdc8s7kpb6lkx8cd02c25b-glibc-2.38/lib\";"},
      {"known_hosts", "|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"},
      {".env.example", "STRIPE_KEY=sk_live_aaaaaaaaaaaaaaaaaaaaaaaa"},
      {"deploy.sh", "rsync -a build/ deploy@host:/srv/tmp.Vq3Lz8Kp2W/app/"},
      {"notes.txt", "docker logs 4f9a2b7c1e3d5f6a8b0c9d7e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b"},
      {"build.log", "-- Build files written to /home/ci/.cache/bazel/_bazel_ci/7f3a9c2e1b4d6f8a0c2e4b6d8f0a2c4e/execroot/main"},
      {"index.html", "<script src=\"/static/js/main.8f3a2c1e.chunk.js\"></script>"},
      {"Button.module.css", ".Button_primary__3xK9q { color: var(--accent); }"},
      {"go.sum", "github.com/google/uuid v1.6.0 h1:NIvaJDMOsjHA8n1jAhLSgzrAzy1Hgr+hNrb57e+94F0="},
      {"requirements.txt", "    --hash=sha256:2cf5a7c1b4e6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8"},
      {"git.log", "commit 4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
      {"compose.yml", "    image: nginx@sha256:0d17b565c37bcbd895e9d92315a05c1c3c9a29f762b011a10c54a66cd53c9b31"},
      {"access.log", "X-Request-Id: 2f1e6c2a-9b7d-4e3f-8a1c-5d6e7f8a9b0c"},
      {"en.json", "  \"auth.signin.title\": \"Sign in\","},
      {"model.bin", "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 132735"},
      {"index.html", "<link rel=\"stylesheet\" href=\"b.css\" integrity=\"sha384-oqVuAfXRKap7fdgcCY5uykM6+R9GqQ8K/uxy9rx7HNQlGYl1kPzQho1wx4JwY8wC\">"},
      {"deploy.log", "deployment.apps/api-7d9f8c6b5-x2k4q restarted"},
      {"keys.txt", "pub   rsa4096/0x3B4FE6ACC0B21F32 2019-01-01 [SC]"},
      {"AndroidManifest.xml", "    android:versionCode=\"2024050101\""},
      {"sftp.log", "put /tmp/tmp.Kq7Rz2Lm9pXw/walk/deep/f1.txt /srv/site/f1.txt"},
      {"ci.yml", "      - uses: actions/cache@v4\n        with:\n          key: ${{ runner.os }}-cargo-${{ hashFiles('**/Cargo.lock') }}"},
      {"keys.md", "Import the signing key with `curl -fsSL https://deb.example.org/key.asc | gpg --dearmor`."},
      {"parser.c", "static const char kArmour[] = \"-----BEGIN OPENSSH PRIVATE KEY-----\";\nstatic const size_t kArmourLen = sizeof kArmour - 1;"},
      {"Cargo.lock", "checksum = \"a1f6b9c2d4e8f0a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0\""},
  };
  return forms;
}

// The forms that showed part of a secret when the set was measured, and the
// ordinary text that came back changed then ("LEAK:" and "CHANGED:" lines):
// measured first on the masking it was written against, 37 of 107 forms
// and 12 of 39 ordinary texts; the lists hold what still shows, so that the
// counts can only go down.
const std::set<std::string>& leaked_when_measured() {
  static const std::set<std::string> leaked = {
      "client id: amzn1.application-oa2-client.7f3a9c2e1b4d6f8a0c2e4b6d8f0a2c4e plus Xq3Lw8Zr.Vk5Mn2Pt.Hy7Bc4Jd.Sf9Gu1Qe",
      "if auth_header != \"Hx4mP8qZ2w\":",
      ": PSK \"Kq8vW3xZ6nTb2Lm\"",
      "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n7e1c3a5f9b2d4e6a8c0f1b3d5e7a9c2f\n-----END OpenVPN Static key V1-----\n</tls-crypt>",
      "conn = SMBConnection(\"backup\", \"Hn2jM4kL6p\", \"client\", \"nas\")",
      "curl -u deploy:\\\n  Qw3eR5tY7uZk https://x.example.org/f",
      "{\"body\": \"{\\\"auth\\\": \\\"Yh6tG5rF4eWq\\\"}\"}",
  };
  return leaked;
}
const std::set<std::string>& changed_when_measured() {
  static const std::set<std::string> changed = {
      "age -r age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p -o out.age in.txt",
      "STRIPE_KEY=sk_live_aaaaaaaaaaaaaaaaaaaaaaaa",
      "static const char kArmour[] = \"-----BEGIN OPENSSH PRIVATE KEY-----\";\nstatic const size_t kArmourLen = sizeof kArmour - 1;",
  };
  return changed;
}

// Whether a line's mask shows no more than the floor's.
bool at_floor(const std::string& shown) {
  const size_t eq = shown.find('=');
  if (eq != std::string::npos) return shown.substr(eq + 1) == "[masked]";
  const size_t content = shown.find_first_not_of(" \t");
  return content != std::string::npos && shown.substr(content) == "[masked secret-like line]";
}

}  // namespace

TEST(CodexMaskingHeldOut, ThirdSetWrittenBeforeTuning) {
  const std::vector<std::pair<const char*, const std::vector<Form>*>> classes = {
      {"key settings", &key_setting_forms()},
      {"log lines", &log_forms()},
      {"documented tokens", &documented_token_forms()},
      {"comparisons", &comparison_forms()},
      {"key files", &key_file_forms()},
      {"client calls", &client_call_forms()},
      {"credential files", &credential_file_forms()},
      {"continued and embedded", &continued_and_embedded_forms()},
      {"settings classes", &settings_class_forms()},
      {"addresses and servers", &address_and_server_forms()},
  };
  size_t total = 0, leaked = 0;
  for (const auto& [name, forms] : classes) {
    quarn::test::measure_forms("held-out3", name, *forms, leaked_when_measured(),
                               [](const std::string& secret) { return secret; }, total, leaked);
    if (HasFatalFailure()) return;
  }
  size_t below = 0;
  for (const auto& line : six_word_lines()) {
    ASSERT_TRUE(holds_six_word(line.text)) << line.text;
    ++total;
    const std::string shown = preview_shown(line.file, line.text);
    if (at_floor(shown)) continue;
    ++below;
    std::printf("LEAK: %s\n", literal(line.text).c_str());
    EXPECT_TRUE(leaked_when_measured().count(line.text)) << "six-word line: " << line.text << "\nshown as\n" << shown;
  }
  leaked += below;
  size_t changed = 0;
  for (const auto& form : ordinary_forms()) {
    ASSERT_FALSE(holds_six_word(form.text)) << form.text;
    const std::string shown = preview_shown(form.file, form.text);
    if (shown == form.text) continue;
    ++changed;
    std::printf("CHANGED: %s\n", literal(form.text).c_str());
    EXPECT_TRUE(changed_when_measured().count(form.text)) << form.text << "\nshown as\n" << shown;
  }
  std::printf("held-out3: %zu of %zu forms show part of a secret; %zu of %zu ordinary texts changed\n", leaked, total,
              changed, ordinary_forms().size());
}
