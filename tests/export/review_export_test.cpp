#include "export/review_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "engine/export_columns.h"
#include "export/fixture_files.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::export_ {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using testing::golden_review;
using testing::read_fixture;

// Reads at most 1 MiB. A file that cannot be read gives a marker text, so the comparison in the
// test fails with something visible and there is no access to a missing value.
std::string file_text(const fs::path& path) {
  return base::read_regular_file(path, 1 << 20).value_or("<unreadable>");
}

// The headings of the default columns in settings_with, in the same order; the two must change
// together. The field "value" is headed "indicator" here.
constexpr char kStandardHeader[] = "type,indicator,decision,reason,sources\n";

// Validation without the deep check needs only the profile and column checks.
class ShallowChecks final : public model::ReviewValidationServices {
 public:
  base::Executor& executor() const override { return tallyport::testing::test_executor(); }
  base::Status validate_profile(const model::Profile&) const override { return {}; }
  base::Status validate_export_columns(
      const std::vector<model::ExportColumn>& columns) const override {
    // Uses the engine's own check, so a bad column list is refused in these tests by the same rule
    // as in the engine.
    return engine::validate_export_columns(columns);
  }
  base::Result<model::Review> analyse_sources(std::vector<model::SourceInput>,
                                              const model::Profile&,
                                              const std::string&) const override {
    // An error and not an empty review, so an export that came to depend on analysing the sources
    // again would fail its test.
    return base::Error("not expected");
  }
};

// Each column is a pair of field name and heading. The defaults are the five standard columns,
// which lets a test state only the defang flag when the columns do not matter to it.
model::ExportSettings settings_with(bool defang, std::vector<model::ExportColumn> columns = {
                                                     {"type", "type"},
                                                     {"value", "indicator"},
                                                     {"decision", "decision"},
                                                     {"reason", "reason"},
                                                     {"sources", "sources"}}) {
  model::ExportSettings s;
  s.defang = defang;
  s.columns = std::move(columns);
  return s;
}

TEST(ReviewExportTest, GoldenCsvJsonAndText) {
  const model::Review review = golden_review();
  const model::ExportSettings settings = standard_export_settings(review);
  // Pins the standard settings: defanged values and the five default columns.
  EXPECT_EQ(settings, settings_with(true));
  auto csv = render_csv_export(review, settings, false);
  ASSERT_OK(csv);
  EXPECT_EQ(*csv, read_fixture("review.all.csv"));
  auto json = render_json_export(review, settings, false);
  ASSERT_OK(json);
  EXPECT_EQ(*json, read_fixture("review.all.json"));
  EXPECT_EQ(render_text_export(review, settings, false), read_fixture("review.all.txt"));
}

TEST(ReviewExportTest, KeptOnlyWithoutKeepDecisions) {
  model::Review review = golden_review();
  // The first entry is the only kept one in the golden review, so this change leaves nothing for a
  // kept-only export to list.
  review.indicators[0].decision.state = model::DecisionState::needs_review;
  const model::ExportSettings settings = settings_with(true);
  auto csv = render_csv_export(review, settings, true);
  ASSERT_OK(csv);
  // With no rows the CSV still has its heading record, while the text export below, which has no
  // heading, is empty.
  EXPECT_EQ(*csv, kStandardHeader);
  auto json = render_json_export(review, settings, true);
  ASSERT_OK(json);
  // The keys stand in alphabetical order with two spaces of indent, the empty list stays on one
  // line, and the text ends with a line feed.
  EXPECT_EQ(*json,
            "{\n"
            "  \"defanged\": true,\n"
            "  \"engine_version\": \"0.5.3\",\n"
            "  \"indicators\": [],\n"
            "  \"kept_only\": true,\n"
            "  \"profile_sha256\": "
            "\"589b9b6fae61954127ac6619faba313ce7868d19f75ced9ce876e67f1c8e1319\",\n"
            "  \"review_id\": \"golden-review-1\",\n"
            "  \"schema_version\": 1,\n"
            "  \"title\": \"Phish & <wave> \\\"Q3\\\" 'ops'\",\n"
            "  \"tool\": \"tallyport\",\n"
            "  \"tool_version\": \"0.5.3\"\n"
            "}\n");
  EXPECT_EQ(render_text_export(review, settings, true), "");
}

TEST(ReviewExportTest, CanonicalValuesWithoutDefang) {
  const model::Review review = golden_review();
  const model::ExportSettings settings = settings_with(false);
  EXPECT_EQ(render_text_export(review, settings, false),
            "login.evil.example\n198.51.100.7\nhttps://cdn.evil.example/a?b=1&c=2\n");
  auto csv = render_csv_export(review, settings, true);
  ASSERT_OK(csv);
  // The 26 characters after the heading are "domain," (7), "login.evil.example" (18) and one
  // comma.
  EXPECT_EQ(csv->substr(0, std::string(kStandardHeader).size() + 26),
            std::string(kStandardHeader) + "domain,login.evil.example,");
  auto json = render_json_export(review, settings, true);
  ASSERT_OK(json);
  EXPECT_EQ(json->substr(0, 22), "{\n  \"defanged\": false,");
  // The line feed straight after the value, with no comma, also shows that it is the last key of
  // its object.
  EXPECT_NE(json->find("\"value\": \"login.evil.example\"\n"), std::string::npos);
}

TEST(ReviewExportTest, EveryColumnField) {
  // The renderer is called without validation services, so short invented ids will do here.
  model::Review review;
  model::Indicator seen;
  seen.kind = model::IndicatorKind::email;
  seen.value = "a@b.example";
  seen.id = "id-1";
  // The sources b, a, b tell three columns apart: "sources" gives each name once and sorted (a;
  // b), "locations" keeps all three in the order seen, and "first_source" takes the first
  // observation (b), not the first name in the sorted list.
  seen.observations = {{"1", "b", "", "l1", "", "", ""},
                       {"2", "a", "", "l2", "", "", ""},
                       {"3", "b", "", "l3", "", "", ""}};
  seen.findings = {{"c1", model::Severity::error, "first", std::nullopt},
                   {"c2", model::Severity::info, "second", std::string("list")}};
  seen.decision.state = model::DecisionState::exclude;
  // The spaces before the minus sign do not hide a formula start, so the cell gets an apostrophe
  // and keeps its spaces.
  seen.decision.reason = "  -1";
  // An indicator with no observations, findings or decision set: its state comes out as
  // needs_review, its count as 0, and its other derived cells are empty.
  model::Indicator unseen;
  unseen.kind = model::IndicatorKind::md5;
  unseen.value = "d41d8cd98f00b204e9800998ecf8427e";
  unseen.id = "id-2";
  review.indicators = {seen, unseen};
  // One field may be listed twice under different headings. Headings pass through the same formula
  // guard as cells, so "@f" is written as "'@f".
  const std::vector<model::ExportColumn> columns = {
      {"id", "id"},           {"type", "type"},           {"value", "value"},
      {"decision", "d"},      {"reason", "reason"},       {"sources", "sources"},
      {"warnings", "w"},      {"locations", "locations"}, {"occurrences", "n"},
      {"first_source", "@f"}, {"value", "value again"}};
  auto csv = render_csv_export(review, settings_with(true, columns), false);
  ASSERT_OK(csv);
  EXPECT_EQ(*csv,
            "id,type,value,d,reason,sources,w,locations,n,'@f,value again\n"
            "id-1,email,a[@]b[.]example,exclude,'  -1,a; b,first; second,b: l1; a: l2; b: "
            "l3,3,b,a[@]b[.]example\n"
            "id-2,md5,d41d8cd98f00b204e9800998ecf8427e,needs_review,,,,,0,,"
            "d41d8cd98f00b204e9800998ecf8427e\n");

  // A record of one empty cell is kept as two quotes.
  auto reasons = render_csv_export(review, settings_with(true, {{"reason", "reason"}}), false);
  ASSERT_OK(reasons);
  EXPECT_EQ(*reasons, "reason\n'  -1\n\"\"\n");
}

TEST(ReviewExportTest, InvalidColumnsAreRefusedBeforeAnyOutput) {
  const model::Review review = golden_review();
  EXPECT_EQ(ErrorText(render_csv_export(review, settings_with(true, {}), false)),
            "The number of output columns must be from 1 to 32.");
  // Field names are matched by case: "value" is a known column and "Value" is not.
  EXPECT_EQ(ErrorText(render_csv_export(review, settings_with(true, {{"Value", "v"}}), false)),
            "Unknown output column Value");
}

// GoogleTest builds a new fixture object for each test. at() only joins a name to the scratch
// directory and creates nothing, so a test can go on to check that a refused export left no file.
class ReviewExportIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }

  tallyport::testing::ScratchDir dir_{"tallyport-export-test-"};
  ShallowChecks engine_;
};

TEST_F(ReviewExportIntegrationTest, FormatNamesPickTheWriter) {
  const model::Review review = golden_review();
  // Format names are matched without regard to case, and both "text" and "txt" pick the plain
  // list.
  const struct {
    const char* format;
    const char* golden;
  } cases[] = {{"CSV", "review.all.csv"},
               {"Json", "review.all.json"},
               {"TEXT", "review.all.txt"},
               {"txt", "review.all.txt"},
               {"Html", "review.all.html"}};
  for (const auto& c : cases) {
    // Every round writes to the same path, which has no extension: the format can come only from
    // the argument, and each export has to replace the output of the round before.
    const fs::path target = at("out");
    ASSERT_OK(export_review(review, target, c.format, false, engine_)) << c.format;
    EXPECT_EQ(file_text(target), read_fixture(c.golden)) << c.format;
  }
  // A name is not trimmed, and an empty one does not fall back to a default format.
  for (const char* refused : {" csv", "tsv", ""}) {
    const fs::path target = at("refused");
    EXPECT_EQ(ErrorText(export_review(review, target, refused, false, engine_)),
              "Choose csv, json, txt, or html");
    EXPECT_FALSE(fs::exists(target)) << refused;
  }
}

TEST_F(ReviewExportIntegrationTest, AnInvalidReviewWritesNothing) {
  model::Review review = golden_review();
  // Only the value changes and the id stays, so the two no longer belong together. This entry is
  // not a kept one, yet the kept-only exports below are refused too: the check covers the whole
  // review, not just the rows to be written.
  review.indicators[1].value = "198.51.100.8";
  const fs::path target = at("out.csv");
  EXPECT_EQ(ErrorText(export_review(review, target, "csv", true, engine_)),
            "Indicator identity does not match its value");
  EXPECT_EQ(ErrorText(export_review_custom_csv(review, target, true, engine_)),
            "Indicator identity does not match its value");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ReviewExportIntegrationTest, CustomCsvUsesTheProfileColumns) {
  model::Review review = golden_review();
  review.profile.export_settings = settings_with(false, {{"id", "ID"},
                                                         {"first_source", "@first"},
                                                         {"occurrences", "n"},
                                                         {"locations", "where"},
                                                         {"warnings", "warnings"}});
  // The order matters: the profile's digest is taken after its export settings change, and each
  // decision's fingerprint is then computed from the new hash. Done earlier, either would still
  // describe the old profile.
  review.profile_hash = review.profile.digest();
  for (auto& indicator : review.indicators) {
    indicator.decision.context_fingerprint =
        model::indicator_evidence_digest(indicator, review.profile_hash);
  }
  const fs::path target = at("custom.csv");
  // Puts a file in the way first, so the comparison below also shows that its old content is gone.
  ASSERT_OK(base::write_file_replacing(target, "old"));
  ASSERT_OK(export_review_custom_csv(review, target, false, engine_));
  // Cells that hold a comma or a quote are wrapped in quotes, with inner quotes doubled; the
  // others stay bare. The last record ends in a comma because its warnings cell is empty.
  EXPECT_EQ(file_text(target),
            "ID,'@first,n,where,warnings\n"
            "eda95c7b2b5d3fff74e2724e73ccc8d09e80d710cbbb87c5997158a636487181,mail.eml,2,"
            "\"mail.eml: line 2, character 7; notes `lab`.txt: line 1, character 14\","
            "\"Listed in \"\"Phish watch\"\" <feed>\"\n"
            "18d304982024a7d299c41fc95f0b3b3ee3d912ba9035d0b6b5680f4bf6cc50e5,notes `lab`.txt,1,"
            "\"notes `lab`.txt: line 1, character 1\",Documentation address\n"
            "b3bf89ae2703b3455a637b364d02a6bcba3fe34b293120497069084ba962e6c6,mail.eml,1,"
            "\"mail.eml: line 3, character 11\",\n");
  // The named formats keep the standard columns whatever the profile lists; its defang
  // flag still applies.
  ASSERT_OK(export_review(review, target, "csv", true, engine_));
  // One cell shows both rules at work: the reason starts with "=", so it gets an apostrophe, and
  // it holds a comma, quotes and a line feed, so the whole cell is quoted and the record spans two
  // lines.
  EXPECT_EQ(file_text(target),
            std::string(kStandardHeader) +
                "domain,login.evil.example,keep,\"'=SUM(A1:A2), per \"\"SOC\"\" note\n"
                "confirmed\",mail.eml; notes `lab`.txt\n");
}

}  // namespace
}  // namespace tallyport::export_
