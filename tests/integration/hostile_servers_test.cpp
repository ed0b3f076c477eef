// Stuck and hostile servers through the real `quarn --serve`, each scripted
// to do one thing: an FTP server that trickles its greeting or a reply line
// by line, streams a listing or a file without end (with or without its
// size), nests folders without end, or never sends a listing, and a server
// that trickles lines before an SSH banner (tests/fixtures/hostile_ftp_server.py);
// an SFTP server run by a real sshd that sends keep-alives every second
// (ClientAliveInterval) while a request is never answered, and the same
// faults over SFTP (tests/fixtures/sftp_fake_peer.cpp); a real sshd whose
// own SFTP server hangs on a FIFO; a Bunny Storage stand-in that never
// answers a listing. Every command ends within its
// time-out and a margin, memory stays bounded, nothing half-written is left,
// and a cancel ends a transfer in any phase within two seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/child_process.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
#include "support/serve_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/transfer_events.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The network time-outs of every host here.
constexpr double kTimeout = 2.0;
// Room for a loaded machine between a wait's end and the answer's arrival.
constexpr double kMargin = 4.0;
// What a hostile listing may add to the host's peak memory (no threshold
// holds under the sanitizer build's shadow memory).
constexpr uint64_t kListingMemoryKb = kSanitizedBuild ? UINT64_MAX : 300 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

std::map<std::string, std::string> short_timeouts(const TempDir& home) {
  auto env = isolated_env(home);
  env["QUARN_IO_TIMEOUT_MS"] = "2000";
  env["QUARN_CONNECT_TIMEOUT_MS"] = "2000";
  return env;
}

// The scripted FTP server in one behaviour.
struct HostileFtp {
  explicit HostileFtp(const std::string& mode)
      : child({"/usr/bin/python3", std::string(QUARN_TEST_FIXTURES) + "/hostile_ftp_server.py", mode}, {}) {
    port = static_cast<uint16_t>(std::stoi(child.line()));
  }
  ChildProcess child;
  uint16_t port = 0;
};

// Staging files (".tmp...") and anything else left in a folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// A host for one test, with its event stream.
struct Host {
  Host() : serve(short_timeouts(home)) { events = serve.events(); }
  Json ftp_connect(const std::string& id, uint16_t port) {
    return serve.invoke("ftp_connect", {{"hostingId", id}, {"host", "127.0.0.1"}, {"port", port},
                                        {"username", "u"}, {"password", "p"}});
  }
  // A transfer command on another thread.
  std::future<Json> start(const std::string& cmd, const Json& args) {
    return std::async(std::launch::async, [this, cmd, args] { return serve.invoke(cmd, args); });
  }
  // The progress events of one transfer until its final one (or none for 30 s).
  std::vector<Json> until_final(const std::string& id) {
    std::vector<Json> out;
    while (auto e = events->next(std::chrono::seconds(30))) {
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      out.push_back(e->payload);
      if (e->payload["status"] != "transferring") break;
    }
    return out;
  }
  uint64_t peak_kb() { return status_kb(serve.pid(), "VmHWM"); }

  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
};

// The process has exited (a zombie not yet reaped counts).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

// A greeting or a reply trickled out a line every half second fails once the
// connect time-out (greeting) or the I/O time-out (reply) has passed since it
// began, with the time-out's own text.
TEST(HostileFtp, TrickledGreetingAndReplyEndAtTheirTimeOut) {
  Host h;
  {
    HostileFtp server("trickle-greeting");
    auto t = Clock::now();
    Json r = h.ftp_connect("g", server.port);
    EXPECT_EQ(r["error"], "FTP connect failed: FTP server 127.0.0.1 did not answer within 2 seconds: greeting");
    EXPECT_LT(seconds_since(t), kTimeout + kMargin);
  }
  HostileFtp server("trickle-reply");
  ASSERT_TRUE(h.ftp_connect("r", server.port)["ok"]);
  auto t = Clock::now();
  Json r = h.serve.invoke("ftp_list", {{"hostingId", "r"}, {"path", "/"}});
  EXPECT_TRUE(contains(r.value("error", ""), "FTP server 127.0.0.1 did not answer within 2 seconds: reply to "))
      << r;
  EXPECT_LT(seconds_since(t), kTimeout + kMargin);
}

// Listings streamed without end stop at the entry limit, browsing and strict
// alike, with memory well bounded; a download that brings more than SIZE
// announced stops at once and leaves nothing behind.
TEST(HostileFtp, EndlessListingsAndFilesStop) {
  Host h;
  HostileFtp lists("endless-list");
  ASSERT_TRUE(h.ftp_connect("l", lists.port)["ok"]);
  const uint64_t before = h.peak_kb();
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "browsing");
    Json r = h.serve.invoke("ftp_list", {{"hostingId", "l"}, {"path", "/"}, {"strict", strict}});
    EXPECT_TRUE(contains(r["error"].get<std::string>(), "Folder listing is too large: more than 500000 entries")) << r;
  }
  EXPECT_LT(h.peak_kb() - before, kListingMemoryKb);

  // A long but finite listing still lists in full.
  HostileFtp long_list("long-list");
  ASSERT_TRUE(h.ftp_connect("n", long_list.port)["ok"]);
  Json rows = h.serve.value("ftp_list", {{"hostingId", "n"}, {"path", "/"}, {"strict", true}});
  ASSERT_EQ(rows.size(), 100000u);
  EXPECT_EQ(rows.back()["name"], "file-000100000");

  HostileFtp files("endless-file");
  ASSERT_TRUE(h.ftp_connect("f", files.port)["ok"]);
  TempDir local;
  write_file(local / "kept", "keep");
  for (const char* dest : {"new", "kept"}) {
    SCOPED_TRACE(dest);
    auto t = Clock::now();
    Json r = h.serve.invoke("ftp_download", {{"hostingId", "f"}, {"transferId", new_uuid_v4()},
                                             {"remotePath", "/big"}, {"localPath", (local / dest).string()},
                                             {"options", transfer_options("overwrite")}});
    const std::string e = r["error"].get<std::string>();
    EXPECT_TRUE(starts_with(e, "Incomplete download: received ") && contains(e, " bytes, expected 1048576")) << r;
    EXPECT_LT(seconds_since(t), kMargin);
  }
  EXPECT_EQ(read_file(local / "kept"), "keep");
  EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"kept"});
}

// A server-side folder loop: the walk stops at the depth limit, having said
// that it was counting, and makes no local folder.
TEST(HostileFtp, FolderLoopStopsAtTheDepthLimit) {
  Host h;
  HostileFtp server("loop");
  ASSERT_TRUE(h.ftp_connect("h", server.port)["ok"]);
  TempDir local;
  std::string deepest = "/loop";
  for (int i = 0; i < 129; ++i) deepest += "/a";
  const std::string id = new_uuid_v4();
  auto answer = h.start("ftp_download_dir", {{"hostingId", "h"}, {"transferId", id}, {"remoteDir", "/loop"},
                                             {"localDir", (local / "down").string()}});
  EXPECT_EQ(answer.get()["error"], "Folder tree exceeds depth limit 128: " + deepest);
  std::vector<Json> events;
  while (auto e = h.events->next(std::chrono::milliseconds(500))) {
    if (e->name == "transfer-progress" && e->payload["transferId"] == id) events.push_back(e->payload);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(progress_summary(events.front()), "transferring:0:0/0");
  EXPECT_EQ(events.front()["totalFiles"], 0);
  EXPECT_FALSE(fs::exists(local / "down"));
}

// A cancel while a transfer waits on a listing that never comes (the folder
// walk of a download, the existence check of an upload) ends it within two
// seconds with "Transfer cancelled" and the "cancelled" event.
TEST(HostileFtp, CancelWhileAListingIsSilent) {
  Host h;
  HostileFtp server("silent-list");
  TempDir local;
  write_file(local / "up", "data");
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"ftp_download_dir", {{"remoteDir", "/silent"}, {"localDir", (local / "down").string()}}},
      {"ftp_upload", {{"localPath", (local / "up").string()}, {"remotePath", "/silent/up"},
                      {"options", transfer_options("overwrite")}}},
  };
  int n = 0;
  for (auto& k : cases) {
    SCOPED_TRACE(k.cmd);
    const std::string hosting = "h" + std::to_string(n++);
    ASSERT_TRUE(h.ftp_connect(hosting, server.port)["ok"]);
    const std::string id = new_uuid_v4();
    k.args["hostingId"] = hosting;
    k.args["transferId"] = id;
    auto answer = h.start(k.cmd, k.args);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto t = Clock::now();
    EXPECT_EQ(h.serve.value("cancel_transfer", {{"transferId", id}}), true);
    Json r = answer.get();
    EXPECT_LT(seconds_since(t), 2.0);
    EXPECT_TRUE(contains(r["error"].get<std::string>(), "Transfer cancelled")) << r;
    auto events = h.until_final(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "cancelled");
  }
  EXPECT_FALSE(fs::exists(local / "down"));
}

// The same over Bunny Storage: the upload's existence check, the download's
// time look-up and the folder walk each wait on a listing the stand-in never
// answers.
TEST(HostileBunny, CancelWhileAListingIsSilent) {
  BunnyStandIn standin;
  TempDir home;
  auto env = short_timeouts(home);
  env["QUARN_IO_TIMEOUT_MS"] = "60000";  // the cancel, not a time-out, ends them
  env.merge(standin.env());
  ServeProcess serve(env);
  auto events = serve.events();
  ASSERT_EQ(serve.invoke("bunny_storage_connect", {{"hostingId", "h"}, {"endpoint", standin.endpoint()},
                                                   {"storageZoneName", standin.zone()},
                                                   {"accessKey", standin.access_key()}})["ok"],
            true);
  standin.put_file("/d/f.txt", "remote");
  TempDir local;
  write_file(local / "f.txt", "local");
  struct Case {
    const char* what;
    const char* cmd;
    Json args;
  } cases[] = {
      {"existence check", "bunny_storage_upload",
       {{"localPath", (local / "f.txt").string()}, {"remotePath", "/d/f.txt"}, {"options", transfer_options("skip")}}},
      {"time look-up", "bunny_storage_download",
       {{"remotePath", "/d/f.txt"}, {"localPath", (local / "f.txt").string()},
        {"options", transfer_options("overwrite-older")}}},
      {"folder walk", "bunny_storage_download_dir", {{"remoteDir", "/d"}, {"localDir", (local / "down").string()}}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    standin.fault({{"method", "GET"}, {"path", "/zone/d/"}, {"stall", true}});
    const std::string id = new_uuid_v4();
    k.args["hostingId"] = "h";
    k.args["transferId"] = id;
    auto answer = std::async(std::launch::async, [&] { return serve.invoke(k.cmd, k.args); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto t = Clock::now();
    EXPECT_EQ(serve.value("cancel_transfer", {{"transferId", id}}), true);
    Json r = answer.get();
    EXPECT_LT(seconds_since(t), 2.0);
    EXPECT_EQ(r["error"], "Transfer cancelled") << r;
    std::optional<Json> last;
    while (auto e = events->next(std::chrono::milliseconds(500))) {
      if (e->name == "transfer-progress" && e->payload["transferId"] == id) last = e->payload;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["status"], "cancelled");
    standin.control("DELETE", "/faults");
    standin.control("POST", "/release");
  }
  EXPECT_EQ(read_file(local / "f.txt"), "local");
  EXPECT_FALSE(fs::exists(local / "down"));
}

// Lines before the SSH version banner trickled out every half second: the
// connect fails once the connect time-out has passed since it began, with
// the text of a server that sends nothing at all.
TEST(HostileSftp, TrickledPreBannerEndsAtTheConnectTimeOut) {
  Host h;
  for (const char* mode : {"silent", "pre-banner"}) {
    SCOPED_TRACE(mode);
    HostileFtp server(mode);
    auto t = Clock::now();
    Json r = h.serve.invoke("sftp_connect", {{"hostingId", mode}, {"host", "127.0.0.1"}, {"port", server.port},
                                             {"username", "u"}, {"password", "p"}});
    EXPECT_EQ(r["error"], "SFTP server did not answer within 2 seconds: SSH handshake") << r;
    EXPECT_GE(seconds_since(t), 1.9);
    EXPECT_LT(seconds_since(t), kTimeout + kMargin);
  }
}

// SFTP through a real sshd whose scripted subsystem misbehaves, with
// keep-alives every second from sshd: a read that is never answered fails
// after the I/O time-out (the keep-alives do not count as progress), an
// endless file stops at its announced size, an endless listing at the entry
// limit, a folder loop at the depth limit.
TEST(HostileSftp, ScriptedFaultsUnderKeepAlives) {
  TempDir peer("quarn-sftp-peer-");
  fs::permissions(peer.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path mode_file = peer / "mode";
  write_file(mode_file, "normal");
  SshdOptions options{{"ed25519"}, QUARN_SFTP_FAKE_PEER " " + mode_file.string()};
  options.extra_config = "ClientAliveInterval 1\nClientAliveCountMax 1000\n";
  SshdServer server(options);
  const fs::path shared = server.remote_root() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const std::string remote = (shared / "file").string();
  write_file(remote, std::string(1 << 20, 'r'));

  Host h;
  ASSERT_EQ(h.serve.invoke("sftp_connect", {{"hostingId", "s"}, {"host", "127.0.0.1"}, {"port", server.port()},
                                            {"username", sftp_peer_user().name}, {"password", ""},
                                            {"sshKeyPath", client_keys().ed25519.string()},
                                            {"approvedFingerprint", server.fingerprint()}})["ok"],
            true);
  TempDir local;
  auto download = [&](const std::string& name) {
    return h.serve.invoke("sftp_download", {{"hostingId", "s"}, {"transferId", new_uuid_v4()},
                                            {"remotePath", remote}, {"localPath", (local / name).string()}});
  };

  write_file(mode_file, "silent");
  auto t = Clock::now();
  Json r = download("silent");
  EXPECT_EQ(r["error"], "SFTP server did not answer within 2 seconds: download of " + remote) << r;
  EXPECT_GE(seconds_since(t), 1.9);
  EXPECT_LT(seconds_since(t), kTimeout + kMargin);

  write_file(mode_file, "endless-file");
  r = download("endless");
  const std::string e = r["error"].get<std::string>();
  EXPECT_TRUE(starts_with(e, "Incomplete download: received ") && contains(e, " bytes, expected 1048576")) << r;
  EXPECT_TRUE(names_in(local.path()).empty());

  write_file(mode_file, "endless-list");
  const uint64_t before = h.peak_kb();
  r = h.serve.invoke("sftp_list", {{"hostingId", "s"}, {"path", shared.string()}});
  EXPECT_EQ(r["error"], "Folder listing is too large: more than 500000 entries") << r;
  EXPECT_LT(h.peak_kb() - before, kListingMemoryKb);

  write_file(mode_file, "loop");
  const std::string id = new_uuid_v4();
  r = h.serve.invoke("sftp_download_dir", {{"hostingId", "s"}, {"transferId", id}, {"remoteDir", "/loop"},
                                           {"localDir", (local / "down").string()}});
  std::string deepest = "/loop";
  for (int i = 0; i < 129; ++i) deepest += "/a";
  EXPECT_EQ(r["error"], "Folder tree exceeds depth limit 128: " + deepest);
  EXPECT_FALSE(fs::exists(local / "down"));
}

// A real sshd with keep-alives every second whose SFTP server hangs on a
// request (the open of a FIFO that has no writer, as on a hung mount): the
// download fails after the I/O time-out, and another hosting of the same
// server and this hosting's disconnect wait for one time-out at most.
TEST(HostileSftp, HungRequestOnARealServerUnderKeepAlives) {
  SshdOptions options;
  options.extra_config = "ClientAliveInterval 1\nClientAliveCountMax 1000\n";
  SshdServer server(options);
  const fs::path fifo = server.remote_root() / "hung";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(fifo.c_str(), sftp_test_user().uid, sftp_test_user().gid), 0);
  Host h;
  for (const char* id : {"h", "o"}) {
    ASSERT_EQ(h.serve.invoke("sftp_connect", with_test_login({{"hostingId", id},
                                                              {"host", "127.0.0.1"},
                                                              {"port", server.port()},
                                                              {"approvedFingerprint", server.fingerprint()}}))["ok"],
              true);
  }
  TempDir local;
  auto t = Clock::now();
  auto download = h.start("sftp_download", {{"hostingId", "h"}, {"transferId", new_uuid_v4()},
                                            {"remotePath", fifo.string()}, {"localPath", (local / "f").string()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(h.serve.invoke("sftp_list", {{"hostingId", "o"}, {"path", server.remote_root().string()}})["ok"]);
  EXPECT_LT(seconds_since(t), kTimeout + kMargin);
  auto disconnect = h.start("sftp_disconnect", {{"hostingId", "h"}});
  Json r = download.get();
  EXPECT_EQ(r["error"], "SFTP server did not answer within 2 seconds: download of " + fifo.string()) << r;
  EXPECT_GE(seconds_since(t), 1.9);
  EXPECT_LT(seconds_since(t), kTimeout + kMargin);
  EXPECT_TRUE(disconnect.get()["ok"]);
  EXPECT_LT(seconds_since(t), kTimeout + kMargin);
  EXPECT_TRUE(names_in(local.path()).empty());
}

// A download whose size the server did not announce (FTP without SIZE, SFTP
// attributes without a size) and whose data never ends runs until the disk
// is full: then it fails with the system's text, its staging file goes, and
// the file it would have replaced is kept.
TEST(HostileServers, EndlessUnsizedDownloadEndsWhenTheDiskIsFull) {
  // A small file system of its own, for downloads that fill it.
  TempDir where;
  SmallDisk disk(where.path(), "16m");
  if (!disk.mounted) GTEST_SKIP() << (::geteuid() == 0 ? "cannot mount a tmpfs here" : "mounting a tmpfs needs root");
  TempDir peer("quarn-sftp-peer-");
  fs::permissions(peer.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  write_file(peer / "mode", "endless-unsized");
  SshdOptions options;
  options.subsystem = QUARN_SFTP_FAKE_PEER " " + (peer / "mode").string();
  SshdServer sshd(options);
  const fs::path remote = sshd.remote_root() / "file";
  write_file(remote, "r");
  fs::permissions(remote, fs::perms::all);
  HostileFtp ftp("endless-unsized");
  Host h;
  ASSERT_TRUE(h.ftp_connect("f", ftp.port)["ok"]);
  ASSERT_EQ(h.serve.invoke("sftp_connect", {{"hostingId", "s"}, {"host", "127.0.0.1"}, {"port", sshd.port()},
                                            {"username", sftp_peer_user().name}, {"password", ""},
                                            {"sshKeyPath", client_keys().ed25519.string()},
                                            {"approvedFingerprint", sshd.fingerprint()}})["ok"],
            true);
  write_file(disk.path / "kept", "keep");
  struct Case {
    const char* cmd;
    const char* hosting;
    std::string remote;
    const char* failure;
  } cases[] = {
      {"ftp_download", "f", "/big", "Write local file failed: No space left on device"},
      {"sftp_download", "s", remote.string(), "Write local file failed: No space left on device"},
  };
  for (const auto& k : cases) {
    for (const char* dest : {"new", "kept"}) {
      SCOPED_TRACE(std::string(k.cmd) + " to " + dest);
      Json r = h.serve.invoke(k.cmd, {{"hostingId", k.hosting}, {"transferId", new_uuid_v4()},
                                      {"remotePath", k.remote}, {"localPath", (disk.path / dest).string()},
                                      {"options", transfer_options("overwrite")}});
      EXPECT_TRUE(contains(r["error"].get<std::string>(), k.failure)) << r;
      EXPECT_EQ(names_in(disk.path), std::vector<std::string>{"kept"});
    }
  }
  EXPECT_EQ(read_file(disk.path / "kept"), "keep");
}

// SIGTERM or SIGINT while a download stalls half-way: the host cancels it,
// removes its staging file, publishes nothing and ends within three seconds.
TEST(HostileFtp, SignalsEndTheHostDuringAStall) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    HostileFtp server("stall-file");
    auto h = std::make_unique<Host>();
    ASSERT_TRUE(h->ftp_connect("h", server.port)["ok"]);
    TempDir local;
    const std::string id = new_uuid_v4();
    auto answer = h->start("ftp_download", {{"hostingId", "h"}, {"transferId", id}, {"remotePath", "/big"},
                                            {"localPath", (local / "big").string()}});
    bool moving = false;
    while (auto e = h->events->next(std::chrono::seconds(20))) {
      if (e->name == "transfer-progress" && e->payload["transferId"] == id &&
          e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        moving = true;
        break;
      }
    }
    ASSERT_TRUE(moving);
    ASSERT_TRUE(names_in(local.path()).empty());  // the staging file has no name
    const pid_t pid = h->serve.pid();
    auto t = Clock::now();
    ASSERT_EQ(::kill(pid, sig), 0);
    while (!ended(pid) && seconds_since(t) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(seconds_since(t), 3.0);
    answer.wait();
    EXPECT_TRUE(names_in(local.path()).empty());
    h.reset();
  }
}
