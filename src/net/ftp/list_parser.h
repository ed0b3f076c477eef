#pragma once
// Parsers of FTP listing lines: POSIX and DOS LIST lines, and MLSx fact lines
// (MLST and MLSD, RFC 3659). They work on one line at a time, without copies
// of the listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::net::ftp {

enum class EntryKind { File, Directory, Symlink };

struct ListEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  uint64_t size = 0;
  std::optional<int64_t> time;  // Unix seconds, the listing's time read as UTC
  std::string link_target;      // symbolic links of POSIX lines
  // The permission bits (07777) of a POSIX line's nine characters.
  std::optional<uint32_t> mode;
  // A POSIX line's owner and group as listed (names or numbers; the group
  // empty for a line without one).
  std::string owner;
  std::string group;
  // A POSIX line marked '+' after its permissions: an access-control list
  // may let others in beyond what the permission bits say.
  bool acl = false;
};

// "-rw-r--r-- 1 owner group 10 Jan  2 10:00 name": kind, nine permission
// characters, link count, owner, group, size, date, name ("link -> target" for
// links). Also read: an ACL ('+') or SELinux ('.') mark after the permissions;
// devices, FIFOs and sockets (kinds b, c, p, s) as files, a device's
// "major, minor" as size 0; a line with the owner and no group; the dates
// "%b %d %Y", "%b %d %H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d" and "%m-%d %H:%M".
// A date without a year takes the year of `now` (UTC), or the year before when
// that would put it more than a day after `now`.
std::optional<ListEntry> parse_posix_line(std::string_view line, int64_t now);
// Of a POSIX listing line, read or not (a date in a form the parser does
// not know leaves it unread), whether it can be the line of the entry
// `name`, and as what: a link where it is a link's line naming `name`
// before its " -> ", a folder or a file where it is such a line ending in
// " " + `name`. Nothing where it cannot be that entry's line. Made for a
// caller that already knows the name and asks what it is, not to read names.
std::optional<EntryKind> posix_kind_if_named(std::string_view line, std::string_view name);
// Each line of a STAT reply (blanks before it and a CR after it aside) that
// parses as a POSIX listing line, in order, until `each` answers true.
template <class F>
void each_stat_entry(std::string_view text, int64_t now, F&& each) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = parse_posix_line(line, now)) {
      if (each(*e)) return;
    }
  }
}
// "01-02-23  10:00AM       <DIR>          name" or "... 1234 name"; the year
// may have four digits and the time may be on a 24-hour clock ("19:09").
std::optional<ListEntry> parse_dos_line(std::string_view line);
// "type=file;size=10;modify=20230102100000; name" (MLST fact lines): the
// lenient reading; nothing when the line has no blank, no usable type or a bad
// size.
std::optional<ListEntry> parse_mlsx_line(std::string_view line);

// The strict reading of one MLSD line. Throws quarn::Error with:
//   "Invalid FTP directory entry"        no blank
//   "Incomplete FTP entry facts"         fact list empty or not ending in ';'
//   "Invalid FTP directory fact"         a fact without '='
//   "Invalid FTP entry size"             size not an unsigned decimal number
//   "Ambiguous FTP directory entry type" two type facts
//   "FTP directory contains an entry with an unknown type"
struct StrictFacts {
  enum class Kind { File, Directory, Symlink, Skip } kind = Kind::File;
  std::string_view name;              // everything after the first blank
  uint64_t size = 0;
  std::optional<std::string> modified;  // "%Y-%m-%d %H:%M" as the server wrote it
  std::string modify_token;           // the whole modify value (fraction kept)
  std::optional<int64_t> modify_seconds;  // the modify value in whole seconds (UTC)
  std::string unique;
};
StrictFacts parse_mlsd_strict(std::string_view line);

// Parses "%Y%m%d%H%M%S" (exactly fourteen digits, a valid date and time) into
// Unix seconds read as UTC.
std::optional<int64_t> parse_mlsx_time(std::string_view value);
// Days since 1970-01-01.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

// "%Y-%m-%d %H:%M" of Unix seconds, in UTC or in the local time zone.
std::string format_utc_minutes(int64_t secs);
std::string format_local_minutes(int64_t secs);

}  // namespace quarn::net::ftp
