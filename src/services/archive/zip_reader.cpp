#include "services/archive/zip_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "services/archive/codecs.h"
#include "util/error.h"
#include "util/thread_start.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services::archive {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

// Damage found in the archive's bytes (as against a failure to read them).
class Damage : public Error {
 public:
  using Error::Error;
};

[[noreturn]] void invalid(const std::string& what) { throw Damage("invalid Zip archive: " + what); }

constexpr const char* kOverlap = "Member data overlap another member or the central directory";

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

void pread_exact(int fd, uint8_t* buf, size_t n, uint64_t off) {
  ssize_t r = util::pread_all(fd, buf, n, static_cast<off_t>(off));
  if (r < 0) throw Error(last_os_error_text());
  if (static_cast<size_t>(r) < n) invalid("unexpected end of file");
}

// Checks the CRC-32 of the data once it has all been read.
class CrcReader : public ByteReader {
 public:
  CrcReader(std::unique_ptr<ByteReader> inner, uint32_t expected) : inner_(std::move(inner)), expected_(expected) {}
  size_t read(uint8_t* buf, size_t n) override {
    if (n == 0) return 0;
    size_t r = inner_->read(buf, n);
    if (r == 0) {
      if (!checked_ && crc_ != expected_) invalid("Invalid checksum");
      checked_ = true;
      return 0;
    }
    crc_ = static_cast<uint32_t>(crc32_z(crc_, buf, r));
    return r;
  }

 private:
  std::unique_ptr<ByteReader> inner_;
  uint32_t expected_;
  uint32_t crc_ = 0;
  bool checked_ = false;
};

constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class FailingReader : public ByteReader {
 public:
  explicit FailingReader(std::string text) : text_(std::move(text)) {}
  size_t read(uint8_t*, size_t) override { throw Error(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) out += static_cast<char>(b);
    else append_utf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

std::optional<DosDateTime> decode_dos_time(uint16_t date, uint16_t time) {
  DosDateTime t;
  t.year = static_cast<uint16_t>(1980 + (date >> 9));
  t.month = static_cast<uint8_t>((date >> 5) & 0x0F);
  t.day = static_cast<uint8_t>(date & 0x1F);
  t.hour = static_cast<uint8_t>(time >> 11);
  t.minute = static_cast<uint8_t>((time >> 5) & 0x3F);
  t.second = static_cast<uint8_t>((time & 0x1F) * 2);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.day > kDays[t.month - 1]) return std::nullopt;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.month == 2 && t.day == 29 && !leap) return std::nullopt;
  return t;
}

std::optional<uint32_t> ZipRecord::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  switch (version_made_by >> 8) {
    case 3:  // Unix
      return external_attributes >> 16;
    case 0: {  // MS-DOS and compatible: derive from the attribute bits
      uint32_t mode = (external_attributes & 0x10) ? 0040775 : 0100664;
      if (external_attributes & 0x01) mode &= 0170555;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

bool ZipRecord::is_symlink() const {
  auto mode = unix_mode();
  return mode && (*mode & 0170000) == 0120000;
}

namespace {

// Where the central directory is, as an end record says.
struct DirectoryEnd {
  uint64_t count = 0;      // members
  uint64_t size = 0;       // bytes of the central directory
  uint64_t offset = 0;     // its offset as written
  uint64_t end_limit = 0;  // where it must end: at the end record, or at the ZIP64 one
  // How far the ZIP64 end record lies past where its locator places it:
  // data put before the archive, whose offsets count from its own start.
  uint64_t zip64_shift = 0;
  uint64_t record_at = 0;  // where the end record is

  bool operator==(const DirectoryEnd&) const = default;
};

constexpr const char* kZip64Locator = "Invalid ZIP64 end of central directory locator";
constexpr const char* kZip64Record = "Invalid ZIP64 end of central directory record";
constexpr const char* kPlace = "Invalid central directory size or offset";
constexpr const char* kCentralHeader = "Invalid Central Directory header";

// A ZIP64 locator just before the end record points at the ZIP64 end record,
// whose full-width fields then count. The record lies before the locator:
// an offset anywhere else (past the file, or so large that it wraps) is
// refused before anything is read there. Normally the record ends where the
// locator begins, at the offset the locator gives; data put before the
// archive moves it by its own length, and the record is then the one that
// ends at the locator, as the rest of the archive is found shifted.
void read_zip64_end(int fd, uint64_t eocd_pos, DirectoryEnd& end) {
  if (eocd_pos < 20) return;
  uint8_t loc[20];
  pread_exact(fd, loc, 20, eocd_pos - 20);
  if (le32(loc) != kZip64LocatorSig) return;
  const uint64_t stated = le64(loc + 8);
  const uint64_t locator_pos = eocd_pos - 20;
  if (locator_pos < 56 || stated > locator_pos - 56) invalid(kZip64Locator);
  // A record whose stated length (after its first 12 bytes) reaches the locator.
  auto ends_at_locator = [&](const uint8_t* z, uint64_t pos) {
    return le32(z) == kZip64EndSig && le64(z + 4) == locator_pos - pos - 12;
  };
  uint8_t z[56];
  pread_exact(fd, z, 56, stated);
  uint64_t pos = stated;
  if (!ends_at_locator(z, stated)) {
    const uint64_t adjacent = locator_pos - 56;
    uint8_t y[56];
    if (adjacent != stated) {
      pread_exact(fd, y, 56, adjacent);
      if (ends_at_locator(y, adjacent)) {
        std::memcpy(z, y, sizeof z);
        pos = adjacent;
      }
    }
    if (le32(z) != kZip64EndSig) invalid(kZip64Record);
  }
  end.count = le64(z + 32);
  end.size = le64(z + 40);
  end.offset = le64(z + 48);
  end.end_limit = pos;
  end.zip64_shift = pos - stated;
}

// The end record whose 22 bytes are `e`, found at `at`, with its ZIP64 record.
DirectoryEnd read_end(int fd, const uint8_t* e, uint64_t at) {
  DirectoryEnd end{le16(e + 10), le32(e + 12), le32(e + 16), at, 0, at};
  read_zip64_end(fd, at, end);
  return end;
}

// The extra fields of a central header: the ZIP64 ones fill the fields whose
// 32-bit form is full. With `unicode_path`, also answers there an Info-ZIP
// Unicode path that matches the stored name.
void read_extra_fields(ZipRecord& r, const uint8_t* x, const uint8_t* xend, std::string_view raw_name,
                       std::optional<std::string>* unicode_path) {
  const bool full = r.size == 0xFFFFFFFF || r.compressed_size == 0xFFFFFFFF || r.header_offset == 0xFFFFFFFF;
  if (!full && !unicode_path) return;
  while (x + 4 <= xend) {
    uint16_t id = le16(x), len = le16(x + 2);
    const uint8_t* d = x + 4;
    if (d + len > xend) break;
    if (id == 0x0001 && full) {
      const uint8_t* p = d;
      const uint8_t* end = d + len;
      auto take = [&](uint64_t& field) {
        if (p + 8 > end) invalid("ZIP64 extra data field is too short");
        field = le64(p);
        p += 8;
      };
      if (r.size == 0xFFFFFFFF) take(r.size);
      if (r.compressed_size == 0xFFFFFFFF) take(r.compressed_size);
      if (r.header_offset == 0xFFFFFFFF) take(r.header_offset);
    } else if (id == 0x7075 && unicode_path && len >= 5 && d[0] == 1) {
      uint32_t crc = static_cast<uint32_t>(
          crc32_z(0, reinterpret_cast<const uint8_t*>(raw_name.data()), raw_name.size()));
      if (crc == le32(d + 1)) *unicode_path = std::string(reinterpret_cast<const char*>(d + 5), len - 5);
    }
    x = d + len;
  }
}

// A member's name when it is not its stored bytes as they are: UTF-8 when
// its flag says so, else the Unicode path, else ASCII as it is, else UTF-8
// where the bytes are valid UTF-8 (as the writers of Unix systems store
// names without the flag, and as unzip and bsdtar read them), else code
// page 437.
std::optional<std::string> decoded_name(uint16_t flags, std::string_view raw_name,
                                        const std::optional<std::string>& unicode_path) {
  if (flags & 0x800) {
    if (is_valid_utf8(raw_name)) return std::nullopt;
    return utf8_lossy(raw_name);
  }
  if (unicode_path) return utf8_lossy(*unicode_path);
  if (std::all_of(raw_name.begin(), raw_name.end(), [](char c) { return (c & 0x80) == 0; })) return std::nullopt;
  if (is_valid_utf8(raw_name)) return std::nullopt;
  return cp437_to_utf8(raw_name);
}

std::string_view raw_name_of(const uint8_t* h) { return {reinterpret_cast<const char*>(h + 46), le16(h + 28)}; }
size_t central_length(const uint8_t* h) { return 46 + size_t{le16(h + 28)} + le16(h + 30) + le16(h + 32); }

// The fields of the central header at `h`, all of whose bytes are there
// (its offset as written, not yet shifted; its name's folder test left to
// the caller).
ZipRecord central_fields(const uint8_t* h, std::optional<std::string>* unicode_path = nullptr) {
  ZipRecord r;
  r.version_made_by = le16(h + 4);
  r.flags = le16(h + 8);
  r.method = le16(h + 10);
  r.dos_time = le16(h + 12);
  r.dos_date = le16(h + 14);
  r.crc32 = le32(h + 16);
  r.compressed_size = le32(h + 20);
  r.size = le32(h + 24);
  r.external_attributes = le32(h + 38);
  r.header_offset = le32(h + 42);
  const uint8_t* extra = h + 46 + le16(h + 28);
  read_extra_fields(r, extra, extra + le16(h + 30), raw_name_of(h), unicode_path);
  return r;
}

bool local_header_at(int fd, uint64_t file_size, uint64_t offset) {
  if (offset > file_size || file_size - offset < 4) return false;
  uint8_t sig[4];
  ssize_t got = util::pread_all(fd, sig, 4, static_cast<off_t>(offset));
  if (got < 0) throw Error(last_os_error_text());
  return got == 4 && le32(sig) == kLocalSig;
}

// Why the directory an end record places is not there, or nothing: it ends
// where the record (or the ZIP64 one) begins and starts with a central
// header; when data put before the archive shift it, the first record's
// local header is where the shift puts it, and `shifted_start` is told
// where that is. (Opening the archive checks the same, and more, as it reads
// the directory.)
const char* misplaced(int fd, uint64_t file_size, const DirectoryEnd& end, uint64_t* shifted_start = nullptr) {
  if (end.size > end.end_limit) return kPlace;
  const uint64_t start = end.end_limit - end.size;
  if (start < end.offset) return kPlace;
  const uint64_t shift = start - end.offset;
  if (end.zip64_shift != 0 && end.zip64_shift != shift) return kZip64Record;
  if (end.size == 0) return nullptr;
  if (end.size < 46) return kCentralHeader;
  std::vector<uint8_t> h(46);
  pread_exact(fd, h.data(), h.size(), start);
  if (le32(h.data()) != kCentralSig) return kCentralHeader;
  if (shift == 0) return nullptr;
  uint64_t offset = le32(h.data() + 42);
  if (offset == 0xFFFFFFFF) {
    // Its offset is in the ZIP64 extra field: the header is read to the end
    // of its extra fields, which a name longer than any opened (or extra
    // fields as long) would not leave worth reading.
    const size_t name_len = le16(h.data() + 28), extra_len = le16(h.data() + 30);
    if (name_len > kMaxZipNameBytes || extra_len > kMaxZipNameBytes || 46 + name_len + extra_len > end.size) {
      return kCentralHeader;
    }
    h.resize(46 + name_len + extra_len);
    pread_exact(fd, h.data(), h.size(), start);
    try {
      offset = central_fields(h.data()).header_offset;
    } catch (const Damage&) {
      return kCentralHeader;
    }
  }
  if (offset > UINT64_MAX - shift || !local_header_at(fd, file_size, offset + shift)) return kPlace;
  if (shifted_start) *shifted_start = offset + shift;
  return nullptr;
}

// The sizes a local header gives: its 32-bit fields, or for those that are
// full, the ZIP64 extra field's (which in a local header holds both sizes).
// False when a full field has no value there.
bool local_sizes(const uint8_t* h, const uint8_t* extra, size_t extra_len, uint64_t& csize, uint64_t& size) {
  csize = le32(h + 18);
  size = le32(h + 22);
  if (csize != 0xFFFFFFFF && size != 0xFFFFFFFF) return true;
  for (const uint8_t *x = extra, *xend = extra + extra_len; x + 4 <= xend;) {
    const uint16_t id = le16(x), len = le16(x + 2);
    const uint8_t* d = x + 4;
    if (len > xend - d) return false;
    if (id == 0x0001) {
      if (len >= 16) {
        if (size == 0xFFFFFFFF) size = le64(d);
        if (csize == 0xFFFFFFFF) csize = le64(d + 8);
        return true;
      }
      if (len < 8 || (size == 0xFFFFFFFF && csize == 0xFFFFFFFF)) return false;
      (size == 0xFFFFFFFF ? size : csize) = le64(d);
      return true;
    }
    x = d + len;
  }
  return false;
}

// Where the stored block of a raw deflate stream, whose first `n` bytes
// are at `p`, ends (counted from `p`) when its data hold byte n of the
// stream: that byte and those after it to that end are kept there as they
// are. None when byte n lies in a block header or a compressed block, past
// the stream's end, or after damage. Only the n bytes given are read: each
// block is decoded up to the next, whose header says where it is stored.
std::optional<uint64_t> stored_block_end(const uint8_t* p, size_t n) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = const_cast<uint8_t*>(p);
  z.avail_in = static_cast<uInt>(n);
  std::vector<uint8_t> out(64 * 1024);
  for (uint64_t bit = 0;;) {  // where a block's header begins
    if (bit + 3 > uint64_t{n} * 8) return std::nullopt;
    const size_t at = static_cast<size_t>(bit / 8);
    const unsigned kind = ((p[at] | (at + 1 < n ? p[at + 1] << 8 : 0)) >> (bit % 8 + 1)) & 3;
    if (kind == 0) {
      const uint64_t len_at = (bit + 3 + 7) / 8, data = len_at + 4;
      if (data > n) return std::nullopt;
      const uint16_t len = le16(p + len_at);
      if (le16(p + len_at + 2) != static_cast<uint16_t>(~len)) return std::nullopt;
      if (data + len > n) return data + len;
    }
    // Decoded to its end: the next block's header follows.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_BLOCK);
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (rc != Z_OK) return std::nullopt;  // the end of the stream, or damage
      if (z.avail_in == 0 && z.avail_out != 0 && !(z.data_type & 128)) return std::nullopt;  // byte n is in this block
    } while (!(z.data_type & 128));
    if (z.data_type & 64) return std::nullopt;  // that was the last block
    bit = uint64_t{z.total_in} * 8 - (z.data_type & 7);
  }
}

// Whether the bytes [archive_start, at + 22) lie verbatim in the data of a
// member before them whose directory no longer tells it (a zip kept in a
// zip, the file cut short after it): a stored member, or a deflated one
// whose stream keeps them in a stored block. Its local header lies at most
// kReach before them. The bytes before them are read back in growing
// pieces and the headers in each looked at nearest first, so that reading
// stops where the member is found. A deflated member is decoded up to
// archive_start only, and those looked at decode no more than a few times
// kReach in all.
bool in_member_before(int fd, uint64_t archive_start, uint64_t at) {
  constexpr uint64_t kLongestHeader = 30 + 2 * 65535, kReach = kLongestHeader + (uint64_t{1} << 20);
  if (archive_start > at) return false;
  const uint64_t reach = std::min(archive_start, kReach);
  uint64_t decode_left = 4 * kReach;
  std::vector<uint8_t> w;  // the bytes [archive_start - w.size(), archive_start)
  for (uint64_t want = std::min<uint64_t>(reach, 64 * 1024); w.size() < reach; want = std::min(reach, want * 4)) {
    const size_t fresh = static_cast<size_t>(want) - w.size();
    w.insert(w.begin(), fresh, 0);
    pread_exact(fd, w.data(), fresh, archive_start - want);
    // The headers that begin in the fresh bytes, nearest first.
    for (size_t j = std::min(fresh, w.size() >= 3 ? w.size() - 3 : 0); j-- > 0;) {
      if (le32(&w[j]) != kLocalSig || w.size() - j < 30) continue;
      const uint8_t* h = &w[j];
      const size_t name_len = le16(h + 26), extra_len = le16(h + 28);
      if (w.size() - j - 30 < name_len + extra_len) continue;  // its data begin after archive_start
      const size_t data = j + 30 + name_len + extra_len;
      const size_t len = w.size() - data;  // of its data, up to archive_start
      uint64_t csize = 0, size = 0;
      const bool sized = local_sizes(h, h + 30 + name_len, extra_len, csize, size);
      switch (le16(h + 8)) {
        case kStored:
          if (sized && csize >= len + (at + 22 - archive_start)) return true;
          break;
        case kDeflate: {
          const bool sizes_after = (le16(h + 6) & 0x08) != 0;  // in a data descriptor: 0 here
          if (sized && !sizes_after && csize <= len) break;  // its data end before them
          if (len > decode_left) return false;
          decode_left -= len;
          const auto stored_end = stored_block_end(w.data() + data, len);
          if (stored_end && *stored_end >= len + (at + 22 - archive_start)) return true;
          break;
        }
        default:
          break;
      }
    }
  }
  return false;
}

// The bytes [begin, end) of the file that a member's data take, as the
// central header at `tail[j]` and the local header it names say, when both
// are whole and agree on the name (offsets read as written: an enclosing
// archive with nothing before it).
std::optional<std::pair<uint64_t, uint64_t>> member_span(int fd, uint64_t file_size, const std::vector<uint8_t>& tail,
                                                         size_t j) {
  const uint8_t* h = tail.data() + j;
  if (tail.size() - j < 46 || central_length(h) > tail.size() - j) return std::nullopt;
  ZipRecord r;
  try {
    r = central_fields(h);
  } catch (const Damage&) {
    return std::nullopt;
  }
  const std::string_view name = raw_name_of(h);
  if (r.header_offset > file_size || file_size - r.header_offset < 30 + name.size()) return std::nullopt;
  std::vector<uint8_t> local(30 + name.size());
  pread_exact(fd, local.data(), local.size(), r.header_offset);
  if (le32(local.data()) != kLocalSig || le16(local.data() + 26) != name.size() ||
      std::memcmp(local.data() + 30, name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  const uint64_t data = r.header_offset + 30 + name.size() + le16(local.data() + 28);
  if (r.compressed_size > UINT64_MAX - data) return std::nullopt;
  return std::make_pair(data, data + r.compressed_size);
}

// The archive's end record. It lies in the last 64 KiB + 22 bytes, and it is
// the record nearest the end of the file, with these exceptions. One inside
// a member's data (a zip kept in a zip), as a central header after it says
// or, where none is left, the member's local header, is never the
// archive's. Where a record's comment reaches the end of
// the file exactly, the records whose comment does not are passed over:
// text in that comment, or an archive before this one. A comment is free
// text, so the nearest record is also passed over where it lies inside the
// comment of the record before it and has no directory where it says, nor
// claims one that holds that record (a record whose directory would begin at
// or before the other is that archive's, damaged). Otherwise an earlier
// record never stands in for a later one whose directory is damaged, nor for
// one cut short by the end of the file: the archive is refused with its own
// damage, told as its directory is read.
DirectoryEnd find_directory_end(int fd, uint64_t file_size) {
  if (file_size < 22) invalid("Invalid zip header");
  const uint64_t tail_len = std::min<uint64_t>(file_size, 65535 + 22);
  const uint64_t tail_at = file_size - tail_len;
  std::vector<uint8_t> tail(tail_len);
  pread_exact(fd, tail.data(), tail.size(), tail_at);
  const size_t n = tail.size();

  // The end record signatures, nearest the end first.
  std::vector<size_t> records;
  for (size_t i = n - 4 + 1; i-- > 0;)
    if (le32(&tail[i]) == kEndSig) records.push_back(i);
  if (records.empty()) invalid("Could not find central directory end");

  // The members' data that the central headers after a place claim, met
  // walking back from the end: each header is read once, however many
  // records lie before it.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  size_t unread = n;  // central headers before this place are still to be read
  auto in_member_data = [&](size_t i) {
    for (; unread > i + 22; --unread) {
      const size_t j = unread - 1;
      if (j + 4 <= n && le32(&tail[j]) == kCentralSig)
        if (auto span = member_span(fd, file_size, tail, j)) spans.push_back(*span);
    }
    const uint64_t at = tail_at + i;
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.first <= at && at + 22 <= s.second; });
  };
  auto whole = [&](size_t i) { return i + 22 <= n; };
  auto comment_end = [&](size_t i) { return i + 22 + le16(&tail[i + 20]); };
  auto reaches_the_end = [&](size_t i) { return comment_end(i) == n; };
  constexpr const char* kCutShort = "End of central directory record is cut short";

  std::vector<size_t> candidates;  // nearest the end first
  bool any_reaches = false;
  for (size_t i : records) {
    if (!whole(i) || in_member_data(i)) continue;
    candidates.push_back(i);
    any_reaches = any_reaches || reaches_the_end(i);
  }
  if (any_reaches) std::erase_if(candidates, [&](size_t i) { return !reaches_the_end(i); });
  const bool cut = !whole(records.front());
  if (candidates.empty()) invalid(cut ? kCutShort : "Could not find central directory end");
  if (cut && comment_end(candidates.front()) <= records.front()) invalid(kCutShort);

  for (size_t k = 0; k < candidates.size();) {
    const size_t x = candidates[k];
    std::optional<DirectoryEnd> end;
    std::exception_ptr unreadable;
    try {
      end = read_end(fd, &tail[x], tail_at + x);
    } catch (const Damage&) {
      unreadable = std::current_exception();
    }
    uint64_t shifted_start = 0;
    if (end && misplaced(fd, file_size, *end, &shifted_start) == nullptr) {
      if (shifted_start == 0 || !in_member_before(fd, shifted_start, tail_at + x)) return *end;
      // A zip kept verbatim in a member: never the archive's, nor text of it.
      candidates.erase(candidates.begin() + static_cast<ptrdiff_t>(k));
      continue;
    }
    if (k + 1 < candidates.size()) {
      const size_t y = candidates[k + 1];
      // Where the directory it claims would begin, as its own fields say.
      const uint64_t limit = end ? end->end_limit : tail_at + x;
      const uint64_t size = end ? end->size : le32(&tail[x + 12]);
      const bool claims_y = size <= limit && limit - size <= tail_at + y;
      if (comment_end(y) > x && !claims_y) {
        ++k;
        continue;
      }
    }
    if (unreadable) std::rethrow_exception(unreadable);
    return *end;  // its damage is told as its directory is read
  }
  invalid(cut ? kCutShort : "Could not find central directory end");
}

// Reads n bytes at `offset`: a large read by a few threads at once, each
// over its own part, so that the fresh memory it fills is faulted in on
// several processors. A part no thread can be had for is read here.
void pread_parts(int fd, uint8_t* buf, size_t n, uint64_t offset) {
  constexpr size_t kPart = size_t{2} << 20, kMostThreads = 8;
  const size_t parts = std::min({kMostThreads, std::max<size_t>(1, n / kPart),
                                 static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()))});
  std::vector<std::exception_ptr> errors(parts);
  auto part = [&](size_t p) {
    try {
      const size_t a = n / parts * p, b = p + 1 < parts ? n / parts * (p + 1) : n;
      pread_exact(fd, buf + a, b - a, offset + a);
    } catch (...) {
      errors[p] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(parts - 1);
  for (size_t p = 1; p < parts; ++p)
    if (!util::try_add_thread(workers, part, p)) part(p);
  part(0);
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Anonymous mappings that directories no longer need, kept up to a bound
// for the next directory read: memory the system has already given the
// process is filled again at no cost, where each fresh page costs a fault
// (and in a virtual machine a good deal more). Never destroyed: a directory
// may be dropped while the process ends.
class SpareMappings {
 public:
  static SpareMappings& get() {
    static SpareMappings* spares = new SpareMappings;
    return *spares;
  }

  // The smallest spare that holds n bytes, unless it is much larger.
  std::pair<uint8_t*, size_t> take(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it)
      if (it->second >= n && it->second <= 2 * n + kHuge && (best == spares_.end() || it->second < best->second)) best = it;
    if (best == spares_.end()) return {nullptr, 0};
    const auto spare = *best;
    spares_.erase(best);
    held_ -= spare.second;
    return spare;
  }

  // Keeps a mapping no longer needed, the oldest unmapped beyond the bound.
  void give(uint8_t* data, size_t capacity) {
    if (capacity < kHuge || capacity > kMostHeld) {
      ::munmap(data, capacity);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    spares_.emplace_back(data, capacity);
    held_ += capacity;
    while (held_ > kMostHeld) {
      ::munmap(spares_.front().first, spares_.front().second);
      held_ -= spares_.front().second;
      spares_.erase(spares_.begin());
    }
  }

  static constexpr size_t kHuge = size_t{2} << 20;  // a huge page
  static constexpr size_t kMostHeld = size_t{128} << 20;

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint8_t*, size_t>> spares_;  // oldest first
  size_t held_ = 0;
};

// Memory for a directory: an anonymous mapping that grows in place, or moves
// without copying when it must, backed by huge pages where the system gives
// them (a large directory read into it costs a few page faults, not one per
// page), and reused from the spares. What it holds at first is not zeroed.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) SpareMappings::get().give(data_, capacity_);
  }

  uint8_t* data() const { return data_; }

  // Room for at least n bytes; what it holds is kept.
  void reserve(size_t n) {
    if (n <= capacity_) return;
    constexpr size_t kPage = 4096, kHuge = SpareMappings::kHuge;
    const size_t more = std::max(n, capacity_ * 2);
    const size_t want = more < kHuge ? (more + kPage - 1) / kPage * kPage : (more + kHuge - 1) / kHuge * kHuge;
    void* p = nullptr;
    if (data_ == nullptr) {
      std::tie(data_, capacity_) = SpareMappings::get().take(want);
      if (data_ != nullptr) return;
      p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    } else {
      p = ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    capacity_ = want;
    if (capacity_ >= kHuge) ::madvise(data_, capacity_, MADV_HUGEPAGE);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

// A directory as it was read: its bytes as stored, where each record begins
// in them, and what reading them found. Shared by the readers of one
// directory and never changed.
struct ZipReader::Directory {
  uint64_t file_size = 0;
  DirectoryEnd end;    // the end record it was found by
  uint64_t start = 0;  // where it begins in the file
  uint64_t shift = 0;  // bytes put before the archive
  size_t count = 0;
  Mapping bytes;   // end.size bytes, the directory as stored
  // Where each record begins in `bytes`: count offsets of 4 bytes, or of 8
  // for a directory of 4 GiB or more.
  Mapping starts;
  bool wide = false;
  // The decoded names that differ from their stored bytes, by record.
  std::unordered_map<size_t, std::string> decoded_names;
  // The records by where their local headers are, and each one's place
  // there; both empty when that is the directory's own order (most often).
  std::vector<size_t> order, place;

  void read(int fd);

  const uint8_t* header(size_t i) const {
    return bytes.data() + (wide ? reinterpret_cast<const uint64_t*>(starts.data())[i]
                                : reinterpret_cast<const uint32_t*>(starts.data())[i]);
  }
  std::string_view stored_name(size_t i) const { return raw_name_of(header(i)); }
  std::string_view name(size_t i) const {
    if (!decoded_names.empty()) {
      auto it = decoded_names.find(i);
      if (it != decoded_names.end()) return it->second;
    }
    return stored_name(i);
  }
  ZipRecord record(size_t i) const {
    ZipRecord r = central_fields(header(i));
    r.header_offset += shift;
    const std::string_view n = name(i);
    r.dir_name = !n.empty() && (n.back() == '/' || n.back() == '\\');
    return r;
  }
  uint64_t header_offset(size_t i) const { return central_fields(header(i)).header_offset + shift; }
  size_t in_file_order(size_t k) const { return order.empty() ? k : order[k]; }
  size_t place_of(size_t i) const { return place.empty() ? i : place[i]; }
  // Where member i's header and data must end: where the next member's
  // header is in the file, or where the directory begins.
  uint64_t data_limit(size_t i) const {
    const size_t next = place_of(i) + 1;
    return next < count ? header_offset(in_file_order(next)) : start;
  }
};

// The extra field length of each member's local header, once checked.
struct ZipReader::ExtraLengths {
  explicit ExtraLengths(size_t count) { lengths.reserve(count * sizeof(uint16_t)); }
  uint16_t& operator[](size_t i) { return reinterpret_cast<uint16_t*>(lengths.data())[i]; }
  Mapping lengths;
};

namespace {

// Whether a member at `offset` taking `compressed_size` bytes of data fits
// before `limit`, its fixed header counted.
bool fits(uint64_t offset, uint64_t compressed_size, uint64_t limit) {
  return offset <= limit && limit - offset >= 30 && compressed_size <= limit - offset - 30;
}

}  // namespace

// The directory ends where the end record (or the ZIP64 one) begins, and its
// size says where it starts. Data put before the archive (a self-extracting
// stub) shifts every offset: then the first member's local header must be
// where its record, shifted, says, and a ZIP64 end record found shifted must
// be so by as much. Otherwise size and offset disagree (a directory cut short
// at its start) and the archive is refused before anything more of it is
// read.
//
// The directory is read by its size to its end: the count in the end record
// only says how many members to expect. Writers before ZIP64 kept just the
// low 16 bits of it, and a damaged one may say anything; the members are what
// the directory holds. It is read in pieces, each twice the one before, as
// its records are walked, so that a size the file does not back costs little
// more than the records that back it.
//
// Each member's local header and data must end before the next member's
// header begins, and the last before the central directory: a directory that
// names the same bytes for several members (or its own bytes) would let a
// small file decode to any size. That is told once the whole directory has
// been read.
void ZipReader::Directory::read(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
  file_size = static_cast<uint64_t>(st.st_size);
  end = find_directory_end(fd, file_size);
  if (end.size > end.end_limit) invalid(kPlace);
  start = end.end_limit - end.size;
  if (start < end.offset) invalid(kPlace);
  shift = start - end.offset;
  if (end.zip64_shift != 0 && end.zip64_shift != shift) invalid(kZip64Record);

  constexpr uint64_t kFirstPiece = 256 * 1024, kRoomAtOnce = uint64_t{1} << 30;
  bytes.reserve(static_cast<size_t>(std::min(end.size, kRoomAtOnce)));  // address space: pieces grow in it
  uint64_t held = 0;
  auto hold = [&](uint64_t upto) {
    if (upto <= held) return;
    const uint64_t want = std::min(end.size, std::max({upto, held * 2, kFirstPiece}));
    bytes.reserve(static_cast<size_t>(want));
    pread_parts(fd, bytes.data() + held, static_cast<size_t>(want - held), start + held);
    held = want;
  };
  // Room for the records the end record counts, as far as the directory's
  // size can hold them and no further than a bound: a count the records do
  // not back costs address space at most, never memory.
  size_t room = static_cast<size_t>(std::min<uint64_t>({end.count, end.size / 46, uint64_t{1} << 20}));
  wide = end.size > UINT32_MAX;
  const size_t width = wide ? sizeof(uint64_t) : sizeof(uint32_t);
  room = std::max<size_t>(room, 1);
  starts.reserve(room * width);

  bool in_order = true, overlap = false;
  uint64_t last_offset = 0, last_size = 0;
  for (uint64_t pos = 0; pos < end.size;) {
    if (end.size - pos < 46) invalid(kCentralHeader);
    hold(pos + 46);
    if (le32(bytes.data() + pos) != kCentralSig) invalid(kCentralHeader);
    const size_t length = central_length(bytes.data() + pos);
    if (length > end.size - pos) invalid(kCentralHeader);
    hold(pos + length);
    const uint8_t* h = bytes.data() + pos;
    std::optional<std::string> unicode_path;
    ZipRecord r = central_fields(h, &unicode_path);
    const std::string_view stored = raw_name_of(h);
    auto decoded = decoded_name(r.flags, stored, unicode_path);
    // A name no folder can hold is refused here, before any listing repeats
    // it: what the archive costs to list stays near what it stores.
    if ((decoded ? decoded->size() : stored.size()) > kMaxZipNameBytes) {
      throw Error("unsupported Zip archive: File name too long");
    }
    if (r.header_offset > UINT64_MAX - shift) invalid(kOverlap);
    r.header_offset += shift;
    if (count == 0 && shift != 0 && !local_header_at(fd, file_size, r.header_offset)) invalid(kPlace);
    if (decoded) decoded_names.emplace(count, std::move(*decoded));
    if (count == room) {
      room *= 2;
      starts.reserve(room * width);
    }
    if (wide) reinterpret_cast<uint64_t*>(starts.data())[count] = pos;
    else reinterpret_cast<uint32_t*>(starts.data())[count] = static_cast<uint32_t>(pos);
    // While the headers come in directory order, each member's room is known
    // once the next one's header is.
    if (count > 0 && in_order) {
      if (r.header_offset < last_offset) in_order = false;
      else if (!fits(last_offset, last_size, r.header_offset)) overlap = true;
    }
    last_offset = r.header_offset;
    last_size = r.compressed_size;
    ++count;
    pos += length;
  }
  if (in_order) {
    if (count > 0 && !fits(last_offset, last_size, start)) overlap = true;
  } else {
    // The records by where their local headers are.
    std::vector<uint64_t> offsets(count);
    for (size_t i = 0; i < count; ++i) offsets[i] = header_offset(i);
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
    place.resize(count);
    for (size_t k = 0; k < count; ++k) place[order[k]] = k;
    for (size_t k = 0; k < count && !overlap; ++k) {
      const size_t i = order[k];
      const uint64_t limit = k + 1 < count ? offsets[order[k + 1]] : start;
      if (!fits(offsets[i], central_fields(header(i)).compressed_size, limit)) overlap = true;
    }
  }
  if (overlap) invalid(kOverlap);
}

ZipReader::ZipReader(int fd) {
  auto dir = std::make_shared<Directory>();
  dir->read(fd);
  dir_ = std::move(dir);
}

ZipReader::ZipReader(std::shared_ptr<const Directory> dir) : dir_(std::move(dir)) {}

ZipReader::~ZipReader() = default;

size_t ZipReader::size() const { return dir_->count; }
ZipRecord ZipReader::record(size_t i) const { return dir_->record(i); }
bool ZipReader::encrypted(size_t i) const { return (le16(dir_->header(i) + 8) & 1) != 0; }
std::string_view ZipReader::name(size_t i) const { return dir_->name(i); }

bool ZipReader::holds_this_directory(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
  if (static_cast<uint64_t>(st.st_size) != dir_->file_size) return false;
  try {
    if (!(find_directory_end(fd, dir_->file_size) == dir_->end)) return false;
  } catch (const Damage&) {
    return false;
  }
  const uint64_t size = dir_->end.size;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  for (uint64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
    const ssize_t got = util::pread_all(fd, piece.data(), want, static_cast<off_t>(dir_->start + done));
    if (got < 0) throw Error(last_os_error_text());
    if (static_cast<size_t>(got) != want || std::memcmp(piece.data(), dir_->bytes.data() + done, want) != 0) return false;
    done += want;
  }
  return true;
}

std::shared_ptr<ZipReader> ZipReader::with_headers_unchecked() const {
  return std::shared_ptr<ZipReader>(new ZipReader(dir_));
}

void ZipReader::check_headers(int fd, std::optional<size_t> through) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Damage found once refuses every member of this archive from then on,
  // those before it included, as a listing refuses the whole archive.
  if (damaged_) throw Damage(damage_);
  if (through && *through >= dir_->count) throw std::out_of_range("zip member index");
  const size_t to = through ? dir_->place_of(*through) + 1 : dir_->count;
  if (to <= checked_) return;
  if (!local_extra_) local_extra_ = std::make_unique<ExtraLengths>(dir_->count);
  read_local_headers(fd, checked_, to);
}

bool ZipReader::all_headers_checked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checked_ == dir_->count;
}

// Each member's local header must be where its record says and agree with
// it: the same name, and the same sizes unless they follow the data (a data
// descriptor). A record that points at another member's header, or at
// anything else, refuses the member and every one after it in the file;
// where the data begin is kept, so that opening a member reads nothing more.
// The headers of the members [from, to) in file order are read in that
// order, 30 bytes and the name each, and a header's extra field only where
// its sizes are there; headers close together (small members) share a read.
// The reads ahead are announced to the system, so that headers far apart in
// a file that is not in memory are fetched from the disk together rather
// than one by one. Called with mutex_ held; moves checked_ on to the first
// damage, or to `to`.
void ZipReader::read_local_headers(int fd, size_t from, size_t to) {
  constexpr uint64_t kNeighbour = 4096, kMostAtOnce = 64 * 1024;
  constexpr size_t kAnnounced = 256;  // reads announced ahead of the one made
  const Directory& dir = *dir_;

  // The reads: each from a header to the end of the last neighbour it takes.
  struct Read {
    uint64_t start, end;
    size_t first;  // its first header, in file order
  };
  std::vector<Read> reads;
  for (size_t k = from; k < to; ++k) {
    const size_t i = dir.in_file_order(k);
    const uint64_t offset = dir.header_offset(i);  // before the directory (bounded when it was read)
    const uint64_t header_end = std::min(offset + 30 + dir.stored_name(i).size(), dir.file_size);
    if (!reads.empty() && header_end <= reads.back().end) continue;
    if (!reads.empty() && offset <= reads.back().end + kNeighbour && header_end - reads.back().start <= kMostAtOnce) {
      reads.back().end = header_end;
      continue;
    }
    reads.push_back({offset, header_end, k});
  }

  // Where a run of reads met its first failure (in file order), and what it was.
  struct Failure {
    size_t at = SIZE_MAX;
    std::exception_ptr error;
  };
  // Reads [first, last) of `reads`, each announced ahead of where it is made.
  auto read_run = [&](size_t first, size_t last, Failure& failure) {
    size_t k = first < last ? reads[first].first : to;
    try {
      std::vector<uint8_t> buf;
      size_t announced = first;
      for (size_t n = first; n < last; ++n) {
        for (; announced < last && announced < n + kAnnounced; ++announced) {
          const Read& a = reads[announced];
          ::posix_fadvise(fd, static_cast<off_t>(a.start), static_cast<off_t>(a.end - a.start), POSIX_FADV_WILLNEED);
        }
        const Read& read = reads[n];
        k = read.first;
        buf.resize(static_cast<size_t>(read.end - read.start));
        const ssize_t got = util::pread_all(fd, buf.data(), buf.size(), static_cast<off_t>(read.start));
        if (got < 0) throw Error(last_os_error_text());
        const size_t buf_len = static_cast<size_t>(got);
        const size_t next = n + 1 < reads.size() ? reads[n + 1].first : to;
        for (; k < next; ++k) check_local_header(fd, dir.in_file_order(k), buf.data(), buf_len, read.start);
      }
    } catch (...) {
      failure = {k, std::current_exception()};
    }
  };

  // Headers far apart cost a system call each even when the file is in
  // memory, and one waits for the disk at a time when it is not: many runs
  // are read by a few threads, each over its own stretch of the file. The
  // failure reported is the first in file order, as one reader would have
  // met it, and every header before it has been checked.
  constexpr size_t kRunsPerThread = 128, kMostThreads = 4;
  const size_t threads = std::max<size_t>(1, std::min({kMostThreads, reads.size() / kRunsPerThread,
                                                       static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()))}));
  std::vector<Failure> failures(threads);
  auto stretch = [&](size_t t) {
    read_run(reads.size() * t / threads, reads.size() * (t + 1) / threads, failures[t]);
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (size_t t = 1; t < threads; ++t) {
    if (!util::try_add_thread(workers, stretch, t)) stretch(t);  // no thread to be had: read that stretch here
  }
  stretch(0);
  for (std::thread& w : workers) w.join();
  for (const Failure& f : failures) {
    if (!f.error) continue;
    checked_ = f.at;
    try {
      std::rethrow_exception(f.error);
    } catch (const Damage& e) {
      // Damage stays what it is; a failed read may go better next time.
      damaged_ = true;
      damage_ = e.text();
      throw;
    }
  }
  checked_ = to;
}

// Checks member i's local header, held in `buf` (read from file offset
// `buf_start`), against its directory record, and keeps the length of its
// extra field, which says where its data begin.
void ZipReader::check_local_header(int fd, size_t i, const uint8_t* buf, size_t buf_len, uint64_t buf_start) {
  const Directory& dir = *dir_;
  const ZipRecord r = dir.record(i);
  const std::string_view name = dir.stored_name(i);
  const uint64_t offset = r.header_offset;
  const uint8_t* h = buf + (offset - buf_start);
  const size_t held = buf_len - std::min<size_t>(buf_len, static_cast<size_t>(offset - buf_start));
  if (held < 4 || le32(h) != kLocalSig) invalid("Invalid local file header");
  if (held < 30) invalid("unexpected end of file");
  const size_t name_len = le16(h + 26), extra_len = le16(h + 28);
  constexpr const char* kDisagree = "Local file header does not match the central directory";
  if (name_len != name.size()) invalid(kDisagree);
  if (held < 30 + name_len) invalid("unexpected end of file");
  if (std::memcmp(h + 30, name.data(), name_len) != 0) invalid(kDisagree);
  if (!(le16(h + 6) & 0x08)) {
    std::vector<uint8_t> extra;
    const uint8_t* x = h + 30 + name_len;
    if ((le32(h + 18) == 0xFFFFFFFF || le32(h + 22) == 0xFFFFFFFF) && held < 30 + name_len + extra_len) {
      extra.resize(extra_len);
      pread_exact(fd, extra.data(), extra_len, offset + 30 + name_len);
      x = extra.data();
    }
    uint64_t csize = 0, size = 0;
    if (!local_sizes(h, x, extra_len, csize, size) || csize != r.compressed_size || size != r.size) {
      invalid(kDisagree);
    }
  }
  const uint64_t data = offset + 30 + name_len + extra_len;
  if (data > dir.file_size || r.compressed_size > dir.file_size - data) {
    invalid("Member data lies beyond the end of the file");
  }
  const uint64_t limit = dir.data_limit(i);
  if (data > limit || r.compressed_size > limit - data) invalid(kOverlap);
  (*local_extra_)[i] = static_cast<uint16_t>(extra_len);
}

std::unique_ptr<ByteReader> ZipReader::open(int fd, size_t i) {
  if (i >= dir_->count) throw std::out_of_range("zip member index");
  const ZipRecord r = dir_->record(i);
  if (r.encrypted()) throw Error("unsupported Zip archive: Password required to decrypt file");
  // An unknown method is only refused when its data are read, so that the
  // other members of the archive stay readable.
  if (!zip_method_supported(r.method)) return std::make_unique<FailingReader>("unsupported Zip archive: Compression method not supported");
  check_headers(fd, i);
  uint64_t data = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data = r.header_offset + 30 + dir_->stored_name(i).size() + (*local_extra_)[i];
  }
  auto src = std::make_unique<FileSource>(fd, data, r.compressed_size,
                                          static_cast<size_t>(std::clamp<uint64_t>(r.compressed_size, 64, 256 * 1024)));
  auto dec = open_zip_method(r.method, std::move(src), r.size);
  return std::make_unique<CrcReader>(std::move(dec), r.crc32);
}

}  // namespace quarn::services::archive
