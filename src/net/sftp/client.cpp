/*
 * Implements an SFTP version 3 client over a non-blocking Stream. Each request is framed into the
 * out_ queue under a rising id, flush pushes that queue to the stream, and receive cuts
 * length-prefixed replies out of one growable buffer. receive routes each reply by id, first to a
 * posted handler and otherwise to the caller's callback. exchange and call build blocking round
 * trips on these, waiting through idle, which checks the cancel flag and fails once this client's
 * own traffic count has not moved for the I/O time-out. init reads VERSION, which carries no id,
 * and read_file and write_file keep windows of requests in flight, matching their replies by id in
 * any order.
 */
#include "net/sftp/client.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "net/ssh/errors.h"
#include "util/net_timeouts.h"

namespace quarn::net::sftp {

using ssh::SessionCode;
using ssh::SessionError;

namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest packet twice over, for the small exchanges.
constexpr size_t kSmallRx = 2 * (kMaxPacket + 4);

// Reads through unsigned bytes so that high bytes do not sign-extend; the bytes 00 00 01 02 give
// 258.
uint32_t be32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The inverse of be32, used to patch a length field reserved before its value was known.
void put32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Only the reply types this client expects have names; any other byte gives nullptr, which
// describe_type turns into "type n".
const char* type_name(uint8_t type) {
  switch (type) {
    case kStatus: return "STATUS";
    case kHandle: return "HANDLE";
    case kData: return "DATA";
    case kName: return "NAME";
    case kAttrs: return "ATTRS";
    case kVersion: return "VERSION";
    default: return nullptr;
  }
}

std::string describe_type(uint8_t type) {
  const char* n = type_name(type);
  return n ? n : "type " + std::to_string(type);
}

// A STATUS where another reply was due: its code, and "ok" counts as failure.
[[noreturn]] void throw_status(PacketReader& body) {
  uint32_t code = body.u32();
  throw StatusError(code == kOk ? kFailure : code);
}

}  // namespace

Limits default_limits() {
  return Limits{util::io_timeout(), util::cancel_poll, 8u << 20, 4u << 20};
}

Client::Client(Stream& stream, Limits limits) : stream_(stream), limits_(limits) {}

Client::~Client() = default;

void Client::protocol_error(const std::string& what) const { throw SessionError(SessionCode::kSftpProtocol, what); }

// Runs on each length prefix before the rest of the packet is in, so an oversized length fails at
// once instead of waiting for a packet the receive buffer was not sized for.
void Client::check_length(uint32_t len) const {
  if (len > kMaxPacket) {
    protocol_error("Received an SFTP packet of " + std::to_string(len) + " bytes, more than the limit of " +
                   std::to_string(kMaxPacket));
  }
  // Every reply holds at least its type and a 32-bit id (VERSION: its version).
  if (len < 5) protocol_error("Received an SFTP packet of " + std::to_string(len) + " bytes, too short for a reply");
}

void Client::check_cancel() const {
  // With no flag set this never throws; a relaxed load is enough because the flag is only polled,
  // never used to order other data.
  if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw ssh::Cancelled();
}

// Only grows, so a buffer enlarged by read_file keeps that size for later calls; the unread bytes
// between rx_begin_ and rx_end_ move to the start of the new buffer.
void Client::ensure_rx(size_t capacity) {
  if (rx_cap_ >= capacity) return;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (rx_end_ > rx_begin_) std::memcpy(bigger.get(), rx_.get() + rx_begin_, rx_end_ - rx_begin_);
  rx_end_ -= rx_begin_;
  rx_begin_ = 0;
  rx_ = std::move(bigger);
  rx_cap_ = capacity;
}

uint32_t Client::send(uint8_t type, const std::function<void(PacketWriter&)>& fill) {
  // Each request takes the next id, and pending_ counts it until receive sees some reply.
  uint32_t id = next_id_++;
  PacketWriter w(out_, type);
  w.u32(id);
  fill(w);
  w.finish();
  ++pending_;
  return id;
}

// A 0 from write_some leaves the rest queued for the next flush instead of waiting here.
void Client::flush() {
  while (out_pos_ < out_.size()) {
    size_t n = stream_.write_some(out_.data() + out_pos_, out_.size() - out_pos_);
    if (n == 0) break;
    out_pos_ += n;
    traffic_ += n;
  }
  // Once more than 1 MiB (1u << 20) has gone out and that is over half the queue, the sent prefix
  // is erased to bound out_; smaller prefixes stay, so the tail is not copied on every flush.
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > (1u << 20) && out_pos_ > out_.size() / 2) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
}

// Answers the number of replies handled, posted handlers and on_reply together; 0 means no
// complete packet arrived.
size_t Client::receive(const ReplyFn& on_reply) {
  ensure_rx(kSmallRx);
  size_t handled = 0;
  // A few reads per round, so that queued requests keep going out too.
  for (int round = 0; round < 16; ++round) {
    // The inner loop consumes every complete packet, so what stays unread is less than one packet
    // of at most kMaxPacket + 4 bytes; after this move more than half of a buffer of at least
    // kSmallRx is free, and the read below fits.
    if (rx_cap_ - rx_end_ < rx_cap_ / 2) {
      std::memmove(rx_.get(), rx_.get() + rx_begin_, rx_end_ - rx_begin_);
      rx_end_ -= rx_begin_;
      rx_begin_ = 0;
    }
    // Half the buffer at a time: an SSH channel opens its window to what is
    // asked for, so this also bounds what the server may send ahead.
    size_t n = stream_.read_some(rx_.get() + rx_end_, rx_cap_ / 2);
    if (n == 0) break;
    rx_end_ += n;
    traffic_ += n;
    // A packet is a 4-byte length, then a type byte and a 32-bit id counted in that length, so the
    // body starts 9 bytes in and is len - 5 bytes; with len 5 it is empty.
    while (rx_end_ - rx_begin_ >= 4) {
      const char* p = rx_.get() + rx_begin_;
      uint32_t len = be32(p);
      check_length(len);
      if (rx_end_ - rx_begin_ - 4 < len) break;
      // rx_begin_ moves past the packet before any callback runs, so a callback that throws leaves
      // the buffer at the next packet; body points into rx_ and is valid only during the callback.
      rx_begin_ += 4 + len;
      uint8_t type = static_cast<uint8_t>(p[4]);
      uint32_t id = be32(p + 5);
      PacketReader body(p + 9, len - 5);
      // Falls by one for each reply, posted or not, and stops at zero.
      if (pending_ > 0) --pending_;
      try {
        // The entry is erased before its handler runs, so a handler that posts again or throws
        // leaves the map consistent.
        auto posted = handlers_.find(id);
        if (posted != handlers_.end()) {
          Handler handler = std::move(posted->second);
          handlers_.erase(posted);
          ++handled;
          handler(type, body);
          continue;
        }
        on_reply(id, type, body);
      } catch (const MalformedPacket& e) {
        // A reply shorter than its fields becomes a protocol error that names the reply type.
        protocol_error("Malformed SFTP " + describe_type(type) + " reply: " + e.text());
      }
      ++handled;
    }
    // Resetting both ends when all was consumed spares the next round a memmove.
    if (rx_begin_ == rx_end_) rx_begin_ = rx_end_ = 0;
  }
  return handled;
}

// Progress is what this client's own requests and replies moved on its
// stream: keep-alives and other traffic of the connection do not count, so a
// request that a server never answers fails after the I/O time-out.
Client::Quiet Client::quiet_start() { return Quiet{traffic_, Clock::now()}; }

void Client::idle(Quiet& q) { idle(q, traffic_); }

void Client::idle(Quiet& q, uint64_t moved) {
  check_cancel();
  stream_.wait(out_pos_ < out_.size(), limits_.poll);
  // since restarts whenever the count changed since the last wait, so the time-out measures only
  // the stretch with no progress. The wait above asks for writability only while out_ still holds
  // unsent bytes.
  if (moved != q.moved) {
    q.moved = moved;
    q.since = Clock::now();
  } else if (Clock::now() - q.since >= limits_.io_timeout) {
    stream_.abandon();
    throw ssh::TimedOut(limits_.io_timeout);
  }
}

// One Quiet per exchange gives each round trip a full time-out from its start. Queued requests go
// out before each read, and the wait happens only when no reply was handled.
void Client::exchange(const ReplyFn& on_reply) {
  Quiet q = quiet_start();
  for (;;) {
    flush();
    if (receive(on_reply) > 0) return;
    idle(q);
  }
}

// Nothing is read here: the reply reaches the stored handler through whichever later call of this
// client runs receive.
uint32_t Client::post(uint8_t type, const std::function<void(PacketWriter&)>& fill, Handler on_reply) {
  uint32_t id = send(type, fill);
  handlers_.emplace(id, std::move(on_reply));
  return id;
}

uint32_t Client::post_write(std::string_view handle, uint64_t offset, const char* data, size_t size,
                            Handler on_reply) {
  // fill runs inside send, so the references this lambda captures only need to live for this call.
  return post(kWrite, [&](PacketWriter& w) { w.str(handle).u64(offset).str(std::string_view(data, size)); },
              std::move(on_reply));
}

void Client::pump() {
  // With no call of its own outstanding, any reply that no posted handler claims is a protocol
  // error.
  exchange([this](uint32_t id, uint8_t, PacketReader&) {
    protocol_error("SFTP reply for request " + std::to_string(id) + ", which was not sent");
  });
}

void Client::forget_posted() {
  // The entries stay, so their replies still match their ids and are consumed instead of reaching
  // a caller's callback as unsent requests; posted() counts them until they come.
  for (auto& entry : handlers_) entry.second = [](uint8_t, PacketReader&) {};
}

Client::Reply Client::call(uint8_t type, const std::function<void(PacketWriter&)>& fill) {
  uint32_t id = send(type, fill);
  // The body is copied into a string because it points into rx_, which later reads overwrite.
  std::optional<Reply> reply;
  while (!reply) {
    exchange([&](uint32_t got, uint8_t t, PacketReader& body) {
      // Another id, or a second reply to this one, is an error; replies to posted requests never
      // reach here because receive routes them first.
      if (got != id || reply) protocol_error("SFTP reply for request " + std::to_string(got) + ", which was not sent");
      reply = Reply{t, std::string(body.rest())};
    });
  }
  return std::move(*reply);
}

// Reads the stream directly rather than through receive, because VERSION has no id to route: its
// second field is the version. Version 3 is offered, and any server version of 3 or more is
// accepted.
void Client::init() {
  ensure_rx(kSmallRx);
  PacketWriter w(out_, kInit);
  w.u32(3);
  w.finish();
  // VERSION is the one reply without an id: its packet is read here.
  Quiet q = quiet_start();
  for (;;) {
    flush();
    // Unlike receive, this reads into all free space and waits only after a read that brought
    // nothing, so a partial packet is read on at once.
    size_t n = stream_.read_some(rx_.get() + rx_end_, rx_cap_ - rx_end_);
    rx_end_ += n;
    traffic_ += n;
    if (rx_end_ - rx_begin_ >= 4) {
      const char* p = rx_.get() + rx_begin_;
      uint32_t len = be32(p);
      check_length(len);
      if (rx_end_ - rx_begin_ - 4 >= len) {
        uint8_t type = static_cast<uint8_t>(p[4]);
        if (type != kVersion) protocol_error("Expected VERSION, received " + describe_type(type));
        uint32_t version = be32(p + 5);
        if (version < 3) protocol_error("The server speaks SFTP version " + std::to_string(version) + " only");
        PacketReader extensions(p + 9, len - 5);
        try {
          // Extensions come as pairs of name and data strings; only the names are kept for
          // has_extension, and the data is read and dropped.
          while (extensions.remaining() > 0) {
            extensions_.emplace_back(extensions.str());
            extensions.str();
          }
        } catch (const MalformedPacket& e) {
          protocol_error("Malformed SFTP VERSION reply: " + e.text());
        }
        // Any bytes after VERSION stay in the buffer for receive.
        rx_begin_ += 4 + len;
        if (rx_begin_ == rx_end_) rx_begin_ = rx_end_ = 0;
        return;
      }
    }
    if (n == 0) idle(q);
  }
}

// A STATUS other than ok throws StatusError with the server's code; any other reply type is a
// protocol error.
void Client::expect_status_ok(const Reply& r) {
  if (r.type != kStatus) protocol_error("Expected STATUS, received " + describe_type(r.type));
  PacketReader body(r.body.data(), r.body.size());
  uint32_t code = body.u32();
  if (code != kOk) throw StatusError(code);
}

std::string Client::expect_handle(const Reply& r) {
  PacketReader body(r.body.data(), r.body.size());
  if (r.type == kStatus) throw_status(body);
  if (r.type != kHandle) protocol_error("Expected HANDLE, received " + describe_type(r.type));
  std::string_view h = body.str();
  // A handle of more than 256 bytes is refused as a protocol error.
  if (h.size() > 256) protocol_error("SFTP handle of " + std::to_string(h.size()) + " bytes");
  return std::string(h);
}

Attrs Client::expect_attrs(const Reply& r) {
  PacketReader body(r.body.data(), r.body.size());
  if (r.type == kStatus) throw_status(body);
  if (r.type != kAttrs) protocol_error("Expected ATTRS, received " + describe_type(r.type));
  return body.attrs();
}

std::string Client::expect_one_name(const Reply& r) {
  PacketReader body(r.body.data(), r.body.size());
  if (r.type == kStatus) throw_status(body);
  if (r.type != kName) protocol_error("Expected NAME, received " + describe_type(r.type));
  // Exactly one entry is required; its long name and attributes are read to check the body, but
  // only the short name is returned.
  if (body.u32() != 1) protocol_error("Expected one name in the reply");
  std::string name(body.str());
  body.str();
  body.attrs();
  return name;
}

namespace {

// Wraps the parsing of one reply so that a short body reads as a protocol error.
template <class F>
auto parsed(uint8_t type, F&& f) -> decltype(f()) {
  // call copies the body out before parsing starts, so a MalformedPacket here is outside the catch
  // in receive and is converted at this point instead.
  try {
    return f();
  } catch (const MalformedPacket& e) {
    throw SessionError(SessionCode::kSftpProtocol, "Malformed SFTP " + describe_type(type) + " reply: " + e.text());
  }
}

}  // namespace

Attrs Client::stat(std::string_view path) {
  Reply r = call(kStat, [&](PacketWriter& w) { w.str(path); });
  return parsed(r.type, [&] { return expect_attrs(r); });
}

Attrs Client::lstat(std::string_view path) {
  Reply r = call(kLstat, [&](PacketWriter& w) { w.str(path); });
  return parsed(r.type, [&] { return expect_attrs(r); });
}

Attrs Client::fstat(std::string_view handle) {
  Reply r = call(kFstat, [&](PacketWriter& w) { w.str(handle); });
  return parsed(r.type, [&] { return expect_attrs(r); });
}

std::string Client::open(std::string_view path, uint32_t flags, const Attrs& attrs) {
  Reply r = call(kOpen, [&](PacketWriter& w) { w.str(path).u32(flags).attrs(attrs); });
  return parsed(r.type, [&] { return expect_handle(r); });
}

std::string Client::opendir(std::string_view path) {
  Reply r = call(kOpendir, [&](PacketWriter& w) { w.str(path); });
  return parsed(r.type, [&] { return expect_handle(r); });
}

void Client::close(std::string_view handle) {
  Reply r = call(kClose, [&](PacketWriter& w) { w.str(handle); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

std::optional<std::vector<NameEntry>> Client::readdir(std::string_view handle) {
  Reply r = call(kReaddir, [&](PacketWriter& w) { w.str(handle); });
  return parsed(r.type, [&]() -> std::optional<std::vector<NameEntry>> {
    PacketReader body(r.body.data(), r.body.size());
    if (r.type == kStatus) {
      uint32_t code = body.u32();
      // EOF ends the listing with nullopt; an ok status where names were due counts as failure.
      if (code == kEof) return std::nullopt;
      throw StatusError(code == kOk ? kFailure : code);
    }
    if (r.type != kName) protocol_error("Expected NAME, received " + describe_type(r.type));
    uint32_t count = body.u32();
    std::vector<NameEntry> out;
    for (uint32_t i = 0; i < count; ++i) {
      NameEntry e;
      e.name = std::string(body.str());
      body.str();  // the long name, ls-style: not used
      e.attrs = body.attrs();
      out.push_back(std::move(e));
    }
    return out;
  });
}

void Client::remove(std::string_view path) {
  Reply r = call(kRemove, [&](PacketWriter& w) { w.str(path); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::mkdir(std::string_view path, const Attrs& attrs) {
  Reply r = call(kMkdir, [&](PacketWriter& w) { w.str(path).attrs(attrs); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::rmdir(std::string_view path) {
  Reply r = call(kRmdir, [&](PacketWriter& w) { w.str(path); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::rename(std::string_view from, std::string_view to) {
  Reply r = call(kRename, [&](PacketWriter& w) { w.str(from).str(to); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::posix_rename(std::string_view from, std::string_view to) {
  Reply r = call(kExtended, [&](PacketWriter& w) { w.str("posix-rename@openssh.com").str(from).str(to); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::setstat(std::string_view path, const Attrs& attrs) {
  Reply r = call(kSetstat, [&](PacketWriter& w) { w.str(path).attrs(attrs); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

void Client::fsetstat(std::string_view handle, const Attrs& attrs) {
  Reply r = call(kFsetstat, [&](PacketWriter& w) { w.str(handle).attrs(attrs); });
  parsed(r.type, [&] { expect_status_ok(r); });
}

std::string Client::realpath(std::string_view path) {
  Reply r = call(kRealpath, [&](PacketWriter& w) { w.str(path); });
  return parsed(r.type, [&] { return expect_one_name(r); });
}

std::string Client::readlink(std::string_view path) {
  Reply r = call(kReadlink, [&](PacketWriter& w) { w.str(path); });
  return parsed(r.type, [&] { return expect_one_name(r); });
}

uint64_t Client::read_file(std::string_view handle, const Sink& sink, const std::function<void(uint64_t)>& progress) {
  struct Range {
    uint64_t offset;
    uint32_t length;
  };
  // receive reads half its capacity at a time, so this size lets one read take a full window plus
  // a packet; with the default that is 8388608 + kMaxPacket bytes.
  ensure_rx(2 * (limits_.read_window + kMaxPacket));
  std::unordered_map<uint32_t, Range> in_flight;
  std::deque<Range> rest;  // the unread ends of short reads
  size_t bytes_in_flight = 0;
  uint64_t next = 0, received = 0, end = 0;
  uint32_t chunk = kChunk;
  bool at_end = false, refilling = false;
  // Requests go out in batches, once an eighth of the window is free: a
  // batch fits one SSH packet, where a request after each reply costs a
  // packet and a socket write each.
  const size_t refill_below = limits_.read_window - limits_.read_window / 8;
  for (;;) {
    check_cancel();
    // With an 8 MiB window, refill_below is 8388608 - 1048576 = 7340032: after 32 replies of 32
    // KiB free a megabyte, one batch refills the window. refilling keeps the batch going up to the
    // full window, which the last request may pass by less than one request.
    while (bytes_in_flight <= refill_below || (refilling && bytes_in_flight < limits_.read_window)) {
      refilling = true;
      Range r;
      // Gaps left by short reads are asked for before new ranges, and new ranges stop after an
      // end, so the outer loop ends only when none is left and every request has come back.
      if (!rest.empty()) {
        r = rest.front();
        rest.pop_front();
      } else if (!at_end) {
        r = Range{next, chunk};
        next += chunk;
      } else {
        break;
      }
      uint32_t id = send(kRead, [&](PacketWriter& w) { w.str(handle).u64(r.offset).u32(r.length); });
      in_flight.emplace(id, r);
      bytes_in_flight += r.length;
    }
    refilling = false;
    if (in_flight.empty()) break;
    exchange([&](uint32_t id, uint8_t type, PacketReader& body) {
      auto it = in_flight.find(id);
      if (it == in_flight.end()) protocol_error("SFTP reply for request " + std::to_string(id) + ", which was not sent");
      Range r = it->second;
      in_flight.erase(it);
      bytes_in_flight -= r.length;
      if (type == kStatus) {
        uint32_t code = body.u32();
        if (code != kEof) throw StatusError(code == kOk ? kFailure : code);
        // An end only stops new ranges; requests already out are still answered and their data
        // kept.
        at_end = true;
        return;
      }
      if (type != kData) protocol_error("Expected DATA, received " + describe_type(type));
      std::string_view data = body.str();
      // A DATA reply larger than the range it answers is a protocol error.
      if (data.size() > r.length) {
        protocol_error("SFTP read of " + std::to_string(r.length) + " bytes answered with " +
                       std::to_string(data.size()));
      }
      if (data.empty()) {
        at_end = true;
        return;
      }
      sink(r.offset, data.data(), data.size());
      received += data.size();
      end = std::max<uint64_t>(end, r.offset + data.size());
      if (data.size() < r.length) {
        // Example: with chunk 32768 and a reply of 16384, the remaining 16384 bytes are queued and
        // chunk drops to 16384; a reply of 500 bytes sets chunk to the floor of 1024.
        rest.push_back(Range{r.offset + data.size(), static_cast<uint32_t>(r.length - data.size())});
        // A server that answers less than asked: ask for what it gives.
        chunk = std::max<uint32_t>(std::min<uint32_t>(chunk, static_cast<uint32_t>(data.size())), 1024);
      }
      progress(received);
    });
  }
  // end is the highest byte delivered; if received is below it, some lower range never arrived.
  if (received != end) {
    throw SessionError(SessionCode::kSftpProtocol,
                       "The server's answers left a gap in the file (" + std::to_string(received) + " of " +
                           std::to_string(end) + " bytes)");
  }
  return end;
}

size_t Client::queue_write(std::string_view handle, uint64_t offset, const Source& source, uint32_t& id) {
  // The WRITE is built straight in out_: the length field and kChunk data bytes are reserved, the
  // source fills them, then out_ is trimmed to n bytes and the length patched. On a throw or an
  // empty source, out_ returns to mark and next_id_ stays, so nothing half-built or numbered is
  // queued.
  size_t mark = out_.size();
  PacketWriter w(out_, kWrite);
  id = next_id_;
  w.u32(id).str(handle).u64(offset);
  size_t length_at = static_cast<size_t>(w.reserve(4) - out_.data());
  size_t data_at = static_cast<size_t>(w.reserve(kChunk) - out_.data());
  size_t n = 0;
  try {
    // Loops until kChunk bytes or a 0, so a short return from source does not end the file.
    while (n < kChunk) {
      size_t got = source(out_.data() + data_at + n, kChunk - n);
      if (got == 0) break;
      n += got;
    }
  } catch (...) {
    out_.resize(mark);
    throw;
  }
  if (n == 0) {
    out_.resize(mark);
    return 0;
  }
  out_.resize(data_at + n);
  put32(out_.data() + length_at, static_cast<uint32_t>(n));
  w.finish();
  ++next_id_;
  ++pending_;
  return n;
}

uint64_t Client::write_file(std::string_view handle, const Source& source,
                            const std::function<void(uint64_t)>& progress) {
  return write_file(std::vector<Lane>{Lane{this, std::string(handle)}}, source, progress);
}

uint64_t Client::write_file(const std::vector<Lane>& lanes, const Source& source,
                            const std::function<void(uint64_t)>& progress) {
  struct Flight {
    std::unordered_map<uint32_t, uint32_t> lengths;  // by request id
    size_t bytes = 0;
  };
  std::vector<Flight> flights(lanes.size());
  Client& first = *lanes.front().client;
  uint64_t offset = 0, confirmed = 0;
  bool source_done = false;
  for (;;) {
    first.check_cancel();
    // Lanes fill in order, each up to its own write window, taking consecutive offsets from the
    // one source; a 4 MiB window of 32 KiB writes is 128 per lane. n below kChunk means the source
    // returned 0, so no lane queues more.
    for (size_t i = 0; i < lanes.size() && !source_done; ++i) {
      Client& c = *lanes[i].client;
      while (!source_done && flights[i].bytes + kChunk <= c.limits_.write_window) {
        uint32_t id = 0;
        size_t n = c.queue_write(lanes[i].handle, offset, source, id);
        if (n < kChunk) source_done = true;
        if (n == 0) break;
        flights[i].lengths.emplace(id, static_cast<uint32_t>(n));
        flights[i].bytes += n;
        offset += n;
      }
    }
    bool in_flight = false;
    // The transfer ends once every lane has all its writes answered.
    for (const auto& f : flights) in_flight = in_flight || !f.lengths.empty();
    if (!in_flight) break;
    auto traffic = [&] {
      uint64_t sum = 0;
      for (const auto& lane : lanes) sum += lane.client->traffic_;
      return sum;
    };
    // Progress is the sum of every lane's traffic, so any lane moving keeps the wait alive; the
    // cancel check and the wait use the first lane's client.
    Quiet q{traffic(), Clock::now()};
    for (;;) {
      size_t handled = 0;
      for (size_t i = 0; i < lanes.size(); ++i) {
        Client& c = *lanes[i].client;
        Flight& f = flights[i];
        c.flush();
        handled += c.receive([&](uint32_t id, uint8_t type, PacketReader& body) {
          auto it = f.lengths.find(id);
          if (it == f.lengths.end()) {
            c.protocol_error("SFTP reply for request " + std::to_string(id) + ", which was not sent");
          }
          uint32_t length = it->second;
          f.lengths.erase(it);
          f.bytes -= length;
          // Each WRITE must get an ok STATUS; confirmed counts only those, in whatever order they
          // arrive.
          if (type != kStatus) c.protocol_error("Expected STATUS, received " + describe_type(type));
          uint32_t code = body.u32();
          if (code != kOk) throw StatusError(code);
          confirmed += length;
          progress(confirmed);
        });
      }
      // Any reply breaks out so the windows refill before the next wait.
      if (handled > 0) break;
      first.idle(q, traffic());
    }
  }
  return confirmed;
}

void read_attrs_reply(uint8_t type, PacketReader& body, std::optional<Attrs>& found,
                      std::optional<uint32_t>& failed) {
  // Both are reset first, so a reused pair holds only this reply's outcome; a type other than
  // ATTRS or STATUS counts as kFailure.
  found.reset();
  failed.reset();
  if (type == kAttrs) {
    found = body.attrs();
    return;
  }
  const uint32_t code = type == kStatus ? body.u32() : kFailure;
  if (code != kNoSuchFile && code != kNoSuchPath) failed = code == kOk ? kFailure : code;
}

}  // namespace quarn::net::sftp
