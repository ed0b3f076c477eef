#pragma once
// Readers of the time texts that servers and listings give.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {

struct Rfc3339Time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The offset from UTC written in the text (east positive).
  int offset_seconds = 0;
};

// YYYY-MM-DD, 'T' ('t' or a blank), HH:MM:SS, an optional fraction, then "Z"
// ("z") or ±HH:MM; a real date; the second may be 60. Nothing else is read.
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);
// The instant of such a text, as whole seconds since 1970 (the fraction
// dropped, the offset applied).
std::optional<int64_t> rfc3339_seconds(std::string_view text);

// Whole seconds since 1970 of a calendar time read as UTC.
int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second);

// "%Y-%m-%d %H:%M" read as UTC, or nothing.
std::optional<int64_t> parse_utc_minute(std::string_view text);

}  // namespace quarn
