#include "services/archive/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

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

// Where the central directory is, as the end records say.
struct DirectoryEnd {
  uint64_t count = 0;      // members
  uint64_t size = 0;       // bytes of the central directory
  uint64_t offset = 0;     // its offset as written
  uint64_t end_limit = 0;  // where it must end: at the end record, or at the ZIP64 one
  // How far the ZIP64 end record lies past where its locator places it:
  // data put before the archive, whose offsets count from its own start.
  uint64_t zip64_shift = 0;
};

constexpr const char* kZip64Locator = "Invalid ZIP64 end of central directory locator";
constexpr const char* kZip64Record = "Invalid ZIP64 end of central directory record";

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

// The end record lies in the last 64 KiB + 22 bytes; its comment normally
// reaches the end of the file. A record is the archive's only when the bytes
// after it are no archive's headers: one followed by them lies in a
// member's data (a zip stored in a zip) and is never the archive's, whatever
// its comment length claims. Of the others, the one nearest the end whose
// comment reaches the end exactly is taken; failing that, the record nearest
// the end when it is whole, its comment cut short (running past the end) or
// followed by other bytes, as other readers take it.
DirectoryEnd find_directory_end(int fd, uint64_t file_size) {
  if (file_size < 22) invalid("Invalid zip header");
  const uint64_t tail_len = std::min<uint64_t>(file_size, 65535 + 22);
  std::vector<uint8_t> tail(tail_len);
  pread_exact(fd, tail.data(), tail.size(), file_size - tail_len);
  const size_t n = tail.size();
  // One walk back from the end: by the time it reaches a record, it has met
  // the last header signature if there is one after it.
  std::optional<size_t> eocd, last, last_header;
  auto followed_by_headers = [&](size_t i) { return last_header && *last_header >= i + 22; };
  for (size_t i = n - 4 + 1; i-- > 0;) {
    const uint32_t sig = le32(&tail[i]);
    if (!last_header && (sig == kCentralSig || sig == kLocalSig)) last_header = i;
    if (sig != kEndSig) continue;
    if (!last) last = i;
    if (i + 22 <= n && i + 22 + le16(&tail[i + 20]) == n && !followed_by_headers(i)) {
      eocd = i;
      break;
    }
  }
  if (!eocd) {
    if (!last) invalid("Could not find central directory end");
    if (*last + 22 > n) invalid("End of central directory record is cut short");
    if (followed_by_headers(*last)) invalid("Could not find central directory end");
    eocd = last;
  }
  const uint8_t* e = &tail[*eocd];
  const uint64_t eocd_pos = file_size - tail_len + *eocd;
  DirectoryEnd end{le16(e + 10), le32(e + 12), le32(e + 16), eocd_pos};
  read_zip64_end(fd, eocd_pos, end);
  return end;
}

// The extra fields of a central header: the ZIP64 ones fill the fields whose
// 32-bit form is full; answers an Info-ZIP Unicode path that matches the
// stored name.
std::optional<std::string> read_extra_fields(ZipRecord& r, const uint8_t* x, const uint8_t* xend,
                                             std::string_view raw_name) {
  std::optional<std::string> unicode_path;
  while (x + 4 <= xend) {
    uint16_t id = le16(x), len = le16(x + 2);
    const uint8_t* d = x + 4;
    if (d + len > xend) break;
    if (id == 0x0001) {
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
    } else if (id == 0x7075 && len >= 5 && d[0] == 1) {
      uint32_t crc = static_cast<uint32_t>(
          crc32_z(0, reinterpret_cast<const uint8_t*>(raw_name.data()), raw_name.size()));
      if (crc == le32(d + 1)) unicode_path = std::string(reinterpret_cast<const char*>(d + 5), len - 5);
    }
    x = d + len;
  }
  return unicode_path;
}

// A member's name when it is not its stored bytes as they are: UTF-8 when
// its flag says so, else the Unicode path, else ASCII as it is, else code
// page 437.
std::optional<std::string> decoded_name(uint16_t flags, std::string_view raw_name,
                                        const std::optional<std::string>& unicode_path) {
  if (flags & 0x800) {
    if (is_valid_utf8(raw_name)) return std::nullopt;
    return utf8_lossy(raw_name);
  }
  if (unicode_path) return utf8_lossy(*unicode_path);
  if (std::all_of(raw_name.begin(), raw_name.end(), [](char c) { return (c & 0x80) == 0; })) return std::nullopt;
  return cp437_to_utf8(raw_name);
}

struct CentralHeader {
  ZipRecord record;
  size_t length = 0;          // of the whole header
  std::string_view stored_name;  // the name's bytes, in the caller's buffer
  std::optional<std::string> decoded_name;  // when it differs from them
};

// The central header at `h`, of which `available` bytes are there.
CentralHeader read_central_header(const uint8_t* h, size_t available) {
  if (available < 46 || le32(h) != kCentralSig) invalid("Invalid Central Directory header");
  ZipRecord r;
  r.version_made_by = le16(h + 4);
  r.flags = le16(h + 8);
  r.method = le16(h + 10);
  r.dos_time = le16(h + 12);
  r.dos_date = le16(h + 14);
  r.crc32 = le32(h + 16);
  r.compressed_size = le32(h + 20);
  r.size = le32(h + 24);
  size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
  r.external_attributes = le32(h + 38);
  r.header_offset = le32(h + 42);
  const size_t length = 46 + name_len + extra_len + comment_len;
  if (length > available) invalid("Invalid Central Directory header");
  std::string_view raw_name(reinterpret_cast<const char*>(h + 46), name_len);
  const uint8_t* extra = h + 46 + name_len;
  const auto unicode_path = read_extra_fields(r, extra, extra + extra_len, raw_name);
  auto decoded = decoded_name(r.flags, raw_name, unicode_path);
  const std::string_view name = decoded ? std::string_view(*decoded) : raw_name;
  r.dir_name = !name.empty() && (name.back() == '/' || name.back() == '\\');
  return {r, length, raw_name, std::move(decoded)};
}

}  // namespace

namespace {

// The central directory read in pieces as it is walked: what is held at a
// time is one read's worth, or one header when a header is longer, whatever
// size the end record claims.
class DirectoryPieces {
 public:
  DirectoryPieces(int fd, uint64_t start, uint64_t size) : fd_(fd), pos_(start), left_(size) {}

  bool done() const { return begin_ == end_ && left_ == 0; }

  // At least n bytes of the directory from the current place, or all that
  // remain of it: the bytes and how many there are.
  std::pair<const uint8_t*, size_t> want(size_t n) {
    if (end_ - begin_ < n && left_ > 0) refill(n);
    return {buf_.data() + begin_, end_ - begin_};
  }
  void consume(size_t n) { begin_ += n; }

 private:
  static constexpr size_t kPiece = 64 * 1024;

  void refill(size_t n) {
    const size_t held = end_ - begin_;
    if (held > 0 && begin_ > 0) std::memmove(buf_.data(), buf_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    const uint64_t room = static_cast<uint64_t>(std::max(n, kPiece));
    const size_t size = static_cast<size_t>(std::min<uint64_t>(room, held + left_));
    if (buf_.size() < size) buf_.resize(size);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(buf_.size() - end_, left_));
    pread_exact(fd_, buf_.data() + end_, take, pos_);
    pos_ += take;
    left_ -= take;
    end_ += take;
  }

  int fd_;
  uint64_t pos_, left_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

ZipReader::ZipReader(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error(last_os_error_text());
  file_size_ = static_cast<uint64_t>(st.st_size);
  const DirectoryEnd end = find_directory_end(fd, file_size_);

  // The directory ends where the end record (or the ZIP64 one) begins, and
  // its size says where it starts. Data put before the archive (a
  // self-extracting stub) shifts every offset: then the first member's local
  // header must be where its record, shifted, says, and a ZIP64 end record
  // found shifted must be so by as much. Otherwise size and offset disagree
  // (a directory cut short at its start) and the archive is refused before
  // anything more of it is read.
  if (end.size > end.end_limit) invalid("Invalid central directory size or offset");
  const uint64_t base = end.end_limit - end.size;
  if (base < end.offset) invalid("Invalid central directory size or offset");
  const uint64_t shift = base - end.offset;
  if (end.zip64_shift != 0 && end.zip64_shift != shift) invalid(kZip64Record);

  // The directory is read by its size to its end: the count in the end
  // record only says how many members to expect. Writers before ZIP64 kept
  // just the low 16 bits of it, and a damaged one may say anything; the
  // members are what the directory holds. It is read in pieces as it is
  // walked, so that a size the file does not back costs nothing.
  DirectoryPieces cd(fd, base, end.size);
  // Room for the members the end record counts, as far as the directory's
  // size can hold them and no further than a bound: a count the records do
  // not back costs address space at most, never memory.
  const uint64_t expected = std::min<uint64_t>({end.count, end.size / 46, uint64_t{1} << 20});
  records_.reserve(static_cast<size_t>(expected));
  name_starts_.reserve(static_cast<size_t>(expected));
  names_.reserve(static_cast<size_t>(
      std::min<uint64_t>({end.size - std::min(end.size, 46 * expected), 256 * expected, uint64_t{1} << 26})));
  while (!cd.done()) {
    auto [fixed, available] = cd.want(46);
    if (available < 46 || le32(fixed) != kCentralSig) invalid("Invalid Central Directory header");
    const size_t length = 46 + size_t{le16(fixed + 28)} + le16(fixed + 30) + le16(fixed + 32);
    auto [h, held] = cd.want(length);
    auto [r, used, stored, decoded] = read_central_header(h, held);
    // A name no folder can hold is refused here, before any listing repeats
    // it: what the archive costs to list stays near what it stores.
    if ((decoded ? decoded->size() : stored.size()) > kMaxZipNameBytes) {
      throw Error("unsupported Zip archive: File name too long");
    }
    if (r.header_offset > UINT64_MAX - shift) invalid(kOverlap);
    r.header_offset += shift;
    if (records_.empty() && shift != 0 && !local_header_at(fd, r.header_offset)) {
      invalid("Invalid central directory size or offset");
    }
    name_starts_.push_back(names_.size());
    names_.append(stored);
    if (decoded) decoded_names_.emplace(records_.size(), std::move(*decoded));
    cd.consume(used);
    records_.push_back(r);
  }
  // The records by where their local headers are (most often their order).
  order_.resize(records_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  auto earlier = [&](size_t a, size_t b) { return records_[a].header_offset < records_[b].header_offset; };
  if (!std::is_sorted(order_.begin(), order_.end(), earlier)) std::sort(order_.begin(), order_.end(), earlier);
  place_.resize(order_.size());
  for (size_t k = 0; k < order_.size(); ++k) place_[order_[k]] = k;
  bound_member_data(base);
  data_offsets_.assign(records_.size(), 0);
}

// Each member's local header and data must end before the next member's
// header begins, and the last before the central directory: a directory that
// names the same bytes for several members (or its own bytes) would let a
// small file decode to any size.
void ZipReader::bound_member_data(uint64_t directory_start) {
  const std::vector<size_t>& order = order_;
  data_limits_.assign(records_.size(), directory_start);
  for (size_t k = 0; k < order.size(); ++k) {
    const ZipRecord& r = records_[order[k]];
    const uint64_t limit = k + 1 < order.size() ? records_[order[k + 1]].header_offset : directory_start;
    // The least room a member takes: its fixed header and its data.
    if (r.header_offset > limit || limit - r.header_offset < 30 || r.compressed_size > limit - r.header_offset - 30) {
      invalid(kOverlap);
    }
    data_limits_[order[k]] = limit;
  }
}

bool ZipReader::local_header_at(int fd, uint64_t offset) const {
  if (offset > file_size_ || file_size_ - offset < 4) return false;
  uint8_t sig[4];
  ssize_t got = util::pread_all(fd, sig, 4, static_cast<off_t>(offset));
  if (got < 0) throw Error(last_os_error_text());
  return got == 4 && le32(sig) == kLocalSig;
}

namespace {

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

}  // namespace

std::string_view ZipReader::stored_name(size_t i) const {
  const size_t end = i + 1 < name_starts_.size() ? name_starts_[i + 1] : names_.size();
  return std::string_view(names_).substr(name_starts_[i], end - name_starts_[i]);
}

std::string_view ZipReader::name(size_t i) const {
  if (!decoded_names_.empty()) {
    auto it = decoded_names_.find(i);
    if (it != decoded_names_.end()) return it->second;
  }
  return stored_name(i);
}

void ZipReader::check_headers(int fd, std::optional<size_t> through) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Damage found once refuses every member of this archive from then on,
  // those before it included, as a listing refuses the whole archive.
  if (damaged_) throw Damage(damage_);
  const size_t to = through ? place_.at(*through) + 1 : order_.size();
  if (to <= checked_) return;
  read_local_headers(fd, checked_, to);
}

bool ZipReader::all_headers_checked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checked_ == order_.size();
}

// Each member's local header must be where its record says and agree with
// it: the same name, and the same sizes unless they follow the data (a data
// descriptor). A record that points at another member's header, or at
// anything else, refuses the member and every one after it in the file;
// where the data begin is kept, so that opening a member reads nothing more.
// The headers of order_[from, to) are read in file order, 30 bytes and the
// name each, and a header's extra field only where its sizes are there;
// headers close together (small members) share a read. The reads ahead are
// announced to the system, so that headers far apart in a file that is not
// in memory are fetched from the disk together rather than one by one.
// Called with mutex_ held; moves checked_ on to the first damage, or to `to`.
void ZipReader::read_local_headers(int fd, size_t from, size_t to) {
  constexpr uint64_t kNeighbour = 4096, kMostAtOnce = 64 * 1024;
  constexpr size_t kAnnounced = 256;  // reads announced ahead of the one made
  auto header_end = [&](size_t i) {
    return std::min(records_[i].header_offset + 30 + stored_name(i).size(), file_size_);
  };

  // The reads: each from a header to the end of the last neighbour it takes.
  struct Read {
    uint64_t start, end;
    size_t first;  // its first header, in order_
  };
  std::vector<Read> reads;
  for (size_t k = from; k < to; ++k) {
    const size_t i = order_[k];
    const uint64_t offset = records_[i].header_offset;  // before the directory (bound_member_data)
    if (!reads.empty() && header_end(i) <= reads.back().end) continue;
    if (!reads.empty() && offset <= reads.back().end + kNeighbour && header_end(i) - reads.back().start <= kMostAtOnce) {
      reads.back().end = header_end(i);
      continue;
    }
    reads.push_back({offset, header_end(i), k});
  }

  // Where a run of reads met its first failure (in order_), and what it was.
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
        for (; k < next; ++k) check_local_header(fd, order_[k], stored_name(order_[k]), buf.data(), buf_len, read.start);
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
// `buf_start`), against its directory record, and keeps where its data begin.
void ZipReader::check_local_header(int fd, size_t i, std::string_view name, const uint8_t* buf, size_t buf_len,
                                   uint64_t buf_start) {
  const ZipRecord& r = records_[i];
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
  if (data > file_size_ || r.compressed_size > file_size_ - data) {
    invalid("Member data lies beyond the end of the file");
  }
  if (data > data_limits_[i] || r.compressed_size > data_limits_[i] - data) invalid(kOverlap);
  data_offsets_[i] = data;
}

std::unique_ptr<ByteReader> ZipReader::open(int fd, size_t i) {
  const ZipRecord& r = records_.at(i);
  if (r.encrypted()) throw Error("unsupported Zip archive: Password required to decrypt file");
  // An unknown method is only refused when its data are read, so that the
  // other members of the archive stay readable.
  if (!zip_method_supported(r.method)) return std::make_unique<FailingReader>("unsupported Zip archive: Compression method not supported");
  check_headers(fd, i);
  uint64_t data = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data = data_offsets_[i];
  }
  auto src = std::make_unique<FileSource>(fd, data, r.compressed_size,
                                          static_cast<size_t>(std::clamp<uint64_t>(r.compressed_size, 64, 256 * 1024)));
  auto dec = open_zip_method(r.method, std::move(src), r.size);
  return std::make_unique<CrcReader>(std::move(dec), r.crc32);
}

}  // namespace quarn::services::archive
