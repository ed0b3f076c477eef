#pragma once
// Our zip writer: stored folder entries and deflate file entries, local
// headers patched with the sizes and CRC-32 once an entry's data is written,
// ZIP64 extra fields and end records where sizes, offsets or the entry count
// outgrow the classic fields. Writes to an open, seekable file (borrowed).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "services/archive/zip_reader.h"

namespace quarn::services::archive {

class ZipWriter {
 public:
  // `shown`, when given, is the archive as the user knows it: a failure to
  // write (a full disk above all) names it.
  ZipWriter(int fd, DosDateTime time, std::string shown = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder entry (the name ends with '/'), stored, with the given mode.
  void add_directory(const std::string& name, uint32_t unix_mode);
  // Starts a deflate entry (level `level`); `large` marks it ZIP64 from the
  // start, which a file of 4 GiB or more needs.
  void start_file(const std::string& name, uint32_t unix_mode, bool large, int level = 6);
  // Appends data to the open file entry.
  void write(const uint8_t* data, size_t n);
  // Closes the open entry, writes the central directory and end records.
  void finish();

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0, offset = 0;
    uint32_t external = 0;
    bool large = false;
  };

  Entry& begin_entry(const std::string& name, uint16_t method, uint32_t external, bool large);
  void close_entry();
  void put(const void* data, size_t n);
  void flush();
  void local_header(const Entry& e);
  void deflate_out(int flush_mode);
  void write_at(const uint8_t* data, size_t n, uint64_t offset);

  int fd_;
  std::string shown_;
  uint16_t dos_date_ = 0, dos_time_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;  // bytes already in the file
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  bool open_ = false;
  bool finished_ = false;
  z_stream z_{};
  bool z_ready_ = false;
  int z_level_ = -1;
  std::vector<uint8_t> zout_;
};

}  // namespace quarn::services::archive
