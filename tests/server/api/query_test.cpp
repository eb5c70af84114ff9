/*
 * Checks how a raw query string becomes typed values. decode_query splits and percent-decodes the
 * text into ordered pairs, parse_query_signed and parse_query_unsigned turn one value into a
 * 64-bit integer, and read_query fills a query struct from the raw string or returns an error.
 * Messages are compared word for word, so rewording one in the reader breaks these tests.
 * AuditQuery passes over keys it does not declare, while ChatHistoryQuery, GraphQuery and
 * NotificationsQuery refuse them.
 */
#include "server/api/query.h"

#include <gtest/gtest.h>

#include <functional>

namespace tallyport::server::api {
namespace {

TEST(QueryTest, Decoding) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* raw;
    Pairs pairs;
  };
  // Empty segments between ampersands vanish, and the first "=" alone splits a pair, so "k=a=b"
  // has the value "a=b". A percent sign without two hex digits after it stays as text: "%4g%41%"
  // becomes "%4gA%". Bytes that are not UTF-8 become U+FFFD, one for %FF and one for the whole
  // cut-off sequence %E2%82.
  const Case cases[] = {
      {"", {}},
      {"&&a=1&", {{"a", "1"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"q=a+b%3Ac", {{"q", "a b:c"}}},
      {"q=50%", {{"q", "50%"}}},
      {"q=%4g%41%", {{"q", "%4gA%"}}},
      {"%71=%E2%82%AC", {{"q", "\xE2\x82\xAC"}}},
      {"q=%FF%E2%82", {{"q", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_query(c.raw), c.pairs) << c.raw;
  }
}

// An empty value means the text must be refused with the given message; when a value is set, the
// message is not looked at.
template <typename I>
struct IntegerCase {
  const char* text;
  std::optional<I> value;
  const char* message;
};

// Callers must name I, because it cannot be deduced from a braced list. A failed ASSERT returns
// from this helper alone, so the calling test goes on with its next table.
template <typename I, typename Parse>
void expect_integers(const std::vector<IntegerCase<I>>& cases, Parse parse) {
  for (const auto& c : cases) {
    auto r = parse(c.text);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

TEST(QueryTest, Integers) {
  // Both ends of the range are accepted and one step past either is refused, with its own message
  // for each side.
  expect_integers<std::int64_t>(
      {
          {"-5", -5, ""},
          {"+20", 20, ""},
          {"9223372036854775807", INT64_MAX, ""},
          {"-9223372036854775808", INT64_MIN, ""},
          {"", std::nullopt, "cannot parse integer from empty string"},
          {"-", std::nullopt, "invalid digit found in string"},
          {"1 ", std::nullopt, "invalid digit found in string"},
          {"20.0", std::nullopt, "invalid digit found in string"},
          {"1-", std::nullopt, "invalid digit found in string"},
          {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
          {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      },
      parse_query_signed);
  // A plus sign is accepted but a minus is not, so "-1" fails as an invalid digit and not as a
  // number too small.
  expect_integers<std::uint64_t>(
      {
          {"0", 0u, ""},
          {"+20", 20u, ""},
          {"18446744073709551615", UINT64_MAX, ""},
          {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
          {"-1", std::nullopt, "invalid digit found in string"},
          {"+", std::nullopt, "invalid digit found in string"},
          {"", std::nullopt, "cannot parse integer from empty string"},
          {"1e3", std::nullopt, "invalid digit found in string"},
      },
      parse_query_unsigned);
}

TEST(QueryTest, AuditQuerySkipsUndeclaredKeys) {
  auto plain = read_query<AuditQuery>("");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->after, 0);
  EXPECT_FALSE(plain->limit.has_value());
  // A sign reaches the number only encoded: a plain "+" decodes to a blank.
  auto paged = read_query<AuditQuery>("page=2&after=7&limit=%2B20");
  ASSERT_TRUE(paged.has_value());
  EXPECT_EQ(paged->after, 7);
  EXPECT_EQ(paged->limit, 20u);
  auto blank = read_query<AuditQuery>("limit=+20");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "invalid digit found in string");
  // Undeclared keys may be anything, but a declared key may be given just once.
  auto twice = read_query<AuditQuery>("limit=10&limit=20");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "duplicate field `limit`");
}

TEST(QueryTest, RecordsRefuseUndeclaredKeys) {
  // A key with nothing after "=" is present with an empty string, not absent; limit, which is not
  // given, stays empty.
  auto history = read_query<ChatHistoryQuery>("before=-5&workflow_id=");
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->before, -5);
  EXPECT_EQ(history->workflow_id, "");
  EXPECT_FALSE(history->limit.has_value());

  // The word null has no special meaning in a query string, and a limit of 0 is passed on as
  // given.
  auto graph = read_query<GraphQuery>("workflow_id=null&q=a+b%3Ac&limit=0");
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->workflow_id, "null");
  EXPECT_EQ(graph->q, "a b:c");
  EXPECT_EQ(graph->limit, 0u);

  struct Case {
    std::function<std::optional<QueryReadError>()> read;
    const char* message;
  };
  // Drops the value, whose type differs from query to query, so that one table can hold reads of
  // several structs.
  auto failure = [](auto result) -> std::optional<QueryReadError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const Case cases[] = {
      {[&] { return failure(read_query<ChatHistoryQuery>("page=2")); },
       "unknown field `page`, expected one of `workflow_id`, `before`, `limit`"},
      {[&] { return failure(read_query<GraphQuery>("Limit=5")); },
       "unknown field `Limit`, expected one of `workflow_id`, `q`, `limit`"},
      {[&] { return failure(read_query<NotificationsQuery>("x")); },
       "unknown field `x`, expected `workflow_id`"},
      {[&] { return failure(read_query<AgentJobsQuery>("limit=-1")); },
       "invalid digit found in string"},
      {[&] { return failure(read_query<AgentJobsQuery>("limit=")); },
       "cannot parse integer from empty string"},
      {[&] { return failure(read_query<AgentJobsQuery>("limit=20.0")); },
       "invalid digit found in string"},
      {[&] { return failure(read_query<AgentJobsQuery>("workflow_id=a&workflow_id=a")); },
       "duplicate field `workflow_id`"},
  };
  for (const auto& c : cases) {
    auto error = c.read();
    ASSERT_TRUE(error.has_value()) << c.message;
    EXPECT_EQ(error->message, c.message);
  }
}

}  // namespace
}  // namespace tallyport::server::api
