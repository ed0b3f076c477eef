#pragma once
// Our tar reader: POSIX ustar headers with the GNU long-name and long-link
// records and pax per-file headers (path, linkpath, size) applied to the
// member they describe. Members are read in stream order; data a caller does
// not read is skipped by reading past it, so any byte stream will do (a
// plain file or a gzip decoder).
//
// Sparse members are read whole: GNU tar's old form (type 'S', its map in
// the header and the extension headers after it) and its pax forms 0.0
// (GNU.sparse.offset/numbytes records), 0.1 (GNU.sparse.map) and 1.0 (the map
// at the start of the data). The member then has its real size and its data
// reader yields the holes as zeros (and reports them, see ByteReader::hole).
// A map that cannot be read, or that does not fit the member (regions out of
// order, past the real size, not adding up to the stored data, too many), is
// refused with an error naming the member.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/archive/byte_reader.h"

namespace quarn::services::archive {

struct TarMember {
  // The header's type byte ('\0' for old regular files); '5' also for a
  // plain file whose name ends in '/' and that holds no data (an old
  // format's folder).
  char type = '0';
  std::string path;      // raw bytes, long name and pax path applied
  std::string link;      // raw bytes of the link target, when any
  uint64_t size = 0;     // data size (a sparse file's real size)
  std::optional<int64_t> mtime;  // seconds since 1970, when the field reads
};

// One stretch of data of a sparse file; what lies between them is a hole.
struct SparseRegion {
  uint64_t offset = 0, length = 0;
};

// Most data regions one sparse member may have.
inline constexpr size_t kMaxSparseRegions = size_t{1} << 20;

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
    uint64_t skip(uint64_t n) override;
    uint64_t hole() override;

   private:
    TarReader& owner_;
  };

  // The stored bytes of the current member.
  size_t read_stored(uint8_t* buf, size_t n);
  void skip_rest();
  std::string read_small_body(uint64_t size);
  // Reads the map GNU tar's sparse format 1.0 keeps at the start of the data.
  std::vector<SparseRegion> read_data_map(const std::string& path);
  // Takes the map of a sparse member after checking it against the member.
  void start_sparse(std::vector<SparseRegion> map, uint64_t real_size, const std::string& path);

  ByteReader& stream_;
  Data data_;
  uint64_t left_ = 0;     // unread stored data bytes of the current member
  uint64_t padding_ = 0;  // bytes up to the next 512-byte boundary
  bool ended_ = false;
  // A sparse member: its data regions (in order, none empty), the next one,
  // the position in the real file and its size.
  bool sparse_ = false;
  std::vector<SparseRegion> regions_;
  size_t region_ = 0;
  uint64_t pos_ = 0;
  uint64_t real_size_ = 0;
};

}  // namespace quarn::services::archive
