// Bunny Storage transfers through `quarn --serve` against the local stand-in
// of the service: the exact events of single files, the conflict policies'
// own answers, cancels during slow bodies (nothing half-written, an object
// store that keeps the old object), answers without a length or cut short,
// and folder trees both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "support/bunny_storage_standin.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "support/transfer_events.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

Json failed(const std::string& text) { return {{"ok", false}, {"error", text}}; }
const Json kTrue = {{"ok", true}, {"value", true}};
const Json kFalse = {{"ok", true}, {"value", false}};

// A `quarn --serve` with its own home, trusting the stand-in's CA and
// connected to it as hosting "h".
struct Client {
  explicit Client(BunnyStandIn& standin) : standin(standin), serve(environment(standin, home)) {
    events = serve.events();
    EXPECT_EQ(serve.invoke("bunny_storage_connect", {{"hostingId", "h"},
                                                      {"endpoint", standin.endpoint()},
                                                      {"storageZoneName", standin.zone()},
                                                      {"accessKey", standin.access_key()}}),
              (Json{{"ok", true}, {"value", nullptr}}));
  }
  static std::map<std::string, std::string> environment(BunnyStandIn& standin, const TempDir& home) {
    auto env = isolated_env(home);
    env.merge(standin.env());
    return env;
  }
  // One transfer command; the source and destination keys follow from it.
  Json run(const std::string& cmd, const std::string& from, const std::string& to, const std::string& id,
           const Json& options = nullptr) {
    const bool dir = cmd.find("_dir") != std::string::npos;
    const bool up = cmd.find("upload") != std::string::npos;
    Json args = {{"hostingId", "h"}, {"transferId", id}, {"options", options}};
    args[dir ? (up ? "localDir" : "remoteDir") : (up ? "localPath" : "remotePath")] = from;
    args[dir ? (up ? "remoteDir" : "localDir") : (up ? "remotePath" : "localPath")] = to;
    return serve.invoke(cmd, args);
  }
  // The progress events of one transfer that arrived by now.
  std::vector<Json> progress(const std::string& id) {
    std::vector<Json> out;
    while (auto e = events->next(std::chrono::milliseconds(300))) {
      if (e->name == "transfer-progress" && e->payload["transferId"] == id) out.push_back(e->payload);
    }
    return out;
  }

  BunnyStandIn& standin;
  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
};

std::string pattern(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

void make_sparse(const fs::path& p, uint64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Staging files (".tmp" and six characters) anywhere below a folder.
Names staging_files(const fs::path& dir) {
  Names out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

// Every file below a local folder by relative path ("name/" for folders).
std::map<std::string, std::string> local_tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : read_file(e.path());
  }
  return out;
}

}  // namespace

namespace {

// The events of a transfer between its first and its end (coalesced: how
// many depends on the time it took) move forward, each with its percent. On a
// slow machine a download may say the size it just learned before any bytes.
void expect_forward(const std::vector<Json>& events, uint64_t total) {
  uint64_t before = 0;
  for (size_t i = 1; i + 2 < events.size(); ++i) {
    uint64_t bytes = events[i]["bytesTransferred"];
    const bool size_learned = i == 1 && events[0]["totalBytes"] == 0 && events[i]["totalBytes"] == total;
    if (!(size_learned && bytes == 0)) {
      EXPECT_GT(bytes, before);
    }
    EXPECT_LT(bytes, total);
    EXPECT_EQ(events[i]["progress"], bytes * 100 / total);
    before = bytes;
  }
}

}  // namespace

TEST(BunnyStorageTransfers, SingleFileEvents) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  write_file(local / "ten.bin", pattern(10000));
  write_file(local / "empty.txt", "");

  // Reads of 4096 bytes; the events are coalesced (at most one per 100 ms
  // besides the first, the file's end and the final state), the percent cut
  // toward zero.
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "ten.bin").string(), "/up/ten.bin", "u1"), kTrue);
  std::vector<Json> up = c.progress("u1");
  ASSERT_GE(up.size(), 3u);
  EXPECT_EQ(progress_summary(up.front()), "transferring:0:0/10000");
  expect_forward(up, 10000);
  EXPECT_EQ(progress_summary(up[up.size() - 2]), "transferring:100:10000/10000");
  EXPECT_EQ(progress_summary(up.back()), "done:100:10000/10000");
  EXPECT_EQ(standin.file("/up/ten.bin"), pattern(10000));
  Json put = standin.requests().back();
  EXPECT_EQ(put["method"], "PUT");
  EXPECT_TRUE(put["chunked"].get<bool>());
  EXPECT_FALSE(put["headers"].contains("content-length"));
  EXPECT_FALSE(put["headers"].contains("expect"));
  EXPECT_EQ(put["headers"]["content-type"], "application/octet-stream");

  // An empty file is complete (100 %, one file done) from its first callback.
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "empty.txt").string(), "/up/empty.txt", "u2"), kTrue);
  std::vector<Json> empty = c.progress("u2");
  EXPECT_EQ(progress_summaries(empty), (Names{"transferring:0:0/0", "transferring:100:0/0", "done:100:0/0"}));
  EXPECT_EQ(empty[1]["completedFiles"], 1);
  EXPECT_EQ(standin.file("/up/empty.txt"), "");

  // A download announces itself before the size is known, then follows the
  // answer's length.
  EXPECT_EQ(c.run("bunny_storage_download", "/up/ten.bin", (local / "new/deep/back.bin").string(), "d1"), kTrue);
  std::vector<Json> down = c.progress("d1");
  ASSERT_GE(down.size(), 3u);
  EXPECT_EQ(progress_summary(down[0]), "transferring:0:0/0");
  expect_forward(down, 10000);
  EXPECT_EQ(progress_summary(down[down.size() - 2]), "transferring:100:10000/10000");
  EXPECT_EQ(progress_summary(down.back()), "done:100:10000/10000");
  EXPECT_EQ(read_file(local / "new/deep/back.bin"), pattern(10000));

  // Without a length every event from the first callback on says 100 %, and
  // the file is published without a size check.
  standin.fault({{"method", "GET"}, {"path", "/zone/up/ten.bin"}, {"noLength", true}, {"times", 1}});
  EXPECT_EQ(c.run("bunny_storage_download", "/up/ten.bin", (local / "nolength.bin").string(), "d2"), kTrue);
  std::vector<Json> unsized = c.progress("d2");
  ASSERT_GE(unsized.size(), 3u);
  EXPECT_EQ(progress_summary(unsized[1]), "transferring:100:0/0");
  for (size_t i = 1; i + 1 < unsized.size(); ++i) {
    EXPECT_EQ(unsized[i]["progress"], 100);
    EXPECT_EQ(unsized[i]["totalBytes"], 0);
    EXPECT_EQ(unsized[i]["completedFiles"], 1);
  }
  EXPECT_EQ(progress_summary(unsized.back()), "done:100:10000/10000");
  EXPECT_EQ(read_file(local / "nolength.bin"), pattern(10000));
}

// A large upload makes a few events per second (it reports every 4 KiB),
// and the stream that the page keeps open receives all of them, the final
// "done" included.
TEST(BunnyStorageTransfers, LargeUploadEventsAreCoalesced) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  constexpr uint64_t kSize = 48ull << 20;
  make_sparse(local / "big.bin", kSize);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "big.bin").string(), "/big.bin", "big"), kTrue);
  const auto took = std::chrono::steady_clock::now() - start;
  std::vector<Json> events = c.progress("big");
  ASSERT_GE(events.size(), 3u);
  EXPECT_LE(events.size(), static_cast<size_t>(took / std::chrono::milliseconds(100)) + 5) << "of " << kSize / 4096
                                                                                            << " chunks";
  EXPECT_EQ(progress_summary(events.front()), "transferring:0:0/" + std::to_string(kSize));
  expect_forward(events, kSize);
  EXPECT_EQ(progress_summary(events.back()), "done:100:" + std::to_string(kSize) + "/" + std::to_string(kSize));
}

TEST(BunnyStorageTransfers, FailedDownloadsLeaveNothingBehind) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  standin.put_file("/f.bin", pattern(5000));
  write_file(local / "keep.bin", "keep");

  // A body shorter than announced: the size check refuses it.
  standin.fault({{"method", "GET"}, {"path", "/zone/f.bin"}, {"truncate", 1000}, {"times", 1}});
  EXPECT_EQ(c.run("bunny_storage_download", "/f.bin", (local / "keep.bin").string(), "short"),
            failed("Incomplete download: received 1000 bytes, expected 5000"));
  std::vector<Json> events = c.progress("short");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(progress_summary(events.back()), "error:0:0/0");
  EXPECT_EQ(read_file(local / "keep.bin"), "keep");

  // Nothing local is made before the service said yes.
  EXPECT_EQ(c.run("bunny_storage_download", "/missing.bin", (local / "made/for/it.bin").string(), "404"),
            failed("Bunny download failed: HTTP 404 Not Found"));
  EXPECT_EQ(progress_summaries(c.progress("404")), (Names{"transferring:0:0/0", "error:0:0/0"}));
  EXPECT_FALSE(fs::exists(local / "made"));

  // A replace that is not allowed is refused by the staging step.
  EXPECT_EQ(c.run("bunny_storage_download", "/f.bin", (local / "keep.bin").string(), "other",
                  transfer_options("replace-everything")),
            failed("Destination already exists: " + (local / "keep.bin").string()));
  EXPECT_EQ(read_file(local / "keep.bin"), "keep");
  EXPECT_EQ(staging_files(local.path()), Names{});
}

TEST(BunnyStorageTransfers, PolicyAnswersAndNumberedNames) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  write_file(local / "a.txt", "new");
  fs::create_directories(local / "site/css");
  write_file(local / "site/css/a.css", "body{}");
  standin.put_file("/docs/a.txt", "old");
  standin.put_file("/docs/a-1.txt", "old 1");
  standin.put_file("/a.txt", "old");
  standin.put_file("/site/index.html", "old");
  standin.put_folder("/site-1");

  // A skip says 0 of 0 and one file done; an "ask" refusal says nothing.
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "a.txt").string(), "/docs/a.txt", "skip", transfer_options("skip")),
            kFalse);
  std::vector<Json> skipped = c.progress("skip");
  ASSERT_EQ(progress_summaries(skipped), Names{"skipped:100:0/0"});
  EXPECT_EQ(skipped[0]["completedFiles"], 1);
  EXPECT_EQ(skipped[0]["totalFiles"], 1);
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "a.txt").string(), "/docs/a.txt", "ask", transfer_options("ask")),
            failed("Destination already exists: /docs/a.txt"));
  EXPECT_EQ(c.progress("ask"), std::vector<Json>{});

  // "rename" takes the first free number, under the zone's root too.
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "a.txt").string(), "/docs/a.txt", "r1", transfer_options("rename")),
            kTrue);
  EXPECT_EQ(standin.file("/docs/a-2.txt"), "new");
  EXPECT_EQ(c.run("bunny_storage_upload", (local / "a.txt").string(), "/a.txt", "r2", transfer_options("rename")),
            kTrue);
  EXPECT_EQ(standin.file("/a-1.txt"), "new");
  EXPECT_EQ(standin.file("/a.txt"), "old");

  // A folder skip is one event in the single-file form; a folder rename goes
  // past every taken number.
  EXPECT_EQ(c.run("bunny_storage_upload_dir", (local / "site").string(), "/site", "ds", transfer_options("skip")),
            kFalse);
  EXPECT_EQ(progress_summaries(c.progress("ds")), Names{"skipped:100:0/0"});
  EXPECT_EQ(c.run("bunny_storage_upload_dir", (local / "site").string(), "/site", "dr", transfer_options("rename")),
            kTrue);
  EXPECT_EQ(standin.file("/site-2/css/a.css"), "body{}");
  EXPECT_EQ(c.run("bunny_storage_download_dir", "/site", (local / "site").string(), "dd", transfer_options("rename")),
            kTrue);
  EXPECT_EQ(read_file(local / "site-1/index.html"), "old");
}

TEST(BunnyStorageTransfers, FolderUploadsRefuseLinksFirstAndMergeIntoTheRoot) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  fs::create_directories(local / "site/css");
  write_file(local / "site/css/a.css", "body{}");
  fs::create_symlink(local / "site/css/a.css", local / "site/link.css");

  // A link is refused by the walk, before anything is created remotely.
  EXPECT_EQ(c.run("bunny_storage_upload_dir", (local / "site").string(), "/site", "links",
                  transfer_options("overwrite", true, false)),
            failed("Symlink transfer disabled: " + (local / "site/link.css").string()));
  EXPECT_EQ(standin.tree(), Json::array());
  // Followed, it is uploaded as the file it points to. The zone's root
  // always exists: a folder sent there merges into it.
  EXPECT_EQ(c.run("bunny_storage_upload_dir", (local / "site").string(), "/", "root"), kTrue);
  EXPECT_EQ(standin.file("/link.css"), "body{}");
  EXPECT_EQ(standin.file("/css/a.css"), "body{}");
}

TEST(BunnyStorageTransfers, CancelDuringASlowBody) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  const uint64_t big = 64ull << 20;  // sparse: quick to read, long enough to catch
  make_sparse(local / "big.bin", big);
  fs::create_directory(local / "tree");
  make_sparse(local / "tree/big.bin", big);
  standin.put_file("/kept.bin", "old object");
  standin.put_file("/tree/kept.bin", "old object");
  standin.put_file("/slow.bin", pattern(1 << 20));
  standin.put_file("/slowtree/slow.bin", pattern(1 << 20));
  write_file(local / "keep.bin", "keep");

  const Json slow_read = {{"chunk", 65536}, {"delay", 0.01}};
  const Json slow_body = {{"chunk", 4096}, {"delay", 0.02}};
  struct Case {
    const char* cmd;
    std::string from, to;
    Json fault;
    uint64_t total;  // of the final event
  } cases[] = {
      {"bunny_storage_upload", (local / "big.bin").string(), "/kept.bin",
       {{"method", "PUT"}, {"path", "/zone/kept.bin"}, {"slowRead", slow_read}}, big},
      {"bunny_storage_upload_dir", (local / "tree").string(), "/tree",
       {{"method", "PUT"}, {"path", "/zone/tree/big.bin"}, {"slowRead", slow_read}}, big},
      {"bunny_storage_download", "/slow.bin", (local / "keep.bin").string(),
       {{"method", "GET"}, {"path", "/zone/slow.bin"}, {"slow", slow_body}}, 0},
      {"bunny_storage_download_dir", "/slowtree", (local / "slowtree").string(),
       {{"method", "GET"}, {"path", "/zone/slowtree/slow.bin"}, {"slow", slow_body}}, 1 << 20},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cmd);
    standin.fault(k.fault);
    const std::string id = new_uuid_v4();
    auto answer =
        std::async(std::launch::async, [&] { return c.run(k.cmd, k.from, k.to, id, transfer_options("overwrite")); });
    bool sent = false;
    std::vector<Json> seen;
    while (auto e = c.events->next(std::chrono::seconds(30))) {
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      seen.push_back(e->payload);
      if (!sent && e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", id}}), true);
        sent = true;
      }
      if (e->payload["status"] != "transferring") break;
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(answer.get(), failed("Transfer cancelled"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(progress_summary(seen.back()), "cancelled:0:0/" + std::to_string(k.total));
    EXPECT_EQ(seen.back()["totalFiles"], 1);
    standin.control("DELETE", "/faults");
  }
  // The object store kept the objects whose new bodies never completed; no
  // local file was half-written.
  EXPECT_EQ(standin.file("/kept.bin"), "old object");
  EXPECT_EQ(standin.file("/tree/kept.bin"), "old object");
  EXPECT_EQ(standin.file("/tree/big.bin"), std::nullopt);
  // (The stand-in logs a cut body once it has read what was under way, each
  // on its own connection's thread: in either order.)
  Json cut = Json::array();
  for (int i = 0; i < 200 && cut.size() < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cut = Json::array();
    for (const auto& r : standin.requests()) {
      if (r["method"] == "PUT" && !r["complete"].get<bool>()) cut.push_back(r["path"]);
    }
  }
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, (Json{"/zone/kept.bin", "/zone/tree/big.bin"}));
  EXPECT_EQ(read_file(local / "keep.bin"), "keep");
  EXPECT_FALSE(fs::exists(local / "slowtree/slow.bin"));
  EXPECT_EQ(staging_files(local.path()), Names{});
}

TEST(BunnyStorageTransfers, FolderTreesBothWaysByteForByte) {
  BunnyStandIn standin;
  Client c(standin);
  TempDir local;
  const fs::path src = local / "site";
  fs::create_directories(src / "assets/img/deep");
  fs::create_directories(src / "empty");
  std::map<std::string, std::string> files = {
      {"index.html", pattern(1, 1)},           {"zero.txt", ""},
      {"assets/app.js", pattern(4096, 2)},     {"assets/img/logo.png", pattern(4097, 3)},
      {"assets/img/deep/big.bin", pattern(300000, 4)}, {"name with space %.txt", pattern(10, 5)},
  };
  uint64_t total = 0;
  for (const auto& [rel, content] : files) {
    write_file(src / rel, content);
    total += content.size();
  }

  EXPECT_EQ(c.run("bunny_storage_upload_dir", src.string(), "/www/site", "up"), kTrue);
  std::vector<Json> up = c.progress("up");
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(progress_summary(up.back()), "done:100:" + std::to_string(total) + "/" + std::to_string(total));
  EXPECT_EQ(up.back()["completedFiles"], files.size());
  EXPECT_EQ(up.back()["currentFileName"], nullptr);
  // Each file's end is an event that names it by its relative path.
  Names started;
  for (const auto& e : up) {
    if (e["currentFileName"].is_string() && e["currentFileBytesTransferred"] == e["currentFileTotalBytes"]) {
      std::string name = e["currentFileName"];
      if (started.empty() || started.back() != name) started.push_back(name);
    }
  }
  Names expected_names;
  for (const auto& [rel, content] : files) expected_names.push_back(rel);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, expected_names);
  for (const auto& [rel, content] : files) EXPECT_EQ(standin.file("/www/site/" + rel), content) << rel;
  Json empty_folder = Json::array();
  for (const auto& e : standin.tree()) {
    if (e["path"] == "/www/site/empty") empty_folder.push_back(e["isDirectory"]);
  }
  EXPECT_EQ(empty_folder, Json::array({true}));

  // Back again: every folder first, then the files, byte for byte.
  EXPECT_EQ(c.run("bunny_storage_download_dir", "/www/site", (local / "back").string(), "down"), kTrue);
  std::vector<Json> down = c.progress("down");
  ASSERT_FALSE(down.empty());
  // The walk says what it found so far, up to everything.
  EXPECT_EQ(progress_summary(down.front()).rfind("transferring:0:0/", 0), 0u);
  EXPECT_EQ(progress_summary(counted(down, down.back()["totalFiles"].get<uint64_t>())),
            "transferring:0:0/" + std::to_string(total));
  EXPECT_EQ(progress_summary(down.back()), "done:100:" + std::to_string(total) + "/" + std::to_string(total));
  EXPECT_EQ(local_tree(local / "back"), local_tree(src));
  EXPECT_EQ(staging_files(local.path()), Names{});

  // A file that fails ends the folder transfer with an error and an "error"
  // event naming it.
  standin.fault({{"method", "GET"}, {"path", "/zone/www/site/index.html"}, {"status", 500}});
  EXPECT_EQ(c.run("bunny_storage_download_dir", "/www/site", (local / "again").string(), "fail"),
            failed("Bunny download failed: HTTP 500 Internal Server Error (downloading /www/site/index.html to " +
                   (local / "again/index.html").string() + ")"));
  std::vector<Json> fail = c.progress("fail");
  ASSERT_FALSE(fail.empty());
  EXPECT_EQ(fail.back()["status"], "error");
  EXPECT_EQ(fail.back()["currentFileName"], "index.html");
  EXPECT_EQ(fail.back()["totalFiles"], files.size());
  EXPECT_EQ(fail.back()["completedFiles"], 3);  // the files of the folders listed before it
}
