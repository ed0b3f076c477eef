// The archive commands through the built `quarn --serve`: a zip created by
// the application, browsed, read, extracted, and checked by `unzip`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/archive_fixtures.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
#include "support/serve_process.h"
#include "support/task_limit.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;

TEST(ArchiveServe, CreateBrowseReadAndExtract) {
  TempDir home;
  ServeProcess serve({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  TempDir work;
  std::filesystem::create_directories(work / "base/docs");
  write_file(work / "base/docs/readme.txt", "hello\nworld\n");
  write_file(work / "base/b.bin", std::string("\x41\x00\x7F\x20", 4));
  const std::string base = (work / "base").string();
  const std::string zip = base + "/pack.zip";

  EXPECT_EQ(serve.value("archive_create", {{"outputPath", zip}, {"sourcePaths", {"docs", "b.bin"}}, {"baseDir", base}}),
            nullptr);
  std::string test = must("unzip -t '" + zip + "'");
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_EQ(serve.error("archive_create", {{"outputPath", zip}, {"sourcePaths", {"docs"}}, {"baseDir", base}}),
            "Archive already exists: " + zip);

  Json top = serve.value("archive_list_dir", {{"path", zip}, {"innerPath", nullptr}});
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]["name"], "b.bin");
  EXPECT_EQ(top[1]["entryPath"], "docs");
  Json docs = serve.value("archive_list_dir", {{"path", zip}, {"innerPath", "docs"}});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]["size"], 12);
  EXPECT_EQ(serve.value("archive_list", {{"path", zip}}).size(), 3u);

  Json text = serve.value("archive_read_text", {{"archivePath", zip}, {"entryPath", "docs/readme.txt"}});
  EXPECT_EQ(text, Json::parse(R"({"content":"hello\nworld\n","fileType":"text","size":12,"encoding":"UTF-8",
                                 "totalLines":2,"truncated":false,"previewDataUrl":null})"));
  Json hex = serve.value("archive_read_hex", {{"archivePath", zip}, {"entryPath", "b.bin"}, {"offset", 0}, {"length", 1024}});
  EXPECT_EQ(hex, Json::parse(R"([{"offset":0,"hex":"41 00 7F 20","ascii":"A.. "}])"));
  EXPECT_EQ(serve.error("archive_read_hex", {{"archivePath", zip}, {"entryPath", "b.bin"}, {"offset", -1}, {"length", 1}})
                .rfind("invalid args `offset` for command `archive_read_hex`", 0),
            0u);

  const std::string out = (work / "out/x").string();
  EXPECT_EQ(serve.value("archive_extract", {{"archivePath", zip}, {"targetDir", out}, {"files", {"docs/readme.txt"}},
                                            {"stripPrefix", "docs"}}),
            nullptr);
  EXPECT_EQ(tree(work / "out"), "x/ x/readme.txt");
  EXPECT_EQ(serve.error("archive_extract", {{"archivePath", zip}, {"targetDir", out}, {"files", {"docs"}},
                                            {"stripPrefix", "/docs/"}}),
            "Extraction target already exists: readme.txt");
  EXPECT_EQ(tree(work / "out"), "x/ x/readme.txt");
}

// What a ZIP64 end record claims of its central directory never costs the
// host memory or time: claims of 0.5, 1.5 and 3 GiB in sparse files that
// large (or larger, or smaller than the claim) are refused at once, by
// listing, folder listing, viewer and extraction alike, with the peak
// memory of the host a few MiB above where it was.
TEST(ArchiveServe, ClaimedDirectorySizesCostNeitherMemoryNorTime) {
  TempDir home;
  python(home, R"PY(
GiB = 1 << 30
def sparse_zip64(name, apparent, claim, first_record=False):
    z64_pos = apparent - 56 - 20 - 22
    base = max(z64_pos - claim, 0)
    with open(name, 'wb') as f:
        f.truncate(apparent)
        if first_record:
            # One real member and its record where the directory starts; the
            # rest of the claimed directory is a hole.
            local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0x6000, 0x5a21, zlib.crc32(b'x'), 1, 1, 5, 0) + b'a.txt' + b'x'
            f.seek(0); f.write(local)
            f.seek(base)
            f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x314, 20, 0, 0, 0x6000, 0x5a21, zlib.crc32(b'x'), 1, 1, 5, 0, 0, 0, 0, 0o100644 << 16, 0) + b'a.txt')
        f.seek(z64_pos)
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1000, 1000, claim, base))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, z64_pos, 1))
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
for claim, label in ((GiB // 2, '0.5'), (3 * GiB // 2, '1.5'), (3 * GiB, '3')):
    sparse_zip64('as-large-%s.zip' % label, claim + 8192, claim)
    sparse_zip64('larger-%s.zip' % label, 16 * GiB, claim)
    sparse_zip64('smaller-%s.zip' % label, claim // 2, claim)
    sparse_zip64('one-record-%s.zip' % label, claim + 8192, claim, first_record=True)
)PY");
  ServeProcess serve({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
  const std::string header = "Read ZIP: invalid Zip archive: Invalid Central Directory header";
  const std::string place = "Read ZIP: invalid Zip archive: Invalid central directory size or offset";
  const uint64_t limit_kb = kSanitizedBuild ? 64 * 1024 : 16 * 1024;
  for (const char* claim : {"0.5", "1.5", "3"}) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("as-large-") + claim + ".zip", header},
        {std::string("larger-") + claim + ".zip", header},
        {std::string("smaller-") + claim + ".zip", place},
        {std::string("one-record-") + claim + ".zip", header},
    };
    for (const auto& [name, message] : cases) {
      SCOPED_TRACE(name);
      const std::string zip = (home / name).string();
      struct stat st {};
      ASSERT_EQ(::stat(zip.c_str(), &st), 0);
      ASSERT_LT(st.st_blocks * 512, 64 * 1024) << "the fixture is not sparse";
      const std::pair<const char*, Json> calls[] = {
          {"archive_list", {{"path", zip}}},
          {"archive_list_dir", {{"path", zip}, {"innerPath", nullptr}}},
          {"archive_read_text", {{"archivePath", zip}, {"entryPath", "a.txt"}}},
          {"archive_extract", {{"archivePath", zip}, {"targetDir", (home / "out").string()}}},
      };
      for (const auto& [cmd, args] : calls) {
        SCOPED_TRACE(cmd);
        const uint64_t before = status_kb(serve.pid(), "VmRSS");
        write_file("/proc/" + std::to_string(serve.pid()) + "/clear_refs", "5");  // restart the peak from here
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(serve.error(cmd, args), message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t hwm = status_kb(serve.pid(), "VmHWM");
        const uint64_t peak = hwm > before ? hwm - before : 0;
        EXPECT_LT(peak, limit_kb) << "peak " << peak << " kB";
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(tree(home / "out"), "<missing>");
      }
    }
  }
}

namespace {

// The bytes of a hex view (its lines' "hex" fields).
std::string bytes_of_hex(const Json& lines) {
  std::string out;
  for (const auto& line : lines) {
    const std::string hex = line["hex"];
    for (size_t i = 0; i + 2 <= hex.size(); i += 3) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The bytes of a file below `root`, opened a folder at a time: a path of
// 4,096 bytes is too long to open at once.
std::string read_below(const std::filesystem::path& root, const std::string& rel) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  for (size_t slash; dir >= 0 && (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    const int next = ::openat(dir, rel.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  const int fd = dir < 0 ? -1 : ::openat(dir, rel.substr(start).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) ::close(dir);
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Bytes the process has read so far (read, pread and the like).
uint64_t bytes_read(pid_t pid) {
  const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

}  // namespace

// Archives laid out as tools and damage leave them, through listing, folder
// listing, viewer and extraction, beside what Python's zipfile reads of
// them: ZIP64 archives made by zip with a program or another zip in front,
// read as Python reads them; an outer zip whose last member is a stored zip,
// its end record damaged, refused or read as the outer archive, never as the
// inner one (Python reads the inner one when the signature is lost), also
// when the inner end record claims a comment that reaches the outer file's
// end and the outer one a comment running past it; local
// headers that are not their records' (another member's header, a cut
// directory whose shift lands every record on the next member's header,
// other sizes) refused alike, where Python refuses the first two only when a
// member is read; comments and trailing bytes that hold header signatures
// read as Python reads them, and refused when the directory is damaged; a
// name of 4,096 bytes read and extracted, longer ones (64 KiB names among
// them) refused, where Python lists them.
TEST(ArchiveServe, LayoutsAreReadOrRefusedAsTheirRecordsAllow) {
  TempDir home;
  python(home, R"PY(
import json
def run(*a, **k): subprocess.run(a, check=True, **k)
os.makedirs('src', exist_ok=True)
open('src/a.txt', 'wb').write(b'alpha\n')
open('src/b.txt', 'wb').write(b'bravo\n' * 100)
run('zip', '-q', '-fz', '../z64.zip', 'a.txt', 'b.txt', cwd='src')
z64 = open('z64.zip', 'rb').read()
open('stub-z64.zip', 'wb').write(open('/bin/true', 'rb').read() + z64)
with zipfile.ZipFile('front.zip', 'w') as z: z.writestr('front.txt', b'in front\n')
open('zip-z64.zip', 'wb').write(open('front.zip', 'rb').read() + z64)
# Written to a pipe: data descriptors after the data, no sizes before it.
with open('streamed.zip', 'wb') as f: run('bash', '-c', 'zip -q - a.txt b.txt | cat', cwd='src', stdout=f)

with zipfile.ZipFile('inner.zip', 'w') as z: z.writestr('inner.txt', b'inside\n')
with zipfile.ZipFile('outer.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('outer.txt', b'outside\n')
    z.write('inner.zip')
outer = open('outer.zip', 'rb').read()
for k in (1, 18, 19, 21): open('outer-lost-%d.zip' % k, 'wb').write(outer[:-k])
# The inner zip deflated at level 0 (kept verbatim in stored blocks), the
# file cut right after its end record: Python reads the inner zip's members.
with zipfile.ZipFile('deflated.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=0) as z:
    z.writestr('outer.txt', b'outside\n')
    z.write('inner.zip')
deflated, inner = open('deflated.zip', 'rb').read(), open('inner.zip', 'rb').read()
open('deflated-cut.zip', 'wb').write(deflated[:deflated.find(inner) + len(inner)])
past = bytearray(outer); struct.pack_into('<H', past, past.rfind(b'PK\x05\x06') + 20, 3)
open('outer-comment-past.zip', 'wb').write(past)
# The inner zip's end record made to reach the end of the outer file (its
# comment length counting the outer directory and end record), the outer
# record's comment running 1, 2, 3 or 200 bytes past the end, or the outer
# record cut away (the inner one then reaching the end as cut).
with zipfile.ZipFile('secret.zip', 'w') as z: z.writestr('INNER-secret.txt', b'only inside\n')
secret = open('secret.zip', 'rb').read()
def nested(name, inner, past=0, lost=0):
    craft(name, [{'name': 'outer-a.txt', 'raw': b'first\n'}, {'name': 'outer-b.txt', 'raw': b'second\n'},
                 {'name': 'nested.zip', 'raw': inner}])
    b = bytearray(open(name, 'rb').read())
    struct.pack_into('<H', b, len(b) - 2, past)
    open(name, 'wb').write(b[:len(b) - lost])
    return struct.unpack_from('<I', b, len(b) - 10)[0]  # the outer directory's size
reach = bytearray(secret)
struct.pack_into('<H', reach, len(reach) - 2, nested('nested.zip', secret) + 22)
for past in (1, 2, 3, 200): nested('nested-past-%d.zip' % past, bytes(reach), past=past)
struct.pack_into('<H', reach, len(reach) - 2, nested('nested.zip', secret) + 3)
nested('nested-lost-19.zip', bytes(reach), lost=19)

# Members 16 bytes long with names of one length: a local header and its
# data take as many bytes as a central record.
same = [{'name': 'm/%d.txt' % i, 'raw': b'member %d: 16 B.\n' % i} for i in range(5)]
assert all(len(e['raw']) == 16 for e in same)
craft('same.zip', same)
b = open('same.zip', 'rb').read()
eocd = b.rfind(b'PK\x05\x06')
size, off = struct.unpack_from('<II', b, eocd + 12)
rec = size // 5
swapped = bytearray(b)  # the first two records name each other's headers
struct.pack_into('<I', swapped, off + 42, rec)
struct.pack_into('<I', swapped, off + rec + 42, 0)
open('other-header.zip', 'wb').write(swapped)
# The directory without the last record, its first one cut away: the shift
# this leaves lands each record on the next member's header.
cut = bytearray(b[:off + 4 * rec]) + bytearray(b[eocd:])
struct.pack_into('<HHII', cut, off + 4 * rec + 8, 3, 3, 3 * rec, off)
open('shifted-cut.zip', 'wb').write(cut)
sizes = bytearray(b)  # the second local header says 8 bytes, its record 16
struct.pack_into('<II', sizes, rec + 18, 8, 8)
open('sizes.zip', 'wb').write(sizes)

# Comments are free text, and so is what follows an archive: comments that
# quote the signatures of a central or a local header (written by Python's
# zipfile and by zip -z; one signature followed by zeros, which read as a
# central header naming the first member's local header), an archive
# followed by a partial local header, or by a central header's signature and
# junk. The first with its directory's first header damaged is refused.
def plain(name, comment=b''):
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr('notes/a.txt', b'alpha\n')
        z.writestr('b.txt', b'bravo\n' * 20)
        z.comment = comment
plain('comment-central.zip', b'quoted: PK\x01\x02' + bytes(46) + b' and PK\x01\x02' + bytes(range(60)))
plain('comment-local.zip', b'PK\x03\x04\x14\x00\x00\x00\x08\x00 a local header, quoted')
plain('plain.zip')
run('bash', '-c', 'cp plain.zip comment-zip-z.zip && printf "binary: PK\\001\\002 PK\\003\\004\\n" | zip -q -z comment-zip-z.zip')
assert b'PK\x01\x02 PK\x03\x04' in open('comment-zip-z.zip', 'rb').read()[-40:]
archive = open('plain.zip', 'rb').read()
open('tail-local.zip', 'wb').write(archive + b'PK\x03\x04\x14\x00\x00')
open('tail-central.zip', 'wb').write(archive + b'PK\x01\x02' + bytes(range(7, 97)))
broken = bytearray(open('comment-central.zip', 'rb').read())
first = broken.find(b'PK\x01\x02')
broken[first + 3] = 9
open('comment-broken.zip', 'wb').write(broken)

# Names of 4,096 bytes (16 folders of 250 bytes and a file) and longer.
long_name = '/'.join(['d' * 250] * 16) + '/' + 'e' * 80
assert len(long_name) == 4096
craft('name-4096.zip', [{'name': long_name, 'raw': b'deep\n'}, {'name': 'short.txt', 'raw': b'short\n'}])
craft('name-4097.zip', [{'name': long_name + 'y', 'raw': b'deep\n'}, {'name': 'short.txt', 'raw': b'short\n'}])
craft('name-64k.zip', [{'name': bytes([1 + i]) * 65535, 'raw': b''} for i in range(100)])

# What Python reads of each.
ref = {}
for name in sorted(os.listdir('.')):
    if not name.endswith('.zip'): continue
    try:
        with zipfile.ZipFile(name) as z:
            ref[name] = {'names': z.namelist(), 'data': {n: z.read(n).hex() for n in z.namelist()}}
    except Exception as e:
        ref[name] = {'error': str(e)[:200]}
json.dump(ref, open('python.json', 'w'))
)PY");
  const Json python_reads = Json::parse(read_file(home / "python.json"));
  ServeProcess serve(isolated_env(home));
  const std::string cut_short = "Read ZIP: invalid Zip archive: End of central directory record is cut short";
  const std::string no_end = "Read ZIP: invalid Zip archive: Could not find central directory end";
  const std::string disagree = "Read ZIP: invalid Zip archive: Local file header does not match the central directory";
  const std::string too_long = "Read ZIP: unsupported Zip archive: File name too long";
  struct Case {
    const char* name;
    std::string refusal;  // empty: read as Python reads it
  };
  const Case cases[] = {
      {"z64.zip", ""},
      {"stub-z64.zip", ""},
      {"zip-z64.zip", ""},
      {"streamed.zip", ""},
      {"outer.zip", ""},
      {"outer-comment-past.zip", ""},
      {"outer-lost-1.zip", cut_short},
      {"outer-lost-18.zip", cut_short},
      {"outer-lost-19.zip", no_end},  // Python reads the inner zip here
      {"outer-lost-21.zip", no_end},
      {"deflated.zip", ""},
      {"deflated-cut.zip", no_end},  // Python reads the inner zip here
      {"nested-past-1.zip", ""},
      {"nested-past-2.zip", ""},
      {"nested-past-3.zip", ""},
      {"nested-past-200.zip", ""},
      {"nested-lost-19.zip", no_end},  // Python reads the inner zip here
      {"same.zip", ""},
      {"other-header.zip", disagree},
      {"shifted-cut.zip", disagree},
      {"sizes.zip", disagree},
      {"comment-central.zip", ""},
      {"comment-local.zip", ""},
      {"comment-zip-z.zip", ""},
      {"tail-local.zip", ""},
      {"tail-central.zip", ""},
      {"comment-broken.zip", "Read ZIP: invalid Zip archive: Invalid Central Directory header"},
      {"name-4096.zip", ""},
      {"name-4097.zip", too_long},
      {"name-64k.zip", too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = (home / c.name).string();
    const Json& py = python_reads[c.name];
    SCOPED_TRACE("python: " + py.dump().substr(0, 300));
    const std::string out = (home / "out" / c.name).string();
    if (!c.refusal.empty()) {
      const std::pair<const char*, Json> calls[] = {
          {"archive_list", {{"path", zip}}},
          {"archive_list_dir", {{"path", zip}, {"innerPath", nullptr}}},
          {"archive_read_hex", {{"archivePath", zip}, {"entryPath", "inner.txt"}, {"offset", 0}, {"length", 64}}},
          {"archive_extract", {{"archivePath", zip}, {"targetDir", out}}},
      };
      for (const auto& [cmd, args] : calls) EXPECT_EQ(serve.error(cmd, args), c.refusal) << cmd;
      EXPECT_EQ(tree(out), "<missing>");
      continue;
    }
    ASSERT_TRUE(py.contains("names"));
    std::vector<std::string> listed;
    for (const auto& e : serve.value("archive_list", {{"path", zip}})) listed.push_back(e["name"]);
    EXPECT_EQ(listed, py["names"].get<std::vector<std::string>>());
    std::set<std::string> top;
    for (const std::string& n : listed) top.insert(n.substr(0, n.find('/')));
    std::set<std::string> rows;
    for (const auto& e : serve.value("archive_list_dir", {{"path", zip}, {"innerPath", nullptr}})) rows.insert(e["name"]);
    EXPECT_EQ(rows, top);
    EXPECT_EQ(serve.value("archive_extract", {{"archivePath", zip}, {"targetDir", out}}), nullptr);
    for (const auto& [member, hex] : py["data"].items()) {
      SCOPED_TRACE(member);
      std::string want;
      for (size_t i = 0; i + 2 <= hex.get<std::string>().size(); i += 2)
        want += static_cast<char>(std::stoi(hex.get<std::string>().substr(i, 2), nullptr, 16));
      EXPECT_EQ(bytes_of_hex(serve.value("archive_read_hex", {{"archivePath", zip}, {"entryPath", member},
                                                              {"offset", 0}, {"length", want.size() + 1}})),
                want);
      EXPECT_EQ(read_below(out, member), want);
    }
  }
}

// A sparse 1 GiB zip of 2,048 stored members of 512 KiB of zeros (holes),
// named big/0000.bin to big/2047.bin; answers its directory's size.
constexpr const char* kLargeSparseZip = R"PY(
def large_sparse_zip(path):
    member = 512 * 1024
    crc = zlib.crc32(bytes(member))
    cd = bytearray()
    with open(path, 'wb') as f:
        for i in range(2048):
            name = b'big/%04d.bin' % i
            off = f.tell()
            f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0x6000, 0x5a21, crc, member, member, len(name), 0) + name)
            f.seek(member, 1)  # the data: a hole of zeros
            cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x314, 20, 0, 0, 0x6000, 0x5a21, crc, member, member,
                              len(name), 0, 0, 0, 0, 0o100644 << 16, off) + name
        cdoff = f.tell()
        f.write(cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2048, 2048, len(cd), cdoff, 0))
    return len(cd)
)PY";

// Opening an archive of large members reads its directory and each member's
// local header, not its data: a sparse 1 GiB archive of 2,048 members of
// 512 KiB is listed reading about its directory's size. The viewer reads
// the listing's directory and the headers up to its member, each once for
// the version: after a listing, or a second time, only the member's data.
TEST(ArchiveServe, OpeningReadsTheDirectoryAndAHeaderPerMember) {
  TempDir home;
  python(home, std::string(kLargeSparseZip) + R"PY(
open('directory-size', 'w').write(str(large_sparse_zip('large.zip')))
)PY");
  const std::string zip = (home / "large.zip").string();
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 1LL << 30);
  ASSERT_LT(st.st_blocks * 512, 16 << 20) << "the fixture is not sparse";
  const uint64_t directory = std::stoull(read_file(home / "directory-size"));
  // The directory, the end record's search, a 30-byte header and a name per
  // member, and the request itself.
  const uint64_t opening = directory + (65535 + 22) + 2048 * (30 + 12) + 4096;
  ServeProcess serve(isolated_env(home));

  uint64_t before = bytes_read(serve.pid());
  Json listed = serve.value("archive_list", {{"path", zip}});
  ASSERT_EQ(listed.size(), 2048u);
  EXPECT_EQ(listed[2047]["name"], "big/2047.bin");
  EXPECT_LE(bytes_read(serve.pid()) - before, opening);

  // What each call reads: a view of 16 bytes reads one buffer of its
  // member's data (256 KiB) and the request.
  const uint64_t data = 256 * 1024 + 4096, header = 30 + 12;
  auto view_reads = [&](const char* member) {
    const uint64_t start = bytes_read(serve.pid());
    Json hex = serve.value("archive_read_hex", {{"archivePath", zip}, {"entryPath", member}, {"offset", 0}, {"length", 16}});
    EXPECT_EQ(bytes_of_hex(hex), std::string(16, '\0')) << member;
    return bytes_read(serve.pid()) - start;
  };
  EXPECT_LE(view_reads("big/2047.bin"), data);  // listed: nothing but the data
  // A new version: the first member's view reads the directory and its
  // header; the last member's the headers up to it, once.
  const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), now, 0), 0);
  EXPECT_LE(view_reads("big/0000.bin"), directory + (65535 + 22) + header + data);
  EXPECT_LE(view_reads("big/0000.bin"), data);
  const uint64_t last = view_reads("big/2047.bin");
  EXPECT_LE(last, 2048 * header + data);
  EXPECT_GE(last, 2047 * header) << "the headers before the member were not read";
  EXPECT_LE(view_reads("big/2047.bin"), data);
  before = bytes_read(serve.pid());
  EXPECT_EQ(serve.value("archive_list_dir", {{"path", zip}, {"innerPath", "big"}}).size(), 2049u);
  EXPECT_LE(bytes_read(serve.pid()) - before, 4096u);

  // Headers far apart are read by several readers at once; damage anywhere
  // is still found, and where there is more than one, the first in the file
  // is the one told.
  auto damage = [&](int member, size_t at, char byte) {
    const int fd = ::open(zip.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t header = static_cast<off_t>(member) * (512 * 1024 + 30 + 12);
    EXPECT_EQ(::pwrite(fd, &byte, 1, header + static_cast<off_t>(at)), 1);
    ::close(fd);
  };
  damage(1900, 30 + 5, 'X');  // its name: big/1X00.bin
  const std::string mismatch = "Read ZIP: invalid Zip archive: Local file header does not match the central directory";
  EXPECT_EQ(serve.error("archive_list", {{"path", zip}}), mismatch);
  damage(700, 0, 'Q');  // its signature
  for (const char* cmd : {"archive_list", "archive_list_dir"})
    EXPECT_EQ(serve.error(cmd, {{"path", zip}}), "Read ZIP: invalid Zip archive: Invalid local file header") << cmd;
  // With only the name damaged, a view of a member before it reads the
  // headers up to its own and shows it; one past it is refused, and from
  // then on every command on this version is, as the listing is.
  damage(700, 0, 'P');
  auto view = [&](const char* member) {
    return serve.invoke("archive_read_hex", {{"archivePath", zip}, {"entryPath", member}, {"offset", 0}, {"length", 16}});
  };
  EXPECT_EQ(bytes_of_hex(view("big/0001.bin")["value"]), std::string(16, '\0'));
  for (const char* member : {"big/2047.bin", "big/0001.bin"}) EXPECT_EQ(view(member)["error"], mismatch) << member;
  EXPECT_EQ(serve.error("archive_list_dir", {{"path", zip}}), mismatch);
  EXPECT_EQ(serve.error("archive_extract", {{"archivePath", zip}, {"targetDir", (home / "out").string()}}), mismatch);
  EXPECT_EQ(tree(home / "out"), "<missing>");
}

// An archive whose times lie a year ahead of the clock never settles by it:
// a view reads its directory again until it has been found unchanged a
// step after it was first read; from then on, views read only their
// member's data, as for any settled archive, until the file changes.
TEST(ArchiveServe, AnArchiveDatedAheadIsReadAgainOnlyUntilFoundUnchanged) {
  TempDir home;
  python(home, std::string(kLargeSparseZip) + R"PY(
open('directory-size', 'w').write(str(large_sparse_zip('large.zip')))
)PY");
  const std::string zip = (home / "large.zip").string();
  const uint64_t directory = std::stoull(read_file(home / "directory-size"));
  const uint64_t data = 256 * 1024 + 4096, header = 30 + 12;
  ServeProcess serve(isolated_env(home));
  auto view_reads = [&](const char* member) {
    const uint64_t start = bytes_read(serve.pid());
    Json hex = serve.value("archive_read_hex", {{"archivePath", zip}, {"entryPath", member}, {"offset", 0}, {"length", 16}});
    EXPECT_EQ(bytes_of_hex(hex), std::string(16, '\0')) << member;
    return bytes_read(serve.pid()) - start;
  };
  auto date_ahead = [&] {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 365 * 24 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);
  };
  // The step of the file's times: whole seconds where the file system keeps
  // no fraction (two are taken then), a tenth of a second at most otherwise.
  auto past_the_step = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    std::this_thread::sleep_for(st.st_ctim.tv_nsec == 0 ? std::chrono::milliseconds(2100) : std::chrono::milliseconds(200));
  };
  date_ahead();
  EXPECT_GE(view_reads("big/0000.bin"), directory);
  past_the_step();
  const uint64_t second = view_reads("big/0000.bin");
  EXPECT_GE(second, directory) << "found the same again: the directory is compared";
  EXPECT_LE(second, 2 * directory + 2 * (65535 + 22) + header + data);
  EXPECT_LE(view_reads("big/0000.bin"), data);
  EXPECT_LE(view_reads("big/2047.bin"), 2048 * header + data);
  EXPECT_LE(view_reads("big/2047.bin"), data);
  uint64_t before = bytes_read(serve.pid());
  EXPECT_EQ(serve.value("archive_list_dir", {{"path", zip}, {"innerPath", "big"}}).size(), 2049u);
  EXPECT_LE(bytes_read(serve.pid()) - before, 4096u);

  // Changed (dated ahead again): read anew, then found the same, then served.
  date_ahead();
  EXPECT_GE(view_reads("big/0000.bin"), directory);
  past_the_step();
  EXPECT_GE(view_reads("big/0000.bin"), directory);
  EXPECT_LE(view_reads("big/0000.bin"), data);
}

namespace {

// A small ext4 with 128-byte inodes, whose times are whole seconds (as
// mke2fs made small ext4 file systems for years, and as ext3's are),
// loop-mounted in `dir` for one test and unmounted after. Needs root,
// mke2fs and a loop device: `why_not` tells what failed.
struct WholeSecondDisk {
  explicit WholeSecondDisk(const TempDir& dir) : path(dir / "mnt") {
    const std::string image = (dir / "disk.img").string();
    mounted = shell("truncate -s 32M '" + image + "' && mke2fs -q -F -t ext4 -I 128 '" + image + "' && mkdir -p '" +
                        path.string() + "' && mount -o loop '" + image + "' '" + path.string() + "'",
                    &why_not) == 0;
  }
  ~WholeSecondDisk() {
    if (mounted) shell("umount '" + path.string() + "'");
  }
  WholeSecondDisk(const WholeSecondDisk&) = delete;
  WholeSecondDisk& operator=(const WholeSecondDisk&) = delete;

  std::filesystem::path path;
  bool mounted = false;
  std::string why_not;
};

}  // namespace

// Where times are whole seconds, an archive written again within the second
// of a listing keeps its size, inode and times: rewritten in place, or
// removed and written again on the inode the file system hands back. The
// listing and the views then show the new archive's members and bytes (never
// the old names over the new bytes), and an archive refused for damage is
// read once the damage is repaired within that second.
TEST(ArchiveServe, RewritesWithinTheSecondOfWholeSecondTimesAreReadAnew) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of whole-second times needs root";
  TempDir home;
  WholeSecondDisk disk(home);
  if (!disk.mounted) GTEST_SKIP() << "no ext4 of whole-second times could be mounted: " << disk.why_not;
  python(home, kTwoVersionsPython);
  ServeProcess serve(isolated_env(home));
  const std::filesystem::path zip = disk.path / "m.zip";
  const std::string a_bytes = "public a, first version\n", b_bytes = "secret b, other bytes!!\n";
  const std::string mismatch = "Read ZIP: invalid Zip archive: Local file header does not match the central directory";
  // What a listing and the views of both members answer.
  auto seen = [&] {
    Json listed = serve.invoke("archive_list", {{"path", zip.string()}});
    std::string out = listed.value("ok", false) ? listed["value"][0]["name"].get<std::string>() : listed["error"].get<std::string>();
    for (const char* member : {"pub-a.txt", "sec-b.txt"}) {
      Json hex = serve.invoke("archive_read_hex", {{"archivePath", zip.string()}, {"entryPath", member}, {"offset", 0}, {"length", 64}});
      out += " | " + (hex.value("ok", false) ? bytes_of_hex(hex["value"]) : hex["error"].get<std::string>());
    }
    return out;
  };
  const std::string a_seen = "pub-a.txt | " + a_bytes + " | Archive entry not found: sec-b.txt";
  const std::string b_seen = "sec-b.txt | Archive entry not found: pub-a.txt | " + b_bytes;
  struct Case {
    const char* what;
    const char* first;
    std::string first_seen;
    const char* second;
    bool anew;
    std::string second_seen;
  };
  const Case cases[] = {
      {"rewritten in place", "a.zip", a_seen, "b.zip", false, b_seen},
      {"removed and written again", "a.zip", a_seen, "b.zip", true, b_seen},
      {"repaired in place", "damaged.zip", mismatch + " | " + mismatch + " | " + mismatch, "a.zip", false, a_seen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool within = within_one_second(
        zip, true,
        [&] {
          overwrite(zip, read_file(home / c.first), true);
          EXPECT_EQ(seen(), c.first_seen);
        },
        [&] { overwrite(zip, read_file(home / c.second), c.anew); });
    ASSERT_TRUE(within) << "the second turned (or the inode was not handed back) in every try";
    EXPECT_EQ(seen(), c.second_seen);
    EXPECT_EQ(seen(), c.second_seen);
  }
}

namespace {

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

// The host under a process limit that leaves it no thread, then two: a
// command it has no thread for is answered so, a burst of listings of large
// archives (whose header reads would take threads of their own) and an
// extraction beside them all wait for the threads there are, a call after
// them is answered, and the host lives on.
TEST(ArchiveServe, AThreadLimitCostsAnAnswerNotTheHost) {
  TempDir home;
  python(home, std::string(kLargeSparseZip) + R"PY(
for k in range(5): large_sparse_zip('large%d.zip' % k)
craft('files.zip', [{'name': 'f/%03d.bin' % i, 'raw': os.urandom(64 * 1024)} for i in range(64)])
)PY");
  const TaskLimitedUser user = TaskLimitedUser::pick();
  user.give(home.path());
  ServeProcess serve(isolated_env(home), {}, QUARN_BINARY, {}, user.become());
  const pid_t pid = serve.pid();
  EXPECT_EQ(serve.value("fs_get_home"), home.path().string());
  // Not another task of its user may start: with no worker yet, a task
  // command is answered so; one the host runs itself is answered as ever.
  user.limit(pid, user.tasks());
  Json refused = serve.invoke("archive_list", {{"path", (home / "large0.zip").string()}});
  if (user.own) {
    EXPECT_FALSE(refused.value("ok", true));
    EXPECT_EQ(refused.value("error", ""), kNoThreadText);
  }
  EXPECT_EQ(serve.value("fs_get_home"), home.path().string());
  ASSERT_TRUE(alive(pid));

  // Two more: the burst waits for them. (When the host's user is this test's,
  // the test's own clients count too.)
  std::vector<Json> answers(21);
  user.limit(pid, user.tasks() + 2 + (user.own ? 0 : answers.size()));
  {
    std::vector<std::jthread> clients;
    for (size_t i = 0; i < answers.size(); ++i) {
      clients.emplace_back([&, i] {
        try {
          answers[i] = i == 0 ? serve.invoke("archive_extract", {{"archivePath", (home / "files.zip").string()},
                                                                 {"targetDir", (home / "out").string()}})
                              : serve.invoke("archive_list", {{"path", (home / ("large" + std::to_string(i % 5) + ".zip")).string()}});
        } catch (const std::exception& e) {
          answers[i] = Json({{"ok", false}, {"error", std::string("no answer: ") + e.what()}});
        }
      });
    }
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    if (!user.own && !answers[i].value("ok", false)) {
      EXPECT_EQ(answers[i]["error"], kNoThreadText);  // the user's other tasks took the room
      continue;
    }
    if (i == 0) {
      EXPECT_EQ(answers[0].dump(), R"({"ok":true,"value":null})");
      continue;
    }
    ASSERT_TRUE(answers[i].value("ok", false)) << answers[i].dump().substr(0, 300);
    ASSERT_EQ(answers[i]["value"].size(), 2048u);
    EXPECT_EQ(answers[i]["value"][2047]["name"], "big/2047.bin");
  }
  if (user.own || answers[0].value("ok", false)) {
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "out/f"), {}), 64);
    EXPECT_EQ(read_file(home / "out/f/063.bin").size(), 64u * 1024);
  }
  // A call after the burst, and the host still there.
  Json after = serve.invoke("archive_list_dir", {{"path", (home / "large3.zip").string()}, {"innerPath", "big"}});
  if (user.own || after.value("ok", false)) {
    EXPECT_EQ(after["value"].size(), 2049u);
  }
  EXPECT_TRUE(alive(pid));
  // Room again before it ends (a sanitizer's report at exit needs a thread).
  user.limit(pid, RLIM_INFINITY);
  EXPECT_EQ(serve.stop(), 0);
}
