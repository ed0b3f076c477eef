// Transfers against an FTP server that takes (or sends) its bytes in one
// burst at the start of each second, as rate-limited servers do, through
// `quarn --serve`: the progress events follow the server's own count, so
// that from 10 s on the speed and the time left read from them stay within
// 15 % of what the server did, uploads and downloads alike, and an upload's
// count never runs ahead of what the server's program has read: not when
// its receive buffer grows, nor when it slows down, nor at the end.
//
// With QUARN_BURST_TRACE_DIR set, each run's events and the server's count
// are written there as JSON (the interface's rate model is tested on such
// recordings).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftp_fixture.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Reading {
  double at;  // seconds since the transfer was asked for
  uint64_t bytes;
};

struct BurstRun {
  const char* name;
  bool upload;
  bool tls;
  uint64_t rate;  // bytes a second the server moves
  int receive_buffer = 16 * 1024;  // the server's, or 0 for the system's default (which grows)
  double slows_at = 0;             // from this second of the server's on...
  uint64_t slow_rate = 0;          // ...it moves this many bytes a second
  uint64_t size = 6 * 1024 * 1024;

  // Bytes a second the server moves `at` seconds after its first byte.
  double pace(double at) const { return static_cast<double>(slow_rate > 0 && at >= slows_at ? slow_rate : rate); }
  // Bytes the server moves from its first byte to `at` seconds after it.
  double moved(double at) const {
    if (slow_rate == 0 || at <= slows_at) return pace(0) * at;
    return pace(0) * slows_at + pace(at) * (at - slows_at);
  }
};

struct Recorded {
  std::vector<Reading> events;  // the progress events, at their arrival
  std::vector<Reading> server;  // the server's own count, at each of its steps
  uint64_t total = 0;
  bool finished = false;  // the last event is the transfer's end
  std::string failure;
};

constexpr auto kWatched = 30s;
// An upload's count may lead the server's by what the server moves in this
// long: its system tells of what its program read in steps of its own, and
// its buffer's growth that came with a read is told from the read only by
// the pace (and the log's steps and the events' arrival are a moment apart).
constexpr double kMostAheadSeconds = 2.0;

// The server's count at `at` (seconds): its last step at or before then.
uint64_t server_at(const std::vector<Reading>& server, double at) {
  uint64_t held = 0;
  for (const auto& s : server) {
    if (s.at > at) break;
    held = s.bytes;
  }
  return held;
}

// What the server moved by `at` seconds, on its own clock and count: its
// count before each burst, at the burst's start (a step half a second or
// more after the one before), joined by straight lines, as the pace model
// joins its seconds. A server that a busy machine holds back past a second
// moves less than its rate says: this follows what it did.
double server_moved(const std::vector<Reading>& server, double at) {
  if (server.empty() || at <= server.front().at) return 0;
  // The points: (start of a burst, the count before it).
  double from_at = server.front().at;
  double from_bytes = 0;
  for (size_t i = 1; i < server.size(); ++i) {
    if (server[i].at - server[i - 1].at < 0.5) continue;
    const double to_at = server[i].at;
    const double to_bytes = static_cast<double>(server[i - 1].bytes);
    if (at <= to_at) return from_bytes + (to_bytes - from_bytes) * (at - from_at) / (to_at - from_at);
    from_at = to_at;
    from_bytes = to_bytes;
  }
  // Within the last burst's second: its bytes spread over that second.
  const double last = static_cast<double>(server.back().bytes);
  return std::min(last, from_bytes + (last - from_bytes) * (at - from_at));
}

// A pyftpdlib server with the options `shape`, and a `quarn --serve` (which
// trusts the test servers' certificates) whose hosting "h" has connected to it.
struct Served {
  Served(bool tls, const std::vector<std::string>& shape)
      : server(ftp::FtpServer::pyftpd(tls, shape)), serve(environment(home)), events(serve.events()) {
    connected = serve.invoke("ftp_connect", {{"hostingId", "h"},
                                             {"host", "127.0.0.1"},
                                             {"port", server->port()},
                                             {"username", server->user()},
                                             {"password", server->password()},
                                             {"useTls", tls}});
  }
  static std::map<std::string, std::string> environment(const TempDir& home) {
    auto env = isolated_env(home);
    env["SSL_CERT_FILE"] = ftp::pki().ca.string();
    return env;
  }

  std::unique_ptr<ftp::FtpServer> server;
  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
  Json connected;  // the connect command's answer
};

Recorded record(const BurstRun& run) {
  Recorded out;
  out.total = run.size;
  TempDir scratch;
  const fs::path log = scratch / "count.log";
  // A small receive buffer: what the server has not read waits in this
  // computer's send queue, where the count must not take it for taken.
  std::vector<std::string> shape{"--burst-rate", std::to_string(run.rate), "--count-log", log.string()};
  if (run.receive_buffer > 0) {
    for (const std::string& a : {std::string("--receive-buffer"), std::to_string(run.receive_buffer)}) shape.push_back(a);
  }
  if (run.slow_rate > 0) {
    for (const std::string& a : {std::string("--slow-down"), std::to_string(run.slows_at), std::to_string(run.slow_rate)}) {
      shape.push_back(a);
    }
  }
  Served served(run.tls, shape);
  auto& [server, home, serve, events, connected] = served;
  if (connected["ok"] != true) {
    out.failure = connected.dump();
    return out;
  }
  const fs::path local = scratch / "local.bin";
  {
    const fs::path source = run.upload ? local : server->files() / "remote.bin";
    std::ofstream file(source, std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (uint64_t i = 0; i < run.size / block.size(); ++i) file << block;
  }
  const std::string id = std::string("burst-") + run.name;
  const Json args = {{"hostingId", "h"}, {"transferId", id}, {"localPath", local.string()},
                     {"remotePath", "/remote.bin"}, {"options", nullptr}};
  const auto start = Clock::now();
  auto answer = std::async(std::launch::async, [&] { return serve.invoke(run.upload ? "ftp_upload" : "ftp_download", args); });
  while (Clock::now() - start < kWatched) {
    auto e = events->next(500ms);
    if (!e || e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
    out.events.push_back({std::chrono::duration<double>(Clock::now() - start).count(),
                          e->payload["bytesTransferred"].get<uint64_t>()});
    if (e->payload["status"] != "transferring") {
      out.finished = true;
      break;
    }
  }
  serve.value("cancel_transfer", {{"transferId", id}});
  answer.get();
  // The server's steps, on the same clock (CLOCK_MONOTONIC) as `start`.
  const double zero = std::chrono::duration<double>(start.time_since_epoch()).count();
  std::ifstream in(log);
  double at = 0;
  uint64_t bytes = 0;
  while (in >> at >> bytes) out.server.push_back({at - zero, bytes});
  return out;
}

void write_trace(const BurstRun& run, const Recorded& r) {
  const char* dir = std::getenv("QUARN_BURST_TRACE_DIR");
  if (!dir || !*dir) return;
  auto list = [](const std::vector<Reading>& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back({std::lround(x.at * 1000), x.bytes});
    return a;
  };
  std::ofstream(fs::path(dir) / (std::string(run.name) + ".json"))
      << Json{{"rate", run.rate}, {"total", r.total}, {"events", list(r.events)}, {"server", list(r.server)}}.dump()
      << "\n";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Every event from 10 s on is read as the interface reads it: the speed over
// the last 10 s or more of events (from the latest event at least that long
// before; twice the longest gap between changes of the count where the
// server's buffer opens seconds apart), the time left as the bytes not yet
// counted at that speed. Both are held against the server's own: what it
// moved over the same span by its own clock and count (server_moved: a
// busy machine may hold the server back past a second, and then it moves
// less than its rate), and what it has still to take at that pace (once
// the span is all at one pace of its rate). The readings are within 15 % for most of
// the time they stand (a busy machine may hold an event back now and then,
// and a step the server's system tells of in two parts shows half of it for
// a moment) and the typical one within 7 % (10 % where the server's buffer
// grows). No event of an upload leads the server's count by more than it
// moves in kMostAheadSeconds, and the whole file is counted only once the
// server has it.
void check(const BurstRun& run, const Recorded& r, size_t readings_at_least = 4) {
  SCOPED_TRACE(run.name);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  ASSERT_FALSE(r.events.empty());
  ASSERT_GE(r.server.size(), 2u);
  const double first = r.server.front().at;
  // The server kept to its pace (the machine gave it its turns).
  const double span = std::ceil(r.server.back().at - first);
  ASSERT_NEAR(static_cast<double>(r.server.back().bytes) / run.moved(span), 1.0, 0.15)
      << "the server moved " << r.server.back().bytes << " bytes in " << span << " s";
  // Each reading's error and how long it stood: until the next event, or
  // the end of the watch.
  std::vector<std::pair<double, double>> speed_errors;
  std::vector<std::pair<double, double>> left_errors;
  const double watched_until = r.finished ? r.events.back().at : std::chrono::duration<double>(kWatched).count();
  std::ostringstream said;
  double longest_gap = 0;
  double last_change = r.events.front().at;
  for (size_t i = 1; i < r.events.size(); ++i) {
    const Reading& e = r.events[i];
    if (e.bytes > r.events[i - 1].bytes) {
      longest_gap = std::max(longest_gap, e.at - last_change);
      last_change = e.at;
    }
    if (e.at < 10.0 || (r.finished && i + 1 == r.events.size())) continue;
    const double window = std::max(10.0, 2 * longest_gap);
    const Reading* from = nullptr;
    for (const auto& f : r.events) {
      if (f.at > e.at - window) break;
      from = &f;
    }
    if (!from || e.bytes <= from->bytes) continue;
    const double speed = static_cast<double>(e.bytes - from->bytes) / (e.at - from->at);
    // The server's own pace over the same span, and what it has still to
    // take at that pace.
    const double server_speed = (server_moved(r.server, e.at) - server_moved(r.server, from->at)) / (e.at - from->at);
    const double left = static_cast<double>(r.total - e.bytes) / speed;
    const double true_left = static_cast<double>(r.total - server_at(r.server, e.at)) / server_speed;
    const double stood = (i + 1 < r.events.size() ? r.events[i + 1].at : watched_until) - e.at;
    speed_errors.emplace_back(speed / server_speed - 1.0, stood);
    // (Near the end a second is a large part of what is left.)
    if (run.pace(from->at - first) == run.pace(e.at - first) && true_left >= 5) {
      left_errors.emplace_back(left / true_left - 1.0, stood);
    }
    said << e.at << " s: " << e.bytes << " B (server " << server_at(r.server, e.at) << "), " << std::lround(speed)
         << " B/s (server " << std::lround(server_speed) << "), " << std::lround(left) << " s left (truly "
         << std::lround(true_left) << ")\n";
  }
  if (run.upload) {
    for (const Reading& e : r.events) {
      if (r.finished && &e == &r.events.back()) continue;
      const uint64_t server_then = server_at(r.server, e.at + 0.3);
      const auto most_ahead = static_cast<uint64_t>(kMostAheadSeconds * run.pace(e.at - first));
      EXPECT_LE(e.bytes, server_then + most_ahead) << "at " << e.at << " s";
      if (e.bytes >= r.total) EXPECT_EQ(server_then, r.total) << "the whole file counted at " << e.at << " s";
    }
  }
  ASSERT_GE(speed_errors.size(), readings_at_least) << said.str();
  ASSERT_GE(left_errors.size(), std::min<size_t>(readings_at_least, 1)) << said.str();
  for (const auto* errors : {&speed_errors, &left_errors}) {
    if (readings_at_least == 0) break;  // a run watched for its end
    double within = 0;
    double watched = 0;
    std::vector<double> values;
    for (const auto& [error, stood] : *errors) {
      if (std::fabs(error) <= 0.15) within += stood;
      watched += stood;
      values.push_back(error);
    }
    EXPECT_GE(within, 0.8 * watched) << said.str();
    // A grown buffer tells of what was read only as its window reopens, a
    // few hundred kilobytes at a time on loopback: the count moves in such
    // steps, and the typical reading is held to a tenth rather than 7 %.
    EXPECT_LE(std::fabs(median(values)), run.receive_buffer == 0 ? 0.10 : 0.07) << said.str();
  }
  // A server that grew its buffer acknowledges what its program read only
  // as its window reopens, seconds apart: the bursts below are shown as
  // they come where its buffer is small.
  if (run.receive_buffer == 0) return;
  // Each burst of the server is shown whole before long: the count the
  // events held 0.6 s after the burst began was the server's then (less a
  // quarter of a burst, and its buffer, which the system makes twice the
  // size asked: its TCP tells of the burst's last read only once the window
  // it frees is worth telling). A
  // count the coalescing held back would wait for the next burst.
  size_t bursts = 0;
  size_t shown = 0;
  std::ostringstream late;
  for (size_t i = 1; i < r.server.size(); ++i) {
    const Reading& s = r.server[i];
    if (s.at - r.server[i - 1].at < 0.5 || s.at < 2.0 || s.at + 1.0 > r.events.back().at) continue;
    ++bursts;
    const double then = s.at + 0.6;
    uint64_t held = 0;
    for (const auto& e : r.events) {
      if (e.at > then) break;
      held = e.bytes;
    }
    const uint64_t server_then = server_at(r.server, s.at + 0.3);
    if (held + run.rate / 4 + 2 * static_cast<uint64_t>(run.receive_buffer) >= server_then) {
      ++shown;
    } else {
      late << "burst at " << s.at << " s: server " << server_then << ", events " << held << "\n";
    }
  }
  ASSERT_GE(bursts, 8u);
  EXPECT_GE(static_cast<double>(shown), 0.8 * static_cast<double>(bursts)) << late.str();
}

TEST(BurstProgress, SpeedAndTimeLeftFollowTheServersCount) {
  const BurstRun runs[] = {
      {"upload-64k", true, false, 64 * 1024},       {"upload-128k", true, false, 128 * 1024},
      {"upload-ftps-64k", true, true, 64 * 1024},   {"download-64k", false, false, 64 * 1024},
      {"download-128k", false, false, 128 * 1024},  {"download-ftps-128k", false, true, 128 * 1024},
  };
  // The runs go side by side: each mostly waits on its server's clock.
  std::vector<std::future<Recorded>> recorded;
  for (const auto& run : runs) recorded.push_back(std::async(std::launch::async, [&run] { return record(run); }));
  for (size_t i = 0; i < std::size(runs); ++i) {
    const Recorded r = recorded[i].get();
    write_trace(runs[i], r);
    check(runs[i], r);
  }
}

// Uploads to servers with the system's default receive buffer, which grows
// as the transfer runs and holds what the program has not read: at a steady
// pace, over TLS, slowing from 128 to 64 KiB a second, and to the end.
TEST(BurstProgress, UploadsFollowWhatAServerWithAGrowingBufferRead) {
  struct Row {
    BurstRun run;
    size_t readings_at_least;
  };
  const Row rows[] = {
      {{"upload-grown-64k", true, false, 64 * 1024, 0}, 4},
      {{"upload-grown-ftps-64k", true, true, 64 * 1024, 0}, 4},
      // Readings of the time left once 10 s at the new pace are behind.
      {{"upload-grown-slows", true, false, 128 * 1024, 0, 3, 64 * 1024}, 2},
      // Its count reaches the whole file only once the server holds it.
      {{"upload-grown-to-the-end", true, false, 64 * 1024, 0, 0, 0, 1024 * 1024}, 0},
  };
  std::vector<std::future<Recorded>> recorded;
  for (const auto& row : rows) {
    recorded.push_back(std::async(std::launch::async, [&row] { return record(row.run); }));
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Recorded r = recorded[i].get();
    write_trace(rows[i].run, r);
    check(rows[i].run, r, rows[i].readings_at_least);
    if (rows[i].run.size < 6 * 1024 * 1024) EXPECT_TRUE(r.finished) << rows[i].run.name;
  }
}

// Uploads at 10 MB/s, to the end, to servers that take them in bursts
// (pyftpdlib's own throttle: as much as it may take in the next seconds at
// once, then nothing; and one burst at the start of each second) and
// steadily, through `quarn --serve`. Each event from the fourth second on
// counts between 0.6 and 1.3 times what the server has written to its file
// by then (its socket buffer may hold more than the file), the last one
// before the end included, and the count's pace over the run is within half
// and twice the server's own.
TEST(BurstProgress, FastUploadsFollowWhatTheServerWrote) {
  struct Run {
    const char* name;
    bool tls;
    std::vector<std::string> shape;
  };
  const std::string rate = std::to_string(10'000'000);
  const Run runs[] = {
      {"bursts", false, {"--throttle", rate}},
      {"bursts-ftps", true, {"--throttle", rate}},
      {"a-burst-a-second", false, {"--burst-rate", rate}},
      {"steady", false, {"--read-rate", rate}},
  };
  constexpr uint64_t kSize = 96 * 1024 * 1024;
  struct Sample {
    double at;
    uint64_t bytes;
    bool finished = false;
  };
  struct Watched {
    std::vector<Sample> events;
    std::vector<Sample> written;  // the size of the server's file
    std::string failure;
  };
  auto watch = [&](const Run& run) {
    Watched out;
    Served served(run.tls, run.shape);
    auto& [server, home, serve, events, connected] = served;
    if (connected["ok"] != true) {
      out.failure = connected.dump();
      return out;
    }
    TempDir scratch;
    // Read as zeros from a file without blocks: the local disk stays out of it.
    const fs::path local = scratch / "local.bin";
    std::ofstream(local).close();
    fs::resize_file(local, kSize);
    std::mutex mutex;
    bool stop = false;
    const auto start = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // The server writes a staging file, renamed to the file at the end.
    std::thread sampler([&] {
      for (;;) {
        uint64_t bytes = 0;
        std::error_code ec;
        for (fs::directory_iterator it(server->files(), ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (name == "remote.bin" || name.rfind(".quarn-upload-", 0) == 0) bytes = fs::file_size(it->path(), ec);
        }
        std::lock_guard<std::mutex> lock(mutex);
        out.written.push_back({since(), bytes});
        if (stop) return;
        std::this_thread::sleep_for(50ms);
      }
    });
    const std::string id = std::string("fast-") + run.name;
    auto answer = std::async(std::launch::async, [&] {
      return serve.invoke("ftp_upload", {{"hostingId", "h"}, {"transferId", id}, {"localPath", local.string()},
                                         {"remotePath", "/remote.bin"}, {"options", nullptr}});
    });
    while (Clock::now() - start < 60s) {
      auto e = events->next(500ms);
      if (!e || e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      const bool finished = e->payload["status"] != "transferring";
      out.events.push_back({since(), e->payload["bytesTransferred"].get<uint64_t>(), finished});
      if (finished) break;
    }
    serve.value("cancel_transfer", {{"transferId", id}});
    const Json result = answer.get();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    sampler.join();
    if (result["ok"] != true) out.failure = result.dump();
    return out;
  };
  std::vector<std::future<Watched>> watched;
  for (const auto& run : runs) watched.push_back(std::async(std::launch::async, [&] { return watch(run); }));
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].name);
    const Watched w = watched[i].get();
    ASSERT_TRUE(w.failure.empty()) << w.failure;
    ASSERT_FALSE(w.events.empty());
    ASSERT_TRUE(w.events.back().finished) << "the upload did not end";
    // The server's file at `at` seconds.
    auto written_at = [&](double at) {
      uint64_t bytes = 0;
      for (const auto& s : w.written) {
        if (s.at > at) break;
        bytes = s.bytes;
      }
      return static_cast<double>(bytes);
    };
    std::ostringstream said;
    for (const auto& e : w.events) said << e.at << " s: " << e.bytes << " (server " << written_at(e.at) << ")\n";
    // An event left the application a moment before it arrived here; what
    // the server's program has read reaches its file a moment later (a
    // burst of megabytes is written after it is read).
    constexpr double kTravel = 0.25;
    constexpr double kToDisk = 0.25;
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const auto& e : w.events) {
      if (e.finished || e.at < 4.0) continue;
      if (!first) first = &e;
      last = &e;
      const auto bytes = static_cast<double>(e.bytes);
      EXPECT_GE(bytes, 0.6 * written_at(e.at - kTravel)) << "at " << e.at << " s\n" << said.str();
      EXPECT_LE(bytes, 1.3 * written_at(e.at + kToDisk)) << "at " << e.at << " s\n" << said.str();
    }
    ASSERT_TRUE(first && last && last->at - first->at >= 3.0) << said.str();
    const double span = last->at - first->at;
    const double pace = static_cast<double>(last->bytes - first->bytes) / span;
    const double server_pace = (written_at(last->at) - written_at(first->at)) / span;
    EXPECT_GE(pace, 0.5 * server_pace) << said.str();
    EXPECT_LE(pace, 2.0 * server_pace) << said.str();
  }
}

}  // namespace
