#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace tallyport::base
