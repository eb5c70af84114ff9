/*
 * Checks that a reputation report is written in three forms with the same members and can be read
 * back. A hand-built sample goes through the compact and pretty writers and the value conversion,
 * and the pretty text is parsed again and compared with the sample. The reader skips unknown
 * members at each level but refuses missing, repeated or out-of-range ones, and names the column
 * where it noticed.
 */
#include "model/reputation_report.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::model {
namespace {

// Builds two contrasting records: one with a signal whose seen times are unset, and one with no
// signals and a different caution. Together they cover null members as well as empty and filled
// lists. The 64-character ids have the length of a SHA-256 in hex, and their repeated letters make
// a swapped field easy to spot in the output.
ReputationReport sample_report() {
  ReputationReport r;
  r.review_id = "r1";
  r.review_sha256 = std::string(64, 'a');
  r.checked_at = "2025-03-01T09:30:00+00:00";
  r.lookups = 1;
  IndicatorReputation sent;
  sent.indicator_id = std::string(64, 'b');
  sent.kind = IndicatorKind::url;
  sent.value = "http://x.test/";
  // The braces follow the order provider, status, description, first_seen, last_seen, source_url.
  // An unset time is written as null, while an empty source_url stays an empty string.
  sent.signals.push_back({"URLhaus", "unavailable",
                          "Lookup failed or was rate limited; no verdict inferred", std::nullopt,
                          std::nullopt, ""});
  sent.caution = std::string(kReputationCaution);
  IndicatorReputation held;
  held.indicator_id = std::string(64, 'c');
  held.kind = IndicatorKind::ipv4;
  held.value = "10.0.0.1";
  held.caution = std::string(kReputationScreenedOutCaution);
  r.indicators = {sent, held};
  return r;
}

// Written out by hand from the member tables.
constexpr std::string_view kSampleCompact =
    R"({"schema_version":1,"review_id":"r1",)"
    R"("review_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("checked_at":"2025-03-01T09:30:00+00:00","lookups":1,"indicators":[)"
    R"({"indicator_id":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("kind":"url","value":"http://x.test/","signals":[{"provider":"URLhaus",)"
    R"("status":"unavailable","description":"Lookup failed or was rate limited; no verdict )"
    R"(inferred","first_seen":null,"last_seen":null,"source_url":""}],)"
    R"("caution":"Reputation is advisory; missing records or zero detections do not imply )"
    R"(safe."},{"indicator_id":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
    R"("kind":"ipv4","value":"10.0.0.1","signals":[],"caution":"Private, reserved, or )"
    R"(otherwise unsafe-to-disclose indicator was not sent externally."}]})";

// The compact text must match the literal byte for byte, so renaming or reordering a member, or
// rewording either caution constant, means changing the literal too.
TEST(ReputationReportTest, CompactPrettyAndValueFormsCarryTheSameMembers) {
  const ReputationReport r = sample_report();
  std::string compact;
  r.write_json(compact);
  EXPECT_EQ(compact, kSampleCompact);

  std::string pretty;
  {
    // The inner block ends the writer's lifetime before the string it writes into is examined.
    JsonWriter w(pretty, JsonWriter::Style::pretty);
    r.write_json_pretty(w);
  }
  // The 24 characters are the brace, the line feed, two spaces and the first member up to its
  // comma. This settles the indentation; the reread below covers the content.
  EXPECT_EQ(pretty.substr(0, 24), "{\n  \"schema_version\": 1,");
  // The pretty form differs from the compact one only in white space outside strings.
  auto reread = parse_reputation_report(pretty);
  ASSERT_OK(reread);
  EXPECT_EQ(*reread, r);

  // The value form: same values, members in key order.
  EXPECT_EQ(json::to_compact(r.to_json_value()),
            R"({"checked_at":"2025-03-01T09:30:00+00:00","indicators":[)"
            R"({"caution":"Reputation is advisory; missing records or zero detections do not )"
            R"(imply safe.","indicator_id":")" +
                std::string(64, 'b') +
                R"(","kind":"url","signals":[{"description":"Lookup failed or was rate )"
                R"(limited; no verdict inferred","first_seen":null,"last_seen":null,)"
                R"("provider":"URLhaus","source_url":"","status":"unavailable"}],)"
                R"("value":"http://x.test/"},{"caution":"Private, reserved, or otherwise )"
                R"(unsafe-to-disclose indicator was not sent externally.","indicator_id":")" +
                std::string(64, 'c') +
                R"(","kind":"ipv4","signals":[],"value":"10.0.0.1"}],"lookups":1,)"
                R"("review_id":"r1","review_sha256":")" +
                std::string(64, 'a') + R"(","schema_version":1})");
}

// Unknown members sit in the report, in an indicator and in a signal, so skipping is tried at each
// depth, including over nested values. The two seen times may be absent and then read as unset.
// The line feeds after the closing brace are accepted as white space, not treated as trailing
// characters.
TEST(ReputationReportTest, ReadingSkipsUnknownMembersAndDefaultsTheSeenTimes) {
  const std::string text =
      R"({"extra":[1,{"x":2}],"schema_version":1,"review_id":"r1","review_sha256":"h",)"
      R"("checked_at":"t","lookups":0,"indicators":[{"indicator_id":"i","kind":"domain",)"
      R"("value":"a.test","new":true,"signals":[{"provider":"VirusTotal","status":"s",)"
      R"("description":"d","source_url":"u","later":null}],"caution":"c"}]})"
      "\n\n";
  auto r = parse_reputation_report(text);
  ASSERT_OK(r);
  // The sizes are asserted first because the checks below index both vectors.
  ASSERT_EQ(r->indicators.size(), 1u);
  ASSERT_EQ(r->indicators[0].signals.size(), 1u);
  EXPECT_EQ(r->indicators[0].kind, IndicatorKind::domain);
  EXPECT_EQ(r->indicators[0].signals[0].first_seen, std::nullopt);
  EXPECT_EQ(r->indicators[0].signals[0].last_seen, std::nullopt);
  std::string again;
  r->write_json(again);
  // Skipped members are dropped, not carried along, so reading and rewriting a report loses
  // whatever the reader did not know.
  EXPECT_EQ(again.find("extra"), std::string::npos);
  EXPECT_EQ(again.find("later"), std::string::npos);
}

TEST(ReputationReportTest, ReadingErrors) {
  // This opening is 73 characters long, so the text added to it starts at column 74. The expected
  // columns below depend on that and must be recounted if it changes.
  const std::string head =
      R"({"schema_version":1,"review_id":"r","review_sha256":"h","checked_at":"t",)";
  // The texts are joined at run time, so each case owns a std::string instead of pointing at a
  // literal.
  struct Case {
    std::string text;
    std::string error;
  };
  // Traced from column 74: "lookups" ends at 82 and its value starts at 84, so -1 ends at 85, the
  // column reported. The repeated "lookups" key runs from 86 to 94 and is refused at its closing
  // quote, before its value is read.
  const Case cases[] = {
      // The missing member is named where its object closes (column of the "}").
      {head + R"("lookups":0,"indicators":[{"indicator_id":"i","kind":"url","value":"v",)"
              R"("signals":[{"provider":"p","status":"s","description":"d"}],"caution":"c"}]})",
       "missing field `source_url` at line 1 column 202"},
      {head + R"("lookups":0,"lookups":1,"indicators":[]})",
       "duplicate field `lookups` at line 1 column 94"},
      {head + R"("lookups":0,"indicators":[]} x)", "trailing characters at line 1 column 103"},
      {head + R"("lookups":-1,"indicators":[]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 85"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorText(parse_reputation_report(c.text)), c.error) << c.text;
  }
  // Kind names are matched by exact case, so IPv4 is refused where ipv4 would be read. Only the
  // failure is checked here, not its wording.
  auto bad_kind = parse_reputation_report(
      head + R"("lookups":0,"indicators":[{"indicator_id":"i","kind":"IPv4","value":"v",)"
             R"("signals":[],"caution":"c"}]})");
  EXPECT_FALSE(bad_kind.has_value());
}

}  // namespace
}  // namespace tallyport::model
