/*
 * Pins the wording of ranges and range errors, with numbers grouped in threes by commas and an
 * optional unit after the upper bound.
 */
#include "base/range_text.h"

#include <gtest/gtest.h>

namespace tallyport::base {
namespace {

TEST(RangeTextTest, RangesReadFromLowToHighWithGroupedNumbers) {
  EXPECT_EQ(grouped_number(0), "0");
  EXPECT_EQ(grouped_number(999), "999");
  EXPECT_EQ(grouped_number(4096), "4,096");
  EXPECT_EQ(grouped_number(100000), "100,000");
  // The largest unsigned 64-bit value, whose leading group has just two digits.
  EXPECT_EQ(grouped_number(18446744073709551615u), "18,446,744,073,709,551,615");
  EXPECT_EQ(range_text(1, 100), "from 1 to 100");
  EXPECT_EQ(range_text(1, 8000, "bytes"), "from 1 to 8,000 bytes");
  EXPECT_EQ(out_of_range_text("Maximum lookups", 1, 100), "Maximum lookups must be from 1 to 100.");
  EXPECT_EQ(out_of_range_text("TTL", 1, 3650, "days"), "TTL must be from 1 to 3,650 days.");
}

}  // namespace
}  // namespace tallyport::base
