/*
 * Tests the scanners that take indicators from CSV and JSON sources with the help of type words in
 * headers, cells and keys. A test builds a source and a fresh Scan, runs one scanner, which
 * records into the extraction state, and then has found() flatten that state into strings for
 * comparison. Values with a known type are recorded whole; other text is searched for candidates,
 * and the location then also gives a character position. Further tests pin the stored context with
 * its digest, the running time for a very wide row and the JSON nesting limit.
 */
#include "engine/internal/typed_sources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/json/value.h"
#include "engine/internal/mapped_records.h"
#include "support/test_support.h"
#include "support/time_bounds.h"

namespace tallyport::engine {
namespace {

// Extraction stamps new indicators with a time these tests never look at.
const base::FixedClock kTypedClock({1740821400, 0});

using base::json::Value;
using model::IndicatorKind;

// Allows each kind, so that no case loses an observation to the profile. The cast relies on the
// kinds being numbered from 0 without gaps.
model::Profile all_kinds() {
  model::Profile p;
  for (std::size_t i = 0; i < model::enum_size<IndicatorKind>(); ++i) {
    p.allowed_types.push_back(static_cast<IndicatorKind>(i));
  }
  return p;
}

// The digest must be taken before the content is moved into the source; afterwards the string's
// value is no longer defined.
model::SourceInput source(std::string content, model::InputFormat format) {
  model::SourceInput s;
  s.id = "src-1";
  s.name = "a.csv";
  s.sha256 = base::sha256_hex(content);
  s.format = format;
  s.content = std::move(content);
  return s;
}

// Every observation as "kind value @ location", in kind-then-value order and then in the
// order recorded; every issue as "location: message [raw]".
struct Found {
  std::vector<std::string> observations;
  std::vector<std::string> issues;
};

// Observations follow the order of the indicator map, not of the source: in the generic IP case
// below, the ipv4 from row 3 is listed before the ipv6 from row 2. Issues keep the order in which
// they were recorded.
Found found(const ExtractionState& state) {
  Found f;
  for (const auto& [key, indicator] : state.indicators) {
    for (const auto& o : indicator.observations) {
      f.observations.push_back(std::string(model::as_text(indicator.kind)) + " " + indicator.value +
                               " @ " + o.location);
    }
  }
  for (const auto& i : state.issues)
    f.issues.push_back(i.location + ": " + i.message + " [" + i.raw + "]");
  return f;
}

using Strings = std::vector<std::string>;

// The profile has to be declared before the state, because members are initialised in that order
// and the state is built from the profile.
struct Scan {
  model::Profile profile = all_kinds();
  ExtractionState state{profile, true, kTypedClock};
};

TEST(TypedCsvTest, TypeAndValueColumns) {
  Scan scan;
  const auto src = source("type,value\nipv4,192.0.2.1\n", model::InputFormat::csv);
  ASSERT_OK(scan_csv_source(scan.state, src));
  const Found f = found(scan.state);
  EXPECT_EQ(f.observations, Strings{"ipv4 192.0.2.1 @ row 2, column 2 (value)"});
  EXPECT_TRUE(f.issues.empty());
  const auto& o = scan.state.indicators.begin()->second.observations[0];
  // The context is the whole row with its cells joined by " | ", and the evidence digest covers
  // this text, not the raw CSV line.
  EXPECT_EQ(o.context, "ipv4 | 192.0.2.1");
  // sha256sum of "ipv4 | 192.0.2.1"
  EXPECT_EQ(o.decision_evidence_sha256,
            "0bddc2fb172564952cd28ef9539996a079b771124a71ecfba5ded310ddb0a29b");
}

TEST(TypedCsvTest, RowsAndColumns) {
  struct Case {
    std::string csv;
    Strings observations;
    Strings issues;
  };
  const Case cases[] = {
      // No header: every cell is free text.
      {"192.0.2.1,198.51.100.7\n",
       {"ipv4 192.0.2.1 @ row 1, column 1, character 1",
        "ipv4 198.51.100.7 @ row 1, column 2, character 1"},
       {}},
      // A generic IP header picks the kind by the colon rule.
      {" IP \n2001:DB8::1\n192.0.2.9\n",
       {"ipv4 192.0.2.9 @ row 3, column 1 (ip)", "ipv6 2001:db8::1 @ row 2, column 1 (ip)"},
       {}},
      // Header words that only mark the header row; leading byte-order marks are skipped.
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "Description,tags\nsee 192.0.2.1,x\n",
       {"ipv4 192.0.2.1 @ row 2, column 1 (description), character 5"},
       {}},
      // One cell more than the header.
      {"value\n192.0.2.1,a.example.com\n",
       {"ipv4 192.0.2.1 @ row 2, column 1 (value), character 1",
        "domain a.example.com @ row 2, column 2, character 1"},
       {"row 2: CSV row has 2 columns; header has 1 [192.0.2.1 | a.example.com]"}},
      // An unrecognised type word; a blank type cell is no issue.
      {"kind,value\ncolour,192.0.2.1\n  ,192.0.2.2\n",
       {"ipv4 192.0.2.1 @ row 2, column 2 (value), character 1",
        "ipv4 192.0.2.2 @ row 3, column 2 (value), character 1"},
       {"row 2: Unrecognized indicator type; values will be treated as untyped candidates "
        "[colour]"}},
      // Recorded even without a value column; the type cell itself is never scanned.
      {"type,notes\ncolour 192.0.2.1,x\n",
       {},
       {"row 2: Unrecognized indicator type; values will be treated as untyped candidates "
        "[colour 192.0.2.1]"}},
      // A typed value that does not canonicalise.
      {"md5\nnot-a-hash\n",
       {},
       {"row 2, column 1 (md5): Invalid md5: Expected exactly 32 hexadecimal characters "
        "[not-a-hash]"}},
  };
  for (const auto& c : cases) {
    // A new state for each case, since indicators and issues would otherwise carry over into the
    // next one.
    Scan scan;
    ASSERT_OK(scan_csv_source(scan.state, source(c.csv, model::InputFormat::csv))) << c.csv;
    const Found f = found(scan.state);
    EXPECT_EQ(f.observations, c.observations) << c.csv;
    EXPECT_EQ(f.issues, c.issues) << c.csv;
  }
}

TEST(TypedCsvTest, RefusedRecordEndsTheAnalysis) {
  Scan scan;
  // Row 1 is fine and row 2 holds the invalid byte 0xFF. The scan returns an error here and
  // doesn't just record an issue; 'a.csv' is the name set by source().
  auto r = scan_csv_source(scan.state, source("a\nb\xff\n", model::InputFormat::csv));
  EXPECT_EQ(tallyport::testing::ErrorText(r),
            "Invalid CSV row 2 in 'a.csv': CSV record is not valid UTF-8");
}

TEST(TypedCsvTest, HeaderWords) {
  for (const char* w : {"ioc", "ip-address", "sha_256", "tags", "sources", "description"}) {
    EXPECT_TRUE(is_csv_header_word(w)) << w;
  }
  EXPECT_FALSE(is_csv_header_word("notes"));
  EXPECT_FALSE(is_csv_header_word("Type"));  // cells arrive lower-cased
}

TEST(TypedCsvSlowTest, RowOfTwoHundredThousandCellsIsLinear) {
  // Every tenth cell an address: were the row digested once per cell, this would hash
  // 200,000 copies of a 1.4 MB row.
  constexpr std::size_t kCells = 200'000;
  std::string row;
  for (std::size_t i = 0; i < kCells; ++i) {
    if (i > 0) row += ',';
    // Each tenth cell takes the next j, from 0 to 19,999. The last two parts of the address have 4
    // and 256 possible values, so the addresses repeat after 1,024.
    const std::size_t j = i / 10;
    row +=
        i % 10 == 0 ? fmt::format("10.0.{}.{}", (j / 256) % 4, j % 256) : fmt::format("word{}", i);
  }
  Scan scan;
  const auto src = source(row + "\n", model::InputFormat::csv);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_OK(scan_csv_source(scan.state, src));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(5) * tallyport::testing::kTimeBoundScale);
  // 200,000 / 10 = 20,000 addresses are observed, but they fall into only 4 x 256 = 1,024 distinct
  // indicators.
  EXPECT_EQ(scan.state.observation_count, kCells / 10);
  EXPECT_EQ(scan.state.indicators.size(), 1024u);
  const auto& o = scan.state.indicators.begin()->second.observations.at(0);
  EXPECT_EQ(o.location, "row 1, column 1, character 1");
  std::string row_text;
  // Rebuilds the joined row from the raw one. Replacing commas is enough because no cell is quoted
  // or holds a comma.
  for (char c : row) row_text += c == ',' ? std::string(" | ") : std::string(1, c);
  EXPECT_EQ(o.decision_evidence_sha256, base::sha256_hex(row_text));
  EXPECT_EQ(o.context.substr(0, 24), "10.0.0.0 | word1 | word2");
}

Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value(Value::Object{});
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

// The source's content stays empty because the scanner is handed the value already parsed. The
// result holds its own strings, so it outlives the local Scan.
Found scan_json(const Value& value) {
  Scan scan;
  const auto src = source("", model::InputFormat::json);
  EXPECT_OK(scan_json_source(scan.state, src, value, "", 0));
  return found(scan.state);
}

TEST(TypedJsonTest, StringsAndTypedKeys) {
  struct Case {
    Value value;
    Strings observations;
    Strings issues;
  };
  // Locations are JSON Pointers, in which "/" inside a key is written ~1 and "~" is written ~0, so
  // the keys "a/b" and "~" give /a~1b/~0. An unknown type word is an issue only when the object
  // also has a value key, which differs from the CSV rule above: the last case records nothing.
  const Case cases[] = {
      {Value("see 192.0.2.1"), {"ipv4 192.0.2.1 @ JSON /, character 5"}, {}},
      {object({{"notes", "192.0.2.1"}}), {"ipv4 192.0.2.1 @ JSON /notes, character 1"}, {}},
      {object({{"type", "ipv4"}, {"value", "192.0.2.1"}}), {"ipv4 192.0.2.1 @ JSON /value"}, {}},
      // A type key holding a number is passed over for the next one.
      {object({{"type", 5}, {"kind", "domain"}, {"ioc", "A.Example.com"}}),
       {"domain a.example.com @ JSON /ioc"},
       {}},
      // Keys are matched with case; type names ignore ASCII case.
      {object({{"Type", "ipv4"}, {"value", "192.0.2.1"}}),
       {"ipv4 192.0.2.1 @ JSON /value, character 1"},
       {}},
      {object({{"IPv4", "192.0.2.1"}}), {"ipv4 192.0.2.1 @ JSON /IPv4"}, {}},
      {object({{"a/b", object({{"~", "192.0.2.1"}})}}),
       {"ipv4 192.0.2.1 @ JSON /a~1b/~0, character 1"},
       {}},
      {object({{"ipv4", 5}}),
       {},
       {"JSON /ipv4: Typed ipv4 field must contain a string or an array of strings [5]"}},
      {object({{"ipv4", Value(Value::Array{"192.0.2.1", Value(Value::Array{"192.0.2.2"})})}}),
       {"ipv4 192.0.2.1 @ JSON /ipv4/0", "ipv4 192.0.2.2 @ JSON /ipv4/1/0"},
       {}},
      {object({{"type", "colour"}, {"value", "192.0.2.1"}}),
       {"ipv4 192.0.2.1 @ JSON /value, character 1"},
       {"JSON : Unrecognized indicator type; values will be treated as untyped candidates "
        "[colour]"}},
      {object({{"type", "colour"}, {"notes", "x"}}), {}, {}},
  };
  for (const auto& c : cases) {
    const Found f = scan_json(c.value);
    EXPECT_EQ(f.observations, c.observations);
    EXPECT_EQ(f.issues, c.issues);
  }
}

TEST(TypedJsonTest, TypedContextIsTheObjectAsCompactJson) {
  Scan scan;
  const auto src = source("", model::InputFormat::json);
  // The value is set before the type, yet the expected context lists the type first, so the text
  // doesn't depend on the order of insertion. The type keeps its original word "ip", not the kind
  // that was resolved from it.
  const Value v = object({{"value", "192.0.2.1"}, {"type", "ip"}});
  ASSERT_OK(scan_json_source(scan.state, src, v, "", 0));
  const auto& o = scan.state.indicators.begin()->second.observations.at(0);
  EXPECT_EQ(o.context, R"({"type":"ip","value":"192.0.2.1"})");
  // sha256sum of {"type":"ip","value":"192.0.2.1"}
  EXPECT_EQ(o.decision_evidence_sha256,
            "f04e42aea50b66c92fd5a7330da66a52e651f39e9b8a7148b12752a75df4e308");
}

TEST(TypedJsonTest, NestingLimit) {
  // Wraps inner in the given number of arrays, so nest(2, 1) is [[1]] and the innermost value sits
  // at depth 2.
  const auto nest = [](std::size_t levels, Value inner) {
    for (std::size_t i = 0; i < levels; ++i) inner = Value(Value::Array{std::move(inner)});
    return inner;
  };
  const auto src = source("", model::InputFormat::json);
  {
    Scan scan;
    EXPECT_OK(scan_json_source(scan.state, src, nest(64, Value(1)), "", 0));
    // This makes 65 arrays in all, but the innermost is empty and sits at depth 64, so nothing
    // lies beyond the limit.
    EXPECT_OK(scan_json_source(scan.state, src, nest(64, Value(Value::Array{})), "", 0));
  }
  Scan scan;
  // With 65 arrays around it the number sits at depth 65, one too deep.
  EXPECT_EQ(
      tallyport::testing::ErrorText(scan_json_source(scan.state, src, nest(65, Value(1)), "", 0)),
      "JSON nesting exceeds 64 levels");
  // The object is at depth 63, the array under its typed key at 64 and the number at 65. The limit
  // therefore has to hold inside typed fields as well as in plain nesting.
  EXPECT_EQ(tallyport::testing::ErrorText(scan_json_source(
                scan.state, src, nest(63, object({{"ipv4", Value(Value::Array{1})}})), "", 0)),
            "JSON nesting exceeds 64 levels");
}

}  // namespace
}  // namespace tallyport::engine
