#pragma once
// What a connected socket still holds of the bytes written to it, and how
// much of them the peer's program has read.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quarn::platform {

// The bytes written to the socket `fd` that the peer has not acknowledged yet
// (unsent, or sent and unacknowledged); 0 when the system cannot say.
uint64_t unacknowledged_bytes(int fd);

// The sending side of a TCP connection at one moment.
struct SendState {
  // Unsent, or sent and not acknowledged (as unacknowledged_bytes).
  uint64_t unacknowledged = 0;
  // The receive window the peer advertised last, in bytes (after scaling);
  // none where the system does not report it.
  std::optional<uint64_t> peer_window;
  // The largest window the peer can advertise at all: the 16-bit window
  // field shifted by the scale it announced (none where not reported).
  std::optional<uint64_t> peer_window_limit;
};

// Two system calls; meant to be read a few times a second, not per write.
SendState read_send_state(int fd);

// Follows how much of what was written to a TCP connection the peer's
// program has read, from readings of the sending side taken now and then.
//
// The peer's TCP acknowledges what reaches its receive buffer, read or not,
// and advertises the room left there as its window. The window's right edge
// (acknowledged + window) moves on as the program reads, its buffer's size
// staying the same, so what the program has read is that edge less the
// buffer's size: the window it offers when empty. That size is learnt as the
// largest window seen, where a window that opened and filled up between two
// readings counts whole (as far as the acknowledgements show it), except one
// seen right after a closed window: that is a step of the program's reads
// the sender has not filled yet, caught open or not as timing has it, and
// is judged as a move (below) whatever its width. Neither learning nor the
// judgement below ever makes it larger than the largest window the peer can
// advertise: a program that reads in large bursts moves the edge as growth
// would, and the count then stays at most that window behind what was
// acknowledged.
//
// A receiver's buffer also grows while the transfer runs (autotuning). Where
// its window was open, the larger window shows; where it was closed (the
// buffer full), the edge jumps by the growth as if the program had read it
// all at once. The program's reads show in steps of the receiver's own
// choosing (a step may come late, or two at once), so a move after a closed
// window is taken as growth only where the edge moved more than twice what
// the program's recent pace explains over the longest time the move's reads
// may have taken (since the reading before the previous move); then all of
// the move beyond the pace's own share since that move is growth, not
// reading. Moves at consecutive readings within a second are one run of
// reads, a burst the receiver tells of in parts, and are judged together in
// this way from the move before the run. The pace is the edge's own over the
// last 20 seconds (a growth it took in makes it lenient for a while, never
// stricter). Before there is a pace, a receiver whose first window was near
// the most a connection's opening can offer (the system's default buffer,
// which it may grow several times over at the first reads) is taken to have
// read at most twice that window in one move, until a later run at least
// half as large shows that its program reads that much at once. Where the window was open (a fast
// reader, or a sender with nothing to send) the edge's moves are taken as
// reads.
class PeerIntake {
 public:
  using Clock = std::chrono::steady_clock;

  // `written`: every byte written to the connection so far; `state`, read
  // after them. Returns the bytes the peer's program has taken as far as
  // can be told: never more than it acknowledged, and all it acknowledged
  // where the window is not reported.
  uint64_t taken(uint64_t written, const SendState& state, Clock::time_point now);

  // The buffer's size as learnt so far (for tests).
  uint64_t buffer() const { return buffer_; }

 private:
  bool started_ = false;
  uint64_t edge_ = 0;
  uint64_t buffer_ = 0;
  uint64_t last_window_ = 0;
  uint64_t first_window_ = 0;
  uint64_t widest_ = 0;        // the widest window learnt (not counting growth)
  uint64_t first_growth_ = 0;  // the growth judged at the first move, until shown to be reading
  uint64_t first_move_ = 0;
  uint64_t run_from_ = 0;     // the edge before the current run of moves
  uint64_t run_growth_ = 0;   // what the run gave the buffer so far
  Clock::time_point run_began_{};
  Clock::time_point run_reads_from_{};  // the reading before the move before the run
  Clock::time_point run_read_since_{};  // the move before the run
  Clock::time_point first_run_began_{};
  Clock::time_point last_reading_{};
  Clock::time_point last_move_{};
  Clock::time_point moves_from_{};  // the reading before the last move
  std::deque<std::pair<Clock::time_point, uint64_t>> edges_;  // the last seconds' readings
};

}  // namespace quarn::platform
