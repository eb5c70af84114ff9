/*
 * Feeds a hand-built review to print_review_counts and checks the exact summary line, which must
 * reach standard error while standard output stays empty.
 */
#include "main/review_commands.h"

#include <gtest/gtest.h>

#include "main/fake_console.h"

namespace tallyport::main {
namespace {

TEST(PrintReviewCountsTest, CountsEachDecisionStateAndTheImportIssues) {
  model::Review review;
  for (auto state : {model::DecisionState::keep, model::DecisionState::exclude,
                     model::DecisionState::needs_review}) {
    model::Indicator indicator;
    indicator.decision.state = state;
    review.indicators.push_back(indicator);
  }
  // Default-constructed issues are enough, since the summary shows just how many there are.
  review.issues.resize(2);
  testing::FakeConsole fake;
  print_review_counts(fake.console, review);
  EXPECT_EQ(fake.err.text,
            "3 candidates · 1 kept · 1 excluded · 1 need review · 2 import diagnostics\n");
  EXPECT_EQ(fake.out.text, "");
}

}  // namespace
}  // namespace tallyport::main
