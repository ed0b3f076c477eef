// The credential store against a real Secret Service (gnome-keyring on a
// private session bus), and without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <filesystem>

#include "platform/keyring.h"
#include "services/config_store.h"
#include "services/credential_store.h"
#include "support/secret_service.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
namespace creds = quarn::services::credential_store;
namespace fs = std::filesystem;

namespace {

// The service name that the store writes items under.
constexpr const char* kCurrent = "com.quarn.desktop";
// The second service name, which the store reads from when the current item is absent and clears
// on delete.
constexpr const char* kLegacy = "com.morvane.vindo";

// Fresh ids keep items from different tests apart in the one shared keyring.
std::string fresh_id() { return new_uuid_v4(); }

class CredentialStore : public ::testing::Test {
 protected:
  // Every test of this fixture uses the same Secret Service session.
  SecretServiceSession& keyring = SecretServiceSession::shared();
};

}  // namespace

TEST_F(CredentialStore, HostingPasswordsAreKeyringItems) {
  const std::string id = fresh_id();
  // Items are addressed by service and account; a hosting password's account is
  // "hosting:<id>:password".
  const std::string account = "hosting:" + id + ":password";
  EXPECT_FALSE(creds::load_hosting_password(id));

  creds::store_hosting_password(id, "first");
  // The second store replaces the first; the count of 1 shows it did not add a second item. The
  // non-ASCII text comes back unchanged.
  creds::store_hosting_password(id, "second ž");
  EXPECT_EQ(keyring.count(kCurrent, account), 1);
  EXPECT_EQ(keyring.lookup(kCurrent, account), "second ž");
  EXPECT_EQ(creds::load_hosting_password(id), "second ž");
  // Storing writes under the current service only.
  EXPECT_EQ(keyring.count(kLegacy, account), 0);

  // An item written by another program under the same two attributes is
  // found and updated in place.
  const std::string other = fresh_id();
  // Written straight into the keyring, not through the store, yet the store finds it and later
  // replaces it in place.
  keyring.store(kCurrent, "hosting:" + other + ":password", "from-elsewhere");
  EXPECT_EQ(creds::load_hosting_password(other), "from-elsewhere");
  creds::store_hosting_password(other, "replaced");
  EXPECT_EQ(keyring.count(kCurrent, "hosting:" + other + ":password"), 1);
  EXPECT_EQ(creds::load_hosting_password(other), "replaced");

  // Deleting clears both services; nothing to delete is fine.
  keyring.store(kLegacy, account, "legacy");
  creds::delete_hosting_password(id);
  EXPECT_EQ(keyring.count(kCurrent, account), 0);
  EXPECT_EQ(keyring.count(kLegacy, account), 0);
  // A second delete, with nothing left to delete, must not throw.
  EXPECT_NO_THROW(creds::delete_hosting_password(id));
  EXPECT_FALSE(creds::load_hosting_password(id));
}

TEST_F(CredentialStore, LegacyPasswordIsCopiedForwardOnFirstRead) {
  const std::string id = fresh_id();
  const std::string account = "hosting:" + id + ":password";
  // Only the legacy service holds the item. The first load copies it to the current service and
  // leaves the legacy item in place.
  keyring.store(kLegacy, account, "from-former-app");
  EXPECT_EQ(creds::load_hosting_password(id), "from-former-app");
  EXPECT_EQ(keyring.lookup(kCurrent, account), "from-former-app");
  EXPECT_EQ(keyring.lookup(kLegacy, account), "from-former-app");

  // A current item, even an empty one, wins over the legacy one.
  const std::string empty_id = fresh_id();
  keyring.store(kLegacy, "hosting:" + empty_id + ":password", "legacy");
  // The current item exists with an empty value, and the load answers "" rather than falling back
  // to the legacy value.
  creds::store_hosting_password(empty_id, "");
  EXPECT_EQ(creds::load_hosting_password(empty_id), "");
}

TEST_F(CredentialStore, AiKeysAndSecretsThatAreNotText) {
  const std::string provider = "openai-" + fresh_id();
  EXPECT_FALSE(creds::load_ai_api_key(provider));
  EXPECT_NO_THROW(creds::delete_ai_api_key(provider));
  creds::store_ai_api_key(provider, "sk-test");
  // An AI key's account is "ai:<provider>:api_key".
  EXPECT_EQ(keyring.lookup(kCurrent, "ai:" + provider + ":api_key"), "sk-test");
  EXPECT_EQ(creds::load_ai_api_key(provider), "sk-test");
  creds::delete_ai_api_key(provider);
  EXPECT_FALSE(creds::load_ai_api_key(provider));
  EXPECT_EQ(keyring.count(kCurrent, "ai:" + provider + ":api_key"), 0);

  // Bytes are written through the platform layer directly, and the store's load answers none
  // rather than returning them.
  platform::keyring::store_secret(kCurrent, "ai:" + provider + ":api_key", std::string("\xff\xfe", 2));
  EXPECT_FALSE(creds::load_ai_api_key(provider));
  // An id that cannot form an item address is refused, never truncated.
  EXPECT_EQ(error_of([] { creds::store_hosting_password(std::string("a\0b", 3), "x"); }).rfind(
                "Store password failed: Keyring error: ", 0),
            0u);
  // For AI keys the address failure is answered as it is.
  EXPECT_EQ(error_of([] { creds::store_ai_api_key(std::string("a\0b", 3), "k"); }).rfind("Keyring error: ", 0), 0u);
  // The delete's address failure also carries no "Delete AI API key failed" prefix, unlike the
  // unavailable-keyring failures further down.
  EXPECT_EQ(error_of([] { creds::delete_ai_api_key(std::string("a\0b", 3)); }).rfind("Keyring error: ", 0), 0u);
}

TEST_F(CredentialStore, MatchingPasswordNeedsTheSameServerAndUser) {
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const std::string id = fresh_id();
  models::HostingConfig c;
  c.id = id;
  c.name = "n";
  c.host = "127.0.0.1";
  c.port = 2222;
  c.username = "deploy";
  c.password = "matching-secret";
  c.protocol = models::Protocol::Sftp;
  services::config_store::save_hosting(c);
  namespace profiles = services::config_store;
  EXPECT_EQ(profiles::load_matching_hosting_password(id, "127.0.0.1", 2222, "deploy"), "matching-secret");
  EXPECT_FALSE(profiles::load_matching_hosting_password(id, "127.0.0.2", 2222, "deploy"));
  EXPECT_FALSE(profiles::load_matching_hosting_password(id, "127.0.0.1", 22, "deploy"));
  EXPECT_FALSE(profiles::load_matching_hosting_password(id, "127.0.0.1", 2222, "root"));
  EXPECT_FALSE(profiles::load_matching_hosting_password(fresh_id(), "127.0.0.1", 2222, "deploy"));
  ::unsetenv("XDG_DATA_HOME");
}

// Without a reachable or unlocked Secret Service every store and delete fails
// with the "Couldn't access" text, loads answer none, and nothing lands on disk. The
// checks run in a fresh copy of this program, whose keyring connection has
// never seen a working bus.
TEST(CredentialStoreWithoutKeyring, FailsClearlyAndNeverFallsBack) {
  // The parent run leaves this variable unset. It re-runs this binary with the variable set to "1"
  // or "locked", and each child runs one of the branches below.
  const char* child = std::getenv("QUARN_TEST_KEYRING_CHILD");
  const std::string unavailable = "Couldn't access platform secure storage: ";
  if (child && std::string(child) == "locked") {
    // The item exists, but the keyring is locked and cannot be unlocked here.
    EXPECT_FALSE(creds::load_hosting_password("locked"));
    EXPECT_EQ(error_of([] { creds::store_hosting_password("locked", "pw"); })
                  .rfind("Store password failed: " + unavailable, 0),
              0u);
    EXPECT_EQ(error_of([] { creds::delete_hosting_password("locked"); })
                  .rfind("Delete hosting credential failed: " + unavailable, 0),
              0u);
    // The printed error is what the parent searches for the case's detail text.
    std::cout << "child error: " << error_of([] { creds::store_ai_api_key("openai", "k"); }) << "\n";
    return;
  }
  if (child) {
    EXPECT_EQ(error_of([] { creds::store_hosting_password("h", "pw"); }).rfind("Store password failed: " + unavailable, 0),
              0u);
    EXPECT_EQ(error_of([] { creds::delete_hosting_password("h"); })
                  .rfind("Delete hosting credential failed: " + unavailable, 0),
              0u);
    EXPECT_EQ(error_of([] { creds::store_ai_api_key("openai", "k"); }).rfind("Store AI API key failed: " + unavailable, 0),
              0u);
    EXPECT_EQ(error_of([] { creds::delete_ai_api_key("openai"); }).rfind("Delete AI API key failed: " + unavailable, 0),
              0u);
    EXPECT_FALSE(creds::load_hosting_password("h"));
    EXPECT_FALSE(creds::load_ai_api_key("openai"));
    // A store error is printed for the parent to search for the case's detail text.
    std::cout << "child error: " << error_of([] { creds::store_hosting_password("h", "pw"); }) << "\n";
    return;
  }
  // On Linux, /proc/self/exe links to the running binary, which is re-run as the child.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  TempDir home;
  // A bus with no Secret Service on it, and a keyring that holds an item and is then locked, give
  // the second and third cases.
  SecretServiceSession bare_bus(false);
  SecretServiceSession locked;
  locked.store(kCurrent, "hosting:locked:password", "kept");
  locked.lock();
  struct Case {
    const char* what;
    const char* mode;
    std::string address;
    const char* detail;
  } cases[] = {
      {"no session bus", "1", "unix:path=" + (home.path() / "no-bus").string(), "Could not connect"},
      {"bus without a Secret Service", "1", bare_bus.bus_address(), "org.freedesktop.secrets"},
      {"locked keyring", "locked", locked.bus_address(), "locked"},
  };
  for (const auto& c : cases) {
    // The filter limits the child to this test. Home, data and runtime folders point into the
    // temporary home, and the bus address is the case's.
    auto r = run_program({self.string(), "--gtest_filter=CredentialStoreWithoutKeyring.*"},
                         {{"QUARN_TEST_KEYRING_CHILD", c.mode},
                          {"DBUS_SESSION_BUS_ADDRESS", c.address},
                          {"HOME", home.path().string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_RUNTIME_DIR", home.path().string()}});
    // Status 0 means all of the child's expectations passed.
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.detail), std::string::npos) << c.what << "\n" << r.out;
    // Either nothing was written under the temporary home, or no data folder exists there, so no
    // secret fell back to disk.
    EXPECT_TRUE(fs::is_empty(home.path()) || !fs::exists(home.path() / "data")) << c.what;
  }
}
