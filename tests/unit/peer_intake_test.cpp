// How much of an upload the peer's program has read, from the sending side
// of its TCP connection: the unacknowledged bytes and the peer's window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/send_queue.h"
#include "util/unique_fd.h"

using namespace quarn;
using platform::PeerIntake;
using platform::SendState;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
// The largest window of a peer whose window scale is 7.
constexpr uint64_t kLimit = 65535 << 7;

struct Step {
  int ms;  // since the first reading
  uint64_t written;
  uint64_t unacknowledged;
  std::optional<uint64_t> window;
  uint64_t read;      // what the peer's program has truly read by then
  uint64_t ahead_at_most;  // how far the count may lead it...
  uint64_t behind_at_most;  // ...or trail it
  std::optional<uint64_t> window_limit = std::nullopt;  // the largest window the peer can advertise
};

// Sequences as a Linux receiver shows them: its window closes as its buffer
// fills, reopens as its program reads, and its buffer grows.
TEST(PeerIntake, CountsWhatThePeersProgramReadNotWhatItsTcpAcknowledged) {
  const PeerIntake::Clock::time_point zero{};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"without the window, what was acknowledged",
       {{0, 0, 0, std::nullopt, 0, 0, 0}, {100, 512 * KiB, 128 * KiB, std::nullopt, 384 * KiB, 0, 0}}},
      {"a buffer that fills: its unread bytes are not taken",
       {{0, 0, 0, 64 * KiB, 0, 0, 0},
        {100, 256 * KiB, 192 * KiB, 0, 0, 0, 0},
        // The program reads 32 KiB: the window reopens by as much, and the
        // sender fills it at once.
        {1100, 256 * KiB, 160 * KiB, 0, 32 * KiB, 0, 0},
        {2100, 256 * KiB, 128 * KiB, 0, 64 * KiB, 0, 0}}},
      {"a window that opened and filled between two readings counts whole",
       {{0, 0, 0, 1024 * KiB, 0, 0, 0}, {100, 4096 * KiB, 3072 * KiB, 0, 0, 0, 0}}},
      {"a buffer that grows while its window is open shows a larger window",
       {{0, 0, 0, 64 * KiB, 0, 0, 0},
        {1000, 64 * KiB, 0, 64 * KiB, 64 * KiB, 0, 0},
        {2000, 1152 * KiB, 1024 * KiB, 1024 * KiB, 128 * KiB, 0, 0},
        {3000, 2048 * KiB, 832 * KiB, 0, 192 * KiB, 0, 0}}},
      // 64 KiB a second through a 256 KiB buffer, full; then its buffer grows
      // by 1 MiB at once, which the sender fills before the next reading.
      {"a buffer that grows while full is not taken for reading",
       {{0, 0, 0, 256 * KiB, 0, 0, 0},
        {100, 1024 * KiB, 768 * KiB, 0, 0, 0, 0},
        {1000, 1024 * KiB, 704 * KiB, 0, 64 * KiB, 0, 0},
        {2000, 1024 * KiB, 640 * KiB, 0, 128 * KiB, 0, 0},
        {3000, 1024 * KiB, 576 * KiB, 0, 192 * KiB, 0, 0},
        {4000, 2048 * KiB, 512 * KiB, 0, 256 * KiB, 8 * KiB, 0},
        {5000, 2048 * KiB, 448 * KiB, 0, 320 * KiB, 8 * KiB, 0}}},
      // 128 KiB read at the start of each second through a 64 KiB buffer,
      // full; the receiver tells of the second burst half at once and the
      // rest only with the third, which moves the edge by 1.5 bursts less
      // than a second after the move before.
      {"a burst told in two parts, the second with the next burst, is no growth",
       {{0, 0, 0, 64 * KiB, 0, 0, 0},
        {250, 4096 * KiB, 3904 * KiB, 0, 128 * KiB, 0, 0},
        {1000, 4096 * KiB, 3904 * KiB, 0, 128 * KiB, 0, 0},
        {1250, 4096 * KiB, 3840 * KiB, 0, 256 * KiB, 0, 64 * KiB},
        {2000, 4096 * KiB, 3840 * KiB, 0, 256 * KiB, 0, 64 * KiB},
        {2250, 4096 * KiB, 3648 * KiB, 0, 384 * KiB, 0, 0},
        {3250, 4096 * KiB, 3520 * KiB, 0, 512 * KiB, 0, 0}}},
      // 64 KiB a second, told in steps of 96 KiB every 1.5 s; the buffer first
      // learnt from the handshake's window (64 KiB). One step is caught open,
      // before the sender has filled it: the step was read, and the count
      // does not fall back by what the open window exceeds that buffer.
      {"a step caught open before the sender fills it is reading, however wide",
       {{0, 0, 0, 64 * KiB, 0, 0, 0},
        {250, 4096 * KiB, 3968 * KiB, 0, 64 * KiB, 0, 0},
        {1750, 4096 * KiB, 3872 * KiB, 0, 160 * KiB, 0, 0},
        {3250, 4096 * KiB, 3776 * KiB, 0, 256 * KiB, 0, 0},
        {4750, 4096 * KiB, 3776 * KiB, 96 * KiB, 352 * KiB, 0, 32 * KiB},
        {4850, 4096 * KiB, 3680 * KiB, 0, 352 * KiB, 0, 0},
        {6250, 4096 * KiB, 3584 * KiB, 0, 448 * KiB, 0, 0}}},
      // 128 KiB read at the start of each second by a receiver that began
      // with the system's default buffer (a handshake window of 64 KiB): its
      // first read grew the buffer to about 800 KiB, which the sender filled
      // before its first reading after the handshake's. With no pace yet, the
      // move is the buffer's growth but for one buffer's worth of reading.
      {"a default buffer grown at the first read is not taken for reading",
       {{0, 0, 0, 65483, 0, 0, 0},
        {250, 4452752, 3575912, 0, 128 * KiB, 0, 64 * KiB},
        {3010, 4452752, 3575912, 277504, 448 * KiB, 0, 64 * KiB},
        {3260, 4452752, 3339633, 41984, 448 * KiB, 0, 64 * KiB},
        {8020, 4452752, 3297649, 349184, 768 * KiB, 0, 64 * KiB}}},
      // A server reading 128 KiB at the start of each second through a small
      // buffer: its window opens and closes many times between readings.
      {"bursts through a small buffer are taken as read",
       {{0, 0, 0, 32 * KiB, 0, 0, 0},
        {100, 1024 * KiB, 864 * KiB, 0, 128 * KiB, 0, 0},
        {1100, 1024 * KiB, 736 * KiB, 0, 256 * KiB, 0, 0},
        {2100, 1024 * KiB, 608 * KiB, 0, 384 * KiB, 0, 0},
        {3100, 1280 * KiB, 736 * KiB, 0, 512 * KiB, 0, 0}}},
      // 20 MiB read at the start of every other second through a 1 MiB
      // buffer, full in between, by a receiver whose window scale lets it
      // advertise at most 8 MiB; the sender looks every 250 ms while it
      // waits, and catches each burst in two parts (the first with the
      // window open). The first burst comes before there is a pace, and
      // every burst moves the edge far beyond what the pace explains in a
      // quarter of a second: the count never falls more than that largest
      // window behind what was read, and once a later burst as large shows
      // how the program reads, it follows it within the buffer.
      {"bursts far larger than the buffer are reading, not growth",
       {{0, 0, 0, 65483, 0, 0, 0, kLimit},
        {150, 22 * MiB, 1 * MiB, 0, 20 * MiB, 1 * MiB, kLimit, kLimit},
        {1000, 22 * MiB, 1 * MiB, 0, 20 * MiB, 1 * MiB, kLimit, kLimit},
        {1780, 22 * MiB, 1 * MiB, 0, 20 * MiB, 1 * MiB, kLimit, kLimit},
        {2030, 22 * MiB, 1 * MiB, 1 * MiB, 21 * MiB, 1 * MiB, kLimit, kLimit},
        {2300, 42 * MiB, 1 * MiB, 0, 40 * MiB, 1 * MiB, 0, kLimit},
        {3780, 42 * MiB, 1 * MiB, 0, 40 * MiB, 1 * MiB, 0, kLimit},
        {4030, 42 * MiB, 1 * MiB, 1 * MiB, 41 * MiB, 1 * MiB, 0, kLimit},
        {4300, 62 * MiB, 1 * MiB, 0, 60 * MiB, 1 * MiB, 0, kLimit},
        {5780, 62 * MiB, 1 * MiB, 0, 60 * MiB, 1 * MiB, 0, kLimit},
        {6030, 62 * MiB, 1 * MiB, 1 * MiB, 61 * MiB, 1 * MiB, 0, kLimit},
        {6300, 82 * MiB, 1 * MiB, 0, 80 * MiB, 1 * MiB, 0, kLimit}}},
      {"a fast reader's empty buffer",
       {{0, 0, 0, 128 * KiB, 0, 0, 0},
        {100, 64 * 1024 * KiB, 4096 * KiB, 128 * KiB, 60 * 1024 * KiB, 0, 0},
        {200, 128 * 1024 * KiB, 4096 * KiB, 100 * KiB, 124 * 1024 * KiB - 28 * KiB, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerIntake intake;
    for (const Step& s : c.steps) {
      const SendState state{s.unacknowledged, s.window, s.window_limit};
      const uint64_t taken = intake.taken(s.written, state, zero + std::chrono::milliseconds(s.ms));
      EXPECT_LE(taken, s.read + s.ahead_at_most) << "at " << s.ms << " ms";
      EXPECT_GE(taken + s.behind_at_most, s.read) << "at " << s.ms << " ms";
    }
  }
}

// The same on real loopback sockets with the system's receive buffers: a
// reader that takes 64 KiB every 200 ms and then makes its buffer far larger
// while it is full. What it acknowledged but had not read grows to
// megabytes; the count leads what it read by a small part of that at most
// (once grown, its window also widens in steps as data comes, which cannot
// be told from reading), and never trails it by more than its buffer.
TEST(PeerIntake, FollowsAReaderOnLoopbackThroughItsBuffersGrowth) {
  util::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  util::UniqueFd sender(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  util::UniqueFd receiver(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(receiver);
  ASSERT_EQ(::fcntl(sender.get(), F_SETFL, O_NONBLOCK), 0);

  constexpr auto kRun = 6s;
  constexpr auto kGrowsAt = 3s;
  constexpr uint64_t kBurst = 64 * KiB;
  std::atomic<uint64_t> read{0};
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::vector<char> buffer(kBurst);
    bool grown = false;
    for (int tick = 0; !done; ++tick) {
      if (!grown && std::chrono::steady_clock::now() - start >= kGrowsAt) {
        const int larger = 4 * 1024 * 1024;
        ::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &larger, sizeof larger);
        grown = true;
      }
      for (uint64_t share = kBurst; share > 0 && !done;) {
        pollfd p{receiver.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(receiver.get(), buffer.data(), share);
        if (n <= 0) return;
        share -= static_cast<uint64_t>(n);
        read += static_cast<uint64_t>(n);
      }
      std::this_thread::sleep_until(start + (tick + 1) * 200ms);
    }
  });

  PeerIntake intake;
  const std::vector<char> chunk(256 * KiB, 'x');
  uint64_t written = 0;
  uint64_t counted = 0;
  int64_t most_ahead = 0;
  int64_t most_behind = 0;
  uint64_t most_unread = 0;  // acknowledged but not read
  std::ostringstream said;
  auto last = std::chrono::steady_clock::now() - 1s;
  while (std::chrono::steady_clock::now() - start < kRun) {
    const ssize_t n = ::write(sender.get(), chunk.data(), chunk.size());
    if (n > 0) written += static_cast<uint64_t>(n);
    pollfd p{sender.get(), POLLOUT, 0};
    if (n <= 0) ::poll(&p, 1, 20);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < 100ms) continue;
    last = now;
    const uint64_t truly = read;
    const platform::SendState state = platform::read_send_state(sender.get());
    ASSERT_TRUE(state.peer_window) << "this system reports no peer window";
    const uint64_t acknowledged = written - state.unacknowledged;
    if (acknowledged > truly) most_unread = std::max(most_unread, acknowledged - truly);
    counted = std::max(counted, intake.taken(written, state, now));
    const int64_t lead = static_cast<int64_t>(counted) - static_cast<int64_t>(truly);
    most_ahead = std::max(most_ahead, lead);
    most_behind = std::min(most_behind, lead);
    said << std::chrono::duration<double>(now - start).count() << " s: counted " << counted << ", read " << truly
         << ", window " << *state.peer_window << ", buffer " << intake.buffer() << "\n";
  }
  done = true;
  ::shutdown(sender.get(), SHUT_RDWR);
  reader.join();
  // What it acknowledged but had not read reached far beyond a burst.
  EXPECT_GT(most_unread, 16 * kBurst) << said.str();
  EXPECT_LE(most_ahead, static_cast<int64_t>(most_unread / 4)) << said.str();
  EXPECT_GE(most_behind, -static_cast<int64_t>(intake.buffer())) << said.str();
  EXPECT_GT(counted, read.load() / 2) << said.str();
}

}  // namespace
