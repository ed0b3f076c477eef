#pragma once
// Our zip reader: finds the central directory (ZIP64 included), answers each
// member's raw record without touching its data, and opens a member for
// reading through its method's decoder, checking its CRC-32 at the end.
// Opening reads the directory and nothing of the members: members whose
// headers and data overlap one another or the central directory are refused
// there as damaged, and so is a directory that does not start where its end
// record places it. The archive's end record is its own: the one nearest
// the end, unless it lies inside a member's data, or is text in the comment
// of the record before it (a comment is free text); one whose comment
// reaches the end of the file is taken before those whose comment does not.
// An earlier or inner archive never stands in for one whose end record or
// directory is damaged: the archive is refused. The local headers are read
// as members are reached, in file order, each once: a member is opened only once its own header and
// those before it are where their records say and agree with them (name,
// sizes). The directory is read in pieces as it is walked: what its end
// record claims costs nothing until records back it. The directory is kept
// as it is stored, each record read from it when asked for. Errors are thrown as
// Error with texts in the style "invalid Zip archive: {}" and "unsupported
// Zip archive: {}".
//
// A reader may be kept and shared between threads: it holds no file of its
// own, and each call that reads is given the file (the same one, open again).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t header_offset = 0;
  uint16_t version_made_by = 0;
  uint32_t external_attributes = 0;
  uint16_t dos_date = 0, dos_time = 0;
  bool dir_name = false;  // its (decoded) name ends with '/' or '\'

  bool encrypted() const { return (flags & 1) != 0; }
  std::optional<DosDateTime> modified() const { return decode_dos_time(dos_date, dos_time); }
  // The Unix mode: from the external attributes of a member made on Unix, or
  // derived from the DOS attributes; none when nothing is recorded.
  std::optional<uint32_t> unix_mode() const;
  bool is_symlink() const;
  bool is_dir() const { return dir_name && !is_symlink(); }
};

class ZipReader {
 public:
  // Reads the central directory of the open file (borrowed for the call).
  explicit ZipReader(int fd);
  ~ZipReader();

  size_t size() const;
  // A member's record, read from the directory as it is kept.
  ZipRecord record(size_t i) const;
  bool encrypted(size_t i) const;
  // A member's name, decoded: UTF-8 when its flag bit 11 is set (invalid
  // sequences replaced), else its Info-ZIP Unicode path, else the stored
  // bytes where they are valid UTF-8 (plain ASCII included), else CP437.
  std::string_view name(size_t i) const;

  // Checks the local headers in file order up to member `through`'s, or all
  // of them: those checked before are not read again. The first damage in
  // file order is the one thrown; once found it is thrown again by every
  // later call, whatever member it names, without reading.
  void check_headers(int fd, std::optional<size_t> through = std::nullopt);
  bool all_headers_checked() const;

  // A reader of the member's uncompressed data from `fd`, once its header
  // (and those before it) are checked; nothing is read before its first
  // read. Refuses encrypted members and unsupported methods.
  std::unique_ptr<ByteReader> open(int fd, size_t i);

  // Whether the file open as `fd` holds this directory: the same end record
  // found, placing the directory alike, and the directory's bytes the same.
  bool holds_this_directory(int fd) const;
  // A reader of the same directory whose local headers are all still to be
  // checked (for a file whose directory is this one, its members perhaps not).
  std::shared_ptr<ZipReader> with_headers_unchecked() const;

 private:
  struct Directory;
  explicit ZipReader(std::shared_ptr<const Directory> dir);
  void read_local_headers(int fd, size_t from, size_t to);
  void check_local_header(int fd, size_t i, const uint8_t* buf, size_t buf_len, uint64_t buf_start);

  std::shared_ptr<const Directory> dir_;  // shared, never changed, by the readers of one directory

  mutable std::mutex mutex_;  // guards what follows
  struct ExtraLengths;
  std::unique_ptr<ExtraLengths> local_extra_;  // each checked header's extra field length
  size_t checked_ = 0;                 // headers checked, in file order
  bool damaged_ = false;               // damage was found (checked_ stops before it)
  std::string damage_;                 // what it is
};

}  // namespace quarn::services::archive
