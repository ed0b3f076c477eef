// FTP transfers through `quarn --serve` against real servers: conflict
// policies for files and folders, exact progress events, cancellation, a
// server aborting a download, hostile names in a remote walk, and a local
// destination changed while the download ran.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <map>
#include <set>
#include <thread>

#include "ftp_fixture.h"
#include "sshd_fixture.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "support/transfer_events.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test::ftp;
namespace fs = std::filesystem;

namespace {

void set_mtime(const fs::path& p, int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

using Names = std::vector<std::string>;

// A connected serve process for one server.
struct Session {
  explicit Session(const FtpServer& server, bool tls = false) : serve(server.env(home)) {
    events = serve.events();
    Json args = {{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", server.user()},
                 {"password", server.password()}, {"useTls", tls}};
    EXPECT_EQ(serve.value("ftp_connect", args), nullptr);
  }
  // The transfer-progress events of one transfer, after its command answered.
  std::vector<Json> progress(const std::string& id) {
    std::vector<Json> out;
    // Events are emitted before the command answers; they only need to
    // travel the event stream.
    while (auto e = events->next(std::chrono::milliseconds(150))) {
      if (e->name == "transfer-progress" && e->payload["transferId"] == id) out.push_back(e->payload);
    }
    return out;
  }
  Json run(const std::string& cmd, Json args) { return serve.invoke(cmd, args); }
  // Runs a transfer and, at its first moved bytes, does `act`; answers the
  // command's reply and the transfer's events up to its first final one.
  std::pair<Json, std::vector<Json>> run_with(const std::string& cmd, Json args, const std::function<void()>& act) {
    const std::string id = args["transferId"];
    auto pending = std::async(std::launch::async, [&, args] { return run(cmd, args); });
    std::vector<Json> seen;
    bool acted = false;
    while (true) {
      auto e = events->next(std::chrono::seconds(20));
      if (!e) break;
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      seen.push_back(e->payload);
      if (!acted && e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        act();
        acted = true;
      }
      const std::string status = e->payload["status"];
      if (status != "transferring") break;
    }
    return std::make_pair(pending.get(), seen);
  }
  std::function<void()> cancel(const std::string& id) {
    return [this, id] { serve.value("cancel_transfer", {{"transferId", id}}); };
  }

  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
};

}  // namespace

TEST(FtpFileTransfers, ExactEventSequences) {
  auto server = FtpServer::pyftpd(false);
  Session s(*server);
  TempDir local;
  write_file(local / "ten.txt", "0123456789");
  write_file(local / "empty.txt", "");

  Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "ten.txt").string()},
                                {"remotePath", "/ten.txt"}, {"transferId", "u1"}, {"options", nullptr}});
  EXPECT_EQ(r, (Json{{"ok", true}, {"value", true}}));
  auto ev = s.progress("u1");
  EXPECT_EQ(progress_landmarks(ev), (Names{"transferring:0:0/10", "transferring:100:10/10", "done:100:10/10"}));
  EXPECT_EQ(ev.back().dump(),
            R"({"transferId":"u1","fileName":"ten.txt","progress":100,"status":"done","bytesTransferred":10,"totalBytes":10,"currentFileName":"ten.txt","currentFileBytesTransferred":10,"currentFileTotalBytes":10,"completedFiles":1,"totalFiles":1})");
  EXPECT_EQ(read_file(server->files() / "ten.txt"), "0123456789");

  // A zero-byte upload reports 0 while sending and done with completedFiles 0.
  r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "empty.txt").string()},
                           {"remotePath", "/empty.txt"}, {"transferId", "u0"}});
  EXPECT_EQ(r["value"], true);
  ev = s.progress("u0");
  EXPECT_EQ(progress_summaries(ev), (Names{"transferring:0:0/0", "done:100:0/0"}));
  EXPECT_EQ(ev.back()["completedFiles"], 0);

  r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/ten.txt"}, {"localPath", (local / "got.txt").string()},
                             {"transferId", "d1"}});
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(progress_landmarks(s.progress("d1")), (Names{"transferring:0:0/0", "transferring:100:10/10", "done:100:10/10"}));
  EXPECT_EQ(read_file(local / "got.txt"), "0123456789");
  struct stat st {};
  ::stat((local / "got.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_names(local.path()), (Names{"empty.txt", "got.txt", "ten.txt"}));

  // Missing remote file: the session's error and one "error" event; no file.
  r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/nope"}, {"localPath", (local / "nope").string()},
                             {"transferId", "d2"}});
  EXPECT_EQ(r["error"].get<std::string>().rfind("FTP download failed: Invalid response: [550] ", 0), 0u) << r;
  EXPECT_EQ(progress_summaries(s.progress("d2")), (Names{"transferring:0:0/0", "error:0:0/0"}));
  EXPECT_FALSE(fs::exists(local / "nope"));
  EXPECT_EQ(dir_names(local.path()).size(), 3u);
}

TEST(FtpFileTransfers, ConflictPoliciesForFiles) {
  auto server = FtpServer::pyftpd(false);
  Session s(*server);
  TempDir local;
  const int64_t older = 1500000000, newer = 1700000000;
  struct Case {
    const char* policy;  // "" for no options
    bool exists;
    int64_t source_time;  // the side the transfer reads from
    int64_t dest_time;
    Json result;          // true/false, or the error text
    const char* lands;    // the name holding the new content, "" for none
  } cases[] = {
      {"", true, newer, newer, true, "f.txt"},
      {"overwrite", true, older, newer, true, "f.txt"},
      {"overwrite-older", true, newer, older, true, "f.txt"},
      {"overwrite-older", true, older, newer, false, ""},
      {"overwrite-older", true, newer, newer, false, ""},
      {"skip", true, newer, older, false, ""},
      {"rename", true, newer, older, true, "f-2.txt"},
      {"ask", true, newer, older, "Destination already exists: {}", ""},
      {"skip", false, newer, older, true, "f.txt"},
      {"ask", false, newer, older, true, "f.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (bool upload : {true, false}) {
      const std::string id = "t" + std::to_string(n++);
      const std::string tag = std::string(c.policy) + (c.exists ? " exists " : " free ") + (upload ? "up" : "down");
      fs::path dest_dir = upload ? server->files() / id : local / id;
      fs::path src_dir = upload ? local / id : server->files() / id;
      fs::create_directories(dest_dir);
      fs::create_directories(src_dir);
      write_file(src_dir / "f.txt", "new");
      set_mtime(src_dir / "f.txt", c.source_time);
      if (c.exists) {
        write_file(dest_dir / "f.txt", "old");
        write_file(dest_dir / "f-1.txt", "taken");
        set_mtime(dest_dir / "f.txt", c.dest_time);
      }
      Json args = {{"hostingId", "h"}, {"transferId", id}};
      const std::string remote = "/" + id + "/f.txt";
      const std::string local_path = (local / id / "f.txt").string();
      args[upload ? "localPath" : "remotePath"] = upload ? local_path : remote;
      args[upload ? "remotePath" : "localPath"] = upload ? remote : local_path;
      if (*c.policy) args["options"] = transfer_options(c.policy);
      Json r = s.run(upload ? "ftp_upload" : "ftp_download", args);
      auto events = s.progress(id);
      if (c.result.is_string()) {
        EXPECT_EQ(r["error"], "Destination already exists: " + (upload ? remote : local_path)) << tag;
        EXPECT_TRUE(events.empty()) << tag;
      } else {
        EXPECT_EQ(r["value"], c.result) << tag << " " << r;
      }
      if (c.result == false) {
        ASSERT_EQ(events.size(), 1u) << tag;
        EXPECT_EQ(events[0]["status"], "skipped");
        EXPECT_EQ(events[0]["progress"], 100);
      }
      if (*c.lands) {
        EXPECT_EQ(read_file(dest_dir / c.lands), "new") << tag;
      }
      if (c.exists && std::string(c.lands) != "f.txt") {
        EXPECT_EQ(read_file(dest_dir / "f.txt"), "old") << tag;
      }
      // No transfer leaves a staging file behind.
      for (const auto& name : dir_names(dest_dir)) {
        EXPECT_NE(name.rfind(upload ? ".quarn-upload-" : ".tmp", 0), 0u) << tag;
      }
    }
  }

  // Any other policy text goes ahead without the replace allowance: both
  // directions refuse in the session and leave the destination as it was.
  write_file(server->files() / "w.txt", "old");
  write_file(local / "w.txt", "new");
  EXPECT_EQ(s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "w.txt").string()},
                                 {"remotePath", "/w.txt"}, {"transferId", "w1"}, {"options", transfer_options("whatever")}})["error"],
            "Destination already exists: /w.txt");
  EXPECT_EQ(read_file(server->files() / "w.txt"), "old");
  write_file(local / "w.txt", "mine");
  Json r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/w.txt"}, {"localPath", (local / "w.txt").string()},
                                  {"transferId", "w2"}, {"options", transfer_options("whatever")}});
  EXPECT_EQ(r["error"], "Destination already exists: " + (local / "w.txt").string());
  EXPECT_EQ(progress_landmarks(s.progress("w2")), (Names{"transferring:0:0/0", "error:0:0/4"}));
  EXPECT_EQ(read_file(local / "w.txt"), "mine");

  // createDirs makes the missing parents; without options nothing is made.
  EXPECT_EQ(s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "w.txt").string()},
                                 {"remotePath", "/deep/er/w.txt"}, {"transferId", "c1"}, {"options", transfer_options("overwrite")}}),
            (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(read_file(server->files() / "deep" / "er" / "w.txt"), "mine");
  r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "w.txt").string()},
                           {"remotePath", "/absent/w.txt"}, {"transferId", "c2"}});
  EXPECT_EQ(r["error"].get<std::string>().rfind("FTP upload failed: ", 0), 0u) << r;
  EXPECT_EQ(s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/w.txt"},
                                   {"localPath", (local / "new" / "dir" / "w.txt").string()}, {"transferId", "c3"},
                                   {"options", transfer_options("overwrite")}})["value"],
            true);
  EXPECT_EQ(read_file(local / "new" / "dir" / "w.txt"), "old");
}

TEST(FtpFileTransfers, CancelAbortAndChangedDestination) {
  auto server = FtpServer::pyftpd(false, {"--throttle", "2000000"});
  Session s(*server);
  TempDir local;
  const std::string big(6 * 1024 * 1024, 'b');
  write_file(server->files() / "big.bin", big);
  // Uploads must outlast what the loopback socket buffers take in at once
  // (several MiB), or a busy machine can hand the whole file to the kernel
  // before the cancel arrives.
  write_file(local / "big.bin", std::string(40 * 1024 * 1024, 'u'));
  write_file(local / "keep.bin", "precious");

  // Cancelled download onto an existing file: the file is untouched and the
  // staging file is gone.
  auto [down, down_events] = s.run_with("ftp_download",
                                      {{"hostingId", "h"}, {"remotePath", "/big.bin"},
                                       {"localPath", (local / "keep.bin").string()}, {"transferId", "c1"},
                                       {"options", transfer_options("overwrite")}},
                                      s.cancel("c1"));
  EXPECT_EQ(down["error"], "Transfer cancelled");
  EXPECT_EQ(down_events.back()["status"], "cancelled");
  EXPECT_EQ(down_events.back()["progress"], 0);
  EXPECT_EQ(read_file(local / "keep.bin"), "precious");
  EXPECT_EQ(dir_names(local.path()), (Names{"big.bin", "keep.bin"}));

  auto [up, up_events] = s.run_with("ftp_upload",
                                  {{"hostingId", "h"}, {"localPath", (local / "big.bin").string()},
                                   {"remotePath", "/up.bin"}, {"transferId", "c2"}},
                                  s.cancel("c2"));
  EXPECT_EQ(up["error"], "Transfer cancelled");
  EXPECT_EQ(up_events.back()["status"], "cancelled");

  // A folder upload cancelled in the middle of a file.
  fs::create_directories(local / "folder");
  fs::copy_file(local / "big.bin", local / "folder" / "big.bin");
  auto [dir_up, dir_events] = s.run_with("ftp_upload_dir",
                                       {{"hostingId", "h"}, {"localDir", (local / "folder").string()},
                                        {"remoteDir", "/folder"}, {"transferId", "c4"}},
                                       s.cancel("c4"));
  EXPECT_NE(dir_up["error"].get<std::string>().find("Transfer cancelled"), std::string::npos) << dir_up;
  EXPECT_EQ(dir_events.back()["status"], "cancelled");
  EXPECT_EQ(dir_events.back()["currentFileName"], "big.bin");
  fs::remove_all(local / "folder");

  // The local destination changes while the download runs.
  auto [changed, changed_events] =
      s.run_with("ftp_download",
               {{"hostingId", "h"}, {"remotePath", "/big.bin"}, {"localPath", (local / "keep.bin").string()},
                {"transferId", "c3"}},
               [&] { write_file(local / "keep.bin", "edited meanwhile"); });
  EXPECT_EQ(changed["error"], "Download destination changed during transfer");
  EXPECT_EQ(changed_events.back()["status"], "error");
  EXPECT_EQ(read_file(local / "keep.bin"), "edited meanwhile");
  EXPECT_EQ(dir_names(local.path()), (Names{"big.bin", "keep.bin"}));

  // The session stays usable after the abandoned transfers.
  Json listing = s.serve.value("ftp_list", {{"hostingId", "h"}, {"path", "/"}});
  EXPECT_GE(listing.size(), 1u);
}

TEST(FtpFileTransfers, ServerAbortingTheDataConnection) {
  auto server = FtpServer::pyftpd(false);
  Session s(*server);
  TempDir local;
  write_file(server->files() / "truncated.bin", std::string(1024 * 1024, 't'));
  write_file(local / "truncated.bin", "old");
  for (const char* name : {"fresh.bin", "truncated.bin"}) {
    Json r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/truncated.bin"},
                                    {"localPath", (local / name).string()}, {"transferId", name},
                                    {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["error"].get<std::string>().rfind("FTP download failed: Invalid response: [426] ", 0), 0u) << r;
    EXPECT_EQ(s.progress(name).back()["status"], "error");
  }
  EXPECT_EQ(dir_names(local.path()), (Names{"truncated.bin"}));
  EXPECT_EQ(read_file(local / "truncated.bin"), "old");
}

TEST(FtpFolderTransfers, PoliciesEventsAndWalks) {
  auto server = FtpServer::pyftpd(false);
  Session s(*server);
  TempDir local;
  const fs::path tree = local / "tree";
  fs::create_directories(tree / "sub");
  fs::create_directories(tree / "empty");
  write_file(tree / "a.txt", "aaaa");
  write_file(tree / "sub" / "b.txt", "bb");

  // Fresh upload, then the same tree as the remote copy to download.
  Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", "/tree"},
                                    {"transferId", "u1"}, {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(read_file(server->files() / "tree" / "sub" / "b.txt"), "bb");
  EXPECT_TRUE(fs::is_directory(server->files() / "tree" / "empty"));
  auto ev = s.progress("u1");
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.back().dump(),
            R"({"transferId":"u1","fileName":"tree","progress":100,"status":"done","bytesTransferred":6,"totalBytes":6,"currentFileName":null,"currentFileBytesTransferred":null,"currentFileTotalBytes":null,"completedFiles":2,"totalFiles":2})");
  for (const auto& e : ev) {
    if (e["status"] == "transferring") {
      EXPECT_TRUE(e["currentFileName"] == "a.txt" || e["currentFileName"] == "sub/b.txt") << e;
    }
  }

  // Root policies of folder uploads.
  struct Case {
    const char* policy;
    Json result;
    const char* root;
  } up_cases[] = {{"skip", false, ""}, {"rename", true, "tree-1"}, {"ask", "Destination already exists: /tree", ""}};
  for (const auto& c : up_cases) {
    std::string id = std::string("ur-") + c.policy;
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", "/tree"},
                                 {"transferId", id}, {"options", transfer_options(c.policy)}});
    EXPECT_EQ(c.result.is_string() ? r["error"] : r["value"], c.result) << c.policy;
    if (*c.root) {
      EXPECT_EQ(read_file(server->files() / c.root / "a.txt"), "aaaa");
    }
    if (c.result == false) {
      EXPECT_EQ(progress_summaries(s.progress(id)), (Names{"skipped:100:0/0"}));
    }
  }
  // "skip" inside a merge: existing files count as done without events.
  write_file(tree / "a.txt", "changed");
  set_mtime(tree / "a.txt", 1500000000);
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", "/tree/"},
                               {"transferId", "u2"}, {"options", transfer_options("overwrite-older")}});
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(read_file(server->files() / "tree" / "a.txt"), "aaaa");  // remote is not older

  // Empty folder: one "done" event with zeros.
  fs::create_directories(local / "nothing");
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "nothing").string()},
                               {"remoteDir", "/nothing"}, {"transferId", "u3"}});
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(progress_summaries(s.progress("u3")), (Names{"done:100:0/0"}));
  EXPECT_TRUE(fs::is_directory(server->files() / "nothing"));

  // A link while links are not followed: nothing is created remotely.
  fs::create_directory_symlink(tree / "sub", tree / "link");
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", "/linked"},
                               {"transferId", "u4"}, {"options", transfer_options("overwrite", true, false)}});
  EXPECT_EQ(r["error"], "Symlink transfer disabled: " + (tree / "link").string());
  EXPECT_FALSE(fs::exists(server->files() / "linked"));
  fs::remove(tree / "link");

  // Downloads.
  r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/tree"}, {"localDir", (local / "copy").string()},
                                 {"transferId", "d1"}});
  EXPECT_EQ(r["value"], true);
  EXPECT_EQ(read_file(local / "copy" / "sub" / "b.txt"), "bb");
  EXPECT_TRUE(fs::is_directory(local / "copy" / "empty"));
  ev = s.progress("d1");
  EXPECT_EQ(progress_summary(counted(ev, 2)), "transferring:0:0/6");
  for (const auto& e : ev) EXPECT_EQ(e["status"] == "transferring" || e == ev.back(), true);
  EXPECT_EQ(progress_summary(ev.back()), "done:100:6/6");

  write_file(local / "copy" / "a.txt", "local");
  struct DownCase {
    const char* policy;
    Json result;
    const char* check;  // the file holding "aaaa" afterwards
  } down_cases[] = {{"skip", false, ""},
                    {"rename", true, "copy-1/a.txt"},
                    {"ask", "Destination already exists: " + (local / "copy").string(), ""},
                    {"overwrite", true, "copy/a.txt"}};
  for (const auto& c : down_cases) {
    std::string id = std::string("dr-") + c.policy;
    r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/tree"}, {"localDir", (local / "copy").string()},
                                   {"transferId", id}, {"options", transfer_options(c.policy)}});
    EXPECT_EQ(c.result.is_string() ? r["error"] : r["value"], c.result) << c.policy;
    if (*c.check) {
      EXPECT_EQ(read_file(local / c.check), "aaaa") << c.policy;
    }
  }
  for (const auto& name : dir_names(local / "copy")) EXPECT_NE(name.rfind(".tmp", 0), 0u);

  // Merging under "skip" at entry level is not possible (the root is
  // skipped), but inside a merge an existing subfolder is left out whole.
  fs::remove_all(local / "copy");
  fs::create_directories(local / "copy" / "sub");
  r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/tree"}, {"localDir", (local / "copy").string()},
                                 {"transferId", "d2"}, {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true);
  EXPECT_TRUE(fs::exists(local / "copy" / "sub" / "b.txt"));
}

namespace {

// How many times each command verb appears in a server's command log.
std::map<std::string, size_t> verb_counts(const fs::path& log) {
  std::map<std::string, size_t> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out[line] += 1;
  return out;
}

// The sizes a pyftpdlib server received, per file name, in the order it
// received them (its command log's "RECEIVED name size" lines).
std::map<std::string, std::vector<uint64_t>> received(const fs::path& log) {
  std::map<std::string, std::vector<uint64_t>> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RECEIVED ", 0) != 0) continue;
    const size_t space = line.rfind(' ');
    out[line.substr(9, space - 9)].push_back(std::stoull(line.substr(space + 1)));
  }
  return out;
}

bool staging_name(const std::string& name) { return name.rfind(".quarn-upload-", 0) == 0; }

}  // namespace

// A merge into a folder tree that already holds files: every file is decided
// from one listing of its folder (a per-file check would list the folder again
// for each file, quadratic in its size), a file the listing shows older is
// asked about once more (MDTM) right before it is replaced, and each folder is
// made or confirmed once. The events are coalesced: each file's end is there,
// and the final "done".
TEST(FtpFolderTransfers, MergesDecideFromOneListingPerFolder) {
  TempDir logs;
  const fs::path log = logs / "commands.txt";
  auto server = FtpServer::pyftpd(false, {"--command-log", log.string()});
  Session s(*server);
  TempDir local;
  const int64_t older = 1500000000, middle = 1600000000, newer = 1700000000;
  const fs::path tree = local / "site";
  const Names existing = {"newer.txt", "older.txt", "sub/newer.txt", "sub/older.txt"};
  Names fresh;
  for (int i = 0; i < 12; ++i) {
    fresh.push_back("new-" + std::to_string(i) + ".txt");
    fresh.push_back("sub/new-" + std::to_string(i) + ".txt");
  }
  fs::create_directories(tree / "sub");
  for (const auto& n : existing) write_file(tree / n, "local " + n);
  for (const auto& n : fresh) write_file(tree / n, "local " + n);
  for (const auto& n : existing) set_mtime(tree / n, middle);

  struct Case {
    const char* policy;
    Names replaced;  // of the existing files
    size_t mdtm;     // the times asked for again
  } cases[] = {{"overwrite-older", {"older.txt", "sub/older.txt"}, 2},
               {"overwrite", existing, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    const fs::path remote = server->files() / "site";
    fs::remove_all(remote);
    fs::create_directories(remote / "sub");
    for (const auto& n : existing) {
      write_file(remote / n, "remote " + n);
      set_mtime(remote / n, n.find("newer") != std::string::npos ? newer : older);
    }
    fs::remove(log);
    const std::string id = std::string("merge-") + c.policy;
    const auto start = std::chrono::steady_clock::now();
    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", "/site"},
                                      {"transferId", id}, {"options", transfer_options(c.policy)}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r["value"], true) << r;
    for (const auto& n : existing) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), n) != c.replaced.end();
      EXPECT_EQ(read_file(remote / n), (replaced ? "local " : "remote ") + n);
    }
    for (const auto& n : fresh) EXPECT_EQ(read_file(remote / n), "local " + n);

    auto verbs = verb_counts(log);
    EXPECT_LE(verbs["MLSD"], 3u) << "one listing per folder: /, /site, /site/sub";
    EXPECT_EQ(verbs["MLST"] + verbs["LIST"] + verbs["NLST"], 0u);
    EXPECT_EQ(verbs["MDTM"], c.mdtm);
    // Each file's bytes go once; the first file a login replaces in a
    // folder first makes its staging file empty, to see what new files get
    // there.
    size_t with_data = 0;
    for (const auto& [name, sizes] : received(log)) {
      with_data += static_cast<size_t>(std::count_if(sizes.begin(), sizes.end(), [](uint64_t n) { return n > 0; }));
    }
    EXPECT_EQ(with_data, fresh.size() + c.replaced.size());
    EXPECT_LE(verbs["STOR"], fresh.size() + 2 * c.replaced.size());
    EXPECT_LE(verbs["MKD"], 2u);

    const auto ev = s.progress(id);
    ASSERT_FALSE(ev.empty());
    // The first, the first that moved bytes, each file's end, one per 100 ms,
    // each file written in place (where every entry shows the same owner and
    // group, as here, the listing cannot tell groups apart) and the final
    // "done".
    const auto in_place =
        static_cast<size_t>(std::count_if(ev.begin(), ev.end(), [](const Json& e) { return e.value("inPlace", false); }));
    EXPECT_LE(ev.size(), fresh.size() + c.replaced.size() + in_place + 3 + took / std::chrono::milliseconds(100));
    EXPECT_EQ(ev.back()["status"], "done");
    EXPECT_EQ(ev.back()["completedFiles"], existing.size() + fresh.size());
    for (const auto& n : fresh) {
      const bool ended = std::any_of(ev.begin(), ev.end(), [&](const Json& e) {
        return e["status"] == "transferring" && e["currentFileName"] == n &&
               e["currentFileBytesTransferred"] == e["currentFileTotalBytes"];
      });
      EXPECT_TRUE(ended) << "no event for the end of " << n;
    }
  }
}

namespace {

// Every file under `dir` (relative path → content); a name starting with
// `hidden` (a staging file) fails the test.
std::map<std::string, std::string> tree_files(const fs::path& dir, const std::string& hidden) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    EXPECT_NE(e.path().filename().string().rfind(hidden, 0), 0u) << "left behind: " << e.path();
    out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

// A folder of `count` files over two levels, with distinct contents.
std::map<std::string, std::string> make_tree(const fs::path& dir, int count, size_t size) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = (i % 2 ? "sub/f-" : "f-") + std::to_string(i) + ".bin";
    files[name] = std::string(size, static_cast<char>('a' + i % 26));
    fs::create_directories((dir / name).parent_path());
    write_file(dir / name, files[name]);
  }
  return files;
}

}  // namespace

// Folder transfers keep several files in flight on extra logins of the same
// server: all of them close at the end (QUIT), a server that refuses more
// logins still gets the whole folder through the session's own connection,
// and a cancel with files in flight on several connections leaves only
// whole files and no staging file on either side.
TEST(FtpFolderTransfers, SeveralFilesInFlight) {
  TempDir logs;
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool extra_logins;  // whether more than the session's own login are expected
  } cases[] = {{"extra logins", {"--command-log", (logs / "open.txt").string()}, true},
               {"one login per address", {"--command-log", (logs / "one.txt").string(), "--max-per-ip", "1"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = FtpServer::pyftpd(false, c.flags);
    Session s(*server);
    TempDir local;
    const auto files = make_tree(local / "src", 40, 3000);
    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "src").string()}, {"remoteDir", "/up"},
                                      {"transferId", "u"}, {"options", transfer_options("overwrite-older")}});
    ASSERT_EQ(r["value"], true) << r;
    EXPECT_EQ(tree_files(server->files() / "up", ".quarn-upload-"), files);
    EXPECT_EQ(s.progress("u").back()["completedFiles"], files.size());
    r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/up"}, {"localDir", (local / "down").string()},
                                   {"transferId", "d"}, {"options", transfer_options("overwrite-older")}});
    ASSERT_EQ(r["value"], true) << r;
    EXPECT_EQ(tree_files(local / "down", ".tmp"), files);
    EXPECT_EQ(s.progress("d").back()["completedFiles"], files.size());

    auto verbs = verb_counts(c.flags[1]);
    EXPECT_EQ(verbs["STOR"], files.size());
    EXPECT_EQ(verbs["RETR"], files.size());
    // The session's own login stays open; every other one said goodbye.
    EXPECT_EQ(verbs["QUIT"] + 1, verbs["PASS"]);
    EXPECT_LE(verbs["PASS"], 1u + 2 * 4);
    EXPECT_EQ(verbs["PASS"] > 1, c.extra_logins);
    EXPECT_EQ(s.serve.value("ftp_list", {{"hostingId", "h"}, {"path", "/up"}}).size(), 21u);
  }

  // Cancelled with files in flight on several connections. pyftpdlib lets
  // the first second's worth of a data connection through at once, so each
  // file is four times the rate: every one takes seconds, and no busy
  // machine's delay in reporting the first bytes lets the folder end first.
  auto server = FtpServer::pyftpd(false, {"--throttle", "65536"});
  Session s(*server);
  TempDir local;
  const auto files = make_tree(local / "src", 16, 256 * 1024);
  fs::create_directories(server->files() / "down");
  fs::copy(local / "src", server->files() / "down", fs::copy_options::recursive);
  const std::vector<std::pair<std::string, Json>> transfers = {
      {"ftp_download_dir", {{"remoteDir", "/down"}, {"localDir", (local / "copy").string()}}},
      {"ftp_upload_dir", {{"localDir", (local / "src").string()}, {"remoteDir", "/up"}}}};
  for (const auto& [cmd, where] : transfers) {
    SCOPED_TRACE(cmd);
    const std::string id = "cancel-" + cmd;
    Json args = where;
    args["hostingId"] = "h";
    args["transferId"] = id;
    args["options"] = transfer_options("overwrite-older");
    auto [r, events] = s.run_with(cmd, args, s.cancel(id));
    EXPECT_NE(r.value("error", "").find("Transfer cancelled"), std::string::npos) << r;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "cancelled");
    const bool down = cmd == "ftp_download_dir";
    const auto copied = down ? tree_files(local / "copy", ".tmp") : tree_files(server->files() / "up", ".quarn-upload-");
    EXPECT_LT(copied.size(), files.size());
    for (const auto& [name, content] : copied) EXPECT_EQ(content, files.at(name)) << name;
  }
  // The session goes on working after the cancels.
  EXPECT_EQ(s.serve.value("ftp_list", {{"hostingId", "h"}, {"path", "/down"}}).size(), 9u);
}

// An extra login that the server closes in the middle of a file is dropped:
// its file goes again through the other connections and the folder arrives
// whole, with no staging file on either side. A file whose every attempt
// (the session's own connection's too) loses its connection ends the
// command with that failure, leaving nothing.
TEST(FtpFolderTransfers, LostExtraConnectionsAndTheirFiles) {
  TempDir logs;
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "download" : "upload");
    const std::string log = (logs / (down ? "down.txt" : "up.txt")).string();
    // Login 1 is the session's own; 2 is the first extra one.
    auto server = FtpServer::pyftpd(false, {"--command-log", log, "--drop-logins", "2", "--drop-at", "2"});
    Session s(*server);
    TempDir local;
    const auto files = make_tree(local / "src", 40, 3000);
    fs::create_directories(server->files() / "src");
    fs::copy(local / "src", server->files() / "src", fs::copy_options::recursive);
    Json args = down ? Json{{"remoteDir", "/src"}, {"localDir", (local / "copy").string()}}
                     : Json{{"localDir", (local / "src").string()}, {"remoteDir", "/copy"}};
    args["hostingId"] = "h";
    args["transferId"] = "t";
    args["options"] = transfer_options("overwrite-older");
    Json r = s.run(down ? "ftp_download_dir" : "ftp_upload_dir", args);
    ASSERT_EQ(r["value"], true) << r;
    EXPECT_EQ(down ? tree_files(local / "copy", ".tmp") : tree_files(server->files() / "copy", ".quarn-upload-"), files);
    EXPECT_EQ(s.progress("t").back()["completedFiles"], files.size());
    auto verbs = verb_counts(log);
    // The dropped login never said goodbye (an upload's connection logs in
    // again to remove its staging file, then does); the lost file went again.
    EXPECT_EQ(verbs["QUIT"] + 2, verbs["PASS"]);
    EXPECT_EQ(verbs[down ? "RETR" : "STOR"], files.size() + 1);
  }

  // Uploads with the rename policy, 40 files each: the folder arrives whole
  // and alone (no numbered second copy, no staging file), every file done.
  struct Upload {
    const char* label;
    std::vector<std::string> flags;
    // How often the server must have seen this command.
    const char* verb;
    size_t times;
  } uploads[] = {
      // One file loses every extra login that takes it: lost on two of
      // them (each logs in once more and loses it again), it goes through
      // the session's own connection.
      {"a file lost on every extra login", {"--drop-stor-of", "f-7.bin"}, "STOR", 40 + 4},
      // An extra login renames its file into place and is gone before the
      // reply, and the server turns the next connection away: the outcome
      // is unknown there. Another connection finds the copy this batch
      // published (free name, same size) and counts it done without
      // renaming anything again.
      {"rename unanswered on an extra login", {"--rnto-drop-logins", "2"}, "RNTO", 40},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.label);
    const std::string log = (logs / (std::string(u.verb) + ".txt")).string();
    std::vector<std::string> flags = u.flags;
    flags.insert(flags.end(), {"--command-log", log});
    auto server = FtpServer::pyftpd(false, flags);
    Session s(*server);
    TempDir local;
    const auto files = make_tree(local / "src", 40, 3000);
    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "src").string()}, {"remoteDir", "/copy"},
                                      {"transferId", "e"}, {"options", transfer_options("rename")}});
    ASSERT_EQ(r["value"], true) << r;
    EXPECT_EQ(tree_files(server->files() / "copy", ".quarn-upload-"), files);
    EXPECT_EQ(s.progress("e").back()["completedFiles"], files.size());
    EXPECT_EQ(verb_counts(log)[u.verb], u.times);
  }

  auto server = FtpServer::pyftpd(false);
  Session s(*server);
  TempDir local;
  make_tree(server->files() / "tree", 30, 100);
  write_file(server->files() / "tree" / "drop.bin", std::string(100, 'd'));
  Json r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/tree"}, {"localDir", (local / "copy").string()},
                                      {"transferId", "f"}, {"options", transfer_options("overwrite-older")}});
  EXPECT_NE(r.value("error", "").find("FTP download failed: Connection error: "), std::string::npos) << r;
  EXPECT_EQ(tree_files(local / "copy", ".tmp").count("drop.bin"), 0u);
  // The session goes on working.
  EXPECT_EQ(s.serve.value("ftp_list", {{"hostingId", "h"}, {"path", "/tree"}}).size(), 17u);
}

TEST(FtpFolderTransfers, HostileRemoteNamesAndServersWithoutMlsd) {
  auto server = FtpServer::pyftpd(false);
  fs::create_directories(server->files() / "tree" / "hostile");
  write_file(server->files() / "tree" / "hostile" / "ok.txt", "x");
  Session s(*server);
  TempDir local;
  Json r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/tree"},
                                      {"localDir", (local / "out" / "copy").string()}, {"transferId", "h1"}});
  EXPECT_EQ(r["error"], "Invalid remote entry name: ../x");
  EXPECT_FALSE(fs::exists(local / "out"));
  EXPECT_FALSE(fs::exists(local / "x"));

  // vsftpd has no MLSD: its LIST serves the walk when every line has a
  // definite type; a FIFO's line has none and stops the walk before any
  // local folder is made.
  auto vs = FtpServer::vsftpd(false);
  fs::create_directories(vs->files() / "tree" / "sub");
  write_file(vs->files() / "tree" / "f.txt", "f");
  write_file(vs->files() / "tree" / "sub" / "g.txt", "gg");
  fs::create_directories(vs->files() / "odd");
  ASSERT_EQ(::mkfifo((vs->files() / "odd" / "pipe").c_str(), 0644), 0);
  vs->open_up();
  Session v(*vs);
  r = v.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/pub/tree"}, {"localDir", (local / "v").string()},
                                 {"transferId", "v1"}});
  EXPECT_EQ(r["value"], true) << r;
  EXPECT_EQ(read_file(local / "v" / "f.txt"), "f");
  EXPECT_EQ(read_file(local / "v" / "sub" / "g.txt"), "gg");
  r = v.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", "/pub/odd"}, {"localDir", (local / "o").string()},
                                 {"transferId", "v2"}});
  EXPECT_EQ(r["error"].get<std::string>().rfind(
                "Complete FTP directory listing unavailable for /pub/odd: Unrecognised FTP directory entry: p", 0),
            0u)
      << r;
  EXPECT_FALSE(fs::exists(local / "o"));
}

TEST(FtpFileTransfers, RoundTripsOverTls) {
  for (bool vsftpd : {true, false}) {
    if (vsftpd && !vsftpd_unavailable().empty()) {
      std::cout << "skipped the vsftpd round: " << vsftpd_unavailable() << " (only vsftpd demands the control connection's TLS session on data connections)" << "\n";
      continue;
    }
    auto server = vsftpd ? FtpServer::vsftpd(true) : FtpServer::pyftpd(true);
    Session s(*server, true);
    TempDir local;
    std::string data;
    for (int i = 0; i < 300000; ++i) data += std::to_string(i % 977);
    write_file(local / "data.bin", data);
    const std::string base = server->base() == "/" ? "" : server->base();
    for (int round = 0; round < 2; ++round) {
      const std::string remote = base + "/dir" + std::to_string(round) + "/data.bin";
      EXPECT_EQ(s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "data.bin").string()},
                                     {"remotePath", remote}, {"transferId", "u"}, {"options", transfer_options("overwrite")}}),
                (Json{{"ok", true}, {"value", true}}))
          << vsftpd;
      const std::string back = (local / ("back" + std::to_string(round))).string();
      EXPECT_EQ(s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", remote}, {"localPath", back},
                                       {"transferId", "d"}})["value"],
                true)
          << vsftpd;
      EXPECT_EQ(read_file(back), data);
    }
  }
}

// Replacing a remote file on servers that do not make it easy: the rename
// answered only by a lost connection, a rename refused onto an existing
// name, a server that keeps no mode on a new file, a folder where no file
// may be made, and a destination that is a link. Each time the destination
// ends up with the new content, its old mode, its link (where it was one),
// and no staging file beside it; nothing is deleted without proof. A file
// written in place says so in its final event.
TEST(FtpFileTransfers, ReplacingOnDifficultServers) {
  struct Case {
    const char* label;
    std::vector<std::string> flags;
    bool link;
    // The commands the upload must (not) have sent.
    std::vector<std::string> sent, not_sent;
    bool in_place;
  } cases[] = {
      {"rename done, connection dropped before its reply", {"--drop-after-rnto"}, false, {"RNTO", "SIZE"}, {"DELE"}, false},
      {"rename refused onto an existing file", {"--refuse-rnto-existing"}, false, {"DELE", "RNTO"}, {}, false},
      // The staging file is then the only copy: the rename is finished on a
      // new login, never given up.
      {"old file removed, connection dropped before the rename",
       {"--refuse-rnto-existing", "--drop-after-dele"}, false, {"DELE", "RNTO"}, {}, false},
      {"SITE CHMOD refused", {"--refuse-site-chmod"}, false, {"STOR"}, {"RNTO", "DELE"}, true},
      {"no file may be made in the folder", {"--no-create"}, false, {"STOR"}, {"RNTO", "DELE"}, true},
      {"destination is a link", {}, true, {"STOR"}, {"RNTO", "DELE"}, true},
  };
  TempDir local;
  write_file(local / "new.txt", "the new content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string log = (local / (std::string(c.label).substr(0, 8) + ".log")).string();
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--command-log", log});
    auto server = FtpServer::pyftpd(false, flags);
    // In a folder whose own entry the server shows (it shows none for "/").
    const fs::path site = server->files() / "site";
    fs::create_directories(site);
    const fs::path target = site / "site.conf";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const fs::path dest = c.link ? site / "link.conf" : target;
    if (c.link) fs::create_symlink("site.conf", dest);
    Session s(*server);
    std::remove(log.c_str());
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "new.txt").string()},
                                  {"remotePath", "/site/" + dest.filename().string()}, {"transferId", "r"},
                                  {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("r");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done");
    EXPECT_EQ(events.back().value("inPlace", false), c.in_place) << events.back();
    EXPECT_EQ(read_file(target), "the new content");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::is_symlink(dest), c.link);
    for (const auto& e : fs::directory_iterator(site)) {
      EXPECT_EQ(e.path().filename().string().rfind(".quarn-upload-", 0), std::string::npos) << e.path();
    }
    auto verbs = verb_counts(log);
    for (const auto& v : c.sent) EXPECT_GT(verbs[v], 0) << v;
    for (const auto& v : c.not_sent) EXPECT_EQ(verbs[v], 0) << v;
  }
}

// An upload that must go into the existing file (the server refuses SITE
// CHMOD, so no staging file can end with the old file's private mode) and
// is cancelled half-way: the file holds neither its old content nor the new,
// and the answer, the final event and the folder transfer's error say so.
TEST(FtpFileTransfers, CancelledInPlaceUploadSaysThePartlyOverwrittenFile) {
  auto server = FtpServer::pyftpd(false, {"--refuse-site-chmod", "--read-rate", "4000000"});
  Session s(*server);
  TempDir local;
  write_file(local / "big.bin", std::string(40 * 1024 * 1024, 'u'));
  // In a folder whose own entry the server shows (it shows none for "/").
  fs::create_directories(server->files() / "site");
  const fs::path target = server->files() / "site" / "site.conf";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto [up, events] = s.run_with("ftp_upload",
                                 {{"hostingId", "h"}, {"localPath", (local / "big.bin").string()},
                                  {"remotePath", "/site/site.conf"}, {"transferId", "p1"},
                                  {"options", transfer_options("overwrite")}},
                                 s.cancel("p1"));
  EXPECT_EQ(up["error"], "Transfer cancelled; /site/site.conf was partly overwritten") << up;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_EQ(events.back().value("partlyOverwritten", ""), "/site/site.conf") << events.back();
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_NE(read_file(target), "old");

  // In a folder upload the cancel names the file too.
  fs::create_directories(local / "folder");
  fs::rename(local / "big.bin", local / "folder" / "site.conf");
  auto [dir, dir_events] = s.run_with("ftp_upload_dir",
                                      {{"hostingId", "h"}, {"localDir", (local / "folder").string()},
                                       {"remoteDir", "/site"}, {"transferId", "p2"},
                                       {"options", transfer_options("overwrite")}},
                                      s.cancel("p2"));
  EXPECT_EQ(dir["error"], "Transfer cancelled; /site/site.conf was partly overwritten") << dir;
  EXPECT_EQ(dir_events.back()["status"], "cancelled");
  EXPECT_EQ(dir_events.back().value("partlyOverwritten", ""), "/site/site.conf") << dir_events.back();
}

// `ftp_rename a.txt b.txt`: the server renames, the reply is lost, and another
// client writes a new a.txt meanwhile. Renaming again would put that file
// over b.txt: the command finds both names taken and changes nothing more.
TEST(FtpFileTransfers, LostRenameReplyRenamesNothingMore) {
  auto server = FtpServer::pyftpd(false, {"--drop-after-rnto", "--rewrite-after-rnto", "another client's a"});
  write_file(server->files() / "a.txt", "original a");
  Session s(*server);
  Json r = s.run("ftp_rename", {{"hostingId", "h"}, {"from", "/a.txt"}, {"to", "/b.txt"}});
  EXPECT_FALSE(r.value("ok", true)) << r;
  EXPECT_NE(r.value("error", "").find("what the rename did is unknown"), std::string::npos) << r;
  EXPECT_EQ(read_file(server->files() / "b.txt"), "original a");
  EXPECT_EQ(read_file(server->files() / "a.txt"), "another client's a");
}

// The same replacement on vsftpd, whose anonymous login may not SITE CHMOD:
// the bytes go into the existing file, which keeps its mode and group.
TEST(FtpFileTransfers, ReplacingOnVsftpdKeepsModeAndGroup) {
  auto server = FtpServer::vsftpd(false);
  const fs::path target = server->files() / "site.conf";
  write_file(target, "old");
  server->open_up();
  struct stat before {};
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);  // the anonymous login writes through "other"
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  TempDir local;
  write_file(local / "new.txt", "the new content");
  Session s(*server);
  Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "new.txt").string()},
                                {"remotePath", "/pub/site.conf"}, {"transferId", "v"},
                                {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  const auto events = s.progress("v");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("inPlace", false), true) << events.back();
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(read_file(target), "the new content");
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);

  // A file the anonymous login uploaded itself: a staging file ends with the
  // same mode, owner and group without SITE CHMOD, so it takes the place.
  for (const char* id : {"n1", "n2"}) {
    Json again = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "new.txt").string()},
                                      {"remotePath", "/pub/own.conf"}, {"transferId", id},
                                      {"options", transfer_options("overwrite")}});
    EXPECT_EQ(again["value"], true) << again;
  }
  const auto replaced = s.progress("n2");
  ASSERT_FALSE(replaced.empty());
  EXPECT_EQ(replaced.back()["status"], "done");
  EXPECT_EQ(replaced.back().value("inPlace", false), false) << replaced.back();
  for (const auto& e : fs::directory_iterator(server->files())) {
    EXPECT_EQ(e.path().filename().string().rfind(".quarn-upload-", 0), std::string::npos) << e.path();
  }
}

namespace {

int64_t time_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : -1;
}

}  // namespace

// Copies take their sources' modification times both ways, one file and a
// folder of them (more than run one after another on the session's own
// connection): on a server with MLSD and MFMT, and on one that lists with
// LIST alone (vsftpd, which sets a time through MDTM; its stand-in when not
// root takes MFMT). A download from LIST, which tells the time to the minute
// or the day, asks the server for each file's time. Every upload costs one
// command more, right after the file on its own connection.
TEST(FtpTimes, CopiesTakeTheirSourcesTimesOnEveryKindOfServer) {
  TempDir logs;
  const fs::path log = logs / "commands.txt";
  struct Case {
    const char* name;
    std::unique_ptr<FtpServer> server;
    bool logged;
  } cases[] = {{"MLSD and MFMT", FtpServer::pyftpd(false, {"--command-log", log.string()}), true},
               {"LIST only", FtpServer::vsftpd(false), false}};
  // Old enough that LIST shows only the date.
  const int64_t old = 1'000'000'017;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer& server = *c.server;
    server.open_up();
    TempDir local;
    write_file(local / "one.txt", "one");
    set_mtime(local / "one.txt", old);
    std::map<std::string, int64_t> tree;
    for (int i = 0; i < 12; ++i) {
      const std::string rel = (i % 3 ? "f-" : "sub/f-") + std::to_string(i) + ".txt";
      tree[rel] = old + 60 * i;
      fs::create_directories((local / "site" / rel).parent_path());
      write_file(local / "site" / rel, "file " + rel);
      set_mtime(local / "site" / rel, tree[rel]);
    }
    fs::remove(log);
    Session s(server);
    const std::string base = server.base() == "/" ? "" : server.base();
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "one.txt").string()},
                                  {"remotePath", base + "/one.txt"}, {"transferId", "u1"},
                                  {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()},
                                 {"remoteDir", base + "/site"}, {"transferId", "u2"},
                                 {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    for (const char* id : {"u1", "u2"}) {
      for (const auto& e : s.progress(id)) EXPECT_FALSE(e.contains("timeNotKept")) << e;
    }
    EXPECT_EQ(time_of(server.files() / "one.txt"), old);
    for (const auto& [rel, time] : tree) EXPECT_EQ(time_of(server.files() / "site" / rel), time) << rel;
    if (c.logged) {
      EXPECT_EQ(verb_counts(log)["MFMT"], tree.size() + 1);
    }

    // And back: the local copies take the server's times.
    for (const auto& [rel, time] : tree) set_mtime(server.files() / "site" / rel, time + 7);
    set_mtime(server.files() / "one.txt", old + 7);
    r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", base + "/one.txt"},
                               {"localPath", (local / "back-one.txt").string()}, {"transferId", "d1"},
                               {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    r = s.run("ftp_download_dir", {{"hostingId", "h"}, {"remoteDir", base + "/site"},
                                   {"localDir", (local / "back").string()}, {"transferId", "d2"},
                                   {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    EXPECT_EQ(time_of(local / "back-one.txt"), old + 7);
    for (const auto& [rel, time] : tree) {
      EXPECT_EQ(read_file(local / "back" / rel), "file " + rel);
      EXPECT_EQ(time_of(local / "back" / rel), time + 7) << rel;
    }
  }
}

// A server that has no way to set a time (neither MFMT nor MDTM with a
// time): the files arrive whole and each is said to carry the server's own
// time; the server is asked once, not for every file. Without the option
// nothing is asked at all.
TEST(FtpTimes, AServerWithoutAWayKeepsTheFilesAndSaysSo) {
  TempDir logs;
  const fs::path log = logs / "commands.txt";
  auto server = FtpServer::pyftpd(false, {"--no-mfmt", "--command-log", log.string()});
  Session s(*server);
  TempDir local;
  for (const char* name : {"a.txt", "site/b.txt", "site/c.txt"}) {
    fs::create_directories((local / name).parent_path());
    write_file(local / name, name);
    set_mtime(local / name, 1'000'000'017);
  }
  Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "a.txt").string()},
                                {"remotePath", "/a.txt"}, {"transferId", "a"},
                                {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  auto events = s.progress("a");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "done");
  EXPECT_EQ(events.back().value("timeNotKept", false), true) << events.back();
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                               {"transferId", "site"}, {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  std::set<std::string> said;
  for (const auto& e : s.progress("site")) {
    if (e.value("timeNotKept", false)) said.insert(e["currentFileName"].get<std::string>());
  }
  EXPECT_EQ(said, (std::set<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(read_file(server->files() / "a.txt"), "a.txt");
  EXPECT_EQ(read_file(server->files() / "site" / "c.txt"), "site/c.txt");
  EXPECT_NE(time_of(server->files() / "a.txt"), 1'000'000'017);
  auto verbs = verb_counts(log);
  // MFMT answered as unknown is not asked again; MDTM with a time, which
  // this server takes for a name and refuses (550), is tried for every file:
  // a refusal may be for that file alone.
  EXPECT_EQ(verbs["MFMT"], 1u);
  EXPECT_EQ(verbs["MDTM"], 3u);

  Json no_times = transfer_options("overwrite");
  no_times["preserveTimestamps"] = false;
  fs::remove(log);
  r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "a.txt").string()}, {"remotePath", "/a.txt"},
                           {"transferId", "plain"}, {"options", no_times}});
  EXPECT_EQ(r["value"], true) << r;
  for (const auto& e : s.progress("plain")) EXPECT_FALSE(e.contains("timeNotKept")) << e;
  verbs = verb_counts(log);
  EXPECT_EQ(verbs["MFMT"] + verbs["MDTM"], 0u);
}

// Files whose names begin with a dot, which vsftpd as it ships leaves out of
// LIST (it shows them to "LIST -a"), and which a scripted server hides from
// LIST and STAT alike while refusing "LIST -a": a newer ".htaccess" and
// ".env" on the server are never taken as absent. "skip" and
// "overwrite-older" keep them, one file and a whole folder, and the folder
// upload goes into the existing hidden ".well-known/"; new dot files arrive.
// The remote panel shows what the listing shows.
TEST(FtpHiddenNames, NewerHiddenFilesOnTheServerAreKept) {
  TempDir logs;
  const fs::path log = logs / "commands.txt";
  struct Case {
    const char* name;
    std::unique_ptr<FtpServer> server;
    // Whether the listing shows names beginning with a dot.
    bool lists_hidden;
    bool logged;
  } cases[] = {
      {"vsftpd", FtpServer::vsftpd(false), true, false},
      {"LIST -a refused, dot names hidden",
       FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--hide-dot-files", "--command-log", log.string()}), false,
       true},
  };
  const int64_t server_time = 1'700'000'000;
  const int64_t local_time = 1'600'000'000;
  const std::map<std::string, std::string> kept = {{".htaccess", "Require all denied\n"},
                                                   {".env", "DB_PASSWORD=server-secret\n"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer& server = *c.server;
    const std::string base = server.base() == "/" ? "" : server.base();
    const fs::path site = server.files() / "site";
    fs::create_directories(site / ".well-known");
    for (const auto& [name, content] : kept) {
      write_file(server.files() / name, content);
      write_file(site / name, content);
      set_mtime(server.files() / name, server_time);
      set_mtime(site / name, server_time);
    }
    // vsftpd's anonymous login writes through "other"; pyftpdlib runs as
    // the files' owner, and the site's folder stays its own, as a site's
    // folder is (a hidden folder in one that others may write is not gone
    // into where the server cannot tell it from a link).
    if (!c.logged) server.open_up();
    TempDir local;
    fs::create_directories(local / "site" / ".well-known");
    for (const auto& [name, content] : kept) {
      write_file(local / "site" / name, "local " + content);
      set_mtime(local / "site" / name, local_time);
    }
    write_file(local / "site" / ".user.ini", "upload_max_filesize=8M\n");
    write_file(local / "site" / "index.html", "<p>hello</p>\n");
    write_file(local / "site" / ".well-known" / "security.txt", "Contact: admin\n");
    fs::remove(log);
    Session s(server);

    int n = 0;
    for (const char* policy : {"skip", "overwrite-older"}) {
      for (const auto& [name, content] : kept) {
        const std::string id = "one-" + std::to_string(++n);
        Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "site" / name).string()},
                                      {"remotePath", base + "/" + name}, {"transferId", id},
                                      {"options", transfer_options(policy)}});
        EXPECT_EQ(r["value"], false) << policy << " " << name << ": " << r;
        const auto events = s.progress(id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "skipped") << events.back();
        EXPECT_EQ(read_file(server.files() / name), content) << policy << " " << name;
      }
    }
    // The folder upload merges into the existing folder (the interface's
    // default policy); "skip" would leave the whole folder alone.
    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()},
                                      {"remoteDir", base + "/site"}, {"transferId", "site"},
                                      {"options", transfer_options("overwrite-older")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("site");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back();
    EXPECT_EQ(events.back()["completedFiles"], 5) << events.back();
    for (const auto& [name, content] : kept) EXPECT_EQ(read_file(site / name), content) << name;
    EXPECT_EQ(read_file(site / ".user.ini"), "upload_max_filesize=8M\n");
    EXPECT_EQ(read_file(site / "index.html"), "<p>hello</p>\n");
    EXPECT_EQ(read_file(site / ".well-known" / "security.txt"), "Contact: admin\n");

    Json listed = s.run("ftp_list", {{"hostingId", "h"}, {"path", base + "/site"}});
    std::set<std::string> names;
    for (const auto& row : listed["value"]) names.insert(row["name"].get<std::string>());
    const std::set<std::string> visible = {"index.html"};
    const std::set<std::string> all = {".env", ".htaccess", ".user.ini", ".well-known", "index.html"};
    EXPECT_EQ(names, c.lists_hidden ? all : visible) << listed;
    if (c.logged) {
      // "LIST -a" is asked once and refused; the session lists plainly from
      // then on, and only names beginning with a dot are asked about one by
      // one (never a new file of any other name).
      auto verbs = verb_counts(log);
      // SIZE: ".htaccess" and ".env" by each single upload, and by the
      // folder upload with ".user.ini" and the existing ".well-known/" (a
      // folder only once the path itself is asked what it is); never
      // "index.html" or "security.txt". And the staging file of each of
      // the three files the folder upload sends, right before its rename.
      EXPECT_EQ(verbs["SIZE"], 8u + 3u);
      // Listings: one per folder and command (the four single uploads, the
      // folder upload's /, /site and /site/.well-known, the last listing),
      // and one "LIST -a", refused.
      EXPECT_EQ(verbs["LIST"], 8u + 1u);
    }
  }
}

// Servers without MLST that hide dot names from LIST and read "LIST -a" in
// ways of their own: one lists "." and ".." always and ignores the option;
// one reads every word as a path, with a file or a folder named "-a" in the
// home; one honours it in the login's first listing only; one refuses it
// and answers SIZE with 550 for every path (MDTM works); one refuses every
// question about a path with words that say nothing. Skip and
// overwrite-older, one file and a folder merge, never replace the newer
// ".htaccess" and ".env"; a rename onto ".env" is refused; the listing of
// /site shows only what is in it. Where the server can tell, the new
// ".user.ini" arrives; where nothing tells, it is left and said.
TEST(FtpHiddenNames, ServersThatMisreadTheListOptionKeepHiddenFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    // What the home holds under the name "-a": nothing, a file, a folder.
    enum { None, File, Folder } dash_a = None;
    // The server answers no question about a path that tells.
    bool nothing_tells = false;
  } cases[] = {
      {"dot entries always, option ignored", {"--list-a", "dots-always"}},
      {"every word a path, a file named -a", {"--list-a", "words"}, Case::File},
      {"every word a path, a folder named -a", {"--list-a", "words"}, Case::Folder},
      {"option honoured in the first folder only", {"--list-a", "first-folder"}},
      {"option refused, SIZE refused for every path", {"--size-refused"}},
      {"option refused, no answer tells", {"--size-refused", "--no-mdtm", "--vague-refusals"}, Case::None, true},
  };
  const int64_t server_time = 1'700'000'000;
  const int64_t local_time = 1'600'000'000;
  const std::map<std::string, std::string> kept = {{".htaccess", "Require all denied\n"},
                                                   {".env", "DB_PASSWORD=server-secret\n"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags = {"--no-mlsd", "--no-mlst", "--hide-dot-files"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto server = FtpServer::pyftpd(false, flags);
    const fs::path site = server->files() / "site";
    fs::create_directories(site / ".well-known");
    write_file(site / "index.html", "<p>server</p>\n");
    set_mtime(site / "index.html", local_time - 1000);
    for (const auto& [name, content] : kept) {
      write_file(site / name, content);
      set_mtime(site / name, server_time);
    }
    if (c.dash_a == Case::File) write_file(server->files() / "-a", "not in /site\n");
    if (c.dash_a == Case::Folder) {
      fs::create_directories(server->files() / "-a");
      write_file(server->files() / "-a" / "readme.txt", "not in /site\n");
    }
    TempDir local;
    fs::create_directories(local / "site" / ".well-known");
    for (const auto& [name, content] : kept) {
      write_file(local / "site" / name, "local " + content);
      set_mtime(local / "site" / name, local_time);
    }
    write_file(local / "site" / ".user.ini", "upload_max_filesize=8M\n");
    write_file(local / "site" / "index.html", "<p>local</p>\n");
    write_file(local / "site" / ".well-known" / "security.txt", "Contact: admin\n");
    Session s(*server);

    // The home first: the server that honours the option once does so here.
    EXPECT_TRUE(s.run("ftp_list", {{"hostingId", "h"}, {"path", "/"}}).contains("value"));
    auto listed = [&] {
      std::set<std::string> names;
      Json r = s.run("ftp_list", {{"hostingId", "h"}, {"path", "/site"}});
      for (const auto& row : r["value"]) names.insert(row["name"].get<std::string>());
      return names;
    };
    EXPECT_EQ(listed(), (std::set<std::string>{"index.html"}));

    int n = 0;
    for (const char* policy : {"skip", "overwrite-older"}) {
      for (const auto& [name, content] : kept) {
        const std::string id = "one-" + std::to_string(++n);
        Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "site" / name).string()},
                                      {"remotePath", "/site/" + name}, {"transferId", id},
                                      {"options", transfer_options(policy)}});
        EXPECT_EQ(r["value"], false) << policy << " " << name << ": " << r;
        const auto events = s.progress(id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "skipped") << events.back();
        EXPECT_EQ(events.back().value("existenceUnknown", false), c.nothing_tells) << events.back();
        EXPECT_EQ(read_file(site / name), content) << policy << " " << name;
      }
    }
    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()},
                                      {"remoteDir", "/site"}, {"transferId", "site"},
                                      {"options", transfer_options("overwrite-older")}});
    EXPECT_EQ(r["value"], true) << r;
    std::set<std::string> unknown;
    const auto events = s.progress("site");
    for (const auto& e : events) {
      if (e.value("existenceUnknown", false)) unknown.insert(e["currentFileName"].get<std::string>());
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back();
    for (const auto& [name, content] : kept) EXPECT_EQ(read_file(site / name), content) << name;
    EXPECT_EQ(read_file(site / "index.html"), "<p>local</p>\n");
    EXPECT_EQ(read_file(site / ".well-known" / "security.txt"), "Contact: admin\n");
    if (c.nothing_tells) {
      EXPECT_EQ(unknown, (std::set<std::string>{".env", ".htaccess", ".user.ini"}));
      EXPECT_FALSE(fs::exists(site / ".user.ini"));
    } else {
      EXPECT_TRUE(unknown.empty());
      EXPECT_EQ(read_file(site / ".user.ini"), "upload_max_filesize=8M\n");
    }

    r = s.run("ftp_rename", {{"hostingId", "h"}, {"from", "/site/index.html"}, {"to", "/site/.env"}});
    EXPECT_EQ(r["error"], c.nothing_tells ? "Cannot tell whether /site/.env exists: the server's listing may leave it "
                                            "out and it answered no question about the path itself"
                                          : "Rename target already exists: /site/.env")
        << r;
    EXPECT_EQ(read_file(site / ".env"), kept.at(".env"));
    EXPECT_EQ(read_file(site / "index.html"), "<p>local</p>\n");
    EXPECT_EQ(listed(), (std::set<std::string>{"index.html"}));
  }
}

// A folder upload into a link is refused whether the link's name begins
// with a dot or not: on vsftpd, whose "LIST -a" shows both; on a server that
// leaves hidden names out of its listings but shows a link named by STAT as
// the link; and on one that leaves them out and whose STAT lists a link's
// target (as pyftpdlib does), where nothing tells the hidden link from a
// folder, in a folder that other accounts may write and in the server's
// root, whose own entry it never shows. Nothing reaches the folder the
// links point to.
TEST(FtpHiddenNames, AHiddenLinkIsRefusedAsAPlainOneIs) {
  struct Case {
    const char* name;
    std::unique_ptr<FtpServer> server;
  } cases[] = {
      {"vsftpd", FtpServer::vsftpd(false)},
      {"dot names hidden, named links shown",
       FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--hide-dot-files", "--named-paths-shown"})},
      {"dot names hidden, STAT follows links", FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--hide-dot-files"})},
  };
  TempDir local;
  fs::create_directories(local / "upload");
  write_file(local / "upload" / "a.txt", "A");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer& server = *c.server;
    const std::string base = server.base() == "/" ? "" : server.base();
    fs::create_directories(server.files() / "site");
    fs::create_directories(server.files() / "other");
    for (const char* name : {"wk", ".well-known"}) {
      fs::create_symlink("../other", server.files() / "site" / name);
      fs::create_symlink("other", server.files() / name);
    }
    server.open_up();
    Session s(server);
    for (const char* folder : {"/site/", "/"}) {
      for (const char* name : {"wk", ".well-known"}) {
        const std::string target = base + folder + name;
        Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "upload").string()},
                                          {"remoteDir", target}, {"transferId", target},
                                          {"options", transfer_options("overwrite-older")}});
        EXPECT_NE(r.value("error", "").find("Create remote directory " + target + ": "), std::string::npos)
            << target << ": " << r;
        EXPECT_TRUE(fs::is_empty(server.files() / "other")) << target;
      }
    }
  }
}

// A folder merge into a site whose hidden folder exists already, and the same
// upload under the rename policy, on servers that leave names beginning with
// a dot out of their listings: one whose STAT names a link as a link, one
// whose STAT lists a link's target, and one that answers no question about a
// hidden path that tells. The merge goes into the existing ".well-known/";
// the renamed copy is made whole, and nothing in the folders it made is
// asked about.
TEST(FtpHiddenNames, MergesAndRenamedCopiesOfFoldersWithHiddenFolders) {
  const std::vector<std::string> hiding = {"--no-mlsd", "--no-mlst", "--hide-dot-files"};
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    // No answer about a hidden path tells: ".env" is left by the merge.
    bool nothing_tells;
  } cases[] = {
      {"named links shown", {"--named-paths-shown"}, false},
      {"STAT follows links", {}, false},
      {"no answer tells", {"--size-refused", "--no-mdtm", "--vague-refusals"}, true},
  };
  TempDir local;
  const fs::path src = local / "site";
  fs::create_directories(src / ".well-known" / ".acme");
  write_file(src / "index.html", "<p>local</p>\n");
  write_file(src / ".env", "LOCAL=1\n");
  write_file(src / ".well-known" / "security.txt", "Contact: admin\n");
  write_file(src / ".well-known" / ".acme" / "token", "token\n");
  const std::set<std::string> copied = {".env", ".well-known", ".well-known/.acme", ".well-known/.acme/token",
                                        ".well-known/security.txt", "index.html"};
  const auto tree = [](const fs::path& top) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(top)) out.insert(fs::relative(e.path(), top).string());
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags = hiding;
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto server = FtpServer::pyftpd(false, flags);
    const fs::path site = server->files() / "site";
    fs::create_directories(site / ".well-known");
    write_file(site / ".well-known" / "old.txt", "old\n");
    write_file(site / "index.html", "<p>server</p>\n");
    set_mtime(site / "index.html", 1'000'000'000);
    Session s(*server);

    Json r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", src.string()}, {"remoteDir", "/site"},
                                      {"transferId", "merge"}, {"options", transfer_options("overwrite-older")}});
    EXPECT_EQ(r["value"], true) << r;
    EXPECT_EQ(read_file(site / ".well-known" / "security.txt"), "Contact: admin\n");
    EXPECT_EQ(read_file(site / ".well-known" / ".acme" / "token"), "token\n");
    EXPECT_EQ(read_file(site / ".well-known" / "old.txt"), "old\n");
    EXPECT_EQ(read_file(site / "index.html"), "<p>local</p>\n");
    EXPECT_EQ(fs::exists(site / ".env"), !c.nothing_tells);

    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", src.string()}, {"remoteDir", "/site"},
                                 {"transferId", "renamed"}, {"options", transfer_options("rename")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("renamed");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back();
    EXPECT_EQ(events.back()["completedFiles"], 4) << events.back();
    ASSERT_TRUE(fs::is_directory(server->files() / "site-1"));
    EXPECT_EQ(tree(server->files() / "site-1"), copied);
    EXPECT_EQ(read_file(server->files() / "site-1" / ".env"), "LOCAL=1\n");
  }
}

// A private file (0600) replaced over FTP: its staging file is made empty and
// looked at before any data. A server that applies SITE UMASK gets the data
// once, into a staging file no one else may read; one that answers SITE UMASK
// without applying it shows a staging file others may read, which is removed
// empty: the data goes once, into the old file, and the upload says so.
TEST(FtpFileTransfers, PrivateStagingIsSeenPrivateBeforeItsData) {
  struct Case {
    const char* label;
    std::vector<std::string> flags;
    bool in_place;
  } cases[] = {{"SITE UMASK applied", {}, false}, {"SITE UMASK answered, not applied", {"--umask-ignored"}, true}};
  TempDir local;
  const std::string content(300 * 1024, 's');
  write_file(local / "secret.env", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path log = local / (c.in_place ? "ignored.log" : "applied.log");
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"--command-log", log.string()});
    auto server = FtpServer::pyftpd(false, flags);
    // In a folder whose own entry the server shows (it shows none for "/").
    const fs::path site = server->files() / "site";
    fs::create_directories(site);
    const fs::path target = site / "secret.env";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    Session s(*server);
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "secret.env").string()},
                                  {"remotePath", "/site/secret.env"}, {"transferId", "p"},
                                  {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("p");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done");
    EXPECT_EQ(events.back().value("inPlace", false), c.in_place) << events.back();
    EXPECT_EQ(read_file(target), content);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
    // Every byte went once; a staging file the data did not go to stayed empty.
    uint64_t sent = 0;
    for (const auto& [name, sizes] : received(log)) {
      for (uint64_t size : sizes) {
        sent += size;
        if (staging_name(name) && c.in_place) {
          EXPECT_EQ(size, 0u) << name;
        }
      }
    }
    EXPECT_EQ(sent, content.size());
    for (const auto& e : fs::directory_iterator(site)) {
      EXPECT_FALSE(staging_name(e.path().filename().string())) << e.path();
    }
  }
}

// A scripted folder upload whose files all go into the existing files (the
// server refuses SITE CHMOD, so no staging file can end with their mode),
// cancelled while several logins write at once: every file left partly
// overwritten is named in the answer and in an event of its own, whichever
// login wrote it.
TEST(FtpFolderTransfers, ACancelNamesEveryPartlyOverwrittenFile) {
  auto server = FtpServer::pyftpd(false, {"--refuse-site-chmod", "--read-rate", "400000"});
  TempDir local;
  constexpr int kFiles = 16;
  const std::string fresh(1024 * 1024, 'n');
  fs::create_directories(local / "site");
  fs::create_directories(server->files() / "site");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f-" + std::to_string(i) + ".bin";
    write_file(local / "site" / name, fresh);
    write_file(server->files() / "site" / name, "old");
    ASSERT_EQ(::chmod((server->files() / "site" / name).c_str(), 0666), 0);
  }
  // Files neither old nor new.
  const auto damaged = [&] {
    std::set<std::string> out;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f-" + std::to_string(i) + ".bin";
      const std::string now = read_file(server->files() / "site" / name);
      if (now != "old" && now != fresh) out.insert("/site/" + name);
    }
    return out;
  };
  Session s(*server);
  auto pending = std::async(std::launch::async, [&] {
    return s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()},
                                    {"remoteDir", "/site"}, {"transferId", "c"},
                                    {"options", transfer_options("overwrite")}});
  });
  // Cancelled once more than one file is being written.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (damaged().size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.cancel("c")();
  const Json r = pending.get();
  const std::string error = r.value("error", "");
  EXPECT_EQ(error.rfind("Transfer cancelled", 0), 0u) << r;
  std::set<std::string> said;
  for (const auto& e : s.progress("c")) {
    if (e.contains("partlyOverwritten")) said.insert(e["partlyOverwritten"].get<std::string>());
  }
  const auto left = damaged();
  EXPECT_GE(left.size(), 2u);
  for (const auto& path : left) {
    EXPECT_NE(error.find("; " + path + " was partly overwritten"), std::string::npos) << path << "\n" << error;
    EXPECT_EQ(said.count(path), 1u) << path;
  }
  // Nothing named that was not written into.
  for (const auto& path : said) EXPECT_NE(read_file(server->files() / path.substr(1)), "old") << path;
}

// vsftpd with hide_ids shows "ftp" as every owner and group: groups cannot be
// compared there, so a replaced file whose group a staging file would not
// have is written in place (and said so), never given the login's group.
// Without hide_ids the listed groups differ and say the same.
TEST(FtpFileTransfers, HiddenOwnersNeverLoseTheGroup) {
  if (!vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable();
  const passwd* ftp = ::getpwnam("ftp");
  ASSERT_NE(ftp, nullptr) << "vsftpd's anonymous account";
  // A group the anonymous login's new files never get.
  const gid_t other = ftp->pw_gid != 0 ? 0 : 65534;
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hide_ids=YES" : "ids shown");
    auto server = FtpServer::vsftpd(false, Cert::Good, 0, 0, hidden ? "hide_ids=YES\n" : "");
    const fs::path target = server->files() / "site.conf";
    write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), ftp->pw_uid, other), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    TempDir local;
    write_file(local / "new.conf", "the new content");
    Session s(*server);
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "new.conf").string()},
                                  {"remotePath", "/pub/site.conf"}, {"transferId", "g"},
                                  {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("g");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("inPlace", false), true) << events.back();
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(read_file(target), "the new content");
    EXPECT_EQ(after.st_gid, other);
    EXPECT_EQ(after.st_uid, ftp->pw_uid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    for (const auto& e : fs::directory_iterator(server->files())) {
      EXPECT_FALSE(staging_name(e.path().filename().string())) << e.path();
    }
  }
}

// A local login replacing its own files on vsftpd, whose listings show
// numbers as it ships (or names, with text_userdb_names): one account with
// a per-user group ("quarn-ftp quarn-ftp", numbers that differ) and one
// whose user and group share a number (the names differ). Every replace goes
// through a staging file: the file keeps its mode, owner and group, a cancel
// half-way leaves the old file byte for byte and no staging file, and a
// connection lost half-way leaves the old file or the new one, whole. With
// hide_ids ("ftp ftp" for every entry) nothing tells the group apart: the
// file is written in place, said so, and keeps its group.
TEST(FtpFileTransfers, ALoginsOwnFilesAreReplacedWholeOnVsftpd) {
  if (!vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable();
  const std::optional<SftpTestUser> accounts[] = {ftp_test_user(), ftp_same_number_test_user()};
  ASSERT_TRUE(accounts[0] && accounts[1]);
  ASSERT_EQ(accounts[1]->uid, accounts[1]->gid);
  ASSERT_NE(accounts[0]->uid, accounts[0]->gid);
  struct Case {
    const char* label;
    const SftpTestUser& login;
    bool names;
    bool hide_ids;
  } cases[] = {
      {"numbers as vsftpd ships, a per-user group", *accounts[0], false, false},
      {"names, a per-user group", *accounts[0], true, false},
      {"numbers as vsftpd ships, user and group of one number", *accounts[1], false, false},
      {"names, user and group of one number", *accounts[1], true, false},
      {"hide_ids", *accounts[0], true, true},
  };
  TempDir local;
  write_file(local / "small", "the new content");
  const std::string big(8 * 1024 * 1024, 'n');
  write_file(local / "big", big);
  const std::string old_big(1024 * 1024, 'o');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // 4 MB/s: a cancel or a loss at the first bytes comes half-way.
    auto server = FtpServer::vsftpd_login(c.login.name, c.login.password, c.names,
                                          std::string("local_max_rate=4000000\n") + (c.hide_ids ? "hide_ids=YES\n" : ""));
    const fs::path site = server->files() / "site";
    fs::create_directories(site);
    ASSERT_EQ(::chown(site.c_str(), c.login.uid, c.login.gid), 0);
    const auto own_file = [&](const char* name, const std::string& content, mode_t mode) {
      write_file(site / name, content);
      EXPECT_EQ(::chown((site / name).c_str(), c.login.uid, c.login.gid), 0);
      EXPECT_EQ(::chmod((site / name).c_str(), mode), 0);
    };
    const auto kept = [&](const char* name, mode_t mode) {
      struct stat st {};
      ASSERT_EQ(::stat((site / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.login.uid) << name;
      EXPECT_EQ(st.st_gid, c.login.gid) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    };
    const auto no_staging_left = [&] {
      for (const auto& e : fs::directory_iterator(site)) {
        EXPECT_FALSE(staging_name(e.path().filename().string())) << e.path();
      }
    };
    own_file("site.conf", "old", 0640);
    own_file("index.html", "old", 0664);
    own_file("big.bin", old_big, 0644);
    Session s(*server);
    const std::string remote = server->base() + "/site/";
    const auto upload = [&](const std::string& id, const fs::path& from, const char* name) {
      return Json{{"hostingId", "h"}, {"localPath", from.string()}, {"remotePath", remote + name},
                  {"transferId", id}, {"options", transfer_options("overwrite")}};
    };

    for (const auto& [name, mode] : {std::pair{"site.conf", 0640}, std::pair{"index.html", 0664}}) {
      Json r = s.run("ftp_upload", upload(name, local / "small", name));
      EXPECT_EQ(r["value"], true) << name << ": " << r;
      const auto events = s.progress(name);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back()["status"], "done");
      EXPECT_EQ(events.back().value("inPlace", false), c.hide_ids) << name << ": " << events.back();
      EXPECT_EQ(read_file(site / name), "the new content") << name;
      kept(name, static_cast<mode_t>(mode));
    }

    auto [cancelled, events] = s.run_with("ftp_upload", upload("cancel", local / "big", "big.bin"), s.cancel("cancel"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "cancelled");
    if (c.hide_ids) {
      EXPECT_EQ(cancelled["error"], "Transfer cancelled; " + remote + "big.bin was partly overwritten") << cancelled;
    } else {
      EXPECT_EQ(cancelled["error"], "Transfer cancelled") << cancelled;
      EXPECT_TRUE(read_file(site / "big.bin") == old_big) << "the old file changed";
      kept("big.bin", 0644);
      no_staging_left();

      // The connection lost half-way: the session logs in again and writes
      // the staging file anew, or fails with the old file kept.
      auto [lost, lost_events] = s.run_with("ftp_upload", upload("lost", local / "big", "big.bin"),
                                            [&] { server->drop_sessions(); });
      const std::string now = read_file(site / "big.bin");
      EXPECT_TRUE(lost.value("value", false) ? now == big : now == old_big) << lost;
      kept("big.bin", 0644);
      no_staging_left();
    }
  }
}

// Servers that list every owner and group alike. Where the names carry
// nothing ("0 0" for a login that is not root, "ftp ftp" on every entry, the
// words "owner group"), a file's group cannot be told from the one its
// staging file would get: the file is written in place, said so, and keeps
// its group. The login's own name or one non-zero number for both, or two
// distinct names, is what a folder of one account's files shows (a per-user
// group): the staging file, listed as the old file is, takes the place, so a
// cancel or a lost connection keeps the old file whole. (A server that fakes
// such names loses the file's real group then, as the README says; where the
// folder's entries show different groups the names are real and the group is
// kept.)
TEST(FtpFileTransfers, OwnersListedAsOneNameAreTakenAsMasked) {
  const auto groups = sftp_test_groups();
  struct Case {
    const char* label;
    std::vector<std::string> flags;
    mode_t mode;
    bool in_place;
  } cases[] = {
      {"every owner and group listed as 0, 0640", {"--list-ids", "0"}, 0640, true},
      {"every owner and group listed as 0, 0664", {"--list-ids", "0"}, 0664, true},
      {"every owner and group listed as ftp", {"--list-ids", "ftp"}, 0664, true},
      {"every owner and group listed as the words owner group", {"--list-ids", "owner:group"}, 0640, true},
      {"every owner and group listed as the login's name", {"--list-ids", "user"}, 0640, false},
      {"every owner and group listed as 1000", {"--list-ids", "1000"}, 0664, false},
      {"every owner listed as 1000 and every group as 1001", {"--list-ids", "1000:1001"}, 0640, false},
      {"real names, a file of another group beside it", {}, 0664, false},
  };
  TempDir local;
  write_file(local / "new.conf", "the new content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool real = c.flags.empty();
    // Real names need a file of another group to show it.
    if (real && !groups) {
      std::cout << "skipped \"" << c.label << "\": " << test_groups_unavailable() << "\n";
      continue;
    }
    auto server = FtpServer::pyftpd(false, c.flags);
    // In a folder whose own entry the server shows (it shows none for "/").
    const fs::path site = server->files() / "site";
    fs::create_directories(site);
    const fs::path target = site / "site.conf";
    write_file(target, "old");
    write_file(site / "beside.conf", "beside");
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    const gid_t own_group = before.st_gid;
    // The file's group is one the server's new files do not get (where the
    // test groups exist).
    const gid_t group = groups ? groups->first : before.st_gid;
    ASSERT_EQ(::chown((real ? site / "beside.conf" : target).c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    Session s(*server);
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "new.conf").string()},
                                  {"remotePath", "/site/site.conf"}, {"transferId", "m"},
                                  {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    const auto events = s.progress("m");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done");
    EXPECT_EQ(events.back().value("inPlace", false), c.in_place) << events.back();
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(read_file(target), "the new content");
    EXPECT_EQ(after.st_gid, c.in_place || real ? before.st_gid : own_group);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    for (const auto& e : fs::directory_iterator(site)) {
      EXPECT_FALSE(staging_name(e.path().filename().string())) << e.path();
    }
  }
}

namespace {

// The bytes vsftpd's log says each upload took ("OK UPLOAD: Client
// "127.0.0.1", "/pub/x", 12 bytes, ..."), by the uploaded path's last name.
std::map<std::string, std::vector<uint64_t>> vsftpd_uploads(const fs::path& log) {
  std::map<std::string, std::vector<uint64_t>> out;
  std::ifstream in(log);
  const std::regex upload(R"re(OK UPLOAD: Client "[^"]*", "([^"]*)", (\d+) bytes)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, upload)) continue;
    out[fs::path(m[1].str()).filename().string()].push_back(std::stoull(m[2].str()));
  }
  return out;
}

}  // namespace

// On anonymous vsftpd (which sets a time with MDTM), another account's file
// that the login may write is replaced in place, and the server refuses its
// time (550): its bytes went once (never first to a staging file), and the
// login's own files of a later folder upload still take their times.
TEST(FtpTimes, ARefusedTimeStopsNoOtherFileAndNothingIsSentTwice) {
  if (!vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable();
  TempDir logs;
  const fs::path log = logs / "vsftpd.log";
  auto server = FtpServer::logged_vsftpd(log);
  const fs::path theirs = server->files() / "theirs.txt";
  write_file(theirs, "old");
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);  // root's, written through "other"
  TempDir local;
  const std::string content(200 * 1024, 't');
  write_file(local / "theirs.txt", content);
  const int64_t old = 1'000'000'017;
  set_mtime(local / "theirs.txt", old);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    fs::create_directories(local / "site");
    write_file(local / "site" / name, name);
    set_mtime(local / "site" / name, old);
  }
  Session s(*server);
  Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "theirs.txt").string()},
                                {"remotePath", "/pub/theirs.txt"}, {"transferId", "t"},
                                {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  auto events = s.progress("t");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("inPlace", false), true) << events.back();
  EXPECT_EQ(events.back().value("timeNotKept", false), true) << events.back();
  EXPECT_EQ(read_file(theirs), content);
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()},
                               {"remoteDir", "/pub/site"}, {"transferId", "d"},
                               {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  for (const auto& e : s.progress("d")) EXPECT_FALSE(e.contains("timeNotKept")) << e;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(time_of(server->files() / "site" / name), old) << name;
  }
  // The replaced file's bytes went once: a staging file made for it stayed
  // empty.
  uint64_t sent = 0;
  for (const auto& [name, sizes] : vsftpd_uploads(log)) {
    if (name.size() < 10 || name.compare(name.size() - 10, 10, "theirs.txt") != 0) continue;
    for (uint64_t size : sizes) {
      sent += size;
      if (staging_name(name)) {
        EXPECT_EQ(size, 0u) << name;
      }
    }
  }
  EXPECT_EQ(sent, content.size());
}

namespace {

// The rows of one listing command, by name: "d" for a folder, else the size,
// then the time as the panel shows it.
std::map<std::string, std::string> listed_rows(Session& s, const std::string& folder, bool strict) {
  Json r = s.run("ftp_list", {{"hostingId", "h"}, {"path", folder}, {"strict", strict}});
  std::map<std::string, std::string> out;
  for (const auto& row : r["value"]) {
    const std::string kind = row["isDirectory"] == true ? "d" : std::to_string(row["size"].get<uint64_t>());
    out[row["name"].get<std::string>()] = kind + " " + row["modified"].get<std::string>();
  }
  EXPECT_TRUE(r.contains("value")) << folder << ": " << r;
  return out;
}

// Uploads `file` (older, holding "local report") onto /report.txt, which
// holds "server report" in the server's folder `top`, under each policy that
// keeps it: skipped, refused, or written beside it as /report-1.txt.
void uploads_keep_report(Session& s, const fs::path& file, const fs::path& top) {
  for (const char* policy : {"skip", "ask", "rename", "overwrite-older"}) {
    Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", file.string()}, {"remotePath", "/report.txt"},
                                  {"transferId", std::string("one-") + policy}, {"options", transfer_options(policy)}});
    if (std::string(policy) == "ask") {
      EXPECT_EQ(r["error"], "Destination already exists: /report.txt");
    } else {
      EXPECT_EQ(r["value"], std::string(policy) == "rename") << policy << ": " << r;
    }
    EXPECT_EQ(read_file(top / "report.txt"), "server report") << policy;
  }
  EXPECT_EQ(read_file(top / "report-1.txt"), "local report");
}

std::string local_minutes(int64_t secs) {
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

}  // namespace

// Servers whose LIST writes times with seconds, a fraction and a zone (GNU
// ls's full-iso, ISO 8601 with 'T', BSD's -T, a zone name), or names that
// begin or end with blanks: both listings show every name exactly, with its
// time; a download and a delete of a blank-led name reach that file and not
// the one without the blanks; and uploads under "skip", "ask", "rename" and
// "overwrite-older", single and folder, keep the files that are there.
TEST(FtpListingShapes, TimesWithSecondsAndBlankLedNamesAreReadExactly) {
  const int64_t when = 1609840800;  // 2021-01-05 10:00:00 UTC
  const int64_t local_time = 1600000000;
  struct Case {
    const char* label;
    const char* dates;  // --list-dates, "" for pyftpdlib's own
    int64_t shown;      // the time the listing tells
  } cases[] = {
      {"seconds", "%Y-%m-%d %H:%M:%S", when},
      {"full-iso", "%Y-%m-%d %H:%M:%S.%N +0000", when},
      {"ISO 8601", "%Y-%m-%dT%H:%M:%S.%NZ", when},
      {"zone name", "%Y-%m-%d %H:%M:%S UTC", when},
      {"BSD -T", "%b %d %H:%M:%S %Y", when},
      // "Jan 05  2021": the date alone.
      {"pyftpdlib's own", "", when - 10 * 3600},
  };
  TempDir local;
  write_file(local / "report.txt", "local report");
  set_mtime(local / "report.txt", local_time);
  fs::create_directories(local / "site" / "sub");
  write_file(local / "site" / "report.txt", "local site report");
  write_file(local / "site" / "new.txt", "new");
  write_file(local / "site" / "sub" / "keep.txt", "local keep");
  write_file(local / "site" / "sub" / "also new.txt", "also new");
  for (const char* f : {"report.txt", "sub/keep.txt"}) set_mtime(local / "site" / f, local_time);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir logs;
    const fs::path log = logs / "commands.txt";
    std::vector<std::string> flags = {"--no-mlsd", "--no-mlst", "--command-log", log.string()};
    if (*c.dates) flags.insert(flags.end(), {"--list-dates", c.dates});
    auto server = FtpServer::pyftpd(false, flags);
    const fs::path top = server->files();
    const std::map<std::string, std::string> files = {{"report.txt", "server report"},
                                                      {"  two leading blanks", "blank-led"},
                                                      {"two leading blanks", "plain"},
                                                      {"trail  ", "trailing"},
                                                      {"site/report.txt", "server site report"},
                                                      {"site/sub/keep.txt", "server keep"}};
    fs::create_directories(top / "site" / "sub");
    fs::create_directories(top / "sub dir");
    for (const auto& [name, content] : files) {
      write_file(top / name, content);
      set_mtime(top / name, when);
    }
    for (const char* d : {"site/sub", "site", "sub dir"}) set_mtime(top / d, when);
    Session s(*server);

    const std::string at = local_minutes(c.shown);
    const std::map<std::string, std::string> want = {
        {"report.txt", "13 " + at},  {"  two leading blanks", "9 " + at}, {"two leading blanks", "5 " + at},
        {"trail  ", "8 " + at},      {"site", "d " + at},                 {"sub dir", "d " + at}};
    EXPECT_EQ(listed_rows(s, "/", false), want);
    EXPECT_EQ(listed_rows(s, "/", true), want);

    Json r = s.run("ftp_download", {{"hostingId", "h"}, {"remotePath", "/  two leading blanks"},
                                    {"localPath", (local / "got").string()}, {"transferId", "get"},
                                    {"options", transfer_options("overwrite")}});
    EXPECT_EQ(r["value"], true) << r;
    EXPECT_EQ(read_file(local / "got"), "blank-led");
    EXPECT_EQ(s.run("ftp_delete", {{"hostingId", "h"}, {"path", "/  two leading blanks"}, {"isDir", false}}),
              (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(fs::exists(top / "  two leading blanks"));
    EXPECT_EQ(read_file(top / "two leading blanks"), "plain");

    // One file: kept under every policy that keeps it; "rename" writes a
    // numbered copy beside it.
    fs::remove(log);
    uploads_keep_report(s, local / "report.txt", top);

    // A folder: skipped, refused, copied under a new name, or merged with
    // only the new files written.
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                                 {"transferId", "dir-skip"}, {"options", transfer_options("skip")}});
    EXPECT_EQ(r["value"], false) << r;
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                                 {"transferId", "dir-ask"}, {"options", transfer_options("ask")}});
    EXPECT_EQ(r["error"], "Destination already exists: /site");
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                                 {"transferId", "dir-rename"}, {"options", transfer_options("rename")}});
    EXPECT_EQ(r["value"], true) << r;
    EXPECT_EQ(read_file(top / "site-1" / "sub" / "keep.txt"), "local keep");
    fs::remove(log);
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                                 {"transferId", "dir-older"}, {"options", transfer_options("overwrite-older")}});
    EXPECT_EQ(r["value"], true) << r;
    EXPECT_EQ(read_file(top / "site" / "report.txt"), "server site report");
    EXPECT_EQ(read_file(top / "site" / "sub" / "keep.txt"), "server keep");
    EXPECT_EQ(read_file(top / "site" / "new.txt"), "new");
    EXPECT_EQ(read_file(top / "site" / "sub" / "also new.txt"), "also new");
    // The two folders whose listings lacked a new file's name are looked at
    // in their name lists once each.
    EXPECT_EQ(verb_counts(log)["NLST"], 2u);
  }
}

// A server whose LIST lines carry a zone the parser does not know (read as
// part of the name, so no name there matches): the folder's name list shows
// the files the listing misnames, and uploads under "skip", "ask", "rename"
// and "overwrite-older", single and folder, keep them. A new file still
// arrives, once the server answered about its path.
TEST(FtpListingShapes, FilesThatAListingMisnamesAreKept) {
  TempDir logs;
  const fs::path log = logs / "commands.txt";
  auto server = FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--command-log", log.string(), "--list-dates",
                                          "%Y-%m-%d %H:%M XYZT"});
  const fs::path top = server->files();
  fs::create_directories(top / "site");
  write_file(top / "report.txt", "server report");
  write_file(top / "site" / "report.txt", "server site report");
  TempDir local;
  write_file(local / "report.txt", "local report");
  write_file(local / "fresh.txt", "fresh");
  fs::create_directories(local / "site");
  write_file(local / "site" / "report.txt", "local site report");
  write_file(local / "site" / "new.txt", "new");
  for (const fs::path& p : {local / "report.txt", local / "site" / "report.txt"}) set_mtime(p, 1'500'000'000);
  Session s(*server);

  uploads_keep_report(s, local / "report.txt", top);
  Json r = s.run("ftp_upload", {{"hostingId", "h"}, {"localPath", (local / "fresh.txt").string()},
                                {"remotePath", "/fresh.txt"}, {"transferId", "fresh"},
                                {"options", transfer_options("skip")}});
  EXPECT_EQ(r["value"], true) << r;
  EXPECT_EQ(read_file(top / "fresh.txt"), "fresh");

  for (const char* policy : {"skip", "overwrite-older"}) {
    r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                                 {"transferId", std::string("dir-") + policy}, {"options", transfer_options(policy)}});
    EXPECT_EQ(r["value"], std::string(policy) != "skip") << policy << ": " << r;
    EXPECT_EQ(read_file(top / "site" / "report.txt"), "server site report") << policy;
  }
  EXPECT_EQ(read_file(top / "site" / "new.txt"), "new");
  r = s.run("ftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "site").string()}, {"remoteDir", "/site"},
                               {"transferId", "dir-ask"}, {"options", transfer_options("ask")}});
  EXPECT_EQ(r["error"], "Destination already exists: /site");
  EXPECT_GE(verb_counts(log)["NLST"], 1u);
}
