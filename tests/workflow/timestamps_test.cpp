/*
 * Checks a reader of RFC 3339 timestamps and the normal form it writes: UTC, three fractional
 * digits, `Z` at the end. One table pairs accepted texts with their normal form, one test compares
 * parsed instants and adds seconds to them, and one pairs refused texts with the single cause
 * expected. The cases are independent and share no state.
 */
#include "workflow/timestamps.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::workflow {
namespace {

TEST(TimestampsTest, AcceptedFormsAndTheirNormalisedText) {
  // Fractions are cut, not rounded: .9999 becomes .999, so a time cannot slip into the next
  // second. An offset is subtracted, so 00:30 at -01:30 becomes 02:00 UTC. A leap second stays :60
  // after the shift, even when the shift moves it to the previous day.
  const struct {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"2025-03-01T08:30:00.250Z", "2025-03-01T08:30:00.250Z"},
      {"2025-03-01t08:30:00z", "2025-03-01T08:30:00.000Z"},
      {"2025-03-01 08:30:00+00:00", "2025-03-01T08:30:00.000Z"},
      // Ten o'clock at +02:00 with microseconds is eight o'clock UTC, truncated to ms.
      {"2025-03-01T10:00:00.123999+02:00", "2025-03-01T08:00:00.123Z"},
      {"2025-03-01T00:30:00-01:30", "2025-03-01T02:00:00.000Z"},
      {"2025-03-01T00:00:00.000000000009Z", "2025-03-01T00:00:00.000Z"},
      {"2024-02-29T23:59:59.9999+00:00", "2024-02-29T23:59:59.999Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60.000Z"},
  };
  for (const auto& c : cases) {
    auto normalised = normalise_rfc3339(c.text);
    ASSERT_TRUE(normalised.has_value()) << c.text << ": " << normalised.error().to_string();
    EXPECT_EQ(*normalised, c.normalised) << c.text;
  }
}

TEST(TimestampsTest, InstantsCompareAfterTheOffset) {
  auto utc = parse_rfc3339("2025-01-01T00:00:00Z");
  auto plus_one = parse_rfc3339("2025-01-01T01:00:00+01:00");
  auto later = parse_rfc3339("2025-01-01T00:00:00.001Z");
  auto leap = parse_rfc3339("2016-12-31T23:59:60.999Z");
  auto after_leap = parse_rfc3339("2017-01-01T00:00:00Z");
  // The values are dereferenced below, so a failed parse has to stop the test here.
  ASSERT_TRUE(utc && plus_one && later && leap && after_leap);
  EXPECT_EQ(*utc, *plus_one);
  EXPECT_LT(*utc, *later);
  // The leap second has its own place in the order: 23:59:59.999, then 23:59:60.999, then
  // midnight.
  EXPECT_LT(*leap, *after_leap);
  EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:59.999Z"), *leap);
  // 30 days of 86,400 seconds lead from 1 January to 31 January.
  EXPECT_EQ(normalised_rfc3339(add_seconds(*utc, 30 * 86'400)), "2025-01-31T00:00:00.000Z");
  // Past four-digit years the text carries a sign and no longer reads as a date.
  auto end = parse_rfc3339("9999-12-31T00:00:00Z");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(normalised_rfc3339(add_seconds(*end, 86'400)), "+10000-01-01T00:00:00.000Z");
}

TEST(TimestampsTest, RefusedTextsNameTheTextAndTheReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"2025-03-01T08:30:00", "premature end of input"},
      {"2025-03-01T08:30", "premature end of input"},
      {"2025-03-01T08:30:00.Z", "input contains invalid characters"},
      {"2025-03-01", "input is not enough for unique date and time"},
      {"2025/03/01T08:30:00Z", "input contains invalid characters"},
      {"2025-03-01T08:30:00+0100", "input contains invalid characters"},
      {"2025-03-01T08:30:00Z ", "trailing input"},
      {"2025-13-01T08:30:00Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T08:30:61Z", "input is out of range"},
      {"2025-02-29T08:30:00Z", "no possible date and time matching input"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message(), std::string("Invalid RFC3339 timestamp '") + c.text + "'");
    // Comparing the whole list also fixes that there is exactly one cause.
    EXPECT_EQ(parsed.error().causes(), std::vector<std::string>{c.reason}) << c.text;
  }
}

}  // namespace
}  // namespace tallyport::workflow
