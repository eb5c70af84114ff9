/*
 * Checks that CSV text is split into the right records and that written records parse back to the
 * same fields. read_all pulls records from a reader until it reports the end, and tables of cases
 * compare its result with literal vectors. The writer is checked on exact bytes, then by feeding
 * its output to the same reader. The last test times that round trip on one very wide row.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/time_bounds.h"

namespace tallyport::base {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_all(std::string_view text) {
  CsvReader reader(text);
  Records out;
  std::vector<std::string> fields;
  while (true) {
    auto more = reader.next(fields);
    EXPECT_OK(more);
    // An error is tested for before the value is read, as only a success may be dereferenced; a
    // success holding false is the end of the input.
    if (!more || !*more) break;
    out.push_back(fields);
  }
  return out;
}

TEST(CsvReaderTest, ReadsTheDialect) {
  struct Case {
    std::string text;
    Records expected;
  };
  // LF, CR and CRLF each end a record and blank lines give none, so "a\n\n\r\nb\n" is two records.
  // A lone pair of quotes does count: one record with one empty field.
  const Case cases[] = {
      {"", {}},
      {"\n\r\n\r", {}},
      {"a,b\nc", {{"a", "b"}, {"c"}}},
      {"a\r\nb\rc\n", {{"a"}, {"b"}, {"c"}}},
      {"a\n\n\r\nb\n", {{"a"}, {"b"}}},
      {",\n", {{"", ""}}},
      {"a,", {{"a", ""}}},
      {"\"\"\n", {{""}}},
      {" a , b ", {{" a ", " b "}}},
      {"\"a,b\",\"c\"\"d\"", {{"a,b", "c\"d"}}},
      {"\"line\nbreak\r\n\",x", {{"line\nbreak\r\n", "x"}}},
      {"a,b,c\nd", {{"a", "b", "c"}, {"d"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.text), c.expected) << c.text;
  }
}

TEST(CsvReaderTest, ReadsMalformedQuotingLeniently) {
  struct Case {
    std::string text;
    Records expected;
  };
  const Case cases[] = {
      // A quote inside an unquoted field is literal.
      {"ab\"c,d\ne", {{"ab\"c", "d"}, {"e"}}},
      // Text after a closing quote joins the field; later quotes are literal.
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {"\"ab\"c\"d\",e\nf", {{"abc\"d\"", "e"}, {"f"}}},
      // An open quote at the end takes the rest of the input.
      {"a,\"open\nb,c\n", {{"a", "open\nb,c\n"}}},
      {"\"", {{""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.text), c.expected) << c.text;
  }
}

TEST(CsvReaderTest, RefusesInvalidUtf8AndReadsOn) {
  CsvReader reader("ok\nbad\xff,x\n\xc3\xa9t\xc3\xa9\n");
  std::vector<std::string> fields;
  auto r = reader.next(fields);
  ASSERT_OK(r);
  EXPECT_EQ(fields, std::vector<std::string>{"ok"});
  r = reader.next(fields);
  EXPECT_EQ(tallyport::testing::ErrorText(r), "CSV record is not valid UTF-8");
  // The refused record is passed over whole, its valid field x included, so this call starts at
  // the third line.
  r = reader.next(fields);
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(fields, std::vector<std::string>{"\xc3\xa9t\xc3\xa9"});
  r = reader.next(fields);
  ASSERT_OK(r);
  EXPECT_FALSE(*r);
}

TEST(CsvWriterTest, QuotesOnlyWhereNeeded) {
  CsvWriter w;
  w.record(std::vector<std::string>{"type", "indicator"});
  w.record(std::vector<std::string>{"a,b", "say \"hi\"", "cr\r", "lf\n", "plain '"});
  // One empty field is written as a pair of quotes, since a blank line would read back as no
  // record; two empty fields need only their comma.
  w.record(std::vector<std::string>{""});
  w.record(std::vector<std::string>{"", ""});
  // Ending a record that was given no field writes the same quoted line.
  w.end_record();
  EXPECT_EQ(w.bytes(),
            "type,indicator\n"
            "\"a,b\",\"say \"\"hi\"\"\",\"cr\r\",\"lf\n\",plain '\n"
            "\"\"\n"
            ",\n"
            "\"\"\n");
}

TEST(CsvWriterTest, WrittenRecordsReadBack) {
  const Records records = {{"", "x"}, {""}, {"\"\"", ",", "\r\n"}, {"multi\nline", "é"}};
  CsvWriter w;
  for (const auto& r : records) w.record(r);
  EXPECT_EQ(read_all(w.bytes()), records);
}

TEST(CsvSlowTest, RowOfTwoHundredThousandCellsIsLinear) {
  constexpr std::size_t kCells = 200'000;
  std::vector<std::string> cells;
  cells.reserve(kCells);
  for (std::size_t i = 0; i < kCells; ++i) {
    // Every third cell forces quoting and a doubled quote: cell 3 is q"uoted,3 and goes out as
    // "q""uoted,3".
    cells.push_back(i % 3 == 0 ? "q\"uoted," + std::to_string(i) : std::to_string(i));
  }
  const auto start = std::chrono::steady_clock::now();
  CsvWriter w;
  w.record(cells);
  const Records back = read_all(w.bytes());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], cells);
  EXPECT_LT(elapsed, std::chrono::seconds(2) * tallyport::testing::kTimeBoundScale);
}

}  // namespace
}  // namespace tallyport::base
