#include "server/collaboration/budget.h"

#include <string>

#include "support/test_support.h"

namespace tallyport::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const api::ApiError kRateLimited{
    429, "rate_limited",
    "Too many collaboration requests. Retry after the current one-minute window."};
const api::ApiError kBusy{503, "collaboration_busy",
                          "The collaboration request budget is busy. Retry shortly."};

class BudgetTest : public ::testing::Test {
 protected:
  api::ApiResult<void> charge(const std::string& who, BudgetClass kind) {
    return budget_.charge(who, kind, clock_);
  }
  CollaborationBudget budget_;
  base::ManualMonotonicClock clock_;
};

TEST_F(BudgetTest, AWindowAllowsEachClassItsShareAndOpensAgainAfterSixtySeconds) {
  // Syncs and history share the first class; sends and graphs keep their own counts.
  for (int i = 0; i < 200; ++i) ASSERT_OK(charge("ann", BudgetClass::sync_and_history));
  for (int i = 0; i < 160; ++i) ASSERT_OK(charge("ann", BudgetClass::sync_and_history));
  EXPECT_EQ(charge("ann", BudgetClass::sync_and_history).error(), kRateLimited);
  for (int i = 0; i < 30; ++i) ASSERT_OK(charge("ann", BudgetClass::chat_write));
  EXPECT_EQ(charge("ann", BudgetClass::chat_write).error(), kRateLimited);
  for (int i = 0; i < 60; ++i) ASSERT_OK(charge("ann", BudgetClass::graph));
  EXPECT_EQ(charge("ann", BudgetClass::graph).error(), kRateLimited);
  EXPECT_OK(charge("bob", BudgetClass::chat_write));

  // Refusals do not count, and the window is fixed from its first charge.
  clock_.advance(milliseconds(59'900));
  EXPECT_EQ(charge("ann", BudgetClass::sync_and_history).error(), kRateLimited);
  clock_.advance(milliseconds(100));
  for (int i = 0; i < 360; ++i) ASSERT_OK(charge("ann", BudgetClass::sync_and_history));
  EXPECT_EQ(charge("ann", BudgetClass::sync_and_history).error(), kRateLimited);
}

TEST_F(BudgetTest, AFullTableRefusesNewcomersUntilAWindowRunsOut) {
  for (std::size_t i = 0; i < kBudgetIdentities; ++i) {
    ASSERT_OK(charge("member-" + std::to_string(i), BudgetClass::graph));
    if (i == 0) clock_.advance(seconds(1));
  }
  EXPECT_EQ(charge("newcomer", BudgetClass::sync_and_history).error(), kBusy);
  EXPECT_OK(charge("member-7", BudgetClass::sync_and_history));
  EXPECT_EQ(budget_.identities(), kBudgetIdentities);
  // The first window opened a second before the others; once it is 60 seconds old, the next
  // charge of anyone prunes it and the newcomer gets its place.
  clock_.advance(seconds(59));
  EXPECT_OK(charge("newcomer", BudgetClass::sync_and_history));
  EXPECT_EQ(charge("another", BudgetClass::sync_and_history).error(), kBusy);
}

}  // namespace
}  // namespace tallyport::server
