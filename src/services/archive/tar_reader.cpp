/*
 * Walks a tar stream header by header. next() first drops whatever remains of the previous member,
 * then reads 512-byte headers, verifies each checksum, folds GNU long-name, long-link and pax 'x'
 * headers into the member that follows, and returns that member with its data left in the stream.
 * The data are read through Data, which draws on read_stored and its left_ count; left_ plus
 * padding_ is what the next call to next() skips. For sparse members start_sparse installs a
 * checked region map, and Data then yields zeros for holes and stored bytes for regions, tracking
 * the real-file position in pos_.
 */
#include "services/archive/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::archive {

namespace {

// Tar headers and data are laid out in 512-byte blocks.
constexpr size_t kBlock = 512;
// Long names and pax headers are held in memory: keep them bounded.
constexpr uint64_t kMaxExtensionSize = 1 << 20;

// Text of a fixed-width field up to its first NUL, or the full width when it has none.
std::string field_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// An octal numeric field (leading blanks, digits, then blank or NUL), or the
// GNU base-256 form when the first byte has its high bit set.
std::optional<uint64_t> numeric_field(const uint8_t* p, size_t n) {
  // Base-256: the low 6 bits of the first byte and all later bytes form a big-endian number; the
  // check before each shift rejects a value that would pass 64 bits.
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return std::nullopt;  // negative
    uint64_t v = p[0] & 0x3F;
    for (size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  // An all-blank field counts as 0.
  if (i == n) return 0;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    // Before each shift by 3, a value already using its top 3 bits is rejected; the field "0000644
    // " gives 420.
    if (v >> 61) return std::nullopt;
    v = (v << 3) | uint64_t(p[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  // Only blanks and NULs may follow the digits; "12x" is rejected.
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return std::nullopt;
  return v;
}

// A decimal number that fits in 64 bits.
std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    // Before each digit a value above (UINT64_MAX - 9) / 10 is rejected, so v * 10 + digit cannot
    // wrap; signs and spaces are rejected too.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

struct Pax {
  std::optional<std::string> path, linkpath;
  std::optional<uint64_t> size;
  // GNU tar's sparse records: any of them makes the member sparse; one that
  // does not read leaves the map unreadable.
  bool sparse = false;
  // Set when a numeric sparse record does not parse or an offset or numbytes record comes out of
  // turn.
  bool sparse_bad = false;
  std::optional<std::string> sparse_name, sparse_major, sparse_minor, sparse_map;
  std::optional<uint64_t> sparse_size, sparse_realsize, sparse_numblocks;
  std::vector<uint64_t> sparse_pairs;  // format 0.0: offset, length, offset, length...
};

void take_sparse_record(Pax& pax, const std::string& key, const std::string& value) {
  // Every GNU.sparse. key marks the member sparse, including keys not listed below.
  pax.sparse = true;
  auto number = [&](std::optional<uint64_t>& field) {
    field = decimal(value);
    if (!field) pax.sparse_bad = true;
  };
  if (key == "GNU.sparse.name") pax.sparse_name = value;
  else if (key == "GNU.sparse.major") pax.sparse_major = value;
  else if (key == "GNU.sparse.minor") pax.sparse_minor = value;
  else if (key == "GNU.sparse.map") pax.sparse_map = value;
  else if (key == "GNU.sparse.size") number(pax.sparse_size);
  else if (key == "GNU.sparse.realsize") number(pax.sparse_realsize);
  else if (key == "GNU.sparse.numblocks") number(pax.sparse_numblocks);
  else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
    // Each offset is followed by its length, in this order.
    const bool offset = key == "GNU.sparse.offset";
    auto v = decimal(value);
    // An offset is expected while the list has an even count and a numbytes while it is odd;
    // offset, numbytes, numbytes marks the map bad.
    if (!v || offset != (pax.sparse_pairs.size() % 2 == 0)) pax.sparse_bad = true;
    else pax.sparse_pairs.push_back(*v);
  }
}

// "%d %s=%s\n" records.
Pax parse_pax(const std::string& body) {
  Pax pax;
  size_t pos = 0;
  // Each record's leading decimal counts the whole record, its own digits and the newline
  // included: "12 path=a/b\n" is 12 bytes.
  while (pos < body.size()) {
    size_t sp = body.find(' ', pos);
    if (sp == std::string::npos) throw Error("malformed pax extension");
    uint64_t len = 0;
    for (size_t i = pos; i < sp; ++i) {
      // Stopping once len passes the body size keeps the multiplication from wrapping.
      if (body[i] < '0' || body[i] > '9' || len > body.size()) throw Error("malformed pax extension");
      len = len * 10 + uint64_t(body[i] - '0');
    }
    // The length must reach past the space and end on a newline inside the body.
    if (len <= sp - pos + 1 || pos + len > body.size() || body[pos + len - 1] != '\n')
      throw Error("malformed pax extension");
    std::string rec = body.substr(sp + 1, pos + len - 1 - (sp + 1));
    size_t eq = rec.find('=');
    if (eq == std::string::npos) throw Error("malformed pax extension");
    std::string key = rec.substr(0, eq), value = rec.substr(eq + 1);
    // A key seen again overwrites the earlier value; keys not handled here are ignored.
    if (key == "path") pax.path = value;
    else if (key == "linkpath") pax.linkpath = value;
    else if (key == "size") {
      pax.size = decimal(value);
      if (!pax.size) throw Error("malformed pax size");
    } else if (key.rfind("GNU.sparse.", 0) == 0) {
      take_sparse_record(pax, key, value);
    }
    pos += len;
  }
  return pax;
}

[[noreturn]] void damaged_map(const std::string& path) {
  throw Error("Damaged sparse map: " + utf8_lossy(path));
}

// The map of a pax sparse member of format 0.0 or 0.1, and its real size.
std::pair<std::vector<SparseRegion>, uint64_t> pax_map(const Pax& pax, const std::string& path) {
  // This path prefers GNU.sparse.size over realsize; the format 1.0 path in next prefers realsize.
  auto real = pax.sparse_size ? pax.sparse_size : pax.sparse_realsize;
  if (pax.sparse_bad || !real) damaged_map(path);
  std::vector<uint64_t> numbers;
  if (pax.sparse_map) {
    // Format 0.1 gives every offset and length in one comma-separated value: "0,10,100,5" means
    // regions (0,10) and (100,5).
    std::string_view rest(*pax.sparse_map);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      auto v = decimal(rest.substr(0, comma));
      if (!v || numbers.size() >= 2 * kMaxSparseRegions) damaged_map(path);
      numbers.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      // A trailing comma is damage, not an empty last number.
      if (rest.empty()) damaged_map(path);
    }
  } else {
    // Format 0.0 sends each pair as separate offset and numbytes records.
    numbers = pax.sparse_pairs;
  }
  if (numbers.size() % 2 != 0 || numbers.size() / 2 > kMaxSparseRegions) damaged_map(path);
  // When a block count was recorded it must match the number of pairs.
  if (pax.sparse_numblocks && *pax.sparse_numblocks != numbers.size() / 2) damaged_map(path);
  std::vector<SparseRegion> map;
  map.reserve(numbers.size() / 2);
  for (size_t i = 0; i < numbers.size(); i += 2) map.push_back({numbers[i], numbers[i + 1]});
  return {std::move(map), *real};
}

// Old GNU sparse slots: `count` pairs of 12-byte numeric fields (offset,
// length); a slot whose two fields are empty is unused.
void read_slots(const uint8_t* p, size_t count, std::vector<SparseRegion>& map, const std::string& path) {
  for (size_t i = 0; i < count; ++i, p += 24) {
    // An unused slot is one whose offset and length fields both start with NUL.
    if (p[0] == 0 && p[12] == 0) continue;
    auto offset = numeric_field(p, 12);
    auto length = numeric_field(p + 12, 12);
    // The region cap bounds the map across the header's slots and all extension blocks.
    if (!offset || !length || map.size() >= kMaxSparseRegions) damaged_map(path);
    map.push_back({*offset, *length});
  }
}

}  // namespace

// Never hands out more than left_, so the padding and the next header stay in the stream.
size_t TarReader::read_stored(uint8_t* buf, size_t n) {
  if (left_ == 0 || n == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
  size_t r = stream_.read(buf, want);
  if (r == 0) {
    // The stream ended inside the data: nothing further can be read.
    left_ = 0;
    padding_ = 0;
    ended_ = true;
    pos_ = real_size_;
    return 0;
  }
  left_ -= r;
  return r;
}

size_t TarReader::Data::read(uint8_t* buf, size_t n) {
  TarReader& t = owner_;
  // Non-sparse members are their stored bytes.
  if (!t.sparse_) return t.read_stored(buf, n);
  if (n == 0 || t.pos_ >= t.real_size_) return 0;
  // Inside a hole zeros are written without reading the stream; with regions (0,10) and (100,5) in
  // a 200-byte file, positions 10 to 99 and 105 to 199 are zeros.
  if (uint64_t zeros = hole()) {
    size_t z = static_cast<size_t>(std::min<uint64_t>(n, zeros));
    std::memset(buf, 0, z);
    t.pos_ += z;
    return z;
  }
  // hole() is 0 with data still due, so a region starts at or before pos_ and region_ indexes it.
  const SparseRegion& r = t.regions_[t.region_];
  // Capped at the region end so that what follows it is measured as a hole.
  size_t got = t.read_stored(buf, static_cast<size_t>(std::min<uint64_t>(n, r.offset + r.length - t.pos_)));
  t.pos_ += got;
  // got 0 means read_stored met the end of the stream and already moved pos_ to the end.
  if (got > 0 && t.pos_ == r.offset + r.length) ++t.region_;
  return got;
}

uint64_t TarReader::Data::skip(uint64_t n) {
  TarReader& t = owner_;
  // Plain members skip through the base reader.
  if (!t.sparse_) return ByteReader::skip(n);
  uint64_t done = 0;
  while (done < n && t.pos_ < t.real_size_) {
    if (uint64_t zeros = hole()) {
      uint64_t take = std::min(zeros, n - done);
      t.pos_ += take;
      done += take;
      continue;
    }
    const SparseRegion& r = t.regions_[t.region_];
    const uint64_t take = std::min(n - done, r.offset + r.length - t.pos_);
    // Region bytes are skipped in the stream directly, so left_ is reduced here as read_stored
    // would do.
    const uint64_t got = t.stream_.skip(take);
    t.left_ -= got;
    t.pos_ += got;
    done += got;
    // A short skip means the stream ended inside the data: the member and the archive end here.
    if (got < take) {
      t.left_ = t.padding_ = 0;
      t.ended_ = true;
      t.pos_ = t.real_size_;
      break;
    }
    if (t.pos_ == r.offset + r.length) ++t.region_;
  }
  return done;
}

// Distance from pos_ to the next region start, or to the real end after the last region; 0 when
// pos_ is inside a region.
uint64_t TarReader::Data::hole() {
  const TarReader& t = owner_;
  if (!t.sparse_ || t.pos_ >= t.real_size_) return 0;
  const uint64_t next = t.region_ < t.regions_.size() ? t.regions_[t.region_].offset : t.real_size_;
  return next > t.pos_ ? next - t.pos_ : 0;
}

// Sparse format 1.0 keeps its map at the start of the member data: newline-terminated decimals in
// whole 512-byte blocks, first the region count, then an offset and a length per region.
std::vector<SparseRegion> TarReader::read_data_map(const std::string& path) {
  uint8_t block[kBlock];
  size_t at = kBlock;
  auto number = [&]() {
    uint64_t v = 0;
    size_t digits = 0;
    for (;;) {
      if (at == kBlock) {
        size_t got = 0;
        while (got < kBlock) {
          // Reading through read_stored counts these blocks against left_, so afterwards left_
          // covers only the region data.
          size_t r = read_stored(block + got, kBlock - got);
          if (r == 0) damaged_map(path);
          got += r;
        }
        at = 0;
      }
      const uint8_t c = block[at++];
      if (c == '\n') break;
      // More than 20 digits, a value that would wrap, or any byte other than a digit or newline is
      // damage.
      if (c < '0' || c > '9' || digits == 20 || v > (UINT64_MAX - 9) / 10) damaged_map(path);
      v = v * 10 + uint64_t(c - '0');
      ++digits;
    }
    if (digits == 0) damaged_map(path);
    return v;
  };
  const uint64_t count = number();
  // The count is checked before the loop so a huge value cannot drive the map's growth.
  if (count > kMaxSparseRegions) damaged_map(path);
  std::vector<SparseRegion> map;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = number();
    map.push_back({offset, number()});
  }
  // The rest of the last block is padding; the data start after it.
  return map;
}

void TarReader::start_sparse(std::vector<SparseRegion> map, uint64_t real_size, const std::string& path) {
  // The real size must fit the signed 64-bit range.
  if (real_size > uint64_t(INT64_MAX)) damaged_map(path);
  // In order, without overlaps, inside the file, adding up to the data stored.
  uint64_t end = 0, stored = 0;
  std::vector<SparseRegion> kept;
  kept.reserve(map.size());
  for (const SparseRegion& r : map) {
    // With real size 200, (0,10) then (5,3) fails because 5 < end 10, and (190,20) fails because
    // 20 > 200 - 190; the subtraction form cannot overflow.
    if (r.offset < end || r.offset > real_size || r.length > real_size - r.offset) damaged_map(path);
    end = r.offset + r.length;
    stored += r.length;
    // Zero-length regions are dropped: Data::read would answer 0 on one, which reads as the end.
    if (r.length > 0) kept.push_back(r);
  }
  // The regions must account for exactly the data still stored in the member.
  if (stored != left_) damaged_map(path);
  sparse_ = true;
  regions_ = std::move(kept);
  region_ = 0;
  pos_ = 0;
  real_size_ = real_size;
}

// Skips whatever the caller left unread plus the padding up to the next header.
void TarReader::skip_rest() {
  uint64_t want = left_ + padding_;
  if (want == 0) return;
  uint64_t got = stream_.skip(want);
  // Cleared before the check, so a later call does not try to skip the same bytes again.
  left_ = padding_ = 0;
  if (got != want) throw Error("unexpected end of archive inside member data");
}

std::string TarReader::read_small_body(uint64_t size) {
  if (size > kMaxExtensionSize) throw Error("tar extension header is too large");
  std::string body(size, '\0');
  if (stream_.read_full(reinterpret_cast<uint8_t*>(body.data()), size) != size)
    throw Error("unexpected end of archive inside an extension header");
  // Padding to the block boundary: size 100 gives 412, size 512 gives 0.
  uint64_t pad = (kBlock - size % kBlock) % kBlock;
  if (stream_.skip(pad) != pad) throw Error("unexpected end of archive inside an extension header");
  return body;
}

std::optional<TarMember> TarReader::next() {
  if (ended_) return std::nullopt;
  // Data the caller did not read are discarded here, and the previous member's sparse state is
  // reset.
  skip_rest();
  sparse_ = false;
  regions_.clear();
  pos_ = real_size_ = 0;
  // Long names, long links and pax records from extension headers apply only to the next real
  // member.
  std::optional<std::string> long_name, long_link;
  std::optional<Pax> pax;
  for (;;) {
    uint8_t h[kBlock];
    size_t got = stream_.read_full(h, kBlock);
    // A stream that ends exactly at a block boundary ends the archive without error.
    if (got == 0) {
      ended_ = true;
      return std::nullopt;
    }
    if (got != kBlock) throw Error("failed to read entire block");
    bool zero = std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; });
    // The first all-zero block ends the archive; blocks after it are not read.
    if (zero) {
      ended_ = true;
      return std::nullopt;
    }
    auto recorded = numeric_field(h + 148, 8);
    uint64_t sum = 0;
    // The checksum is the plain byte sum with its own 8 bytes counted as spaces, which always add
    // 8 × 32 = 256 whatever the field holds.
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    if (!recorded || *recorded != sum) throw Error("archive header checksum mismatch");

    char type = static_cast<char>(h[156]);
    // POSIX magic is "ustar" and NUL; GNU writes "ustar", two spaces and NUL; byte 262 differs, so
    // at most one matches.
    bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
    bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
    auto size = numeric_field(h + 124, 12);
    if (!size) throw Error("numeric field did not have the size of the entry");
    uint64_t data_size = *size;

    // GNU long name ('L') and long link ('K') headers are honoured only with a ustar or GNU magic;
    // their data hold the full name.
    if ((ustar || gnu) && (type == 'L' || type == 'K')) {
      if ((type == 'L' ? long_name : long_link).has_value())
        throw Error("two long name entries describing the same member");
      // The body is bounded and read with its padding; NULs that end the name are then stripped.
      std::string body = read_small_body(data_size);
      while (!body.empty() && body.back() == '\0') body.pop_back();
      (type == 'L' ? long_name : long_link) = std::move(body);
      continue;
    }
    if ((ustar || gnu) && type == 'x') {
      if (pax) throw Error("two pax extensions describing the same member");
      // A pax header's records override the next member's path, link and size.
      pax = parse_pax(read_small_body(data_size));
      continue;
    }

    TarMember m;
    m.type = type;
    // Name precedence: GNU long name, then pax path, then the header's 100-byte name.
    if (long_name) m.path = *long_name;
    else if (pax && pax->path) m.path = *pax->path;
    else {
      m.path = field_text(h, 100);
      // In an old GNU sparse header the bytes from 345 on hold sparse fields, so they are not read
      // as a ustar prefix.
      if (ustar && type != 'S') {
        std::string prefix = field_text(h + 345, 155);
        if (!prefix.empty()) m.path = prefix + "/" + m.path;
      }
    }
    if (long_link) m.link = *long_link;
    else if (pax && pax->linkpath) m.link = *pax->linkpath;
    else m.link = field_text(h + 157, 100);
    // A pax size replaces the header size, so it also sets how much data and padding follow.
    if (pax && pax->size) data_size = *pax->size;
    m.size = data_size;
    // Old formats (v7) have no folder type: a folder is a plain file whose
    // name ends in '/', holding no data, as every tar reader takes it.
    if ((type == '0' || type == '\0') && data_size == 0 && !m.path.empty() && m.path.back() == '/') m.type = '5';
    // mtime stays unset when the field does not parse or exceeds the signed range.
    if (auto t = numeric_field(h + 136, 12); t && *t <= uint64_t(INT64_MAX)) m.mtime = static_cast<int64_t>(*t);
    left_ = data_size;
    // data_size 1000 leaves 24 bytes to the next 512 boundary.
    padding_ = (kBlock - data_size % kBlock) % kBlock;

    if (type == 'S') {
      // Old GNU sparse: four slots here, then extension headers of 21 slots
      // each for as long as the last one says another follows.
      std::vector<SparseRegion> map;
      // Four 24-byte slots from offset 386 end at 482, where the extension flag sits, followed by
      // the 12-byte real size at 483.
      read_slots(h + 386, 4, map, m.path);
      auto real = numeric_field(h + 483, 12);
      if (!real) damaged_map(m.path);
      bool more = h[482] != 0;
      for (size_t n = 0; more; ++n) {
        uint8_t ext[kBlock];
        // Extension blocks are read straight from the stream, outside the member's size; each
        // holds 21 slots and a flag at 504, and their count is bounded by the region cap.
        if (n > kMaxSparseRegions / 21 || stream_.read_full(ext, kBlock) != kBlock) damaged_map(m.path);
        read_slots(ext, 21, map, m.path);
        more = ext[504] != 0;
      }
      start_sparse(std::move(map), *real, m.path);
      // The reported size is the expanded file size, not the stored data size.
      m.size = real_size_;
    } else if (pax && pax->sparse) {
      // GNU.sparse.name gives the member's real name, replacing the path found so far.
      if (pax->sparse_name) m.path = *pax->sparse_name;
      if (pax->sparse_major || pax->sparse_minor) {
        const std::string major = pax->sparse_major.value_or(""), minor = pax->sparse_minor.value_or("");
        // When a version is given only 1.0 is accepted; each version part shown in the error is
        // cut to 20 characters.
        if (major != "1" || minor != "0") {
          throw Error("Unsupported sparse format " + utf8_lossy(major.substr(0, 20)) + "." +
                      utf8_lossy(minor.substr(0, 20)) + ": " + utf8_lossy(m.path));
        }
        // Format 1.0 prefers realsize over size.
        auto real = pax->sparse_realsize ? pax->sparse_realsize : pax->sparse_size;
        if (pax->sparse_bad || !real) damaged_map(m.path);
        // The map is read from the member's data, so left_ then counts only the region bytes.
        std::vector<SparseRegion> map = read_data_map(m.path);
        start_sparse(std::move(map), *real, m.path);
      } else {
        // No version given: formats 0.0 and 0.1, whose maps come from the pax records.
        auto [map, real] = pax_map(*pax, m.path);
        start_sparse(std::move(map), real, m.path);
      }
      m.size = real_size_;
    }
    return m;
  }
}

}  // namespace quarn::services::archive
