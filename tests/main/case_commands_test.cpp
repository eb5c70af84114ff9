/*
 * Checks how find_case_review picks a review from a list, by identifier or by taking the last one,
 * and which error it gives when there is none.
 */
#include "main/case_commands.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::main {
namespace {

TEST(FindCaseReviewTest, PicksByIdentifierOrTheLastAdded) {
  std::vector<model::Review> reviews(3);
  reviews[0].id = "a";
  reviews[1].id = "b";
  reviews[2].id = "a";
  reviews[2].title = "second a";

  auto first = find_case_review(reviews, std::string("a"));
  ASSERT_OK(first);
  // The result points into the caller's vector, so it is valid no longer than that vector's
  // elements.
  EXPECT_EQ(*first, &reviews[0]) << "the first review with the identifier";
  auto last = find_case_review(reviews, std::nullopt);
  ASSERT_OK(last);
  EXPECT_EQ(*last, &reviews[2]);

  // Identifiers are matched with regard to case.
  EXPECT_EQ(tallyport::testing::ErrorText(find_case_review(reviews, std::string("A"))),
            "Review ID not found in this case");
  EXPECT_EQ(tallyport::testing::ErrorText(find_case_review({}, std::nullopt)),
            "The case has no reviews yet");
  EXPECT_EQ(tallyport::testing::ErrorText(find_case_review({}, std::string("a"))),
            "Review ID not found in this case");
}

}  // namespace
}  // namespace tallyport::main
