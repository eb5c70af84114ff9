/*
 * Checks how a client reads the team server's JSON answers into typed structs. The record readers,
 * model::read_json_value and read_record_array, fill in what is missing but return an error when a
 * member has the wrong type. The readers for workflow details, saved agents and worker token
 * resets return a plain struct instead and treat a member of the wrong type as absent. The first
 * test feeds the server's own answer builders into the client's readers, so a change on one side
 * alone shows up there; the others start from literal JSON.
 */
#include "server/api/team_answers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.h"
#include "model/json_record.h"
#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

// The text has to be valid JSON; what is under test is the second step, whose error comes back to
// the caller in the JsonResult. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value.
template <typename Record>
base::json::JsonResult<Record> read(std::string_view text) {
  auto value = base::json::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return model::read_json_value<Record>(std::move(*value));
}

// Gives an active human account; tests that need another kind of account change a copy of it.
User publisher_ann() {
  return User{
      "u1",        "Ann", TeamRole::publisher, AccountKind::human, "2026-03-01T12:00:00+00:00",
      std::nullopt};
}

TEST(TeamAnswersTest, AccountsReadAsTheServerWritesThem) {
  User revoked = publisher_ann();
  revoked.id = "a1";
  revoked.kind = AccountKind::managed_agent;
  revoked.role = TeamRole::reviewer;
  revoked.revoked_at = "2026-03-02T00:00:00+00:00";
  // user_answer writes a single account, so the surrounding object with its users member is put
  // together here.
  base::json::Value list{base::json::Value::Object{}};
  list.set("users", base::json::Value::Array{user_answer(publisher_ann()), user_answer(revoked)});
  auto members = model::read_json_value<MemberList>(std::move(list));
  ASSERT_TRUE(members.has_value()) << members.error().to_string();
  ASSERT_EQ(members->users.size(), 2u);
  const TeamMember& first = members->users[0];
  // TeamMember holds role and kind as the words sent over the wire, not as enumerators; methods
  // such as role_at_least interpret them.
  EXPECT_EQ(first, (TeamMember{"u1", "Ann", "publisher", "human", std::nullopt}));
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(first.is_agent());
  // Roles are ranked: a publisher counts as at least a reviewer, but not as an admin.
  EXPECT_TRUE(first.role_at_least(TeamRole::reviewer));
  EXPECT_FALSE(first.role_at_least(TeamRole::admin));
  const TeamMember& agent = members->users[1];
  EXPECT_FALSE(agent.active());
  EXPECT_TRUE(agent.is_agent());
  // Revocation does not alter the role: has_role still answers true for this account, so a caller
  // that needs a working account must ask active() as well.
  EXPECT_TRUE(agent.has_role(TeamRole::reviewer));

  // MemberChange reads two kinds of answer. One issues a credential and carries a token; the other
  // only reports the changed user, which leaves the token an empty string.
  auto change = model::read_json_value<MemberChange>(
      credential_result_answer(CredentialResult{"tp_secret", publisher_ann()}));
  ASSERT_TRUE(change.has_value()) << change.error().to_string();
  EXPECT_EQ(change->token, "tp_secret");
  EXPECT_EQ(change->user.name, "Ann");
  auto role_change = model::read_json_value<MemberChange>(
      team_user_result_answer(TeamUserResult{publisher_ann()}));
  ASSERT_TRUE(role_change.has_value());
  EXPECT_EQ(role_change->token, "");
  EXPECT_EQ(role_change->user.role, "publisher");
}

// What an answer leaves out reads as absent, and a wire word this client does not know is kept
// but means no role or kind.
TEST(TeamAnswersTest, MissingMembersAndUnknownWordsReadAsAbsent) {
  auto identity = read<TeamIdentity>(R"({"team":{"name":"T"},"user":{"role":"owner"}})");
  ASSERT_TRUE(identity.has_value()) << identity.error().to_string();
  EXPECT_EQ(identity->user.role, "owner");
  EXPECT_EQ(identity->user.team_role(), std::nullopt);
  // An unknown role has no rank, so it does not reach even feed_reader. Code that grants something
  // by role therefore refuses a word it does not know.
  EXPECT_FALSE(identity->user.role_at_least(TeamRole::feed_reader));
  EXPECT_EQ(identity->user.id, "");
  EXPECT_FALSE(identity->user.is_agent());

  auto bare = read<TeamIdentity>("{}");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->user, TeamMember{});
  auto no_list = read<MemberList>("{}");
  ASSERT_TRUE(no_list.has_value());
  EXPECT_TRUE(no_list->users.empty());
}

TEST(TeamAnswersTest, ReleasesAndAuditPages) {
  // The second release has nothing but an id, so its numbers fall back to 0. A revision of 0 here
  // may mean that none was sent.
  auto releases = read<ReleaseList>(
      R"({"releases":[{"actor_id":"u1","candidate_digest":"c","created_at":"2026-03-01T12:00:00Z",)"
      R"("digest":"d","id":"r2","indicator_count":40,"note":"weekly","revision":7},{"id":"r1"}]})");
  ASSERT_TRUE(releases.has_value()) << releases.error().to_string();
  ASSERT_EQ(releases->releases.size(), 2u);
  EXPECT_EQ(releases->releases[0].note, "weekly");
  EXPECT_EQ(releases->releases[0].indicator_count, 40);
  EXPECT_EQ(releases->releases[0].revision, 7);
  EXPECT_EQ(releases->releases[1].revision, 0);

  // details has no fixed shape and is kept as a JSON value. Its compact form puts n before name
  // although the input had them the other way round, so compare it with sorted keys.
  auto page = read<AuditPage>(
      R"({"events":[{"action":"workflow.create","actor_id":"u1","actor_name":"Ann",)"
      R"("content_hash":"h","created_at":"t","details":{"name":"W","n":[1]},"id":12,)"
      R"("revision":null,"workflow_id":"wf"}],"has_more":false,"next_after":12})");
  ASSERT_TRUE(page.has_value()) << page.error().to_string();
  ASSERT_EQ(page->events.size(), 1u);
  const AuditEvent& event = page->events[0];
  EXPECT_EQ(event.id, 12);
  EXPECT_EQ(event.actor_name, "Ann");
  EXPECT_EQ(event.revision, std::nullopt);
  EXPECT_EQ(event.workflow_id, "wf");
  EXPECT_EQ(base::json::to_compact(event.details), R"({"n":[1],"name":"W"})");
  // has_more is optional, so a false sent by the server can be told apart from no word at all,
  // which the next case shows.
  EXPECT_EQ(page->has_more, false);
  EXPECT_EQ(page->next_after, 12);
  // A server that does not say whether more follow leaves it to the page's size.
  auto silent = read<AuditPage>(R"({"events":[]})");
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->has_more, std::nullopt);
  EXPECT_EQ(silent->next_after, std::nullopt);
}

TEST(TeamAnswersTest, WorkflowListWithAndWithoutAPendingRequest) {
  auto list = read<WorkflowList>(
      R"({"workflows":[{"has_run":true,"id":"wf","latest_release_id":"r1","name":"Daily",)"
      R"("pending_publication_request":{"candidate_digest":"c","id":"p1","requested_at":"t",)"
      R"("requester_id":"u2","requester_name":"Bo"},"revision":4,"updated_at":"t"},)"
      R"({"has_run":false,"id":"w2","latest_release_id":null,"name":"New",)"
      R"("pending_publication_request":null,"revision":1,"updated_at":"t"}]})");
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->workflows.size(), 2u);
  const WorkflowSummary& daily = list->workflows[0];
  EXPECT_TRUE(daily.has_run);
  EXPECT_EQ(daily.revision, 4);
  ASSERT_TRUE(daily.pending_publication_request.has_value());
  EXPECT_EQ(daily.pending_publication_request->requester_name, "Bo");
  EXPECT_EQ(list->workflows[1].pending_publication_request, std::nullopt);
  EXPECT_EQ(list->workflows[1].latest_release_id, std::nullopt);
  // find returns a pointer into the list's own vector, hence the comparison of addresses. Such a
  // pointer holds only as long as the vector is not changed or destroyed. An unknown id gives
  // nullptr.
  EXPECT_EQ(list->find("w2"), &list->workflows[1]);
  EXPECT_EQ(list->find("w3"), nullptr);
}

TEST(TeamAnswersTest, IntelReportsOfARunningAndAFinishedJob) {
  // A null job means that none is there, and job_running() answers false without the caller having
  // to look at job first.
  auto none = read<IntelReport>(R"({"job":null,"providers":["VirusTotal"],"workflow_id":"wf"})");
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_EQ(none->providers, std::vector<std::string>{"VirusTotal"});
  EXPECT_FALSE(none->job.has_value());
  EXPECT_FALSE(none->job_running());

  // The job has just an id and a status, and providers is missing altogether; both are enough for
  // a readable report.
  auto started = read<IntelReport>(R"({"job":{"id":"j1","status":"running"},"workflow_id":"wf"})");
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started->providers.empty());
  EXPECT_TRUE(started->job_running());

  // The full answer nests four levels deep, from job through report and indicators to signals. The
  // sizes are asserted before indexing, because EXPECT would let the test run on into an element
  // that is not there.
  auto finished = read<IntelReport>(
      R"({"job":{"actor_name":"Ann","error":null,"finished_at":"t2","id":"j1","report":)"
      R"({"checked_at":"t2","indicators":[{"caution":"Advisory.","indicator_id":"i1",)"
      R"("kind":"ipv4","signals":[{"description":"3 engines","first_seen":null,)"
      R"("last_seen":null,"provider":"VirusTotal","source_url":"https://vt.example/1",)"
      R"("status":"malicious"}],"value":"203.0.113.7"}],"lookups":2,"review_id":"r",)"
      R"("review_sha256":"s","schema_version":1},"requested_at":"t1","review_revision":3,)"
      R"("review_sha256":"s","stale":true,"status":"succeeded"},"providers":[]})");
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  ASSERT_TRUE(finished->job.has_value());
  const EnrichmentJob& job = *finished->job;
  // status arrives as a word, and job_status() turns it into the enumerator.
  EXPECT_EQ(job.job_status(), EnrichmentJobStatus::succeeded);
  EXPECT_TRUE(job.stale);
  EXPECT_EQ(job.error, std::nullopt);
  ASSERT_TRUE(job.report.has_value());
  EXPECT_EQ(job.report->lookups, 2);
  ASSERT_EQ(job.report->indicators.size(), 1u);
  ASSERT_EQ(job.report->indicators[0].signals.size(), 1u);
  EXPECT_EQ(job.report->indicators[0].signals[0].source_url, "https://vt.example/1");
}

TEST(TeamAnswersTest, InvestigationArrays) {
  // These answers are bare arrays with no object around them, which is why they go through
  // read_record_array.
  auto list = read_record_array<InvestigationEntry>(*base::json::parse_json_value(
      R"([{"id":"r1","revision":3,"submitted":true,"title":"Case","updated_at":"t"},)"
      R"({"id":"r2","title":"Draft"}])"));
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].revision, 3);
  EXPECT_TRUE((*list)[0].submitted);
  // Here a missing revision is absent, unlike in ReleaseList, where it reads as 0.
  EXPECT_EQ((*list)[1].revision, std::nullopt);
  auto sightings = read_record_array<InvestigationSighting>(*base::json::parse_json_value(
      R"([{"decision":"keep","id":"r1","observations":2,"revision":3,"title":"Case"}])"));
  ASSERT_TRUE(sightings.has_value());
  EXPECT_EQ((*sightings)[0].observations, 2);

  auto object = read_record_array<InvestigationEntry>(base::json::Value::Object{});
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error().to_string(), "invalid type: map, expected a sequence");
}

// The words of the server's job tables, read by their enumerations; a near miss is no state.
TEST(TeamAnswersTest, JobStatusWords) {
  EXPECT_EQ(model::from_text<AgentJobStatus>("queued"), AgentJobStatus::queued);
  EXPECT_EQ(model::from_text<AgentJobStatus>("succeeded"), AgentJobStatus::succeeded);
  EXPECT_EQ(model::from_text<AgentJobStatus>("cancelled"), AgentJobStatus::cancelled);
  EXPECT_EQ(model::from_text<AgentJobStatus>("canceled"), std::nullopt);
  EXPECT_EQ(model::from_text<EnrichmentJobStatus>("running"), EnrichmentJobStatus::running);
  // The two enumerations do not share their words: queued is a state of agent jobs but not of
  // enrichment jobs.
  EXPECT_EQ(model::from_text<EnrichmentJobStatus>("queued"), std::nullopt);
  EXPECT_TRUE(agent_job_active(AgentJobStatus::running));
  EXPECT_FALSE(agent_job_active(AgentJobStatus::failed));
  // An unknown status word reads as nullopt, and that counts as not active, so a caller can pass
  // the result of from_text straight on.
  EXPECT_FALSE(agent_job_active(std::nullopt));
}

// Serves the readers that take a JSON value and have no error to return. Invalid text records a
// failure and gives a default value, so the test can carry on.
base::json::Value parsed(std::string_view text) {
  auto value = base::json::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : base::json::Value();
}

// A workflow detail as the server writes it (its run's review left out), with a release, a
// rejected request and blockers of two codes.
constexpr std::string_view kDetail = R"({"candidate_digest":"cd1","config":{"id":"wf",
  "name":"Daily feed","policy":{"require_reason_for_kept":false},
  "profile":{"require_reason_for_warnings":true},"sources":[{"format":"csv","id":"feed",
  "mapping":{"fixed_kind":null,"type_field":"type","value_field":"indicator"}},
  {"format":"text","id":"notes"}]},"config_stale":false,"decision_actors":{},
  "decision_approvals":{},"expected_digest":"cd1","gate":{"blockers":[
  {"code":"pending","indicator_id":"i1","message":"i1 is pending"},
  {"code":"expired","indicator_id":"i2","message":"i2 expired"},
  {"code":"pending","indicator_id":"i3","message":"i3 is pending"}],"expired":1,"kept":4,
  "passed":false,"pending":2,"removals":0},"latest_release":{"candidate_digest":"cd0",
  "created_at":"2026-03-01T12:00:00Z","id":"r1"},"publication_request":{"candidate_digest":"cd0",
  "id":"pr1","note":"weekly","requested_at":"2026-03-01T11:00:00Z","requested_revision":3,
  "requester_id":"u2","requester_name":"Rita","resolution_note":"not yet",
  "resolved_at":"2026-03-01T11:30:00Z","resolved_by":"u1","resolver_name":"Ann",
  "release_id":null,"status":"rejected","workflow_id":"wf"},"reanalysis_required":true,
  "revision":4,"run":{"review":{"indicators":[]}}})";

TEST(TeamAnswersTest, DetailHeadReadsTheDetailAsTheServerWritesIt) {
  const WorkflowDetailHead head = read_workflow_detail_head(parsed(kDetail));
  EXPECT_TRUE(head.present);
  EXPECT_EQ(head.revision, 4);
  EXPECT_EQ(head.workflow_id, "wf");
  EXPECT_EQ(head.name, "Daily feed");
  EXPECT_TRUE(head.has_name);
  ASSERT_EQ(head.sources.size(), 2u);
  // The mapping is listed as value field, type field and fixed kind, which is not the order in the
  // JSON. A fixed_kind of null is absent.
  EXPECT_EQ(head.sources[0],
            (DetailSource{"feed", "csv", DetailSourceMapping{"indicator", "type", std::nullopt}}));
  EXPECT_EQ(head.sources[1], (DetailSource{"notes", "text", std::nullopt}));
  EXPECT_EQ(head.sources[0].input_format(), model::InputFormat::csv);
  EXPECT_EQ(head.sources[1].input_format(), model::InputFormat::text);
  // The flags are stored the other way round from the JSON: require_reason_for_kept set to false
  // becomes a waiver. With no flag at all there is no waiver, so a reason is asked for by default.
  EXPECT_TRUE(head.kept_reason_waived);
  EXPECT_FALSE(head.warning_reason_waived);
  // The rule for kept items is waived and the one for warnings is not, so a reason is needed only
  // when the argument is true.
  EXPECT_FALSE(head.keep_needs_reason(false));
  EXPECT_TRUE(head.keep_needs_reason(true));
  EXPECT_TRUE(head.has_run);
  EXPECT_TRUE(head.run_given);
  EXPECT_FALSE(head.config_stale);
  EXPECT_TRUE(head.reanalysis_required);
  // Either sign of staleness is enough: config_stale is false here, and reanalysis_required alone
  // makes the head stale.
  EXPECT_TRUE(head.stale());
  // Blockers are grouped by code, with the first message of each code and a count. i1 and i3 are
  // both pending, so they form one group of 2 with the message of i1. The expired group comes
  // first although its blocker is second in the input. The last four numbers are pending, kept,
  // expired and removals.
  EXPECT_EQ(
      head.gate,
      (DetailGate{
          false, {{"expired", "i2 expired", 1}, {"pending", "i1 is pending", 2}}, 2, 4, 1, 0}));
  EXPECT_EQ(head.candidate_digest, "cd1");
  EXPECT_EQ(head.latest_release, (DetailRelease{"cd0", "2026-03-01T12:00:00Z"}));
  // This is the digest that was released, cd0, and not the current candidate, cd1; comparing the
  // two tells whether the candidate has been released.
  EXPECT_EQ(head.released_candidate(), "cd0");
  EXPECT_EQ(head.publication_request,
            (DetailPublicationRequest{"pr1", PublicationStatus::rejected, "cd0", "Rita",
                                      "2026-03-01T11:00:00Z", "weekly", "Ann",
                                      "2026-03-01T11:30:00Z", "not yet"}));
  // A request that is present may already be settled: this one was rejected, so it is no longer
  // pending.
  EXPECT_FALSE(head.request_pending());
}

// A member that is missing or of another type reads as absent, empty or false, never as an
// unreadable detail.
TEST(TeamAnswersTest, DetailHeadReadsMembersOfAnotherTypeAsAbsent) {
  // A default value is no detail at all, whereas an empty object is a detail with everything
  // missing; present tells the two apart.
  EXPECT_FALSE(read_workflow_detail_head(base::json::Value()).present);
  const WorkflowDetailHead bare = read_workflow_detail_head(parsed("{}"));
  EXPECT_TRUE(bare.present);
  EXPECT_TRUE(bare.keep_needs_reason(false));
  EXPECT_EQ(bare.gate, DetailGate{});
  EXPECT_FALSE(bare.run_given);
  EXPECT_FALSE(bare.gate.passed);

  // Each member here is of a wrong type or shape, or stands beside one that is, to show that one
  // bad member does not spoil its neighbours.
  const WorkflowDetailHead odd = read_workflow_detail_head(parsed(R"({"revision":"4",
    "config":{"id":7,"name":null,"sources":[{"id":"a","format":5,"mapping":"m"},"b",
      {"mapping":{"value_field":1,"type_field":2,"fixed_kind":"ipv4"}}],
      "policy":{"require_reason_for_kept":"false"},"profile":{"require_reason_for_warnings":0}},
    "config_stale":"yes","reanalysis_required":1,"run":"r1",
    "gate":{"passed":"true","blockers":{"code":"x"},"pending":-2,"kept":1.5,"expired":"3"},
    "candidate_digest":5,"latest_release":"r1","publication_request":["pr1"]})"));
  EXPECT_EQ(odd.revision, std::nullopt);
  EXPECT_EQ(odd.workflow_id, "");
  EXPECT_FALSE(odd.has_name);
  ASSERT_EQ(odd.sources.size(), 3u);
  // The format is kept as it was sent, the number 5, while format_text() and input_format() treat
  // it as no format.
  EXPECT_EQ(odd.sources[0], (DetailSource{"a", base::json::Value(std::uint64_t{5}), std::nullopt}));
  EXPECT_EQ(odd.sources[0].format_text(), "");
  EXPECT_EQ(odd.sources[0].input_format(), std::nullopt);
  // An entry that is not an object still takes its place as an empty source, so positions match
  // those in the answer.
  EXPECT_EQ(odd.sources[1], DetailSource{});
  // The members of a mapping are read one by one: the two numbers are dropped, and the fixed_kind
  // beside them survives.
  EXPECT_EQ(odd.sources[2],
            (DetailSource{"", base::json::Value(), DetailSourceMapping{"", std::nullopt, "ipv4"}}));
  // Nothing but a boolean false waives a reason. The string "false" and the number 0 leave the
  // requirement in place.
  EXPECT_FALSE(odd.kept_reason_waived);
  EXPECT_FALSE(odd.warning_reason_waived);
  // run_given says that the member was there, has_run that it was an object. The string "r1"
  // therefore sets the first and not the second.
  EXPECT_FALSE(odd.has_run);
  EXPECT_TRUE(odd.run_given);
  EXPECT_FALSE(odd.stale());
  // The string "true" does not pass the gate, and -2, 1.5 and "3" are not taken as counts, so
  // nothing differs from an empty gate.
  EXPECT_EQ(odd.gate, DetailGate{});
  EXPECT_EQ(odd.candidate_digest, "");
  EXPECT_EQ(odd.latest_release, std::nullopt);
  EXPECT_EQ(odd.publication_request, std::nullopt);

  // A status word this client does not know is no status; a blocker that is not an object
  // counts under the empty code.
  const WorkflowDetailHead unknown = read_workflow_detail_head(parsed(
      R"({"publication_request":{"status":"withdrawn","id":3},"gate":{"blockers":["x",{"code":"a"}]}})"));
  // The request is an object, so it is kept even though its status and id cannot be used; callers
  // must allow for a request without a status.
  ASSERT_TRUE(unknown.publication_request);
  EXPECT_EQ(unknown.publication_request->status, std::nullopt);
  EXPECT_EQ(unknown.publication_request->id, "");
  EXPECT_EQ(unknown.gate.blocker_groups,
            (std::vector<GateBlockerGroup>{{"", "", 1}, {"a", "", 1}}));
}

TEST(TeamAnswersTest, AgentSavesAndWorkerTokenResetsReadLeniently) {
  const AgentSaved saved = read_agent_saved(
      parsed(R"({"agent":{"id":"a2","kind":"external","name":"Relay","enabled":true},)"
             R"("token":"tlpt_1"})"));
  EXPECT_EQ(saved.agent.id, "a2");
  EXPECT_EQ(saved.agent.kind, "external");
  EXPECT_TRUE(saved.agent.enabled);
  EXPECT_EQ(saved.token, "tlpt_1");
  // An answer without a token is normal, and null reads as absent, not as an empty string.
  const AgentSaved managed = read_agent_saved(parsed(R"({"agent":{"id":"a3"},"token":null})"));
  EXPECT_EQ(managed.agent.id, "a3");
  EXPECT_EQ(managed.token, std::nullopt);
  // When agent is not an object, its fields are blank and no error is raised, so an empty id is
  // the sign that no agent was read.
  EXPECT_TRUE(read_agent_saved(parsed(R"({"agent":"a3"})")).agent.id.empty());

  struct Case {
    const char* answer;
    const char* id;
    const char* name;
    std::optional<std::string> token;
  };
  // The token and the user are read independently. A name of 7 is blanked while the id beside it
  // stays, a missing user still leaves the token usable, and a token of 5 is absent while the id
  // is kept.
  const Case cases[] = {
      {R"({"token":"tlpt_2","user":{"id":"a2","kind":"external_agent","name":"Relay"}})", "a2",
       "Relay", "tlpt_2"},
      {R"({"token":"tlpt_2","user":{"id":"a2","name":7}})", "a2", "", "tlpt_2"},
      {R"({"token":"tlpt_2"})", "", "", "tlpt_2"},
      {R"({"token":5,"user":{"id":"a2"}})", "a2", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const WorkerTokenReset reset = read_worker_token_reset(parsed(c.answer));
    EXPECT_EQ(reset.agent_id, c.id) << c.answer;
    EXPECT_EQ(reset.agent_name, c.name) << c.answer;
    EXPECT_EQ(reset.token, c.token) << c.answer;
  }
}

TEST(TeamAnswersTest, AMemberOfAnotherTypeMakesTheAnswerUnreadable) {
  struct Case {
    const char* text;
    const char* error;
  };
  // This is the strict counterpart of the detail reader. revoked_at may be missing, but if it is
  // given it must be a string, so false makes the whole answer unreadable.
  const Case cases[] = {
      {R"({"user":{"id":"u1","role":7}})", "invalid type: integer `7`, expected a string"},
      {R"({"user":"u1"})", R"(invalid type: string "u1", expected struct TeamMember)"},
      {R"({"user":{"revoked_at":false}})", "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = read<TeamIdentity>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
  // One bad member in one element fails the whole list, so a caller gets either all the releases
  // or an error.
  auto release = read<ReleaseList>(R"({"releases":[{"id":"r1","revision":"7"}]})");
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().to_string(), R"(invalid type: string "7", expected i64)");
  auto workflows = read<WorkflowList>(R"({"workflows":[{"id":"wf","has_run":1}]})");
  ASSERT_FALSE(workflows.has_value());
  EXPECT_EQ(workflows.error().to_string(), "invalid type: integer `1`, expected a boolean");
  // The same holds deeper down: a bad lookups inside the report inside the job refuses the entire
  // IntelReport.
  auto intel = read<IntelReport>(R"({"job":{"report":{"lookups":"2"}}})");
  ASSERT_FALSE(intel.has_value());
  EXPECT_EQ(intel.error().to_string(), R"(invalid type: string "2", expected i64)");
  // An optional member may be left out but not mistyped, so has_more as "yes" is an error and does
  // not count as silence.
  auto audit = read<AuditPage>(R"({"events":[],"has_more":"yes"})");
  ASSERT_FALSE(audit.has_value());
  EXPECT_EQ(audit.error().to_string(), R"(invalid type: string "yes", expected a boolean)");
}

}  // namespace
}  // namespace tallyport::server::api
