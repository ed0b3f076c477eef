#pragma once
// Our tar reader: POSIX ustar headers with the GNU long-name and long-link
// records and pax per-file headers (path, linkpath, size) applied to the
// member they describe. Members are read in stream order; data a caller does
// not read is skipped by reading past it, so any byte stream will do (a
// plain file or a gzip decoder).
#include <cstdint>
#include <optional>
#include <string>

#include "services/archive/byte_reader.h"

namespace quarn::services::archive {

struct TarMember {
  char type = '0';       // the header's type byte ('\0' for old regular files)
  std::string path;      // raw bytes, long name and pax path applied
  std::string link;      // raw bytes of the link target, when any
  uint64_t size = 0;     // data size
  std::optional<int64_t> mtime;  // seconds since 1970, when the field reads
};

class TarReader {
 public:
  explicit TarReader(ByteReader& stream) : stream_(stream), data_(*this) {}

  // The next member, or none at the end-of-archive marker (or a clean end
  // of the stream at a header boundary). Throws Error when a header is
  // damaged or the stream fails.
  std::optional<TarMember> next();
  // The current member's data (at most its size; fewer bytes when the stream
  // ends early).
  ByteReader& data() { return data_; }

 private:
  class Data : public ByteReader {
   public:
    explicit Data(TarReader& owner) : owner_(owner) {}
    size_t read(uint8_t* buf, size_t n) override;

   private:
    TarReader& owner_;
  };

  void skip_rest();
  std::string read_small_body(uint64_t size);

  ByteReader& stream_;
  Data data_;
  uint64_t left_ = 0;     // unread data bytes of the current member
  uint64_t padding_ = 0;  // bytes up to the next 512-byte boundary
  bool ended_ = false;
};

}  // namespace quarn::services::archive
