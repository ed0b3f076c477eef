#include "net/ftp/list_parser.h"

#include <algorithm>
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
std::optional<int64_t> recent_time(int64_t now, unsigned month, unsigned day, unsigned h, unsigned mi,
                                   unsigned s = 0) {
  int64_t year = year_of(now);
  auto time = make_time(year, month, day, h, mi, s);
  if (time && *time > now + 86400) time = make_time(year - 1, month, day, h, mi, s);
  return time;
}

// How a line's date ends, which tells where its name begins.
enum class DateEnd {
  // A field as wide as its column (`ls` right-aligns the year under the
  // time): one blank follows it, and everything after that blank is the name,
  // blanks included.
  Aligned,
  // "%Y-%m-%d" alone (`ls --time-style=iso` for older entries): a blank pads
  // it to the width of the recent form "%m-%d %H:%M", then one separates.
  Padded,
  // A field that may be narrower than its column (a one-digit hour, a year
  // after a single blank): more than one blank after it may be padding or
  // the start of the name, which cannot be told apart.
  Loose,
};

enum class Read { Ok, NoMatch, Ambiguous };

struct ListedDate {
  int64_t secs = 0;
  DateEnd end = DateEnd::Aligned;
  // A time of day was read (a zone or "AM"/"PM" may then follow it).
  bool has_clock = false;
};

// Zone names printed after a time of day. (UTC's names shift nothing; the
// others are read as written: one name may stand for several offsets.)
bool zone_name(std::string_view w) {
  static const char* const kNames[] = {"UTC",  "GMT",  "UT",   "Z",    "CET",  "CEST", "EET",  "EEST", "WET",
                                       "WEST", "BST",  "IST",  "MSK",  "EST",  "EDT",  "CST",  "CDT",  "MST",
                                       "MDT",  "PST",  "PDT",  "AKST", "AKDT", "HST",  "JST",  "KST",  "AEST",
                                       "AEDT", "ACST", "ACDT", "AWST", "NZST", "NZDT", "SAST", "HKT",  "SGT",
                                       "AST",  "ADT",  "NST",  "NDT"};
  for (const char* z : kNames) {
    if (w == z) return true;
  }
  return false;
}

// "+01", "+0100", "-05:00" ("+1" too where `one_digit`): seconds east of
// UTC. The cursor moves past it only when it reads one.
bool read_numeric_zone(Cursor& c, int64_t& offset, bool one_digit = false) {
  const size_t mark = c.i;
  if (c.at_end() || (c.s[c.i] != '+' && c.s[c.i] != '-')) return false;
  const int64_t sign = c.s[c.i++] == '-' ? -1 : 1;
  unsigned h = 0, m = 0;
  std::string_view hh = c.digits(one_digit ? 1 : 2, 4);
  bool ok = !hh.empty() && hh.size() != 3;
  if (ok && hh.size() == 4) {
    ok = to_num(hh.substr(0, 2), h) && to_num(hh.substr(2), m);
  } else if (ok) {
    ok = to_num(hh, h);
    if (ok && !c.at_end() && c.s[c.i] == ':') {
      ++c.i;
      std::string_view mm = c.digits(2, 2);
      ok = !mm.empty() && to_num(mm, m);
    }
  }
  if (!ok || h > 23 || m > 59) {
    c.i = mark;
    return false;
  }
  offset = sign * (h * 3600 + m * 60);
  return true;
}

bool at_blank_or_end(const Cursor& c) { return c.at_end() || is_ws(c.s[c.i]); }

// What a word after a time of day is as a zone name.
enum class ZoneWord {
  No,
  // A zone name: a known abbreviation, perhaps with an offset ("UTC",
  // "CEST", "GMT+01:00"), or a place ("Europe/Prague", which no name can
  // begin with). `offset` is set where it tells one.
  Known,
  // Only shaped like one: up to five capitals, perhaps with an offset.
  Shaped,
};

ZoneWord zone_word(std::string_view w, int64_t& offset) {
  offset = 0;
  if (w.find('/') != std::string_view::npos) {
    const bool place = std::all_of(w.begin(), w.end(), [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '/' || ch == '_' || ch == '-' || ch == '+';
    });
    return place && std::isalpha(static_cast<unsigned char>(w.front())) ? ZoneWord::Known : ZoneWord::No;
  }
  size_t letters = 0;
  while (letters < w.size() && w[letters] >= 'A' && w[letters] <= 'Z') ++letters;
  if (letters == 0 || letters > 5) return ZoneWord::No;
  const std::string_view name = w.substr(0, letters);
  if (letters < w.size()) {
    // An offset written on to the name: "+1", "-05", "+01:00", "+0100".
    Cursor c{w, letters};
    if (!read_numeric_zone(c, offset, true) || !c.at_end()) return ZoneWord::No;
  }
  if (!zone_name(name)) return ZoneWord::Shaped;
  // Only UTC's names say what an offset is from.
  const bool utc = name == "UTC" || name == "GMT" || name == "UT" || name == "Z";
  if (!utc) offset = 0;
  return ZoneWord::Known;
}

// The word at the cursor (up to the next white space).
std::string_view word_at(const Cursor& c) {
  size_t end = c.i;
  while (end < c.s.size() && !is_ws(c.s[end])) ++end;
  return c.s.substr(c.i, end - c.i);
}

// A time of day as written, and what a zone written on to it says.
struct Clock {
  int64_t of_day = 0;  // seconds since midnight as written
  int64_t offset = 0;  // seconds east of UTC
  bool seconds = false;
  bool narrow = false;  // a one-digit hour
};

// A time of day: "HH:MM" (a one-digit hour where `exact` is false), then
// optionally ":SS" with a fraction (".5", ",123456789"), "AM"/"PM" written on
// to it, and a zone written on to it ("Z", "+01:00"). It must end at white
// space or the end of the line; the cursor moves past it only when it reads
// one.
bool read_clock(Cursor& c, bool exact, Clock& k) {
  const size_t mark = c.i;
  auto fail = [&] {
    c.i = mark;
    return false;
  };
  unsigned h = 0, mi = 0, s = 0;
  std::string_view hour = c.digits(exact ? 2 : 1, 2);
  if (hour.empty() || c.at_end() || c.s[c.i] != ':') return fail();
  ++c.i;
  std::string_view minute = c.digits(2, 2);
  if (minute.empty() || !to_num(hour, h) || !to_num(minute, mi)) return fail();
  k = Clock{};
  k.narrow = hour.size() == 1;
  if (!c.at_end() && c.s[c.i] == ':') {
    ++c.i;
    std::string_view sec = c.digits(2, 2);
    if (sec.empty() || !to_num(sec, s)) return fail();
    k.seconds = true;
    if (!c.at_end() && (c.s[c.i] == '.' || c.s[c.i] == ',')) {
      ++c.i;
      if (c.digits(1, 18).empty()) return fail();
    }
  }
  if (c.i + 2 <= c.s.size() && (iequals(c.s.substr(c.i, 2), "AM") || iequals(c.s.substr(c.i, 2), "PM"))) {
    if (h < 1 || h > 12) return fail();
    h = h % 12 + (std::tolower(static_cast<unsigned char>(c.s[c.i])) == 'p' ? 12 : 0);
    c.i += 2;
  }
  if (!c.at_end() && c.s[c.i] == 'Z') {
    ++c.i;
  } else {
    read_numeric_zone(c, k.offset);
  }
  if (!at_blank_or_end(c) || h > 23 || mi > 59 || s > 60) return fail();
  k.of_day = h * 3600 + mi * 60 + s;
  return true;
}

// A zone printed as a word of its own after a time of day, one blank after
// it and with a name after it: "+0100" after a time with seconds or an ISO
// date's time (`iso`); a zone name ("UTC", "CEST") after a time with
// seconds, where a word shaped like one that is not known makes the line
// ambiguous (see zone_word). (Elsewhere a zone is not read: a name that
// begins with one is ambiguous, see starts_like_time.)
Read read_zone_word(Cursor& c, Clock& k, bool iso) {
  if (c.at_end() || c.s[c.i] != ' ') return Read::Ok;
  Cursor w = c;
  ++w.i;
  const std::string_view word = word_at(w);
  // The last word of the line is the name.
  if (word.empty() || w.i + word.size() >= w.s.size()) return Read::Ok;
  Cursor z = w;
  int64_t offset = 0;
  if ((iso || k.seconds) && read_numeric_zone(z, offset) && z.i == w.i + word.size()) {
    k.offset += offset;
    c.i = z.i;
    return Read::Ok;
  }
  if (!k.seconds) return Read::Ok;
  switch (zone_word(word, offset)) {
    case ZoneWord::Known:
      k.offset += offset;
      c.i = w.i + word.size();
      return Read::Ok;
    case ZoneWord::Shaped: return Read::Ambiguous;
    case ZoneWord::No: break;
  }
  return Read::Ok;
}

// The date of a POSIX line, in one of the forms `ls` and servers write:
//   "Jun 14 09:30", "Jun 14  2021"        (the default)
//   "Jun 14 09:30:15 2021"                (BSD's -T)
//   "2024-06-14 09:30"                    (--time-style=long-iso)
//   "2023-01-05", "06-14 09:30"           (--time-style=iso: old and recent)
//   "2024-06-14 09:30:15.123456789 +0200" (--time-style=full-iso)
//   "2024-06-14T09:30:15Z"                (ISO 8601)
// A time may carry seconds with a fraction, and a zone; "AM"/"PM" may be
// written on to it. Leaves the cursor after the date. A date that is not a
// real one, or that ends in a way no form has, gives NoMatch.
Read read_posix_date(Cursor& c, int64_t now, ListedDate& out) {
  if (c.at_end()) return Read::NoMatch;
  Clock k;
  // The instant of a date and the time of day read after it.
  auto with_clock = [&](std::optional<int64_t> day, bool iso) {
    if (!day) return Read::NoMatch;
    const Read zone = read_zone_word(c, k, iso);
    out.secs = *day + k.of_day - k.offset;
    out.has_clock = true;
    return zone;
  };
  if (!is_digit(c.s[c.i])) {
    const int month = month_of(c.non_blank());
    if (month == 0 || !c.ws()) return Read::NoMatch;
    const auto mo = static_cast<unsigned>(month);
    unsigned day = 0;
    std::string_view day_t = c.digits(1, 2);
    if (day_t.empty() || !to_num(day_t, day)) return Read::NoMatch;
    const size_t blanks_from = c.i;
    if (!c.ws()) return Read::NoMatch;
    const bool one_blank = c.i - blanks_from == 1;
    if (read_clock(c, false, k)) {
      out.end = k.narrow && one_blank ? DateEnd::Loose : DateEnd::Aligned;
      // BSD's -T writes the year after a time with seconds.
      if (k.seconds && !c.at_end() && c.s[c.i] == ' ') {
        Cursor y = c;
        ++y.i;
        unsigned year = 0;
        std::string_view digits = y.digits(4, 4);
        if (!digits.empty() && to_num(digits, year) && !y.at_end() && y.s[y.i] == ' ') {
          c = y;
          const auto date = make_time(year, mo, day, 0, 0, 0);
          if (!date) return Read::NoMatch;
          out.secs = *date + k.of_day - k.offset;
          out.has_clock = true;
          return Read::Ok;
        }
      }
      // A date without a year is placed by its time of day as written.
      const auto written = recent_time(now, mo, day, static_cast<unsigned>(k.of_day / 3600),
                                       static_cast<unsigned>(k.of_day / 60 % 60), static_cast<unsigned>(k.of_day % 60));
      return with_clock(written ? std::optional<int64_t>(*written - k.of_day) : std::nullopt, false);
    }
    std::string_view year = c.digits(4, 4);
    unsigned y = 0;
    if (year.empty() || !to_num(year, y)) return Read::NoMatch;
    const auto date = make_time(y, mo, day, 0, 0, 0);
    if (!date) return Read::NoMatch;
    out.secs = *date;
    out.end = one_blank ? DateEnd::Loose : DateEnd::Aligned;
    return Read::Ok;
  }
  unsigned y = 0, mo = 0, d = 0;
  auto dash_pair = [&](unsigned& a) {
    std::string_view t = c.digits(2, 2);
    return !t.empty() && to_num(t, a);
  };
  auto dash = [&] { return !c.at_end() && c.s[c.i] == '-' && (++c.i, true); };
  std::string_view lead = c.digits(2, 4);
  if (lead.size() == 4) {
    if (!to_num(lead, y) || !dash() || !dash_pair(mo) || !dash() || !dash_pair(d)) return Read::NoMatch;
    const auto date = make_time(y, mo, d, 0, 0, 0);
    if (!date) return Read::NoMatch;
    if (!c.at_end() && c.s[c.i] == 'T') {
      ++c.i;
      if (!read_clock(c, true, k)) return Read::NoMatch;
      return with_clock(date, true);
    }
    // A time follows in the long-iso and full-iso forms; without one the
    // date stands alone and the name starts after it.
    const size_t mark = c.i;
    if (c.ws() && read_clock(c, true, k)) return with_clock(date, true);
    c.i = mark;
    out.secs = *date;
    out.end = DateEnd::Padded;
    return Read::Ok;
  }
  if (lead.size() != 2 || !to_num(lead, mo) || !dash() || !dash_pair(d) || !c.ws()) return Read::NoMatch;
  if (!read_clock(c, true, k)) return Read::NoMatch;
  const auto written = recent_time(now, mo, d, static_cast<unsigned>(k.of_day / 3600),
                                   static_cast<unsigned>(k.of_day / 60 % 60), static_cast<unsigned>(k.of_day % 60));
  return with_clock(written ? std::optional<int64_t>(*written - k.of_day) : std::nullopt, true);
}

// Whether a name's first word (after any blanks it begins with, and with
// more words after it) may be part of the date or time before it: after a
// date without a time, a time of day ("10:00", "9:05:00", "10.00.00"); after
// a time, a zone ("+0100", "UTC") or "AM"/"PM". Such a line is read no
// further.
bool starts_like_time(std::string_view name, bool after_clock) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  const size_t blank = name.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view w = name.substr(0, blank);
  if (!after_clock) {
    Cursor c{w, 0};
    if (c.digits(1, 2).empty() || c.at_end() || (w[c.i] != ':' && w[c.i] != '.')) return false;
    const char sep = w[c.i++];
    return !c.digits(2, 2).empty() && (sep == ':' || (!c.at_end() && w[c.i] == '.'));
  }
  Cursor z{w, 0};
  int64_t offset = 0;
  if (read_numeric_zone(z, offset) && z.at_end()) return true;
  return zone_word(w, offset) == ZoneWord::Known || iequals(w, "AM") || iequals(w, "PM");
}

// Size, date and name of a POSIX line, from the field after the owner (and
// group). Device lines carry "major, minor" where others have the size; such
// an entry gets size 0, as the two numbers are no byte count.
Read read_posix_tail(Cursor c, bool major_minor, int64_t now, ListEntry& e) {
  if (major_minor) {
    if (c.digits(1, 10).empty() || c.at_end() || c.s[c.i] != ',') return Read::NoMatch;
    ++c.i;
    c.ws();
    if (c.digits(1, 10).empty()) return Read::NoMatch;
    e.size = 0;
  } else {
    std::string_view size = c.digits(1, 20);
    if (size.empty() || !to_num(size, e.size)) return Read::NoMatch;
  }
  if (!c.ws()) return Read::NoMatch;
  ListedDate date;
  const Read read = read_posix_date(c, now, date);
  if (read != Read::Ok) return read;
  // The blanks between the date and the name: one separates (after the pad
  // of a padded date), and the name keeps any further ones. A tab among them
  // is no column padding of `ls`: the whole run separates.
  const size_t start = c.i;
  size_t run = 0;
  bool tab = false;
  while (start + run < c.s.size() && (c.s[start + run] == ' ' || c.s[start + run] == '\t')) {
    tab = tab || c.s[start + run] == '\t';
    ++run;
  }
  if (run == 0) return Read::NoMatch;
  size_t skip = 1;
  if (tab) {
    skip = run;
  } else if (date.end == DateEnd::Padded) {
    skip = run >= 2 ? 2 : 1;
  } else if (date.end == DateEnd::Loose && run > 1) {
    return Read::Ambiguous;
  }
  std::string_view name = c.s.substr(start + skip);
  if (e.kind == EntryKind::Symlink) {
    size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) {
      e.link_target = std::string(name.substr(arrow + 4));
      name = name.substr(0, arrow);
    }
  }
  if (name.empty()) return Read::NoMatch;
  if (starts_like_time(name, date.has_clock)) return Read::Ambiguous;
  e.time = date.secs;
  e.name = std::string(name);
  return Read::Ok;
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

std::optional<EntryKind> posix_kind_if_named(std::string_view line, std::string_view name) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (name.empty() || line.size() < 11 + name.size()) return std::nullopt;
  const char type = line[0];
  if (std::string_view("-dlbcpsD").find(type) == std::string_view::npos) return std::nullopt;
  for (size_t i = 1; i < 10; ++i) {
    if (std::string_view("rwxsStTlL-").find(line[i]) == std::string_view::npos) return std::nullopt;
  }
  size_t at = 10;
  if (line[at] == '+' || line[at] == '.' || line[at] == '@') ++at;
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  const std::string_view rest = line.substr(at);
  if (type == 'l') {
    const std::string needle = " " + std::string(name) + " -> ";
    return rest.find(needle) != std::string_view::npos ? std::optional<EntryKind>(EntryKind::Symlink) : std::nullopt;
  }
  if (rest.size() <= name.size() || rest.substr(rest.size() - name.size()) != name ||
      rest[rest.size() - name.size() - 1] != ' ') {
    return std::nullopt;
  }
  return type == 'd' ? EntryKind::Directory : EntryKind::File;
}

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
  // A reading whose date and name cannot be told apart ends the line: it
  // goes to the name list rather than to another reading.
  for (bool major_minor : {true, false}) {
    if (major_minor && !device) continue;
    ListEntry full = e;
    full.group = std::string(group);
    const Read grouped = has_group ? read_posix_tail(with_group, major_minor, now, full) : Read::NoMatch;
    if (grouped == Read::Ok) return full;
    if (grouped == Read::Ambiguous) return std::nullopt;
    ListEntry owner_only = e;
    const Read alone = read_posix_tail(c, major_minor, now, owner_only);
    if (alone == Read::Ok) return owner_only;
    if (alone == Read::Ambiguous) return std::nullopt;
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
