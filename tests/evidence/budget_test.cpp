/*
 * Checks that check_evidence_byte_budget returns a file's whole content when it fits the limit
 * exactly and fails when it is larger, using an 11-byte scratch file.
 */
#include "evidence/budget.h"

#include <fstream>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::evidence {
namespace {

using tallyport::testing::ErrorText;

TEST(EvidenceBudgetIntegrationTest, ReadsWithinTheLimitOnly) {
  const tallyport::testing::ScratchDir dir("tallyport-budget-");
  auto path = dir / "eleven";
  std::ofstream(path) << "eleven byte";
  // Opening again for each check keeps one read's file offset from affecting the next.
  auto open = [&] {
    auto fd = base::open_regular_file(path, base::Links::refuse);
    EXPECT_OK(fd);
    return std::move(fd).value();
  };
  auto exact = check_evidence_byte_budget(open(), 11);
  ASSERT_OK(exact);
  EXPECT_EQ(*exact, "eleven byte");
  // One byte short is already an error, not a cut-off text.
  EXPECT_EQ(ErrorText(check_evidence_byte_budget(open(), 10)),
            "Evidence exceeds the remaining input byte limit");
  EXPECT_EQ(ErrorText(check_evidence_byte_budget(open(), 0)),
            "Evidence exceeds the remaining input byte limit");
}

}  // namespace
}  // namespace tallyport::evidence
