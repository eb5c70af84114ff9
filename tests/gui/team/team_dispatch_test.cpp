/*
 * Checks how team requests are started, answered and applied to `TeamState`, without real threads
 * or a server. `team_request` and its helpers hand a worker to `HeldThreads`, where it waits. The
 * fixture's `frame()` runs the waiting workers against `RecordingExchange`, then lets
 * `dispatch_team_response` apply the reply. A follow-up request started by that reply is therefore
 * held until the next `run_all()` or `frame()`, and shows up in the recorded requests no sooner.
 * The tests then compare the status line, the state and the requests recorded.
 */
#include "gui/team/team_dispatch.h"

#include <gtest/gtest.h>

#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_fakes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using tallyport::testing::whole_json;
using testing::HeldThreads;
using testing::RecordingExchange;
using testing::TestFrame;

// An array rather than a pointer, so that `sizeof(kDispatchServer) - 1` is the length of the text;
// the audit test uses it to cut the server off a URL.
constexpr char kDispatchServer[] = "http://127.0.0.1:4783";

Value identity(std::string role, std::string kind = "human") {
  return Value::Object{
      {"user",
       Value::Object{
           {"id", "u1"}, {"name", "Ana"}, {"role", std::move(role)}, {"kind", std::move(kind)}}}};
}

// A workflow detail of workflow `id` holding indicators i1..in.
Value detail(std::string id, int indicators, std::int64_t revision = 3) {
  Value list = Value::Array{};
  for (int i = 1; i <= indicators; ++i)
    list.push_back(Value::Object{{"id", "i" + std::to_string(i)}});
  return Value::Object{
      {"revision", Value::integer(revision)},
      {"config", Value::Object{{"id", std::move(id)}}},
      {"run", Value::Object{{"review", Value::Object{{"indicators", std::move(list)}}}}}};
}

// A client signed in as a reviewer, with threads, server and secret store replaced by fakes and
// its files in a scratch directory.
class TeamDispatchTest : public ::testing::Test {
 protected:
  TeamDispatchTest() {
    TeamServices services;
    // Both kinds of thread go to the same holder, so nothing runs in the background and a test
    // decides when a worker proceeds.
    services.run_request = threads_.starter();
    services.start_thread = threads_.starter();
    services.exchange = server_.exchange();
    services.live_exchange = testing::no_live_server();
    services.secrets = store_;
    state_ = new_team_state(dir_.path(), std::move(services));
    state_.session.server_url = kDispatchServer;
    state_.session.access_token = testing::team_token('a');
    state_.session.identity = identity_record(identity("reviewer"));
    // A section whose answers start no follow-up request, so each answer's own status stays.
    state_.current_section = TeamSection::live_activity;
    // The list is empty but counts as loaded, so a section that needs the members does not fetch
    // them first. `SectionsRequestWhatTheyShow` resets it to see that fetch.
    state_.members.list = member_list_record(Value::Object{});
  }

  // Runs the held workers, then one frame's dispatch.
  void frame() {
    // The workers go first so that their replies are waiting when the dispatch looks for them in
    // the same frame.
    threads_.run_all();
    frame_.time += std::chrono::milliseconds(16);
    dispatch_team_response(state_, frame_);
  }
  // Answers the request in flight with `result`, as its worker would.
  void answer(TeamOutcome result) {
    server_.answer = [result](const TeamRequestJob&) { return result; };
    frame();
    // The scripted answer is taken away again so that it does not also answer a follow-up that
    // runs later.
    server_.answer = nullptr;
  }

  // `state_` is declared last because it is built from the members above it. Destruction runs in
  // reverse, so the state goes before the directory, threads and server it was given.
  tallyport::testing::ScratchDir dir_{"team-dispatch"};
  HeldThreads threads_;
  RecordingExchange server_;
  std::shared_ptr<testing::FakeSecretStore> store_ = std::make_shared<testing::FakeSecretStore>();
  TestFrame frame_;
  TeamState state_;
};

TEST_F(TeamDispatchTest, OneRequestAtATimeAndAnswersOfAnEndedSessionAreDropped) {
  // The id needs escaping: the space becomes `+`, the slash `%2F` and the two UTF-8 bytes of é
  // `%C3%A9`. An unescaped slash would split the path.
  state_.workflow.id = "w 1/é";
  request_workflow_detail(state_);
  request_members(state_);  // pressed in the same frame: dropped without a message
  EXPECT_EQ(state_.status_text, "Working…");
  // One held worker shows that the second request was dropped and not queued behind the first.
  EXPECT_EQ(threads_.held.size(), 1u);

  reset_team_session(state_);
  // Set by hand, so that a late answer which still touched the status line would be noticed below.
  state_.status_text = "Signed out.";
  EXPECT_FALSE(state_.idle());  // the answer in flight still keeps the client busy
  server_.answer = [](const TeamRequestJob&) { return Value(detail("w", 2)); };
  frame();
  EXPECT_TRUE(state_.idle());
  // The worker did answer with a full detail. It is discarded because the session it was asked for
  // has ended, yet its arrival frees the client.
  EXPECT_FALSE(state_.workflow.detail.present);
  EXPECT_FALSE(state_.workflow.run_review.has_review);
  EXPECT_EQ(state_.status_text, "Signed out.");
  ASSERT_EQ(server_.requests(), std::vector<std::string>{"GET /api/workflows/w+1%2F%C3%A9"});

  request_members(state_);
  EXPECT_EQ(threads_.held.size(), 1u);

  // A worker that could not start, or ended without a reply, frees the client.
  threads_.held.clear();  // dropped unrun: its sender goes with it
  frame();
  EXPECT_EQ(state_.status_text, "Request interrupted. Reload before retrying a change.");
  EXPECT_TRUE(state_.idle());
  // Here the starter takes no worker at all. The member sees the same message as for a worker that
  // was lost, and the client does not stay busy.
  threads_.refuse = true;
  request_members(state_);
  frame();
  EXPECT_EQ(state_.status_text, "Request interrupted. Reload before retrying a change.");
}

// An answer whose members are not of their types is not applied: the request fails as an
// unreadable answer does, and what was shown stays.
TEST_F(TeamDispatchTest, AnAnswerThatDoesNotReadAsItsRecordFailsAndKeepsTheStateShown) {
  state_.members.list = member_list_record(whole_json(R"({"users":[{"id":"u1","name":"Ana"}]})"));
  request_members(state_);
  // u2's name is an array where a string is expected. The whole answer is refused, so u1 stays in
  // the list and u2 does not appear even in part.
  answer(whole_json(R"({"users":[{"id":"u2","name":["Bo"]}]})"));
  EXPECT_EQ(state_.status_text,
            "Server returned an unreadable response: invalid type: sequence, expected a string. "
            "Reload before retrying a change.");
  EXPECT_EQ(state_.requests.last_error, state_.status_text);
  ASSERT_EQ(state_.members.users().size(), 1u);
  EXPECT_EQ(state_.members.users()[0].name, "Ana");

  team_request(state_, RefreshIdentity{});
  answer(whole_json(R"({"user":{"id":"u1","role":true}})"));
  EXPECT_EQ(state_.status_text,
            "Server returned an unreadable response: invalid type: boolean `true`, expected a "
            "string. Reload before retrying a change.");
  // The identity follows the same rule: a role that does not read leaves the earlier role in
  // force.
  EXPECT_EQ(identity_user(state_).role, "reviewer");
}

TEST_F(TeamDispatchTest, A401EndsTheSessionButKeepsAOneTimeCredentialOnScreen) {
  // The credential issued here is that of u2, another member than the one signed in, so the end of
  // this session says nothing about it.
  state_.members.issued_credential =
      Account{kDispatchServer, "u2", "Bo", "viewer", testing::team_token('b'), false};
  state_.review.decision_reason = "typed";
  request_members(state_);
  answer(TeamFailure{401, "unauthorized", "The token is not valid."});
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.session.access_token, "");
  EXPECT_EQ(state_.status_text,
            "Access token is no longer valid for this server. Check the server's data directory, "
            "or ask an administrator to reset your existing account. Do not create another "
            "member.");
  // The 401 is told through the status line alone, unlike the conflict and the unreadable answer
  // in the other tests, which also fill `last_error`.
  EXPECT_FALSE(state_.requests.last_error.has_value());
  // The typed reason belonged to the session and goes with it, while the server address below is
  // kept for the next sign-in.
  EXPECT_EQ(state_.review.decision_reason, "");
  ASSERT_TRUE(state_.members.issued_credential.has_value());
  EXPECT_EQ(state_.members.issued_credential->user_id, "u2");
  EXPECT_EQ(state_.session.server_url, kDispatchServer);

  // Signing out on purpose drops it.
  reset_team_session(state_, SessionEnd::by_user);
  // The way the session ends decides: a 401 spares the credential, `SessionEnd::by_user` does not.
  EXPECT_FALSE(state_.members.issued_credential.has_value());
}

TEST_F(TeamDispatchTest, ARevisionConflictKeepsTheDraftsAndTheReloadReconcilesThem) {
  apply_workflow_detail(state_, detail("w", 3), false);
  state_.workflow.id = "w";
  state_.review.checked_ids = {"i1", "i3"};
  reconcile_review_drafts(state_);
  state_.review.decision_reason = "benign scanner";
  // The confirmation was given for the revision then on screen, so the conflict withdraws it. The
  // typed reason and the checked rows are kept.
  state_.publication.confirmed = true;
  // The body can stay empty, as the answer is scripted and the fake server does not look at it.
  team_request(state_, DecideIndicators{"w", {}});
  answer(TeamFailure{409, "revision_conflict", "A newer revision exists."});
  EXPECT_TRUE(state_.workflow.revision_conflict);
  EXPECT_FALSE(state_.publication.confirmed);
  EXPECT_EQ(state_.status_text, "HTTP 409 Conflict: [revision_conflict] A newer revision exists.");
  EXPECT_EQ(state_.requests.last_error, state_.status_text);
  EXPECT_EQ(state_.review.decision_reason, "benign scanner");
  EXPECT_EQ(state_.review.checked_ids, (IdSet{"i1", "i3"}));

  // "Reload revision": the selection is still there, so is its reason.
  request_workflow_detail(state_);
  answer(detail("w", 3, 4));
  // A successful reload clears both traces of the conflict, the banner and the last error.
  EXPECT_FALSE(state_.workflow.revision_conflict);
  EXPECT_FALSE(state_.requests.last_error.has_value());
  EXPECT_EQ(state_.review.decision_reason, "benign scanner");
  EXPECT_EQ(state_.status_text,
            "Review refreshed. Recheck your preserved decision draft against the current evidence "
            "before saving.");

  // Another revision without i3: the checked row goes, and the reason typed for {i1, i3} waits
  // under that selection.
  request_workflow_detail(state_);
  answer(detail("w", 2, 5));
  // {i1, i3} without i3 is {i1}, which is a selection of its own with its own draft. It has none,
  // so the reason field is empty.
  EXPECT_EQ(state_.review.checked_ids, IdSet{"i1"});
  EXPECT_EQ(state_.review.decision_reason, "");
  EXPECT_EQ(state_.review.selection_drafts.at(IdSet{"i1", "i3"}), "benign scanner");
  // No draft is left in the field after this reload, so there is nothing to recheck and the plain
  // status is shown.
  EXPECT_EQ(state_.status_text, "Ready");
}

// A newer revision the live sync reports while a request is in flight is weighed once that
// request's answer is applied: the revision its own answer brings raises nothing, a later one,
// or any newer one after a failed request, raises the banner; with none in flight, at once.
TEST_F(TeamDispatchTest, ANewerRevisionSeenDuringARequestRaisesTheBannerOnlyPastItsAnswer) {
  struct Case {
    std::int64_t seen;
    std::optional<TeamOutcome> outcome;  // none: no request in flight
    bool banner;
  };
  // All cases start at revision 3. Seen 4 with an answer at 4 is not newer than what is then held;
  // seen 5 is. A failed request leaves 3 in place, so 4 is newer, as it is with no request at all.
  const Case cases[] = {
      {4, TeamOutcome(detail("w", 3, 4)), false},
      {5, TeamOutcome(detail("w", 3, 4)), true},
      {4, TeamOutcome(TeamFailure{500, "internal", "Try again."}), true},
      {4, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Applying revision 3 again also lowers the banner that the case before may have raised; the
    // first check below relies on that.
    apply_workflow_detail(state_, detail("w", 3, 3), false);
    state_.workflow.id = "w";
    if (c.outcome) team_request(state_, DecideIndicators{"w", {}});
    note_newer_revision(state_, c.seen);
    // While a request is in flight the newer revision is merely noted. Raising the banner here
    // would warn about a change that may be the member's own.
    EXPECT_EQ(state_.workflow.revision_conflict, !c.outcome) << c.seen;
    if (c.outcome) answer(*c.outcome);
    EXPECT_EQ(state_.workflow.revision_conflict, c.banner) << c.seen << " " << state_.status_text;
  }
}

TEST_F(TeamDispatchTest, ListOpenChoosesTheCurrentOrTheFirstWorkflow) {
  struct Case {
    Value answer;
    std::string current;
    std::string chosen;
    std::vector<std::string> requests;
  };
  const Value two = Value::Object{
      {"workflows", Value::Array{Value::Object{{"id", "a"}}, Value::Object{{"id", "b"}}}}};
  // An empty list and an answer without `workflows` both leave nothing chosen. An id in the list
  // is kept; one that is gone gives way to the first entry, so "gone" becomes "a".
  const std::vector<Case> cases = {
      {Value::Object{{"workflows", Value::Array{}}}, "b", "", {"GET /api/workflows"}},
      {Value::Object{}, "b", "", {"GET /api/workflows"}},
      {two, "b", "b", {"GET /api/workflows", "GET /api/workflows/b"}},
      {two, "gone", "a", {"GET /api/workflows", "GET /api/workflows/a"}},
  };
  for (const Case& c : cases) {
    server_.jobs.clear();
    state_.workflow.id = c.current;
    // An older detail is put in place so that the test can tell whether it is dropped when no
    // workflow is left to show.
    hold_workflow_detail(state_.workflow, detail("old", 1));
    team_request(state_, OpenWorkflowList{});
    answer(c.answer);
    EXPECT_EQ(state_.workflow.id, c.chosen);
    // The list alone has been answered so far. If a workflow was chosen, the detail present is
    // still the old one, and the new one is waiting to be fetched.
    EXPECT_EQ(state_.workflow.detail.present, !c.chosen.empty());
    // Runs the held detail request so that it is recorded; the `frame()` after the check takes in
    // its reply and leaves the client idle for the next case.
    threads_.run_all();
    EXPECT_EQ(server_.requests(), c.requests);
    frame();
  }
}

TEST_F(TeamDispatchTest, AuditPagesAppendAndTellWhetherMoreFollow) {
  auto events = [](int n, int first) {
    Value list = Value::Array{};
    for (int i = 0; i < n; ++i) list.push_back(Value::Object{{"id", first + i}});
    return list;
  };
  request_audit(state_, false);
  // The first page states its own cursor and whether more follow, and both are taken from the
  // answer.
  answer(Value::Object{{"events", events(2, 1)}, {"next_after", 2}, {"has_more", true}});
  EXPECT_EQ(state_.feeds.audit_next_after, 2);
  // These pages state neither, so the number of events decides: 100 is a full page for `limit=100`
  // and suggests more, 99 falls short and ends the list.
  for (const auto& [n, more] : {std::pair{100, true}, std::pair{99, false}}) {
    const std::int64_t cursor = state_.feeds.audit_next_after;
    request_audit(state_, true);
    answer(Value::Object{{"events", events(n, 3)}});
    EXPECT_EQ(server_.jobs.back().url.substr(sizeof(kDispatchServer) - 1),
              "/api/audit?after=" + std::to_string(cursor) + "&limit=100");
    EXPECT_EQ(state_.feeds.audit->has_more, more);
  }
  // 2 + 100 + 99 = 201. The second of the two pages repeats ids 3 to 101, and they count again:
  // pages are appended without comparing ids.
  EXPECT_EQ(state_.feeds.audit->events.size(), 201u);
  EXPECT_EQ(state_.feeds.audit_next_after, 2);  // no cursor in the pages: unchanged
}

TEST_F(TeamDispatchTest, DraftsFollowTheirSelectionWithinTheirBounds) {
  // Eighty indicators, so that i1 to i66 below all exist; ids missing from the detail would be
  // dropped from a selection when it is reconciled.
  apply_workflow_detail(state_, detail("w", 80), false);
  // The order matters. Reconciling files the typed reason under the selection being left and
  // brings back the draft of the new one; only then is the new reason typed over it.
  auto focus = [&](const std::string& id, const std::string& reason) {
    state_.review.focused_id = id;
    reconcile_review_drafts(state_);
    state_.review.decision_reason = reason;
  };
  focus("i1", "first");
  focus("i2", "second");
  focus("i1", "");
  EXPECT_EQ(state_.review.selection_drafts.size(), 1u);  // i1's draft was taken back, i2's stored
  state_.review.focused_id = "i2";
  reconcile_review_drafts(state_);
  EXPECT_EQ(state_.review.decision_reason, "second");

  // 65 stored drafts: the first in set order ({i1}) goes.
  clear_decision_drafts(state_);
  // The reason of the focused indicator sits in the field and is not stored yet, so 66 visits
  // store 65 drafts, one more than the 64 allowed.
  for (int i = 1; i <= 66; ++i) focus("i" + std::to_string(i), "r");
  EXPECT_EQ(state_.review.selection_drafts.size(), 64u);
  EXPECT_EQ(state_.review.selection_drafts.count(IdSet{"i1"}), 0u);
  // Ids compare as text, so {i10} comes directly after {i1} and would be the next to go.
  EXPECT_EQ(state_.review.selection_drafts.count(IdSet{"i10"}), 1u);

  // Reasons adding up to 100,001 bytes: evicted from the first until under the limit.
  clear_decision_drafts(state_);
  focus("i1", std::string(50'000, 'a'));
  focus("i2", std::string(50'000, 'b'));
  focus("i3", "x");
  // Going to i3 has stored 50,000 + 50,000 bytes, which is exactly the limit and still allowed;
  // the "x" is in the field and does not count yet.
  EXPECT_EQ(state_.review.selection_drafts.size(), 2u);
  // Leaving i3 stores its "x" and makes 100,001 bytes. Dropping i1 brings that to 50,001, so i2
  // and i3 remain.
  focus("i4", "");
  EXPECT_EQ(state_.review.selection_drafts.size(), 2u);
  EXPECT_EQ(state_.review.selection_drafts.count(IdSet{"i1"}), 0u);

  // A decide answer clears the acted-on selection, keeping the drafts of others.
  clear_decision_drafts(state_);
  focus("i1", "keep me");
  // i1 is still focused, but checked rows take precedence, so the selection becomes {i2, i3} and
  // i1's reason is stored.
  state_.review.checked_ids = {"i2", "i3"};
  reconcile_review_drafts(state_);
  state_.review.decision_reason = "acted";
  team_request(state_, DecideIndicators{"w", {}});
  answer(detail("w", 80, 4));
  EXPECT_TRUE(state_.review.checked_ids.empty());
  EXPECT_EQ(state_.review.focused_id, "");
  EXPECT_EQ(state_.review.decision_reason, "");
  // One draft, not two: "acted" is gone with the decision it was sent for and was not filed under
  // {i2, i3}.
  EXPECT_EQ(state_.review.selection_drafts.size(), 1u);
  EXPECT_EQ(state_.review.selection_drafts.at(IdSet{"i1"}), "keep me");
  EXPECT_EQ(state_.status_text, "Decisions saved to the shared team review.");
}

TEST_F(TeamDispatchTest, LoginsOfFeedReadersAndAgentsSignOutAtOnce) {
  struct Case {
    Value identity;
    std::string status;
  };
  // The two refusals look at different members: the first at the role, the second at the kind,
  // although its role alone would be accepted.
  const Case cases[] = {
      {identity("feed_reader"),
       "This is a feed-only credential. Use a team member's token to sign in to the workbench."},
      {identity("reviewer", "external_agent"),
       "This credential belongs to an AI agent. Connect its worker through the agent job API; use "
       "a personal team credential for this workbench."},
  };
  for (const Case& c : cases) {
    server_.jobs.clear();
    state_.session.identity.reset();
    state_.session.access_token = testing::team_token('a');
    // Remembering is switched on so that the missing entry and file below show that a refused
    // login is not recorded at all.
    state_.session.remember_signin = true;
    team_request(state_, SignIn{});
    answer(c.identity);
    EXPECT_FALSE(state_.signed_in());
    EXPECT_EQ(state_.status_text, c.status);
    EXPECT_EQ(server_.requests(), std::vector<std::string>{"GET /api/me"});
    EXPECT_TRUE(state_.session.saved_signins.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "team-signins.json"));
  }

  // A member's login is recorded, remembered and followed by the workflow list.
  state_.session.remember_signin = true;
  team_request(state_, SignIn{});
  answer(identity("publisher"));
  EXPECT_TRUE(state_.signed_in());
  ASSERT_EQ(state_.session.saved_signins.size(), 1u);
  EXPECT_TRUE(state_.session.saved_signins[0].remembered);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "team-signins.json"));
  // The workflow list was started while the login's answer was being applied, so its worker is
  // still held and has to be run before it is recorded.
  threads_.run_all();
  EXPECT_EQ(server_.requests().back(), "GET /api/workflows");
}

TEST_F(TeamDispatchTest, ASharedSaveBindsOnlyThePendingInvestigation) {
  // The share waits for r1 but the answer is about r2. The save is reported, nothing is bound, and
  // the pending id is cleared all the same.
  state_.investigations.pending_share_id = "r1";
  team_request(state_, SaveInvestigation{Value::Object{}});
  answer(Value::Object{{"id", "r2"}, {"revision", 4}, {"submitted", false}});
  EXPECT_EQ(state_.status_text, "Team investigation saved at revision 4.");
  EXPECT_FALSE(state_.investigations.team_binding.has_value());
  EXPECT_FALSE(state_.investigations.pending_share_id.has_value());

  state_.investigations.pending_share_id = "r1";
  team_request(state_, SaveInvestigation{Value::Object{}});
  answer(Value::Object{{"id", "r1"}, {"revision", 5}, {"submitted", true}});
  EXPECT_EQ(state_.status_text, "Submitted team revision 5 for review.");
  // With the ids equal, the binding takes the server of the session, the id and the answer's
  // revision 5. The `submitted` flag just changes the wording of the status.
  EXPECT_EQ(state_.investigations.team_binding, (TeamBinding{kDispatchServer, "r1", 5}));

  // Without a revision nothing more happens.
  team_request(state_, SaveInvestigation{Value::Object{}});
  answer(Value::Object{{"id", "r1"}});
  EXPECT_EQ(state_.status_text, "Ready");
  // An answer without a revision leaves the earlier binding as it was.
  EXPECT_EQ(state_.investigations.team_binding->revision, 5);
}

TEST_F(TeamDispatchTest, SectionsRequestWhatTheyShow) {
  state_.members.list.reset();
  open_team_section(state_, TeamSection::messages);
  answer(Value::Object{{"users", Value::Array{}}});
  threads_.run_all();  // the agents follow at the idle frame
  frame();
  // Members and agents are both loaded by now, so opening the messages again asks for nothing. The
  // people section below fetches the members anew even so.
  open_team_section(state_, TeamSection::messages);
  frame();
  open_team_section(state_, TeamSection::people_and_access);
  frame();
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"GET /api/users", "GET /api/agents", "GET /api/users"}));

  server_.jobs.clear();
  request_members(state_);  // busy: the agent list is remembered
  open_team_section(state_, TeamSection::ai_agents);
  // The agent list cannot be requested while the members are in flight. The flag keeps the wish,
  // and the request goes out once the client is idle.
  EXPECT_TRUE(state_.agents.agents_reload_pending);
  frame();
  frame();
  threads_.run_all();
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"GET /api/users", "GET /api/agents"}));
}

// A write's confirmation stays on the status line through the follow-up requests its answer
// starts (the review's intelligence, the releases, the workflow list): only the member's next
// request puts "Working…" and then "Ready" in its place.
TEST_F(TeamDispatchTest, AWritesConfirmationOutlastsTheFollowUpsItsAnswerStarts) {
  // `write` builds the request when its case runs, and `confirmation` is the text that must still
  // be shown after the follow-ups have ended.
  struct Case {
    const char* name;
    std::function<TeamRequest()> write;
    std::string reason;  // the decision reason being typed
    const char* confirmation;
  };
  const Case cases[] = {
      {"Keep",
       [] {
         return DecideIndicators{
             "w", testing::decision_body(3, {"i1"}, model::DecisionState::keep, "seen")};
       },
       "", "Decisions saved to the shared team review."},
      {"Verify selected",
       [] {
         server::api::VerifyRequest body;
         body.expected_revision = 3;
         body.ids = {"i1"};
         return VerifyDecisions{"w", body};
       },
       "", "Independent verification recorded. Another publisher can now reuse it."},
      {"Submit for approval",
       [] {
         return SubmitForApproval{"w", testing::publish_body(3, "c", "")};
       },
       "",
       "Submitted for approval. A Publisher or Administrator can approve and publish this "
       "candidate. The current feed is unchanged."},
      {"Approve and publish",
       [] {
         return ApprovePublication{"w", "p1", testing::publish_body(3, "c", "")};
       },
       "", "Release approved and published. The feed is available to integrations."},
      {"Reload with a kept draft", [] { return LoadWorkflow{"w"}; }, "still checking",
       "Review refreshed. Recheck your preserved decision draft against the current evidence "
       "before saving."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The role is raised from the fixture's reviewer to publisher, since the table includes
    // approving and publishing.
    state_.session.identity = identity_record(identity("publisher"));
    // Unlike the fixture's own section, this one lets answers start follow-up requests, which is
    // what the test is about.
    state_.current_section = TeamSection::investigations;
    apply_workflow_detail(state_, detail("w", 2), false);
    state_.review.focused_id = "i1";
    reconcile_review_drafts(state_);
    // Set after reconciling, which would otherwise replace it with the stored draft of the
    // selection.
    state_.review.decision_reason = c.reason;
    server_.jobs.clear();
    // Writes and reloads answer with the workflow's detail, everything else with an object.
    server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
      // These follow-ups get an empty object, which must not disturb the confirmation. A detail
      // given to them would not be the kind of answer they expect.
      if (std::holds_alternative<FetchIntel>(job.request) ||
          std::holds_alternative<ListReleases>(job.request) ||
          std::holds_alternative<ListWorkflows>(job.request)) {
        return Value(Value::Object{});
      }
      return detail("w", 2, 4);
    };
    team_request(state_, c.write());
    EXPECT_EQ(state_.status_text, "Working…");
    // One request runs at a time, so the follow-ups take a frame or more in turn. Ten frames leave
    // room for the chain, and the idle check shows that it has ended.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_TRUE(state_.idle());
    // The write itself is the first job, so two or more prove that something followed; without
    // that the status check would show nothing.
    EXPECT_GE(server_.jobs.size(), 2u) << "a follow-up was sent";
    EXPECT_EQ(state_.status_text, c.confirmation);
  }
  request_members(state_);
  EXPECT_EQ(state_.status_text, "Working…");
  frame();
  EXPECT_EQ(state_.status_text, "Ready");
  server_.answer = nullptr;
}

// Uses a bare state without services, as the check reads nothing but the drafts.
TEST(TeamDraftsCleanTest, WhiteSpaceIsEmptyAndAnOpenRejectionFormIsWork) {
  TeamState state;
  // U+3000 is the ideographic space, so blanks outside ASCII have to count as empty too.
  state.review.decision_reason = " \t\u3000";
  state.publication.note = "\n";
  EXPECT_TRUE(team_drafts_clean(state));
  // An open rejection form is work even before anything is typed into it, so the request id alone
  // is enough.
  state.publication.rejection_request_id = "p1";
  EXPECT_FALSE(team_drafts_clean(state));
  state.publication.rejection_request_id.clear();
  // A reason stored for another selection counts as well, although the field on screen holds
  // nothing but blanks.
  state.review.selection_drafts[IdSet{"i1"}] = "x";
  EXPECT_FALSE(team_drafts_clean(state));
}

TEST(RoleLabelTest, KnownRolesAndOthersUnchanged) {
  EXPECT_EQ(role_label("admin"), "Administrator");
  EXPECT_EQ(role_label("feed_reader"), "Feed reader (integration)");
  // The match is case-sensitive: "admin" gets its label, while "Admin" is an unknown role and
  // comes back as it is.
  EXPECT_EQ(role_label("Admin"), "Admin");
}

}  // namespace
}  // namespace tallyport::gui
