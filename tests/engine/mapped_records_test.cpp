/*
 * Checks how mapped CSV and JSON feeds become indicators, from the strict JSON reader through the
 * step that records one typed value to the router that picks a reader for a whole source. The
 * early tests call the helpers directly; the later ones mainly go through route, which runs a
 * source against a fresh ExtractionState and flattens the result into strings. Two kinds of
 * failure are kept apart: a bad row or record becomes an issue while the status stays OK, and a
 * bad document, header or record count comes back as an error status.
 */
#include "engine/internal/mapped_records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/digest.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

// Extraction stamps new indicators with a time these tests never look at.
const base::FixedClock kMappedClock({1740821400, 0});

using base::json::Value;
using model::IndicatorKind;

// The text puts b before a while the expected record sets a first, so the match relies on member
// order not counting. Blanks around the array and the trailing CR LF have to be accepted too.
TEST(MappedJsonTest, ReadsOrdinaryJson) {
  auto v = read_mapped_json(" [ {\"b\": [1, -2, 1.5, \"s\", true, null], \"a\": {}} ] \r\n");
  ASSERT_OK(v);
  Value record = Value(Value::Object{});
  record.set("a", Value(Value::Object{}));
  record.set("b", Value(Value::Array{Value(1), Value::integer(-2), Value(1.5), Value("s"),
                                     Value(true), Value()}));
  EXPECT_EQ(*v, Value(Value::Array{record}));
}

TEST(MappedJsonTest, Refusals) {
  // Sixty-five empty nested arrays are still accepted. A value inside the innermost one counts as
  // a further level, so the same brackets around a 1 are refused, at column 66 because the digit
  // follows 65 brackets.
  const std::string deep_array = std::string(65, '[') + std::string(65, ']');
  const std::string deep_number = std::string(65, '[') + "1" + std::string(65, ']');
  EXPECT_OK(read_mapped_json(deep_array));
  // Columns count from 1 and mark where the reader gave up. For the repeated key that is the
  // closing quote of the second a, the eleventh character; for 1e400 it is the number's last
  // digit, and for the trailing text it is the x after the blank.
  const std::pair<std::string, std::string> cases[] = {
      {deep_number, "Mapped JSON exceeds maximum nesting depth at line 1 column 66"},
      {R"([{"a":1,"a":2}])", "Duplicate JSON object key 'a' at line 1 column 11"},
      {"[1e400]", "JSON number is not finite at line 1 column 6"},
      {"[-1e400]", "JSON number is not finite at line 1 column 7"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(tallyport::testing::ErrorText(read_mapped_json(text)), error) << text;
  }
}

TEST(MappedRecordsTest, SkipsLeadingByteOrderMarks) {
  // Repeated marks at the start are stripped together, but a mark after the first real character
  // is content and stays.
  EXPECT_EQ(skip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBF[1]"), "[1]");
  EXPECT_EQ(skip_byte_order_marks("[\xEF\xBB\xBF]"), "[\xEF\xBB\xBF]");
  // An empty field keeps its place between two separators, so the joined text still shows how many
  // fields the row had.
  EXPECT_EQ(join_row_fields({"a", "", "b"}), "a |  | b");
}

// The stored value is trimmed, while raw, context and the evidence digest keep the blanks. The
// digest is taken over the whole evidence text, not over the value.
TEST(TypedCandidateTest, CanonicalisesTrimmedValueAndKeepsTheRawText) {
  const model::Profile profile;
  ExtractionState state(profile, false, kMappedClock);
  const auto src = model::SourceInput::make("feed.csv", "", model::InputFormat::csv);
  const EvidenceText evidence("ipv4 |  192.0.2.1 ");
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, " 192.0.2.1 ", "row 2", evidence));
  ASSERT_EQ(state.indicators.size(), 1u);
  const model::Indicator& ip = state.indicators.begin()->second;
  EXPECT_EQ(ip.value, "192.0.2.1");
  ASSERT_EQ(ip.observations.size(), 1u);
  EXPECT_EQ(ip.observations[0].raw, " 192.0.2.1 ");
  EXPECT_EQ(ip.observations[0].location, "row 2");
  EXPECT_EQ(ip.observations[0].context, "ipv4 |  192.0.2.1 ");
  EXPECT_EQ(ip.observations[0].decision_evidence_sha256, base::sha256_hex("ipv4 |  192.0.2.1 "));

  // A blank value records nothing, but the evidence digest moves on all the same.
  const EvidenceText other("x");
  // The no-break space counts as blank here, so this value is empty after trimming and the count
  // below stays at 1.
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, " \u00a0", "row 3", other));
  EXPECT_EQ(state.observation_count, 1u);
  // The state now holds the digest of x alone: the second call replaced the earlier digest and did
  // not hash on top of it.
  EXPECT_EQ(state.evidence_sha256, base::sha256_hex("x"));
}

// A value that does not fit its kind leaves the status OK, so an import can go on to the next row.
// The kind's name goes into the message, and the two issues stay in call order.
TEST(TypedCandidateTest, FailuresBecomeIssuesNamingTheKind) {
  const model::Profile profile;
  ExtractionState state(profile, false, kMappedClock);
  const auto src = model::SourceInput::make("feed.csv", "", model::InputFormat::csv);
  const EvidenceText evidence("e");
  ASSERT_OK(
      add_typed_candidate(state, src, IndicatorKind::ipv6, "192.0.2.1:443", "row 2", evidence));
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, "2001:db8::1", "row 3", evidence));
  ASSERT_EQ(state.issues.size(), 2u);
  EXPECT_EQ(state.issues[0].source_name, "feed.csv");
  EXPECT_EQ(state.issues[0].location, "row 2");
  EXPECT_EQ(state.issues[0].raw, "192.0.2.1:443");
  EXPECT_EQ(state.issues[0].message,
            "Invalid ipv6: Expected an IPv6 address without a zone ID or port");
  EXPECT_EQ(state.issues[1].message,
            "Invalid ipv4: Expected four decimal octets, each 0\u2013255; ambiguous leading-zero "
            "forms are not accepted");
}

}  // namespace
}  // namespace tallyport::engine

namespace tallyport::engine {
namespace {

// Builds a mapping that reads the kind from a column or member of each record. fixed_kind is left
// alone; FixedKindAndPolicy covers the other way of choosing a kind.
model::FieldMapping typed_by(std::string value_field, std::string type_field) {
  model::FieldMapping m;
  m.value_field = std::move(value_field);
  m.type_field = std::move(type_field);
  return m;
}

// Holds plain strings so that a whole import can be compared with one literal list, and a mismatch
// prints readable text.
struct RoutedOutcome {
  std::vector<std::string> observations;  // "kind value @ location [raw]"
  std::vector<std::string> issues;        // "location: message [raw]"
};

// Observations come out grouped by indicator, in the order the state's container yields them,
// which need not be row order. Issues keep the order in which they were recorded.
RoutedOutcome outcome_of(const ExtractionState& state) {
  RoutedOutcome out;
  for (const auto& [key, indicator] : state.indicators) {
    for (const auto& o : indicator.observations) {
      out.observations.push_back(std::string(model::as_text(indicator.kind)) + " " +
                                 indicator.value + " @ " + o.location + " [" + o.raw.str() + "]");
    }
  }
  for (const auto& i : state.issues) {
    out.issues.push_back(i.location + ": " + i.message + " [" + i.raw + "]");
  }
  return out;
}

struct Routed {
  base::Status status;
  RoutedOutcome outcome;
};

// Runs one source through the router with a new state, so calls cannot affect each other. A null
// mapping is passed on as it is. The outcome is gathered even when the status is an error.
Routed route(std::string name, std::string content, const model::FieldMapping* mapping,
             bool mapped_analysis, const model::Profile& profile = model::Profile{}) {
  // The format has to be worked out before name is moved into the source below. A name that does
  // not end in .csv is treated as JSON.
  const model::InputFormat format =
      name.ends_with(".csv") ? model::InputFormat::csv : model::InputFormat::json;
  const auto src = model::SourceInput::make(std::move(name), std::move(content), format);
  ExtractionState state(profile, !mapped_analysis, kMappedClock);
  Routed r{route_structured_source(state, src, mapping, mapped_analysis), {}};
  // Copied into strings before returning, because the state ends with this function.
  r.outcome = outcome_of(state);
  return r;
}

using Strings = std::vector<std::string>;
// Hex digests of the right length for their kinds: 64 digits for SHA-256 and 40 for SHA-1.
const std::string kSha256(64, 'a');
const std::string kSha1(40, 'b');

// The header is row 1, so data starts at row 2. The leading byte order mark must go before the
// header is matched, or the first column would not be named value. Rows 3 to 8 each fail in a
// different way, and row 9 shows that reading carries on after them, even past the bytes that are
// not UTF-8.
TEST(MappedCsvTest, RecordsAndTheirIssues) {
  const auto mapping = typed_by("value", "type");
  const Routed r = route("feed.csv",
                         "\xEF\xBB\xBFvalue,type\n"
                         " 192.0.2.1 ,ipv4\n"
                         ",nonsense\n"
                         "192.0.2.1:443,IP\n"
                         "2001:db8::1,ip-dst\n"
                         "\"a,b\",SHA 256\n"
                         "192.0.2.9\n"
                         "\xff,ipv4\n" +
                             kSha256 + ",Sha-256\n",
                         &mapping, true);
  ASSERT_OK(r.status);
  EXPECT_EQ(r.outcome.observations, (Strings{"ipv4 192.0.2.1 @ row 2 [ 192.0.2.1 ]",
                                             "sha256 " + kSha256 + " @ row 9 [" + kSha256 + "]"}));
  // Row 3 has both an empty value and an unknown type, and the empty value is what gets reported.
  // The label IP leads to ipv6 for the value with a colon in row 4, whereas ip-dst means ipv4 in
  // row 5 although the value is an IPv6 address. Row 6 reports the type text, since SHA 256 with a
  // blank is not recognised while Sha-256 is.
  EXPECT_EQ(r.outcome.issues,
            (Strings{
                "row 3: Mapped indicator value is empty []",
                "row 4: Invalid ipv6: Expected an IPv6 address without a zone ID or port "
                "[192.0.2.1:443]",
                "row 5: Invalid ipv4: Expected four decimal octets, each 0\u2013255; ambiguous "
                "leading-zero forms are not accepted [2001:db8::1]",
                "row 6: Unrecognized mapped indicator type; this row was not scanned as free text "
                "[SHA 256]",
                "row 7: CSV row has 1 columns; header has 2 [192.0.2.9]",
                "row 8: Invalid CSV record: CSV record is not valid UTF-8 []",
            }));
}

// Calls the importer directly because the strings made by route leave out context and digest. The
// evidence is the row written as a JSON object, with type ahead of value although the columns run
// the other way, and with the blanks in the value kept.
TEST(MappedCsvTest, RecordTextIsTheEvidence) {
  const auto mapping = typed_by("value", "type");
  const auto src = model::SourceInput::make("feed.csv", "value,type\n 192.0.2.1 ,ipv4\n",
                                            model::InputFormat::csv);
  const model::Profile profile;
  ExtractionState state(profile, false, kMappedClock);
  ASSERT_OK(import_mapped_csv(state, src, mapping));
  const auto& o = state.indicators.begin()->second.observations.at(0);
  EXPECT_EQ(o.context, R"({"type":"ipv4","value":" 192.0.2.1 "})");
  EXPECT_EQ(o.decision_evidence_sha256,
            base::sha256_hex(R"({"type":"ipv4","value":" 192.0.2.1 "})"));
}

// With a fixed kind the type column has no say: the row claims ipv4 and is still read as a domain.
// The value is lower-cased and raw keeps its capitals.
TEST(MappedCsvTest, FixedKindAndPolicy) {
  model::FieldMapping fixed;
  fixed.value_field = "ioc";
  fixed.fixed_kind = model::IndicatorKind::domain;
  Routed r = route("feed.csv", "ioc,type\nA.Example.com,ipv4\n", &fixed, true);
  ASSERT_OK(r.status);
  EXPECT_EQ(r.outcome.observations, Strings{"domain a.example.com @ row 2 [A.Example.com]"});

  // The label SHA-1 is first resolved to sha1 and then checked against the allowed kinds. A
  // refusal is an issue on that row, not a failed import.
  model::Profile no_sha1;
  no_sha1.allowed_types = {model::IndicatorKind::ipv4};
  const auto mapping = typed_by("value", "type");
  r = route("feed.csv", "value,type\n" + kSha1 + ",SHA-1\n", &mapping, true, no_sha1);
  ASSERT_OK(r.status);
  EXPECT_EQ(
      r.outcome.issues,
      Strings{"row 2: Mapped type 'sha1' is not allowed by the analysis policy [" + kSha1 + "]"});
}

// Header problems stop the import with an error status. Blank lines do not count as a header,
// names are matched without trimming, so ' value' is not 'value', and an empty name is reported
// ahead of the missing type column.
TEST(MappedCsvTest, HeaderFailures) {
  const auto mapping = typed_by("value", "type");
  const std::pair<std::string, std::string> cases[] = {
      {"", "Mapped CSV 'feed.csv' requires headers"},
      {"\n\r\n", "Mapped CSV 'feed.csv' requires headers"},
      {" value,type\n", "Mapped CSV 'feed.csv' is missing value column 'value'"},
      {"value,\n", "Mapped CSV 'feed.csv' has an empty or duplicate header"},
      {"value,value,type\n", "Mapped CSV 'feed.csv' has an empty or duplicate header"},
      {"value,kind\n", "Mapped CSV 'feed.csv' is missing type column 'type'"},
      {"value,\xff\n", "Invalid mapped CSV header: CSV record is not valid UTF-8"},
  };
  for (const auto& [csv, error] : cases) {
    EXPECT_EQ(tallyport::testing::ErrorText(route("feed.csv", csv, &mapping, true).status), error)
        << csv;
  }
  // A header without data rows is a valid, empty feed.
  const Routed header_only = route("feed.csv", "value,type\n", &mapping, true);
  ASSERT_OK(header_only.status);
  EXPECT_TRUE(header_only.outcome.issues.empty());
}

// Locations are array positions counted from 0, unlike the CSV rows. A value of 7 is refused, not
// turned into text, and its issue carries the whole record with type written before value. The
// last record has a blank value and an unknown type; as in CSV, the blank value is reported.
TEST(MappedJsonTest, RecordsAndTheirIssues) {
  const auto mapping = typed_by("value", "type");
  const Routed r = route("feed.json",
                         R"([{"value":"192.0.2.1","type":"ipv4"},5,"x",null,[1],)"
                         R"({"value":7,"type":"ipv4"},{"value":"x"},{"value":"  ","type":"?"}])",
                         &mapping, true);
  ASSERT_OK(r.status);
  EXPECT_EQ(r.outcome.observations, Strings{"ipv4 192.0.2.1 @ /0 [192.0.2.1]"});
  EXPECT_EQ(
      r.outcome.issues,
      (Strings{
          "/1: Mapped JSON record must be an object [5]",
          "/2: Mapped JSON record must be an object [\"x\"]",
          "/3: Mapped JSON record must be an object [null]",
          "/4: Mapped JSON record must be an object [[1]]",
          R"(/5: Mapped value field 'value' must be present and a string [{"type":"ipv4","value":7}])",
          R"(/6: Mapped type field 'type' must be present and a string [{"value":"x"}])",
          "/7: Mapped indicator value is empty [  ]",
      }));
}

// The first text is well-formed JSON of the wrong shape, so its message lacks the 'Invalid JSON'
// prefix that the two parse errors carry.
TEST(MappedJsonTest, DocumentFailures) {
  const auto mapping = typed_by("value", "type");
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "Mapped JSON must be a top-level array of records"},
      {R"([{"a":1,"a":2}])",
       "Invalid JSON in 'feed.json': Duplicate JSON object key 'a' at line 1 column 11"},
      {"[", "Invalid JSON in 'feed.json': EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& [json, error] : cases) {
    EXPECT_EQ(tallyport::testing::ErrorText(route("feed.json", json, &mapping, true).status), error)
        << json;
  }
}

// The limit is inclusive: 250,000 records pass and one more fails the whole document. The records
// are identical, so this also shows that repeats are stored as separate observations and not
// merged.
TEST(MappedJsonTest, RecordLimit) {
  const auto mapping = typed_by("value", "type");
  const auto records = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      text += R"({"value":"192.0.2.1","type":"ipv4"})";
    }
    return text + "]";
  };
  const Routed at_limit = route("feed.json", records(250'000), &mapping, true);
  ASSERT_OK(at_limit.status);
  EXPECT_EQ(at_limit.outcome.observations.size(), 250'000u);
  EXPECT_EQ(
      tallyport::testing::ErrorText(route("feed.json", records(250'001), &mapping, true).status),
      "Mapped JSON exceeds 250,000 records");
}

TEST(StructuredRoutingTest, UnmappedSourcesAreTyped) {
  // The standard reader keeps the later of a repeated key; the mapped one refuses it.
  Routed r =
      route("feed.json", "\xEF\xBB\xBF{\"a\":\"192.0.2.1\",\"a\":\"192.0.2.2\"}", nullptr, false);
  ASSERT_OK(r.status);
  EXPECT_EQ(r.outcome.observations, Strings{"ipv4 192.0.2.2 @ JSON /a, character 1 [192.0.2.2]"});
  // The mapped_analysis flag alone brings in the strict reader here, as no mapping is given.
  // Column 12 is the closing quote of the second key.
  EXPECT_EQ(tallyport::testing::ErrorText(
                route("feed.json", R"({"a":"x","a":"y"})", nullptr, true).status),
            "Invalid JSON in 'feed.json': Duplicate JSON object key 'a' at line 1 column 12");
  EXPECT_EQ(tallyport::testing::ErrorText(route("feed.json", "{} x", nullptr, false).status),
            "Invalid JSON in 'feed.json': trailing characters at line 1 column 4");

  // Without a mapping, the location names the column as well as the row, with the header text in
  // brackets.
  r = route("feed.csv", "ipv4\n192.0.2.3\n", nullptr, false);
  ASSERT_OK(r.status);
  EXPECT_EQ(r.outcome.observations, Strings{"ipv4 192.0.2.3 @ row 2, column 1 (ipv4) [192.0.2.3]"});
}

}  // namespace
}  // namespace tallyport::engine
