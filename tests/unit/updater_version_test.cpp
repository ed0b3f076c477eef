/*
 * Checks two parts of the updater: parsing and ordering of version strings, and the display form
 * of a feed's publication time. Each test compares exact results, so a change to ordering rules or
 * to the rendered text fails here.
 */
#include <gtest/gtest.h>

#include "services/updater/semver.h"
#include "services/updater/updater.h"

using namespace quarn::services::updater;

// Each neighbouring pair in the list is compared both ways, so any pair that is out of order or
// equal fails. Numeric fields are compared as numbers (1.0.7 before 1.0.10, beta.2 before
// beta.11), and a pre-release ranks below its plain release.
TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks below the next one.
  const char* ordered[] = {"0.9.9",       "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.7",
                           "1.0.10",      "1.2.0",       "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Build metadata after '+' is ignored when comparing, and a leading 'v' is accepted when
  // parsing.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.7+build.5"), *parse_semver("v1.0.7")), 0);
  // Refused forms: missing fields, non-numeric or zero-led numbers, and an empty pre-release,
  // build part or field.
  for (const char* bad : {"", "1", "1.0", "1.0.x", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

// The hour is not zero-padded, the fraction loses trailing zeros but keeps at least one digit, and
// the offset is written with seconds.
TEST(UpdateFeed, PublicationTimeDisplayForm) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01 10:00:00.0 +00:00:00"},
      {"2026-12-01T09:05:07.250Z", "2026-12-01 9:05:07.25 +00:00:00"},
      {"2026-01-31T23:59:59.123456789+02:30", "2026-01-31 23:59:59.123456789 +02:30:00"},
      {"2026-01-31T00:00:00-05:00", "2026-01-31 0:00:00.0 -05:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_offset_date_time(c.in).value_or("?"), c.out) << c.in;
  // A date alone, an impossible month, a time without a zone offset and free text all give no
  // value.
  for (const char* bad : {"2026-12-01", "2026-13-01T00:00:00Z", "2026-12-01T10:00:00", "yesterday"}) {
    EXPECT_FALSE(display_offset_date_time(bad).has_value()) << bad;
  }
}
