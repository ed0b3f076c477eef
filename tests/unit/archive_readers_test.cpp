// The zip and tar readers against archives made by the standard tools, and
// the zip writer against `unzip -t`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>

#include <map>
#include <random>
#include <set>

#include "commands/archive/catalogue.h"
#include "commands/archive/reading.h"
#include "services/archive/codecs.h"
#include "services/archive/zip_reader.h"
#include "services/archive/zip_writer.h"
#include "support/archive_fixtures.h"
#include "support/archive_reads.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::test {
namespace {

using namespace quarn::commands::archive;
namespace sa = quarn::services::archive;

// Compressible text, a random block repeated 60 000 bytes later (beyond the
// 32 KiB deflate window, inside Deflate64's 64 KiB one), and long zero runs.
std::string sample_data() {
  std::string s;
  for (int i = 0; i < 12000; ++i) s += "line " + std::to_string(i) + " value " + std::to_string(i * 7919 % 10007) + "\n";
  std::mt19937 rng(7);
  std::string block;
  for (int i = 0; i < 40000; ++i) block += static_cast<char>(rng() & 0xFF);
  s += block + std::string(20000, '\0') + block + std::string(70000, '\0') + s.substr(0, 30000);
  return s;
}

std::string read_member(const std::string& archive, const std::string& member) {
  return read_archive_range(archive, member, 0, kMaxReadBytes).bytes;
}

TEST(ArchiveReaders, ZipMethodsMadeBySevenZipAndByHand) {
  TempDir dir;
  const std::string data = sample_data();
  write_file(dir / "d.bin", data);
  // 7z writes Deflate64, BZIP2, LZMA and XZ members.
  for (const char* m : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "XZ"}) {
    std::string zip = (dir / (std::string(m) + ".zip")).string();
    must("cd '" + dir.path().string() + "' && 7z a -tzip -mm=" + m + " '" + zip + "' d.bin");
    EXPECT_EQ(read_member(zip, "d.bin"), data) << m;
  }
  // Zstandard (method 93) and a raw LZMA1 member written by Python.
  python(dir, R"PY(
raw = open('d.bin', 'rb').read()
z = subprocess.run(['zstd', '-q', '-c', '-19'], input=raw, capture_output=True, check=True).stdout
f = [{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20}]
props = lzma._encode_filter_properties(f[0])
lz = bytes([9, 20, len(props), 0]) + props + lzma.compress(raw, format=lzma.FORMAT_RAW, filters=f)
craft('hand.zip', [
  {'name': 'z.bin', 'raw': raw, 'data': z, 'method': 93},
  {'name': 'l.bin', 'raw': raw, 'data': lz, 'method': 14, 'flags': 2},
  {'name': 'x.bin', 'raw': raw, 'data': lzma.compress(raw, format=lzma.FORMAT_XZ), 'method': 95},
  {'name': 'imploded.bin', 'raw': b'abc', 'method': 6},
])
)PY");
  std::string hand = (dir / "hand.zip").string();
  for (const char* m : {"z.bin", "l.bin", "x.bin"}) EXPECT_EQ(read_member(hand, m), data) << m;
  // An unknown method is refused when read, with the reader's own text.
  EXPECT_EQ(error_of([&] { read_member(hand, "imploded.bin"); }),
            "unsupported Zip archive: Compression method not supported");
}

struct StringReader : sa::ByteReader {
  std::string s;
  size_t pos = 0;
  size_t read(uint8_t* b, size_t n) override {
    n = std::min(n, s.size() - pos);
    std::memcpy(b, s.data() + pos, n);
    pos += n;
    return n;
  }
};

// Deflate bits, least significant first; Huffman codes most significant first.
struct BitWriter {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void bits(uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
  }
  std::string done() {
    if (n) out += static_cast<char>(acc);
    return out;
  }
};

TEST(ArchiveReaders, Deflate64LongestMatchUsesSixteenExtraBits) {
  // One fixed-code block: literal 'a', then length code 285 with 16 extra
  // bits (65535: length 65538) at distance 1, then the end of the block.
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.code(0x30 + 'a', 8);
  w.code(0xC0 + (285 - 280), 8);
  w.bits(65535, 16);
  w.code(0, 5);
  w.code(0, 7);
  auto src = std::make_unique<StringReader>();
  src->s = w.done();
  auto inflater = sa::open_inflater(std::move(src), true);
  std::string out(70000, '\0');
  out.resize(inflater->read_full(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  EXPECT_EQ(out, std::string(65539, 'a'));
}

TEST(ArchiveReaders, Zip64FromPythonAndDataBeforeTheArchive) {
  TempDir dir;
  python(dir, R"PY(
with zipfile.ZipFile('z64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('forced.txt', 'w', force_zip64=True) as f:
        f.write(b'zip64 ' * 1000)
    z.writestr('after.txt', b'after')
open('sfx.zip', 'wb').write(b'#!/bin/sh\necho stub\n' * 100 + open('z64.zip', 'rb').read())
)PY");
  for (const char* name : {"z64.zip", "sfx.zip"}) {
    std::string zip = (dir / name).string();
    EXPECT_EQ(read_member(zip, "forced.txt"), [] { std::string s; for (int i = 0; i < 1000; ++i) s += "zip64 "; return s; }()) << name;
    EXPECT_EQ(read_member(zip, "after.txt"), "after") << name;
  }
}

TEST(ArchiveReaders, OwnInflaterMatchesZlibOnDeflateStreams) {
  const std::string data = sample_data();
  for (int level : {0, 1, 6, 9}) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);

    auto src = std::make_unique<StringReader>();
    src->s = out;
    auto inflater = sa::open_inflater(std::move(src), false);
    std::string back(data.size() + 10, '\0');
    size_t got = inflater->read_full(reinterpret_cast<uint8_t*>(back.data()), back.size());
    back.resize(got);
    EXPECT_EQ(back, data) << "level " << level;

    // Cut short, the stream is reported as such.
    auto cut = std::make_unique<StringReader>();
    cut->s = out.substr(0, out.size() / 2);
    auto broken = sa::open_inflater(std::move(cut), false);
    EXPECT_EQ(error_of([&] { broken->read_full(reinterpret_cast<uint8_t*>(back.data()), back.size()); }),
              "unexpected end of deflate data");
  }
}

// A name is UTF-8 where its flag says so, or Info-ZIP's Unicode path field
// gives it; without either, its bytes are UTF-8 where they are valid UTF-8
// (Debian's zip stores names so, as unzip and bsdtar read them), and
// otherwise code page 437.
TEST(ArchiveReaders, ZipNamesAreUtf8WithTheFlagOrWhereValidElseCodePage437) {
  TempDir dir;
  const std::string unicode = "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // ünïcödé-日本.txt
  write_file(dir / unicode, "unicode name\n");
  python(dir, R"PY(
craft('names.zip', [
  {'name': b'caf\x82 \x9c.txt', 'raw': b'1'},
  {'name': 'über/naïve.txt'.encode(), 'raw': b'2', 'flags': 0x800},
  {'name': b'bad\xff.txt', 'raw': b'3', 'flags': 0x800},
  {'name': b'gr\x81\xe1e.txt', 'raw': b'4', 'extra': unicode_path(b'gr\x81\xe1e.txt', 'grüße.txt'.encode())},
  {'name': b'stale.txt', 'raw': b'5', 'extra': unicode_path(b'other.txt', 'wrong.txt'.encode())},
  {'name': b'\x81ber.txt', 'raw': b'6'},
  {'name': 'ünïcödé-日本.txt'.encode(), 'raw': b'7'},
  {'name': b'\xc3\xbc\x81.txt', 'raw': b'8'},
])
)PY");
  Json list = archive_list((dir / "names.zip").string());
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0]["name"], "caf\xC3\xA9 \xC2\xA3.txt");  // é and £ in code page 437
  EXPECT_EQ(list[1]["name"], "\xC3\xBC" "ber/na\xC3\xAF" "ve.txt");
  EXPECT_EQ(list[2]["name"], "bad\xEF\xBF\xBD.txt");  // U+FFFD for the invalid byte
  EXPECT_EQ(list[0]["modified"], "2025-01-01 12:00");
  // Info-ZIP's Unicode path field names a member written without the flag,
  // as long as its checksum matches the stored name.
  EXPECT_EQ(list[3]["name"], "gr\xC3\xBC\xC3\x9F" "e.txt");
  EXPECT_EQ(list[4]["name"], "stale.txt");
  EXPECT_EQ(list[5]["name"], "\xC3\xBC" "ber.txt");  // ü in code page 437
  EXPECT_EQ(list[6]["name"], unicode);
  EXPECT_EQ(list[7]["name"], "\xE2\x94\x9C\xE2\x95\x9D\xC3\xBC.txt");  // valid UTF-8 up to 0x81: ├╝ü

  must("cd '" + dir.path().string() + "' && zip -q debian.zip '" + unicode + "' && unzip -q debian.zip -d want");
  expect_reads_as(dir / "debian.zip", dir / "want", dir / "out");
}

TEST(ArchiveReaders, TarFormatsAndConcatenatedGzipMembers) {
  TempDir dir;
  std::string long_dir = std::string(120, 'd');
  std::filesystem::create_directories(dir / "src" / long_dir);
  write_file(dir / "src" / long_dir / (std::string(110, 'f') + ".txt"), "long name\n");
  write_file(dir / "src" / "na\xC3\xAF" "ve.txt", "pax\n");
  must("cd '" + dir.path().string() + "/src' && touch -d '2021-03-04 05:06:07 UTC' * */* && "
       "tar --format=gnu -cf ../gnu.tar * && tar --format=pax -cf ../pax.tar * && tar --format=ustar -cf ../ustar.tar na*");
  const std::string deep = long_dir + "/" + std::string(110, 'f') + ".txt";
  for (const char* name : {"gnu.tar", "pax.tar"}) {
    std::string tar = (dir / name).string();
    Json list = archive_list(tar);
    ASSERT_EQ(list.size(), 3u) << name << list.dump();
    EXPECT_EQ(list[0], Json::parse(R"({"name":")" + long_dir + R"(","size":0,"isDirectory":true,"modified":"2021-03-04 05:06"})"));
    EXPECT_EQ(list[1]["name"], deep);
    EXPECT_EQ(read_member(tar, deep), "long name\n");
    EXPECT_EQ(read_member(tar, "na\xC3\xAF" "ve.txt"), "pax\n");
  }
  EXPECT_EQ(read_member((dir / "ustar.tar").string(), "na\xC3\xAF" "ve.txt"), "pax\n");

  // A gzip file of two members, cut in the middle of the tar stream.
  must("cd '" + dir.path().string() + "' && head -c 1500 pax.tar | gzip > two.tgz && tail -c +1501 pax.tar | gzip >> two.tgz"
       " && [ $(gzip -l two.tgz >/dev/null; zcat two.tgz | wc -c) = $(wc -c < pax.tar) ]");
  EXPECT_EQ(read_member((dir / "two.tgz").string(), "na\xC3\xAF" "ve.txt"), "pax\n");
  EXPECT_EQ(archive_list((dir / "two.tgz").string()).size(), 3u);
}

TEST(ArchiveReaders, DamagedArchivesFailWithTheirStep) {
  TempDir dir;
  write_file(dir / "a.txt", std::string(100000, 'a'));
  must("cd '" + dir.path().string() + "' && zip -q good.zip a.txt && zip -q -0 stored.zip a.txt && tar -czf good.tgz a.txt");
  // The central directory's signature overwritten.
  must("cd '" + dir.path().string() + "' && cp good.zip cd.zip && python3 -c \"import sys; b=bytearray(open('cd.zip','rb').read()); "
       "i=b.rfind(b'PK\\x01\\x02'); b[i:i+4]=b'XXXX'; open('cd.zip','wb').write(b)\"");
  std::string e = error_of([&] { archive_list((dir / "cd.zip").string()); });
  EXPECT_EQ(e.rfind("Read ZIP: invalid Zip archive: ", 0), 0u) << e;
  // A truncated gzip member.
  must("cd '" + dir.path().string() + "' && head -c 100 good.tgz > cut.tgz");
  e = error_of([&] { archive_list((dir / "cut.tgz").string()); });
  EXPECT_EQ(e.rfind("Read TAR entry: ", 0), 0u) << e;
  // Damaged member data: the CRC check fails on reading.
  must("cd '" + dir.path().string() + "' && cp stored.zip crc.zip && printf 'Z' | dd of=crc.zip bs=1 seek=50000 conv=notrunc status=none");
  e = error_of([&] { read_member((dir / "crc.zip").string(), "a.txt"); });
  EXPECT_EQ(e, "invalid Zip archive: Invalid checksum");
}

TEST(ArchiveReaders, EncryptedMembersAreListedButNeverRead) {
  TempDir dir;
  write_file(dir / "plain.txt", "plain");
  write_file(dir / "secret.txt", "secret!");
  must("cd '" + dir.path().string() + "' && zip -q -P pw enc.zip secret.txt plain.txt");
  std::string zip = (dir / "enc.zip").string();
  Json list = archive_list(zip);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["size"], 7);
  // The first member is encrypted, so no member can be shown.
  EXPECT_EQ(error_of([&] { read_member(zip, "plain.txt"); }),
            "Read ZIP entry: unsupported Zip archive: Password required to decrypt file");
}

// Archives beside other archives, each with one piece of damage, seeded:
// whatever is damaged, an archive shows its own members (their own bytes)
// or is refused, never those of a zip before it or kept inside it. The
// shapes: two zips one after the other (the second with a comment quoting
// an end record, or followed by bytes holding header signatures), a ZIP64
// zip after a ZIP64 zip and one after a zip (its offsets counted from its
// own start or from the file's), and a zip stored, or deflated at level 0
// (in stored blocks), as the first or the last member of another. The
// damage: a byte changed anywhere or in a record, a record's field nudged
// by one, a signature lost, the file cut short, bytes added after it (an
// end record's signature among them).
TEST(ArchiveReaders, DamagedArchivesShowOnlyTheirOwnMembersOrAreRefused) {
  TempDir dir;
  python(dir, R"PY(
import json
# A ZIP64 zip written after `before`, its offsets counted from the start of
# the file or from its own.
def zip64_after(before, members, from_file):
    base = len(before) if from_file else 0
    out = bytearray(); cd = bytearray()
    for name, data in members:
        name = name.encode()
        at = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data), len(name), 0) + name + data
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                          len(name), 0, 0, 0, 0, 0o100644 << 16, base + at) + name
    cd_at = len(out)
    out += cd
    rec_at = len(out)
    out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 0x031e, 45, 0, 0, len(members), len(members), len(cd), base + cd_at)
    out += struct.pack('<IIQI', 0x07064b50, 0, base + rec_at, 1)
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(before) + bytes(out)
def members(tag, n): return [('%s-%d.txt' % (tag, i), (b'%s member %d\n' % (tag.encode(), i)) * (i + 1)) for i in range(n)]
old, new = members('old', 3), members('new', 2)
a = zipped(old)
inner = members('INNER', 2)
inner_zip = zipped(inner, comment=b'inner comment')
shapes = {
    'after': (a + zipped(new), new, old),
    'after-quoting': (a + zipped(new, comment=b'see PK\x05\x06' + bytes(18) + b' end'), new, old),
    'after-trailing': (a + zipped(new) + b'PK\x01\x02' + bytes(range(30)) + b'PK\x03\x04\x14\x00', new, old),
    'after-zip64': (zip64_after(zip64_after(b'', old, False), new, False) , new, old),
    'zip64-after-from-file': (zip64_after(a, new, True), new, old),
    'zip64-after-from-own': (zip64_after(a, new, False), new, old),
}
outer_first = [('inner.zip', inner_zip)] + members('outer', 2)
outer_last = members('outer', 2) + [('inner.zip', inner_zip)]
shapes['stored-first'] = (zipped(outer_first, method=zipfile.ZIP_STORED), outer_first, inner)
shapes['stored-last'] = (zipped(outer_last, method=zipfile.ZIP_STORED), outer_last, inner)
# Deflated at level 0: the inner zip's bytes are kept verbatim in stored blocks.
shapes['deflated-first'] = (zipped(outer_first, level=0), outer_first, inner)
shapes['deflated-last'] = (zipped(outer_last, level=0), outer_last, inner)
out = {}
for name, (data, own, foreign) in shapes.items():
    if name != 'after-quoting':  # Python 3.11 reads the quoted end record
        with zipfile.ZipFile(io.BytesIO(data)) as z: assert z.namelist() == [n for n, _ in own], name
    open(name + '.zip', 'wb').write(data)
    out[name] = {'own': {n: d.hex() for n, d in own}, 'foreign': {n: d.hex() for n, d in foreign}}
json.dump(out, open('shapes.json', 'w'))
)PY");
  const Json shapes = Json::parse(read_file(dir / "shapes.json"));
  std::mt19937_64 rng(20261216);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* const kSignatures[] = {"PK\x01\x02", "PK\x03\x04", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07"};

  // One piece of damage to `b`, and what it was.
  auto damage = [&](std::string& b) -> std::string {
    std::vector<size_t> records;  // where signatures are
    for (const char* sig : kSignatures)
      for (size_t at = b.find(sig, 0, 4); at != std::string::npos; at = b.find(sig, at + 1, 4)) records.push_back(at);
    const size_t record = records[pick(records.size())];
    const size_t kind = pick(6);
    switch (kind) {
      case 0:  // a byte anywhere
      case 1: {  // a byte of a record's fixed part
        const size_t at = kind == 0 ? pick(b.size()) : std::min(b.size() - 1, record + pick(46));
        b[at] = static_cast<char>(rng());
        return "byte " + std::to_string(at) + " changed";
      }
      case 2: {  // a field of a record, one more or one less
        const size_t at = std::min(b.size() - 1, record + 4 + pick(42));
        const int by = rng() % 2 ? 1 : -1;
        b[at] = static_cast<char>(b[at] + by);
        return "byte " + std::to_string(at) + (by > 0 ? " one more" : " one less");
      }
      case 3: {  // a signature lost
        const size_t at = record + pick(4);
        b[at] = static_cast<char>(b[at] ^ static_cast<char>(1 + pick(255)));
        return "signature byte " + std::to_string(at) + " changed";
      }
      case 4: {  // cut short
        const size_t cut = 1 + pick(rng() % 2 ? 64 : b.size() - 1);
        b.resize(b.size() - cut);
        return std::to_string(cut) + " bytes cut";
      }
      default: {  // bytes after it: junk, or an end record's signature and zeros or junk
        std::string more;
        if (rng() % 2) more = std::string("PK\x05\x06", 4) + std::string(18, '\0');
        for (size_t n = pick(40); n-- > 0;) more += static_cast<char>(rng());
        b += more;
        return std::to_string(more.size()) + " bytes added";
      }
    }
  };

  constexpr int kPerShape = 1500;
  const util::UniqueFd fd(::memfd_create("damaged.zip", MFD_CLOEXEC));
  ASSERT_TRUE(fd);
  size_t read = 0, refused = 0;
  for (const auto& [shape, expected] : shapes.items()) {
    SCOPED_TRACE(shape);
    const std::string original = read_file(dir / (shape + ".zip"));
    auto members_of = [](const Json& hexes) {
      std::map<std::string, std::string> out;
      for (const auto& [name, hex] : hexes.items()) {
        std::string& bytes = out[name];
        for (size_t i = 0; i + 2 <= hex.get<std::string>().size(); i += 2)
          bytes += static_cast<char>(std::stoi(hex.get<std::string>().substr(i, 2), nullptr, 16));
      }
      return out;
    };
    const std::map<std::string, std::string> own = members_of(expected["own"]), before = members_of(expected["foreign"]);
    const bool nested = shape.rfind("stored-", 0) == 0 || shape.rfind("deflated-", 0) == 0;
    const size_t end_record = original.rfind(std::string("PK\x05\x06", 4));
    size_t shape_read = 0;
    for (int round = 0; round < kPerShape; ++round) {
      std::string b = original;
      const std::string what = damage(b);
      SCOPED_TRACE(what + " in round " + std::to_string(round));
      ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(b.size())), 0);
      ASSERT_EQ(::pwrite(fd.get(), b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
      // Where the archive's end record is gone (cut away, its signature
      // lost), the zip before it is the file's last, followed by bytes: it
      // may be read, as Python and unzip read it. A zip stored inside
      // another never is.
      const bool end_gone = b.size() < end_record + 22 || b.compare(end_record, 4, "PK\x05\x06", 4) != 0;
      const std::map<std::string, std::string>* members = &own;
      std::vector<std::string> shown;
      try {
        sa::ZipReader zip(fd.get());
        zip.check_headers(fd.get());
        for (size_t i = 0; i < zip.size(); ++i) {
          const std::string name(zip.name(i));
          shown.push_back(name);
          if (i == 0 && before.count(name) && end_gone && !nested) members = &before;
          ASSERT_TRUE(members->count(name)) << (before.count(name) ? "another archive's member " : "a member of no archive here: ")
                                            << name;
          std::string data;
          try {
            std::unique_ptr<sa::ByteReader> r = zip.open(fd.get(), i);
            uint8_t buf[4096];
            for (size_t n; (n = r->read(buf, sizeof buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
          } catch (const Error&) {
            continue;  // its data damaged: refused when read
          }
          ASSERT_EQ(data, members->at(name)) << name;
        }
        ++shape_read;
      } catch (const Error&) {
        ++refused;
      }
    }
    EXPECT_GT(shape_read, 0u);
    read += shape_read;
  }
  EXPECT_GT(refused, 0u);
  std::printf("damaged archives: %zu read as their own, %zu refused\n", read, refused);
}

TEST(ZipWriter, Zip64RecordsAndLargeMarkingPassUnzip) {
  TempDir dir;
  std::string path = (dir / "many.zip").string();
  {
    quarn::util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    sa::ZipWriter zip(fd.get(), sa::DosDateTime{2024, 2, 29, 23, 59, 58});
    for (int i = 0; i < 70000; ++i) zip.add_directory("d" + std::to_string(i) + "/", 040755);
    zip.start_file("big-marked.txt", 0100644, true);
    std::string text(300000, 'x');
    zip.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    zip.start_file("\xC3\xBC.txt", 0100644, false);
    zip.write(reinterpret_cast<const uint8_t*>("u"), 1);
    EXPECT_EQ(error_of([&] { zip.start_file("big-marked.txt", 0100644, false); }),
              "invalid Zip archive: Duplicate filename");
    zip.finish();
  }
  std::string out = must("unzip -tq '" + path + "'");
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  Json list = archive_list(path);
  ASSERT_EQ(list.size(), 70002u);
  EXPECT_EQ(list[70000], Json::parse(R"({"name":"big-marked.txt","size":300000,"isDirectory":false,"modified":"2024-02-29 23:59"})"));
  EXPECT_EQ(read_member(path, "big-marked.txt"), std::string(300000, 'x'));
  EXPECT_EQ(read_member(path, "\xC3\xBC.txt"), "u");
  EXPECT_NE(must("unzip -Z -l '" + path + "' big-marked.txt"), "");
}

}  // namespace
}  // namespace quarn::test
