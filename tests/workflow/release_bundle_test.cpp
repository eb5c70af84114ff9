/*
 * Takes prepared runs through decisions and approval, then checks the files published from them.
 * The approve helper returns a run with its release, and the tests pass both to
 * build_release_bundle, which must get a release that matches its run. The resulting map of file
 * names to bytes is checked for repeatability, manifest digests, STIX form and CSV quoting.
 * Further cases cover a baseline written in other accepted forms and a release with no indicators.
 */
#include "workflow/release_bundle.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/zip.h"
#include "support/json_text.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/records/documents.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

using base::json::Value;

// Keeps a release beside the run it was approved from, since the bundle and archive writers need
// the matching pair.
struct Approved {
  WorkflowRun run;
  Release release;
};

// Uses a fixed time so that expected dates can be written out in the tests. Failures are recorded
// with EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// With keep_all false every indicator is excluded, which the empty-release test combines with
// allow_empty.
Approved approve(WorkflowConfig config, const Release* baseline, bool keep_all = true) {
  Approved a;
  auto run = prepare_workflow_run(config, testing::snapshots(), nullptr, baseline,
                                  "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  EXPECT_TRUE(run.has_value()) << run.error().to_string();
  a.run = std::move(*run);
  std::vector<std::string> ids;
  for (const auto& indicator : a.run.review.indicators) ids.push_back(indicator.id);
  EXPECT_OK(apply_workflow_decisions(
      a.run, ids, keep_all ? model::DecisionState::keep : model::DecisionState::exclude,
      "confirmed", tallyport::testing::test_executor()));
  // The digest is taken after the decisions, so the approval is asked for the run as decided, not
  // as prepared.
  auto digest = compute_candidate_digest(a.run, tallyport::testing::test_executor());
  EXPECT_TRUE(digest.has_value());
  auto release = check_candidate_approval(a.run, *digest, tallyport::testing::test_executor());
  EXPECT_TRUE(release.has_value()) << release.error().to_string();
  if (release) a.release = *release;
  return a;
}

Value parse(const std::string& text) { return tallyport::testing::parse_json_text(text); }

// Reads "[path = 'value']" back, undoing the escapes of a STIX string literal.
std::pair<std::string, std::string> parse_pattern(const std::string& pattern) {
  // The path ends at the first " = '", and the value starts four characters later. In "[url:value
  // = 'x']" eq is 10, the value starts at 14 and the path is the 9 characters from index 1.
  const auto eq = pattern.find(" = '");
  EXPECT_EQ(pattern.front(), '[');
  EXPECT_EQ(pattern.substr(pattern.size() - 2), "']");
  std::string value;
  // The bound leaves out the closing quote and bracket. A backslash is skipped and the character
  // after it taken literally, so a bare quote met here would have ended the literal early.
  for (std::size_t i = eq + 4; i + 2 < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      EXPECT_TRUE(pattern[i] == '\\' || pattern[i] == '\'') << pattern;
    } else {
      EXPECT_NE(pattern[i], '\'') << "unescaped quote in " << pattern;
    }
    value += pattern[i];
  }
  return {pattern.substr(1, eq - 1), value};
}

// The STIX 2.1 rules a consumer checks: required properties, type--UUID ids, UTC times.
void expect_valid_stix(const Value& bundle) {
  // The 4 opening the third group is the UUID version, and 8, 9, a or b opening the fourth is the
  // variant. Only lower case matches, so an upper-case id carried over from a baseline fails.
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The closing Z is required, so a time with an offset such as +02:00 does not match even if it
  // names the same instant.
  static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  ASSERT_TRUE(bundle.is_object());
  EXPECT_EQ(bundle.find("type")->as_string(), "bundle");
  const std::string& id = bundle.find("id")->as_string();
  EXPECT_EQ(id.rfind("bundle--", 0), 0u);
  EXPECT_TRUE(std::regex_match(id.substr(8), uuid)) << id;
  for (const auto& object : bundle.find("objects")->as_array()) {
    // Presence is asserted first because the checks below dereference what find returns. The
    // assertion leaves only this helper, not the calling test.
    for (const char* key : {"type", "spec_version", "id", "created", "modified", "pattern",
                            "pattern_type", "pattern_version", "valid_from", "valid_until"}) {
      ASSERT_NE(object.find(key), nullptr) << key;
    }
    EXPECT_EQ(object.find("type")->as_string(), "indicator");
    EXPECT_EQ(object.find("spec_version")->as_string(), "2.1");
    EXPECT_EQ(object.find("pattern_type")->as_string(), "stix");
    const std::string& stix_id = object.find("id")->as_string();
    EXPECT_TRUE(std::regex_match(stix_id.substr(11), uuid) && stix_id.rfind("indicator--", 0) == 0)
        << stix_id;
    for (const char* key : {"created", "modified", "valid_from", "valid_until"}) {
      EXPECT_TRUE(std::regex_match(object.find(key)->as_string(), time)) << key;
    }
    // Comparing as text gives time order here because both are UTC times written from the year
    // down, provided they have the same layout.
    EXPECT_LT(object.find("valid_from")->as_string(), object.find("valid_until")->as_string());
  }
}

TEST(ReleaseBundleTest, BundleIsDeterministicAndItsManifestHolds) {
  const Approved a = approve(testing::two_source_config(), nullptr);
  // Building twice from the same pair shows up any clock reading or fresh random id that reaches
  // the files.
  auto first = build_release_bundle(a.run, a.release, tallyport::testing::test_executor());
  auto second = build_release_bundle(a.run, a.release, tallyport::testing::test_executor());
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  std::string names;
  for (const auto& [name, bytes] : *first) names += name + " ";
  EXPECT_EQ(names,
            "delta.json indicators.csv indicators.json indicators.spreadsheet.csv "
            "indicators.stix.json indicators.txt manifest.json private-review.html "
            "release.json ");
  auto zip_of = [](const ReleaseBundle& files) {
    auto zip = release_archive(files);
    EXPECT_TRUE(zip.has_value());
    return zip ? *zip : std::string();
  };
  EXPECT_EQ(zip_of(*first), zip_of(*second));

  // The archive written as it is made is the archive of the files held whole, and its digest
  // is that of its bytes.
  std::string streamed;
  // The callback may receive the archive in several pieces, so it appends each one; the default
  // Status it returns reports success.
  auto streamed_digest = write_release_archive(a.run, a.release, [&](std::string_view bytes) {
    streamed.append(bytes);
    return base::Status{};
  });
  ASSERT_TRUE(streamed_digest.has_value()) << streamed_digest.error().to_string();
  EXPECT_EQ(streamed, zip_of(*first));
  EXPECT_EQ(*streamed_digest, base::sha256_hex(streamed));

  const Value manifest = parse(first->at("manifest.json"));
  const Value* digests = manifest.find("files_sha256");
  ASSERT_NE(digests, nullptr);
  // Nine files less the manifest make eight: a file cannot hold the digest of its own bytes.
  EXPECT_EQ(digests->as_object().size(), 8u);
  for (const auto& [name, bytes] : *first) {
    if (name == "manifest.json") {
      EXPECT_EQ(digests->find(name), nullptr);
    } else {
      EXPECT_EQ(digests->find(name)->as_string(), base::sha256_hex(bytes)) << name;
    }
  }
  EXPECT_EQ(manifest.find("release_digest")->as_string(), a.release.digest);
  // This digest covers the compact configuration text, so it depends on member order as well as on
  // values.
  EXPECT_EQ(manifest.find("workflow_digest")->as_string(),
            base::sha256_hex(model::to_compact(a.run.workflow)));
  EXPECT_EQ(first->at("release.json"), document_text(a.release));
  EXPECT_EQ(first->at("release.json").rfind("{\n  \"schema_version\": 1,\n", 0), 0u);
  EXPECT_EQ(
      first->at("indicators.json").rfind("{\n  \"indicators\": [\n    {\n      \"created_at\"", 0),
      0u);
  expect_valid_stix(parse(first->at("indicators.stix.json")));
  EXPECT_EQ(parse(first->at("indicators.stix.json")).find("id")->as_string(),
            "bundle--" + a.run.id);
  const std::string& html = first->at("private-review.html");
  EXPECT_NE(html.find("<aside><strong>PRIVATE REVIEW REPORT</strong> — Contains analyst notes"),
            std::string::npos);
  // The privacy notice has to come before the heading and the lifecycle table, so a reader meets
  // it first.
  EXPECT_LT(html.find("</aside><h1>"), html.find("<h2>Release lifecycle</h2>"));
  // The domain is shown with bracketed dots, so it is not a usable host name. Its expiry is 30
  // days after the run's time of 2025-03-01T08:00:00Z.
  EXPECT_NE(html.find("<td><code>c2[.]badcorp[.]net</code></td><td>2025-03-31T08:00:00.000Z</td>"
                      "<td>New</td>"),
            std::string::npos);
  EXPECT_EQ(html.substr(html.size() - 23), "</tbody></table></html>");

  // Only created_at changes and the digest member stays as it was, so a stored digest does not by
  // itself carry a release through.
  Release altered = a.release;
  altered.created_at = "2025-03-01T08:00:00.000+00:00";
  auto refused = build_release_bundle(a.run, altered, tallyport::testing::test_executor());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Release does not match this candidate");
}

TEST(ReleaseBundleTest, OutsideValuesAreSafeInCsvAndStix) {
  const Approved a = approve(testing::two_source_config(), nullptr);
  Release release = a.release;
  // The first two could be read as formulas by a spreadsheet, one behind leading spaces. The third
  // needs CSV quoting, and the fourth holds both characters that a STIX string literal escapes.
  const std::vector<std::pair<model::IndicatorKind, std::string>> values = {
      {model::IndicatorKind::domain, "=1+2"},
      {model::IndicatorKind::domain, "  =x"},
      {model::IndicatorKind::email, "a,\"b\"@example.com"},
      {model::IndicatorKind::url, "https://x.example/a\\b'c"},
  };
  std::vector<ReleasedIndicator> indicators;
  for (const auto& [kind, value] : values) {
    // Copying one approved indicator gives every row the same id, times and STIX id, so a single
    // tail serves all expected lines.
    ReleasedIndicator entry = release.indicators[0];
    entry.kind = kind;
    entry.value = value;
    indicators.push_back(entry);
  }
  const std::string csv = indicators_csv(indicators, false);
  const std::string sheet = indicators_csv(indicators, true);
  const ReleasedIndicator& e = indicators[0];
  const std::string id = e.id.str();
  const std::string tail =
      "," + e.valid_from.str() + "," + e.valid_until.str() + "," + e.stix_id.str() + "\n";
  EXPECT_EQ(csv, "id,type,value,valid_from,valid_until,stix_id\n" + id + ",domain,=1+2" + tail +
                     id + ",domain,  =x" + tail + id + ",email,\"a,\"\"b\"\"@example.com\"" + tail +
                     id + ",url,https://x.example/a\\b'c" + tail);
  // The spreadsheet form differs only by an apostrophe before =1+2 and before the spaces of "
  // =x"; the other two rows are unchanged.
  EXPECT_EQ(sheet, "id,type,value,valid_from,valid_until,stix_id\n" + id + ",domain,'=1+2" + tail +
                       id + ",domain,'  =x" + tail + id + ",email,\"a,\"\"b\"\"@example.com\"" +
                       tail + id + ",url,https://x.example/a\\b'c" + tail);
  EXPECT_EQ(escape_stix_pattern_value(indicators[3]),
            "[url:value = 'https://x.example/a\\\\b\\'c']");
  EXPECT_EQ(parse_pattern(escape_stix_pattern_value(indicators[2])),
            (std::pair<std::string, std::string>{"email-addr:value", "a,\"b\"@example.com"}));
  // Reading each pattern back must give the original value, so escaping neither loses nor adds
  // characters.
  for (const auto& entry : indicators) {
    EXPECT_EQ(parse_pattern(escape_stix_pattern_value(entry)).second, entry.value);
  }
  // The hash name is quoted inside the path because it contains a hyphen.
  ReleasedIndicator hash = indicators[0];
  hash.kind = model::IndicatorKind::sha256;
  hash.value = std::string(64, 'a');
  EXPECT_EQ(escape_stix_pattern_value(hash),
            "[file:hashes.'SHA-256' = '" + hash.value.str() + "']");
}

TEST(ReleaseBundleTest, BaselineFormsArePublishedCanonical) {
  const std::string c2 = testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  const Release baseline = testing::foreign_form_baseline();
  const Approved a = approve(testing::two_source_config(), &baseline);
  auto bundle = build_release_bundle(a.run, a.release, tallyport::testing::test_executor());
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  const std::string& stix = bundle->at("indicators.stix.json");
  EXPECT_NE(stix.find("\"id\": \"indicator--6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7\""),
            std::string::npos);
  // This is earlier than the 2025-03-31 expiry the same configuration gives a new indicator, so it
  // is not counted from this run's time.
  EXPECT_NE(stix.find("\"valid_until\": \"2025-03-15T13:00:00.000Z\""), std::string::npos);
  EXPECT_EQ(stix.find("6F1C"), std::string::npos);
  EXPECT_EQ(bundle->at("release.json").find("+02:00"), std::string::npos);
  expect_valid_stix(parse(stix));
  // Published again with a changed value, the indicator is an update, not an addition.
  ASSERT_EQ(a.release.delta.updated.size(), 1u);
  EXPECT_EQ(a.release.delta.updated[0].id, c2);
}

TEST(ReleaseBundleTest, EmptyReleaseStillValidates) {
  WorkflowConfig config = testing::two_source_config();
  // Without this an empty output blocks publication, and approve would get no release.
  config.policy.allow_empty = true;
  const Approved a = approve(config, nullptr, false);
  auto bundle = build_release_bundle(a.run, a.release, tallyport::testing::test_executor());
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  // The text list has no header and becomes zero bytes, while both CSV files keep their header
  // line.
  EXPECT_EQ(bundle->at("indicators.txt"), "");
  EXPECT_EQ(bundle->at("indicators.csv"), "id,type,value,valid_from,valid_until,stix_id\n");
  EXPECT_EQ(bundle->at("indicators.spreadsheet.csv"), bundle->at("indicators.csv"));
  const Value stix = parse(bundle->at("indicators.stix.json"));
  EXPECT_TRUE(stix.find("objects")->as_array().empty());
  expect_valid_stix(stix);
  // Empty files still count, so the manifest lists the same eight names as for a full release.
  EXPECT_EQ(parse(bundle->at("manifest.json")).find("files_sha256")->as_object().size(), 8u);
}

}  // namespace
}  // namespace tallyport::workflow
