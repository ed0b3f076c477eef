// The profiles file: atomic writes, the lock, the legacy import, and the
// roll-back when the keyring step fails (the keyring step is stood in here;
// the real keyring is exercised by the integration tests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "models/hosting.h"
#include "services/config_store.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::models;
using namespace quarn::test;
namespace config_store = quarn::services::config_store;
namespace fs = std::filesystem;

namespace {

// Builds an FTP profile on a fixed local host and port. The username is derived from the id, and
// the password stays empty unless one is given.
HostingConfig profile(const std::string& id, const std::string& name, const std::string& password = "") {
  HostingConfig c;
  c.id = id;
  c.name = name;
  c.host = "127.0.0.1";
  c.port = 2121;
  c.username = "user-" + id;
  c.password = password;
  c.protocol = Protocol::Ftp;
  return c;
}

// Renders each profile as "id=name" in list order, so tests can compare order and duplicates at a
// glance.
std::vector<std::string> names(const std::vector<HostingConfig>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id + "=" + c.name);
  return out;
}

// rfind at position 0 is a prefix test: it reports any entry whose name starts with ".tmp", which
// the error texts below show as the temporary-file prefix.
bool has_temp_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".tmp", 0) == 0) return true;
  }
  return false;
}

// Points the data folder into a fresh temporary folder for one test.
class ProfileStore : public ::testing::Test {
 protected:
  // Remembers whether each variable was set and its value, then points both into the temporary
  // folder so the store resolves its data folder to data_dir().
  void SetUp() override {
    for (const char* k : {"HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(k);
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", (tmp_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
  }
  // Restores each saved value and unsets the variables that were absent at SetUp, so later tests
  // see the original environment.
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  fs::path data_dir() const { return tmp_ / "data" / "com.quarn.desktop"; }
  fs::path profiles() const { return data_dir() / "hostings.json"; }
  // The legacy file sits in a sibling folder under the same data root; the keyring test below
  // shows a command importing it when the current file is absent.
  fs::path legacy() const { return tmp_ / "data" / "com.morvane.vindo" / "hostings.json"; }

  TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Fails the test if it is called. Passing it asserts that a save does not reach the keyring, as
// with profiles whose password is empty.
const config_store::StorePassword kNoKeyring = [](const std::string&, const std::string&) {
  ADD_FAILURE() << "the keyring must not be touched";
};

}  // namespace

TEST_F(ProfileStore, WritesAtomicallyOwnerOnlyAndReadsBack) {
  fs::create_directories(data_dir());
  write_file(profiles(), "old");
  ::chmod(profiles().c_str(), 0644);
  std::vector<HostingConfig> list{profile("a", "A", "never-on-disk"), profile("b", "B")};
  // The old file holds "old" with mode 0644. After the write, the mode must be 0600 and no
  // temporary file may remain, so the file was replaced rather than rewritten in place.
  config_store::write_profiles(profiles(), list);

  std::vector<StoredHostingConfig> stored{to_stored(list[0]), to_stored(list[1])};
  // The file must equal the stored-form serialisation, and the first profile's password must never
  // appear in it.
  EXPECT_EQ(read_file(profiles()), write_stored_hostings(stored));
  EXPECT_EQ(read_file(profiles()).find("never-on-disk"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(profiles().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(has_temp_files(data_dir()));

  auto back = config_store::read_profiles(profiles());
  ASSERT_TRUE(back);
  // Reading back yields profiles without passwords, so the expected list drops the first password
  // before comparing. A missing file reads as an empty optional, not an error.
  list[0].password.clear();
  EXPECT_EQ(*back, list);
  EXPECT_FALSE(config_store::read_profiles(data_dir() / "missing.json"));
}

TEST_F(ProfileStore, FailuresNameTheStepAndLeaveNoTrace) {
  // The data folder cannot be made under a regular file.
  write_file(tmp_ / "data", "not a folder");
  // A regular file where the data folder belongs makes path resolution fail with the OS error.
  // Once it is removed, resolving creates the folder and returns profiles().
  EXPECT_EQ(error_of([] { config_store::hostings_path(); }),
            "Open hosting configuration directory: Not a directory (os error 20)");
  fs::remove(tmp_ / "data");
  fs::path path = config_store::hostings_path();
  EXPECT_EQ(path, profiles());

  // A bare file name with no parent folder is rejected with its own message.
  EXPECT_EQ(error_of([] { config_store::write_profiles("hostings.json", {}); }), "Invalid profile path");
  std::string missing_dir = error_of([&] { config_store::write_profiles(tmp_ / "gone" / "hostings.json", {}); });
  // The temporary file is made in the target's parent folder, so a missing parent fails at that
  // step, naming a random six-character suffix.
  EXPECT_TRUE(std::regex_match(missing_dir, std::regex("Create temporary profiles: No such file or directory \\(os "
                                                        "error 2\\) at path \".*/gone/\\.tmp[A-Za-z0-9]{6}\"")))
      << missing_dir;

  // Publishing onto a folder fails; the temporary file is removed.
  fs::create_directories(data_dir() / "as-folder.json" / "inside");
  EXPECT_EQ(error_of([&] { config_store::write_profiles(data_dir() / "as-folder.json", {}); }),
            "Publish hosting profiles: Is a directory (os error 21)");
  EXPECT_FALSE(has_temp_files(data_dir()));

  fs::create_directories(profiles());
  EXPECT_EQ(error_of([&] { config_store::read_profiles(profiles()); }),
            "Read " + profiles().string() + ": Is a directory (os error 21)");
  fs::remove(profiles());

  write_file(profiles(), "[{\"id\":\"a\"}]");
  // An entry without "name" fails parsing with the file path and position. save_hosting must then
  // fail too and leave the text byte for byte.
  EXPECT_EQ(error_of([] { config_store::load_hostings(); }),
            "Invalid hosting configuration " + profiles().string() + ": missing field `name` at line 1 column 11");
  // No command overwrites a file it cannot read.
  EXPECT_NE(error_of([] { config_store::save_hosting(profile("x", "X"), kNoKeyring); }), "(no error)");
  EXPECT_EQ(read_file(profiles()), "[{\"id\":\"a\"}]");
  fs::remove(profiles());

  fs::remove(data_dir() / "hostings.lock");
  fs::create_directories(data_dir() / "hostings.lock");
  // A directory at the lock path makes opening the lock fail.
  EXPECT_EQ(error_of([&] { config_store::lock_profiles(profiles()); }),
            "Open profile lock: Is a directory (os error 21)");
}

TEST_F(ProfileStore, SaveReplacesFirstMatchInPlaceAndDeleteRemovesAll) {
  // Nothing on disk: listing creates the folder and the lock, not the file.
  EXPECT_TRUE(config_store::load_hostings().empty());
  EXPECT_FALSE(fs::exists(profiles()));
  EXPECT_TRUE(fs::exists(data_dir() / "hostings.lock"));

  config_store::save_hosting(profile("a", "A"), kNoKeyring);
  config_store::save_hosting(profile("b", "B"), kNoKeyring);
  // Writing directly bypasses save_hosting and produces a duplicate id "a", so the next save shows
  // that only the first match is replaced.
  config_store::write_profiles(profiles(), {profile("a", "A"), profile("b", "B"), profile("a", "A2")});

  std::vector<std::pair<std::string, std::string>> stored;
  config_store::StorePassword remember = [&](const std::string& id, const std::string& pw) {
    stored.emplace_back(id, pw);
  };
  // Editing "a" replaces only the first "a", in its place, and "c" is appended. Only the save
  // carrying a password calls the hook.
  config_store::save_hosting(profile("a", "A-edited", "pw"), remember);
  config_store::save_hosting(profile("c", "C"), remember);
  EXPECT_EQ(names(config_store::load_hostings()),
            (std::vector<std::string>{"a=A-edited", "b=B", "a=A2", "c=C"}));
  EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{{"a", "pw"}}));

  std::vector<std::string> cleared;
  // Deleting removes every entry with the id. The clear hook runs even when nothing matched, as
  // "nobody" shows.
  config_store::delete_hosting("a", [&](const std::string& id) { cleared.push_back(id); });
  config_store::delete_hosting("nobody", [&](const std::string& id) { cleared.push_back(id); });
  EXPECT_EQ(names(config_store::load_hostings()), (std::vector<std::string>{"b=B", "c=C"}));
  EXPECT_EQ(cleared, (std::vector<std::string>{"a", "nobody"}));
}

TEST_F(ProfileStore, DeleteOnAFreshInstallationWritesAnEmptyList) {
  config_store::delete_hosting("nobody", [](const std::string&) {});
  // With no file and nothing to delete, the store still writes an empty JSON array.
  EXPECT_EQ(read_file(profiles()), "[]");
}

TEST_F(ProfileStore, KeyringFailureRestoresTheListAsLoaded) {
  // The legacy list is imported by the failing command itself; the restored
  // file holds the imported profiles.
  fs::create_directories(legacy().parent_path());
  const std::string legacy_text =
      R"([{"id":"old","name":"Old","host":"h","port":21,"username":"u","password":"legacy-pw","protocol":"ftp"}])";
  write_file(legacy(), legacy_text);
  auto refuse = [](const std::string&, const std::string&) { throw Error("Store password failed: no keyring"); };
  // The save first imports the legacy list, then fails in the hook. The file is rolled back to the
  // imported list, without the new profile and without passwords, and the legacy file is left as
  // it was.
  EXPECT_EQ(error_of([&] { config_store::save_hosting(profile("new", "New", "pw"), refuse); }),
            "Store password failed: no keyring");
  EXPECT_EQ(names(config_store::load_hostings()), (std::vector<std::string>{"old=Old"}));
  const std::string restored = read_file(profiles());
  EXPECT_EQ(restored.find("password"), std::string::npos);
  EXPECT_EQ(read_file(legacy()), legacy_text);

  EXPECT_EQ(error_of([&] {
              config_store::delete_hosting("old", [](const std::string&) { throw Error("Delete failed: locked"); });
            }),
            "Delete failed: locked");
  // A failing clear hook on delete also restores the file byte for byte.
  EXPECT_EQ(read_file(profiles()), restored);

  // When even the restore fails, both failures are named.
  std::string both = error_of([&] {
    config_store::save_hosting(profile("new", "New", "pw"), [&](const std::string&, const std::string&) {
      // Moving the data folder away inside the hook makes the restore fail at its temporary-file
      // step, so the error joins both messages.
      fs::rename(data_dir(), tmp_ / "moved-away");
      throw Error("Store password failed: no keyring");
    });
  });
  EXPECT_TRUE(std::regex_match(both, std::regex("Store password failed: no keyring\\. Could not restore the previous "
                                                "profiles: Create temporary profiles: No such file or directory "
                                                "\\(os error 2\\) at path \".*\\.tmp[A-Za-z0-9]{6}\"")))
      << both;
}

TEST_F(ProfileStore, LockIsExclusiveBetweenHolders) {
  fs::path path = config_store::hostings_path();
  std::atomic<bool> second_has_it{false};
  // The first lock is held in an optional so that reset() can release it at a chosen moment.
  std::optional<config_store::ProfileLock> first(config_store::lock_profiles(path));
  std::thread waiter([&] {
    config_store::ProfileLock second = config_store::lock_profiles(path);
    second_has_it = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // After 150 ms the waiter must still be blocked. Releasing the first lock lets it acquire and
  // finish, so join returns.
  EXPECT_FALSE(second_has_it);
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_has_it);
}
