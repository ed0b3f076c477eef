#pragma once
// Our SFTP version 3 client over one stream. Requests carry ids and replies
// are matched by id, in whatever order they come; the two streaming calls keep
// many reads or writes in flight at once. Memory stays bounded: one receive
// buffer, the queue of requests not yet sent, and the requests in flight.
//
// Failures throw:
//   sftp::StatusError        the server answered a failure status ("[SFTP(n)] ...")
//   ssh::SessionError        the stream broke or the server broke the protocol
//                            ("[Session(n)] ..."); the client is unusable after
//   ssh::TimedOut            nothing moved for the I/O time-out; the stream was abandoned
//   ssh::Cancelled           the cancel flag was set while waiting or between requests
// and whatever the transfer's own source or sink throws, unchanged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/sftp/stream.h"
#include "net/sftp/wire.h"

namespace quarn::net::sftp {

struct NameEntry {
  std::string name;
  Attrs attrs;
};

struct Limits {
  // How long the stream may move no byte before a wait gives up.
  std::chrono::milliseconds io_timeout;
  // How often a wait wakes up to look at the cancel flag.
  std::chrono::milliseconds poll;
  // Bytes of read requests kept in flight by `read_file`, and of write
  // requests by `write_file`.
  size_t read_window;
  size_t write_window;
};
// The shipped limits: the network time-outs of util/net_timeouts.h, 8 MiB of
// reads and 4 MiB of writes in flight.
Limits default_limits();

// The size of each read and write request: what every server takes.
inline constexpr uint32_t kChunk = 32 * 1024;

class Client {
 public:
  Client(Stream& stream, Limits limits);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends INIT and reads the server's VERSION.
  void init();
  // Whether the server's VERSION named this extension.
  bool has_extension(std::string_view name) const {
    for (const auto& e : extensions_) {
      if (e == name) return true;
    }
    return false;
  }
  // Looked at while waiting and before each request of a streaming call.
  void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  Attrs stat(std::string_view path);
  Attrs lstat(std::string_view path);
  Attrs fstat(std::string_view handle);
  std::string open(std::string_view path, uint32_t flags, const Attrs& attrs);
  std::string opendir(std::string_view path);
  void close(std::string_view handle);
  // One READDIR: the next entries, or nothing at the end of the folder.
  std::optional<std::vector<NameEntry>> readdir(std::string_view handle);
  void remove(std::string_view path);
  void mkdir(std::string_view path, const Attrs& attrs);
  void rmdir(std::string_view path);
  // SFTP version 3 RENAME: refused when `to` exists.
  void rename(std::string_view from, std::string_view to);
  // The "posix-rename@openssh.com" extension: replaces `to` in one step, as
  // rename(2) does. Only for a server that named the extension.
  void posix_rename(std::string_view from, std::string_view to);
  void setstat(std::string_view path, const Attrs& attrs);
  // SETSTAT of the open file itself, whatever its name holds meanwhile.
  void fsetstat(std::string_view handle, const Attrs& attrs);
  std::string realpath(std::string_view path);
  std::string readlink(std::string_view path);

  // Reads the open file from its start to its end with many reads in flight,
  // handing every piece to `sink(offset, data, size)` as it arrives (pieces
  // may come out of order) and the running total to `progress`. Answers the
  // file's length. A server whose answers leave a hole fails.
  using Sink = std::function<void(uint64_t offset, const char* data, size_t size)>;
  uint64_t read_file(std::string_view handle, const Sink& sink, const std::function<void(uint64_t)>& progress);

  // Writes everything `source(buffer, max)` yields (0 at its end) into the open
  // file from offset 0, with many writes in flight; `progress` gets the bytes
  // the server has confirmed. Answers that count.
  using Source = std::function<size_t(char* buffer, size_t max)>;
  uint64_t write_file(std::string_view handle, const Source& source, const std::function<void(uint64_t)>& progress);

  // The same file open on clients of several channels of one connection: the
  // writes spread over them, so that each channel's flow-control window
  // carries its share. The first lane's stream is the one waited on.
  struct Lane {
    Client* client;
    std::string handle;
  };
  static uint64_t write_file(const std::vector<Lane>& lanes, const Source& source,
                             const std::function<void(uint64_t)>& progress);

  // Bytes of this client's requests and replies moved so far.
  uint64_t traffic() const { return traffic_; }

  // Whether requests were still unanswered when the last call failed.
  bool requests_pending() const { return pending_ > 0; }
  // Whether a call left requests unanswered: those posted (below) have
  // their handlers waiting and do not count.
  bool stray_requests() const { return pending_ > handlers_.size(); }

  // Requests whose replies are handled as they come, so that many of them
  // (of several files, say) can be in flight at once. `post` queues one and
  // answers its id; its reply goes to `on_reply` from whichever call next
  // reads the stream: `pump`, or any other call of this client. A handler may
  // post more requests; what it throws leaves the call that read the reply.
  using Handler = std::function<void(uint8_t type, PacketReader& body)>;
  uint32_t post(uint8_t type, const std::function<void(PacketWriter&)>& fill, Handler on_reply);
  // A WRITE of `size` bytes (at most kChunk) at `offset`.
  uint32_t post_write(std::string_view handle, uint64_t offset, const char* data, size_t size, Handler on_reply);
  // Sends what is queued and runs the handlers of the replies that arrived;
  // waits (as every call does, with the cancel flag and the I/O time-out)
  // until at least one came.
  void pump();
  // Posted requests not answered yet.
  size_t posted() const { return handlers_.size(); }
  // Drops the handlers of posted requests: their replies are read and
  // ignored when they come.
  void forget_posted();

 private:
  struct Reply {
    uint8_t type = 0;
    std::string body;  // after the id
  };
  // Queues a request; `fill` writes its body after the id. Answers the id.
  uint32_t send(uint8_t type, const std::function<void(PacketWriter&)>& fill);
  // Sends and waits for the one reply.
  Reply call(uint8_t type, const std::function<void(PacketWriter&)>& fill);
  // Moves bytes both ways and hands complete replies to `on_reply(id, type,
  // body)`; waits when nothing came. Returns once at least one was handled.
  using ReplyFn = std::function<void(uint32_t id, uint8_t type, PacketReader& body)>;
  void exchange(const ReplyFn& on_reply);
  // Queues one WRITE of up to kChunk bytes from `source` at `offset`; answers
  // its length, 0 (and nothing queued) when the source has ended.
  size_t queue_write(std::string_view handle, uint64_t offset, const Source& source, uint32_t& id);
  // Waits once for the stream; after the I/O time-out without a byte of this
  // client's requests or replies moved the stream is abandoned and the wait
  // fails.
  struct Quiet {
    uint64_t moved;
    std::chrono::steady_clock::time_point since;
  };
  Quiet quiet_start();
  void idle(Quiet& q);
  // `moved`: the progress count now (several lanes count together).
  void idle(Quiet& q, uint64_t moved);
  void flush();
  size_t receive(const ReplyFn& on_reply);
  void ensure_rx(size_t capacity);
  void check_cancel() const;
  [[noreturn]] void protocol_error(const std::string& what) const;
  void check_length(uint32_t len) const;
  void expect_status_ok(const Reply& r);
  std::string expect_handle(const Reply& r);
  Attrs expect_attrs(const Reply& r);
  std::string expect_one_name(const Reply& r);

  Stream& stream_;
  Limits limits_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::vector<std::string> extensions_;
  uint32_t next_id_ = 1;
  size_t pending_ = 0;
  // Bytes of this client's requests and replies moved on the stream.
  uint64_t traffic_ = 0;
  std::string out_;
  size_t out_pos_ = 0;
  std::unordered_map<uint32_t, Handler> handlers_;
  std::unique_ptr<char[]> rx_;
  size_t rx_cap_ = 0, rx_begin_ = 0, rx_end_ = 0;
};

// A posted STAT, LSTAT or FSTAT's reply: the attributes in `found`; nothing
// at the path (no such file or path) leaves both empty; any other reply is
// a refusal, its status (a failure where it claims success) in `failed`.
void read_attrs_reply(uint8_t type, PacketReader& body, std::optional<Attrs>& found, std::optional<uint32_t>& failed);

}  // namespace quarn::net::sftp
