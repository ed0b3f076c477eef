#pragma once
// Archive fixtures made by the tests themselves with the standard tools
// (7z, zip, unzip, tar, bsdtar, gzip, zstd) and with /usr/bin/python3 for
// hand-crafted archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/capture.h"
#include "support/temp_dir.h"

namespace quarn::test {

// Runs a bash command; answers its exit status and fills `output` with
// stdout and stderr.
inline int shell(const std::string& cmd, std::string* output = nullptr) {
  std::string full = "bash -c '" ;
  for (char c : cmd) {
    if (c == '\'') full += "'\\''";
    else full += c;
  }
  full += "' 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command that must succeed.
inline std::string must(const std::string& cmd) {
  std::string out;
  int rc = shell(cmd, &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// Helpers of the Python fixtures: craft(path, entries) writes a zip from
// raw records so that names, flags, methods, sizes and modes can be anything.
// Each entry: name (bytes or str), raw (the uncompressed bytes), data (the
// stored bytes, default raw), method, size, crc, flags, system, attr, extra
// (central directory only). `count` is what the end record says (its low 16
// bits, as writers before ZIP64 kept it; default the number of entries), and
// `cd_tail` bytes are counted into the central directory after its headers.
// zipped(members) answers the bytes of a zip that Python's zipfile writes of
// (name, bytes) members, with a comment, method and level.
inline constexpr const char* kPythonPrelude = R"PY(
import io, struct, zlib, zipfile, os, sys, subprocess, lzma
def craft(path, entries, count=None, cd_tail=b''):
    out = bytearray(); cd = bytearray()
    for e in entries:
        name = e['name'] if isinstance(e['name'], bytes) else e['name'].encode()
        raw = e.get('raw', b'')
        data = e.get('data', raw)
        method = e.get('method', 0)
        size = e.get('size', len(raw))
        crc = e.get('crc', zlib.crc32(raw))
        flags = e.get('flags', 0)
        system = e.get('system', 3)
        attr = e.get('attr', 0o100644 << 16)
        extra = e.get('extra', b'')
        off = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0x6000, 0x5a21, crc, len(data), size, len(name), 0) + name + data
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (system << 8) | 20, 20, flags, method, 0x6000, 0x5a21, crc, len(data), size, len(name), len(extra), 0, 0, 0, attr, off) + name + extra
    cd += cd_tail
    cdoff = len(out)
    n = (len(entries) if count is None else count) & 0xFFFF
    out += cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), cdoff, 0)
    open(path, 'wb').write(out)
def unicode_path(raw_name, utf8):
    return struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, zlib.crc32(raw_name)) + utf8
def deflate(raw):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(raw) + c.flush()
def zipped(members, comment=b'', method=zipfile.ZIP_DEFLATED, level=None):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', method, compresslevel=level) as z:
        for name, data in members: z.writestr(name, data)
        z.comment = comment
    return b.getvalue()
)PY";

// Runs Python code (after the prelude) in `dir`.
inline void python(const TempDir& dir, const std::string& code) {
  static int counter = 0;
  auto script = dir / ("fixture" + std::to_string(++counter) + ".py");
  write_file(script, std::string(kPythonPrelude) + code);
  must("cd '" + dir.path().string() + "' && /usr/bin/python3 '" + script.string() + "'");
}

// Every path below `root`, relative, sorted, folders with a trailing '/'.
inline std::string tree(const std::filesystem::path& root) {
  std::vector<std::string> items;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return "<missing>";
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    items.push_back(rel);
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
  return out;
}

// Writes `bytes` over the file: in place (the same inode, not truncated
// first), or anew (the file removed and created again).
inline void overwrite(const std::filesystem::path& file, const std::string& bytes, bool anew) {
  if (anew) ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), anew ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC : O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << file;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Runs `before` and then `rewrite` within one second of the clock, so that
// where times are whole seconds the file keeps its times (and its size, and
// with `same_inode` its inode number) across the rewrite. Tries again at the
// start of the next second when the second turned meanwhile; false when it
// turned every time.
inline bool within_one_second(const std::filesystem::path& file, bool same_inode, const std::function<void()>& before,
                              const std::function<void()>& rewrite) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec) + std::chrono::milliseconds(10));
    before();
    struct stat a {}, b {};
    if (::stat(file.c_str(), &a) != 0) return false;
    rewrite();
    if (::stat(file.c_str(), &b) != 0) return false;
    if (a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
        (!same_inode || a.st_ino == b.st_ino)) {
      return true;
    }
  }
  return false;
}

// Two zips of the same size, members pub-a.txt and sec-b.txt of other bytes,
// and the first with its local header's name damaged.
inline constexpr const char* kTwoVersionsPython = R"PY(
craft('a.zip', [{'name': 'pub-a.txt', 'raw': b'public a, first version\n'}])
craft('b.zip', [{'name': 'sec-b.txt', 'raw': b'secret b, other bytes!!\n'}])
damaged = bytearray(open('a.zip', 'rb').read())
damaged[30] = ord('P')
open('damaged.zip', 'wb').write(damaged)
assert len(open('a.zip', 'rb').read()) == len(open('b.zip', 'rb').read())
)PY";

}  // namespace quarn::test
