/*
 * Serves text previews and hex views of one file member inside an archive. read_archive_range
 * walks the archive to the member through visit_member, skips to the offset and copies bytes into
 * an ArchiveRange that also carries the member's recorded size. archive_read_text reads from the
 * start and hands the bytes and size to the preview builder. archive_read_hex renders the bytes as
 * hex lines numbered from the caller's offset.
 */
#include "commands/archive/reading.h"

#include <algorithm>

#include "commands/archive/catalogue.h"
#include "services/local/hex_lines.h"
#include "services/local/preview.h"
#include "util/error.h"

namespace quarn::commands::archive {

using services::archive::ByteReader;

ArchiveRange read_archive_range(const std::string& archive_path, const std::string& member, uint64_t offset,
                                uint64_t length) {
  // The requested name is normalised before matching, and the same normalised text appears in the
  // error message.
  const std::string wanted = member_path(trim_slashes(member));
  ArchiveRange range;
  visit_member(archive_path, wanted, [&](const Member& m, ByteReader& data) {
    if (m.kind != MemberKind::File) throw Error(format_text("Cannot preview this archive entry: {}", {wanted}));
    range.size = m.size;
    // An offset at or past the recorded size, or a zero length, leaves the bytes empty but still
    // reports the size. For example, offset 100 on a 100-byte member gives size 100 and no bytes.
    if (offset >= m.size || length == 0) return;
    data.skip(offset);
    // Sized by the recorded size first; a member whose data run on past it
    // is still read up to the requested length.
    const size_t want = static_cast<size_t>(std::min(length, kMaxReadBytes));
    size_t got = 0;
    // The first allocation is min(want, size - offset). With length 10, size 100 and offset 95,
    // the buffer starts at 5 bytes.
    range.bytes.resize(static_cast<size_t>(std::min<uint64_t>(want, m.size - offset)));
    while (got < want) {
      // The buffer grows in 64 KiB steps, never past `want`.
      if (got == range.bytes.size()) range.bytes.resize(std::min(want, got + 65536));
      size_t r = data.read(reinterpret_cast<uint8_t*>(range.bytes.data()) + got, range.bytes.size() - got);
      // A zero read means the member's data ended early, and the loop stops with what it has.
      if (r == 0) break;
      got += r;
    }
    // The buffer is trimmed to the bytes actually read.
    range.bytes.resize(got);
  });
  return range;
}

Json archive_read_text(const std::string& archive_path, const std::string& entry_path,
                       std::optional<uint64_t> max_bytes) {
  // With no max_bytes, at most kDefaultTextBytes (512 KiB) are read.
  ArchiveRange r = read_archive_range(archive_path, entry_path, 0, max_bytes.value_or(kDefaultTextBytes));
  return services::local::to_json(services::local::preview_content(entry_path, r.bytes, r.size));
}

std::string archive_read_hex(const std::string& archive_path, const std::string& entry_path, uint64_t offset,
                             uint64_t length) {
  ArchiveRange r = read_archive_range(archive_path, entry_path, offset, length);
  return services::local::render_hex_lines(r.bytes, offset);
}

}  // namespace quarn::commands::archive
