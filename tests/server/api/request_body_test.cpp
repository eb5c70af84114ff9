/*
 * Checks how JSON request bodies are read into request structs and how a refused body is reported.
 * The static deserialize of each struct takes the raw text and returns the struct or a
 * BodyReadError with a category, a message and a path. A body may be an object with named members
 * or an array that fills the fields by position, and the tests try both forms on several structs.
 * Typically a test first reads accepted bodies and checks the values and defaults, then passes a
 * table of bad ones to expect_refusals, which compares the whole error exactly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "server/api/collaboration_bodies.h"
#include "server/api/workflow_bodies.h"
#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

// Data is expected when a value does not fit the struct, and syntax when the parser cannot go on
// with the text. Syntax also covers an array with more elements than the struct has fields, and a
// number too large for a double.
constexpr auto data = BodyErrorCategory::data;
constexpr auto syntax = BodyErrorCategory::syntax;

// The path is "." for the body itself and otherwise joins member names and zero-based indexes, as
// in inputs[2].format. An unknown field is reported at its own key, but a missing or repeated one
// at the object that should hold it.
struct Refusal {
  const char* body;
  BodyErrorCategory category;
  const char* message;
  const char* path;
};

// T has to be named by the caller. An accepted body ends the helper through ASSERT, so the rest of
// that table is not tried, while a wrong error is recorded and the loop continues.
template <typename T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = T::deserialize(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (BodyReadError{c.category, c.message, c.path}))
        << r.error().message << " at " << r.error().path;
  }
}

TEST(RequestBodyTest, PrepareRequestForms) {
  // The first input is an object and the second an array, which shows that the positional form
  // also works for nested structs. A revision of -1 is accepted, since the reader checks the type
  // and not the meaning.
  auto full = PrepareRequest::deserialize(
      R"({"inputs":[{"name":"a","content":"x","format":"csv"},["b","y","json"]],)"
      R"("expected_revision":-1,"as_of":"2025-01-01T00:00:00Z"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->expected_revision, -1);
  ASSERT_EQ(full->inputs.size(), 2u);
  EXPECT_EQ(full->inputs[1].name, "b");
  EXPECT_EQ(full->inputs[1].format, model::InputFormat::json);
  EXPECT_EQ(full->as_of, "2025-01-01T00:00:00Z");

  // as_of is absent in three ways: left out, given as null, or null in its array position. Blanks
  // around the body do no harm.
  for (const char* body :
       {R"({"expected_revision":0,"inputs":[]})",
        R"({"expected_revision":0,"inputs":[],"as_of":null})", R"(  [3, [], null]  )"}) {
    SCOPED_TRACE(body);
    auto r = PrepareRequest::deserialize(body);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->as_of.has_value());
  }

  // An object may leave out as_of but an array may not, so "[3, []]" is too short by one. A fourth
  // element is reported as trailing characters and not as a wrong length.
  expect_refusals<PrepareRequest>({
      {"[3, []]", data, "invalid length 2, expected struct PrepareRequest with 3 elements", "."},
      {"[3, [], null, 4]", syntax, "trailing characters", "."},
      {R"({"expected_revision":1,"inputs":[{"name":"a","content":"x","format":"csv"},)"
       R"({"name":"b","content":"y","format":"csv"},{"name":"c","content":"z","format":"xml"}]})",
       data, "unknown variant `xml`, expected one of `text`, `csv`, `json`", "inputs[2].format"},
      {R"({"expected_revision":1,"inputs":[["a","x"]]})", data,
       "invalid length 2, expected struct SourcePayload with 3 elements", "inputs[0]"},
      {R"({"expected_revision":1,"inputs":[{"name":"a","content":"x","format":"csv","extra":1}]})",
       data, "unknown field `extra`, expected one of `name`, `content`, `format`",
       "inputs[0].extra"},
      {R"({"expected_revision":1,"inputs":{}})", data, "invalid type: map, expected a sequence",
       "inputs"},
  });
}

// Integers take no fraction or exponent; only a double that cannot exist is a syntax error.
TEST(RequestBodyTest, WorkflowConfigBodies) {
  // Leaves profile and policy as empty objects, so that their members have to come from defaults;
  // the comparison with a default WorkflowPolicy below relies on it.
  const std::string config =
      R"({"schema_version":1,"id":"w1","name":"Feed","profile":{},"policy":{},"sources":[]})";
  auto created = CreateWorkflow::deserialize(R"({"config":)" + config + "}");
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(created->config.id, "w1");
  EXPECT_EQ(created->config.policy, workflow::WorkflowPolicy{});
  auto updated = UpdateWorkflow::deserialize("[4, " + config + "]");
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(updated->expected_revision, 4);
  EXPECT_EQ(updated->config.name, "Feed");

  // An empty array counts as the positional form of the config, so it fails on its length, whereas
  // null is no form of it and fails on its type. The cut-off body is reported at config because
  // reading had already moved on to that member's value.
  expect_refusals<CreateWorkflow>({
      {"{}", data, "missing field `config`", "."},
      {R"({"config":{"schema_version":1,"id":"w","name":"n","profile":{},"policy":{},)"
       R"("sources":[]},"extra":1})",
       data, "unknown field `extra`, expected `config`", "extra"},
      {R"({"config":[]})", data, "invalid length 0, expected struct WorkflowConfig with 6 elements",
       "config"},
      {R"({"config":null})", data, "invalid type: null, expected struct WorkflowConfig", "config"},
      {R"({"config":{"schema_version":1,"id":"w","name":"n","profile":{},"policy":{},)"
       R"("sources":[{"id":"a","format":"xml","complete_snapshot":true}]}})",
       data, "unknown variant `xml`, expected one of `text`, `csv`, `json`",
       "config.sources[0].format"},
      {R"({"config":)", syntax, "EOF while parsing a value", "config"},
  });
  // Reading stops at the first problem in text order. The empty config in the second and third
  // cases lacks required members too, but the bad or repeated revision comes before it and is the
  // one reported.
  expect_refusals<UpdateWorkflow>({
      {R"({"config":{"schema_version":1,"id":"w","name":"n","profile":{},"policy":{},)"
       R"("sources":[]}})",
       data, "missing field `expected_revision`", "."},
      {R"({"expected_revision":1.5,"config":{}})", data,
       "invalid type: floating point `1.5`, expected i64", "expected_revision"},
      {R"({"expected_revision":1,"expected_revision":2,"config":{}})", data,
       "duplicate field `expected_revision`", "."},
      {"[1]", data, "invalid length 1, expected struct UpdateWorkflow with 2 elements", "."},
  });
}

TEST(RequestBodyTest, RevisionIntegers) {
  // The numbers are spliced in as text so that the parser sees these very digits, including both
  // ends of the i64 range.
  for (const char* number : {"0", "-1", "9223372036854775807", "-9223372036854775808"}) {
    auto r = RejectRequest::deserialize(std::string(R"({"expected_revision":)") + number +
                                        R"(,"reason":""})");
    EXPECT_TRUE(r.has_value()) << number;
  }
  // A fraction, an exponent or a negative zero makes the number a floating point, whatever its
  // value: 1e3 is reported as `1000.0`. 9223372036854775808 is one above the i64 maximum but still
  // an integer, so it is an invalid value and not an invalid type. 1e400 does not fit a double, so
  // it fails as syntax before types matter.
  expect_refusals<RejectRequest>({
      {R"({"expected_revision":3.0,"reason":""})", data,
       "invalid type: floating point `3.0`, expected i64", "expected_revision"},
      {R"({"expected_revision":1e3,"reason":""})", data,
       "invalid type: floating point `1000.0`, expected i64", "expected_revision"},
      {R"({"expected_revision":-0,"reason":""})", data,
       "invalid type: floating point `-0.0`, expected i64", "expected_revision"},
      {R"({"expected_revision":"3","reason":""})", data, "invalid type: string \"3\", expected i64",
       "expected_revision"},
      {R"({"expected_revision":9223372036854775808,"reason":""})", data,
       "invalid value: integer `9223372036854775808`, expected i64", "expected_revision"},
      {R"({"expected_revision":1e400,"reason":""})", syntax, "number out of range",
       "expected_revision"},
  });
}

TEST(RequestBodyTest, WholeBodyShapes) {
  // Text after a complete object is refused, and so are a trailing comma and input that ends
  // early. Faults inside a string are reported at the member being read. When several members are
  // missing, the message names the first in field order, so "{}" complains of expected_revision.
  // Keys match by exact case, which makes Reason an unknown field.
  expect_refusals<RejectRequest>({
      {"null", data, "invalid type: null, expected struct RejectRequest", "."},
      {R"("text")", data, "invalid type: string \"text\", expected struct RejectRequest", "."},
      {"12", data, "invalid type: integer `12`, expected struct RejectRequest", "."},
      {"", syntax, "EOF while parsing a value", "."},
      {"{", syntax, "EOF while parsing an object", "."},
      {R"({"reason")", syntax, "EOF while parsing an object", "."},
      {R"({"expected_revision":1,"reason":"r"}x)", syntax, "trailing characters", "."},
      {R"({"expected_revision":1,"reason":"r",})", syntax, "trailing comma", "."},
      {"{\"expected_revision\":1,\"reason\":\"a\x01\"}", syntax,
       "control character (\\u0000-\\u001F) found while parsing a string", "reason"},
      {"{\"expected_revision\":1,\"reason\":\"\xff\"}", syntax, "invalid unicode code point",
       "reason"},
      {R"({})", data, "missing field `expected_revision`", "."},
      {R"({"expected_revision":1})", data, "missing field `reason`", "."},
      {R"({"reason":"a","reason":"b","expected_revision":1})", data, "duplicate field `reason`",
       "."},
      {R"({"expected_revision":1,"Reason":"a"})", data,
       "unknown field `Reason`, expected `expected_revision` or `reason`", "Reason"},
  });
}

TEST(RequestBodyTest, DefaultedNotesRefuseNull) {
  auto verify =
      VerifyRequest::deserialize(R"({"expected_revision":2,"expected_digest":"d","ids":[]})");
  ASSERT_TRUE(verify.has_value());
  EXPECT_EQ(verify->note, "");
  // A field with a default may be left off the end of an array: two of the three elements are
  // enough, and note becomes empty.
  auto publish = PublishRequest::deserialize(R"([2,"d"])");
  ASSERT_TRUE(publish.has_value());
  EXPECT_EQ(publish->expected_digest, "d");
  EXPECT_EQ(publish->note, "");

  // The default stands in for a missing member only, so an explicit null is refused. A list fails
  // at the exact element, here ids[1].
  expect_refusals<VerifyRequest>({
      {R"({"expected_revision":2,"expected_digest":"d","ids":[],"note":null})", data,
       "invalid type: null, expected a string", "note"},
      {R"({"expected_revision":2,"expected_digest":"d","ids":["a",3]})", data,
       "invalid type: integer `3`, expected a string", "ids[1]"},
  });
  // One element is too few because expected_digest has no default. The message still counts all
  // three fields, the optional one included.
  expect_refusals<PublishRequest>({
      {R"([2])", data, "invalid length 1, expected struct PublishRequest with 3 elements", "."},
  });
}

TEST(RequestBodyTest, DecisionAndRenew) {
  auto decision = DecisionRequest::deserialize(
      R"({"expected_revision":4,"ids":[],"state":"keep","reason":""})");
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->state, model::DecisionState::keep);
  EXPECT_TRUE(decision->ids.empty());
  // Repeated ids come through in order and are not merged, so code that needs distinct ids has to
  // see to it after reading.
  auto renew = RenewRequest::deserialize(R"([4,["a","a"],"again"])");
  ASSERT_TRUE(renew.has_value());
  EXPECT_EQ(renew->ids, (std::vector<std::string>{"a", "a"}));

  // The state words match by exact case, and a lone string is not taken as a list of one.
  expect_refusals<DecisionRequest>({
      {R"({"expected_revision":4,"ids":[],"state":"Keep","reason":""})", data,
       "unknown variant `Keep`, expected one of `needs_review`, `keep`, `exclude`", "state"},
      {R"({"expected_revision":4,"ids":"a","state":"keep","reason":""})", data,
       "invalid type: string \"a\", expected a sequence", "ids"},
  });
}

TEST(RequestBodyTest, SyncDefaults) {
  // Just session_id and view are given, and in the opposite order to the array form, so position
  // plays no part in an object. The three after_ counters start at 0, while the optional members
  // stay absent.
  auto sync = SyncRequest::deserialize(R"({"view":"board","session_id":"s"})");
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(sync->session_id, "s");
  EXPECT_EQ(sync->view, "board");
  EXPECT_FALSE(sync->workflow_id.has_value());
  EXPECT_FALSE(sync->selected_ioc.has_value());
  EXPECT_EQ(sync->after_activity, 0);
  EXPECT_EQ(sync->after_message, 0);
  EXPECT_EQ(sync->after_edit, 0);
  EXPECT_FALSE(sync->read_up_to.has_value());
  EXPECT_FALSE(sync->typing);

  // Elements fill the fields by position: the seventh, 3, becomes after_edit and the ninth becomes
  // typing.
  auto array = SyncRequest::deserialize(R"(["s",null,"v",null,1,2,3,null,true])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->after_edit, 3);
  EXPECT_TRUE(array->typing);
  // The array may stop after its third element, because what follows can be left out.
  EXPECT_TRUE(SyncRequest::deserialize(R"(["s",null,"v"])").has_value());

  // The counters have defaults but are not optional values, so null is refused. The string "true"
  // is not converted to a boolean.
  expect_refusals<SyncRequest>({
      {R"({"session_id":"s","view":"v","after_message":null})", data,
       "invalid type: null, expected i64", "after_message"},
      {R"({"session_id":"s","view":"v","typing":"true"})", data,
       "invalid type: string \"true\", expected a boolean", "typing"},
      {R"(["s",null])", data, "invalid length 2, expected struct SyncRequest with 9 elements", "."},
  });
}

TEST(RequestBodyTest, ChatBodies) {
  // ReadRequest can do without any of its members, so an empty object and an empty array are both
  // complete bodies.
  EXPECT_TRUE(ReadRequest::deserialize("{}").has_value());
  EXPECT_TRUE(ReadRequest::deserialize("[]").has_value());
  auto message =
      MessageRequest::deserialize(R"({"client_message_id":"c","body":"b","reply_to":null})");
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->mention_user_ids.empty());
  EXPECT_FALSE(message->reply_to.has_value());
  EXPECT_TRUE(LeaveRequest::deserialize(R"({"session_id":""})").has_value());
  auto edit = EditMessageRequest::deserialize(R"(["new",2])");
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->expected_edit_version, 2);

  // The null workflow_id is accepted, so the complaint falls on the first required member that is
  // missing. mention_user_ids may be left out, which gives an empty list, but may not be null.
  expect_refusals<MessageRequest>({
      {R"({"workflow_id":null})", data, "missing field `client_message_id`", "."},
      {R"({"client_message_id":"c","body":"b","mention_user_ids":null})", data,
       "invalid type: null, expected a sequence", "mention_user_ids"},
  });
  expect_refusals<ReadRequest>({
      {R"({"last_read_message_id":1.5})", data, "invalid type: floating point `1.5`, expected i64",
       "last_read_message_id"},
  });
}

// Returns the fixture's bytes as one string. If the file cannot be opened the string is empty, and
// the test that splices it into a body then fails with a read error.
std::string tiny_review() {
  std::ifstream in(
      std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/model/tiny-review.compact.json",
      std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RequestBodyTest, SaveSkipsUndeclaredKeys) {
  // The undeclared client member holds nested values and even appears twice: for this struct, the
  // check for repeats covers declared members only.
  const std::string review = tiny_review();
  auto save =
      Save::deserialize(R"({"client":{"v":[1,{"x":null}]},"expected_revision":0,"review":)" +
                        review + R"(,"client":"again"})");
  ASSERT_TRUE(save.has_value()) << save.error().message;
  EXPECT_EQ(save->review.id, "r1");
  EXPECT_FALSE(save->submit_for_review);

  // A skipped value must still be well-formed, so the broken array under stamp is a syntax error.
  // The path leads into nested records, as in review.schema_version.
  expect_refusals<Save>({
      {R"({"expected_revision":0,"stamp":[1,}"})", syntax, "expected value", "stamp"},
      {R"({"submit_for_review":true,"submit_for_review":false})", data,
       "duplicate field `submit_for_review`", "."},
      {R"({"expected_revision":0,"review":{"schema_version":"1"}})", data,
       "invalid type: string \"1\", expected u32", "review.schema_version"},
  });
}

TEST(RequestBodyTest, AgentConfigDefaults) {
  // The kind is kept as plain text, so an unfamiliar word such as robot is accepted at this stage.
  // enabled is the default to watch, because it is true when left out.
  auto agent = AgentConfig::deserialize(R"({"name":"helper","kind":"robot"})");
  ASSERT_TRUE(agent.has_value());
  EXPECT_EQ(agent->kind, "robot");
  EXPECT_TRUE(agent->enabled);
  EXPECT_EQ(agent->description, "");
  EXPECT_EQ(agent->instructions, "");
  EXPECT_FALSE(agent->endpoint.has_value());
  EXPECT_FALSE(agent->model.has_value());
  EXPECT_FALSE(agent->api_key.has_value());
  EXPECT_FALSE(agent->clear_api_key);
  EXPECT_EQ(agent->max_output_tokens, 1024u);
  EXPECT_EQ(agent->token_limit_field, "auto");

  // The array must reach `api_key`; what follows it may be left off.
  auto array = AgentConfig::deserialize(R"(["a","managed",false,"d",null,"m","i",null])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->model, "m");
  EXPECT_EQ(array->token_limit_field, "auto");
  // These are the two ends of the u32 range; the reader sets no narrower limit of its own.
  for (const char* limit : {"0", "4294967295"}) {
    EXPECT_TRUE(AgentConfig::deserialize(
                    std::string(R"({"name":"a","kind":"k","max_output_tokens":)") + limit + "}")
                    .has_value())
        << limit;
  }

  // Seven elements stop just short of api_key, the eighth, although an object may leave that
  // member out. 4294967296 and -1 are integers outside u32 and so invalid values, while 1024.5 has
  // the wrong type.
  expect_refusals<AgentConfig>({
      {R"(["a","managed",false,"d",null,"m","i"])", data,
       "invalid length 7, expected struct AgentConfig with 11 elements", "."},
      {R"({"name":"a","kind":"k","max_output_tokens":4294967296})", data,
       "invalid value: integer `4294967296`, expected u32", "max_output_tokens"},
      {R"({"name":"a","kind":"k","max_output_tokens":-1})", data,
       "invalid value: integer `-1`, expected u32", "max_output_tokens"},
      {R"({"name":"a","kind":"k","max_output_tokens":1024.5})", data,
       "invalid type: floating point `1024.5`, expected u32", "max_output_tokens"},
      {R"({"name":"a","kind":"k","token_limit_field":null})", data,
       "invalid type: null, expected a string", "token_limit_field"},
  });
}

TEST(RequestBodyTest, EnrichmentAndJobBodies) {
  // false is a valid answer for consent, but it has to be given: there is no default, as the
  // refusal below shows.
  auto start =
      StartEnrichment::deserialize(R"({"expected_revision":1,"ids":["x"],"consent":false})");
  ASSERT_TRUE(start.has_value());
  EXPECT_FALSE(start->consent);
  // Empty strings pass for body and error, since the reader requires the members to be there and
  // not to have content.
  EXPECT_TRUE(CompleteRequest::deserialize(R"({"lease_token":"t","body":""})").has_value());
  EXPECT_TRUE(FailRequest::deserialize(R"({"lease_token":"t","error":""})").has_value());
  EXPECT_TRUE(ClaimRequest::deserialize(R"(["c"])").has_value());
  EXPECT_TRUE(AttemptRequest::deserialize(R"({"expected_attempt":2})").has_value());

  expect_refusals<StartEnrichment>({
      {R"({"expected_revision":1,"ids":["x"]})", data, "missing field `consent`", "."},
  });
  expect_refusals<ClaimRequest>({
      {"[]", data, "invalid length 0, expected struct ClaimRequest with 1 element", "."},
      {R"({"client_claim_id":"c","lease":1})", data,
       "unknown field `lease`, expected `client_claim_id`", "lease"},
  });
}

}  // namespace
}  // namespace tallyport::server::api
