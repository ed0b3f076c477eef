#include "net/ftp/list_parser.h"

#include <cctype>
#include <charconv>
#include <ctime>

#include "util/error.h"

namespace quarn::net::ftp {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over one line.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  // One or more white-space characters.
  bool ws() {
    size_t start = i;
    while (i < s.size() && is_ws(s[i])) ++i;
    return i > start;
  }
  std::string_view digits(size_t min, size_t max) {
    size_t start = i;
    while (i < s.size() && is_digit(s[i]) && i - start < max) ++i;
    if (i - start < min || (i < s.size() && is_digit(s[i]))) {
      i = start;
      return {};
    }
    return s.substr(start, i - start);
  }
  std::string_view non_blank() {
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && !is_ws(s[i])) ++i;
    return s.substr(start, i - start);
  }
};

template <class T>
bool to_num(std::string_view d, T& out) {
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), out);
  return ec == std::errc() && p == d.data() + d.size() && !d.empty();
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned k[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : k[m - 1];
}

std::optional<int64_t> make_time(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Month abbreviations as strptime's %b reads them (case-insensitive, full
// names accepted).
int month_of(std::string_view m) {
  static const char* names[12] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
  if (m.size() < 3) return 0;
  for (int k = 0; k < 12; ++k) {
    std::string_view full(names[k]);
    if (m.size() != 3 && m.size() != full.size()) continue;
    bool ok = true;
    for (size_t j = 0; j < m.size() && ok; ++j) {
      ok = std::tolower(static_cast<unsigned char>(m[j])) == full[j];
    }
    if (ok) return k + 1;
  }
  return 0;
}

int64_t year_of(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

std::string format_tm(const std::tm& tm) {
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_link_type(const std::string& t) {
  return t == "link" || t == "os.unix=slink" || t == "os.unix=symlink" || starts_with(t, "os.unix=slink:") ||
         starts_with(t, "os.unix=symlink:");
}

// An unsigned decimal size, optionally preceded by '+'.
bool parse_size(std::string_view v, uint64_t& out) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v) {
    if (!is_digit(c)) return false;
  }
  return to_num(v, out);
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<int64_t> parse_mlsx_time(std::string_view v) {
  if (v.size() != 14) return std::nullopt;
  for (char c : v) {
    if (!is_digit(c)) return std::nullopt;
  }
  auto n = [&](size_t off, size_t len) {
    unsigned x = 0;
    to_num(v.substr(off, len), x);
    return x;
  };
  return make_time(n(0, 4), n(4, 2), n(6, 2), n(8, 2), n(10, 2), n(12, 2));
}

std::string format_utc_minutes(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format_tm(tm);
}

std::string format_local_minutes(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return format_tm(tm);
}

namespace {

// A date without a year ("Jun 14 09:30", "06-14 09:30") lies in the year of
// `now`, or in the year before when that would put it more than a day after
// `now` (servers drop the year only for recent entries).
std::optional<int64_t> recent_time(int64_t now, unsigned month, unsigned day, unsigned h, unsigned mi) {
  int64_t year = year_of(now);
  auto time = make_time(year, month, day, h, mi, 0);
  if (time && *time > now + 86400) time = make_time(year - 1, month, day, h, mi, 0);
  return time;
}

// "HH:MM" (one or two digits each when `exact` is false).
bool read_clock(Cursor& c, bool exact, unsigned& h, unsigned& mi) {
  size_t mark = c.i;
  std::string_view hour = c.digits(exact ? 2 : 1, 2);
  if (hour.empty() || c.at_end() || c.s[c.i] != ':') {
    c.i = mark;
    return false;
  }
  ++c.i;
  std::string_view minute = c.digits(exact ? 2 : 1, 2);
  if (minute.empty() || !to_num(hour, h) || !to_num(minute, mi)) {
    c.i = mark;
    return false;
  }
  return true;
}

// The date of a POSIX line, in one of the forms `ls -l` writes:
//   "Jun 14 09:30", "Jun 14  2021"     (the default)
//   "2024-06-14 09:30"                 (--time-style=long-iso)
//   "2023-01-05", "06-14 09:30"        (--time-style=iso: old and recent)
// Leaves the cursor after the date. A date that is not a real one fails.
std::optional<int64_t> read_posix_date(Cursor& c, int64_t now) {
  if (c.at_end()) return std::nullopt;
  if (!is_digit(c.s[c.i])) {
    int month = month_of(c.non_blank());
    if (month == 0 || !c.ws()) return std::nullopt;
    unsigned day = 0;
    std::string_view day_t = c.digits(1, 2);
    if (day_t.empty() || !to_num(day_t, day) || !c.ws()) return std::nullopt;
    unsigned h = 0, mi = 0;
    if (read_clock(c, false, h, mi)) return recent_time(now, static_cast<unsigned>(month), day, h, mi);
    std::string_view year = c.digits(4, 4);
    unsigned y = 0;
    if (year.empty() || !to_num(year, y)) return std::nullopt;
    return make_time(y, static_cast<unsigned>(month), day, 0, 0, 0);
  }
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
  auto dash_pair = [&](unsigned& a) {
    std::string_view t = c.digits(2, 2);
    return !t.empty() && to_num(t, a);
  };
  auto dash = [&] { return !c.at_end() && c.s[c.i] == '-' && (++c.i, true); };
  std::string_view lead = c.digits(2, 4);
  if (lead.size() == 4) {
    if (!to_num(lead, y) || !dash() || !dash_pair(mo) || !dash() || !dash_pair(d)) return std::nullopt;
    // A time follows in the long-iso form; without one the date stands alone
    // and the name starts after it.
    size_t mark = c.i;
    if (c.ws() && read_clock(c, true, h, mi) && !c.at_end() && is_ws(c.s[c.i])) return make_time(y, mo, d, h, mi, 0);
    c.i = mark;
    return make_time(y, mo, d, 0, 0, 0);
  }
  if (lead.size() != 2 || !to_num(lead, mo) || !dash() || !dash_pair(d) || !c.ws()) return std::nullopt;
  if (!read_clock(c, true, h, mi)) return std::nullopt;
  return recent_time(now, mo, d, h, mi);
}

// Size, date and name of a POSIX line, from the field after the owner (and
// group). Device lines carry "major, minor" where others have the size; such
// an entry gets size 0, as the two numbers are no byte count.
bool read_posix_tail(Cursor c, bool major_minor, int64_t now, ListEntry& e) {
  if (major_minor) {
    if (c.digits(1, 10).empty() || c.at_end() || c.s[c.i] != ',') return false;
    ++c.i;
    c.ws();
    if (c.digits(1, 10).empty()) return false;
    e.size = 0;
  } else {
    std::string_view size = c.digits(1, 20);
    if (size.empty() || !to_num(size, e.size)) return false;
  }
  if (!c.ws()) return false;
  std::optional<int64_t> time = read_posix_date(c, now);
  if (!time || !c.ws() || c.at_end()) return false;
  std::string_view name = c.s.substr(c.i);
  if (e.kind == EntryKind::Symlink) {
    size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) {
      e.link_target = std::string(name.substr(arrow + 4));
      name = name.substr(0, arrow);
    }
  }
  if (name.empty()) return false;
  e.time = time;
  e.name = std::string(name);
  return true;
}

}  // namespace

namespace {

// "rwxr-s--T" as 02754 and the like: 's' and 't' are the special bit with
// execute, 'S' and 'T' without it.
uint32_t permission_bits(std::string_view nine) {
  static constexpr uint32_t kSpecial[3] = {04000, 02000, 01000};
  uint32_t mode = 0;
  for (size_t k = 0; k < 9; ++k) {
    const uint32_t bit = 0400u >> k;
    const char ch = nine[k];
    if (k % 3 == 2 && ch != 'x' && ch != '-') {
      mode |= kSpecial[k / 3];
      if (ch == 's' || ch == 't') mode |= bit;
    } else if (ch != '-') {
      mode |= bit;
    }
  }
  return mode;
}

}  // namespace

std::optional<ListEntry> parse_posix_line(std::string_view line, int64_t now) {
  if (line.size() < 10) return std::nullopt;
  ListEntry e;
  bool device = false;
  switch (line[0]) {
    case '-': e.kind = EntryKind::File; break;
    case 'd': e.kind = EntryKind::Directory; break;
    case 'l': e.kind = EntryKind::Symlink; break;
    // Block and character devices, FIFOs and sockets: shown as files.
    case 'b':
    case 'c': device = true; [[fallthrough]];
    case 'p':
    case 's': e.kind = EntryKind::File; break;
    default: return std::nullopt;
  }
  for (size_t k = 1; k < 10; ++k) {
    if (std::string_view("-rwxsStT").find(line[k]) == std::string_view::npos) return std::nullopt;
  }
  e.mode = permission_bits(line.substr(1, 9));
  Cursor c{line, 10};
  // An access-control list ('+') or an SELinux context ('.') is marked right
  // after the permissions.
  if (!c.at_end() && (line[c.i] == '+' || line[c.i] == '.')) e.acl = line[c.i++] == '+';
  if (!c.ws() || c.digits(1, 20).empty() || !c.ws()) return std::nullopt;  // link count
  const std::string_view owner = c.non_blank();
  if (owner.empty() || !c.ws()) return std::nullopt;  // owner
  // Owner and group, or only one of them (`ls -o`, `ls -g`): the field after
  // the owner is the group only when a size and a date follow it. At most one
  // reading fits a line, as a size is digits only while the first field of
  // every date form holds a letter or a '-'. A device line may still give its
  // size in bytes (servers that format the listing themselves do); "major,
  // minor" is tried first, so that a lone owner is not read as a group "8,".
  Cursor with_group = c;
  const std::string_view group = with_group.non_blank();
  bool has_group = !group.empty() && with_group.ws();
  e.owner = std::string(owner);
  for (bool major_minor : {true, false}) {
    if (major_minor && !device) continue;
    ListEntry full = e;
    full.group = std::string(group);
    if (has_group && read_posix_tail(with_group, major_minor, now, full)) return full;
    ListEntry owner_only = e;
    if (read_posix_tail(c, major_minor, now, owner_only)) return owner_only;
  }
  return std::nullopt;
}

std::optional<ListEntry> parse_dos_line(std::string_view line) {
  // mm-dd-yy or mm-dd-yyyy, then hh:mm with AM/PM or on a 24-hour clock.
  Cursor c{line, 0};
  auto two_digits = [&](unsigned& out) {
    std::string_view d = c.digits(2, 2);
    return !d.empty() && to_num(d, out);
  };
  unsigned mo = 0, d = 0, y = 0, h = 0, mi = 0;
  if (!two_digits(mo) || c.at_end() || line[c.i++] != '-') return std::nullopt;
  if (!two_digits(d) || c.at_end() || line[c.i++] != '-') return std::nullopt;
  std::string_view year = c.digits(2, 4);
  if ((year.size() != 2 && year.size() != 4) || !to_num(year, y) || !c.ws()) return std::nullopt;
  if (!two_digits(h) || c.at_end() || line[c.i++] != ':') return std::nullopt;
  if (!two_digits(mi)) return std::nullopt;
  size_t after_clock = c.i;
  while (!c.at_end() && is_ws(line[c.i])) ++c.i;
  unsigned hour = h;
  if (c.i + 2 <= line.size() && (line[c.i] == 'A' || line[c.i] == 'P') && line[c.i + 1] == 'M') {
    bool pm = line[c.i] == 'P';
    c.i += 2;
    if (h < 1 || h > 12) return std::nullopt;
    hour = h % 12 + (pm ? 12 : 0);
  } else {
    c.i = after_clock;
  }
  if (!c.ws()) return std::nullopt;
  int64_t full_year = year.size() == 4 ? y : y < 69 ? 2000 + y : 1900 + y;
  auto time = make_time(full_year, mo, d, hour, mi, 0);
  if (!time) return std::nullopt;
  ListEntry e;
  e.time = time;
  bool dir = line.substr(c.i, 5) == "<DIR>";
  if (dir) c.i += 5;
  size_t size_start = c.i;
  while (!c.at_end() && (is_digit(line[c.i]) || line[c.i] == ',')) ++c.i;
  std::string_view size = line.substr(size_start, c.i - size_start);
  if (!c.ws() || c.at_end()) return std::nullopt;
  e.name = std::string(line.substr(c.i));
  if (dir) {
    e.kind = EntryKind::Directory;
    e.size = 0;
  } else {
    e.kind = EntryKind::File;
    if (size.empty() || size.find(',') != std::string_view::npos || !to_num(size, e.size)) return std::nullopt;
  }
  return e;
}

std::optional<ListEntry> parse_mlsx_line(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  ListEntry e;
  e.name = std::string(line.substr(blank + 1));
  std::optional<std::string> type;
  size_t pos = 0;
  while (pos < facts.size()) {
    size_t semi = facts.find(';', pos);
    std::string_view fact = facts.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    pos = semi == std::string_view::npos ? facts.size() : semi + 1;
    size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
    if (iequals(key, "type")) {
      type = lower(value);
    } else if (iequals(key, "size")) {
      if (!parse_size(value, e.size)) return std::nullopt;
    } else if (iequals(key, "modify")) {
      e.time = parse_mlsx_time(value.substr(0, value.find('.')));
    }
  }
  if (!type) return std::nullopt;
  if (*type == "file") {
    e.kind = EntryKind::File;
  } else if (*type == "dir" || *type == "cdir" || *type == "pdir") {
    e.kind = EntryKind::Directory;
  } else if (is_link_type(*type)) {
    e.kind = EntryKind::Symlink;
  } else {
    return std::nullopt;
  }
  return e;
}

StrictFacts parse_mlsd_strict(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) throw Error("Invalid FTP directory entry");
  std::string_view facts = line.substr(0, blank);
  StrictFacts out;
  out.name = line.substr(blank + 1);
  if (facts.empty() || facts.back() != ';') throw Error("Incomplete FTP entry facts");
  while (!facts.empty() && facts.back() == ';') facts.remove_suffix(1);
  std::optional<std::string> type;
  size_t pos = 0;
  while (true) {
    size_t semi = facts.find(';', pos);
    std::string_view fact = facts.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    size_t eq = fact.find('=');
    if (eq == std::string_view::npos) throw Error("Invalid FTP directory fact");
    std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
    if (iequals(key, "modify")) {
      std::string_view whole = value.substr(0, value.find('.'));
      if (auto t = parse_mlsx_time(whole)) {
        out.modified = format_utc_minutes(*t);
        out.modify_token = std::string(value);
        out.modify_seconds = *t;
      }
    } else if (iequals(key, "unique")) {
      out.unique = std::string(value);
    } else if (iequals(key, "size")) {
      if (!parse_size(value, out.size)) throw Error("Invalid FTP entry size");
    } else if (iequals(key, "type")) {
      if (type) throw Error("Ambiguous FTP directory entry type");
      type = lower(value);
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  if (!type) throw Error("FTP directory contains an entry with an unknown type");
  if (*type == "dir") {
    out.kind = StrictFacts::Kind::Directory;
  } else if (*type == "file") {
    out.kind = StrictFacts::Kind::File;
  } else if (is_link_type(*type)) {
    out.kind = StrictFacts::Kind::Symlink;
  } else if (*type == "cdir" || *type == "pdir") {
    out.kind = StrictFacts::Kind::Skip;
  } else {
    throw Error("FTP directory contains an entry with an unknown type");
  }
  return out;
}

}  // namespace quarn::net::ftp
