/*
 * Pins down how the workflow records are read from and written to JSON. Reading is tried on two
 * roads, straight from text and by way of a parsed JSON value, and a table of inputs fixes the
 * exact message of each. Sample builders supply filled-in releases and runs, which a shared helper
 * writes, reads back and compares in compact, indented and value form. The remaining tests fix
 * details that a round trip cannot show: final newlines, the order of map keys, members written as
 * null, and optional or enum members given in other accepted forms.
 */
#include "workflow/records/documents.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tallyport::workflow {
namespace {

// Reads T straight from the bytes, where the reader still knows its position, so messages end in a
// line and column. Success becomes a fixed marker, which lets accepted and refused inputs share
// one column of expected strings.
template <typename T>
std::string text_outcome(std::string_view input) {
  auto r = model::from_json_bytes<T>(input);
  return r ? std::string("<ok>") : r.error().to_string();
}

// Parses the text into a JSON value first and reads the record from that. Positions are gone by
// then, repeated members have been merged, and text after the first value is not looked at, so the
// outcome can differ from text_outcome: a feed followed by a stray x is accepted here. Text that
// is no JSON value gets a marker of its own, apart from the record reader's errors.
template <typename T>
std::string value_outcome(std::string_view input) {
  base::json::JsonReader reader(input);
  auto value = reader.read_value();
  if (!value) return "<not a value>";
  auto r = model::read_json_value<T>(std::move(*value));
  return r ? std::string("<ok>") : r.error().to_string();
}

// Holds the two template instances for one record type as plain function pointers, so that rows
// for different types fit into one table.
struct Reader {
  const char* name;
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
};
// T selects both functions; the name only labels failures.
template <typename T>
constexpr Reader reader(const char* name) {
  return {name, &text_outcome<T>, &value_outcome<T>};
}

const std::string kKinds =
    "one of `ipv4`, `ipv6`, `domain`, `url`, `email`, `md5`, `sha1`, `sha256`, `sha512`";
// A complete review object with empty lists. It is spliced into run_array_8 so that reading gets
// past this member and fails on the length of the outer array instead.
const std::string kReviewJson =
    R"({"schema_version":1,"id":"r","title":"t","created_at":"c","profile":{},)"
    R"("profile_hash":"h","sources":[],"indicators":[],"issues":[]})";

// Messages are compared in full, position included. Records may be given as objects or as arrays
// in member order, which is why wrong lengths have messages of their own. Columns count from 1: in
// {"ttl_days":null} the null fills columns 13 to 16 and the error is placed at 16, its last
// character. An unknown or repeated field is likewise placed at the closing quote of its name.
TEST(WorkflowDocumentsTest, ReaderMessagesFromTextAndFromValues) {
  // The readers are named locals because the table rows refer to them; they have to be declared
  // before the table and outlive it.
  const Reader policy = reader<WorkflowPolicy>("policy");
  const Reader source = reader<WorkflowSource>("source");
  const Reader config = reader<WorkflowConfig>("config");
  const Reader change = reader<WorkflowChange>("change");
  const Reader lifecycle = reader<Lifecycle>("lifecycle");
  const Reader renewal = reader<Renewal>("renewal");
  const Reader run = reader<WorkflowRun>("run");
  const Reader release = reader<Release>("release");
  const Reader delta = reader<ReleaseDelta>("delta");
  const Reader removal = reader<Removal>("removal");
  const Reader released = reader<ReleasedIndicator>("released indicator");
  const Reader snapshot = reader<AppliedSnapshot>("snapshot");
  const Reader feed_removal = reader<FeedRemoval>("feed removal");
  const Reader plan = reader<DeploymentPlan>("plan");
  const Reader receipt = reader<DeploymentReceipt>("receipt");
  const Reader collection = reader<CollectionConfig>("collection config");
  const Reader collection_source = reader<CollectionSource>("collection source");
  const Reader state = reader<CollectionState>("collection state");
  const Reader feed = reader<PublishedFeed>("published feed");

  // A run in array form with eight values where nine are expected; its workflow is an array too,
  // of six. The missing value is noticed at the closing bracket, so the column in the expected
  // message, 173, is the length of this whole text.
  const std::string run_array_8 =
      R"([1,"r",[1,"w","n",{},[],{}],"t",)" + kReviewJson + R"(,[],{},{}])";
  // Four levels are open before the row of brackets: the config, its profile, warning_lists and
  // the first entry. The 124 brackets therefore reach level 128, where the reader gives up. The
  // text before them is 90 characters long, which puts the last bracket at column 90 + 124 = 214,
  // so an edit to the prefix moves the expected column.
  const std::string deep_version = R"({"schema_version":1,"id":"w","name":"n","profile":)"
                                   R"({"warning_lists":[{"name":"l","version":)" +
                                   std::string(124, '[');

  // value: nullptr when the value road gives the text's message without its position.
  const struct {
    // Rows with a value text of their own are those where the two roads disagree. A repeated
    // member is an error in text but is merged while a value is built, so the source with two
    // mappings goes on to fail on its missing format. Surplus array elements are trailing
    // characters in text but a wrong length in a value. A null enum is "expected value" in text
    // but a wrong type in a value. Malformed text does not reach the record reader on the value
    // road.
    const Reader& reader;
    std::string input;
    std::string text;
    const char* value = nullptr;
  } cases[] = {
      {policy, R"({"ttl_days":null})", "invalid type: null, expected u32 at line 1 column 16"},
      {policy, R"({"ttl_days":30.0})",
       "invalid type: floating point `30.0`, expected u32 at line 1 column 16"},
      {policy, R"({"ttl_days":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {policy, R"({"max_removal_percent":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 26"},
      {policy, R"({"note":1})",
       "unknown field `note`, expected one of `client_id`, `ttl_days`, `max_removal_percent`, "
       "`allow_empty`, `require_separate_publisher`, `require_reason_for_kept`, "
       "`block_import_issues` at line 1 column 7"},
      {policy, R"({"ttl_days":1,"ttl_days":2})", "duplicate field `ttl_days` at line 1 column 24",
       "<ok>"},
      {source, R"(["s","text"])",
       "invalid length 2, expected struct WorkflowSource with 4 elements at line 1 column 12"},
      {source, R"({"id":"s","format":"xml","complete_snapshot":true})",
       "unknown variant `xml`, expected one of `text`, `csv`, `json` at line 1 column 24"},
      {source, R"({"id":"s","mapping":null,"mapping":null})",
       "duplicate field `mapping` at line 1 column 34", "missing field `format`"},
      {config, R"({"schema_version":1,"id":"w","name":"n","profile":{},"sources":[]})",
       "missing field `policy` at line 1 column 66"},
      {config, R"({"id":"w"})", "missing field `schema_version` at line 1 column 10"},
      {config, R"({"description":""})",
       "unknown field `description`, expected one of `schema_version`, `id`, `name`, `profile`, "
       "`sources`, `policy` at line 1 column 14"},
      {config, deep_version, "recursion limit exceeded at line 1 column 214", "<not a value>"},
      {change, R"(["x","new"])",
       "invalid length 2, expected struct WorkflowChange with 3 elements at line 1 column 11"},
      {change, R"(["x","New",null])",
       "unknown variant `New`, expected one of `new`, `unchanged`, `evidence_changed`, `absent` "
       "at line 1 column 10"},
      {change, R"(["x",null,null])", "expected value at line 1 column 6",
       "invalid type: null, expected string or map"},
      {change, R"(["x",{"absent":null,"new":null},null])", "expected value at line 1 column 19",
       "invalid value: map, expected map with a single key"},
      {lifecycle,
       R"({"stix_id":"a","created_at":"b","modified_at":"c","valid_from":"d","valid_until":"e"})",
       "missing field `renewals` at line 1 column 85"},
      {renewal, R"({"at":"a","reason":"r","previous_valid_until":"p","note":""})",
       "unknown field `note`, expected one of `at`, `reason`, `previous_valid_until` at line 1 "
       "column 56"},
      {run, run_array_8,
       "invalid length 8, expected struct WorkflowRun with 9 elements at line 1 column 173"},
      {run, R"({"prior_decisions":[]})",
       "invalid type: sequence, expected a map at line 1 column 19"},
      {run, R"({"schema_version":1,"id":"r","workflow":[1,"w","n",{},[],{}]})",
       "missing field `as_of` at line 1 column 61"},
      {release, R"({"schema_version":1,"id":"i","workflow_id":"w"})",
       "missing field `client_id` at line 1 column 47"},
      {release, R"({"note":null})",
       "unknown field `note`, expected one of `schema_version`, `id`, `workflow_id`, `client_id`, "
       "`candidate_digest`, `created_at`, `indicators`, `delta`, `digest` at line 1 column 7"},
      {delta, R"([null,[],[]])",
       "invalid length 3, expected struct ReleaseDelta with 4 elements at line 1 column 12"},
      {delta, R"({"added":[],"updated":[]})", "missing field `removed` at line 1 column 25"},
      {delta, R"([null,[],[],[],[]])", "trailing characters at line 1 column 16",
       "invalid length 5, expected fewer elements in array"},
      {removal, R"(["i","ipv4","v","s","Expired"])",
       "unknown variant `Expired`, expected one of `absent`, `excluded`, `expired`, "
       "`pending_review` at line 1 column 29"},
      {removal, R"(["i","ipv4","v","s",{"pending_review":true}])",
       "invalid type: boolean `true`, expected unit at line 1 column 42"},
      {released, R"({"id":"i","kind":"IPv4"})",
       "unknown variant `IPv4`, expected " + kKinds + " at line 1 column 23"},
      {released, R"("x")",
       "invalid type: string \"x\", expected struct ReleasedIndicator at line "
       "1 column 3"},
      {snapshot, R"([1,"i","o","w",null,"r",[],"e",[],[],[]])",
       "invalid length 11, expected struct AppliedSnapshot with 12 elements at line 1 column 40"},
      {snapshot, R"({"etag":""})",
       "unknown field `etag`, expected one of `schema_version`, `identity`, `origin`, "
       "`workflow_id`, `source_etag`, `release_id`, `published_indicators`, `evaluated_at`, "
       "`active_indicators`, `added`, `updated`, `removed` at line 1 column 7"},
      {snapshot, R"({"schema_version":1})", "missing field `identity` at line 1 column 20"},
      {feed_removal, R"(["i","ipv4","v","s","absent"])",
       "unknown variant `absent`, expected one of `expired`, `not_in_published_snapshot`, "
       "`not_yet_valid` at line 1 column 28"},
      {plan, R"({"added":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {plan, R"({"added":3.0})",
       "invalid type: floating point `3.0`, expected usize at line 1 column 12"},
      {plan, R"({"destination":1})",
       "invalid type: integer `1`, expected path string at line 1 column 16"},
      {plan, R"({"target":"Splunk"})",
       "unknown variant `Splunk`, expected one of `splunk`, `wazuh`, `elastic`, `sentinel` at "
       "line 1 column 18"},
      {plan, R"({"comment":""})",
       "unknown field `comment`, expected one of `schema_version`, `target`, `destination`, "
       "`workflow_id`, `release_id`, `snapshot_sha256`, `previous_sha256`, `proposed_sha256`, "
       "`new_content`, `added`, `updated`, `removed`, `approval_digest` at line 1 column 10"},
      {receipt, R"({"previous_content":null,"previous_content":"x"})",
       "duplicate field `previous_content` at line 1 column 43", "missing field `schema_version`"},
      {collection, R"({"comment":1})",
       "unknown field `comment`, expected `schema_version` or `sources` at line 1 column 10"},
      {collection_source, R"(["a","u","json"])",
       "invalid length 3, expected struct CollectionSource with 4 elements at line 1 column 16"},
      {collection_source, R"(["a","u","json",null,1])", "trailing characters at line 1 column 22",
       "invalid length 5, expected fewer elements in array"},
      {collection_source, R"({"kind":"taxii"})",
       "unknown variant `taxii`, expected one of `json`, `csv`, `stix_taxii21`, "
       "`misp_rest_search` at line 1 column 15"},
      {collection_source, R"({"kind":null})", "expected value at line 1 column 9",
       "invalid type: null, expected string or map"},
      {state, R"({"entries":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {state, R"({"schema_version":1,"entries":{"a":{"url":"u","url":"v"}}})",
       "duplicate field `url` at line 1 column 51", "missing field `sha256`"},
      {feed, R"({"indicators":[{"note":1}]})",
       "unknown field `note`, expected one of `id`, `kind`, `value`, `stix_id`, `created_at`, "
       "`modified_at`, `valid_from`, `valid_until` at line 1 column 22"},
      {feed, R"({"schema_version":1,"release_id":"r","indicators":[]} x)",
       "trailing characters at line 1 column 55", "<ok>"},
      {feed, "\xEF\xBB\xBF{}", "expected value at line 1 column 1", "<not a value>"},
      {feed, "{\"release_id\":\"\xFF\"}", "invalid unicode code point at line 1 column 16",
       "<not a value>"},
      {feed, R"([1,"r",[],])", "trailing comma at line 1 column 11", "<not a value>"},
      {feed, "{\n  \"schema_version\": 1,\n  \"release_id\": 7\n}",
       "invalid type: integer `7`, expected a string at line 3 column 17"},
  };
  for (const auto& c : cases) {
    // The rows share the same two assertions, so this trace is what tells which record and input
    // failed.
    SCOPED_TRACE(std::string(c.reader.name) + ": " + c.input);
    EXPECT_EQ(c.reader.text(c.input), c.text);
    std::string value = c.value ? c.value : c.text.substr(0, c.text.rfind(" at line "));
    EXPECT_EQ(c.reader.value(c.input), value);
  }
}

// The id is derived from kind and value by the model's own function, so it stays in step with that
// function. The STIX id and the times are the same for each sample; value is needed for the id and
// again as a member, so it is not moved.
ReleasedIndicator released_indicator(std::string value) {
  return {model::indicator_identity(model::IndicatorKind::domain, value),
          model::IndicatorKind::domain,
          value,
          "indicator--2b7c1a7e-9a3e-4c0e-8a8e-0c9f3e2d1b4a",
          "2026-01-01T00:00:00.000Z",
          "2026-01-02T00:00:00.000Z",
          "2026-01-01T00:00:00.000Z",
          "2026-01-31T00:00:00.000Z"};
}

// Puts an entry into each of the delta's three lists and sets its baseline id, so the round trips
// write and read all of its members with content.
Release sample_release() {
  Release r;
  r.id = "release-abc";
  r.workflow_id = "wf";
  r.client_id = "acme";
  r.candidate_digest = std::string(64, 'a');
  r.created_at = "2026-01-02T00:00:00.000Z";
  r.indicators = {released_indicator("example.com"), released_indicator("b.example")};
  r.delta.baseline_id = "release-old";
  r.delta.added = {r.indicators[0]};
  r.delta.updated = {r.indicators[1]};
  r.delta.removed = {{"id1", model::IndicatorKind::md5, std::string(32, 'f'), "indicator--x",
                      RemovalReason::pending_review}};
  // Has to come last: the digest is computed from the fields set above, and changing one of them
  // afterwards would leave it out of date.
  r.digest = release_digest(r);
  return r;
}

WorkflowRun sample_run() {
  WorkflowRun run;
  run.id = "7d1c4b52-3f0e-4a8e-9b61-2f5d8c0e1a34";
  run.workflow.id = "wf";
  // A quotation mark, a non-ASCII letter, a slash and a backslash in one name show whether text
  // that needs escaping comes back unchanged.
  run.workflow.name = "Daily \"feed\" \u00e9/\\";
  // One source has no field mapping and the other has a mapping that is itself partly unset, so
  // absent optional members are covered at two depths.
  run.workflow.sources = {{"a", model::InputFormat::text, true, std::nullopt},
                          {"b", model::InputFormat::csv, true,
                           model::FieldMapping{"ioc", std::nullopt, model::IndicatorKind::ipv4}}};
  run.as_of = "2026-01-02T00:00:00.000Z";
  run.review.id = "r";
  run.review.engine_version = "workflow-analysis-1";
  // A list, so z stays ahead of a, unlike the lifecycle map below, whose output is sorted by key.
  // One change has a previous state and the other has none.
  run.changes = {{"z", ChangeKind::absent, model::DecisionState::keep},
                 {"a", ChangeKind::new_indicator, std::nullopt}};
  run.prior_decisions["z"] = {model::DecisionState::keep, "seen", "2026-01-01T00:00:00.000Z", "fp",
                              std::nullopt};
  // Set with zz ahead of a, and with different text for each time. FileTextsAndMapOrder spells out
  // this entry and relies on that order, so an edit here has to be matched there.
  run.lifecycle["zz"] = {"indicator--1", "t0", "t1", "t2", "t3", {{"at", "why", "t3-old"}}};
  run.lifecycle["a"] = {"indicator--2", "t0", "t0", "t0", "t9", {}};
  run.baseline = sample_release();
  return run;
}

// Takes a record through three forms and back: compact text, indented document text and a JSON
// value. A failed ASSERT returns only from this helper, so the calling test still goes on to its
// next record.
template <typename T>
void expect_round_trips(const T& record) {
  auto from_compact = model::from_json_bytes<T>(model::to_compact(record));
  ASSERT_TRUE(from_compact.has_value()) << from_compact.error().to_string();
  EXPECT_EQ(*from_compact, record);
  // Writing the copy again adds to the comparison above: equal text shows that nothing the writer
  // puts out was lost, even if operator== did not look at it.
  EXPECT_EQ(model::to_compact(*from_compact), model::to_compact(record));
  auto from_pretty = model::from_json_bytes<T>(document_text(record));
  ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().to_string();
  EXPECT_EQ(*from_pretty, record);
  auto from_value = model::read_json_value<T>(model::to_json_value(record));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(*from_value, record);
}

TEST(WorkflowDocumentsTest, EveryRecordReadsBackFromItsOwnOutput) {
  WorkflowRun run = sample_run();
  expect_round_trips(run);
  // The second pass, with no baseline and no lifecycle entries, covers an unset optional record
  // and an empty map.
  run.baseline.reset();
  run.lifecycle.clear();
  expect_round_trips(run);
  expect_round_trips(sample_release());

  AppliedSnapshot snapshot;
  snapshot.identity = std::string(64, '1');
  snapshot.origin = "https://team.example:8443";
  snapshot.workflow_id = "wf";
  snapshot.release_id = "release-abc";
  snapshot.published_indicators = sample_release().indicators;
  snapshot.evaluated_at = "2026-01-05T00:00:00Z";
  snapshot.active_indicators = snapshot.published_indicators;
  snapshot.removed = {{"id", model::IndicatorKind::url, "https://x.example/", "indicator--3",
                       FeedRemovalReason::not_yet_valid}};
  expect_round_trips(snapshot);
  // The first pass had no etag; this one has quotation marks as part of its text, which must be
  // escaped on writing and restored on reading.
  snapshot.source_etag = "\"abc\"";
  expect_round_trips(snapshot);

  // Members are given by position, and many neighbours are strings, so swapping two of them in the
  // declaration would still compile and quietly change what these values are assigned to. The
  // removed count is the largest 64-bit unsigned number, 18446744073709551615, which a double
  // cannot hold exactly; it survives only if counts are carried as integers on all three roads.
  DeploymentPlan plan{1,
                      DeploymentTarget::sentinel,
                      "/srv/lookup.csv",
                      "wf",
                      "release-abc",
                      "s",
                      std::nullopt,
                      "p",
                      "SearchKey\r\n",
                      3,
                      0,
                      18446744073709551615u,
                      "d"};
  expect_round_trips(plan);
  // Both previous members are set here, the content with a line break that needs escaping. Their
  // unset form is covered by the two tests that follow.
  DeploymentReceipt receipt{
      1,    "d",          "2026-01-05T00:00:00+00:00", "/srv/lookup.csv", "q", "old\n", "p",
      "wf", "release-abc"};
  expect_round_trips(receipt);
  CollectionState state;
  state.entries["b"] = {"https://b.example/", std::string(64, '0'), "out/b.json", "t"};
  state.entries["a"] = {"https://a.example/", std::string(64, '1'), "out/a.json", "t"};
  expect_round_trips(state);
  // One source names an auth_env and the other has none, which covers both states of that optional
  // member.
  expect_round_trips(CollectionConfig{
      1,
      {{"a", "https://a.example/", CollectionSourceKind::misp_rest_search, "TALLYPORT_A"},
       {"b", "https://b.example/", CollectionSourceKind::csv, std::nullopt}}});
  expect_round_trips(PublishedFeed{1, "release-abc", sample_release().indicators});
}

TEST(WorkflowDocumentsTest, FileTextsAndMapOrder) {
  DeploymentPlan plan;
  plan.destination = "lookup.csv";
  const std::string plan_text = deployment_plan_text(plan);
  // The plan text stops at its closing brace, as the receipt text does, without the final newline
  // that document_text puts after a run.
  EXPECT_EQ(plan_text.back(), '}');
  // An unset previous_sha256 is written out as null instead of being left out, and the search text
  // also fixes the indent of two spaces.
  EXPECT_NE(plan_text.find("\n  \"previous_sha256\": null,\n"), std::string::npos);
  DeploymentReceipt receipt;
  const std::string receipt_text = write_deployment_receipt(receipt);
  EXPECT_EQ(receipt_text.back(), '}');
  // The search text spans two lines, so it also fixes that previous_content comes directly after
  // previous_sha256.
  EXPECT_NE(receipt_text.find("\"previous_sha256\": null,\n  \"previous_content\": null,"),
            std::string::npos);

  const WorkflowRun run = sample_run();
  const std::string run_text = document_text(run);
  // Guards the substr below: with fewer than two characters, the unsigned size() - 2 would wrap
  // round to a huge position and substr would throw.
  ASSERT_GE(run_text.size(), 2u);
  EXPECT_EQ(run_text.substr(run_text.size() - 2), "}\n");
  // Map members stand in byte order of their keys whatever order they were set in.
  const std::string compact = model::to_compact(run);
  // sample_run sets zz before a, so finding a first shows that the order comes from the keys.
  // Inside an entry stix_id stands first, which the JSON value form at the end of this test does
  // not keep.
  EXPECT_LT(compact.find("\"a\":{\"stix_id\":\"indicator--2\""),
            compact.find("\"zz\":{\"stix_id\":\"indicator--1\""));
  // A change without a previous state keeps the member, as null.
  EXPECT_NE(compact.find(R"({"indicator_id":"a","kind":"new","previous_state":null})"),
            std::string::npos);

  // A key given twice in a map keeps the later value.
  auto state = parse_collection_state(
      R"({"schema_version":2,"entries":{"a":["u1","s","o","t"],"a":["u2","s","o","t"]}})");
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  // The version is handed back as found: the parser accepts 2 here, although the sample records
  // use 1.
  EXPECT_EQ(state->schema_version, 2u);
  // Map keys are treated differently from record members: a member such as url given twice within
  // an entry is refused when reading text, whereas a repeated key replaces the earlier entry. The
  // entries are in array form with url as first element, so u2 shows that the second one won.
  ASSERT_EQ(state->entries.size(), 1u);
  EXPECT_EQ(state->entries.at("a").url, "u2");

  // Members of a JSON value stand in key order.
  EXPECT_EQ(base::json::to_compact(model::to_json_value(run.lifecycle.at("zz"))),
            R"({"created_at":"t0","modified_at":"t1","renewals":[{"at":"at",)"
            R"("previous_valid_until":"t3-old","reason":"why"}],"stix_id":"indicator--1",)"
            R"("valid_from":"t2","valid_until":"t3"})");
}

TEST(WorkflowDocumentsTest, OptionalMembersReadAbsentOrNull) {
  auto without = parse_deployment_receipt(
      R"({"schema_version":1,"plan_digest":"d","applied_at":"t","destination":"x",)"
      R"("deployed_sha256":"p","workflow_id":"w","release_id":"r"})");
  // The input leaves out previous_sha256 and previous_content altogether. The writer puts null
  // there instead, so both forms have to read as unset; the other members are required, and
  // leaving out schema_version, for one, is an error in the table above.
  ASSERT_TRUE(without.has_value()) << without.error().to_string();
  EXPECT_FALSE(without->previous_sha256.has_value());
  EXPECT_FALSE(without->previous_content.has_value());

  // An enum may be given as its name or as an object with that name as its single key and null as
  // the value; a value such as true is refused. The last null is previous_state: an array needs an
  // element for each member, even an unset one, and with two elements this record fails on its
  // length.
  auto change = model::from_json_bytes<WorkflowChange>(R"(["x",{"absent":null},null])");
  ASSERT_TRUE(change.has_value()) << change.error().to_string();
  EXPECT_EQ(change->kind, ChangeKind::absent);
  EXPECT_FALSE(change->previous_state.has_value());

  // The object form of an enum also works for a collection source's kind, here inside a record
  // that is itself in array form.
  auto source = model::from_json_bytes<CollectionSource>(R"(["a","u",{"csv":null},""])");
  ASSERT_TRUE(source.has_value()) << source.error().to_string();
  EXPECT_EQ(source->kind, CollectionSourceKind::csv);
  EXPECT_EQ(source->auth_env, std::optional<std::string>(""));

  // Reading accepts the object form, but writing gives the plain name. A document read and written
  // again can therefore change its text while the record stays the same.
  auto removal = model::from_json_bytes<Removal>(R"(["i","md5","v","s",{"pending_review":null}])");
  ASSERT_TRUE(removal.has_value()) << removal.error().to_string();
  EXPECT_EQ(model::to_compact(*removal),
            R"({"id":"i","kind":"md5","value":"v","stix_id":"s","reason":"pending_review"})");
}

}  // namespace
}  // namespace tallyport::workflow
