/*
 * Byte readers built on one virtual read that returns 0 at the end. read_full and skip loop over
 * read until the count is reached or the end comes. FileSource reads a window of a file with pread
 * at its own position, so the descriptor's offset never moves, buffering small reads. BufferSource
 * serves a byte range, and LimitReader caps how much another reader yields.
 */
#include "services/archive/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::services::archive {

size_t ByteReader::read_full(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t r = read(buf + got, n - got);
    // A result below n means the end was reached.
    if (r == 0) break;
    got += r;
  }
  return got;
}

uint64_t ByteReader::skip(uint64_t n) {
  // Skipped bytes are read into this stack buffer and discarded; the answer is the count actually
  // skipped, which may fall short at the end.
  uint8_t tmp[16384];
  uint64_t done = 0;
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof tmp, n - done));
    size_t r = read(tmp, want);
    if (r == 0) break;
    done += r;
  }
  return done;
}

FileSource::FileSource(int fd, uint64_t offset, uint64_t limit, size_t buffer_size)
    : fd_(fd), pos_(offset), limit_(limit), buffer_size_(std::max<size_t>(buffer_size, 1)) {}

size_t FileSource::fill() {
  start_ = end_ = 0;
  uint64_t left = limit_ - consumed_;
  // Once pread has answered 0, eof_ stays set and no further buffered reads are made.
  if (left == 0 || eof_) return 0;
  if (buf_.empty()) buf_.resize(buffer_size_);
  // The request is capped by what the limit leaves: limit 100, 90 consumed and a 4096-byte buffer
  // ask for 10 bytes.
  size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), left));
  ssize_t r = util::pread_all(fd_, buf_.data(), want, static_cast<off_t>(pos_));
  if (r < 0) throw Error(last_os_error_text());
  if (r == 0) eof_ = true;
  pos_ += static_cast<uint64_t>(r);
  end_ = static_cast<size_t>(r);
  return end_;
}

size_t FileSource::read(uint8_t* buf, size_t n) {
  if (n == 0) return 0;
  if (start_ == end_) {
    uint64_t left = limit_ - consumed_;
    if (left == 0) return 0;
    // Large reads bypass the buffer.
    if (n >= buffer_size_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
      ssize_t r = util::pread_all(fd_, buf, want, static_cast<off_t>(pos_));
      if (r < 0) throw Error(last_os_error_text());
      pos_ += static_cast<uint64_t>(r);
      consumed_ += static_cast<uint64_t>(r);
      return static_cast<size_t>(r);
    }
    if (fill() == 0) return 0;
  }
  // At most what is buffered is returned, so callers wanting n bytes use read_full.
  size_t take = std::min(n, end_ - start_);
  std::memcpy(buf, buf_.data() + start_, take);
  start_ += take;
  consumed_ += take;
  return take;
}

size_t BufferSource::read(uint8_t* buf, size_t n) {
  size_t take = std::min(n, end_ - pos_);
  if (take > 0) std::memcpy(buf, bytes_.data() + pos_, take);
  pos_ += take;
  return take;
}

size_t LimitReader::read(uint8_t* buf, size_t n) {
  if (left_ == 0 || n == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
  size_t r = inner_.read(buf, want);
  // A short read from the inner reader lowers left_ only by what arrived.
  left_ -= r;
  return r;
}

}  // namespace quarn::services::archive
