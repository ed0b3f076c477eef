#pragma once
// Our zip reader: finds the central directory (ZIP64 included), answers each
// member's raw record without touching its data, and opens a member for
// reading through its method's decoder, checking its CRC-32 at the end.
// Opening reads the directory and each member's local header, nothing of the
// data: members whose headers and data overlap one another or the central
// directory are refused as damaged, and so is an archive with a member whose
// local header is not where its record says or does not agree with it (name,
// sizes), or whose directory does not start where its end record places it.
// The directory is read in pieces as it is walked: what its end record claims
// costs nothing until records back it. Errors are thrown as Error with texts
// in the style "invalid Zip archive: {}" and "unsupported Zip archive: {}".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/archive/byte_reader.h"

namespace quarn::services::archive {

struct DosDateTime {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A valid calendar date and time from the MS-DOS fields, or none.
std::optional<DosDateTime> decode_dos_time(uint16_t date, uint16_t time);

// The longest member name opened: no longer path can be extracted.
inline constexpr size_t kMaxZipNameBytes = 4096;

// The UTF-8 form of a name stored in IBM code page 437.
std::string cp437_to_utf8(std::string_view bytes);

struct ZipRecord {
  std::string name;  // decoded: UTF-8 when flag bit 11 is set, else CP437
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t header_offset = 0;
  uint16_t version_made_by = 0;
  uint32_t external_attributes = 0;
  uint16_t dos_date = 0, dos_time = 0;

  bool encrypted() const { return (flags & 1) != 0; }
  std::optional<DosDateTime> modified() const { return decode_dos_time(dos_date, dos_time); }
  // The Unix mode: from the external attributes of a member made on Unix, or
  // derived from the DOS attributes; none when nothing is recorded.
  std::optional<uint32_t> unix_mode() const;
  bool is_symlink() const;
  bool is_dir() const;
};

class ZipReader {
 public:
  // Reads the central directory of the open file (borrowed, read-only).
  explicit ZipReader(int fd);

  size_t size() const { return records_.size(); }
  const ZipRecord& record(size_t i) const { return records_[i]; }

  // A reader of the member's uncompressed data; nothing is read before its
  // first read. Refuses encrypted members and unsupported methods.
  std::unique_ptr<ByteReader> open(size_t i) const;

 private:
  std::vector<size_t> file_order() const;
  void bound_member_data(const std::vector<size_t>& order, uint64_t directory_start);
  bool local_header_at(uint64_t offset) const;
  void read_local_headers(const std::vector<size_t>& order);
  void check_local_header(size_t i, std::string_view name, const uint8_t* buf, size_t buf_len, uint64_t buf_start);

  int fd_;
  uint64_t file_size_ = 0;
  std::vector<ZipRecord> records_;
  std::vector<uint64_t> data_limits_;   // where each member's data must end
  std::vector<uint64_t> data_offsets_;  // where each member's data begin
  // The stored bytes of the names whose decoded form differs from them, by
  // record, while the local headers are checked.
  std::unordered_map<size_t, std::string> stored_names_;
};

}  // namespace quarn::services::archive
