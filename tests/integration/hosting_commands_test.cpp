// The hosting commands through the built `quarn --serve`, with passwords in a
// private gnome-keyring.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "support/secret_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

// kCurrent and kLegacy are the two keyring service names that passwords are looked up under here;
// deleting a profile must clear its entry under both.
constexpr const char* kCurrent = "com.quarn.desktop";
constexpr const char* kLegacy = "com.morvane.vindo";

// A home of its own, and the bus of `session` when given.
std::map<std::string, std::string> app_env(const TempDir& home, const SecretServiceSession* session) {
  // HOME and XDG_DATA_HOME both point into the temp dir, so each process started with this map
  // keeps its profile files there; for example, data_dir becomes <home>/data/com.quarn.desktop.
  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"XDG_DATA_HOME", (home.path() / "data").string()}};
  // std::map::merge moves no entry whose key is already present, so the session's variables cannot
  // replace HOME or XDG_DATA_HOME.
  if (session) env.merge(session->env());
  return env;
}

// These paths are built from the same root the served process gets through XDG_DATA_HOME, so a
// test can seed or read the files directly.
fs::path data_dir(const TempDir& home) { return home.path() / "data" / "com.quarn.desktop"; }
fs::path profiles_file(const TempDir& home) { return data_dir(home) / "hostings.json"; }
fs::path legacy_file(const TempDir& home) { return home.path() / "data" / "com.morvane.vindo" / "hostings.json"; }

// Every profile shares host, port and username, so profiles differ only in id, name, password and
// protocol; protocol defaults to "sftp".
Json config(const std::string& id, const std::string& name, const std::string& password,
            const std::string& protocol = "sftp") {
  return Json{{"id", id},     {"name", name},         {"host", "127.0.0.1"}, {"port", 2222},
              {"username", "deploy"}, {"password", password}, {"protocol", protocol}};
}

// Comparing the serialized text checks key order and the exact password value, not just equality
// of values.
std::string listed_text(ServeProcess& serve) { return to_json_text(serve.value("hosting_list")); }

}  // namespace

// Profile fields must land in hostings.json with mode 0600 and no leftover temp files, while
// passwords live only in the keyring under "hosting:<id>:password".
TEST(HostingCommands, ProfilesOnDiskPasswordsOnlyInTheKeyring) {
  auto& keyring = SecretServiceSession::shared();
  TempDir home;
  // Fresh UUIDs keep these keyring entries apart from other tests that use the same shared
  // session.
  const std::string a = new_uuid_v4();
  const std::string b = new_uuid_v4();
  {
    ServeProcess serve(app_env(home, &keyring));
    // A fresh home lists nothing and has no profiles file yet, but the lock file already exists.
    EXPECT_EQ(serve.value("hosting_list"), Json::array());
    EXPECT_FALSE(fs::exists(profiles_file(home)));
    EXPECT_TRUE(fs::exists(data_dir(home) / "hostings.lock"));

    // A successful hosting_save answers null.
    EXPECT_EQ(serve.value("hosting_save", {{"config", config(a, "Alpha", "alpha-secret-1")}}), nullptr);
    Json bunny = config(b, "Bunny ž", "bunny-access-key", "bunnyStorage");
    bunny["useTls"] = true;
    bunny["storageZoneName"] = "zone";
    EXPECT_EQ(serve.value("hosting_save", {{"config", bunny}}), nullptr);
    // Editing without typing a password keeps the saved one and the position.
    EXPECT_EQ(serve.value("hosting_save", {{"config", config(a, "Alpha edited", "")}}), nullptr);

    // An incomplete config is rejected while arguments are read, and the message names both the
    // argument and the missing field.
    EXPECT_EQ(serve.error("hosting_save", {{"config", Json{{"id", "x"}}}}),
              "invalid args `config` for command `hosting_save`: missing field `name`");
    // Protocol names are matched exactly, so "SFTP" is not taken as "sftp".
    Json shouting = config("x", "X", "", "SFTP");
    EXPECT_EQ(serve.error("hosting_save", {{"config", shouting}}),
              "invalid args `config` for command `hosting_save`: unknown variant `SFTP`, expected one of `ftp`, "
              "`ftps`, `sftp`, `bunnyStorage`");
    // With no arguments at all, the required id key is what is reported.
    EXPECT_EQ(serve.error("hosting_delete"),
              "invalid args `id` for command `hosting_delete`: command hosting_delete missing required key id");
  }

  // The file is two-space indented and keeps save order, so Alpha stays first after its edit. It
  // has no password key, and fields the config did not give are written as false or null.
  const std::string expected_file =
      "[\n"
      "  {\n"
      "    \"id\": \"" + a + "\",\n"
      "    \"name\": \"Alpha edited\",\n"
      "    \"host\": \"127.0.0.1\",\n"
      "    \"port\": 2222,\n"
      "    \"username\": \"deploy\",\n"
      "    \"protocol\": \"sftp\",\n"
      "    \"useTls\": false,\n"
      "    \"sshKeyPath\": null,\n"
      "    \"storageZoneName\": null,\n"
      "    \"pullZoneUrl\": null\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"" + b + "\",\n"
      "    \"name\": \"Bunny ž\",\n"
      "    \"host\": \"127.0.0.1\",\n"
      "    \"port\": 2222,\n"
      "    \"username\": \"deploy\",\n"
      "    \"protocol\": \"bunnyStorage\",\n"
      "    \"useTls\": true,\n"
      "    \"sshKeyPath\": null,\n"
      "    \"storageZoneName\": \"zone\",\n"
      "    \"pullZoneUrl\": null\n"
      "  }\n"
      "]";
  // The check is byte for byte, so any change of field order, indentation or spacing fails here.
  EXPECT_EQ(read_file(profiles_file(home)), expected_file);
  struct stat st {};
  // ASSERT stops the test before st is read if stat fails.
  ASSERT_EQ(::stat(profiles_file(home).c_str(), &st), 0);
  // Masking with 07777 also requires the setuid, setgid and sticky bits to be clear, so only owner
  // read and write remain.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // rfind(".tmp", 0) is a starts-with test, so each entry must not begin with ".tmp"; no temporary
  // file from the saves may remain.
  for (const auto& e : fs::directory_iterator(data_dir(home))) {
    EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << e.path();
  }
  // Alpha still holds its first password, because the later edit sent "".
  EXPECT_EQ(keyring.lookup(kCurrent, "hosting:" + a + ":password"), "alpha-secret-1");
  EXPECT_EQ(keyring.lookup(kCurrent, "hosting:" + b + ":password"), "bunny-access-key");

  // After a restart the profiles are back, still without their passwords.
  ServeProcess serve(app_env(home, &keyring));
  // After the restart, each listed profile carries "password":"": the key is present, but its
  // value is not read back from the keyring.
  EXPECT_EQ(listed_text(serve),
            "[{\"id\":\"" + a +
                "\",\"name\":\"Alpha edited\",\"host\":\"127.0.0.1\",\"port\":2222,\"username\":\"deploy\","
                "\"password\":\"\",\"protocol\":\"sftp\",\"useTls\":false,\"sshKeyPath\":null,"
                "\"storageZoneName\":null,\"pullZoneUrl\":null},{\"id\":\"" +
                b +
                "\",\"name\":\"Bunny ž\",\"host\":\"127.0.0.1\",\"port\":2222,\"username\":\"deploy\","
                "\"password\":\"\",\"protocol\":\"bunnyStorage\",\"useTls\":true,\"sshKeyPath\":null,"
                "\"storageZoneName\":\"zone\",\"pullZoneUrl\":null}]");

  // Deleting clears the password under both services.
  keyring.store(kLegacy, "hosting:" + a + ":password", "old-app-secret");
  // A password planted under kLegacy just before this call must also be gone afterwards, while
  // Bunny's entry under kCurrent is untouched.
  EXPECT_EQ(serve.value("hosting_delete", {{"id", a}}), nullptr);
  EXPECT_EQ(serve.value("hosting_list").size(), 1u);
  EXPECT_EQ(keyring.count(kCurrent, "hosting:" + a + ":password"), 0);
  EXPECT_EQ(keyring.count(kLegacy, "hosting:" + a + ":password"), 0);
  EXPECT_EQ(keyring.lookup(kCurrent, "hosting:" + b + ":password"), "bunny-access-key");
  // Deleting an unknown id is not an error and changes nothing, so the list still has one profile.
  EXPECT_EQ(serve.value("hosting_delete", {{"id", "no-such-id"}}), nullptr);
  EXPECT_EQ(serve.value("hosting_list").size(), 1u);
  // Neither "secret" (from Alpha's password) nor "access-key" (from Bunny's) may appear anywhere
  // in the file.
  EXPECT_EQ(read_file(profiles_file(home)).find("secret"), std::string::npos);
  EXPECT_EQ(read_file(profiles_file(home)).find("access-key"), std::string::npos);
}

TEST(HostingCommands, LegacyProfilesAreImportedOnce) {
  TempDir home;
  // Only the legacy file is seeded, and no keyring session is passed, so the import must work
  // without one.
  fs::create_directories(legacy_file(home).parent_path());
  const std::string legacy_text =
      R"([{"id":"l1","name":"Old FTP","host":"127.0.0.1","port":21,"username":"u","password":"plain-old","protocol":"ftp","useTls":true},)"
      R"({"id":"l2","name":"Old SFTP","host":"127.0.0.1","port":22,"username":"u","password":"","protocol":"sftp","sshKeyPath":"/k"}])";
  // l1 carries a plaintext password and useTls; l2 has an empty password, no useTls, and an
  // sshKeyPath.
  write_file(legacy_file(home), legacy_text);
  ServeProcess serve(app_env(home, nullptr));
  Json list = serve.value("hosting_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "l1");
  // The imported plaintext password is neither listed nor, as checked below, written to the new
  // file.
  EXPECT_EQ(list[0]["password"], "");
  EXPECT_EQ(list[0]["useTls"], true);
  EXPECT_EQ(list[1]["sshKeyPath"], "/k");
  const std::string imported = read_file(profiles_file(home));
  EXPECT_EQ(imported.find("password"), std::string::npos);
  // The import leaves the legacy file exactly as it was.
  EXPECT_EQ(read_file(legacy_file(home)), legacy_text);

  // Once hostings.json exists the legacy file is never read again.
  write_file(legacy_file(home), "not json");
  // Listing after the legacy file is corrupted still gives two profiles, and hostings.json is
  // unchanged.
  EXPECT_EQ(serve.value("hosting_list").size(), 2u);
  EXPECT_EQ(read_file(profiles_file(home)), imported);
}

TEST(HostingCommands, BrokenLegacyFileStopsEveryCommand) {
  TempDir home;
  fs::create_directories(legacy_file(home).parent_path());
  // "id":1 is an integer where a string is expected, so the legacy file fails to parse.
  write_file(legacy_file(home), "[{\"id\":1}]");
  ServeProcess serve(app_env(home, nullptr));
  // The error names the legacy path and the parser's message with its line and column, and every
  // hosting command answers this same text.
  const std::string expected = "Invalid hosting configuration " + legacy_file(home).string() +
                               ": invalid type: integer `1`, expected a string at line 1 column 8";
  EXPECT_EQ(serve.error("hosting_list"), expected);
  EXPECT_EQ(serve.error("hosting_save", {{"config", config("x", "X", "")}}), expected);
  EXPECT_EQ(serve.error("hosting_delete", {{"id", "x"}}), expected);
  // A failed import writes no profiles file.
  EXPECT_FALSE(fs::exists(profiles_file(home)));
}

// Without a session bus the password cannot be kept: the command fails with
// the keyring's text and the profiles file is as it was before the command.
TEST(HostingCommands, KeyringFailureRollsBackTheFile) {
  TempDir home;
  auto env = app_env(home, nullptr);
  // The bus address names a socket path that does not exist, so every keyring call fails.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
  ServeProcess serve(env);
  // An empty password needs no keyring, so this save succeeds and creates the file that each
  // failure below must leave unchanged.
  EXPECT_EQ(serve.value("hosting_save", {{"config", config("keep", "Kept", "")}}), nullptr);
  const std::string before = read_file(profiles_file(home));

  std::string err = serve.error("hosting_save", {{"config", config("new", "New", "typed-password")}});
  // rfind(prefix, 0) == 0 checks only the start, because the rest of the message comes from the
  // keyring layer.
  EXPECT_EQ(err.rfind("Store password failed: Couldn't access platform secure storage: ", 0), 0u) << err;
  EXPECT_EQ(read_file(profiles_file(home)), before);
  // An edit of an existing profile that carries a password fails as well, and the rename to
  // "Renamed" is not kept.
  err = serve.error("hosting_save", {{"config", config("keep", "Renamed", "typed-password")}});
  EXPECT_EQ(err.rfind("Store password failed: Couldn't access platform secure storage: ", 0), 0u) << err;
  EXPECT_EQ(read_file(profiles_file(home)), before);

  // Deleting also needs the keyring to clear the credential, so it fails and the profile stays
  // listed.
  err = serve.error("hosting_delete", {{"id", "keep"}});
  EXPECT_EQ(err.rfind("Delete hosting credential failed: Couldn't access platform secure storage: ", 0), 0u) << err;
  EXPECT_EQ(read_file(profiles_file(home)), before);
  EXPECT_EQ(serve.value("hosting_list").size(), 1u);
  EXPECT_EQ(before.find("typed-password"), std::string::npos);
}

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in seconds, as a double, on the steady clock.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Whether any file under `root` holds `text`.
bool found_on_disk(const fs::path& root, const std::string& text) {
  // Walks every entry below root and reads each regular file whole, in binary; it returns true at
  // the first file containing text.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
  }
  return false;
}

// A session bus that takes connections and never says a word: a listening
// socket that nobody accepts on.
struct SilentBus {
  // The socket is created in the member initializer, before the constructor body binds it;
  // SOCK_CLOEXEC keeps it out of child processes.
  TempDir dir{"quarn-silent-bus-"};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SilentBus() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "bus").string();
    // At most sizeof sun_path - 1 bytes are copied, so the zero left by addr{} ends the path; a
    // longer path would be cut short.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Connections complete in the kernel's backlog but are never accepted, so a client connects
    // and then waits for an answer that never comes.
    EXPECT_EQ(::listen(fd, 64), 0);
  }
  ~SilentBus() { ::close(fd); }
  std::string address() const { return "unix:path=" + (dir / "bus").string(); }
};

}  // namespace

// No Secret Service on the session bus: a password to keep fails at once,
// saying so, and lands in no file.
TEST(HostingCommands, NoKeyringServiceOnTheBusAnswersAtOnce) {
  SecretServiceSession bare_bus(false);
  TempDir home;
  ServeProcess serve(app_env(home, &bare_bus));
  EXPECT_EQ(serve.value("hosting_save", {{"config", config("keep", "Kept", "")}}), nullptr);
  const std::string before = read_file(profiles_file(home));
  const auto start = Clock::now();
  const std::string err = serve.error("hosting_save", {{"config", config("new", "New", "typed-password")}});
  // The failure must come within a second, not after a timeout.
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(err,
            "Store password failed: Couldn't access platform secure storage: No keyring service is running on this "
            "session: no program provides org.freedesktop.secrets on the session bus");
  EXPECT_EQ(read_file(profiles_file(home)), before);
  // The whole home tree is searched, so the password reached no file at all.
  EXPECT_FALSE(found_on_disk(home.path(), "typed-password"));
}

// A session bus that never answers: the keyring's calls run off the main
// thread and give up after their limit (2 s here), every other command is
// answered meanwhile, and while the call stays stuck the next ones fail at
// once (a connect then finds no saved password at once, too).
TEST(HostingCommands, SilentSessionBusNeverHoldsOtherCommands) {
  SilentBus bus;
  TempDir home;
  auto env = app_env(home, nullptr);
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  // The 2000 ms limit here is what makes the expected text say "within 2 seconds".
  env["QUARN_KEYRING_TIMEOUT_MS"] = "2000";
  ServeProcess serve(env);
  // An ftp profile with an empty password is saved without touching the bus.
  EXPECT_EQ(serve.value("hosting_save", {{"config", config("keep", "Kept", "", "ftp")}}), nullptr);
  const std::string before = read_file(profiles_file(home));
  const std::string expected =
      "Store password failed: Couldn't access platform secure storage: No keyring service is running on this "
      "session: nothing answered on the session bus within 2 seconds";

  auto start = Clock::now();
  // The stuck save runs on its own thread so that this thread can keep sending other commands
  // meanwhile.
  auto saving = std::async(std::launch::async,
                           [&] { return serve.invoke("hosting_save", {{"config", config("new", "New", "pw-1")}}); });
  // Five rounds of 200 ms cover about one second of the save's wait, and each fs_get_home must
  // come back within 0.5 s.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = Clock::now();
    EXPECT_EQ(serve.value("fs_get_home"), home.path().string());
    EXPECT_LT(seconds_since(asked), 0.5) << "fs_get_home waited";
  }
  const Json saved = saving.get();
  // The save must end near the 2 s limit: not before 1.9 s, and well before 4 s.
  EXPECT_GE(seconds_since(start), 1.9);
  EXPECT_LT(seconds_since(start), 4.0);
  EXPECT_EQ(saved["error"], expected) << saved;

  start = Clock::now();
  // While the first call is still stuck, the next save fails at once with the same text.
  EXPECT_EQ(serve.error("hosting_save", {{"config", config("new", "New", "pw-2")}}), expected);
  // This connect sends an empty password for profile "keep", so the saved one would have to come
  // from the keyring. That lookup also fails at once, giving "Password is not configured."
  const std::string connect = serve.error("ftp_connect", {{"hostingId", "keep"}, {"host", "127.0.0.1"}, {"port", 2222},
                                                          {"username", "deploy"}, {"password", ""}, {"useTls", false}});
  EXPECT_EQ(connect, "Password is not configured.");
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(read_file(profiles_file(home)), before);
  EXPECT_FALSE(found_on_disk(home.path(), "pw-1"));
}

// Two processes share one home and so one hostings.json. Each adds 15 profiles at the same time,
// and no save may drop another's.
TEST(HostingCommands, TwoProcessesSavingAtOnceLoseNothing) {
  auto& keyring = SecretServiceSession::shared();
  TempDir home;
  ServeProcess first(app_env(home, &keyring));
  ServeProcess second(app_env(home, &keyring));
  constexpr int kEach = 15;
  auto save_many = [&](ServeProcess& serve, const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      std::string id = prefix + std::to_string(i);
      // i % 3 == 0 gives passwords to i = 0, 3, 6, 9 and 12, so five profiles per process go
      // through the keyring.
      Json r = serve.invoke("hosting_save", {{"config", config(id, id, i % 3 == 0 ? "pw-" + id : "")}});
      // Returns the first reply that is not ok, dumped, so the failure shows in the EXPECT below.
      if (r.value("ok", false) != true) return r.dump();
    }
    return std::string();
  };
  auto one = std::async(std::launch::async, save_many, std::ref(first), "one-");
  auto two = std::async(std::launch::async, save_many, std::ref(second), "two-");
  EXPECT_EQ(one.get(), "");
  EXPECT_EQ(two.get(), "");

  std::set<std::string> ids;
  for (const auto& c : first.value("hosting_list")) ids.insert(c["id"].get<std::string>());
  // All 30 distinct ids are listed, so neither process overwrote the other's additions.
  EXPECT_EQ(ids.size(), 2u * kEach);
  EXPECT_EQ(second.value("hosting_list").size(), 2u * kEach);
  // i = 3 is a multiple of 3, so "two-3" was saved with "pw-two-3".
  EXPECT_EQ(keyring.lookup(kCurrent, "hosting:two-3:password"), "pw-two-3");
  EXPECT_EQ(read_file(profiles_file(home)).find("pw-"), std::string::npos);
}
