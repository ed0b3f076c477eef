// Uploads to servers that take their data slowly, through `quarn --serve`:
// the bytes the progress events count follow what the server has taken (not
// what was handed to the kernel, whose buffers hold megabytes), and events
// keep coming while bytes move, however large the chunks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ftp_fixture.h"
#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Point {
  Clock::time_point at;
  uint64_t bytes;
};

// The size of the file in `folder` whose name starts with `prefix` (0 when
// there is none yet).
uint64_t growing_file(const fs::path& folder, const std::string& prefix, const std::string& suffix = "") {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) return static_cast<uint64_t>(st.st_size);
  }
  return 0;
}

// What the server held at a moment: the last sample taken at or before it.
uint64_t held_at(const std::vector<Point>& samples, Clock::time_point at) {
  uint64_t held = 0;
  for (const auto& s : samples) {
    if (s.at > at) break;
    held = s.bytes;
  }
  return held;
}

struct Reader {
  const char* name;
  // Bytes a second the server takes.
  uint64_t rate;
  // The upload command, its hosting's connect command and arguments.
  std::string upload;
  std::string connect;
  Json connect_args;
  std::map<std::string, std::string> env;
  // The destination of the upload.
  std::string remote;
  // What the server has taken of the upload so far.
  std::function<uint64_t()> taken;
};

// Runs an upload of a file far larger than the server takes in the few
// seconds watched, then cancels it. Every event is held against the server's
// count at its arrival: never more than a second of transfer ahead, nor more
// than a second behind (plus the sampling's and the event's own delays).
// While the server takes bytes, events come about twice a second: as many
// as two a second over the time watched, and never a pause as long as the
// count would stand still if it moved only with whole chunks written. Any
// one gap also holds the moments the machine gave neither process a turn,
// so the cadence is judged over them all rather than by the longest.
void watch_upload(const Reader& r) {
  SCOPED_TRACE(r.name);
  TempDir home;
  auto env = isolated_env(home);
  for (const auto& [k, v] : r.env) env[k] = v;
  ServeProcess serve(env);
  auto events = serve.events();
  ASSERT_EQ(serve.invoke(r.connect, r.connect_args)["ok"], true);
  TempDir local;
  // 12 MiB: more than the few seconds watched move, and less than the size
  // from which an SFTP upload spreads its writes over two channels (the
  // staging file's size is then what the server wrote).
  const fs::path source = local / "big.bin";
  {
    std::ofstream out(source, std::ios::binary);
    const std::string block(1 << 20, 'u');
    for (int i = 0; i < 12; ++i) out << block;
  }

  std::vector<Point> held;
  std::mutex held_mutex;
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop.load()) {
      const uint64_t bytes = r.taken();
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        held.push_back({Clock::now(), bytes});
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::string id = "slow-upload";
  auto answer = std::async(std::launch::async, [&] {
    return serve.invoke(r.upload, {{"hostingId", "h"}, {"transferId", id}, {"localPath", source.string()},
                                   {"remotePath", r.remote}, {"options", nullptr}});
  });
  std::vector<Point> shown;
  const auto start = Clock::now();
  while (Clock::now() - start < 3500ms) {
    auto e = events->next(500ms);
    if (!e || e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
    if (e->payload["status"] != "transferring") break;
    shown.push_back({Clock::now(), e->payload["bytesTransferred"].get<uint64_t>()});
  }
  // The server's count ends before the cancel: a cancelled upload removes
  // its staging file, which would read as nothing taken.
  stop = true;
  sampler.join();
  serve.value("cancel_transfer", {{"transferId", id}});
  const Json result = answer.get();
  EXPECT_NE(result["error"].get<std::string>().find("Transfer cancelled"), std::string::npos) << result;

  std::lock_guard<std::mutex> lock(held_mutex);
  ASSERT_FALSE(shown.empty());
  // The server took about rate bytes a second all along, and the events said so.
  EXPECT_GT(shown.back().bytes, r.rate) << "events stopped at " << shown.back().bytes;
  const auto second = static_cast<double>(r.rate);
  // The sampler looks every 20 ms and an event travels the event stream:
  // a tenth of a second each way is left for both.
  const auto slack = 100ms;
  Clock::time_point last = shown.front().at;
  // The gaps between events while the server's count grew.
  std::vector<Clock::duration> gaps;
  std::string said;
  for (const auto& p : shown) {
    const double ahead = static_cast<double>(p.bytes) - static_cast<double>(held_at(held, p.at + slack));
    const double behind = static_cast<double>(held_at(held, p.at - slack)) - static_cast<double>(p.bytes);
    const double at = std::chrono::duration<double>(p.at - start).count();
    EXPECT_LE(ahead / second, 1.0) << "at " << at << " s the events said " << p.bytes << " bytes";
    EXPECT_LE(behind / second, 1.0) << "at " << at << " s the events said " << p.bytes << " bytes";
    if (p.bytes > 0 && held_at(held, p.at) > held_at(held, last)) gaps.push_back(p.at - last);
    said += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(p.at - last).count()) + " ";
    last = p.at;
  }
  ASSERT_GE(gaps.size(), 2u) << "events ms apart: " << said;
  Clock::duration watched{};
  for (const auto& g : gaps) watched += g;
  // Twice a second, with the slack for each event's own delay.
  EXPECT_LE(watched / gaps.size(), 500ms + slack) << "events ms apart: " << said;
  // A count that moved only as whole 256 KiB chunks were written would
  // stand still for seconds (one is four seconds at 64 KiB/s).
  EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 2s) << "events ms apart: " << said;
}

constexpr uint64_t kSlow = 64 * 1024;

TEST(UploadProgress, FtpCountsWhatTheServerTookAndReportsTwiceASecond) {
  for (bool tls : {false, true}) {
    // A server reading 64 KiB a second through a small receive buffer: the
    // data waits on the client's side, as on a slow link.
    auto server = ftp::FtpServer::pyftpd(
        tls, {"--read-rate", std::to_string(kSlow), "--receive-buffer", std::to_string(16 * 1024)});
    Reader r{tls ? "ftps" : "ftp", kSlow, "ftp_upload", "ftp_connect",
             Json{{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server->port()}, {"username", server->user()},
                  {"password", server->password()}, {"useTls", tls}},
             {{"SSL_CERT_FILE", ftp::pki().ca.string()}}, "/big.bin",
             [&] { return growing_file(server->files(), ".quarn-upload-"); }};
    watch_upload(r);
  }
}

TEST(UploadProgress, SftpCountsConfirmedWrites) {
  // sshd's SFTP server behind a pipe that passes 128 KiB a second: the
  // count moves by one confirmed 32 KiB write at a time, four times a
  // second (at 64 KiB/s it could move only twice a second).
  SshdOptions options;
  options.subsystem = std::string("/usr/bin/python3 ") + QUARN_TEST_FIXTURES + "/slow_pipe.py " +
                      std::to_string(2 * kSlow) + " | /usr/lib/openssh/sftp-server";
  SshdServer server(options);
  const fs::path shared = server.remote_root() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  Reader r{"sftp", 2 * kSlow, "sftp_upload", "sftp_connect",
           Json{{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server.port()},
                {"username", sftp_peer_user().name}, {"password", ""},
                {"sshKeyPath", client_keys().ed25519.string()}, {"approvedFingerprint", server.fingerprint()}},
           {}, (shared / "big.bin").string(),
           [&] { return growing_file(shared, ".quarn-upload-"); }};
  watch_upload(r);
}

TEST(UploadProgress, BunnyStorageCountsWhatTheServiceTook) {
  BunnyStandIn standin;
  // The stand-in reads 16 KiB every 62.5 ms: 256 KiB a second.
  standin.fault({{"method", "PUT"}, {"slowRead", {{"chunk", 16384}, {"delay", 0.0625}}}});
  Reader r{"bunny", 4 * kSlow, "bunny_storage_upload", "bunny_storage_connect",
           Json{{"hostingId", "h"}, {"endpoint", standin.endpoint()}, {"storageZoneName", standin.zone()},
                {"accessKey", standin.access_key()}},
           standin.env(), "/big.bin",
           [&] { return growing_file(standin.store_dir(), "", ".incoming"); }};
  watch_upload(r);
}

}  // namespace
