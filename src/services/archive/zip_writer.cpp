/*
 * Streams a ZIP archive into a file descriptor. Each entry's local header goes out first with a
 * zero CRC and placeholder sizes. The entry's data follows through one reusable raw-deflate
 * stream. close_entry then overwrites those header fields in place once the totals are known.
 * Output gathers in buf_ and is written at written_, so written_ + buf_.size() is the archive's
 * logical length, which entry offsets and the central directory start rely on. Only the last entry
 * in entries_ can be open, and finish writes the central directory, the ZIP64 end records when
 * needed and the end record.
 */
#include "services/archive/zip_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::archive {

namespace {

// Output buffer limit: smaller pieces gather in buf_ up to this size, while a piece of this size
// or more goes straight to the file.
constexpr size_t kBuffer = 1 << 20;
// Largest 32-bit field value. In ZIP it marks a field whose real value lives in the ZIP64 extra
// field, so a size or offset equal to it already needs ZIP64.
constexpr uint32_t kMax32 = 0xFFFFFFFF;

// These write integers least significant byte first, as ZIP fields are little-endian; the put*_at
// forms overwrite bytes in place for patching.
void le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void le64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put32_at(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}
void put64_at(uint8_t* p, uint64_t x) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(x >> (8 * i));
}

// True when every byte is below 0x80, so a plain ASCII name needs no UTF-8 flag.
bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

ZipWriter::ZipWriter(int fd, DosDateTime t, std::string shown) : fd_(fd), shown_(std::move(shown)), zout_(256 * 1024) {
  // The DOS date keeps the year as a 7-bit offset from 1980, so only 1980 to 2107 fit.
  uint16_t year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  dos_date_ = static_cast<uint16_t>(((year - 1980) << 9) | (t.month << 5) | t.day);
  // Seconds are halved to fit 5 bits: 14:30:59 becomes (14<<11)|(30<<5)|29.
  dos_time_ = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  buf_.reserve(kBuffer);
}

ZipWriter::~ZipWriter() {
  // Frees the deflate state only if start_file created it; whatever was written so far stays in
  // the file.
  if (z_ready_) deflateEnd(&z_);
}

// Writes the whole range at an absolute offset, so it serves both appends at written_ and patches
// of earlier headers. A failure throws the OS error text, naming the shown path when one was
// given.
void ZipWriter::write_at(const uint8_t* data, size_t n, uint64_t offset) {
  if (util::pwrite_all(fd_, data, n, static_cast<off_t>(offset))) return;
  if (shown_.empty()) throw Error(last_os_error_text());
  throw Error(last_os_error_text() + " at path \"" + utf8_lossy(shown_) + "\"");
}

void ZipWriter::put(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Flushing first keeps the bytes in order, so the direct write or the append lands after
  // everything already buffered.
  if (buf_.size() + n > kBuffer) flush();
  if (n >= kBuffer) {
    write_at(p, n, written_);
    written_ += n;
    return;
  }
  buf_.insert(buf_.end(), p, p + n);
}

void ZipWriter::flush() {
  if (buf_.empty()) return;
  write_at(buf_.data(), buf_.size(), written_);
  written_ += buf_.size();
  buf_.clear();
}

void ZipWriter::local_header(const Entry& e) {
  std::vector<uint8_t> h;
  le32(h, 0x04034b50);
  // Version needed is 4.5 for ZIP64 entries and 2.0 otherwise. The CRC written here is still zero
  // and the sizes are zero or 0xFFFFFFFF; close_entry patches them.
  le16(h, e.large ? 45 : 20);
  le16(h, e.flags);
  le16(h, e.method);
  le16(h, dos_time_);
  le16(h, dos_date_);
  le32(h, e.crc);
  le32(h, e.large ? kMax32 : static_cast<uint32_t>(e.csize));
  le32(h, e.large ? kMax32 : static_cast<uint32_t>(e.usize));
  le16(h, static_cast<uint16_t>(e.name.size()));
  // A large entry carries a 20-byte ZIP64 extra field: 4 bytes of id and length, then 16 bytes of
  // placeholder uncompressed and compressed sizes.
  le16(h, e.large ? 20 : 0);
  h.insert(h.end(), e.name.begin(), e.name.end());
  if (e.large) {
    le16(h, 0x0001);
    le16(h, 16);
    le64(h, e.usize);
    le64(h, e.csize);
  }
  put(h.data(), h.size());
}

ZipWriter::Entry& ZipWriter::begin_entry(const std::string& name, uint16_t method, uint32_t external, bool large) {
  if (finished_) throw Error("invalid Zip archive: the archive is already finished");
  // Finishing the previous entry first keeps each entry's data directly behind its own header.
  close_entry();
  if (name.size() > 0xFFFF) throw Error("invalid Zip archive: Filename is too long");
  if (!names_.insert(name).second) throw Error("invalid Zip archive: Duplicate filename");
  Entry e;
  e.name = name;
  e.flags = ascii(name) ? 0 : 0x800;  // UTF-8 names carry the language-encoding flag
  e.method = method;
  // The header's position counts the bytes still buffered, not only those written.
  e.offset = written_ + buf_.size();
  e.external = external;
  e.large = large;
  local_header(e);
  entries_.push_back(std::move(e));
  return entries_.back();
}

void ZipWriter::add_directory(const std::string& name, uint32_t unix_mode) {
  // Stored with no data. The Unix mode fills the high 16 bits of the external attributes and 0x10
  // is the DOS directory bit. open_ stays false, so write refuses data and close_entry has nothing
  // to patch.
  begin_entry(name, 0, (unix_mode << 16) | 0x10, false);
}

void ZipWriter::start_file(const std::string& name, uint32_t unix_mode, bool large, int level) {
  begin_entry(name, 8, unix_mode << 16, large);
  // One deflate stream serves every file: it is rebuilt only when the level changes and is reset
  // otherwise. Negative window bits give raw deflate without the zlib wrapper, as ZIP method 8
  // expects.
  if (!z_ready_ || z_level_ != level) {
    if (z_ready_) deflateEnd(&z_);
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("cannot start the deflate encoder");
    z_ready_ = true;
    z_level_ = level;
  } else {
    deflateReset(&z_);
  }
  open_ = true;
}

void ZipWriter::deflate_out(int flush_mode) {
  Entry& e = entries_.back();
  // Drains deflate through zout_, adding each produced byte to the archive and to csize. Without
  // Z_FINISH, output space left unused means all input was taken; with it, the loop runs until the
  // stream ends.
  for (;;) {
    z_.next_out = zout_.data();
    z_.avail_out = static_cast<uInt>(zout_.size());
    int rc = deflate(&z_, flush_mode);
    if (rc == Z_STREAM_ERROR) throw Error("deflate encoder failed");
    size_t produced = zout_.size() - z_.avail_out;
    put(zout_.data(), produced);
    e.csize += produced;
    if (flush_mode == Z_FINISH) {
      if (rc == Z_STREAM_END) return;
    } else if (z_.avail_out != 0) {
      return;
    }
  }
}

void ZipWriter::write(const uint8_t* data, size_t n) {
  if (!open_) throw Error("invalid Zip archive: no file entry is open");
  Entry& e = entries_.back();
  // The CRC and uncompressed size cover the input as given, before compression.
  e.crc = static_cast<uint32_t>(crc32_z(e.crc, data, n));
  e.usize += n;
  while (n > 0) {
    // avail_in is a 32-bit count, so input is fed in pieces of at most 1 GiB.
    size_t chunk = std::min<size_t>(n, 1u << 30);
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(chunk);
    deflate_out(Z_NO_FLUSH);
    data += chunk;
    n -= chunk;
  }
}

void ZipWriter::close_entry() {
  if (!open_) return;
  // Cleared first, so a second call returns at once even after a throw below.
  open_ = false;
  z_.next_in = nullptr;
  z_.avail_in = 0;
  deflate_out(Z_FINISH);
  Entry& e = entries_.back();
  // Without the large flag the local header has only 32-bit size fields, which cannot record
  // 0xFFFFFFFF bytes or more.
  if (!e.large && (e.usize >= kMax32 || e.csize >= kMax32))
    throw Error("invalid Zip archive: Large file option has not been set");
  // Patch the CRC and sizes into the local header.
  flush();
  // The header must be on disk before it is overwritten. Byte 14 of a local header starts the CRC,
  // followed by the compressed and uncompressed sizes.
  uint8_t fix[12];
  put32_at(fix, e.crc);
  put32_at(fix + 4, e.large ? kMax32 : static_cast<uint32_t>(e.csize));
  put32_at(fix + 8, e.large ? kMax32 : static_cast<uint32_t>(e.usize));
  write_at(fix, sizeof fix, e.offset + 14);
  if (e.large) {
    uint8_t sizes[16];
    put64_at(sizes, e.usize);
    put64_at(sizes + 8, e.csize);
    // The ZIP64 sizes follow the 30 fixed header bytes, the name and the extra field's 4-byte id
    // and length, with usize first.
    write_at(sizes, sizeof sizes, e.offset + 30 + e.name.size() + 4);
  }
}

void ZipWriter::finish() {
  if (finished_) return;
  close_entry();
  uint64_t cd_start = written_ + buf_.size();
  std::vector<uint8_t> h;
  for (const Entry& e : entries_) {
    h.clear();
    std::vector<uint8_t> extra;
    // The extra field holds only the values that reach 0xFFFFFFFF, in the order uncompressed size,
    // compressed size, offset. Two of them give a data length of 16.
    bool big_u = e.usize >= kMax32, big_c = e.csize >= kMax32, big_o = e.offset >= kMax32;
    if (big_u || big_c || big_o) {
      le16(extra, 0x0001);
      le16(extra, static_cast<uint16_t>(8 * (big_u + big_c + big_o)));
      if (big_u) le64(extra, e.usize);
      if (big_c) le64(extra, e.csize);
      if (big_o) le64(extra, e.offset);
    }
    bool z64 = e.large || !extra.empty();
    le32(h, 0x02014b50);
    // Version made by is 3.0 (4.5 with ZIP64), with host 3 in the high byte.
    le16(h, static_cast<uint16_t>((3 << 8) | (z64 ? 45 : 30)));  // made on Unix
    le16(h, z64 ? 45 : 20);
    le16(h, e.flags);
    le16(h, e.method);
    le16(h, dos_time_);
    le16(h, dos_date_);
    le32(h, e.crc);
    le32(h, big_c ? kMax32 : static_cast<uint32_t>(e.csize));
    le32(h, big_u ? kMax32 : static_cast<uint32_t>(e.usize));
    le16(h, static_cast<uint16_t>(e.name.size()));
    le16(h, static_cast<uint16_t>(extra.size()));
    le16(h, 0);  // comment
    le16(h, 0);  // disk
    le16(h, 0);  // internal attributes
    le32(h, e.external);
    le32(h, big_o ? kMax32 : static_cast<uint32_t>(e.offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    put(h.data(), h.size());
  }
  uint64_t cd_end = written_ + buf_.size();
  uint64_t cd_size = cd_end - cd_start;
  uint64_t count = entries_.size();
  // ZIP64 end records are added once the count, directory size or start outgrows the classic 16-
  // and 32-bit fields.
  bool z64 = count >= 0xFFFF || cd_size >= kMax32 || cd_start >= kMax32;
  h.clear();
  if (z64) {
    // The record's size field of 44 counts the bytes after it. The locator that follows points at
    // cd_end, where this record begins, and names one disk.
    le32(h, 0x06064b50);
    le64(h, 44);
    le16(h, (3 << 8) | 45);
    le16(h, 45);
    le32(h, 0);
    le32(h, 0);
    le64(h, count);
    le64(h, count);
    le64(h, cd_size);
    le64(h, cd_start);
    le32(h, 0x07064b50);
    le32(h, 0);
    le64(h, cd_end);
    le32(h, 1);
  }
  le32(h, 0x06054b50);
  le16(h, 0);
  le16(h, 0);
  // The classic record keeps capped values, which send readers to the ZIP64 record.
  le16(h, static_cast<uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  le16(h, static_cast<uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  le32(h, cd_size >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_size));
  le32(h, cd_start >= kMax32 ? kMax32 : static_cast<uint32_t>(cd_start));
  le16(h, 0);
  put(h.data(), h.size());
  flush();
  finished_ = true;
}

}  // namespace quarn::services::archive
