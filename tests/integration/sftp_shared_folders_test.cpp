// SFTP uploads into folders that another account may write: a large file's
// second channel never opens its staging file by name there, that account
// never reads a byte of a private file's new content, and no upload answers
// ok while the user's file is that account's file or a link. A name
// replaced after the last look before the rename (or around a write into
// the file itself) ends in an error that says what is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/capture.h"
#include "support/co_writer.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;
using services::SftpSession;
namespace fs = std::filesystem;

namespace {

// Uploads the files `names` of `local` into the remote folder `remote`:
// each on its own, or as one folder upload (merged into the existing
// folder, replacing what is there). Answers the failure, empty on success.
std::string upload(SftpSession& session, bool as_folder, const fs::path& local, const std::string& remote,
                   const std::vector<std::string>& names) {
  if (as_folder) {
    services::sessions::SftpRemoteFiles files(session);
    return upload_through(files, local, remote, true);
  }
  const std::string error = error_of([&] {
    for (const auto& name : names) {
      session.upload_with_progress((local / name).string(), remote + "/" + name, [](uint64_t, uint64_t) {});
    }
  });
  return error == "(no error)" ? "" : error;
}

class SftpSharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  }
  static std::unique_ptr<SftpSession> login(const SshdServer& server) {
    const auto& user = sftp_test_user();
    return SftpSession::connect("127.0.0.1", server.port(), user.name, user.password, user.key, server.fingerprint());
  }
  TempDir home_;
};

}  // namespace

// A file of 16 MiB or more goes over two channels, the second opening the
// staging file by its name, only where no other account may replace that
// name: not in a folder its group or everyone may write (without the sticky
// bit), nor in one another account owns. New files and replaced private
// files alike; what arrives is the file.
TEST_F(SftpSharedFolders, LargeUploadsOpenTheirStagingFileByNameOnlyWhereNoOtherAccountMayReplaceIt) {
  SshdServer server;
  auto session = login(server);
  const auto& user = sftp_test_user();
  const bool root = ::geteuid() == 0;
  TempDir local;
  const std::string data = random_secret(17 * 1024 * 1024 + 5);
  write_file(local / "big", data);
  struct Case {
    const char* label;
    mode_t mode;
    enum { Login, Root, Other } owner;
    bool lanes;
  } cases[] = {
      {"the login's own folder, 0755", 0755, Case::Login, true},
      {"the login's folder its group may write, 2775", 02775, Case::Login, false},
      {"the login's folder everyone may write, 0777", 0777, Case::Login, false},
      {"the login's sticky folder, 1777", 01777, Case::Login, true},
      {"root's sticky folder, 1777", 01777, Case::Root, true},
      {"another account's sticky folder, 1777", 01777, Case::Other, false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.owner != Case::Login && !root) {
      std::cout << "skipped \"" << c.label << "\": another account needs root: only root gives folders to others\n";
      continue;
    }
    const fs::path folder = server.remote_root() / ("f" + std::to_string(++number));
    fs::create_directory(folder);
    const uid_t owner = c.owner == Case::Login ? user.uid : c.owner == Case::Root ? 0 : sftp_peer_user().uid;
    give_owner(folder, owner, user.gid, c.mode);
    write_file(folder / "private", "old");
    give_owner(folder / "private", user.uid, user.gid, 0600);
    for (const char* name : {"new", "private"}) {
      SCOPED_TRACE(name);
      const size_t before = server.sftp_channels();
      ASSERT_EQ(error_of([&] {
                  session->upload_with_progress((local / "big").string(), (folder / name).string(),
                                                [](uint64_t, uint64_t) {});
                }),
                "(no error)");
      // The liveness probe and the upload's channel, and the second lane's.
      EXPECT_EQ(server.sftp_channels() - before, c.lanes ? 3u : 2u);
      EXPECT_EQ(read_file(folder / name), data);
      if (std::string(name) == "private") {
        EXPECT_EQ(owner_of(folder / name).mode & 07777, 0600u);
      }
    }
  }
}

// A shared setgid folder (2775) that a second account may write but whose
// private files it may not read; that account watches it and swaps every
// staging name it sees for its own file everyone may read, or for a link to
// that file, and keeps open all it can. A private file of 16 MiB or more
// replaced there on its own and in a folder upload, and a small one in a
// folder upload: the second account reads none of the new content, and an
// answer of ok means the user's own private file holds it. Otherwise the
// upload says what it found: a swap seen after the data leaves the user's
// file as it was.
TEST_F(SftpSharedFolders, ACoWriterOfTheFolderNeverGetsTheirNewContent) {
  if (::geteuid() != 0) GTEST_SKIP() << test_groups_unavailable();
  SshdServer server;
  const auto& user = sftp_test_user();
  const auto& peer = sftp_peer_user();
  const gid_t web = sftp_test_groups()->first;
  TempDir local;
  const std::string secret = "NEW-SECRET-" + random_secret(17 * 1024 * 1024);
  fs::create_directories(local / "large");
  fs::create_directories(local / "small");
  write_file(local / "large" / "secret.env", secret);
  // The secret's first bytes, where the second account looks for them.
  write_file(local / "small" / "secret.env", secret.substr(0, 200 * 1024));
  struct Upload {
    const char* label;
    const char* from;
    bool as_folder;
  } uploads[] = {
      {"a large file on its own", "large", false},
      {"a large file in a folder upload", "large", true},
      {"a small file in a folder upload", "small", true},
  };
  int number = 0;
  for (const auto& u : uploads) {
    const std::string content = read_file(local / u.from / "secret.env");
    for (CoWriterAttack attack : {CoWriterAttack::None, CoWriterAttack::Swap, CoWriterAttack::Link}) {
      SCOPED_TRACE(std::string(u.label) + ", " + co_writer_attack_label(attack));
      const fs::path folder = server.remote_root() / ("site-" + std::to_string(++number));
      fs::create_directory(folder);
      give_owner(folder, peer.uid, web, 02775);
      const fs::path target = folder / "secret.env";
      write_file(target, "old");
      give_owner(target, user.uid, web, 0600);
      std::optional<CoWriter> co;
      if (attack != CoWriterAttack::None) {
        co.emplace(folder, peer.uid, peer.gid, web, attack, secret);
        ASSERT_TRUE(co->ready());
      }
      auto session = login(server);
      const size_t channels = server.sftp_channels();
      const std::string error = upload(*session, u.as_folder, local / u.from, folder.string(), {"secret.env"});
      // No second channel opened the staging file by its name.
      if (!u.as_folder) {
        EXPECT_EQ(server.sftp_channels() - channels, 2u);
      }
      session.reset();
      if (co) {
        const CoWriterReport got = co->finish();
        EXPECT_GE(got.names, 1u) << "the watch saw no staging file";
        EXPECT_EQ(got.leaked, 0u);
      }
      const NameOwner after = owner_of(target);
      const bool users =
          S_ISREG(after.mode) && after.uid == user.uid && after.gid == web && (after.mode & 07777) == 0600;
      if (attack == CoWriterAttack::None || error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(users);
        EXPECT_EQ(read_file(target), content);
      } else if (users) {
        // The swap was seen before the rename.
        EXPECT_NE(error.find("The staging file "), std::string::npos) << error;
        EXPECT_NE(error.find(" was not what this login wrote when looked at after its data ("), std::string::npos)
            << error;
        EXPECT_EQ(read_file(target), "old");
      } else {
        // Only a swap after that last look puts another file in place, and
        // the answer then says so.
        EXPECT_NE(error.find("After the rename, " + target.string() + " was not the file this login wrote ("),
                  std::string::npos)
            << error;
      }
      // Nothing of the user's there is readable by others.
      for (const auto& e : fs::directory_iterator(folder)) {
        const NameOwner left = owner_of(e.path());
        if (left.uid == user.uid) {
          EXPECT_EQ(left.mode & 077, 0u) << e.path();
        }
      }
    }
  }
}

// A scripted server plays the other account at the worst moments: right
// after the last look at the staging file, before the rename (its own file
// or a link put under the staging name), and right after a write into the
// file itself (its own file put in place of the user's link, in a folder
// only the login may write: where others may, a link is refused). On its
// own and in a folder upload, onto a new name and over a file: the answer
// is an error that names the file and what it is, never ok.
TEST_F(SftpSharedFolders, ANameReplacedAfterTheLastLookIsAnErrorThatSaysWhatIsThere) {
  TempDir scripts("quarn-sftp-peer-");
  fs::permissions(scripts.path(), fs::perms(0755));
  const fs::path mode_file = scripts / "mode";
  write_file(mode_file, "normal");
  fs::permissions(mode_file, fs::perms(0644));
  SshdServer server(SshdOptions{{"ed25519"}, QUARN_SFTP_FAKE_PEER " " + mode_file.string(), ""});
  const auto& peer = sftp_peer_user();
  auto session = SftpSession::connect("127.0.0.1", server.port(), peer.name, "", client_keys().ed25519.string(),
                                      server.fingerprint());
  const bool root = ::geteuid() == 0;
  const fs::path shared = server.remote_root() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  TempDir own_root("quarn-sftp-own-");
  fs::permissions(own_root.path(), fs::perms(0755));
  TempDir local;
  const std::string data = random_secret(300 * 1024);
  write_file(local / "site.conf", data);
  // As root the planted file is another account's; otherwise only its size
  // tells it apart.
  const std::string other = root ? "owned by uid " + std::to_string(sftp_test_user().uid) + ", not " +
                                       std::to_string(peer.uid)
                                 : "7 bytes, not " + std::to_string(data.size());
  struct Case {
    const char* mode;
    bool as_folder;
    enum { Absent, File, Link } dest;
    std::string says;
  } cases[] = {
      {"swap-staging", false, Case::Absent, "After the rename, {} was not the file this login wrote (" + other + ")"},
      {"swap-staging", false, Case::File, "After the rename, {} was not the file this login wrote (" + other + ")"},
      {"link-staging", false, Case::File, "After the rename, {} was not the file this login wrote (a link)"},
      {"swap-staging", true, Case::Absent, "After the rename, {} was not the file this login wrote (" + other + ")"},
      {"link-staging", true, Case::File, "After the rename, {} was not the file this login wrote (a link)"},
      {"swap-after-write", false, Case::Link,
       "After its data was written into it, {} was not the file this login wrote (" + other + ")"},
      {"swap-after-write", true, Case::Link,
       "After its data was written into it, {} was not the file this login wrote (" + other + ")"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.as_folder ? ", folder upload" : ", single file") +
                 (c.dest == Case::Absent ? ", new file" : c.dest == Case::File ? ", over a file" : ", onto a link"));
    const fs::path folder = (c.dest == Case::Link ? own_root.path() : shared) / ("case-" + std::to_string(++number));
    fs::create_directory(folder);
    if (c.dest == Case::Link) {
      give_owner(folder, peer.uid, peer.gid, 0755);
    } else {
      fs::permissions(folder, fs::perms::all);
    }
    write_file(folder / "planted", "planted");
    give_owner(folder / "planted", sftp_test_user().uid, sftp_test_user().gid, 0644);
    const fs::path target = folder / "site.conf";
    if (c.dest != Case::Absent) {
      const fs::path file = c.dest == Case::Link ? folder / "real.conf" : target;
      write_file(file, "old");
      give_owner(file, peer.uid, peer.gid, 0644);
      if (c.dest == Case::Link) {
        fs::create_symlink("real.conf", target);
        give_owner(target, peer.uid, peer.gid, 0777);
      }
    }
    write_file(mode_file, c.mode);
    const std::string error = upload(*session, c.as_folder, local.path(), folder.string(), {"site.conf"});
    write_file(mode_file, "normal");
    std::string says = c.says;
    says.replace(says.find("{}"), 2, target.string());
    EXPECT_NE(error.find(says), std::string::npos) << error;
    // The scripted account's file or link is where the user's file was.
    if (std::string(c.mode) == "link-staging") {
      EXPECT_TRUE(fs::is_symlink(target));
    } else {
      EXPECT_EQ(read_file(target), "planted");
    }
  }
}
