// Uploads over FTP (vsftpd, a local login) and SFTP (OpenSSH) where another
// ordinary account may write a folder on the way to the destination, not
// the destination's folder alone: that account may swap the login's own
// folder for one of its own between any two commands, or have put its own
// link or file where the user's file was. No private byte reaches it, a
// link or its private file is refused with the reason, and its public file
// is written into as over FTP. Both protocols alike; as root only (the
// second account, its group and the login's are made then).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "ftp_fixture.h"
#include "services/ftp_client.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/co_writer.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;
namespace transfer = services::transfer;

namespace {

// A login on a server whose remote paths are the paths on this machine's
// disk: an upload of one file, or of a folder merged into the remote one
// (no conflict checks, replacing), through the protocol's adapter on a
// fresh session (nothing one upload learned carries over). Answers the
// failure, empty on success.
class Login {
 public:
  virtual ~Login() = default;
  virtual const char* name() const = 0;
  // A folder the login may use, for the test's folders.
  virtual fs::path root() const = 0;
  virtual const SftpTestUser& user() const = 0;
  // The remote path of a path on the disk below root().
  virtual std::string remote(const fs::path& p) const { return p.string(); }
  std::string upload(const fs::path& local, const std::string& remote, bool as_folder) {
    return upload_through(fresh(), local, remote, as_folder);
  }

 protected:
  virtual transfer::RemoteFiles& fresh() = 0;
};

class FtpLogin final : public Login {
 public:
  // `chroot`: the login is shut in root(), which it sees as "/". `names`:
  // listings show owner and group names, else numbers as vsftpd ships.
  explicit FtpLogin(bool chroot = false, bool names = true)
      : user_(*ftp_test_user()),
        server_(ftp::FtpServer::vsftpd_login(user_.name, user_.password, names,
                                             chroot ? "chroot_local_user=YES\nallow_writeable_chroot=YES\n" : "")),
        chroot_(chroot) {}
  const char* name() const override { return "FTP"; }
  fs::path root() const override { return server_->files(); }
  const SftpTestUser& user() const override { return user_; }
  std::string remote(const fs::path& p) const override {
    return chroot_ ? "/" + p.lexically_relative(root()).generic_string() : p.string();
  }

 protected:
  transfer::RemoteFiles& fresh() override {
    files_.reset();
    session_ = services::FtpSession::connect("127.0.0.1", server_->port(), user_.name, user_.password, false);
    files_.emplace(*session_);
    return *files_;
  }

 private:
  SftpTestUser user_;
  std::unique_ptr<ftp::FtpServer> server_;
  bool chroot_;
  std::unique_ptr<services::FtpSession> session_;
  std::optional<services::sessions::FtpRemoteFiles> files_;
};

class SftpLogin final : public Login {
 public:
  SftpLogin() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  }
  const char* name() const override { return "SFTP"; }
  fs::path root() const override { return server_.remote_root(); }
  const SftpTestUser& user() const override { return sftp_test_user(); }

 protected:
  transfer::RemoteFiles& fresh() override {
    files_.reset();
    const auto& u = sftp_test_user();
    session_ = services::SftpSession::connect("127.0.0.1", server_.port(), u.name, u.password, u.key,
                                              server_.fingerprint());
    files_.emplace(*session_);
    return *files_;
  }

 private:
  TempDir home_;
  SshdServer server_;
  std::unique_ptr<services::SftpSession> session_;
  std::optional<services::sessions::SftpRemoteFiles> files_;
};

std::unique_ptr<Login> login_for(int protocol) {
  if (protocol == 0) return std::make_unique<FtpLogin>();
  return std::make_unique<SftpLogin>();
}

std::string skipped_without_root() {
  if (::geteuid() != 0) return test_groups_unavailable();
  return ftp::vsftpd_unavailable();
}

}  // namespace

// The login's own folder (0755) inside a setgid folder (2775) that a second
// account may write: that account renames the login's folder away as soon
// as an upload's staging name appears in it (or a file there is written),
// and puts its own folder, everyone may write, in its place, with its own
// file under that staging name. A private file of 17 MiB replaced there, on
// its own and in a folder upload: the second account reads none of the new
// content, an answer of ok means the user's own file (wherever its folder
// went) holds it, and over FTP the private content never goes into a
// staging file there at all.
TEST(SharedPaths, AFolderSwappedOnTheWayGetsNoPrivateByte) {
  if (!skipped_without_root().empty()) GTEST_SKIP() << skipped_without_root();
  const auto& peer = sftp_peer_user();
  const gid_t web = sftp_test_groups()->first;
  TempDir local;
  const std::string secret = "NEW-SECRET-" + random_secret(17 * 1024 * 1024);
  fs::create_directories(local / "upload");
  write_file(local / "upload" / "secret.env", secret);
  for (int protocol : {0, 1}) {
    auto login = login_for(protocol);
    const uid_t user = login->user().uid;
    int number = 0;
    for (bool as_folder : {false, true}) {
      SCOPED_TRACE(std::string(login->name()) + (as_folder ? ", folder upload" : ", one file"));
      const fs::path shared = login->root() / ("shared-" + std::to_string(++number));
      fs::create_directory(shared);
      give_owner(shared, peer.uid, web, 02775);
      const fs::path mine = shared / "mine";
      fs::create_directory(mine);
      give_owner(mine, user, web, 0755);
      write_file(mine / "secret.env", "old");
      give_owner(mine / "secret.env", user, web, 0600);
      CoWriter co(mine, peer.uid, peer.gid, web, CoWriterAttack::SwapFolder, secret);
      ASSERT_TRUE(co.ready());
      const std::string error = as_folder ? login->upload(local / "upload", mine.string(), true)
                                          : login->upload(local / "upload" / "secret.env",
                                                          (mine / "secret.env").string(), false);
      const CoWriterReport got = co.finish();
      EXPECT_EQ(got.leaked, 0u) << error;
      // FTP cannot hold a staging file: a private file's content goes only
      // into the file itself there.
      if (protocol == 0) {
        EXPECT_EQ(got.names, 0u) << "a staging file where another account may swap its folder";
      }
      const fs::path moved = co_writer_moved_folder(mine);
      const fs::path users_file = (fs::exists(moved) ? moved : mine) / "secret.env";
      const NameOwner after = owner_of(users_file);
      EXPECT_EQ(after.uid, user);
      EXPECT_EQ(after.mode, S_IFREG | 0600);
      if (error.empty()) {
        EXPECT_TRUE(read_file(users_file) == secret);
      } else {
        const std::string content = read_file(users_file);
        EXPECT_TRUE(content == "old" || content == secret) << error;
      }
      // Nothing of the user's there is readable by others.
      for (const auto& e : fs::recursive_directory_iterator(shared)) {
        const NameOwner left = owner_of(e.path());
        if (left.uid == user && S_ISREG(left.mode)) {
          EXPECT_EQ(left.mode & 077, 0u) << e.path();
        }
      }
    }
  }
}

// The second account's link (to the user's own file elsewhere, which that
// account may not write), its private file (0660, of the shared group) and
// its public file (0666), where the user's file would be: in the setgid
// folder it may write, and in its own folder (0755) inside that one. The
// link and the private file are refused with the reason, naming a folder
// others may write, and stay as they were; the public file is written into
// and stays that account's. Over FTP and SFTP alike, on their own and in
// folder uploads.
TEST(SharedPaths, AnotherAccountsLinkOrPrivateFileIsRefusedAlike) {
  if (!skipped_without_root().empty()) GTEST_SKIP() << skipped_without_root();
  const auto& peer = sftp_peer_user();
  const gid_t web = sftp_test_groups()->first;
  TempDir local;
  const std::string content = "NEW-CONTENT-" + random_secret(64 * 1024);
  struct Planted {
    const char* name;
    enum { Link, Private, Public } kind;
  } planted[] = {{"link.txt", Planted::Link}, {"other.env", Planted::Private}, {"public.txt", Planted::Public}};
  for (const auto& p : planted) {
    fs::create_directories(local / p.name);
    write_file(local / p.name / p.name, content);
  }
  for (int protocol : {0, 1}) {
    auto login = login_for(protocol);
    const uid_t user = login->user().uid;
    // The user's own file elsewhere, that a link leads to.
    const fs::path victim = login->root() / "victim.bin";
    write_file(victim, "victim");
    give_owner(victim, user, login->user().gid, 0644);
    int number = 0;
    for (bool theirs : {false, true}) {
      for (bool as_folder : {false, true}) {
        for (const auto& p : planted) {
          SCOPED_TRACE(std::string(login->name()) + (theirs ? ", in its own folder inside" : ", in the shared folder") +
                       (as_folder ? ", folder upload, " : ", one file, ") + p.name);
          const fs::path shared = login->root() / ("shared-" + std::to_string(++number));
          fs::create_directory(shared);
          give_owner(shared, peer.uid, web, 02775);
          fs::path folder = shared;
          if (theirs) {
            folder = shared / "theirs";
            fs::create_directory(folder);
            give_owner(folder, peer.uid, web, 0755);
          }
          const fs::path target = folder / p.name;
          if (p.kind == Planted::Link) {
            fs::create_symlink(victim, target);
            give_owner(target, peer.uid, web, 0777);
          } else {
            write_file(target, "theirs");
            give_owner(target, peer.uid, web, p.kind == Planted::Private ? 0660 : 0666);
          }
          const std::string error = as_folder ? login->upload(local / p.name, folder.string(), true)
                                              : login->upload(local / p.name / p.name, target.string(), false);
          EXPECT_TRUE(read_file(victim) == "victim");
          if (p.kind == Planted::Public) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(read_file(target) == content);
            EXPECT_EQ(owner_of(target).uid, peer.uid);
            continue;
          }
          // (A fresh SFTP session that made no file yet does not know its
          // own owner: it says that it cannot tell whose file it is.)
          EXPECT_NE(error.find("Other accounts may write the folder "), std::string::npos) << error;
          EXPECT_NE(error.find(p.kind == Planted::Link ? target.string() + " is a link" : target.string()),
                    std::string::npos)
              << error;
          if (p.kind == Planted::Link) {
            EXPECT_TRUE(fs::is_symlink(target));
          } else {
            EXPECT_TRUE(read_file(target) == "theirs");
            EXPECT_EQ(owner_of(target).mode, S_IFREG | 0660);
          }
        }
      }
    }
  }
}

// The login's own top folder (FTP: a chrooted login whose "/" is its own,
// listed with numbers as vsftpd ships and with names; SFTP: its own folder
// below root's), in it a folder of root's or of another ordinary account's
// (0755), and in that the login's own folder (0755) holding its private
// file and its own link to its own private file. Root reads every file
// anyway: below its folder the private file is replaced through a staging
// file (another file takes the name) and an upload onto the link writes
// through it. The other account may swap the login's folder for its own:
// the link is refused naming that account's folder, and over FTP the
// private file's new content goes only into the file itself.
TEST(SharedPaths, OnlyAnotherOrdinaryAccountsFolderOnTheWayMakesItShared) {
  if (!skipped_without_root().empty()) GTEST_SKIP() << skipped_without_root();
  const auto& peer = sftp_peer_user();
  TempDir local;
  const std::string content = "NEW-PRIVATE-" + random_secret(4096);
  write_file(local / "plain.txt", content);
  ASSERT_EQ(::chmod((local / "plain.txt").c_str(), 0600), 0);
  struct Way {
    const char* label;
    int protocol;
    bool names;
  } ways[] = {{"FTP, numbers", 0, false}, {"FTP, names", 0, true}, {"SFTP", 1, false}};
  for (const auto& w : ways) {
    std::unique_ptr<Login> login;
    if (w.protocol == 0) {
      login = std::make_unique<FtpLogin>(true, w.names);
    } else {
      login = std::make_unique<SftpLogin>();
    }
    const SftpTestUser& user = login->user();
    const fs::path top = login->root();
    give_owner(top, user.uid, user.gid, 0755);
    for (const bool roots : {true, false}) {
      SCOPED_TRACE(std::string(w.label) + (roots ? ", root's folder on the way" : ", another account's folder on the way"));
      const fs::path between = top / (roots ? "pl" : "theirs");
      fs::create_directory(between);
      give_owner(between, roots ? 0 : peer.uid, roots ? 0 : peer.gid, 0755);
      const fs::path mine = between / "mine";
      fs::create_directory(mine);
      give_owner(mine, user.uid, user.gid, 0755);
      for (const char* name : {"plain.txt", "target.bin"}) {
        write_file(mine / name, "old");
        give_owner(mine / name, user.uid, user.gid, 0600);
      }
      fs::create_symlink("target.bin", mine / "mylink.txt");
      give_owner(mine / "mylink.txt", user.uid, user.gid, 0777);
      struct stat before {};
      ASSERT_EQ(::stat((mine / "plain.txt").c_str(), &before), 0);

      std::string error = login->upload(local / "plain.txt", login->remote(mine / "plain.txt"), false);
      EXPECT_EQ(error, "");
      EXPECT_TRUE(read_file(mine / "plain.txt") == content);
      struct stat after {};
      ASSERT_EQ(::stat((mine / "plain.txt").c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, user.uid);
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      // Staged: the staging file took the name. (SFTP stages there either
      // way, through the handle that made the staging file.)
      if (w.protocol == 0) {
        EXPECT_EQ(after.st_ino != before.st_ino, roots) << "staged";
      }
      for (const auto& e : fs::directory_iterator(mine)) {
        EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path();
      }

      error = login->upload(local / "plain.txt", login->remote(mine / "mylink.txt"), false);
      EXPECT_TRUE(fs::is_symlink(mine / "mylink.txt"));
      if (roots) {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(read_file(mine / "target.bin") == content);
        EXPECT_EQ(owner_of(mine / "target.bin").mode, S_IFREG | 0600);
      } else {
        EXPECT_NE(error.find("Other accounts may write the folder " + login->remote(between) + ","), std::string::npos)
            << error;
        EXPECT_NE(error.find(login->remote(mine / "mylink.txt") + " is a link"), std::string::npos) << error;
        EXPECT_EQ(read_file(mine / "target.bin"), "old");
      }
    }
  }
}

// A new file made from a private local file (0600), over FTP and SFTP: in
// another account's folder everyone may write (0777), on its own and in a
// folder upload; in the login's own folder (0755) inside that account's
// setgid folder (2775), which the account swaps for its own empty folder
// everyone may write just before the upload (before the first look at it),
// or as soon as the upload's staging name appears (after it). The new file
// is the login's and has no permission for its group or others wherever it
// lands, and the other account reads none of it. In the login's own folder
// (0755, in its own) the new file gets the mode new files get there
// (0644), as does one made from a file everyone may read in the others'.
TEST(SharedPaths, ANewFileMadeFromAPrivateFileIsPrivateWhereOthersMayWrite) {
  if (!skipped_without_root().empty()) GTEST_SKIP() << skipped_without_root();
  const auto& peer = sftp_peer_user();
  const gid_t web = sftp_test_groups()->first;
  TempDir local;
  const std::string secret = "NEW-SECRET-" + random_secret(256 * 1024);
  fs::create_directories(local / "upload");
  write_file(local / "upload" / "new.env", secret);
  ASSERT_EQ(::chmod((local / "upload" / "new.env").c_str(), 0600), 0);
  write_file(local / "public.txt", "public");
  ASSERT_EQ(::chmod((local / "public.txt").c_str(), 0644), 0);
  const auto private_new = [&](const fs::path& file, uid_t user, const std::string& error) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file)) << error;
    const NameOwner made = owner_of(file);
    EXPECT_EQ(made.uid, user);
    EXPECT_EQ(made.mode & 077, 0u);
    EXPECT_TRUE(S_ISREG(made.mode));
  };
  for (int protocol : {0, 1}) {
    auto login = login_for(protocol);
    const uid_t user = login->user().uid;
    int number = 0;
    const auto folder_of = [&](uid_t owner, gid_t group, mode_t mode) {
      const fs::path folder = login->root() / ("f-" + std::to_string(++number));
      fs::create_directory(folder);
      give_owner(folder, owner, group, mode);
      return folder;
    };
    {
      SCOPED_TRACE(std::string(login->name()) + ", the login's own folder");
      const fs::path own = folder_of(user, login->user().gid, 0755);
      EXPECT_EQ(login->upload(local / "upload" / "new.env", login->remote(own / "new.env"), false), "");
      EXPECT_EQ(owner_of(own / "new.env").mode, S_IFREG | 0644);
      EXPECT_TRUE(read_file(own / "new.env") == secret);
    }
    for (const bool as_folder : {false, true}) {
      SCOPED_TRACE(std::string(login->name()) + ", another account's folder everyone may write" +
                   (as_folder ? ", folder upload" : ""));
      const fs::path open = folder_of(peer.uid, peer.gid, 0777);
      const std::string error = as_folder ? login->upload(local / "upload", login->remote(open), true)
                                          : login->upload(local / "upload" / "new.env",
                                                          login->remote(open / "new.env"), false);
      EXPECT_EQ(error, "");
      private_new(open / "new.env", user, error);
      EXPECT_TRUE(read_file(open / "new.env") == secret);
      EXPECT_EQ(login->upload(local / "public.txt", login->remote(open / "public.txt"), false), "");
      EXPECT_EQ(owner_of(open / "public.txt").mode, S_IFREG | 0644);
    }
    for (const bool before_look : {true, false}) {
      SCOPED_TRACE(std::string(login->name()) + (before_look ? ", swapped before the first look" : ", swapped after it"));
      const fs::path shared = folder_of(peer.uid, web, 02775);
      const fs::path mine = shared / "mine";
      fs::create_directory(mine);
      give_owner(mine, user, web, 0755);
      std::optional<CoWriter> co;
      if (before_look) {
        fs::rename(mine, co_writer_moved_folder(mine));
        fs::create_directory(mine);
        give_owner(mine, peer.uid, peer.gid, 0777);
      } else {
        co.emplace(mine, peer.uid, peer.gid, web, CoWriterAttack::SwapFolder, secret);
        ASSERT_TRUE(co->ready());
      }
      const std::string error = login->upload(local / "upload" / "new.env", login->remote(mine / "new.env"), false);
      if (co) {
        const CoWriterReport got = co->finish();
        EXPECT_EQ(got.leaked, 0u) << error;
      } else {
        EXPECT_EQ(error, "");
        private_new(mine / "new.env", user, error);
        EXPECT_TRUE(read_file(mine / "new.env") == secret);
      }
      // Nothing of the user's there is readable by others.
      for (const auto& e : fs::recursive_directory_iterator(shared)) {
        const NameOwner left = owner_of(e.path());
        if (left.uid == user && S_ISREG(left.mode)) {
          EXPECT_EQ(left.mode & 077, 0u) << e.path() << ": " << error;
        }
      }
    }
  }
}
