/*
 * Reads local files for the viewer. fs_read_text reads up to a limit and classifies the bytes
 * against the file's full size. read_hex_range seeks to an offset and reads a bounded range, and
 * fs_read_hex turns that range into hex lines.
 */
#include "commands/viewer/viewer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/viewer/file_reader.h"
#include "util/error.h"

namespace quarn::commands::viewer {

using services::local::hex_lines;
using services::local::preview_content;

FileContent fs_read_text(const std::string& path, std::optional<uint64_t> max_bytes) {
  OpenedFile file = regular_file(path);
  const uint64_t size = static_cast<uint64_t>(file.st.st_size);
  // An explicit limit is capped: 20 MiB asked gives 8 MiB. An explicit 0 stays 0.
  const uint64_t limit = max_bytes ? std::min(*max_bytes, kMaxReadLimit) : kDefaultTextLimit;
  std::string bytes;
  read_up_to(file.fd.get(), limit, size, bytes);
  // The descriptor is closed before classification, so it is not held while the preview is built.
  file.fd.reset();
  return preview_content(path, bytes, size);
}

std::string read_hex_range(const std::string& path, uint64_t offset, uint64_t length) {
  OpenedFile file = regular_file(path);
  const uint64_t size = static_cast<uint64_t>(file.st.st_size);
  // Also keeps size - offset below from underflowing.
  if (offset >= size) return {};
  if (::lseek(file.fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw Error(last_os_error_text());
  std::string bytes;
  // Bounded by both the cap and the rest of the file: size 100, offset 90 and length 50 allow at
  // most 10 bytes.
  read_up_to(file.fd.get(), std::min(length, kMaxReadLimit), size - offset, bytes);
  return bytes;
}

std::vector<HexLine> fs_read_hex(const std::string& path, uint64_t offset, uint64_t length) {
  return hex_lines(read_hex_range(path, offset, length), offset);
}

}  // namespace quarn::commands::viewer
