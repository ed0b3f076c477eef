/*
 * Parses octal permission texts and local "YYYY-MM-DD HH:MM" times, then applies them to a path
 * with chmod and utimensat. Each setter parses first and throws Error with a fixed message on bad
 * text before it touches the file. set_modified also reads the stored time back and restores the
 * earlier times when the file system did not keep the requested second exactly.
 */
#include "commands/filesystem/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "services/local/local_ops_util.h"
#include "util/error.h"

namespace quarn::commands::filesystem {

std::optional<unsigned> parse_chmod_mode(const std::string& text) {
  std::string_view s = trim_unicode_space(text);
  while (s.substr(0, 2) == "0o") s.remove_prefix(2);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Text that is empty after trimming, or holds only a prefix such as "+" or "0o", is rejected.
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return std::nullopt;
    // Example: "755" gives 7, then 7*8+5=61, then 61*8+5=493, which is 0755.
    value = value * 8 + static_cast<uint64_t>(c - '0');
    if (value > 07777) return std::nullopt;  // also keeps long texts from overflowing
  }
  return static_cast<unsigned>(value);
}

void change_mode(const std::string& path, const std::string& mode) {
  auto bits = parse_chmod_mode(mode);
  if (!bits) throw Error("Invalid chmod mode. Use octal form, for example 755.");
  if (::chmod(path.c_str(), static_cast<mode_t>(*bits)) != 0) throw Error("Chmod failed: " + last_os_error_text());
}

namespace {

// Reads 1 to `max_digits` digits at `pos`.
std::optional<int> read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits) {
  // Digits are read greedily up to max_digits, and fewer than min_digits fails. A year therefore
  // needs exactly four digits, while month, day, hour and minute take one or two, so "2024-3-5
  // 9:07" is accepted. pos has moved past the digits read even when the call fails.
  size_t start = pos;
  int value = 0;
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < min_digits) return std::nullopt;
  return value;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must already lie in 1..12 because it indexes days[month - 1]; parse_modified_time checks
  // that range before it calls this.
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::time_t> parse_modified_time(const std::string& text) {
  std::string_view s = trim_unicode_space(text);
  size_t pos = 0;
  auto year = read_number(s, pos, 4, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = read_number(s, pos, 1, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = read_number(s, pos, 1, 2);
  if (!day) return std::nullopt;
  // At least one space or tab must separate the date from the time, so "2024-01-0512:00" fails.
  size_t blanks = pos;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos == blanks) return std::nullopt;
  auto hour = read_number(s, pos, 1, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = read_number(s, pos, 1, 2);
  // Seconds and any trailing text are refused: the minute must end the trimmed text.
  if (!minute || pos != s.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = *year - 1900;
  local.tm_mon = *month - 1;
  local.tm_mday = *day;
  local.tm_hour = *hour;
  local.tm_min = *minute;
  local.tm_isdst = -1;  // the zone's own rule for that day
  std::time_t t = std::mktime(&local);
  // mktime answers -1 both on failure and for the second before the epoch. After a successful call
  // it normalizes local, so -1 is accepted when the normalized date is 1969-12-31, where it can be
  // a real time.
  if (t == static_cast<std::time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11 && local.tm_mday == 31)) {
    return std::nullopt;
  }
  return t;
}

void set_modified(const std::string& path, const std::string& modified) {
  auto when = parse_modified_time(modified);
  if (!when) throw Error("Invalid date. Use YYYY-MM-DD HH:MM.");
  // The Error is built only when the lambda is called, so it reads errno right after the failing
  // call.
  auto failed = [] { return Error("Change date failed: " + last_os_error_text()); };
  // The current times are saved first so that they can be put back if the new time is not kept.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throw failed();
  struct timespec times[2];
  // Access and modification times are both set to the parsed minute with zero nanoseconds; flag 0
  // follows a link.
  times[0].tv_sec = times[1].tv_sec = *when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw failed();
  // A file system keeps times in a range of its own (ext4 up to 2446, some
  // only to 2038) and clamps what lies outside it: read the time back, and
  // put the old one back when it was not stored as given.
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) throw failed();
  if (after.st_mtim.tv_sec != *when || after.st_mtim.tv_nsec != 0) {
    // The restore is best effort: its result is ignored, and the out-of-range error is thrown
    // either way.
    const struct timespec old[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    throw Error("Change date failed: " + std::string(trim_unicode_space(modified)) + " is out of range");
  }
}

}  // namespace quarn::commands::filesystem
