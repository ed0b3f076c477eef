#pragma once
// Pull-style byte streams used by the archive readers. A reader answers the
// number of bytes it placed (0 only at the end of its data) and throws Error
// with its own description when the data cannot be produced.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::services::archive {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes into buf; 0 means the data has ended.
  virtual size_t read(uint8_t* buf, size_t n) = 0;

  // Reads until n bytes are placed or the data ends; answers the count.
  size_t read_full(uint8_t* buf, size_t n);
  // Reads and drops up to n bytes; answers how many were dropped.
  virtual uint64_t skip(uint64_t n);
  // How many of the next bytes are a hole: zeros stored nowhere, which skip
  // passes without producing them. 0 when data (or the end) come next.
  virtual uint64_t hole() { return 0; }
};

// A window of an open file read with pread: from `offset`, at most `limit`
// bytes. The file descriptor is borrowed and must outlive the reader. Nothing
// is read, and no buffer is taken, before the first read.
class FileSource : public ByteReader {
 public:
  FileSource(int fd, uint64_t offset, uint64_t limit, size_t buffer_size = 256 * 1024);
  size_t read(uint8_t* buf, size_t n) override;
  // Bytes still available in the window (limit not yet consumed).
  uint64_t remaining() const { return limit_ - consumed_; }

 private:
  size_t fill();
  int fd_;
  uint64_t pos_;       // file position of the next byte to fetch into buf_
  uint64_t limit_;
  uint64_t consumed_ = 0;  // bytes handed out
  size_t buffer_size_;
  std::vector<uint8_t> buf_;  // buffer_size_ bytes once the first fill needs them
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

// Bytes held in memory: those of `bytes` from `begin` up to `end`.
class BufferSource : public ByteReader {
 public:
  BufferSource(std::vector<uint8_t> bytes, size_t begin, size_t end)
      : bytes_(std::move(bytes)), pos_(begin), end_(end) {}
  size_t read(uint8_t* buf, size_t n) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_, end_;
};

// Reads at most `limit` bytes of another reader (the rest stays unread).
class LimitReader : public ByteReader {
 public:
  LimitReader(ByteReader& inner, uint64_t limit) : inner_(inner), left_(limit) {}
  size_t read(uint8_t* buf, size_t n) override;
  uint64_t left() const { return left_; }

 private:
  ByteReader& inner_;
  uint64_t left_;
};

}  // namespace quarn::services::archive
