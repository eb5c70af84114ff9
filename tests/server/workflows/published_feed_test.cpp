#include "server/workflows/published_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tallyport::server {
namespace {

std::shared_ptr<const std::string> bytes_of(std::size_t size, char fill) {
  return std::make_shared<const std::string>(size, fill);
}

// The kept members stay within their byte budget, the oldest going first; one larger than the
// whole budget is not kept, and a member is found only under its own release and format.
TEST(FeedTagsTest, KeptMembersStayWithinTheirBudget) {
  FeedTags tags;
  const std::size_t third = FeedTags::kMaxMemberBytes / 3;
  tags.keep_member("r1", 1, bytes_of(third, 'a'));
  tags.keep_member("r2", 1, bytes_of(third, 'b'));
  tags.keep_member("r3", 1, bytes_of(third, 'c'));
  ASSERT_NE(tags.member("r1", 1), nullptr);
  EXPECT_EQ(tags.member("r1", 2), nullptr);
  EXPECT_EQ(tags.member("r4", 1), nullptr);

  tags.keep_member("r4", 1, bytes_of(third, 'd'));
  EXPECT_EQ(tags.member("r1", 1), nullptr);
  ASSERT_NE(tags.member("r2", 1), nullptr);
  EXPECT_EQ(tags.member("r4", 1)->front(), 'd');

  tags.keep_member("r5", 0, bytes_of(FeedTags::kMaxMemberBytes + 1, 'e'));
  EXPECT_EQ(tags.member("r5", 0), nullptr);
  EXPECT_NE(tags.member("r2", 1), nullptr);
}

}  // namespace
}  // namespace tallyport::server
