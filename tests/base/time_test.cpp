#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tallyport::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MonotonicClockTest, SteadyClockNeverGoesBack) {
  const MonotonicClock& clock = steady_clock();
  MonotonicClock::Duration last = clock.now();
  for (int i = 0; i < 1000; ++i) {
    const MonotonicClock::Duration now = clock.now();
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(milliseconds(2));
  EXPECT_GE(clock.now() - last, milliseconds(2));
}

TEST(MonotonicClockTest, ManualClockMovesOnlyWhenAdvanced) {
  ManualMonotonicClock clock(seconds(100));
  EXPECT_EQ(clock.now(), seconds(100));
  EXPECT_EQ(clock.now(), seconds(100));
  clock.advance(milliseconds(750));
  clock.advance(MonotonicClock::Duration::zero());
  EXPECT_EQ(clock.now(), milliseconds(100750));
  EXPECT_THROW(clock.advance(-milliseconds(1)), std::invalid_argument);
  EXPECT_EQ(clock.now(), milliseconds(100750));

  // Readers on other threads see every step, and no step is lost.
  std::vector<std::thread> advancing;
  for (int t = 0; t < 4; ++t) {
    advancing.emplace_back([&] {
      MonotonicClock::Duration seen = clock.now();
      for (int i = 0; i < 1000; ++i) {
        clock.advance(seconds(1));
        const MonotonicClock::Duration now = clock.now();
        EXPECT_GT(now, seen);
        seen = now;
      }
    });
  }
  for (auto& thread : advancing) thread.join();
  EXPECT_EQ(clock.now(), milliseconds(100750) + seconds(4000));
}

// The one RFC 3339 reader behind both the plain and the workflow parser. Instants were worked
// out with `date -u -d ... +%s`.
TEST(Rfc3339Test, ReadsTheInstantOrNamesTheReason) {
  const struct {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
    bool leap_second;
    const char* reason;  // empty when the text reads
  } cases[] = {
      {"2025-03-01T08:30:00.250Z", 1740817800, 250000000, false, ""},
      {"2025-03-01t08:30:00z", 1740817800, 0, false, ""},
      {"2025-03-01 08:30:00+00:00", 1740817800, 0, false, ""},
      {"2025-03-01T08:30:00-00:00", 1740817800, 0, false, ""},
      {"2025-03-01T10:00:00.123999+02:00", 1740816000, 123999000, false, ""},
      {"2025-03-01T00:30:00-01:30", 1740794400, 0, false, ""},
      {"2025-03-01T00:00:00+23:59", 1740700860, 0, false, ""},
      // Digits past the nanosecond are dropped, never rounded.
      {"2025-03-01T00:00:00.000000000009Z", 1740787200, 0, false, ""},
      {"2025-03-01T10:30:00.1234567891+01:00", 1740821400, 123456789, false, ""},
      {"2024-02-29T23:59:59.9999+00:00", 1709251199, 999900000, false, ""},
      {"2000-02-29T12:00:00Z", 951825600, 0, false, ""},
      {"0000-01-01T00:00:00Z", -62167219200, 0, false, ""},
      // A leap second lands on second 59 of its minute in UTC, after the offset.
      {"2016-12-31T23:59:60.5Z", 1483228799, 500000000, true, ""},
      {"2017-01-01T00:59:60+01:00", 1483228799, 0, true, ""},
      {"", 0, 0, false, "premature end of input"},
      {"2025-03-01T08:30", 0, 0, false, "premature end of input"},
      {"2025-03-01T08:30:00", 0, 0, false, "premature end of input"},
      {"2025-03-01", 0, 0, false, "input is not enough for unique date and time"},
      {"2025/03/01T08:30:00Z", 0, 0, false, "input contains invalid characters"},
      {"2025-03-01 x", 0, 0, false, "input contains invalid characters"},
      {"2025-03-01T08:30:00.Z", 0, 0, false, "input contains invalid characters"},
      {"2025-03-01T08:30:00+0100", 0, 0, false, "input contains invalid characters"},
      {"2025-03-01T08:30:00Z ", 0, 0, false, "trailing input"},
      {"2025-13-01T08:30:00Z", 0, 0, false, "input is out of range"},
      {"2025-03-01T24:00:00Z", 0, 0, false, "input is out of range"},
      {"2025-03-01T08:30:61Z", 0, 0, false, "input is out of range"},
      {"2025-03-01T08:30:00+24:00", 0, 0, false, "input is out of range"},
      {"2025-02-29T08:30:00Z", 0, 0, false, "no possible date and time matching input"},
      {"2025-02-30T00:00:00Z", 0, 0, false, "no possible date and time matching input"},
      {"1900-02-29T00:00:00Z", 0, 0, false, "no possible date and time matching input"},
  };
  for (const auto& c : cases) {
    auto read = read_rfc3339(c.text);
    auto parsed = parse_rfc3339(c.text);
    if (*c.reason != '\0') {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), Error(c.reason)) << c.text;
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), Error("invalid RFC 3339 timestamp")) << c.text;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
    EXPECT_EQ(read->utc, (Timestamp{c.seconds, c.nanos})) << c.text;
    EXPECT_EQ(read->leap_second, c.leap_second) << c.text;
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, read->utc) << c.text;
  }
}

}  // namespace
}  // namespace tallyport::base
