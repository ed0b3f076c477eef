// Self-update against a local HTTPS feed, with packages signed in the test by
// minisign: check, download events, signature refusal, a package signed for
// another version or for none, oversized packages, the download's memory,
// install, and a restart of a real copy of the application into the new
// version.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "commands/updater/commands.h"
#include "commands/updater/state.h"
#include "app/startup.h"
#include "services/updater/minisign.h"
#include "support/child_process.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;
namespace su = quarn::services::updater;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("command failed: " + cmd);
  return out;
}

using Child = ChildProcess;

struct Served {
  uint16_t port;
  std::string token;
};

Served parse_serve_line(const std::string& line) {
  const std::string prefix = "QUARN_SERVE http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected line: " + line);
  std::string rest = line.substr(prefix.size());
  return {static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/')))), rest.substr(rest.find("token=") + 6)};
}

// Posts {"cmd": cmd, "args": {}} to the IPC endpoint with the token in its header and parses the
// answer body strictly. Every command called this way takes no arguments.
Json invoke(const Served& s, const std::string& cmd) {
  auto r = http_request(s.port, "POST", "/ipc/invoke", {{"x-quarn-ipc-token", s.token}},
                        to_json_text(Json{{"cmd", cmd}, {"args", Json::object()}}));
  return parse_json_strict(r.body);
}

// Keeps only updater-install-event payloads and drops any other event name. The mutex guards both
// the count and the list, because events() copies the list under the same lock.
struct Recorder : EventSink {
  std::mutex m;
  std::vector<Json> events;
  bool keep = true;  // false: only counted (a large download sends thousands)
  size_t count = 0;
  void deliver(const std::string& name, const std::string& payload) override {
    if (name != "updater-install-event") return;
    std::lock_guard<std::mutex> l(m);
    ++count;
    if (keep) events.push_back(parse_json_strict(payload));
  }
};

// The process's peak resident size since the last reset_peak(), in KiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// VmHWM is the high-water mark of the resident set. The write of "5" to clear_refs in reset_peak()
// resets it on Linux, so peak growth can be measured per install.
uint64_t peak_kb() { return status_kb(::getpid(), "VmHWM"); }

// One signing key pair, a second untrusted pair, a test CA and an HTTPS file server are made once
// for the whole suite. Each test gets a fresh App, event recorder and install folder holding a
// fake executable.
class UpdateFeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("quarn-update-");
    fs::create_directories(dir_->path() / "www" / "stable");
    // -G generates a key pair and -W stores the secret key without a password, so signing later
    // needs no input. The "other" pair signs packages that must be refused.
    run("cd " + dir_->path().string() + " && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1");
    run("cd " + dir_->path().string() + " && minisign -G -W -p other.pub -s other.sec >/dev/null 2>&1");
    // The trusted key is the base64 of the whole key.pub file on one unwrapped line. The updater
    // config takes that as its public key.
    pubkey_ = run("base64 -w0 " + (dir_->path() / "key.pub").string());
    run("bash " QUARN_TEST_FIXTURES "/make_test_ca.sh " + dir_->path().string());
    // The server serves www over TLS with the certificate the CA script made. Its first output
    // line is its port.
    server_ = new Child({"/usr/bin/python3", QUARN_TEST_FIXTURES "/https_file_server.py", (dir_->path() / "www").string(),
                         (dir_->path() / "server.pem").string(), (dir_->path() / "server.key").string()},
                        {});
    port_ = std::stoi(server_->line());
    ::setenv("SSL_CERT_FILE", (dir_->path() / "ca.pem").c_str(), 1);
  }
  // The server is deleted before the folder it serves from.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // The fake executable's content and its 0755 mode let each test tell whether the install
  // replaced the file and kept its permissions.
  void SetUp() override {
    register_shared_states(app_);
    app_.add_sink(recorder_);
    install_dir_ = std::make_unique<TempDir>("quarn-install-");
    target_ = install_dir_->path() / "quarn";
    write_file(target_, "old executable");
    fs::permissions(target_, fs::perms(0755));
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Prehashed is minisign's default signature and Legacy uses -l. OtherKey signs with the
  // untrusted key. Tampered changes the file after it is signed.
  enum class Sign { Prehashed, Legacy, OtherKey, Tampered };

  // Publishes `package` as version `version` and the feed that offers it.
  void publish(const std::string& version, const std::string& package, Sign sign = Sign::Prehashed,
               const std::string& url_prefix = "") {
    // The trusted comment is "quarn VERSION", which is the form the updater requires. For
    // Tampered, a "!" is appended only after signing, so the published bytes no longer match the
    // signature.
    const std::string name = next_name();
    write_file(dir_->path() / "www" / name, package);
    publish_file(name, version, sign, url_prefix, "quarn " + version);
    if (sign == Sign::Tampered) write_file(dir_->path() / "www" / name, package + "!");
  }

  // The counter is static and shared by every test in the process, so names run pkg-1, pkg-2 and
  // so on. Each publish therefore writes a new file and never overwrites an earlier package.
  static std::string next_name() {
    static int serial = 0;
    return "pkg-" + std::to_string(++serial);
  }

  // Signs the file www/NAME with the trusted comment `comment` (none: the
  // one minisign writes itself) and publishes the feed offering it as `version`.
  void publish_file(const std::string& name, const std::string& version, Sign sign, const std::string& url_prefix,
                    const std::optional<std::string>& comment) {
    fs::path file = dir_->path() / "www" / name;
    std::string key = sign == Sign::OtherKey ? "other.sec" : "key.sec";
    // The comment is wrapped in single quotes for the shell. Without one, minisign writes its own
    // trusted comment.
    run("cd " + dir_->path().string() + " && minisign -S -W " + (sign == Sign::Legacy ? "-l " : "") + "-s " + key +
        " -m " + file.string() + (comment ? " -t '" + *comment + "'" : std::string()) + " >/dev/null 2>&1");
    // The feed carries the whole .minisig text as the signature, including both comment lines.
    std::string sig = read_file(file.string() + ".minisig");
    // The feed offers the package only for the current target. A url_prefix such as "/redirect",
    // "/nolen" or "/huge" makes the fixture server answer that path in its special way. Rewriting
    // latest.json means only the last publish is offered.
    Json feed{{"version", version},
              {"notes", "Release " + version},
              {"pub_date", "2026-12-01T10:00:00.5Z"},
              {"platforms", {{su::current_target(), {{"url", base() + url_prefix + "/" + name}, {"signature", sig}}}}}};
    write_file(dir_->path() / "www" / "stable" / "latest.json", feed.dump());
  }

  // The files in the install folder besides the executable (left-over
  // packages).
  size_t strays() const {
    // Subtracts one for the executable, so this assumes target_ still exists.
    return static_cast<size_t>(
               std::distance(fs::directory_iterator(install_dir_->path()), fs::directory_iterator())) -
           1;
  }

  su::UpdaterConfig config() const {
    su::UpdaterConfig c;
    c.endpoint = base() + "/stable/latest.json";
    c.public_key = pubkey_;
    // The current version is 1.0.7, so a feed offering 1.0.8 is newer and anything at or below
    // 1.0.7 is not.
    c.current_version = "1.0.7";
    c.target = su::current_target();
    c.install_path = target_;
    c.max_package_bytes = max_package_;
    return c;
  }

  // Answers the offer as JSON, or null when nothing newer is offered.
  Json check() { return commands::updater::updater_check(app_, config()); }

  // Answers the install's error text; a restart is recorded, not performed.
  std::string install() {
    // The restart callback records the path and returns an error text, so a complete install
    // surfaces as "Update install failed: restart skipped in tests". "no error" is answered only
    // if the install returns without throwing.
    try {
      commands::updater::updater_install_pending(app_, config(), [this](const fs::path& p) {
        restarted_ = p;
        return std::string("restart skipped in tests");
      });
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }

  std::vector<Json> events() {
    std::lock_guard<std::mutex> l(recorder_->m);
    return recorder_->events;
  }

  static TempDir* dir_;
  static Child* server_;
  static int port_;
  static std::string pubkey_;
  App app_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<TempDir> install_dir_;
  fs::path target_;
  fs::path restarted_;
  // Defaults to the build's limit; one test lowers it to 100000.
  uint64_t max_package_ = su::kMaxPackageBytes;
};

TempDir* UpdateFeed::dir_ = nullptr;
Child* UpdateFeed::server_ = nullptr;
int UpdateFeed::port_ = 0;
std::string UpdateFeed::pubkey_;

// The error text install gives while no offer is pending, either before any check or after an
// offer was used or dropped.
const std::string kCheckFirst = "Nejdřív je potřeba zkontrolovat dostupné aktualizace.";

}  // namespace

TEST_F(UpdateFeed, NewerReleaseIsOfferedDownloadedVerifiedAndInstalled) {
  EXPECT_EQ(install(), kCheckFirst);  // nothing checked yet
  // 300 KiB is 307200 bytes, which is the contentLength the started event must carry.
  const std::string package(300 * 1024, 'N');
  for (Sign sign : {Sign::Prehashed, Sign::Legacy}) {
    recorder_->events.clear();
    publish("1.0.8", package, sign);
    // The feed's pub_date comes back as date, time and a space-separated offset, and the notes
    // come back as body.
    EXPECT_EQ(to_json_text(check()),
              R"({"version":"1.0.8","currentVersion":"1.0.7","date":"2026-12-01 10:00:00.5 +00:00:00","body":"Release 1.0.8"})");
    EXPECT_EQ(install(), "Update install failed: restart skipped in tests");
    EXPECT_EQ(read_file(target_), package);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0755));
    // The restart was asked for the very path that was replaced.
    EXPECT_EQ(restarted_, target_);

    auto ev = events();
    // At least a started event, one progress event and a finished event.
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(to_json_text(ev.front()), R"({"event":"started","data":{"contentLength":307200}})");
    uint64_t total = 0;
    // Every event between the first and the last is progress. Their chunkLength values must add up
    // exactly to the package size.
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
      EXPECT_EQ(ev[i]["event"], "progress");
      total += ev[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(to_json_text(ev.back()), R"({"event":"finished"})");
    EXPECT_EQ(install(), kCheckFirst);  // the offer was used up
    // Restores the old content so the second signature kind installs over the same starting state.
    write_file(target_, "old executable");
  }
}

TEST_F(UpdateFeed, RedirectsAreFollowedOverHttpsOnly) {
  // The package behind a redirect: the events describe the final answer, not
  // the redirect's own page.
  const std::string package(300 * 1024, 'R');
  publish("1.0.8", package, Sign::Prehashed, "/redirect");
  ASSERT_FALSE(check().is_null());
  EXPECT_EQ(install(), "Update install failed: restart skipped in tests");
  EXPECT_EQ(read_file(target_), package);
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  // The content length is the final package's 307200, not the size of the redirect answer.
  EXPECT_EQ(to_json_text(ev.front()), R"({"event":"started","data":{"contentLength":307200}})");

  // Endless redirects and a redirect to plain http fail and install nothing.
  const struct {
    const char* prefix;
    const char* error;
  } refused[] = {{"/loop", "Maximum (5) redirects followed"}, {"/plain", "Protocol \"http\" not supported"}};
  for (const auto& c : refused) {
    write_file(target_, "old executable");
    publish("1.0.9", "x", Sign::Prehashed, c.prefix);
    ASSERT_FALSE(check().is_null()) << c.prefix;
    const std::string err = install();
    EXPECT_EQ(err.rfind("Update install failed: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // Neither failure touched the executable.
    EXPECT_EQ(read_file(target_), "old executable");
  }
}

TEST_F(UpdateFeed, SameOrOlderVersionOffersNothingAndDropsAnEarlierOffer) {
  publish("1.0.8", "new");
  // The 1.0.8 offer is pending before the loop. Each same or older feed must then answer null and
  // also clear that pending offer.
  EXPECT_FALSE(check().is_null());
  for (const char* version : {"1.0.7", "1.0.6", "0.9.0"}) {
    publish(version, "signed but not newer");
    EXPECT_TRUE(check().is_null()) << version;
    EXPECT_EQ(install(), kCheckFirst) << version;
  }
  EXPECT_EQ(read_file(target_), "old executable");
}

TEST_F(UpdateFeed, BadSignaturesNeverInstall) {
  for (Sign sign : {Sign::OtherKey, Sign::Tampered}) {
    recorder_->events.clear();
    // The tampered case serves "evil!" against a signature over "evil".
    publish("1.0.8", "evil", sign);
    ASSERT_FALSE(check().is_null());
    std::string err = install();
    EXPECT_EQ(err.rfind("Update install failed: ", 0), 0u) << err;
    EXPECT_EQ(read_file(target_), "old executable");
    EXPECT_TRUE(restarted_.empty());
    // The signature is checked after the download finished.
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    // The last event is finished, which shows the signature is checked only after the whole
    // download.
    EXPECT_EQ(ev.back()["event"], "finished");
    EXPECT_EQ(install(), kCheckFirst);
  }
  // After both refusals, the install folder holds exactly one entry, the executable, so no refused
  // download is left beside it.
  EXPECT_EQ(fs::directory_iterator(install_dir_->path()) != fs::directory_iterator(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_->path()), fs::directory_iterator()), 1);
}

// The trusted comment is signed with the package: it must name the very
// version the feed offers. An older release relabelled as a newer one, or a
// package signed without a version, is refused once verified and before
// anything is replaced.
TEST_F(UpdateFeed, APackageSignedForAnotherVersionOrNoneIsRefused) {
  // Every case signs the same older content but offers it as 1.0.9. Only the trusted comment
  // varies, and the expected error quotes it.
  const std::string older = "the executable of release 1.0.6";
  const struct {
    const char* what;
    Sign sign;
    std::optional<std::string> comment;
    std::string error;
  } cases[] = {
      {"an older release relabelled", Sign::Prehashed, "quarn 1.0.6",
       R"(the package is signed as "quarn 1.0.6", not as the offered "quarn 1.0.9")"},
      {"relabelled, legacy signature", Sign::Legacy, "quarn 1.0.6",
       R"(the package is signed as "quarn 1.0.6", not as the offered "quarn 1.0.9")"},
      {"a pre-release of the version", Sign::Prehashed, "quarn 1.0.9-rc.1",
       R"(the package is signed as "quarn 1.0.9-rc.1", not as the offered "quarn 1.0.9")"},
      {"no version", Sign::Prehashed, "quarn",
       R"(the package's signature names no version: its trusted comment is "quarn", not "quarn 1.0.9")"},
      {"another product's form", Sign::Prehashed, "release 1.0.9",
       R"(the package's signature names no version: its trusted comment is "release 1.0.9", not "quarn 1.0.9")"},
  };
  for (const auto& c : cases) {
    recorder_->events.clear();
    const std::string name = next_name();
    write_file(dir_->path() / "www" / name, older);
    // Publishes with the case's own comment in place of "quarn 1.0.9".
    publish_file(name, "1.0.9", c.sign, "", c.comment);
    ASSERT_FALSE(check().is_null()) << c.what;
    EXPECT_EQ(install(), "Update install failed: " + c.error) << c.what;
    EXPECT_EQ(read_file(target_), "old executable") << c.what;
    EXPECT_TRUE(restarted_.empty()) << c.what;
    // The refused package is not left in the install folder.
    EXPECT_EQ(strays(), 0u) << c.what;
    // Refused after the whole download, on the verified file.
    ASSERT_FALSE(events().empty()) << c.what;
    EXPECT_EQ(events().back()["event"], "finished") << c.what;
  }
  // minisign's own trusted comment (a time stamp and the file's name) names
  // no version either.
  const std::string name = next_name();
  write_file(dir_->path() / "www" / name, older);
  // With nullopt, minisign writes its default comment, which starts with "timestamp:". The
  // expected error is therefore matched by prefix only.
  publish_file(name, "1.0.9", Sign::Prehashed, "", std::nullopt);
  ASSERT_FALSE(check().is_null());
  const std::string err = install();
  EXPECT_EQ(err.rfind("Update install failed: the package's signature names no version: its trusted comment is "
                      "\"timestamp:",
                      0),
            0u)
      << err;
  EXPECT_EQ(read_file(target_), "old executable");
}

// A package's size is bounded before its body is read (its declared
// length) and while it arrives (a body without one); either way nothing is
// left beside the executable.
TEST_F(UpdateFeed, OversizedPackagesAreRefused) {
  // On the /huge path the server declares a Content-Length of 5000000000. That exceeds the default
  // limit of 1073741824 bytes quoted in the error.
  publish("1.0.8", "x", Sign::Prehashed, "/huge");
  ASSERT_FALSE(check().is_null());
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(install(), "Update install failed: the package's declared length of 5000000000 bytes is larger than "
                       "1073741824 bytes");
  // Refusing within 20 seconds shows the body was not read.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  // No started event is sent, so the refusal comes before the download is reported.
  EXPECT_TRUE(events().empty());  // not a byte of the body was taken
  EXPECT_EQ(strays(), 0u);

  // A 200000-byte body with no declared length against a 100000-byte limit is refused while it
  // arrives.
  max_package_ = 100000;
  publish("1.0.8", std::string(200000, 'x'), Sign::Prehashed, "/nolen");
  ASSERT_FALSE(check().is_null());
  EXPECT_EQ(install(), "Update install failed: the response is larger than 100000 bytes");
  EXPECT_EQ(read_file(target_), "old executable");
  EXPECT_EQ(strays(), 0u);
}

// The package streams into its file and is verified from there: the peak
// memory of a 300 MB update is that of a small one.
TEST_F(UpdateFeed, MemoryDoesNotGrowWithThePackage) {
  // A 300 MiB download sends too many progress events to keep, so they are only counted.
  recorder_->keep = false;
  // Writes a package of the given size in 1 MiB blocks, signs and offers it, and installs it. It
  // answers how far the peak resident size grew during the install, in KiB. min() keeps the
  // subtraction from going below zero.
  auto peak_of_install = [&](uint64_t bytes, const std::string& version) {
    const std::string name = next_name();
    {
      std::ofstream out(dir_->path() / "www" / name, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (uint64_t done = 0; done < bytes; done += block.size()) {
        // Sets one byte every 4096 from the running offset, so the blocks are not all the same.
        for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(done / 4096 + i);
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
      }
    }
    publish_file(name, version, Sign::Prehashed, "", "quarn " + version);
    EXPECT_FALSE(check().is_null());
    reset_peak();
    const uint64_t before = peak_kb();
    EXPECT_EQ(install(), "Update install failed: restart skipped in tests");
    EXPECT_EQ(fs::file_size(target_), bytes);
    // The package is removed from the served folder once installed.
    fs::remove(dir_->path() / "www" / name);
    return peak_kb() - std::min(before, peak_kb());
  };
  const uint64_t small = peak_of_install(1 << 20, "1.0.8");
  const uint64_t large = peak_of_install(300ull << 20, "1.0.9");
  std::printf("peak memory of an update's install: 1 MiB package +%llu KiB, 300 MiB package +%llu KiB\n",
              static_cast<unsigned long long>(small), static_cast<unsigned long long>(large));
  // Over 300 events were counted across both installs.
  EXPECT_GT(recorder_->count, 300u);
  // The 300 MiB install may peak at most 48 MiB above the 1 MiB one. Sanitized builds skip this
  // bound.
  if (!kSanitizedBuild) EXPECT_LT(large, small + 48 * 1024) << "the package is held in memory";
  EXPECT_EQ(strays(), 0u);
}

TEST_F(UpdateFeed, DownloadWithoutContentLengthAndFailures) {
  publish("1.0.8", std::string(200000, 'x'), Sign::Prehashed, "/nolen");
  ASSERT_FALSE(check().is_null());
  EXPECT_EQ(install(), "Update install failed: restart skipped in tests");
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  // With no declared length, contentLength is JSON null.
  EXPECT_EQ(to_json_text(ev.front()), R"({"event":"started","data":{"contentLength":null}})");

  // A package that is not there: no events, the offer is gone.
  recorder_->events.clear();
  publish("1.0.9", "x", Sign::Prehashed, "/missing");
  ASSERT_FALSE(check().is_null());
  // A 404 fails before any event and also consumes the offer, as with the other failures.
  EXPECT_EQ(install(), "Update install failed: the server answered with status 404");
  EXPECT_TRUE(events().empty());

  // An install that cannot write beside the executable.
  publish("1.0.9", "x");
  ASSERT_FALSE(check().is_null());
  // The parent folder does not exist, so the download cannot be written beside the executable.
  target_ = install_dir_->path() / "no-such-folder" / "quarn";
  std::string err = install();
  EXPECT_EQ(err.rfind("Update install failed: cannot write ", 0), 0u) << err;
}

TEST_F(UpdateFeed, FailedCheckKeepsTheEarlierOfferAndConfigurationErrors) {
  publish("1.0.8", "new");
  ASSERT_FALSE(check().is_null());
  // The feed disappears after a successful check, so the next check gets a 404.
  fs::remove(dir_->path() / "www" / "stable" / "latest.json");
  try {
    check();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Update check failed: the server answered with status 404");
  }
  // The failed check left the earlier 1.0.8 offer in place, so install still reaches the restart.
  EXPECT_EQ(install(), "Update install failed: restart skipped in tests");  // the earlier offer was kept

  struct Case {
    std::string endpoint, key, error;
  } cases[] = {
      {"not a url", pubkey_, "Updater endpoint is invalid: relative URL without a base"},
      {"http://127.0.0.1:1/stable/latest.json", pubkey_, "Updater endpoint configuration failed: "},
      {base() + "/stable/latest.json", "", "Updater build failed: no update signing key is configured in this build"},
      {base() + "/stable/latest.json", "bm90IGEga2V5", "Updater build failed: the update signing key is not a minisign public key"},
  };
  // updates_configured is true for the fixture's config and false for each broken one, without any
  // network call.
  EXPECT_TRUE(commands::updater::updates_configured(config()));
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.endpoint = c.endpoint;
    cfg.public_key = c.key;
    // The status says in advance that such a build cannot check.
    EXPECT_FALSE(commands::updater::updates_configured(cfg)) << c.endpoint;
    try {
      commands::updater::updater_check(app_, cfg);
      ADD_FAILURE() << c.endpoint;
    } catch (const Error& e) {
      EXPECT_EQ(e.text().rfind(c.error, 0), 0u) << e.text();
    }
  }
}

// Runs a real built copy of the application from the install folder. It starts at 1.0.7, is
// offered the next build as 1.0.99, and must replace itself and restart as 1.0.99.
TEST_F(UpdateFeed, InstalledCopyRestartsIntoTheNewVersion) {
  TempDir home;
  fs::path app = install_dir_->path() / "quarn-app";
  fs::copy_file(QUARN_UPDATE_APP_CURRENT, app, fs::copy_options::overwrite_existing);
  fs::permissions(app, fs::perms(0755));
  publish("1.0.99", read_file(QUARN_UPDATE_APP_NEXT));

  // HOME and XDG_DATA_HOME point into a temporary folder, and the two test variables aim the
  // updater at the local feed and key.
  Child child({app.string(), "--serve"}, {{"HOME", home.path().string()},
                                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                                          {"QUARN_TEST_UPDATER_ENDPOINT", base() + "/stable/latest.json"},
                                          {"QUARN_TEST_UPDATER_PUBKEY", pubkey_}});
  // Reads the first announcement, which carries the port and token of the copy that starts at
  // 1.0.7.
  Served first = parse_serve_line(child.line());
  Json before = invoke(first, "updater_get_status");
  EXPECT_EQ(before["value"]["currentVersion"], "1.0.7");
  EXPECT_EQ(before["value"]["configured"], true);
  auto offer = invoke(first, "updater_check");
  ASSERT_EQ(offer["value"]["version"], "1.0.99") << offer.dump();
  // The process restarts instead of answering, so a failed or empty answer is expected and
  // ignored.
  try {
    invoke(first, "updater_install_pending");  // the process restarts instead of answering
  } catch (const std::exception&) {
  }
  // The same child's output then announces a new port and token, which belong to the restarted
  // process.
  Served second = parse_serve_line(child.line());
  Json status = invoke(second, "updater_get_status");
  EXPECT_EQ(status["value"]["currentVersion"], "1.0.99");
  // The copy's file now holds the next build's bytes.
  EXPECT_EQ(read_file(app), read_file(QUARN_UPDATE_APP_NEXT));
}
