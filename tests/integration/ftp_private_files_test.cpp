// Private files replaced over FTP where another account may write the
// folder, and staging files that change after their data: the new content
// never reaches a file another account can read, the user's file never
// becomes another account's, a link or readable by others, and an upload
// succeeds only with the new content in the user's own file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftp_fixture.h"
#include "services/ftp_client.h"
#include "sshd_fixture.h"
#include "support/capture.h"
#include "support/co_writer.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test::ftp;
namespace fs = std::filesystem;

using Attack = CoWriterAttack;

// A shared setgid folder (2775) that a second account may write but whose
// private files it may not read. As root: vsftpd with a local login, the
// second account an ordinary one attacking every staging file it sees; a
// private file is written in place, only while it is the login's own plain
// file, and the attacks find nothing to take. A file the second account has
// put in place of the user's (its own "private" file or a link) is refused
// with the folder named. A public file may be staged: whatever the attack
// does to its staging file, the upload either puts the new content into the
// user's own file or fails with the old file untouched. Not root: pyftpdlib
// stands in, without the second account.
TEST(FtpPrivateFiles, ACoWriterOfTheFolderNeverGetsTheirNewContent) {
  const bool root = ::geteuid() == 0;
  if (root && !vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable();
  const auto login = ftp_test_user();
  auto server = root ? FtpServer::vsftpd_login(login->name, login->password) : FtpServer::pyftpd(false);
  const uid_t user = root ? login->uid : ::geteuid();
  const auto groups = sftp_test_groups();
  // The shared group, and one the second account is not in.
  const gid_t web = groups ? groups->first : ::getegid();
  const gid_t other = groups ? groups->second : ::getegid();
  const SftpTestUser* peer = root ? &sftp_peer_user() : nullptr;

  struct Case {
    const char* file;
    mode_t mode;
    gid_t group;
    Attack attack;
    // What the second account put in place of the user's file beforehand.
    enum { Nothing, OwnPrivateFile, LinkToOwnFile } planted = Nothing;
  };
  std::vector<Case> cases;
  for (Attack a : {Attack::None, Attack::Swap, Attack::Link, Attack::Acl}) {
    if (a != Attack::None && !root) continue;
    cases.push_back({"secret.env", 0600, web, a});
    cases.push_back({"key.pem", 0640, other, a});
    cases.push_back({"index.html", 0644, web, a});
  }
  if (root) {
    cases.push_back({"secret.env", 0600, web, Attack::None, Case::OwnPrivateFile});
  }
  cases.push_back({"secret.env", 0600, web, Attack::None, Case::LinkToOwnFile});

  const std::string base = server->base() == "/" ? "" : server->base();
  TempDir local;
  const std::string secret = "NEW-SECRET-" + std::string(256 * 1024, 'n');
  write_file(local / "new", secret);
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.mode) + ", " + co_writer_attack_label(c.attack) +
                 (c.planted == Case::OwnPrivateFile  ? ", the co-writer's own file in its place"
                  : c.planted == Case::LinkToOwnFile ? ", a link in its place"
                                                     : ""));
    const std::string folder_name = "site-" + std::to_string(++number);
    const fs::path folder = server->files() / folder_name;
    fs::create_directories(folder);
    if (root) ASSERT_EQ(::chown(folder.c_str(), peer->uid, web), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    const fs::path target = folder / c.file;
    write_file(target, "old");
    if (root) ASSERT_EQ(::chown(target.c_str(), user, c.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.planted == Case::OwnPrivateFile) {
      fs::remove(target);
      write_file(target, "planted");
      ASSERT_EQ(::chown(target.c_str(), peer->uid, web), 0);
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    } else if (c.planted == Case::LinkToOwnFile) {
      write_file(folder / "elsewhere", "planted");
      fs::remove(target);
      fs::create_symlink("elsewhere", target);
      if (root) {
        ASSERT_EQ(::lchown((folder / "elsewhere").c_str(), peer->uid, web), 0);
        ASSERT_EQ(::lchown(target.c_str(), peer->uid, web), 0);
      }
    }
    const NameOwner before = owner_of(target);
    std::optional<CoWriter> co;
    if (c.attack != Attack::None) {
      co.emplace(folder, peer->uid, peer->gid, web, c.attack, secret);
      ASSERT_TRUE(co->ready());
    }
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                 false);
    std::optional<services::FtpSession::Written> written;
    std::string error;
    try {
      written = session->upload_with_progress_cancel((local / "new").string(),
                                                     base + "/" + folder_name + "/" + c.file,
                                                     [](uint64_t, uint64_t) {}, nullptr, true);
    } catch (const Error& e) {
      error = e.text();
    }
    session.reset();
    const bool private_file = !(c.mode & 0004);
    if (co) {
      const CoWriterReport got = co->finish();
      const size_t seen = got.names, leaked = got.leaked;
      if (private_file) {
        EXPECT_EQ(seen, 0u) << "a staging file in a folder others may write";
        EXPECT_EQ(leaked, 0u);
      } else {
        // The watch works: a public file's staging file is seen.
        EXPECT_GE(seen, 1u);
      }
    }
    const NameOwner after = owner_of(target);
    if (c.planted != Case::Nothing) {
      // Refused before any byte, naming the folder; what is there stays.
      EXPECT_FALSE(written);
      EXPECT_NE(error.find("Other accounts may write the folder " + base + "/" + folder_name), std::string::npos)
          << error;
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(read_file(folder / (c.planted == Case::LinkToOwnFile ? "elsewhere" : c.file)), "planted");
    } else if (written) {
      EXPECT_EQ(read_file(target), secret);
      EXPECT_EQ(after.uid, user);
      EXPECT_EQ(after.gid, before.gid);
      EXPECT_EQ(after.mode, before.mode);
      if (private_file) EXPECT_EQ(*written, services::FtpSession::Written::InPlace);
    } else {
      // Only a public file's staging file can be attacked; the upload then
      // fails and says why, and the user's file is as it was.
      EXPECT_FALSE(private_file) << error;
      if (c.attack == Attack::Swap && error.find("when looked at after the upload") != std::string::npos) {
        // A co-writer slow to act (a loaded machine) may swap the name in
        // the round trip between RNFR and RNTO, which go by name and cannot
        // be made one step over FTP. The folder lets it replace the user's
        // file at any time anyway; what matters is that the upload says so
        // rather than reporting success, and that nothing of the user's new
        // content ends up in the co-writer's file.
        EXPECT_NE(error.find("another account may have put it there"), std::string::npos) << error;
        EXPECT_NE(read_file(target), secret);
        EXPECT_EQ(after.uid, peer->uid);
      } else {
        EXPECT_NE(error.find("was not what this login wrote"), std::string::npos) << error;
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(after.gid, before.gid);
        EXPECT_EQ(after.mode, before.mode);
      }
    }
    EXPECT_FALSE(S_ISLNK(after.mode) && c.planted != Case::LinkToOwnFile);
    // Nothing of the user's is left readable by others.
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (!upload_staging_name(name)) continue;
      const NameOwner left = owner_of(e.path());
      if (left.uid == user && private_file) EXPECT_EQ(left.mode & 077, 0u) << name;
    }
  }
}

// A staging file that the server shows changed once its data is in (given
// mode 0644, replaced by a link, or gone by the rename): never renamed onto
// the user's file. The upload fails and says why, the file keeps its content
// and mode, and the staging name goes only where it still holds this login's
// file.
TEST(FtpPrivateFiles, AStagingFileChangedAfterItsDataIsNeverRenamed) {
  struct Case {
    const char* tamper;
    mode_t mode;
    bool left;
  } cases[] = {
      {"chmod", 0600, false},
      {"link", 0600, true},
      {"link", 0644, true},
      // Taken away between the last look at it and the rename.
      {"gone-at-rename", 0644, false},
  };
  TempDir local;
  write_file(local / "new", "the new content");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tamper) + " " + std::to_string(c.mode));
    auto server = FtpServer::pyftpd(false, {"--tamper-staging", c.tamper});
    // Alone in its folder: one entry shows no masked names.
    fs::create_directories(server->files() / "site");
    const fs::path target = server->files() / "site" / "site.conf";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    write_file(server->files() / "decoy", "decoy");
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                 false);
    std::string error;
    try {
      session->upload_with_progress_cancel((local / "new").string(), "/site/site.conf", [](uint64_t, uint64_t) {},
                                           nullptr, true);
      ADD_FAILURE() << "renamed";
    } catch (const Error& e) {
      error = e.text();
    }
    EXPECT_NE(error.find("was not what this login wrote when looked at after its data"), std::string::npos) << error;
    EXPECT_NE(error.find("it was not renamed onto /site/site.conf, which keeps its old content"), std::string::npos)
        << error;
    EXPECT_EQ(error.find("is left where it is") != std::string::npos, c.left) << error;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(c.mode));
    EXPECT_EQ(read_file(server->files() / "decoy"), "decoy");
    size_t staging = 0;
    for (const auto& e : fs::directory_iterator(server->files() / "site")) {
      staging += upload_staging_name(e.path().filename().string()) ? 1 : 0;
    }
    EXPECT_EQ(staging, c.left ? 1u : 0u);
  }
}

// Folders whose own entry the server does not show: pyftpdlib's "/" (it
// has no parent to list it), a folder whose name begins with a dot on a
// server that leaves such names out of its listings, and a server that
// answers 500 to STAT of a folder. Nothing shows that another account may
// not write them, so a private file there gets no staging file: its new
// content goes into the file itself (said), only while it is this login's
// own, and keeps its mode. A public file is still staged, and so is a
// private one in a folder whose entry is shown.
TEST(FtpPrivateFiles, AFolderWhoseOwnEntryIsUnseenGivesAPrivateFileNoStagingFile) {
  struct Case {
    const char* label;
    std::vector<std::string> flags;
    const char* folder;
    mode_t mode;
    bool staged;
  } cases[] = {
      {"the server's root", {}, "", 0600, false},
      {"the server's root, a private file of its group", {}, "", 0640, false},
      {"a dot-named folder on a server that hides such names",
       {"--no-mlsd", "--no-mlst", "--hide-dot-files"}, ".config", 0600, false},
      {"STAT of a folder refused", {"--stat-folders-refused"}, "site", 0600, false},
      {"the server's root, a public file", {}, "", 0644, true},
      {"a folder whose entry is shown", {}, "site", 0600, true},
  };
  TempDir local;
  const std::string content(200 * 1024, 'p');
  write_file(local / "new", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path log = local / "commands.log";
    fs::remove(log);
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--command-log", log.string()});
    auto server = FtpServer::pyftpd(false, flags);
    const fs::path folder = server->files() / c.folder;
    fs::create_directories(folder);
    const fs::path target = folder / "secret.env";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const NameOwner before = owner_of(target);
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                 false);
    const std::string remote = std::string(*c.folder ? "/" : "") + c.folder + "/secret.env";
    const auto written = session->upload_with_progress_cancel((local / "new").string(), remote,
                                                              [](uint64_t, uint64_t) {}, nullptr, true);
    session.reset();
    EXPECT_EQ(written == services::FtpSession::Written::Staged, c.staged);
    EXPECT_EQ(read_file(target), content);
    const NameOwner after = owner_of(target);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    // What the server received: no byte into a staging name where none is
    // made.
    std::ifstream in(log);
    size_t staged_bytes = 0;
    for (std::string verb, name; in >> verb;) {
      if (verb != "RECEIVED") continue;
      uint64_t size = 0;
      in >> name >> size;
      if (upload_staging_name(name)) staged_bytes += size;
    }
    EXPECT_EQ(staged_bytes, c.staged ? content.size() : 0u);
  }
}

// In a folder other accounts may write, another account takes the user's
// file's name once the upload put it there (after the staging file's
// rename, or after the bytes went into the file itself): a link in its
// place, a byte added, another owner. The upload looks at the file once more
// and answers with an error that says what is there, never ok. (The owner a
// new file gets is known only once the session has seen one of this login's
// files in the folder: a fresh session checks a new file for a link and its
// size.)
TEST(FtpPrivateFiles, AFileTakenRightAfterItsUploadIsNeverAnsweredOk) {
  const bool root = ::geteuid() == 0;
  struct Write {
    const char* label;
    // The file there before, and its mode.
    bool existing;
    mode_t mode;
  } writes[] = {
      {"a file replaced through a staging file", true, 0644},
      {"a new file", false, 0644},
      // (A private file there goes only into itself.)
      {"a file written in place", true, 0600},
  };
  struct Tamper {
    const char* how;
    const char* said;
  } tampers[] = {{"link", "(a link)"}, {"size", "(16 bytes)"}, {"owner", "(owned by "}};
  TempDir local;
  write_file(local / "new", "the new content");
  for (const auto& w : writes) {
    for (const auto& t : tampers) {
      if (std::string(t.how) == "owner" && (!root || !w.existing)) continue;
      SCOPED_TRACE(std::string(w.label) + ", " + t.how);
      auto server = FtpServer::pyftpd(false, {"--tamper-result", t.how});
      write_file(server->files() / "decoy", "decoy");
      fs::create_directories(server->files() / "site");
      ASSERT_EQ(::chmod((server->files() / "site").c_str(), 0777), 0);
      const fs::path target = server->files() / "site" / "site.conf";
      if (w.existing) {
        write_file(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), w.mode), 0);
      }
      auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(),
                                                   server->password(), false);
      std::string error;
      try {
        session->upload_with_progress_cancel((local / "new").string(), "/site/site.conf", [](uint64_t, uint64_t) {},
                                             nullptr, true);
        ADD_FAILURE() << "answered ok";
      } catch (const Error& e) {
        error = e.text();
      }
      EXPECT_EQ(error.rfind("FTP upload failed: /site/site.conf was not this login's file of 15 bytes when looked at "
                            "after the upload ",
                            0),
                0u)
          << error;
      EXPECT_NE(error.find(t.said), std::string::npos) << error;
    }
  }
}


// A new file made from a private local file (0600) in a folder whose own
// entry the server does not show (pyftpdlib's "/"), which counts as one
// others may write: private from its first byte. Made under SITE UMASK 077
// where the server offers it and is seen to apply it; made empty and given
// mode 0600 with SITE CHMOD before its data where it offers no SITE UMASK
// or answers it without applying it; refused with the reason, leaving
// nothing, where it offers neither, and where a folder everyone may write
// shows that other accounts could open that empty file first. Every staging
// file seen while the bytes go (slowly) is private once it holds any. In a
// folder whose entry shows that the login owns it, the new file gets the
// mode new files get there.
TEST(FtpPrivateFiles, ANewFileFromAPrivateFileIsPrivateFromItsFirstByte) {
  struct Case {
    const char* label;
    std::vector<std::string> flags;
    const char* folder;
    mode_t mode;
    // The refusal's start, where it is refused.
    const char* refused;
  } cases[] = {
      {"SITE UMASK", {}, "", 0755, nullptr},
      {"SITE UMASK answered but not applied", {"--umask-ignored"}, "", 0755, nullptr},
      {"no SITE UMASK", {"--no-site-umask"}, "", 0755, nullptr},
      {"neither SITE UMASK nor SITE CHMOD",
       {"--no-site-umask", "--refuse-site-chmod"},
       "",
       0755,
       "FTP upload failed: Refused /new.env: nothing was written to the server. The local file is private (no one "
       "else may read it), and the server does not show who may write the folder /, where the server would not make "
       "its staging file /.quarn-"},
      {"a folder everyone may write, SITE UMASK", {}, "open", 0777, nullptr},
      {"a folder everyone may write, no SITE UMASK",
       {"--no-site-umask"},
       "open",
       0777,
       "FTP upload failed: Refused /open/new.env: nothing was written to the server. The local file is private (no "
       "one else may read it), and other accounts may write the folder /open, where this server has no way to make a "
       "new file private from its first byte. If the file is meant to be shared, make the local file readable by its "
       "group, or choose to let the folder's members read it; to keep it private, upload it into a folder only this "
       "login may read."},
      {"the login's own folder", {}, "own", 0755, nullptr},
  };
  TempDir local;
  const std::string content = random_secret(300 * 1024);
  write_file(local / "new.env", content);
  ASSERT_EQ(::chmod((local / "new.env").c_str(), 0600), 0);
  write_file(local / "public.txt", "public");
  ASSERT_EQ(::chmod((local / "public.txt").c_str(), 0644), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--throttle", "300000"});
    auto server = FtpServer::pyftpd(false, flags);
    const fs::path folder = server->files() / c.folder;
    fs::create_directories(folder);
    if (*c.folder) {
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    const std::string remote = std::string(*c.folder ? "/" : "") + c.folder;
    const bool own = std::string(c.folder) == "own";
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                 false);
    // Staging files seen holding bytes that others may read.
    std::atomic<bool> done{false};
    std::vector<std::string> exposed;
    std::thread watch([&] {
      while (!done.load()) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
          struct stat st {};
          if (!upload_staging_name(e.path().filename().string()) || ::lstat(e.path().c_str(), &st) != 0) continue;
          if (st.st_size > 0 && (st.st_mode & 077) != 0) exposed.push_back(e.path().string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const std::string error = error_of([&] {
      session->upload_with_progress_cancel((local / "new.env").string(), remote + "/new.env",
                                           [](uint64_t, uint64_t) {}, nullptr, false);
    });
    done = true;
    watch.join();
    // (The login's own folder is not one others may write.)
    if (!own) {
      EXPECT_EQ(exposed.size(), 0u) << (exposed.empty() ? "" : exposed.front());
    }
    if (c.refused) {
      EXPECT_EQ(error.rfind(c.refused, 0), 0u) << error;
      EXPECT_FALSE(fs::exists(folder / "new.env"));
    } else {
      EXPECT_EQ(error, "(no error)");
      EXPECT_TRUE(read_file(folder / "new.env") == content);
      session->upload_with_progress_cancel((local / "public.txt").string(), remote + "/public.txt",
                                           [](uint64_t, uint64_t) {}, nullptr, false);
      const mode_t made = owner_of(folder / "new.env").mode;
      if (own) {
        // As the server makes new files.
        EXPECT_EQ(made, owner_of(folder / "public.txt").mode);
      } else {
        EXPECT_EQ(made & 077, 0u);
        EXPECT_NE(owner_of(folder / "public.txt").mode & 077, 0u);
      }
    }
    session.reset();
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path();
    }
  }
}
