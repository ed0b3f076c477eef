#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

#include "platform/send_queue.h"

namespace quarn::platform {

namespace {

// A move is judged growth beyond this many times what the pace explains.
constexpr double kGrowthBeyond = 2.0;
// How far back the pace looks, and how long it must have looked.
constexpr auto kPaceSpan = std::chrono::seconds(20);
constexpr auto kPaceAtLeast = std::chrono::milliseconds(500);
// Moves at consecutive readings within this long count as one run of reads.
constexpr auto kRunAtMost = std::chrono::seconds(1);
// The largest window a connection's opening can offer (unscaled). A first
// window near it may stand for a larger buffer, and one the system still
// grows; a smaller one is all of a buffer the receiver fixed.
constexpr uint64_t kOpeningWindow = 65535;
constexpr uint64_t kNearOpeningWindow = kOpeningWindow - kOpeningWindow / 8;

double seconds(PeerIntake::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

uint64_t unacknowledged_bytes(int fd) {
  int queued = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<uint64_t>(queued);
}

SendState read_send_state(int fd) {
  SendState state;
  state.unacknowledged = unacknowledged_bytes(fd);
  if (fd < 0) return state;
  tcp_info info{};
  socklen_t length = sizeof info;
  // Kernels before 5.4 fill in a shorter record, without the peer's window.
  constexpr size_t kWithWindow = offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= kWithWindow) {
    state.peer_window = info.tcpi_snd_wnd;
    const unsigned scale = (info.tcpi_options & TCPI_OPT_WSCALE) != 0 ? info.tcpi_snd_wscale : 0;
    state.peer_window_limit = kOpeningWindow << scale;
  }
  return state;
}

uint64_t PeerIntake::taken(uint64_t written, const SendState& state, Clock::time_point now) {
  const uint64_t acknowledged = written > state.unacknowledged ? written - state.unacknowledged : 0;
  if (!state.peer_window) return acknowledged;
  const uint64_t window = *state.peer_window;
  const uint64_t edge = std::max(edge_, acknowledged + window);
  // A window seen right after a closed one is the room the program freed in
  // its last step; whether part of it is the buffer's growth is the move's
  // judgement below, not the window's size (catching such a step open before
  // the sender fills it is a matter of timing).
  const bool was_closed = started_ && last_window_ * 4 <= buffer_;
  if (!started_) {
    started_ = true;
    first_window_ = window;
    last_move_ = moves_from_ = now;
  } else if (edge > edge_) {
    const uint64_t moved = edge - edge_;
    // A move right after another one, within a second of the run's first,
    // goes on the same run of reads (a burst the receiver tells of in parts),
    // judged whole: over the time its reads may have taken, and with the
    // pace's share counted from the move before it.
    if (last_move_ != last_reading_ || now - run_began_ >= kRunAtMost) {
      run_from_ = edge_;
      run_began_ = now;
      run_reads_from_ = moves_from_;
      run_read_since_ = last_move_;
      run_growth_ = 0;
    }
    const uint64_t run = edge - run_from_;
    // The edge's pace over the last seconds, once there are enough; where it
    // stood still all along there is nothing to judge a move by.
    std::optional<double> pace;
    if (edges_.size() >= 2 && now - edges_.front().first >= kPaceAtLeast) {
      const auto& [first_at, first] = edges_.front();
      const auto& [last_at, last] = edges_.back();
      if (last_at > first_at && last > first) pace = static_cast<double>(last - first) / seconds(last_at - first_at);
    }
    if (pace && was_closed && static_cast<double>(run) > kGrowthBeyond * *pace * seconds(now - run_reads_from_)) {
      // What the pace itself explains was read; the rest is the buffer's.
      const double explained = *pace * seconds(now - run_read_since_);
      const auto read = static_cast<uint64_t>(std::min(explained, static_cast<double>(run)));
      const uint64_t growth = run - read > run_growth_ ? run - read - run_growth_ : 0;
      buffer_ += growth;
      run_growth_ += growth;
    } else if (!pace && first_window_ >= kNearOpeningWindow && window * 2 < first_window_ &&
               moved > 2 * first_window_) {
      // No pace yet to judge by, and the buffer mostly full: a receiver that
      // began with the system's default buffer (its first window is about
      // half of it) may grow it several times over at its program's first
      // reads, and fill it before the sender looks. One step is taken as at
      // most the buffer it began with; the rest of the move is the buffer's
      // growth, until a later run of reads as large (give or take the
      // factor) shows that the program reads that much at once.
      first_growth_ = moved - 2 * first_window_;
      first_move_ = moved;
      first_run_began_ = run_began_;
      buffer_ += first_growth_;
    } else if (first_growth_ > 0 && run_began_ != first_run_began_ &&
               static_cast<double>(first_move_) <= kGrowthBeyond * static_cast<double>(run)) {
      buffer_ = std::max(widest_, buffer_ > first_growth_ ? buffer_ - first_growth_ : 0);
      first_growth_ = 0;
    }
    moves_from_ = last_reading_;
    last_move_ = now;
  }
  last_reading_ = now;
  edge_ = edge;
  last_window_ = window;
  if (!was_closed) {
    buffer_ = std::max(buffer_, window);
    widest_ = std::max(widest_, window);
  }
  if (state.peer_window_limit) buffer_ = std::min(buffer_, *state.peer_window_limit);
  edges_.emplace_back(now, edge);
  while (edges_.size() > 2 && now - edges_[1].first >= kPaceSpan) edges_.pop_front();
  // Never more than was acknowledged, where the window is larger than the
  // buffer learnt so far.
  return std::min(edge > buffer_ ? edge - buffer_ : 0, acknowledged);
}

}  // namespace quarn::platform
