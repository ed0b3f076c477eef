/*
 * Reads fixed-layout date-time texts into calendar fields and turns them into seconds since 1970
 * UTC with timegm. Every field is taken by position with digits, which also rejects a text too
 * short, and the date is then checked against month lengths and leap years. parse_rfc3339 fills an
 * Rfc3339Time that rfc3339_seconds turns into an instant by subtracting its written offset;
 * parse_utc_minute reads a shorter form with no offset.
 */
#include "util/time_text.h"

#include <algorithm>
#include <ctime>

namespace quarn {

namespace {

int digits(std::string_view s, size_t at, size_t count) {
  // -1 stands for both a text too short and a non-digit; at most four digits are read, so n cannot
  // overflow.
  if (at + count > s.size()) return -1;
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

bool valid_date(int year, int month, int day) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // 2000 is a leap year and 1900 is not, so 1900-02-29 is rejected.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) {
  Rfc3339Time t;
  t.year = digits(s, 0, 4);
  t.month = digits(s, 5, 2);
  t.day = digits(s, 8, 2);
  t.hour = digits(s, 11, 2);
  t.minute = digits(s, 14, 2);
  t.second = digits(s, 17, 2);
  if (t.year < 0 || t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0) return std::nullopt;
  // The digit reads above already showed the text holds at least 19 characters, so these
  // separators exist.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  if (!valid_date(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  // Only the offset may follow the seconds and fraction; an empty remainder fails the size test
  // below.
  std::string_view offset = s.substr(std::min(i, s.size()));
  if (offset == "Z" || offset == "z") return t;
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
  int oh = digits(offset, 1, 2), om = digits(offset, 4, 2);
  if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
  t.offset_seconds = (oh * 3600 + om * 60) * (offset[0] == '-' ? -1 : 1);
  return t;
}

std::optional<int64_t> rfc3339_seconds(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  // 2024-01-01T00:00:00+02:00 gives 1704067200 from utc_seconds, minus 7200, which is 1704060000.
  return utc_seconds(t->year, t->month, t->day, t->hour, t->minute, t->second) - t->offset_seconds;
}

int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

std::optional<int64_t> parse_utc_minute(std::string_view s) {
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':') return std::nullopt;
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0) return std::nullopt;
  if (!valid_date(year, month, day) || hour > 23 || minute > 59) return std::nullopt;
  return utc_seconds(year, month, day, hour, minute, 0);
}

}  // namespace quarn
