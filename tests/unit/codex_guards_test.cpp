// What the agent's bridge must never hand out, whatever happens to the files
// while it looks: entries swapped for links to outside files while previews,
// scans, listings and analyses run, hard links to outside files, private keys
// and tokens in a project, an audit log flooded by refused requests, the
// connector configuration replaced by a link, a build folder replaced after
// it was requested, and a smoke test that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app/command_table.h"
#include "commands/codex/connector.h"
#include "commands/codex/masking/mask_floor.h"
#include "commands/codex/masking/mask_tokens.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/project.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/secret_scan.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/ports.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/utf8.h"
#include "commands/codex/masking/lines.h"
#include "support/codex_test.h"  // last: the names used unqualified

namespace {

constexpr const char* kOutsideMark = "OUTSIDE-BYTES";

struct CorpusFile;

class CodexGuards : public ::testing::Test {
 protected:
  CodexGuards() {
    base_ = fs::canonical(tmp_.path());
    site_ = base_ / "site";
    outside_ = base_ / "outside";
    fs::create_directories(site_);
    fs::create_directories(outside_ / "dir");
    write_file(outside_ / "secret.txt", std::string(kOutsideMark) + " token=x\n");
    write_file(outside_ / "dir" / ".env", std::string(kOutsideMark) + "=1\n");
    write_file(outside_ / "dir" / "Cargo.toml", kOutsideMark);
    manage_codex_states(app_, {site_.string()});
  }

  Json tool(const std::string& name, const Json& args) { return handle_bridge_tool(app_, name, args); }
  // The answer as the bridge's server hands it to the agent: the result
  // through redact_value, an error through redact_text.
  std::string served(const std::string& name, const Json& args) {
    try {
      return redact_value(tool(name, args)).dump();
    } catch (const Error& e) {
      return "error: " + redact_text(e.text());
    }
  }
  // The answer's text, or the error's: both are what the agent would read.
  std::string answer(const std::string& name, const Json& args) {
    try {
      return tool(name, args).dump();
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }

  // Files of a corpus under `root` (each secret value marked "QV{n}x", or
  // listed in `extra`) through a preview, the scan, a listing, an analysis
  // and an upload plan: no marked value shows; every line holding one of the
  // six words, and every line the preview masks, is among the scan's
  // findings; the texts a file keeps are shown.
  void expect_corpus_never_shown(const fs::path& root, const std::vector<CorpusFile>& files,
                                 const std::vector<std::string>& extra);

  TempDir tmp_;
  ScopedEnv env_{[this] {
    auto values = data_home_in(tmp_);
    values[kAllowedRootsVariable] = std::nullopt;
    return values;
  }()};
  fs::path base_, site_, outside_;
  App app_;
};

// Flips `a` and `b` (one a file or folder, the other a link to something
// outside) with an atomic exchange, as fast as it can, until stopped.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  uint64_t swaps() const { return swaps_; }

 private:
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace

// --- Races: an entry swapped for a link while the bridge reads it ---------------------------

TEST_F(CodexGuards, EntriesSwappedForLinksNeverYieldOutsideBytes) {
  write_file(site_ / "a.txt", "inside\n");
  fs::create_symlink(outside_ / "secret.txt", site_ / "a.alt");
  fs::create_directories(site_ / "d" / "sub");
  write_file(site_ / "d" / "sub" / "notes.txt", "token=inside\n");
  write_file(site_ / "d" / ".env", "INSIDE=1\n");
  fs::create_directory_symlink(outside_ / "dir", site_ / "d.alt");
  fs::create_directories(site_ / "p");
  write_file(site_ / "p" / "x.txt", "password=inside\n");
  fs::create_directory_symlink(outside_, site_ / "p" / "sub.alt");
  fs::create_directories(site_ / "p" / "sub");

  struct Race {
    const char* what;
    fs::path a, b;
    std::string tool;
    Json args;
  } races[] = {
      {"preview of a file", site_ / "a.txt", site_ / "a.alt", "quarn_read_text_file_preview",
       {{"path", (site_ / "a.txt").string()}}},
      {"scan of a file", site_ / "a.txt", site_ / "a.alt", "quarn_scan_for_secrets",
       {{"path", (site_ / "a.txt").string()}}},
      {"scan of a folder", site_ / "d", site_ / "d.alt", "quarn_scan_for_secrets",
       {{"path", (site_ / "d").string()}}},
      {"scan below a swapped subfolder", site_ / "p" / "sub", site_ / "p" / "sub.alt", "quarn_scan_for_secrets",
       {{"path", (site_ / "p").string()}}},
      {"listing of a folder", site_ / "d", site_ / "d.alt", "quarn_list_local", {{"path", (site_ / "d").string()}}},
      {"analysis of a folder", site_ / "d", site_ / "d.alt", "quarn_analyze_project",
       {{"path", (site_ / "d").string()}}},
      {"preview through a swapped folder", site_ / "d", site_ / "d.alt", "quarn_read_text_file_preview",
       {{"path", (site_ / "d" / ".env").string()}}},
      {"upload plan of a folder", site_ / "d", site_ / "d.alt", "quarn_create_upload_plan",
       {{"localPath", (site_ / "d").string()}, {"remotePath", "/r"}}},
  };
  for (bool by_components : {false, true}) {
    walk_components_for_test(by_components);
    for (const auto& race : races) {
      SCOPED_TRACE(std::string(race.what) + (by_components ? " (one component at a time)" : " (openat2)"));
      uint64_t answers = 0, leaks = 0, served = 0;
      std::string leaked;
      {
        Swapper swapper(race.a, race.b);
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
          std::string text = answer(race.tool, race.args);
          ++answers;
          if (text.rfind("error: ", 0) != 0) ++served;
          // Outside names ("Cargo.toml", "rust") count as outside bytes too.
          if (text.find(kOutsideMark) != std::string::npos || text.find("Cargo.toml") != std::string::npos ||
              text.find("\"rust\"") != std::string::npos) {
            ++leaks;
            leaked = text;
          }
        }
        EXPECT_GT(swapper.swaps(), 100u);
      }
      EXPECT_EQ(leaks, 0u) << leaked;
      EXPECT_GT(answers, 20u);
      EXPECT_GT(served, 0u) << "never answered while the entry was inside";
      // Whatever the swap left, the entries go back where they started.
      if (fs::is_symlink(race.a)) {
        ASSERT_EQ(::renameat2(AT_FDCWD, race.a.c_str(), AT_FDCWD, race.b.c_str(), RENAME_EXCHANGE), 0);
      }
    }
  }
  walk_components_for_test(false);
}

TEST_F(CodexGuards, LinksBelowARootAreRefusedEvenWhenTheyStayInside) {
  for (bool by_components : {false, true}) {
    SCOPED_TRACE(by_components ? "one component at a time" : "openat2");
    walk_components_for_test(by_components);
    fs::remove_all(site_);
    fs::create_directories(site_);
    fs::remove(base_ / "site-link");
    write_file(site_ / "a.txt", "alpha\n");
    fs::create_directories(site_ / "sub");
    fs::create_symlink(site_ / "a.txt", site_ / "alias.txt");
    fs::create_directory_symlink(site_ / "sub", site_ / "sub-link");
    fs::create_directory_symlink(site_, base_ / "site-link");
    EXPECT_EQ(error_of([&] { resolve_allowed_local_path(app_, (site_ / "alias.txt").string()); }),
              "Local path goes through a link: " + (site_ / "alias.txt").string());
    EXPECT_EQ(error_of([&] { resolve_allowed_local_path(app_, (site_ / "sub-link/x").string()); }),
              "Resolve local path failed: No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { resolve_allowed_local_path(app_, (site_ / "sub/../../outside/secret.txt").string()); }),
              "Local path is outside the active Quarn local context");
    // A link above the root leads to it; what lies below is still checked.
    EXPECT_EQ(resolve_allowed_local_path(app_, (base_ / "site-link/a.txt").string()), (site_ / "a.txt").string());
    EXPECT_EQ(resolve_allowed_local_path(app_, (site_ / "sub/../a.txt").string()), (site_ / "a.txt").string());
  }
  walk_components_for_test(false);
}

// --- Hard links -------------------------------------------------------------------------------

TEST_F(CodexGuards, HardLinkedFilesAreNeitherShownNorPlanned) {
  fs::create_directories(site_ / "proj");
  write_file(site_ / "proj" / "ok.txt", "token=fine\n");
  ASSERT_EQ(::link((outside_ / "secret.txt").c_str(), (site_ / "proj" / "hl.txt").c_str()), 0);
  const std::string hl = (site_ / "proj" / "hl.txt").string();
  const std::string refused = hl + " has several hard links; Quarn does not show it to the agent";

  EXPECT_EQ(answer("quarn_read_text_file_preview", {{"path", hl}}), "error: Read preview failed: " + refused);
  EXPECT_EQ(answer("quarn_scan_for_secrets", {{"path", hl}}), "error: " + refused);
  Json scan = tool("quarn_scan_for_secrets", {{"path", (site_ / "proj").string()}});
  ASSERT_EQ(scan["findings"].size(), 1u) << scan;
  EXPECT_EQ(scan["findings"][0]["path"], (site_ / "proj" / "ok.txt").string());

  Json folder_plan = tool("quarn_create_upload_plan", {{"localPath", (site_ / "proj").string()}, {"remotePath", "/r"}});
  ASSERT_EQ(folder_plan["actions"].size(), 1u) << folder_plan;
  EXPECT_EQ(folder_plan["actions"][0]["localPath"], (site_ / "proj" / "ok.txt").string());
  EXPECT_EQ(folder_plan["risks"], Json::array({"File with several hard links excluded: hl.txt"}));
  Json file_plan = tool("quarn_create_upload_plan", {{"localPath", hl}, {"remotePath", "/r/hl.txt"}});
  EXPECT_EQ(file_plan["actions"], Json::array());
  EXPECT_EQ(file_plan["risks"], Json::array({"File with several hard links excluded: " + hl}));
  // A sync walk leaves it out with the same note.
  std::vector<std::string> risks;
  auto local = collect_local_sync_entries((site_ / "proj").string(), risks);
  std::set<std::string> excluded = protected_paths(local, {}, risks);
  EXPECT_EQ(excluded, (std::set<std::string>{"hl.txt"}));
  EXPECT_EQ(risks, (std::vector<std::string>{"File with several hard links excluded: hl.txt"}));
}

// --- Secrets ---------------------------------------------------------------------------------

TEST_F(CodexGuards, SecretsAreWithheldOrMaskedInPreviewsAndScans) {
  const fs::path p = site_ / "proj";
  fs::create_directories(p / "keys");
  const std::string pem_body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";
  const std::string openssh_body = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
  const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw";
  write_file(p / "keys" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + openssh_body +
                                            "\n-----END OPENSSH PRIVATE KEY-----\n");
  write_file(p / "keys" / "id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPublicPart me@host\n");
  write_file(p / "keys" / "server.key", "-----BEGIN PRIVATE KEY-----\n" + pem_body + "\n-----END PRIVATE KEY-----\n");
  write_file(p / "deploy.txt",
             "step one\n-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "\n-----END RSA PRIVATE KEY-----\napikey=k\n");
  write_file(p / ".git-credentials", "https://me:ghp_abcdefghijklmnopqrstuvwxyz0123456789@github.com\n");
  write_file(p / ".netrc", "machine example.com login me password NetrcPass1\n");
  write_file(p / ".pgpass", "db:5432:prod:admin:PgPass99\n");
  write_file(p / ".npmrc", "//registry.npmjs.org/:_authToken=npm_AbCdEf123456\nregistry=https://r.example\n");
  write_file(p / ".env", "DATABASE_URL=postgres://admin:Sup3rS3cret@db/prod\nPLAIN=visible-value\n# comment\n");
  write_file(p / "notes.txt",
             "db mysql://root:toor@localhost/app here\n"
             "STRIPE_SK=sk_live_51HabcdefGHIJKLmnop\n"
             "STRIPE_RK=rk_live_51HabcdefGHIJKLmnop\n"
             "Authorization: Bearer " + jwt + "\n"
             "gh ghp_abcdefghijklmnopqrstuvwxyz0123456789 and gho_abcdefghijklmnopqrstuvwxyz01\n"
             "pat github_pat_11ABCDEFG0123456789_abcdefghijklmnop\n"
             "aws AKIAIOSFODNN7EXAMPLE\n"
             "slack xoxb-123456789012-abcdefghijkl\n"
             "jwt " + jwt + "\n"
             "plain line\n");
  const std::vector<std::string> secrets = {pem_body, openssh_body, "toor", "Sup3rS3cret", "visible-value",
                                            "51HabcdefGHIJKLmnop", jwt.substr(40), "abcdefghijklmnopqrstuvwxyz0123456789",
                                            "11ABCDEFG0123456789", "IOSFODNN7EXAMPLE", "123456789012-abcdefghijkl",
                                            "NetrcPass1", "PgPass99", "npm_AbCdEf123456"};
  auto leaked = [&](const std::string& text) {
    for (const auto& s : secrets) {
      if (text.find(s) != std::string::npos) return s;
    }
    return std::string();
  };

  // Previews: credential files and keys withheld, the rest masked.
  struct Preview {
    std::string name;
    std::string expected;  // the preview, or "error: ..."
  } previews[] = {
      {"keys/id_ed25519", "withheld"},
      {"keys/server.key", "withheld"},
      {"deploy.txt", "withheld"},
      {".git-credentials", "withheld"},
      {".netrc", "withheld"},
      {".pgpass", "withheld"},
      {"keys/id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPublicPart me@host"},
      {".npmrc", "//registry.npmjs.org/:_authToken=[masked]\nregistry=https://r.example"},
      {".env", "DATABASE_URL=[masked]\nPLAIN=[masked]\n# comment"},
      {"notes.txt",
       "db mysql://root:[masked]@localhost/app here\n"
       "STRIPE_SK=sk_live_[masked]\n"
       "STRIPE_RK=rk_live_[masked]\n"
       "Authorization: [masked]\n"
       "gh ghp_[masked] and gho_[masked]\n"
       "pat github_pat_[masked]\n"
       "aws AKIA[masked]\n"
       "slack xoxb-[masked]\n"
       "jwt [masked jwt]\n"
       "plain line"},
  };
  for (const auto& c : previews) {
    const std::string path = (p / c.name).string();
    std::string got = answer("quarn_read_text_file_preview", {{"path", path}});
    if (c.expected == "withheld") {
      EXPECT_EQ(got, "error: Read preview failed: " + path + " holds credentials; Quarn does not show it to the agent");
    } else {
      const Json shown{{"path", path}, {"preview", c.expected}};
      EXPECT_EQ(got, shown.dump()) << c.name;
    }
    EXPECT_EQ(leaked(got), "") << c.name;
  }

  // The scan names every credential file and key, never their content.
  Json scan = tool("quarn_scan_for_secrets", {{"path", p.string()}});
  EXPECT_EQ(leaked(scan.dump()), "") << scan.dump(1);
  EXPECT_EQ(finding_rows(scan, p), (std::set<std::string>{
                                       "keys/id_ed25519:1:[credential file withheld]",
                                       "keys/server.key:1:[credential file withheld]",
                                       "deploy.txt:2:[private key withheld]",
                                       "deploy.txt:5:apikey=[masked]",
                                       ".git-credentials:1:[credential file withheld]",
                                       ".netrc:1:[credential file withheld]",
                                       ".pgpass:1:[credential file withheld]",
                                       ".npmrc:1://registry.npmjs.org/:_authToken=[masked]",
                                       ".env:1:DATABASE_URL=[masked]",
                                       ".env:2:PLAIN=[masked]",
                                       ".env:3:# comment",
                                       "notes.txt:1:db mysql://root:[masked]@localhost/app here",
                                       "notes.txt:2:STRIPE_SK=sk_live_[masked]",
                                       "notes.txt:3:STRIPE_RK=rk_live_[masked]",
                                       "notes.txt:4:Authorization: [masked]",
                                       "notes.txt:5:gh ghp_[masked] and gho_[masked]",
                                       "notes.txt:6:pat github_pat_[masked]",
                                       "notes.txt:7:aws AKIA[masked]",
                                       "notes.txt:8:slack xoxb-[masked]",
                                       "notes.txt:9:jwt [masked jwt]",
                                   }))
      << scan.dump(1);

  // Errors and build logs go through the same masks.
  EXPECT_EQ(redact_text("Login failed for postgres://admin:Sup3rS3cret@db/prod"),
            "Login failed for postgres://admin:[masked]@db/prod");
  Json explained = tool("quarn_explain_build_error", {{"log", "fetch with ghp_abcdefghijklmnopqrstuvwxyz0123456789"}});
  EXPECT_EQ(explained["maskedLog"], "fetch with ghp_[masked]");
  // Masks leave ordinary text alone and are stable when applied twice.
  for (std::string text : {"a sky_live_ thing", "ghp_short", "mailto:me@example.com", "http://example.com/a:b@c",
                           "AKIA123", "xoxb-", "eyJ.eyJ.x"}) {
    EXPECT_EQ(mask_token_shapes(text), text);
  }
  const std::string once = redact_text(read_file(p / "notes.txt"));
  EXPECT_EQ(redact_text(once), once);
}

// Ordinary configuration files: the values of secret keys are masked in
// previews and found by the scan in JSON, YAML, INI, TOML and XML, also on
// the line after the key and in block values, and so are the well-known
// token shapes; a file's name, or a word alone, masks nothing.
TEST_F(CodexGuards, SecretValuesOfConfigurationFilesAreMaskedAndFound) {
  const fs::path p = site_ / "conf";
  fs::create_directories(p);
  struct Case {
    const char* name;
    std::string content;
    std::string preview;               // as the agent gets it
    std::set<uint64_t> finding_lines;  // what the scan reports
  } cases[] = {
      {"config.json",
       "{\n  \"pass\": \"Pa55-json\",\n  \"password\":\n    \"NextLine-1\",\n  \"auth\": \"Basic dXNlcjpCYXNpY1B3\",\n"
       "  \"openai\": \"sk-proj-AbCdEfGhIjKlMnOpQrStUvWxYz012345\",\n  \"name\": \"token-service\"\n}\n",
       "{\n  \"pass\": \"[masked]\",\n  [masked secret-like line]\n    [masked]\n  \"auth\": \"[masked]\",\n"
       "  \"openai\": \"sk-proj-[masked]\",\n  [masked secret-like line]\n}",
       {2, 3, 4, 5, 6, 7}},
      {"settings.yaml",
       "db:\n  passwd: Yaml-Pw-1\n  user: app\ncredentials: |\n  block-line-1\n\n  block-line-2\n"
       "private_key: >-\n  c2VjcmV0LWtleQ\nservice:\n  pwd: Pwd-99\n  token:\n    Yaml-Next-2\n  name: x\n",
       "db:\n  passwd: [masked]\n  user: app\ncredentials: |\n  [masked]\n\n  [masked]\n"
       "private_key: >-\n  [masked]\nservice:\n  pwd: [masked]\n  [masked secret-like line]\n    [masked]\n  name: x",
       {2, 5, 7, 9, 11, 12, 13}},  // the block's own lines, not the key's
      {"app.ini",
       "[database]\npass = Ini-Pw-7\nhost = db.local\n[auth]\nclient_secret: Ini-Secret-8\n",
       "[database]\npass = [masked]\nhost = db.local\n[auth]\n[masked secret-like line]", {2, 5}},
      {"config.toml",
       "[server]\napi_key = \"Toml-Key-1\"\nprivate_key = \"\"\"\nToml-Multi-1\nToml-Multi-2\n\"\"\"\nport = 8080\n",
       "[server]\napi_key=[masked]\nprivate_key = \"\"\"\n[masked]\n[masked]\n\"\"\"\nport = 8080", {2, 4, 5}},  // the string's own lines, not the key's
      {"web.config",
       "<configuration>\n  <appSettings>\n    <add key=\"ApiKey\" value=\"Xml-Key-1\" />\n  </appSettings>\n"
       "  <password>Xml-Pw-2</password>\n  <token>\n    Xml-Token-3\n  </token>\n</configuration>\n",
       "<configuration>\n  <appSettings>\n    <add key=[masked]\n  </appSettings>\n"
       "  [masked secret-like line]\n  [masked secret-like line]\n    [masked secret-like line]\n  [masked secret-like line]\n</configuration>",
       {3, 5, 6, 7, 8}},
      {"shapes.txt",
       "key sk-AbCdEfGhIjKlMnOpQrStUvWx0123\ngitlab glpat-AbCdEfGhIjKlMnOpQrSt\n"
       "maps AIzaSyA1234567890abcdefghijklmnopqrstuv\nslack xoxa-123456789012-abcdefghij\n"
       "curl -H 'Authorization: Basic dXNlcjpCYXNpY1B3'\nplain line\n",
       "key sk-[masked]\ngitlab glpat-[masked]\nmaps AIza[masked]\nslack xoxa-[masked]\n"
       "curl -H 'Authorization: [masked]'\nplain line",
       {1, 2, 3, 4, 5}},
  };
  const std::vector<std::string> secrets = {
      "Pa55-json",  "NextLine-1", "dXNlcjpCYXNpY1B3", "AbCdEfGhIjKlMnOp", "Yaml-Pw-1",   "block-line", "c2VjcmV0LWtleQ",
      "Pwd-99",     "Yaml-Next-2", "Ini-Pw-7",        "Ini-Secret-8",     "Toml-Key-1",  "Toml-Multi", "Xml-Key-1",
      "Xml-Pw-2",   "Xml-Token-3", "AIzaSyA",         "123456789012-abc"};
  for (const auto& c : cases) write_file(p / c.name, c.content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As the server hands it out: the tool's answer through redact_value.
    Json preview = redact_value(tool("quarn_read_text_file_preview", {{"path", (p / c.name).string()}}));
    EXPECT_EQ(preview["preview"], c.preview);
    std::set<uint64_t> lines;
    const Json scan = tool("quarn_scan_for_secrets", {{"path", (p / c.name).string()}});
    for (const auto& f : scan["findings"]) {
      lines.insert(f["line"].get<uint64_t>());
      const std::string shown = f["preview"];
      for (const auto& secret : secrets) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
    EXPECT_EQ(lines, c.finding_lines);
  }
  const std::string folder_scan = tool("quarn_scan_for_secrets", {{"path", p.string()}}).dump();
  for (const auto& secret : secrets) EXPECT_EQ(folder_scan.find(secret), std::string::npos) << secret;

  // A name holding one of the six words is masked like any such line, in a
  // listing and in an error alike; other names stay.
  write_file(p / "token-service.txt", "x");
  write_file(p / "secret.txt", "x");
  fs::create_symlink(p / "secret.txt", p / "secret-link.txt");
  Json listing = redact_value(tool("quarn_list_local", {{"path", p.string()}}));
  std::multiset<std::string> names;
  for (const auto& item : listing["items"]) names.insert(item["name"].get<std::string>());
  EXPECT_EQ(names.count("[masked secret-like line]"), 3u) << listing.dump();
  EXPECT_EQ(names.count("config.json"), 1u) << listing.dump();
  const std::string error = error_of([&] { tool("quarn_read_text_file_preview", {{"path", (p / "secret-link.txt").string()}}); });
  EXPECT_EQ(redact_text(error), "[masked secret-like line]");

  // Private key blocks in a text (a build log, an error) keep only their
  // markers; a certificate is public and stays as written.
  EXPECT_EQ(redact_text("key:\n-----BEGIN PRIVATE KEY-----\nMIIBkeybody\nline2\n-----END PRIVATE KEY-----\nafter"),
            "key:\n-----BEGIN PRIVATE KEY-----\n[masked]\n[masked]\n-----END PRIVATE KEY-----\nafter");
  EXPECT_EQ(redact_text("cert:\n-----BEGIN CERTIFICATE-----\nMIIBcertbody\nline2\n-----END CERTIFICATE-----\nafter"),
            "cert:\n-----BEGIN CERTIFICATE-----\nMIIBcertbody\nline2\n-----END CERTIFICATE-----\nafter");
  EXPECT_EQ(redact_text(R"({"k": "-----BEGIN RSA PRIVATE KEY-----\nMIIEbody\n-----END RSA PRIVATE KEY-----\n"})"),
            R"({"k": "-----BEGIN RSA PRIVATE KEY-----[masked]-----END RSA PRIVATE KEY-----\n"})");
}

namespace {

// UTF-16 (little or big endian, with or without the byte-order mark) and
// UTF-32LE with its mark, of an ASCII text.
std::string utf16(const std::string& text, bool big, bool mark) {
  std::string out = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
  for (char c : text) {
    out += big ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}
std::string utf32le(const std::string& text) {
  std::string out("\xFF\xFE\0\0", 4);
  for (char c : text) out += std::string{c, '\0', '\0', '\0'};
  return out;
}

// A PEM private key in base64, as kubeconfigs and Secrets hold it.
std::string base64_key(const std::string& body) {
  return util::encode_base64("-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----\n");
}

struct CorpusFile {
  std::string path;
  std::string bytes;
  std::vector<std::string> kept;  // texts the preview must still show
};

// Configuration files as they are deployed, each secret value marked with
// "QV", a number and "x"; values that cannot hold the mark (base64, key
// files) are listed in `extra`.
std::vector<CorpusFile> deployed_files(std::vector<std::string>& extra) {
  const std::string kube_key = base64_key("MIIEpAIBAAKCAQEAkubeconfigQV17xAAAA");
  const std::string tls_key = base64_key("MIIEvQIBADANBgkqhkiG9w0tlsQV18xBBBB");
  const std::string docker_config = util::encode_base64(R"({"auths":{"registry.example.com":{"auth":"dXNlcjpRVjE5eA=="}}})");
  const std::string master_key = "5f1e8a2b9c3d4e6f7a8b9c0d1e2f3a4b";
  extra = {kube_key.substr(20), tls_key.substr(20), docker_config, master_key, "dXNlcjpRVjE5eA"};
  return {
      {"wordpress/wp-config.php",
       "<?php\ndefine( 'DB_NAME', 'wordpress' );\ndefine( 'DB_USER', 'wp' );\n"
       "define( 'DB_PASSWORD', 'WpDbPass-QV01x' );\ndefine( 'DB_HOST', 'localhost' );\n"
       "define( 'AUTH_KEY',         'QV02x put your unique phrase here' );\n"
       "define( 'SECURE_AUTH_KEY',  'QV03x ~8>Lz' );\ndefine( 'LOGGED_IN_KEY', 'QV04x' );\n"
       "define( 'NONCE_KEY', 'QV05x' );\ndefine( 'AUTH_SALT', 'QV06x' );\ndefine( 'NONCE_SALT', 'QV07x' );\n"
       "$table_prefix = 'wp_';\n",
       {"define( 'DB_HOST', 'localhost' );", "$table_prefix = 'wp_';"}},
      {"laravel/config/database.php",
       "<?php\nreturn [\n    'mysql' => [\n        'host' => env('DB_HOST', '127.0.0.1'),\n"
       "        'password' => env('DB_PASSWORD', 'Fallback-QV08x'),\n"
       "        'password_old' => [masked], 'Fallback-QV09x'),\n    ],\n];\n",
       {"'host' => env('DB_HOST', '127.0.0.1'),"}},
      {"laravel/.env", "APP_KEY=base64:QV10xAbCdEf=\nDB_PASSWORD=QV11x\n# database password below\nMAIL_HOST=smtp\n", {}},
      {"django/settings.py",
       "import os\nSECRET_KEY = 'django-insecure-QV12x'\nDATABASES = {\n    'default': {\n"
       "        'ENGINE': 'django.db.backends.postgresql',\n        'PASSWORD': 'QV13x',\n    }\n}\n"
       "DATABASES['default']['PASSWORD'] = 'QV14x'\nos.environ[\"API_KEY\"] = \"QV15x\"\n"
       "EMAIL_HOST_PASSWORD = os.getenv('EMAIL_PASSWORD', 'QV16x')\nDEBUG = False\n",
       {"'ENGINE': 'django.db.backends.postgresql',", "DEBUG = False"}},
      {"rails/config/master.key", master_key + "\n", {}},
      {"rails/config/database.yml",
       "production:\n  adapter: postgresql\n  password: <%= ENV['DB_PASSWORD'] || 'QV20x' %>\n"
       "  url: postgres://rails:QV21x@db.example.com/app\n",
       {"adapter: postgresql"}},
      {"spring/application.properties",
       "server.port=8080\nspring.datasource.password=QV22x\njwt.signing-key=QV23x\n", {"server.port=8080"}},
      {"spring/application.yml",
       "app:\n  encryption-key: QV24x\n  name: shop\nspring:\n  datasource:\n    password:\n      QV25x\n", {"name: shop"}},
      {"dotnet/appsettings.json",
       utf16("{\r\n  \"ConnectionStrings\": {\r\n    \"Default\": \"Server=db;Database=shop;User Id=sa;Password=QV26x;\"\r\n"
             "  },\r\n  \"Smtp\": { \"Password\": \"QV27x\" },\r\n  \"Logging\": { \"Level\": \"Warning\" }\r\n}\r\n",
             false, true),
       {"\"Logging\": { \"Level\": \"Warning\" }"}},
      {"dotnet/appsettings.Production.json", utf16("{\n  \"Jwt\": { \"Secret\": \"QV28x\" }\n}\n", false, false), {}},
      {"dotnet/legacy.ini", utf16("[db]\npassword=QV29x\n", true, true), {"[db]"}},
      {"dotnet/old.ini", utf32le("[db]\npwd=QV30x\n"), {"[db]"}},
      {"dotnet/web.config",
       "<configuration>\n  <appSettings>\n    <add key=\"ApiKey\" value=\"QV31x\" />\n  </appSettings>\n"
       "  <connectionStrings>\n    <add name=\"Db\" connectionString=\"Server=db;Password=QV32x\" />\n"
       "  </connectionStrings>\n</configuration>\n",
       {"<appSettings>"}},
      {"moodle/config.php", "<?php\n$CFG->dbhost    = 'localhost';\n$CFG->dbpass    = 'QV33x';\n",
       {"$CFG->dbhost    = 'localhost';"}},
      {"phpbb/config.php", "<?php\n$dbhost = 'localhost';\n$dbpasswd = 'QV34x';\n", {"$dbhost = 'localhost';"}},
      {"drupal/settings.php",
       "<?php\n$databases['default']['default'] = array (\n  'database' => 'drupal',\n  'password' => 'QV35x',\n);\n"
       "$settings['hash_salt'] = 'QV36x';\n",
       {"'database' => 'drupal',"}},
      {"joomla/configuration.php",
       "<?php\nclass JConfig {\n\tpublic $host = 'localhost';\n\tpublic $password = 'QV37x';\n\tpublic $secret = 'QV38x';\n}\n",
       {"public $host = 'localhost';"}},
      {"k8s/kubeconfig.yaml",
       "apiVersion: v1\nusers:\n- name: admin\n  user:\n    client-key-data: " + kube_key + "\n    token: QV39x\n",
       {"apiVersion: v1"}},
      {"k8s/secret.yaml",
       "apiVersion: v1\nkind: Secret\ntype: kubernetes.io/tls\ndata:\n  tls.key: " + tls_key +
           "\n  .dockerconfigjson: " + docker_config + "\nstringData:\n  api-token: QV40x\n",
       {"type: kubernetes.io/tls"}},
      {"k8s/deployment.yaml",
       "spec:\n  containers:\n  - name: web\n    env:\n    - name: DB_PASSWORD\n      value: \"QV41x\"\n"
       "    - name: SMTP_PASS\n      value: QV42x\n    - name: LOG_LEVEL\n      value: info\n",
       {"value: info", "- name: web"}},
      {"docker/docker-compose.yml",
       "services:\n  db:\n    environment:\n      MYSQL_ROOT_PASSWORD: QV43x\n      - REDIS_PASS=QV44x\n"
       "  cache:\n    command: redis-server --requirepass QV45x --appendonly yes\n  proxy:\n    labels:\n"
       "      - \"traefik.http.middlewares.auth.basicauth.users=admin:$$apr1$$QV46x$$abcdefghijklmnopqrstu\"\n",
       {"services:"}},
      {"ci/.github/workflows/deploy.yml",
       "jobs:\n  deploy:\n    steps:\n      - uses: SamKirkland/FTP-Deploy-Action@v4\n        with:\n"
       "          server: ftp.example.com\n          password: ${{ secrets.FTP_PASSWORD }}\n"
       "          ftp-password: QV47x\n      - run: curl -X POST https://hooks.slack.com/services/T000/B000/QV48x\n",
       {"server: ftp.example.com"}},
      {"ci/.gitlab-ci.yml",
       "variables:\n  DEPLOY_TOKEN: QV49x\ndeploy:\n  script:\n"
       "    - lftp -u deploy,QV50x -e \"mirror -R public /www; quit\" ftp.example.com\n",
       {"deploy:"}},
      {"scripts/deploy.sh",
       "#!/bin/sh\nset -e\ncurl -T site.zip -u deploy:QV51x ftp://ftp.example.com/\n"
       "sshpass -p 'QV52x' rsync -a dist/ deploy@host:/www\nmysqldump --user=app --password=QV53x shop > shop.sql\n",
       {"set -e"}},
      {"php/auth.json",
       "{\n    \"http-basic\": {\n        \"repo.example.org\": {\n            \"username\": \"me\",\n"
       "            \"password\": \"QV54x\"\n        }\n    },\n    \"bearer\": {\n        \"repo.example.org\": \"QV55x\"\n"
       "    },\n    \"github-oauth\": {\"github.com\": \"QV56x\"}\n}\n",
       {}},
      {"apache/.htpasswd", "admin:$apr1$QV57x$abcdefghijklmnopqrstuv\n", {}},
      {"apache/users.txt", "admin:$apr1$QV58x$abcdefghijklmnopqrstuv\nbob:{SHA}QV59xW6ph5Mm5Pz8GgiULbPgzG37mj9g=\n", {}},
      {"keys/deploy_key",
       "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"deploy\"\nP2/56wAAAi4AAAA3QV60x\n"
       "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n",
       {}},
      {"filezilla/sitemanager.xml",
       "<FileZilla3>\n  <Servers>\n    <Server>\n      <Host>ftp.example.com</Host>\n"
       "      <Pass encoding=\"base64\">QV61x</Pass>\n    </Server>\n  </Servers>\n</FileZilla3>\n",
       {"<Host>ftp.example.com</Host>"}},
      {"editor/sftp-config.json",
       "{\n    \"host\": \"example.com\",\n    \"password\": \"QV62x\",\n    \"ssh_key_file\": \"~/.ssh/id_rsa\",\n"
       "    \"passphrase\": \"QV63x\"\n}\n",
       {"\"host\": \"example.com\","}},
      {"aws/credentials",
       "[default]\naws_access_key_id = AKIAQV64XEXAMPLE0000\naws_secret_access_key = QV65x\naws_session_token = QV66x\n",
       {"[default]"}},
      {"azure/local.settings.json",
       "{\n  \"Values\": {\n    \"AzureWebJobsStorage\": \"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=QV67x==;\",\n"
       "    \"Blob\": \"https://acct.blob.core.windows.net/c?sv=2022-11-02&sig=QV68x\",\n"
       "    \"Bus\": \"Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKey=QV69x\"\n  }\n}\n",
       {"\"Values\": {"}},
      {"node/src/mail.js",
       "const sg = require('@sendgrid/mail');\nsg.setApiKey('SG.QV70xbcdefghijklmnopqrs.abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG');\n"
       "const npm = 'npm_QV71xbcdefghijklmnopqrstuvwxyz0123456';\n",
       {"const sg = require('@sendgrid/mail');"}},
      {"redis/redis.conf", "port 6379\nrequirepass QV72x\nmasterauth QV73x\n", {"port 6379"}},
      {"notes/README.txt", "Deploy notes\nmy password is QV74x\nthe api_key for staging: see vault QV75x\n",
       {"Deploy notes"}},
  };
}

// UTF-16LE without a mark of a UTF-8 text of any script.
std::string utf16le_of(const std::string& text) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// More forms real projects keep their secrets in: key names outside the
// usual words (ASP.NET's Jwt:Key, Joomla's $smtppass, *_KEY, *_pswd,
// WireGuard's PresharedKey, a JSON Web Key's private members, Laravel's
// APP_KEY fallback, the word for a password in other languages), command
// lines (mysql -p, openssl pass:, --requirepass in a list, chpasswd's input,
// htpasswd -b), Python's joined string literals, a mostly Japanese UTF-16
// file without a mark, and a UTF-16 file with an ASCII line appended.
std::vector<CorpusFile> more_deployed_files() {
  return {
      {"dotnet/appsettings.Development.json",
       "{\n  \"Jwt\": {\n    \"Key\": \"QV76x-signing-key-of-the-shop\",\n    \"Issuer\": \"https://shop.example.com\"\n  },\n"
       "  \"ConnectionStrings\": {\n    \"Default\": \"Server=db;Database=shop;User Id=sa;Password=QV77x;Encrypt=true\"\n"
       "  }\n}\n",
       {"\n    \"Issuer\": \"https://shop.example.com\"",
        "\n    \"Default\": \"Server=[masked]\n"}},
      {"dotnet/secrets.json", "{\n  \"Jwt:Key\": \"QV78x\",\n  \"Jwt:Issuer\": \"shop\"\n}\n", {"\n  \"Jwt:Issuer\": \"shop\""}},
      {"joomla2/configuration.php",
       "<?php\nclass JConfig {\n\tpublic $smtphost = 'smtp.example.com';\n\tpublic $smtppass = 'QV79x';\n}\n",
       {"\n\tpublic $smtphost = 'smtp.example.com';", "\n\tpublic $smtppass = '[masked]';"}},
      {"node/src/auth.js",
       "const JWT_KEY = \"QV80x\";\nmodule.exports = {\n  hmac_key: 'QV81x',\n  primaryKey: 'id',\n};\n",
       {"\n  primaryKey: 'id',", "const JWT_KEY = \"[masked]\";"}},
      {"python/cookies.py", "cookie_key = \"QV82x\"\nsort_key = \"name\"\n", {"sort_key = \"name\""}},
      {"php/db.php", "<?php\n$db_host = 'localhost';\n$db_pswd = \"QV83x\";\n", {"$db_host = 'localhost';"}},
      {"wireguard/wg0.conf",
       "[Interface]\nAddress = 10.0.0.1/24\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
       "PresharedKey = QV84x\nAllowedIPs = 10.0.0.2/32\n",
       {"AllowedIPs = 10.0.0.2/32", "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}},
      {"jwk/private.json",
       "{\"kty\":\"RSA\",\"n\":\"sXchDaQebHnPiGvyDOAT4saGEUetSyo9MKLOoWFsueri\",\"e\":\"AQAB\",\"d\":\"QV85x\","
       "\"p\":\"QV86x\",\"q\":\"QV87x\",\"dp\":\"QV88x\",\"dq\":\"QV89x\",\"qi\":\"QV90x\"}\n",
       {}},
      {"jwk/sorted.json",
       "{\n  \"d\": \"QV91x\",\n  \"e\": \"AQAB\",\n  \"kty\": \"RSA\",\n  \"n\": \"sXchDaQebHnPiGvy\",\n  \"p\": \"QV92x\"\n}\n",
       {"  \"e\": \"AQAB\","}},
      {"jwk/oct.json", "{\"keys\": [{\"kty\": \"oct\", \"k\": \"QV93x\", \"alg\": \"HS256\"}]}\n", {}},
      {"laravel2/config/app.php",
       "<?php\nreturn [\n    'name' => env('APP_NAME', 'Laravel'),\n    'key' => env('APP_KEY', 'base64:QV94x'),\n];\n",
       {"    'name' => env('APP_NAME', 'Laravel'),"}},
      {"i18n/config.yml",
       "cs:\n  heslo: QV95x\nde:\n  passwort: \"QV96x\"\n  Kennwort: QV97x\nes:\n  \"contrase\xC3\xB1" "a\": \"QV98x\"\n"
       "pl:\n  has\xC5\x82o: QV99x\nru:\n  \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C: QV100x\n"
       "uk:\n  \xD0\x9F\xD0\x90\xD0\xA0\xD0\x9E\xD0\x9B\xD0\xAC: QV101x\n  \xD0\xBB\xD0\xBE\xD0\xB3\xD1\x96\xD0\xBD: admin\n",
       {"\n  \xD0\xBB\xD0\xBE\xD0\xB3\xD1\x96\xD0\xBD: admin"}},
      {"scripts/backup.sh",
       "#!/bin/sh\nmkdir -p /var/backups\nmysqldump -uroot -pQV102x shop > /var/backups/shop.sql\n"
       "mysql -u root -p'QV103x' shop < fix.sql\nssh -p 22 deploy@host 'cp -p a b'\n",
       {"mkdir -p /var/backups", "ssh -p 22 deploy@host 'cp -p a b'"}},
      {"scripts/certs.sh",
       "openssl pkcs12 -export -in c.pem -inkey k.pem -out c.p12 -passout pass:QV104x\n"
       "openssl rsa -in k.pem -passin pass:QV105x -out plain.pem\n",
       {}},
      {"docker/compose.redis.yml",
       "services:\n  cache:\n    image: redis:7\n    command: [\"redis-server\", \"--requirepass\", \"QV106x\", \"--appendonly\", \"yes\"]\n",
       {"    image: redis:7"}},
      {"scripts/users.sh", "#!/bin/sh\necho \"deploy:QV107x\" | chpasswd\necho 'root:QV108x' | sudo chpasswd\n", {}},
      {"docker/Dockerfile", "FROM debian:12\nRUN useradd -m app && echo \"app:QV109x\" | chpasswd\nUSER app\n", {"USER app"}},
      {"cloud-init/user-data.yaml",
       "#cloud-config\nchpasswd:\n  list: |\n    root:QV110x\n    ubuntu:QV111x\n  expire: false\nruncmd:\n"
       "  - echo 'admin:QV112x' | chpasswd\n  - systemctl restart ssh\n",
       {"\n  - systemctl restart ssh"}},
      {"apache/setup.sh", "htpasswd -b -c /etc/apache2/.htpasswd admin QV113x\nhtpasswd -nbB editor QV114x > users\n", {}},
      {"python/settings_local.py",
       "SECRET_KEY = (\"django-insecure-\"\n              \"QV115x\")\nAPI_TOKEN = \"prefix-\" \"QV116x\"\n"
       "DATABASES = {\"default\": {\"PASSWORD\": \"abc\"\n                                     \"QV117x\"}}\nDEBUG = False\n",
       {"DEBUG = False"}},
      {"japanese/settings.ini",
       utf16le_of("; \xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xA7\xE3\x81\x99\r\n"
                  "[\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x83\x99\xE3\x83\xBC\xE3\x82\xB9]\r\n"
                  "\xE5\x90\x8D\xE5\x89\x8D=\xE6\x9C\xAC\xE7\x95\xAA\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\r\n"
                  "DB_PASSWORD=QV118x\r\n"
                  "\xE8\xAA\xAC\xE6\x98\x8E=\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                  "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xA7\xE3\x81\x99\r\n"),
       {"[\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x83\x99\xE3\x83\xBC\xE3\x82\xB9]", "\nDB_PASSWORD=[masked]"}},
      {"dotnet/appended.ini", utf16("[db]\r\nhost=db\r\n", false, true) + "DB_PASSWORD=QV119x\n",
       {"[db]", "host=db", "\nDB_PASSWORD=[masked]"}},
      {"rails/config/initializers/secret_key_base.rb", "ENV['SECRET_KEY_BASE'] ||= 'QV120x'\n", {}},
  };
}

void CodexGuards::expect_corpus_never_shown(const fs::path& root, const std::vector<CorpusFile>& files,
                                            const std::vector<std::string>& extra) {
  for (const auto& f : files) {
    fs::create_directories((root / f.path).parent_path());
    write_file(root / f.path, f.bytes);
  }
  const std::regex marked("QV[0-9]+x", std::regex::icase);
  auto leaked = [&](const std::string& text) -> std::string {
    std::smatch m;
    if (std::regex_search(text, m, marked)) return m.str();
    for (const auto& value : extra) {
      if (text.find(value) != std::string::npos) return value;
    }
    return "";
  };

  std::map<std::string, std::vector<std::string>> previews;
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const std::string answer = served("quarn_read_text_file_preview", {{"path", (root / f.path).string()}});
    EXPECT_EQ(leaked(answer), "") << answer;
    const Json shown = answer.rfind("error: ", 0) == 0 ? Json(answer) : parse_json_strict(answer)["preview"];
    for (const auto& kept : f.kept) EXPECT_NE(shown.get<std::string>().find(kept), std::string::npos) << kept << "\n" << shown;
    if (answer.rfind("error: ", 0) != 0) {
      auto& lines = previews[(root / f.path).string()];
      for_each_line(shown.get<std::string>(), [&](std::string_view line) { lines.emplace_back(line); });
    }
  }

  const Json scan = tool("quarn_scan_for_secrets", {{"path", root.string()}});
  const std::string scanned = redact_value(scan).dump();
  EXPECT_EQ(leaked(scanned), "");
  std::set<std::pair<std::string, uint64_t>> found;
  for (const auto& finding : scan["findings"]) found.emplace(finding["path"], finding["line"].get<uint64_t>());
  for (const auto& f : files) {
    uint64_t number = 0;
    const auto& preview = previews[(root / f.path).string()];
    for_each_line(text_from_bytes(f.bytes), [&](std::string_view line) {
      ++number;
      // A line the preview masks is a finding.
      if (number <= preview.size() && preview[number - 1] != line) {
        EXPECT_TRUE(found.count({(root / f.path).string(), number}))
            << f.path << ":" << number << ": " << line << " shown as " << preview[number - 1];
      }
      if (holds_secret_word(line)) {
        EXPECT_TRUE(found.count({(root / f.path).string(), number}) ||
                    found.count({(root / f.path).string(), 1}))  // a withheld file is one finding
            << f.path << ":" << number << ": " << line;
      }
    });
  }

  for (const auto& folder : {root, root / "k8s", root / "dotnet", root / "apache"}) {
    EXPECT_EQ(leaked(served("quarn_list_local", {{"path", folder.string()}})), "") << folder;
  }
  EXPECT_EQ(leaked(served("quarn_analyze_project", {{"path", root.string()}})), "");
  const std::string plan = served("quarn_create_upload_plan", {{"localPath", root.string()}, {"remotePath", "/www"}});
  EXPECT_EQ(plan.rfind("error", 0), std::string::npos) << plan;
  EXPECT_EQ(leaked(plan), "");
}

}  // namespace

// Realistic files of frameworks, CMSs, cloud and CI tools (UTF-16 and
// UTF-32 ones too): no marked value reaches the agent through a preview,
// the scan, a listing, an analysis or an upload plan; every line holding
// one of the six words is among the scan's findings; the lines without
// secrets stay readable.
TEST_F(CodexGuards, DeployedConfigurationFilesNeverShowTheirSecrets) {
  std::vector<std::string> extra;
  expect_corpus_never_shown(site_ / "deploy", deployed_files(extra), extra);
}

// The forms of more projects, one file each, through the same tools: no
// marked value shows, the lines without secrets keep their shape, and the
// scan reports every line the preview masks.
TEST_F(CodexGuards, MoreProjectsFormsNeverShowTheirSecrets) {
  expect_corpus_never_shown(site_ / "more", more_deployed_files(), {});
}

// Files whose purpose is credentials, known by their names, through the
// same tools: their lines are masked one by one (the part after the user),
// files that are a secret whole are withheld, and the empty values of an
// example settings file stay and are no findings.
TEST_F(CodexGuards, CredentialFilesAreMaskedLineByLineOrWithheldByTheirNames) {
  const fs::path root = site_ / "credentials";
  expect_corpus_never_shown(
      root,
      {
          {"curl/.curlrc", "# deploy account\nuser = \"deploy:QV201x\"\n--user deploy:QV202x\n", {"# deploy account", "user = \"deploy:[masked]\""}},
          {"postfix/sasl_passwd", "[smtp.example.com]:587 mailer@example.com:QV203x\n",
           {"[smtp.example.com]:587 mailer@example.com:[masked]"}},
          {"rsync/rsyncd.secrets", "backup:QV204x\n", {"backup:[masked]"}},
          {"s3/.passwd-s3fs", "AKIDEXAMPLE:QV205x\n", {"AKIDEXAMPLE:[masked]"}},
          {"windows/pgpass.conf", "db:5432:shop:app:QV206x\n", {"db:5432:shop:app:[masked]"}},
          {"yarn/.yarnrc.yml", "nodeLinker: node-modules\nnpmAuthIdent: \"deploy:QV207x\"\n", {"nodeLinker: node-modules"}},
          {"ruby/.bundle/config", "---\nBUNDLE_PATH: \"vendor/bundle\"\nBUNDLE_GEMS__CONTRIBSYS__COM: \"deploy:QV208x\"\n",
           {"BUNDLE_PATH: \"vendor/bundle\"", "BUNDLE_GEMS__CONTRIBSYS__COM: \"deploy:[masked]\""}},
          {"ansible/.vault_pass", "QV209x\n", {"holds credentials"}},
          {"vault/.vault-token", "hvs.QV210x\n", {}},
          {"openssl/enc.pass", "QV211x\n", {"holds credentials"}},
          {"docker/secrets/db_password.txt", "QV212x\n", {}},
          {"laravel/.env.example", "APP_NAME=Laravel\nSMTP_PASS=\nMAIL_PASS=\"\"\nAPP_KEY=\n",
           {"APP_NAME=Laravel\nSMTP_PASS=\nMAIL_PASS=\"\"\nAPP_KEY="}},
          // Credential files of more tools, by their names: key stores and
          // keys withheld, settings masked by their keys line by line.
          {"mysql/.my.cnf", "[client]\nuser=deploy\npass=QV213x\nhost=db\n", {"[client]", "user=deploy", "host=db"}},
          {"rclone/rclone.conf", "[b2]\ntype = b2\naccount = 0012ab\nkey = QV214x\nhard_delete = true\n",
           {"type = b2", "key = [masked]", "hard_delete = true"}},
          {"s3/.s3cfg", "[default]\nhost_base = s3.example.com\naccess_key = AKIDQV215X\nsecret_key = QV216x\n",
           {"host_base = s3.example.com"}},
          {"gcloud/service-credentials.json", "{\n  \"type\": \"service_account\",\n  \"key\": \"QV217x\"\n}\n",
           {"\"type\": \"service_account\","}},
          {"docker/.docker/config.json", "{\n  \"auths\": {\n    \"registry.example.com\": {\"auth\": \"QV218x\"}\n  }\n}\n", {}},
          {"keys/deploy.p12", "QV219x binary", {"holds credentials"}},
          {"keys/release.jks", "QV220x binary", {"holds credentials"}},
          {"ssh/id_deploy", "QV221x\n", {"holds credentials"}},
          {"ldap/ldap.conf", "uri ldap://ldap.example.com\nbinddn cn=reader,dc=example\nbindpw QV222x\n",
           {"uri ldap://ldap.example.com", "bindpw [masked]"}},
          {"wifi/wpa_supplicant.conf", "network={\n  ssid=\"Office\"\n  psk=\"QV223x\"\n}\n", {"ssid=\"Office\""}},
      },
      {});
  // A template's placeholders and empty values are no findings.
  const Json example = tool("quarn_scan_for_secrets", {{"path", (root / "laravel" / ".env.example").string()}});
  EXPECT_EQ(example["findings"], Json::array());
}

// Command lines whose password option is known, with the value quoted,
// escaped or joined as shells allow: through the preview and the scan the
// value is masked to its own end (no part of it, marked "Zq" and a number,
// shows) and the rest of the line stays. A quote left open masks to the
// end of the line.
TEST_F(CodexGuards, CommandLineValuesAreMaskedToTheirOwnEndInPreviewsAndScans) {
  const fs::path p = site_ / "shells";
  fs::create_directories(p);
  struct Shape {
    std::string line, shown;
  } shapes[] = {
      {R"(sshpass -p "say \"hi\" Zq1" rsync -a dist/ host:/www)", R"(sshpass -p "[masked]" rsync -a dist/ host:/www)"},
      {R"(mysql -p"a \" b Zq2" shop)", R"(mysql -p"[masked]" shop)"},
      {"openssl enc -passin 'pass:two words Zq3' -in a.enc", "openssl enc -passin 'pass:[masked]' -in a.enc"},
      {R"(curl -u admin:p\ qZq4 https://api.example.com)", "curl -u admin:[masked] https://api.example.com"},
      {"lftp -u deploy,'p q Zq5' ftp.example.com", "lftp -u deploy,'[masked]' ftp.example.com"},
      {"curl -b 'sid=two words Zq6' https://shop.example.com", "curl -b 'sid=[masked]' https://shop.example.com"},
      // Other clients' options, quoted and escaped alike.
      {"redis-cli -h cache -a 'a b Zq7' ping", "redis-cli -h cache -a '[masked]' ping"},
      {R"(docker login -u me -p "a \"b\" Zq8" registry.example.com)", R"(docker login -u me -p "[masked]" registry.example.com)"},
      {"keytool -list -storepass \"two words Zq9\" -keystore ks.jks", "keytool -list -storepass \"[masked]\" -keystore ks.jks"},
      {"sqlcmd -S db -U sa -P 'a b Zq10' -Q \"select 1\"", "sqlcmd -S db -U sa -P '[masked]' -Q \"select 1\""},
      {"smbclient //srv/share -U 'deploy%two words Zq11'", "smbclient //srv/share -U 'deploy%[masked]'"},
      {"ldapsearch -x -w \"a b Zq12\" -b dc=example", "ldapsearch -x -w \"[masked]\" -b dc=example"},
      {"7z a -p\"two words Zq13\" backup.7z data", "7z a -p\"[masked]\" backup.7z data"},
      {"echo 'two words Zq14' | sudo -S apt-get update", "echo '[masked]' | sudo -S apt-get update"},
      {"htpasswd -b users admin \"two words Zq15\"", "htpasswd -b users admin \"[masked]\""},
      {R"(zip -P two\ words\ Zq16 site.zip dist)", "zip -P [masked] site.zip dist"},
      {"curl --cookie \"sid=a b Zq17; theme=dark\" https://x.example", "curl --cookie \"sid=[masked]\" https://x.example"},
      {R"(openssl pkcs12 -export -passout "pass:a \"q\" Zq18" -in c.pem)", R"(openssl pkcs12 -export -passout "pass:[masked]" -in c.pem)"},
      {"curl --user 'me:two words Zq19' https://api.example.com", "curl --user 'me:[masked]' https://api.example.com"},
      {R"(smbclient //srv/share -U deploy%p\ q\ Zq20 -c ls)", "smbclient //srv/share -U deploy%[masked] -c ls"},
      {"rclone sync dist remote: --sftp-pass=\"two words Zq21\" --fast-list",
       "rclone sync dist remote: --sftp-pass=\"[masked]\" --fast-list"},
      {"mysql -u root -p'a'\"b Zq22\" shop < fix.sql", "mysql -u root -p[masked] shop < fix.sql"},
      {"xfreerdp /u:admin /p:\"two words Zq23\" /v:host", "xfreerdp /u:admin /p:\"[masked]\" /v:host"},
      {"curl -E 'client.pem:two words Zq24' https://x.example", "curl -E 'client.pem:[masked]' https://x.example"},
      // A command line written inside a string, its quotes escaped.
      {R"(  "deploy": "sshpass -p \"a b Zq25\" rsync -a dist/ host:/www",)",
       R"(  "deploy": "sshpass -p \"[masked]\" rsync -a dist/ host:/www",)"},
      // A quote that never closes: to the end of the line.
      {"sshpass -p \"open quote Zq26 rsync -a dist/ host:/www", "sshpass -p \"[masked]"},
  };
  std::string file;
  for (const auto& shape : shapes) file += shape.line + "\n";
  write_file(p / "deploy.sh", file);

  const std::regex marked("Zq[0-9]+");
  const std::string preview = served("quarn_read_text_file_preview", {{"path", (p / "deploy.sh").string()}});
  EXPECT_FALSE(std::regex_search(preview, marked)) << preview;
  std::vector<std::string> shown;
  for_each_line(parse_json_strict(preview)["preview"].get<std::string>(),
                [&](std::string_view line) { shown.emplace_back(line); });
  const Json scan = tool("quarn_scan_for_secrets", {{"path", p.string()}});
  EXPECT_FALSE(std::regex_search(redact_value(scan).dump(), marked)) << scan.dump(1);
  std::map<uint64_t, std::string> found;
  for (const auto& f : scan["findings"]) found[f["line"].get<uint64_t>()] = f["preview"].get<std::string>();
  ASSERT_EQ(shown.size(), std::size(shapes));
  for (size_t k = 0; k < std::size(shapes); ++k) {
    EXPECT_EQ(shown[k], shapes[k].shown) << shapes[k].line;
    EXPECT_EQ(found[k + 1], shapes[k].shown) << shapes[k].line;
    EXPECT_EQ(redact_text(shapes[k].shown), shapes[k].shown);  // masking again changes nothing
  }
}

// Files without secrets come back as written and are no findings: options
// and settings that name where a secret comes from, constants naming a
// store's key, a CI cache key, a value taken from a call, an .npmrc of
// registry settings, an example env file of placeholders.
TEST_F(CodexGuards, ReferencesAndOrdinaryFilesComeBackAsWritten) {
  const fs::path p = site_ / "ordinary";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"scripts/sign.sh",
       "openssl enc -aes-256-cbc -pass env:ENC_PASS -in a -out a.enc\n"
       "openssl rsa -in k.pem -passin file:/run/keys/key_pass -out plain.pem\n"
       "openssl pkcs12 -export -passout fd:3 -in c.pem\n"
       "gpg --batch --passphrase-fd 0 --decrypt site.tgz.gpg\n"
       "gpg --batch --passphrase-file /run/keys/gpg -d a.gpg\n"
       "sshpass -p \"$DEPLOY_PASS\" rsync -a dist/ host:/www\n"
       "curl -b cookies.txt -c cookies.txt https://shop.example.com\n"
       "msbuild /p:Configuration=Release /p:DeployOnBuild=true\n"
       "net use Z: \\\\srv\\share /p:yes\n"},
      {"src/theme.js",
       "const THEME_KEY = 'theme';\nconst STORAGE_KEY = \"todos-vuejs\";\nexport const CART_KEY = 'shop:cart';\n"
       "const prefsKey = 'userPrefs';\n"},
      {".github/workflows/ci.yml",
       "jobs:\n  build:\n    steps:\n      - uses: actions/cache@v4\n        with:\n          path: ~/.npm\n"
       "          key: ${{ runner.os }}-node-${{ hashFiles('**/package-lock.json') }}\n"
       "          key: npm-cache-v2\n"},
      {".gitlab-ci.yml", "cache:\n  key: \"$CI_COMMIT_REF_SLUG\"\n  paths:\n    - node_modules/\n"},
      {"server/auth.go",
       "bearer := strings.TrimPrefix(header, \"Bearer \")\nauth := r.Header.Get(\"Authorization\")\n"
       "sig := os.Getenv(\"SHOP_SIG\")\n"},
      {"config/settings.py", "PRIVATE_KEY_PATH = '/etc/ssl/private/shop.key'\nSMTP_PASS_FILE = '/run/keys/smtp'\n"
                             "SESSION_COOKIE_AGE = 1209600\n"},
      {".npmrc", "registry=https://registry.npmjs.org/\n@shop:registry=https://npm.example.com/\nsave-exact=true\n"},
      {".env.example", "APP_NAME=Shop\nAPP_ENV=local\nDB_HOST=127.0.0.1\nDB_PORT=3306\nMAIL_MAILER=smtp\n"},
      {"env.sample", "CACHE_DRIVER=file\nQUEUE_CONNECTION=sync\n"},
      // Real libraries' code: block headers named for cookies, keys and
      // authentication open nothing; values computed by code, object ids,
      // tuples of command states and stream methods of a cipher hold none.
      {"lib/cookiejar.py",
       "class Cookie:\n    \"\"\"HTTP cookie.\"\"\"\n    def __init__(self, version, name, value):\n        self.version = version\n"
       "        self.name = name\n\nclass _safe_key:\n    def __init__(self):\n        self.seen = {}\n\n"
       "def check(auth):\n    if auth:\n        user = auth.user\n        return user\n    try:\n        key = next(iter(seen))\n"
       "    except StopIteration:\n        pass\n"},
      {"lib/hashes.py",
       "def pbkdf2(salt, pw):\n    salt = bytes(memoryview(salt))\n    # First pass: determine maximum length of long option names\n"
       "    pw = pw + c\n    func, sig = sig\n    return salt\n"},
      {"lib/oids.py", "SERVER_AUTH = '1.3.6.1.5.5.7.3.1'\nCLIENT_AUTH = '1.3.6.1.5.5.7.3.2'\n"},
      {"lib/imap.py", "Commands = {\n    'APPEND':       ('AUTH', 'SELECTED'),\n    'CREATE':       ('AUTH', 'SELECTED'),\n}\n"},
      {"src/errors.ts",
       "switch (code) {\n  case \"invalid_key\":\n    return 'The key is not valid';\n  default:\n    return 'Unknown';\n}\n"},
      {"src/sign.js",
       "keys.forEach(key => {\n  const start = key.loc.start;\n});\ncipher.on('readable', () => read());\n"
       "const dataTransferValue = eventInit[dataTransferKey];\n"},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories((p / name).parent_path());
    write_file(p / name, content);
  }
  for (const auto& [name, content] : files) {
    const Json preview = tool("quarn_read_text_file_preview", {{"path", (p / name).string()}});
    EXPECT_EQ(preview["preview"].get<std::string>() + "\n", content) << name;
  }
  EXPECT_EQ(tool("quarn_scan_for_secrets", {{"path", p.string()}})["findings"], Json::array());
}

// A call left open (a middleware configured over several lines, a typo, a
// name) once made the masking read before its input and end the process.
// Through every path that masks: a build log, a preview, the scan, local
// file names in a listing and a plan, a remote listing's names, an unknown
// tool's name and its audit record. Each answers, and what holds no secret
// comes back as written.
TEST_F(CodexGuards, CallsLeftOpenNeverEndTheProcess) {
  const std::vector<std::string> shapes = {"auth((", "auth([", "x.auth((", "auth({", "x.auth([1, (", "login((", "Do(["};
  const std::string server =
      "const express = require('express');\n"
      "const { auth } = require('express-oauth2-jwt-bearer');\n"
      "const app = express();\n"
      "const checkJwt = auth({\n"
      "  audience: 'https://api.example.com',\n"
      "  issuerBaseURL: 'https://example.eu.auth0.com/',\n"
      "});\n"
      "app.get('/api/private', checkJwt, (req, res) => res.json({ ok: true }));\n"
      "app.listen(3000);\n";
  const fs::path p = site_ / "open-calls";
  fs::create_directories(p / "names");
  write_file(p / "server.js", server);
  std::string log;
  for (const auto& shape : shapes) {
    log += "error: " + shape + "\n";
    write_file(p / "names" / shape, shape + "\n");
  }
  write_file(p / "build.log", log);

  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(redact_text(shape), shape);
    EXPECT_EQ(mask_name(shape), shape);
    EXPECT_EQ(tool("quarn_explain_build_error", {{"log", shape}})["maskedLog"], shape);
    EXPECT_EQ(served(shape, Json::object()), "error: Unknown Quarn bridge tool: " + shape);
    EXPECT_NE(audit_record(shape, false, "Unknown Quarn bridge tool: " + shape).find(shape), std::string::npos);
    const Json remote = redact_value(Json{{"items", Json::array({Json{{"name", shape}, {"path", "/www/" + shape}}})}});
    EXPECT_EQ(remote["items"][0]["name"], shape);
  }
  EXPECT_EQ(tool("quarn_read_text_file_preview", {{"path", (p / "server.js").string()}})["preview"].get<std::string>() + "\n",
            server);
  EXPECT_EQ(tool("quarn_read_text_file_preview", {{"path", (p / "build.log").string()}})["preview"].get<std::string>() + "\n",
            log);
  EXPECT_EQ(tool("quarn_scan_for_secrets", {{"path", p.string()}})["findings"], Json::array());
  const std::string listing = served("quarn_list_local", {{"path", (p / "names").string()}});
  std::set<std::string> listed;
  const Json items = parse_json_strict(listing)["items"];
  for (const auto& item : items) listed.insert(item["name"].get<std::string>());
  EXPECT_EQ(listed, std::set<std::string>(shapes.begin(), shapes.end())) << listing;
  const std::string plan = served("quarn_create_upload_plan", {{"localPath", p.string()}, {"remotePath", "/www"}});
  for (const auto& shape : shapes) EXPECT_NE(plan.find(shape), std::string::npos) << plan;
}

// A README or a build log that shows a credential by a placeholder: the
// placeholder opens nothing, so every line after it comes back as written
// and is no finding; a placeholder line without the words of the floor
// stays as written too.
TEST_F(CodexGuards, PlaceholdersNeverHideTheLinesAfterThem) {
  const std::vector<std::string> placeholders = {
      "curl -u <user>:<pw> https://api.example.com/v1/items",
      "mysql -p<password> shop < dump.sql",
      "sshpass -p <pw> rsync -a dist/ deploy@host:/www",
      "docker login -u me -p <pw> registry.example.com",
      "git clone https://<user>:<pw>@git.example.com/shop.git",
      "redis-cli -h cache -a <pw> ping",
      "mongosh \"mongodb://<username>:<password>@cluster0.example.net/\"",
      "ldapsearch -x -D cn=admin,dc=example -w <bindpw> -b dc=example",
      "export API_KEY=<your-api-key>",
      "SMTP_PASS=your-smtp-pass-here",
      "curl --user \"xxx:yyy\" https://api.example.com",
      "export GITHUB_TOKEN=ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
      "<password>",
      "  <pw>",
  };
  const std::string after =
      "Then build it:\n"
      "make all\n"
      "src/main.c:12: error: undefined reference to `connect_db'\n"
      "collect2: error: ld returned 1 exit status\n";
  const fs::path p = site_ / "readme";
  fs::create_directories(p);
  for (size_t k = 0; k < placeholders.size(); ++k) {
    write_file(p / ("README-" + std::to_string(k) + ".md"), "# Setup\n" + placeholders[k] + "\n" + after);
  }
  std::string all = "# Setup\n";
  for (const auto& line : placeholders) all += line + "\n";
  write_file(p / "ALL.md", all + after);

  for (size_t k = 0; k <= placeholders.size(); ++k) {
    const std::string name = k < placeholders.size() ? "README-" + std::to_string(k) + ".md" : "ALL.md";
    SCOPED_TRACE(name);
    const std::string preview = tool("quarn_read_text_file_preview", {{"path", (p / name).string()}})["preview"];
    ASSERT_GE(preview.size(), after.size() - 1);
    EXPECT_EQ(preview.substr(preview.size() - (after.size() - 1)) + "\n", after) << preview;
  }
  for (const auto& line : placeholders) {
    if (!holds_secret_word(line)) {
      EXPECT_EQ(redact_text(line), line);
    }
  }
  // The scan names no line after them.
  const Json scan = tool("quarn_scan_for_secrets", {{"path", p.string()}});
  for (const auto& finding : scan["findings"]) {
    const std::string shown = finding["preview"];
    EXPECT_EQ(after.find(shown), std::string::npos) << finding.dump();
  }
}

// Names that carry a secret are masked alike wherever they appear: in a
// listing, in the scan's paths, in a preview's path, in an upload plan of
// the folder or of the file, in an analysis; a carriage return or a folder
// before the name changes nothing.
TEST_F(CodexGuards, NamesAreMaskedAlikeInEveryToolAndPlan) {
  const fs::path root = site_ / "names";
  const std::vector<std::string> names = {
      "password=QN01x.txt", "x\rpassword=QN02x.txt", "db_pwd=QN03x.txt", "a\rpwd=QN04x", "token-QN05x",
      "ghp_QN06xabcdefghijklmnop.txt", "pwd:\nQN07x", "notes-QN08x.txt"};
  fs::create_directories(root / "secret-QN09x");
  for (const auto& name : names) write_file(root / name, "password=1\n");
  write_file(root / "secret-QN09x" / "a.txt", "password=1\n");
  const std::regex marked("QN0[0-79]x");  // every mark but that of the plain name
  auto leak = [&](const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, marked) ? m.str() + " in " + text : std::string();
  };

  const Json listing = parse_json_strict(served("quarn_list_local", {{"path", root.string()}}));
  std::multiset<std::string> listed;
  for (const auto& item : listing["items"]) listed.insert(item["name"].get<std::string>());
  for (const auto& name : names) EXPECT_TRUE(listed.count(mask_name(name))) << name << " " << listing.dump();
  EXPECT_EQ(listed.count("notes-QN08x.txt"), 1u);
  EXPECT_EQ(leak(listing.dump()), "");

  std::vector<std::string> answers = {
      served("quarn_scan_for_secrets", {{"path", root.string()}}),
      served("quarn_create_upload_plan", {{"localPath", root.string()}, {"remotePath", "/www"}}),
      served("quarn_analyze_project", {{"path", (root / "secret-QN09x").string()}}),
  };
  for (const auto& name : names) {
    answers.push_back(served("quarn_read_text_file_preview", {{"path", (root / name).string()}}));
    answers.push_back(served("quarn_scan_for_secrets", {{"path", (root / name).string()}}));
    answers.push_back(served("quarn_create_upload_plan", {{"localPath", (root / name).string()}, {"remotePath", "/www/" + name}}));
  }
  for (const auto& answer : answers) EXPECT_EQ(leak(answer), "");

  // The plan names a file as the listing does, after its folder's path.
  const Json plan = parse_json_strict(answers[1]);
  std::set<std::string> planned;
  for (const auto& action : plan["actions"]) planned.insert(action["localPath"].get<std::string>());
  EXPECT_TRUE(planned.count((root / "password=[masked]").string())) << plan.dump();
  EXPECT_TRUE(planned.count((root / "db_pwd=[masked]").string())) << plan.dump();
}

// A scan of files made of a line of '<' with no '>' (which a masker might
// search to its end from every '<'), a chain of pairs ending in a word of
// the floor, or runs of a generated credential's alphabet takes about the
// time of a scan of ordinary files of the same size: the median of three
// rounds, each scanning the ordinary files just before the others, so that
// a busy machine weighs on both alike.
TEST_F(CodexGuards, ScanTimeStaysLinearOnAdversarialFiles) {
  auto fill = [](const std::string& piece) {
    std::string out;
    while (out.size() < kScanByteLimit) out += piece;
    out.resize(kScanByteLimit);
    return out;
  };
  auto folder_of = [&](const std::string& name, const std::string& content) {
    const fs::path folder = site_ / name;
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i) write_file(folder / ("f" + std::to_string(i) + ".txt"), content);
    return folder;
  };
  const fs::path plain = folder_of(
      "plain", fill("host: db.example.com\npassword: Ordinary-1\n<add key=\"Mode\" value=\"fast\" />\n# the token lives elsewhere\n"));
  auto scan_time = [&](const fs::path& folder) {
    const auto begun = std::chrono::steady_clock::now();
    (void)tool("quarn_scan_for_secrets", {{"path", folder.string()}});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  };
  int folders = 0;
  for (const std::string& piece : {std::string("<a "), std::string("a=b "), std::string("aB3dE5fG7hJ9kL1mN3pQ5rS7 "),
                                   std::string("<pw> ")}) {
    const fs::path hostile =
        folder_of("hostile-" + std::to_string(++folders), fill(piece).substr(0, kScanByteLimit - 7) + " token;");
    std::vector<double> ratios;
    for (int i = 0; i < 3; ++i) {
      const double ordinary = scan_time(plain);
      ratios.push_back(scan_time(hostile) / std::max(1e-4, ordinary));
    }
    std::sort(ratios.begin(), ratios.end());
    EXPECT_LT(ratios[1], 10.0) << piece;
  }
}

// --- Audit log ---------------------------------------------------------------------------------

TEST_F(CodexGuards, AuditLogCutsRoutesCollapsesRefusalsAndRotates) {
  const fs::path log = app_data_dir() / "codex_audit.jsonl";
  const fs::path older = app_data_dir() / "codex_audit.jsonl.1";

  // A long route is cut to 200 characters, and masked.
  audit(std::string(100, 'r') + "/ghp_abcdefghijklmnopqrstuvwxyz0123456789" + std::string(70000, 'x'), false,
        "Unauthorized");
  Json first = parse_json_strict(read_file(log).substr(0, read_file(log).find('\n')));
  EXPECT_EQ(first["tool"], std::string(100, 'r') + "/ghp_[masked]");
  EXPECT_LT(read_file(log).size(), 400u);

  // A flood of refusals: ten a second are written, the rest counted.
  fs::remove(log);
  for (int i = 0; i < 5000; ++i) audit_throttled("/route-" + std::to_string(i), false, "Unauthorized", "127.0.0.1");
  flush_refused_audit();
  std::vector<Json> records;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) records.push_back(parse_json_strict(line));
  }
  ASSERT_LE(records.size(), 40u);  // the flood may span a few seconds on a slow machine
  uint64_t written = 0, collapsed = 0;
  for (const auto& r : records) {
    std::string error = r["error"];
    if (error == "Unauthorized") {
      ++written;
    } else {
      ASSERT_NE(error.find(" requests from 127.0.0.1"), std::string::npos) << error;
      collapsed += std::stoull(error);
    }
  }
  EXPECT_EQ(written + collapsed, 5000u);
  EXPECT_LT(fs::file_size(log), 8000u);

  // Past 10 MiB the log becomes the older file (the one before moves up).
  write_file(older, "old older\n");
  {
    std::ofstream out(log, std::ios::app);
    out << std::string(kAuditRotateBytes - 10, 'x') << '\n';
  }
  audit("next", true, std::nullopt);
  EXPECT_GE(fs::file_size(older), kAuditRotateBytes - 10);
  EXPECT_EQ(read_file(log).find("\"tool\":\"next\""), read_file(log).find("\"tool\""));
  EXPECT_LT(fs::file_size(log), 200u);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The log is never written through a link.
  fs::remove(log);
  fs::create_symlink(outside_ / "secret.txt", log);
  audit("through-link", true, std::nullopt);
  EXPECT_EQ(read_file(outside_ / "secret.txt"), std::string(kOutsideMark) + " token=x\n");
}

// Every text of a record is cut to 1 KiB, and the files keep the last
// calls (10,000; 50 here, with files of 16 KiB) however many refused or
// unknown requests came between them; beyond that the oldest files go.
TEST_F(CodexGuards, AuditLogKeepsTheLastCallsWhateverCameBetween) {
  const fs::path dir = app_data_dir();
  auto records = [&] {
    std::vector<std::string> lines;
    for (int n = kAuditOlderFiles; n >= 0; --n) {
      std::ifstream in(n == 0 ? dir / "codex_audit.jsonl" : dir / ("codex_audit.jsonl." + std::to_string(n)));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  };

  const std::string route(60000, 'r');
  audit("quarn_" + route, false, "Unknown Quarn bridge tool: quarn_" + route + "\nsecond line\x01");
  const std::string big = records().back();
  EXPECT_LE(big.size(), 2 * kAuditFieldBytes + 100);
  Json record = parse_json_strict(big);
  for (const char* field : {"tool", "error"}) {
    EXPECT_LE(Json(record[field]).dump().size(), kAuditFieldBytes + 2) << field;  // with its quotes
  }
  const std::string error = record["error"];
  EXPECT_EQ(error.substr(error.size() - 3), "\xE2\x80\xA6");  // the cut is marked

  struct Restore {
    ~Restore() { audit_limits_for_test(kAuditRotateBytes, kAuditKeptCalls); }
  } restore;
  audit_limits_for_test(16 * 1024, 50);
  fs::remove(dir / "codex_audit.jsonl");
  auto tools_kept = [&] {
    std::set<std::string> tools;
    for (const auto& line : records()) tools.insert(parse_json_strict(line)["tool"].get<std::string>());
    return tools;
  };
  // A call, then refusals, calls of no tool and status requests, files'
  // worth of them: the call stays.
  audit("quarn_first", true, std::nullopt);
  for (int i = 0; i < 60; ++i) {
    audit("/flood-" + std::to_string(i), false, "Unauthorized");
    audit("status", true, std::nullopt);
    audit("quarn_x" + std::to_string(i), false, "Unknown Quarn bridge tool: quarn_x" + std::string(900, 'x'));
  }
  EXPECT_TRUE(fs::exists(dir / "codex_audit.jsonl.3"));
  EXPECT_EQ(tools_kept().count("quarn_first"), 1u);

  // Calls as long as they get: the last 50 are always there, the first goes
  // once enough newer ones fill whole files, and the files stay bounded.
  const std::string long_error(5000, '\x02');
  for (int i = 0; i < 300; ++i) {
    audit("quarn_call_" + std::to_string(i), false, long_error);
    const std::set<std::string> kept = tools_kept();
    for (int j = std::max(0, i - 49); j <= i; ++j) EXPECT_EQ(kept.count("quarn_call_" + std::to_string(j)), 1u) << j;
  }
  EXPECT_EQ(tools_kept().count("quarn_first"), 0u);
  EXPECT_FALSE(fs::exists(dir / ("codex_audit.jsonl." + std::to_string(kAuditOlderFiles + 1))));
}

// --- The connector configuration ---------------------------------------------------------------

TEST_F(CodexGuards, ConnectorConfigReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path config = app_data_dir() / "codex_connector.json";
  const fs::path target = outside_ / "victim.json";
  write_file(target, "victim");
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, config);
  write_connector_config(17642, "tok-1");
  EXPECT_EQ(read_file(target), "victim");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::lstat(config.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(parse_json_strict(read_file(config))["token"], "tok-1");
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(app_data_dir())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// --- A build's folder ----------------------------------------------------------------------------

TEST_F(CodexGuards, ABuildRunsOnlyInTheFolderThatWasRequested) {
  // A stand-in `npm` on PATH that tells where it ran.
  const fs::path bin = base_ / "bin";
  fs::create_directories(bin);
  write_file(bin / "npm", "#!/bin/sh\npwd -P\ncat marker.txt\n");
  ::chmod((bin / "npm").c_str(), 0755);
  ScopedEnv path({{"PATH", bin.string() + ":/usr/bin:/bin"}});
  fs::create_directories(site_ / "app");
  write_file(site_ / "app" / "marker.txt", "inside-app");
  write_file(outside_ / "marker.txt", kOutsideMark);

  auto request = [&] {
    return tool("quarn_run_build_command", {{"command", "npm run build"}, {"workingDir", (site_ / "app").string()}})
        ["requestId"]
            .get<std::string>();
  };
  // Untouched: it runs there.
  Json done = codex_execute_pending_build(app_, request());
  EXPECT_EQ(done["stdout"], (site_ / "app").string() + "\ninside-app");

  // Replaced by a link to an outside folder: refused, nothing runs, and the
  // request is used up.
  std::string id = request();
  fs::rename(site_ / "app", site_ / "app.old");
  fs::create_directory_symlink(outside_, site_ / "app");
  EXPECT_EQ(error_of([&] { codex_execute_pending_build(app_, id); }),
            "Local path is outside the active Quarn local context");
  EXPECT_EQ(error_of([&] { codex_execute_pending_build(app_, id); }),
            "Pending Codex build not found or already executed");
  // Replaced by another folder of the same name: refused as well.
  fs::remove(site_ / "app");
  fs::rename(site_ / "app.old", site_ / "app");
  id = request();
  fs::rename(site_ / "app", site_ / "app.old");
  fs::create_directories(site_ / "app");
  write_file(site_ / "app" / "marker.txt", "another");
  EXPECT_EQ(error_of([&] { codex_execute_pending_build(app_, id); }),
            "The build folder changed after the build was requested. Ask for the build again.");
}

// --- The connector's smoke test -------------------------------------------------------------------

TEST_F(CodexGuards, ASmokeTestThatNeverEndsHoldsNoOtherCommand) {
  // A complete installation whose `node` never ends, with the bridge running.
  const ConnectorPaths paths = connector_paths();
  fs::create_directories(paths.plugin_dir / ".codex-plugin");
  write_file(paths.plugin_dir / ".codex-plugin/plugin.json", "{}");
  fs::create_directories(paths.plugin_dir / "scripts");
  write_file(paths.plugin_dir / "scripts/quarn-mcp-server.mjs", shipped_server_script());
  const fs::path node = base_ / "bin/node";
  fs::create_directories(node.parent_path());
  write_file(node, "#!/bin/sh\nexec sleep 300\n");
  ::chmod(node.c_str(), 0755);
  write_file(paths.plugin_dir / ".mcp.json",
             Json{{"mcpServers",
                   {{"quarn", {{"command", node.string()}, {"args", {(paths.plugin_dir / "scripts/quarn-mcp-server.mjs").string()}}}}}}}
                 .dump());
  fs::create_directories(paths.marketplace_file.parent_path());
  write_file(paths.marketplace_file,
             Json{{"plugins", {{{"name", "quarn-codex-connector"},
                                {"source", {{"source", "local"}, {"path", "./plugins/quarn-codex-connector"}}}}}}}
                 .dump());
  ScopedEnv limit({{"QUARN_CONNECTOR_SMOKE_TIMEOUT_MS", std::optional<std::string>("8000")}});
  auto& state = app_.state<CodexBridgeState>();
  const uint16_t port = free_loopback_port();
  write_connector_config(port, state.start(app_, port));

  CommandTable table = build_command_table();
  std::promise<Outcome> smoke_done, list_done;
  const auto started = std::chrono::steady_clock::now();
  auto invoke = [&](const std::string& cmd, std::promise<Outcome>& done) {
    Invocation inv;
    inv.cmd = cmd;
    inv.args = Json::object();
    inv.respond = [&done](Outcome out) { done.set_value(std::move(out)); };
    ASSERT_TRUE(dispatch(app_, table, std::move(inv)));
  };
  invoke("codex_test_connector", smoke_done);
  invoke("codex_list_hostings", list_done);
  auto list = list_done.get_future();
  ASSERT_EQ(list.wait_for(3s), std::future_status::ready) << "the smoke test held the command thread";
  EXPECT_TRUE(list.get().ok);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The page still gets the smoke test's answer, at its limit.
  auto smoke = smoke_done.get_future();
  ASSERT_EQ(smoke.wait_for(60s), std::future_status::ready);
  Outcome out = smoke.get();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["status"], "mcpFailed");
  EXPECT_EQ(out.value["message"], "MCP smoke test did not finish within 8 seconds.");
  state.stop();
}
