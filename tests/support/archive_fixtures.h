#pragma once
// Archive fixtures made by the tests themselves with the standard tools
// (7z, zip, unzip, tar, gzip, zstd) and with /usr/bin/python3 for
// hand-crafted archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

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
inline constexpr const char* kPythonPrelude = R"PY(
import struct, zlib, zipfile, os, sys, subprocess, lzma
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

}  // namespace quarn::test
