/*
 * Builds and reads SFTP packets. PacketWriter appends a zero length placeholder and the type byte
 * to the caller's string, chained calls append big-endian integers, length-prefixed strings and
 * attributes, and finish writes the real length into the placeholder. PacketReader advances a
 * cursor and checks before each read that enough bytes remain.
 */
#include "net/sftp/wire.h"

#include <cstring>

namespace quarn::net::sftp {

namespace {

// Flag bits of the attributes' leading word; each set bit means its fields follow, in the order of
// these constants.
constexpr uint32_t kAttrSize = 0x01;
constexpr uint32_t kAttrUidGid = 0x02;
constexpr uint32_t kAttrPermissions = 0x04;
constexpr uint32_t kAttrTimes = 0x08;
constexpr uint32_t kAttrExtended = 0x80000000u;

void put32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

}  // namespace

const char* status_text(uint32_t code) {
  static const char* const texts[] = {
      "ok",               "end of file",          "no such file",         "permission denied",
      "failure",          "bad message",          "no connection",        "connection lost",
      "operation unsupported", "invalid handle",  "no such path",         "file already exists",
      "file is write protected", "no media available", "no space on filesystem", "quota exceeded",
      "unknown principal", "lock conflict",       "directory not empty",  "not a directory",
      "invalid filename", "link loop"};
  // The table is indexed by the code itself, so only codes 1 to 21 are looked up; any other code,
  // 0 included, reads as unknown error.
  if (code >= 1 && code <= 21) return texts[code];
  return "unknown error";
}

std::string status_error_text(uint32_t code) {
  return "[SFTP(" + std::to_string(code) + ")] " + status_text(code);
}

// start_ marks where this packet begins in out, so several packets can share one string and finish
// patches the right length.
PacketWriter::PacketWriter(std::string& out, uint8_t type) : out_(out), start_(out.size()) {
  out_.append(4, '\0');
  u8(type);
}

PacketWriter& PacketWriter::u8(uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}

PacketWriter& PacketWriter::u32(uint32_t v) {
  char b[4];
  put32(b, v);
  out_.append(b, 4);
  return *this;
}

PacketWriter& PacketWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  return u32(static_cast<uint32_t>(v));
}

PacketWriter& PacketWriter::str(std::string_view v) {
  u32(static_cast<uint32_t>(v.size()));
  out_.append(v);
  return *this;
}

PacketWriter& PacketWriter::attrs(const Attrs& a) {
  uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // uid and gid, like atime and mtime, go out as one flagged pair: if either half is absent,
  // neither is written.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrTimes;
  u32(flags);
  if (flags & kAttrSize) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (flags & kAttrPermissions) u32(*a.permissions);
  if (flags & kAttrTimes) u32(*a.atime).u32(*a.mtime);
  return *this;
}

// The pointer is into out's buffer, so it must be filled before any further append, which may move
// that buffer.
char* PacketWriter::reserve(size_t n) {
  size_t at = out_.size();
  out_.resize(at + n);
  return out_.data() + at;
}

// The length counts everything after its own four bytes, type byte included: a type byte plus one
// u32 gives length 5.
void PacketWriter::finish() { put32(out_.data() + start_, static_cast<uint32_t>(out_.size() - start_ - 4)); }

void PacketReader::need(size_t n) {
  if (remaining() < n) throw MalformedPacket("SFTP packet ends before its fields");
}

uint8_t PacketReader::u8() {
  need(1);
  return static_cast<uint8_t>(*p_++);
}

uint32_t PacketReader::u32() {
  need(4);
  const auto* b = reinterpret_cast<const unsigned char*>(p_);
  p_ += 4;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

uint64_t PacketReader::u64() {
  uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::string_view PacketReader::str() {
  uint32_t n = u32();
  need(n);
  std::string_view v(p_, n);
  p_ += n;
  return v;
}

Attrs PacketReader::attrs() {
  Attrs a;
  uint32_t flags = u32();
  if (flags & kAttrSize) a.size = u64();
  if (flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
  }
  if (flags & kAttrPermissions) a.permissions = u32();
  if (flags & kAttrTimes) {
    a.atime = u32();
    a.mtime = u32();
  }
  // Extended pairs are read only to step past them; none are kept.
  if (flags & kAttrExtended) {
    uint32_t count = u32();
    for (uint32_t i = 0; i < count; ++i) {
      str();
      str();
    }
  }
  return a;
}

}  // namespace quarn::net::sftp
