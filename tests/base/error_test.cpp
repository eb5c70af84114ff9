/*
 * Checks how errors gather context and a kind, and how results carry them to a caller. Adding
 * context puts a new message in front and leaves the original error as it was, while caused_by
 * changes the error in place and adds at the end. A result or status holds either a success or
 * such an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

TEST(ErrorTest, ContextChainsCausesOutermostFirst) {
  Error inner("c");
  Error outer = inner.context("b").context("a");
  EXPECT_EQ(outer.message(), "a");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(outer.to_string(), "a: b: c");
  EXPECT_EQ(inner.to_string(), "c");
}

Result<int> half(int x) {
  if (x % 2 != 0) return Error("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  // A failure of half returns from quarter at once. With 8, h is 4 and the answer 2; with 6, h is
  // 3 and the second call fails.
  TP_TRY_ASSIGN(int h, half(x));
  return half(h);
}

TEST(ResultTest, PropagatesErrorsAndValues) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "odd");
  Status s;
  EXPECT_OK(s);
  Status failed = Error("x");
  EXPECT_FALSE(failed.has_value());
}

TEST(ResultTest, StatusesCopyAndMoveTheirError) {
  Status failed = Error("x").context("y");
  Status copy = failed;
  Status moved = std::move(failed);
  ASSERT_FALSE(copy.has_value());
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(copy.error().to_string(), "y: x");
  EXPECT_EQ(moved.error().to_string(), "y: x");
  copy = Status();
  EXPECT_OK(copy);
  copy = moved;
  EXPECT_EQ(testing::ErrorText(copy), "y: x");
}

TEST(ResultDeathTest, ASuccessHasNoError) {
  const Status ok;
  // EXPECT_DEATH runs the statement in a child process, so the test itself goes on afterwards.
  EXPECT_DEATH((void)ok.error(), "the error of a success was asked for");
  Status moved;
  EXPECT_DEATH((void)std::move(moved).error(), "the error of a success was asked for");
}

TEST(ErrorTest, KindTravelsWithTheChain) {
  EXPECT_EQ(Error("bad").kind(), ErrorKind::invalid_input);
  const Error io = Error("No such file or directory (os error 2)", ErrorKind::io);
  EXPECT_EQ(io.context("Read r.json").kind(), ErrorKind::io);
  EXPECT_EQ(Error(io).context("Read r.json").kind(), ErrorKind::io);
  Error outer = Error("Could not save", ErrorKind::conflict);
  outer.caused_by("the file changed");
  EXPECT_EQ(outer.kind(), ErrorKind::conflict);
  // A cause given as text left the kind at conflict; one given as an Error brings its own kind,
  // here io.
  outer.caused_by(io.context("Open r.json"));
  EXPECT_EQ(outer.kind(), ErrorKind::io);
  EXPECT_EQ(
      outer.to_string(),
      "Could not save: the file changed: Open r.json: No such file or directory (os error 2)");
  // The messages are equal and only the kinds differ, so equality must take the kind into account.
  EXPECT_NE(io, Error(io.message()));
}

}  // namespace
}  // namespace tallyport::base
