#include "services/archive/tar_reader.h"

#include <algorithm>
#include <cstring>

#include "util/error.h"

namespace quarn::services::archive {

namespace {

constexpr size_t kBlock = 512;
// Long names and pax headers are held in memory: keep them bounded.
constexpr uint64_t kMaxExtensionSize = 1 << 20;

std::string field_text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// An octal numeric field (leading blanks, digits, then blank or NUL), or the
// GNU base-256 form when the first byte has its high bit set.
std::optional<uint64_t> numeric_field(const uint8_t* p, size_t n) {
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
  if (i == n) return 0;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    if (v >> 61) return std::nullopt;
    v = (v << 3) | uint64_t(p[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return std::nullopt;
  return v;
}

struct Pax {
  std::optional<std::string> path, linkpath;
  std::optional<uint64_t> size;
};

// "%d %s=%s\n" records.
Pax parse_pax(const std::string& body) {
  Pax pax;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t sp = body.find(' ', pos);
    if (sp == std::string::npos) throw Error("malformed pax extension");
    uint64_t len = 0;
    for (size_t i = pos; i < sp; ++i) {
      if (body[i] < '0' || body[i] > '9' || len > body.size()) throw Error("malformed pax extension");
      len = len * 10 + uint64_t(body[i] - '0');
    }
    if (len <= sp - pos + 1 || pos + len > body.size() || body[pos + len - 1] != '\n')
      throw Error("malformed pax extension");
    std::string rec = body.substr(sp + 1, pos + len - 1 - (sp + 1));
    size_t eq = rec.find('=');
    if (eq == std::string::npos) throw Error("malformed pax extension");
    std::string key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") pax.path = value;
    else if (key == "linkpath") pax.linkpath = value;
    else if (key == "size") {
      uint64_t v = 0;
      if (value.empty()) throw Error("malformed pax size");
      for (char c : value) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) throw Error("malformed pax size");
        v = v * 10 + uint64_t(c - '0');
      }
      pax.size = v;
    }
    pos += len;
  }
  return pax;
}

}  // namespace

size_t TarReader::Data::read(uint8_t* buf, size_t n) {
  if (owner_.left_ == 0 || n == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, owner_.left_));
  size_t r = owner_.stream_.read(buf, want);
  if (r == 0) {
    // The stream ended inside the data: nothing further can be read.
    owner_.left_ = 0;
    owner_.padding_ = 0;
    owner_.ended_ = true;
    return 0;
  }
  owner_.left_ -= r;
  return r;
}

void TarReader::skip_rest() {
  uint64_t want = left_ + padding_;
  if (want == 0) return;
  uint64_t got = stream_.skip(want);
  left_ = padding_ = 0;
  if (got != want) throw Error("unexpected end of archive inside member data");
}

std::string TarReader::read_small_body(uint64_t size) {
  if (size > kMaxExtensionSize) throw Error("tar extension header is too large");
  std::string body(size, '\0');
  if (stream_.read_full(reinterpret_cast<uint8_t*>(body.data()), size) != size)
    throw Error("unexpected end of archive inside an extension header");
  uint64_t pad = (kBlock - size % kBlock) % kBlock;
  if (stream_.skip(pad) != pad) throw Error("unexpected end of archive inside an extension header");
  return body;
}

std::optional<TarMember> TarReader::next() {
  if (ended_) return std::nullopt;
  skip_rest();
  std::optional<std::string> long_name, long_link;
  std::optional<Pax> pax;
  for (;;) {
    uint8_t h[kBlock];
    size_t got = stream_.read_full(h, kBlock);
    if (got == 0) {
      ended_ = true;
      return std::nullopt;
    }
    if (got != kBlock) throw Error("failed to read entire block");
    bool zero = std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; });
    if (zero) {
      ended_ = true;
      return std::nullopt;
    }
    auto recorded = numeric_field(h + 148, 8);
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    if (!recorded || *recorded != sum) throw Error("archive header checksum mismatch");

    char type = static_cast<char>(h[156]);
    bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
    bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
    auto size = numeric_field(h + 124, 12);
    if (!size) throw Error("numeric field did not have the size of the entry");
    uint64_t data_size = *size;

    if ((ustar || gnu) && (type == 'L' || type == 'K')) {
      if ((type == 'L' ? long_name : long_link).has_value())
        throw Error("two long name entries describing the same member");
      std::string body = read_small_body(data_size);
      while (!body.empty() && body.back() == '\0') body.pop_back();
      (type == 'L' ? long_name : long_link) = std::move(body);
      continue;
    }
    if ((ustar || gnu) && type == 'x') {
      if (pax) throw Error("two pax extensions describing the same member");
      pax = parse_pax(read_small_body(data_size));
      continue;
    }

    TarMember m;
    m.type = type;
    if (long_name) m.path = *long_name;
    else if (pax && pax->path) m.path = *pax->path;
    else {
      m.path = field_text(h, 100);
      if (ustar) {
        std::string prefix = field_text(h + 345, 155);
        if (!prefix.empty()) m.path = prefix + "/" + m.path;
      }
    }
    if (long_link) m.link = *long_link;
    else if (pax && pax->linkpath) m.link = *pax->linkpath;
    else m.link = field_text(h + 157, 100);
    if (pax && pax->size) data_size = *pax->size;
    m.size = data_size;
    if (auto t = numeric_field(h + 136, 12); t && *t <= uint64_t(INT64_MAX)) m.mtime = static_cast<int64_t>(*t);
    left_ = data_size;
    padding_ = (kBlock - data_size % kBlock) % kBlock;
    return m;
  }
}

}  // namespace quarn::services::archive
