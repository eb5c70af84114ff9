/*
 * Checks the text the commands print as JSON, by printing to an in-memory console and comparing it
 * whole. A path is accepted only as valid UTF-8, and a result holding any other path must fail
 * without printing. Generic objects come out sorted by key, while a feed pull result keeps a fixed
 * order of its own, so each kind has a test that would notice the other's order.
 */
#include "main/printing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/fake_console.h"
#include "model/results.h"
#include "support/test_support.h"

namespace tallyport::main {
namespace {

using base::json::Value;
using testing::FakeConsole;

TEST(PathToStringTest, KeepsUtf8BytesAndRefusesOthers) {
  auto kept = path_to_string("./out/ré port.zip");
  ASSERT_OK(kept);
  EXPECT_EQ(kept->as_string(), "./out/ré port.zip");
  // The byte 0xff cannot occur in UTF-8.
  EXPECT_EQ(tallyport::testing::ErrorText(path_to_string(std::string("out\xff.zip"))),
            "path contains invalid UTF-8 characters");
}

TEST(PrintJsonPrettyTest, AssembledObjectsPrintInKeyOrderWithOneLineFeed) {
  // Members are set out of order at both levels, so sorted output cannot come from insertion
  // order.
  Value result;
  result.set("sha256", "ab");
  result.set("release_id", "r");
  result.set("file", "bündel.zip");
  Value nested;
  nested.set("z", 1);
  nested.set("a", Value(Value::Array{}));
  result.set("extra", nested);
  FakeConsole fake;
  ASSERT_OK(print_json_pretty(fake.console, result));
  EXPECT_EQ(fake.out.text,
            "{\n"
            "  \"extra\": {\n"
            "    \"a\": [],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"file\": \"bündel.zip\",\n"
            "  \"release_id\": \"r\",\n"
            "  \"sha256\": \"ab\"\n"
            "}\n");
  EXPECT_EQ(fake.err.text, "");
}

TEST(PrintJsonPrettyTest, EmptyListPrintsBrackets) {
  FakeConsole fake;
  ASSERT_OK(print_json_pretty(fake.console, std::vector<model::SourceChange>{}));
  EXPECT_EQ(fake.out.text, "[]\n");
}

TEST(PrintJsonPrettyTest, FeedPullResultKeepsItsMemberOrder) {
  // The last four numbers are the active, added, updated and removed counts.
  FeedPullResult result{"rel-1", "snap/applied.json", "d1", true, 3, 1, 0, 2};
  FakeConsole fake;
  ASSERT_OK(print_json_pretty(fake.console, result));
  EXPECT_EQ(fake.out.text,
            "{\n"
            "  \"release_id\": \"rel-1\",\n"
            "  \"output\": \"snap/applied.json\",\n"
            "  \"digest\": \"d1\",\n"
            "  \"cached\": true,\n"
            "  \"active\": 3,\n"
            "  \"added\": 1,\n"
            "  \"updated\": 0,\n"
            "  \"removed\": 2\n"
            "}\n");

  result.output = std::string("snap\xfe.json");
  FakeConsole refused;
  EXPECT_EQ(tallyport::testing::ErrorText(print_json_pretty(refused.console, result)),
            "path contains invalid UTF-8 characters");
  // Empty output shows that the path is checked before the first byte is written, so no
  // half-printed object is left.
  EXPECT_EQ(refused.out.text, "");
}

}  // namespace
}  // namespace tallyport::main
