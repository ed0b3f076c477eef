#pragma once
// SFTP version 3 on the wire: packet types, status codes, attributes, and the
// writer and reader of packet bodies. Every packet is a 32-bit length, a type
// byte and the body; integers are big-endian, strings carry a 32-bit length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/ssh/errors.h"
#include "util/error.h"

namespace quarn::net::sftp {

enum PacketType : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kExtended = 200,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
};

enum StatusCode : uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
  kInvalidHandle = 9,
  kNoSuchPath = 10,
  kFileAlreadyExists = 11,
};

// Open flags.
inline constexpr uint32_t kOpenRead = 0x01;
inline constexpr uint32_t kOpenWrite = 0x02;
inline constexpr uint32_t kOpenCreate = 0x08;
inline constexpr uint32_t kOpenTruncate = 0x10;
inline constexpr uint32_t kOpenExclusive = 0x20;

// File-type bits of the permissions attribute.
inline constexpr uint32_t kTypeMask = 0xF000;
inline constexpr uint32_t kTypeDirectory = 0x4000;
inline constexpr uint32_t kTypeRegular = 0x8000;
inline constexpr uint32_t kTypeLink = 0xA000;

// The largest packet either side may send (the limit OpenSSH keeps too).
inline constexpr uint32_t kMaxPacket = 256 * 1024;

// The user's text of a status code, shown as "[SFTP({code})] {text}".
const char* status_text(uint32_t code);
std::string status_error_text(uint32_t code);

// Attributes; each may be absent because the server may omit it.
struct Attrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> uid, gid;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> atime, mtime;  // sent together
  bool operator==(const Attrs&) const = default;
};

// A request the server answered with a failure status.
class StatusError : public ssh::RemoteFailure {
 public:
  explicit StatusError(uint32_t code) : RemoteFailure(status_error_text(code)), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// A packet that does not hold what its type promises.
class MalformedPacket : public Error {
 public:
  using Error::Error;
};

// Appends one packet to `out`: the length is filled in by `finish`.
class PacketWriter {
 public:
  PacketWriter(std::string& out, uint8_t type);
  PacketWriter& u8(uint8_t v);
  PacketWriter& u32(uint32_t v);
  PacketWriter& u64(uint64_t v);
  PacketWriter& str(std::string_view v);
  PacketWriter& attrs(const Attrs& a);
  // Bytes of body space reserved for data written in place later.
  char* reserve(size_t n);
  void finish();

 private:
  std::string& out_;
  size_t start_;
};

// Reads a packet body; running past its end throws MalformedPacket.
class PacketReader {
 public:
  PacketReader(const char* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t u8();
  uint32_t u32();
  uint64_t u64();
  std::string_view str();
  Attrs attrs();
  // Everything not read yet.
  std::string_view rest() {
    std::string_view v(p_, remaining());
    p_ = end_;
    return v;
  }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  void need(size_t n);
  const char* p_;
  const char* end_;
};

}  // namespace quarn::net::sftp
