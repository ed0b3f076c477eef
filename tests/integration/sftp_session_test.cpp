// The SFTP session against a real OpenSSH server: host-key trust, logins,
// reconnects, listing, single operations and streaming transfers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
using services::SftpSession;
namespace fs = std::filesystem;

namespace {

std::string sha256_hex(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  char out[65];
  for (int i = 0; i < 32; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  secure_random(s.data(), n);
  return s;
}

// One shared server per test program run keeps the suite fast; tests that
// stop or re-key it use their own.
SshdServer& shared_server() {
  static SshdServer server;
  return server;
}

class SftpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    fs::create_directories(home_.path() / ".ssh");
  }
  fs::path pin_path(const SshdServer& s, const std::string& host = "127.0.0.1") const {
    return home_.path() / "data/com.quarn.desktop/ssh-host-keys" /
           sha256_hex(services::host_identity(host, s.port()));
  }
  void write_known_hosts(const std::string& text) { write_file(home_.path() / ".ssh/known_hosts", text); }
  std::unique_ptr<SftpSession> login(SshdServer& s, const std::optional<std::string>& approved) {
    return SftpSession::connect("127.0.0.1", s.port(), sftp_test_user().name, sftp_test_user().password,
                                sftp_test_user().key, approved);
  }
  // A session on the shared server with its key pinned.
  std::unique_ptr<SftpSession> trusted_session() {
    auto& s = shared_server();
    return login(s, s.fingerprint());
  }
  // A fresh folder below the server's root, owned by the test account.
  std::string remote_dir() {
    fs::path p = shared_server().remote_root() / ("t-" + random_alnum(8));
    fs::create_directory(p);
    chown(p.c_str(), sftp_test_user().uid, sftp_test_user().gid);
    return p.string();
  }
  TempDir home_;
};

}  // namespace

TEST(SftpFingerprint, MatchesOpenSshAndIdentityLowerCasesAsciiOnly) {
  auto& s = shared_server();
  // Our fingerprint of the key blob equals what ssh-keygen shows for it.
  std::string pub = read_file(fs::path(s.plain_key().string() + ".pub"));
  std::string b64 = pub.substr(pub.find(' ') + 1);
  b64 = b64.substr(0, b64.find(' '));
  std::string blob(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  blob.resize(static_cast<size_t>(n) - std::count(b64.begin(), b64.end(), '='));
  std::istringstream keygen(run_shell("ssh-keygen -l -E sha256 -f " + s.plain_key().string() + ".pub"));
  std::string bits, expected;
  keygen >> bits >> expected;
  EXPECT_EQ(services::host_key_fingerprint(blob), expected);
  EXPECT_EQ(s.fingerprint().size(), 50u);
  EXPECT_EQ(services::host_identity("ExAmPle.COM", 2222), "[example.com]:2222");
  EXPECT_EQ(services::host_identity("\xC3\x84X", 22), "[\xC3\x84x]:22");
}

TEST_F(SftpSessionTest, TrustDecisions) {
  auto& s = shared_server();
  const std::string fp = s.fingerprint();
  const std::string id = services::host_identity("127.0.0.1", s.port());
  const std::string changed = "SSH host key changed for " + id +
                              ". Expected host identity could not be verified. Presented " + fp;
  const std::string marker = "QUARN_SSH_UNKNOWN " + fp;
  const std::string other_key = read_file(fs::path(s.plain_key().string() + ".pub"));
  TempDir keys;
  run_shell("ssh-keygen -q -t ecdsa -N '' -f " + (keys / "ecdsa").string());
  const std::string ecdsa_key = read_file(keys / "ecdsa.pub");
  const std::string bracket = "[127.0.0.1]:" + std::to_string(s.port()) + " ";

  struct Case {
    const char* name;
    std::optional<std::string> pin;
    std::optional<std::string> known_hosts;
    std::optional<std::string> approved;
    std::string expected_error;  // empty: connects; ending in '*': prefix
    bool pinned_after;
  } cases[] = {
      {"unknown", {}, {}, {}, marker, false},
      {"approved pins", {}, {}, fp, "", true},
      {"other approval asks again", {}, {}, std::string("SHA256:") + std::string(43, 'A'), marker, false},
      {"pinned", fp, {}, {}, "", true},
      {"pin differs", std::string("SHA256:") + std::string(43, 'B'), {}, fp, changed, true},
      {"pin with line end", fp + "\n", {}, fp, changed, true},
      {"known_hosts plain", {}, s.known_hosts_entry(false), {}, "", false},
      {"known_hosts hashed", {}, s.known_hosts_entry(true), fp, "", false},
      {"known_hosts other key", {}, bracket + other_key, fp, changed, false},
      {"known_hosts other key type", {}, bracket + ecdsa_key, fp, changed, false},
      {"pinned but known_hosts differs", fp, bracket + other_key, {}, changed, true},
      {"bare host entry on another port", {}, "127.0.0.1 " + other_key, {}, marker, false},
      {"unparsable known_hosts", fp, std::string("garbage\n"), {}, "Read SSH known_hosts: *", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() / "data");
    fs::remove(home_.path() / ".ssh/known_hosts");
    if (c.pin) {
      fs::create_directories(pin_path(s).parent_path());
      write_file(pin_path(s), *c.pin);
    }
    if (c.known_hosts) write_known_hosts(*c.known_hosts);
    std::string err = error_of([&] { login(s, c.approved); });
    if (!c.expected_error.empty() && c.expected_error.back() == '*') {
      EXPECT_TRUE(starts_with(err, c.expected_error.substr(0, c.expected_error.size() - 1))) << err;
    } else {
      EXPECT_EQ(err, c.expected_error);
    }
    EXPECT_EQ(fs::exists(pin_path(s)), c.pinned_after);
    if (c.pin) {
      EXPECT_EQ(read_file(pin_path(s)), *c.pin);  // never rewritten
    }
  }
  // A fresh pin holds the fingerprint alone, owner-only.
  fs::remove_all(home_.path() / "data");
  fs::remove(home_.path() / ".ssh/known_hosts");
  login(s, fp);
  EXPECT_EQ(read_file(pin_path(s)), fp);
  EXPECT_EQ(fs::status(pin_path(s)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::directory_iterator(pin_path(s).parent_path()) == fs::directory_iterator(), false);
  int files = 0;
  for (auto& e : fs::directory_iterator(pin_path(s).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left behind
}

TEST_F(SftpSessionTest, HostNameCaseAndEveryResolvedAddress) {
  auto& s = shared_server();
  // "localhost" may resolve to ::1 first, where nothing listens.
  write_known_hosts("[localhost]:" + std::to_string(s.port()) + " " +
                    s.known_hosts_entry(false).substr(s.known_hosts_entry(false).find(' ') + 1));
  auto session = SftpSession::connect("LocalHost", s.port(), sftp_test_user().name, sftp_test_user().password,
                                      sftp_test_user().key, std::nullopt);
  EXPECT_EQ(session->host(), "LocalHost");
  EXPECT_FALSE(fs::exists(home_.path() / "data"));  // trusted through known_hosts: nothing pinned
}

TEST_F(SftpSessionTest, ConcurrentApprovalsLeaveOnePin) {
  auto& s = shared_server();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      try {
        login(s, s.fingerprint());
        ++ok;
      } catch (const Error&) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  int files = 0;
  for (auto& e : fs::directory_iterator(pin_path(s).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(SftpSessionTest, Logins) {
  auto& s = shared_server();
  const auto& user = sftp_test_user();
  const auto& keys = client_keys();
  fs::copy_file(s.plain_key(), home_.path() / "id_home");
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string> key;
    const char* error_prefix;  // nullptr: logs in
  } cases[] = {
      {"password", user.password, {}, nullptr},
      {"wrong password", "nope", {}, "SSH auth failed: [Session(-18)] "},
      {"key without passphrase", "", s.plain_key().string(), nullptr},
      {"key with passphrase", SshdServer::kPassphrase, s.locked_key().string(), nullptr},
      {"RSA key, OpenSSH format", "", keys.rsa.string(), nullptr},
      {"RSA key, PEM format", "", keys.rsa_pem.string(), nullptr},
      {"RSA key with passphrase", SshdServer::kPassphrase, keys.rsa_locked.string(), nullptr},
      {"ECDSA key", "", keys.ecdsa.string(), nullptr},
      {"locked key without passphrase", "", s.locked_key().string(), "SSH key auth failed: [Session("},
      {"wrong passphrase", "wrong", s.locked_key().string(), "SSH key auth failed: [Session("},
      {"RSA key, wrong passphrase", "wrong", keys.rsa_locked.string(), "SSH key auth failed: [Session(-16)] "},
      {"key the server does not know", "", keys.stranger.string(), "SSH key auth failed: [Session(-18)] "},
      {"key under ~/", "", std::string("~/id_home"), nullptr},
      {"~user is not expanded", "", std::string("~root/id_home"), "SSH key auth failed: "},
      {"empty key path", user.password, std::string(""), "SSH key auth failed: "},
  };
  const std::string no_passwords = password_login_unavailable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.key && !c.error_prefix && !no_passwords.empty()) {
      std::cout << "skipped \"" << c.name << "\": " << no_passwords << "\n";
      continue;
    }
    std::string err = error_of([&] {
      SftpSession::connect("127.0.0.1", s.port(), user.name, c.password, c.key, s.fingerprint());
    });
    if (c.error_prefix) {
      EXPECT_TRUE(starts_with(err, c.error_prefix)) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_TRUE(starts_with(error_of([&] {
                            SftpSession::connect("127.0.0.1", free_loopback_port(), user.name, "x", {}, {});
                          }),
                          "TCP connect failed: "));
}

// Servers that offer one host-key type each, or all three: the marker shows
// the key the connection really presented, and that key, once pinned, is the
// one found again on reconnect.
TEST_F(SftpSessionTest, EveryCommonHostKeyType) {
  const auto& user = sftp_test_user();
  struct Case {
    std::vector<std::string> types;
    const char* presented;  // by default, without a known_hosts entry
  } cases[] = {
      {{"rsa"}, "rsa"},
      {{"ecdsa"}, "ecdsa"},
      {{"ed25519"}, "ed25519"},
      {{"rsa", "ecdsa", "ed25519"}, "ed25519"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types.size() == 1 ? c.types[0] : "all three");
    fs::remove_all(home_.path() / "data");
    fs::remove(home_.path() / ".ssh/known_hosts");
    SshdServer server(SshdOptions{c.types, ""});
    const std::string fp = server.fingerprint(c.presented);
    EXPECT_EQ(error_of([&] { login(server, std::nullopt); }), "QUARN_SSH_UNKNOWN " + fp);
    auto session = login(server, fp);
    EXPECT_EQ(read_file(pin_path(server)), fp);
    session->reconnect();
    EXPECT_NO_THROW(session->list_dir("/"));
    EXPECT_NO_THROW(login(server, std::nullopt));
    if (c.types.size() > 1) {
      // A known_hosts entry of another type makes the connection ask for
      // that type first, as OpenSSH does, so it matches instead of reading
      // as a changed key.
      fs::remove_all(home_.path() / "data");
      write_known_hosts(server.known_hosts_entry(false, "rsa"));
      EXPECT_NO_THROW(SftpSession::connect("127.0.0.1", server.port(), user.name, user.password, user.key,
                                           std::nullopt));
      EXPECT_FALSE(fs::exists(pin_path(server)));
    }
  }
}

TEST_F(SftpSessionTest, ReconnectsAfterTheConnectionDrops) {
  SshdServer server;
  auto session = login(server, server.fingerprint());
  EXPECT_NO_THROW(session->list_dir("/"));
  server.stop();
  EXPECT_TRUE(starts_with(error_of([&] { session->list_dir("/"); }), "TCP reconnect failed: ")) ;
  EXPECT_FALSE(session->file_mtime("/").has_value());  // never an error
  server.start();
  EXPECT_NO_THROW(session->list_dir("/"));
  // A forgotten pin makes the reconnect ask again; a new host key is refused.
  server.stop();
  fs::remove(pin_path(server));
  server.start();
  EXPECT_EQ(error_of([&] { session->list_dir("/"); }), "QUARN_SSH_UNKNOWN " + server.fingerprint());
  const std::string old_fp = server.fingerprint();
  login(server, old_fp);  // pins again
  server.stop();
  server.start(/*new_host_key=*/true);
  EXPECT_EQ(error_of([&] { session->list_dir("/"); }),
            "SSH host key changed for " + services::host_identity("127.0.0.1", server.port()) +
                ". Expected host identity could not be verified. Presented " + server.fingerprint());
  EXPECT_EQ(error_of([&] { login(server, server.fingerprint()); }),
            "SSH host key changed for " + services::host_identity("127.0.0.1", server.port()) +
                ". Expected host identity could not be verified. Presented " + server.fingerprint());
  EXPECT_EQ(read_file(pin_path(server)), old_fp);
}

TEST_F(SftpSessionTest, ListingBuildsItemsAndRefusesBadNames) {
  auto session = trusted_session();
  const std::string dir = remote_dir();
  write_file(fs::path(dir) / "file.txt", "hello");
  fs::create_directory(fs::path(dir) / "sub");
  fs::create_directory_symlink("sub", fs::path(dir) / "link-to-sub");
  fs::create_symlink("missing", fs::path(dir) / "dangling");
  mkfifo((dir + "/pipe").c_str(), 0644);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  utimensat(AT_FDCWD, (dir + "/file.txt").c_str(), times, AT_SYMLINK_NOFOLLOW);
  chmod((dir + "/file.txt").c_str(), 0640);

  auto items = session->list_dir(dir);
  std::map<std::string, models::FileItem> by_name;
  for (auto& i : items) by_name[i.name] = i;
  ASSERT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name.count("."), 0u);
  const auto& f = by_name["file.txt"];
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.modified, "2023-11-14 22:13");
  EXPECT_EQ(f.permissions, "100640");
  EXPECT_EQ(f.is_symlink, false);
  EXPECT_FALSE(f.is_directory);
  // Written by this process: its owner is this process's user.
  EXPECT_EQ(f.revision, "1700000000:Some(5):Some(33184):Some(" + std::to_string(::geteuid()) + ")");
  EXPECT_TRUE(by_name["sub"].is_directory);
  EXPECT_EQ(by_name["link-to-sub"].is_symlink, true);
  EXPECT_FALSE(by_name["link-to-sub"].is_directory);
  EXPECT_EQ(by_name["pipe"].is_symlink, std::nullopt);
  EXPECT_EQ(by_name["pipe"].permissions->substr(0, 2), "10");

  EXPECT_TRUE(session->exists(dir + "/dangling"));
  EXPECT_FALSE(session->exists(dir + "/nothing"));
  EXPECT_EQ(session->file_mtime(dir + "/file.txt"), 1700000000u);
  EXPECT_FALSE(session->file_mtime(dir + "/nothing").has_value());
  EXPECT_TRUE(starts_with(error_of([&] { session->list_dir(dir + "/nothing"); }),
                          "SFTP readdir failed: [SFTP(2)] no such file"));

  // A name is checked as a whole: one bad entry fails the whole listing.
  write_file(fs::path(dir) / "bad\nname", "");
  EXPECT_EQ(error_of([&] { session->list_dir(dir); }), "Invalid remote entry name: bad\nname");
  fs::remove(fs::path(dir) / "bad\nname");
  write_file(fs::path(dir) / "\xff", "");
  EXPECT_EQ(error_of([&] { session->list_dir(dir); }), "SFTP entry name is not valid UTF-8");
}

TEST_F(SftpSessionTest, SingleOperations) {
  auto session = trusted_session();
  const std::string dir = remote_dir();
  session->mkdir_p(dir + "//a/b/");
  EXPECT_TRUE(fs::is_directory(dir + "/a/b"));
  session->mkdir_p("");
  session->mkdir_p("///");
  write_file(fs::path(dir) / "file", "x");
  fs::create_directory_symlink("a", fs::path(dir) / "link");
  EXPECT_TRUE(starts_with(error_of([&] { session->mkdir_p(dir + "/file/c"); }),
                          "Create remote directory " + dir + "/file: "));
  EXPECT_TRUE(starts_with(error_of([&] { session->mkdir_p(dir + "/link/c"); }),
                          "Create remote directory " + dir + "/link: "));
  EXPECT_TRUE(starts_with(error_of([&] { session->mkdir(dir + "/a"); }), "SFTP mkdir failed: [SFTP("));

  write_file(fs::path(dir) / "other", "y");
  EXPECT_TRUE(starts_with(error_of([&] { session->rename_no_replace(dir + "/file", dir + "/other"); }),
                          "Rename without replacement failed: "));
  EXPECT_EQ(read_file(fs::path(dir) / "other"), "y");
  session->rename_no_replace(dir + "/file", dir + "/moved");
  EXPECT_EQ(read_file(fs::path(dir) / "moved"), "x");

  EXPECT_TRUE(starts_with(error_of([&] { session->delete_dir(dir + "/a"); }), "SFTP rmdir failed: [SFTP("));
  session->delete_dir(dir + "/a/b");
  session->delete_file(dir + "/moved");
  EXPECT_EQ(error_of([&] { session->delete_file(dir + "/moved"); }), "SFTP delete failed: [SFTP(2)] no such file");
}

TEST_F(SftpSessionTest, StreamingTransfers) {
  auto session = trusted_session();
  const std::string dir = remote_dir();
  TempDir local;
  // Large enough that the upload spreads over several channels.
  const std::string data = random_bytes(17 * 1024 * 1024 + 123);
  write_file(local / "big", data);

  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto record = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
  session->upload_with_progress((local / "big").string(), dir + "/big", record);
  EXPECT_EQ(read_file(fs::path(dir) / "big"), data);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, uint64_t{data.size()}));
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t{data.size()}, uint64_t{data.size()}));

  calls.clear();
  session->download_with_progress(dir + "/big", (local / "back").string(), record);
  EXPECT_EQ(read_file(local / "back"), data);
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, uint64_t{data.size()}));
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t{data.size()}, uint64_t{data.size()}));
  EXPECT_EQ(fs::status(local / "back").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Empty file: one callback (0, 0).
  write_file(local / "empty", "");
  calls.clear();
  session->upload_with_progress((local / "empty").string(), dir + "/empty", record);
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_EQ(fs::file_size(fs::path(dir) / "empty"), 0u);

  // Without the replace flag nothing existing is replaced, on either side.
  write_file(local / "small", "new");
  EXPECT_EQ(error_of([&] {
              session->upload_with_progress_cancel((local / "small").string(), dir + "/empty", record, nullptr, false);
            }),
            "Destination already exists: " + dir + "/empty");
  EXPECT_EQ(fs::file_size(fs::path(dir) / "empty"), 0u);
  EXPECT_EQ(error_of([&] {
              session->download_with_progress_cancel(dir + "/empty", (local / "small").string(), record, nullptr,
                                                     false);
            }),
            "Destination already exists: " + (local / "small").string());
  EXPECT_EQ(read_file(local / "small"), "new");
  EXPECT_TRUE(starts_with(error_of([&] { session->download_with_progress(dir + "/none", (local / "x").string(), record); }),
                          "SFTP stat failed: [SFTP(2)] no such file"));
  EXPECT_TRUE(starts_with(error_of([&] { session->upload_with_progress((local / "none").string(), dir + "/x", record); }),
                          "Read local file failed: No such file or directory (os error 2)"));
}

TEST_F(SftpSessionTest, CancelMidFile) {
  auto session = trusted_session();
  const std::string dir = remote_dir();
  TempDir local;
  const std::string data = random_bytes(16 * 1024 * 1024);
  write_file(local / "big", data);
  write_file(fs::path(dir) / "big", data);
  fs::path existing = local / "existing";
  write_file(existing, "keep me");

  struct Case {
    const char* name;
    bool upload;
    bool set_before;
    fs::path local_path;
  } cases[] = {
      {"upload before start", true, true, local / "big"},
      {"upload mid-file", true, false, local / "big"},
      {"download mid-file to a new file", false, false, local / "new"},
      {"download mid-file over a file", false, false, existing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> flag{c.set_before};
    auto progress = [&](uint64_t done, uint64_t) {
      if (done > 0) flag = true;
    };
    const std::string remote = c.upload ? dir + "/up-" + std::to_string(c.set_before) : dir + "/big";
    std::string err = error_of([&] {
      if (c.upload) {
        session->upload_with_progress_cancel(c.local_path.string(), remote, progress, &flag, true);
      } else {
        session->download_with_progress_cancel(remote, c.local_path.string(), progress, &flag, true);
      }
    });
    EXPECT_EQ(err, "Transfer cancelled");
    if (c.upload) {
      // Neither the destination nor, once the session's next operation ran
      // at the latest, the staging file beside it.
      EXPECT_FALSE(session->exists(remote));
      for (auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".quarn-upload-", 0), 0u);
    } else if (c.local_path == existing) {
      EXPECT_EQ(read_file(existing), "keep me");
    } else {
      EXPECT_FALSE(fs::exists(c.local_path));
    }
    for (auto& e : fs::directory_iterator(local.path())) EXPECT_NE(e.path().filename().string().substr(0, 4), ".tmp");
  }
}

// Our SFTP client against a scripted server run by sshd as the "sftp"
// subsystem (tests/fixtures/sftp_fake_peer.cpp): replies out of order, short
// reads, a packet too short or longer than any peer may send, more data than
// asked for, a failure in the middle of a pipelined transfer. A download that
// fails leaves the destination as it was and no staging file.
TEST_F(SftpSessionTest, ScriptedServerFaults) {
  TempDir peer("quarn-sftp-peer-");
  fs::permissions(peer.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path mode_file = peer / "mode";
  write_file(mode_file, "normal");
  SshdServer server(SshdOptions{{"ed25519"}, QUARN_SFTP_FAKE_PEER " " + mode_file.string()});
  auto session = SftpSession::connect("127.0.0.1", server.port(), sftp_peer_user().name, "",
                                      client_keys().ed25519.string(), server.fingerprint());
  const std::string data = random_bytes(1024 * 1024 + 77);
  const fs::path shared = server.remote_root() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const fs::path remote = shared / "big";
  write_file(remote, data);
  TempDir local;
  write_file(local / "big", data);
  auto ignore = [](uint64_t, uint64_t) {};

  struct Case {
    const char* mode;
    bool upload;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"normal", false, ""},
      {"reverse", false, ""},
      {"short-read", false, ""},
      {"short-packet", false, "SFTP read failed: [Session(-31)] Received an SFTP packet of 3 bytes, too short for a reply"},
      {"oversized", false,
       "SFTP read failed: [Session(-31)] Received an SFTP packet of 300000 bytes, more than the limit of 262144"},
      {"long-data", false, "SFTP read failed: [Session(-31)] SFTP read of 32768 bytes answered with 32778"},
      {"status-mid", false, "SFTP read failed: [SFTP(4)] failure"},
      {"reverse", true, ""},
      {"status-mid", true, "SFTP write failed: [SFTP(4)] failure"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.upload ? "upload, " : "download, ") + c.mode);
    write_file(mode_file, c.mode);
    const std::string name = "f" + std::to_string(n++);
    if (c.upload) {
      const fs::path target = shared / name;
      EXPECT_EQ(error_of([&] { session->upload_with_progress((local / "big").string(), target.string(), ignore); }),
                c.error);
      if (c.error.empty()) {
        EXPECT_EQ(read_file(target), data);
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
      for (auto& e : fs::directory_iterator(shared)) {
        EXPECT_NE(e.path().filename().string().rfind(".quarn-upload-", 0), 0u);
      }
      continue;
    }
    // Onto a new name and over an existing file.
    for (bool existing : {false, true}) {
      const fs::path dest = local / name;
      if (existing) write_file(dest, "keep");
      EXPECT_EQ(error_of([&] { session->download_with_progress(remote.string(), dest.string(), ignore); }), c.error);
      if (c.error.empty()) {
        EXPECT_EQ(read_file(dest), data);
      } else if (existing) {
        EXPECT_EQ(read_file(dest), "keep");
      } else {
        EXPECT_FALSE(fs::exists(dest));
      }
      for (auto& e : fs::directory_iterator(local.path())) EXPECT_NE(e.path().filename().string().substr(0, 4), ".tmp");
      fs::remove(dest);
    }
  }
}

// A server without posix-rename, whose rename never replaces: the old file
// must go before the staging file takes its name. When the channel ends
// right after the server removed the old file, the staging file is the only
// copy: it is never removed, and the session finishes the rename on a new
// channel. The content is the new one and no staging file is left.
TEST_F(SftpSessionTest, ReplacingWithoutPosixRenameKeepsTheOnlyCopy) {
  TempDir peer("quarn-sftp-peer-");
  fs::permissions(peer.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path mode_file = peer / "mode";
  write_file(mode_file, "normal");
  // The scripted server sets it back itself.
  fs::permissions(mode_file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  SshdServer server(SshdOptions{{"ed25519"}, QUARN_SFTP_FAKE_PEER " " + mode_file.string()});
  auto session = SftpSession::connect("127.0.0.1", server.port(), sftp_peer_user().name, "",
                                      client_keys().ed25519.string(), server.fingerprint());
  const fs::path shared = server.remote_root() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  // The old file is the scripted server's own, in the mode it makes files
  // with: its staging file can take the place.
  const fs::path target = shared / "site.conf";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  if (::geteuid() == 0) ASSERT_EQ(::chown(target.c_str(), sftp_peer_user().uid, sftp_peer_user().gid), 0);
  TempDir local;
  const std::string data = random_bytes(300 * 1024);
  write_file(local / "new", data);
  write_file(mode_file, "drop-after-remove");
  EXPECT_EQ(error_of([&] {
              session->upload_with_progress((local / "new").string(), target.string(), [](uint64_t, uint64_t) {});
            }),
            "");
  EXPECT_EQ(read_file(mode_file), "normal");  // the old file was removed, and the channel ended
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(read_file(target), data);
  for (auto& e : fs::directory_iterator(shared)) {
    EXPECT_NE(e.path().filename().string().rfind(".quarn-upload-", 0), 0u) << e.path();
  }
}


// A file written into in place (the destination is a link, in a folder only
// the login may write) with shorter content than it holds, on a server that
// answers the cut of its size with success without making it, and on one
// that does not cut it when it is opened with truncation either. The first
// is cut by the truncating open and holds exactly the new bytes; the second
// is left as it was, and the answer says that the server did not empty it,
// not that another account put something there.
TEST_F(SftpSessionTest, AFileWrittenIntoInPlaceIsEmptiedFirst) {
  TempDir peer("quarn-sftp-peer-");
  fs::permissions(peer.path(), fs::perms(0755));
  const fs::path mode_file = peer / "mode";
  write_file(mode_file, "normal");
  SshdServer server(SshdOptions{{"ed25519"}, QUARN_SFTP_FAKE_PEER " " + mode_file.string(), ""});
  auto session = SftpSession::connect("127.0.0.1", server.port(), sftp_peer_user().name, "",
                                      client_keys().ed25519.string(), server.fingerprint());
  // The login's own folder, below folders only root (or the login) may write.
  TempDir top("quarn-sftp-own-");
  fs::permissions(top.path(), fs::perms(0755));
  TempDir local;
  const std::string data = random_bytes(100 * 1024);
  write_file(local / "new", data);
  const std::string old(300 * 1024, 'o');
  struct Case {
    const char* mode;
    bool emptied;
  } cases[] = {{"normal", true}, {"size-kept", true}, {"never-emptied", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path folder = top / c.mode;
    fs::create_directory(folder);
    if (::geteuid() == 0) ASSERT_EQ(::chown(folder.c_str(), sftp_peer_user().uid, sftp_peer_user().gid), 0);
    const fs::path file = folder / "real.conf";
    write_file(file, old);
    if (::geteuid() == 0) ASSERT_EQ(::chown(file.c_str(), sftp_peer_user().uid, sftp_peer_user().gid), 0);
    fs::create_symlink("real.conf", folder / "site.conf");
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown((folder / "site.conf").c_str(), sftp_peer_user().uid, sftp_peer_user().gid), 0);
    }
    write_file(mode_file, c.mode);
    const std::string error = error_of([&] {
      session->upload_with_progress((local / "new").string(), (folder / "site.conf").string(), [](uint64_t, uint64_t) {});
    });
    write_file(mode_file, "normal");
    EXPECT_TRUE(fs::is_symlink(folder / "site.conf"));
    if (c.emptied) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(read_file(file) == data);
    } else {
      EXPECT_EQ(error, "The server did not empty " + (folder / "site.conf").string() + " for its data (it still holds " +
                           std::to_string(old.size()) + " bytes): nothing was written into it");
      EXPECT_TRUE(read_file(file) == old);
    }
  }
}
