// The shared review against the real `tallyport serve` on loopback, in the headless App, driven
// by clicks: two snapshots staged and prepared, decisions, a publication request by a reviewer,
// verification and approval by an administrator, the release, and a conflict made by a second
// client; and by keys alone, a decision on the row the keys reached.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/app_fixture.h"
#include "gui/focus/keys.h"
#include "gui/team/accounts/connection.h"
#include "gui/team/http/team_http.h"
#include "gui/team/intel/intel_view.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_server_process.h"
#include "model/json_record.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

class TeamReviewServerTest : public testing::AppTest {
 protected:
  TeamReviewServerTest() : server_(path("team")) {}

  TeamState& team() { return harness_.app().for_testing().team; }
  void settle() { testing::settle_team_client(harness_, 12000); }
  void click(std::string_view label, std::string_view window = "##central") {
    EXPECT_TRUE(harness_.click_item(label, window)) << label;
  }
  void click_nth(std::string_view label, std::size_t n) {
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.shown() != label || !item.window.starts_with("##central") || n-- != 0) continue;
      ImGui::GetIO().MousePos = item.centre();
      harness_.frame();
      harness_.click(item.centre());
      harness_.frames(3);
      return;
    }
    ADD_FAILURE() << label;
  }
  bool disabled(std::string_view label) {
    std::optional<ProbedItem> item = harness_.item(label, "##central");
    EXPECT_TRUE(item) << label;
    return item && item->disabled;
  }
  void sign_in(const std::string& token) {
    if (team().signed_in()) switch_account(team());
    harness_.frames(2);
    harness_.app().for_testing().team_server_address = server_.url();
    team().session.access_token = token;
    harness_.frames(2);
    click("Connect to team");
    settle();
    ASSERT_TRUE(team().signed_in()) << team().status_text;
    team().current_section = TeamSection::investigations;
    settle();
  }
  Value api(std::string method, const std::string& path, const std::string& token,
            const Value& body = Value()) {
    auto client = base::http::Client::create({});
    EXPECT_TRUE(client.has_value());
    if (!client) return {};
    base::http::Request request;
    request.method = std::move(method);
    request.url = server_.url() + path;
    request.headers = {{"Authorization", "Bearer " + token}};
    // The answers of a run of 50,000 indicators included.
    request.max_body_bytes = std::uint64_t{512} << 20;
    request.total_timeout = std::chrono::minutes(2);
    if (!body.is_null()) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = base::json::to_compact(body);
    }
    auto answer = client->send(request);
    EXPECT_TRUE(answer && answer->status == 200) << path << " " << (answer ? answer->body : "");
    if (!answer) return {};
    auto parsed = base::json::parse_json_value(answer->body);
    return parsed ? std::move(*parsed) : Value();
  }
  // The workflow "wf" of two sources, as the administrator creates it.
  void create_workflow(const std::string& admin) {
    auto config =
        base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
    ASSERT_TRUE(config);
    api("POST", "/api/workflows", admin, Value::Object{{"config", *config}});
  }
  // The workflow's first run, prepared by `token` from empty notes and the CSV `feed`.
  void prepare_feed(const std::string& token, const std::string& feed) {
    api("POST", "/api/workflows/wf/prepare", token,
        Value::Object{
            {"expected_revision", Value::integer(1)},
            {"inputs",
             Value::Array{Value::Object{{"name", "notes"}, {"content", ""}, {"format", "text"}},
                          Value::Object{{"name", "feed"}, {"content", feed}, {"format", "csv"}}}}});
  }
  // The token of a new reviewer, Rita.
  std::string reviewer_token(const std::string& admin) {
    return json_text(
        api("POST", "/api/users", admin, Value::Object{{"name", "Rita"}, {"role", "reviewer"}}),
        "token");
  }
  // The App past its walkthrough, tall enough that the review does not scroll, signed in.
  void start_signed_in(const std::string& token) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    harness_.start(options()).for_testing().shell.view = ViewId::team;
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 4000.0f);
    sign_in(token);
  }
  std::int64_t revision() { return team().workflow.detail.revision_or_zero(); }
  std::size_t pending() { return static_cast<std::size_t>(team().workflow.detail.gate.pending); }

  testing::TeamServerProcess server_;
};

TEST_F(TeamReviewServerTest, ImportDecideRequestVerifyApprovePublishAndAConflictIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  create_workflow(admin);
  const std::string reviewer = reviewer_token(admin);
  ASSERT_FALSE(reviewer.empty());
  start_signed_in(reviewer);
  ASSERT_EQ(team().workflow.id, "wf");

  // Two snapshots: the notes from a file, the feed of 501 domains from a file.
  std::ofstream(path("notes.txt")) << workflow::testing::kNotes;
  {
    std::ofstream feed(path("feed.csv"));
    feed << "ioc,type\n";
    for (int i = 0; i < 501; ++i) feed << fmt::format("host{}.example.com,domain\n", i);
  }
  dialogs_->many.push_back(std::vector<std::filesystem::path>{path("notes.txt")});
  dialogs_->many.push_back(std::vector<std::filesystem::path>{path("feed.csv")});
  click_nth("Choose file", 0);
  click_nth("Choose file", 1);
  ASSERT_EQ(team().review.staged_snapshot.size(), 2u) << team().status_text;
  EXPECT_EQ(team().review.staged_snapshot["feed"].name, "feed.csv");
  click("Import and prepare review");
  settle();
  ASSERT_TRUE(team().review.staged_snapshot.empty()) << team().status_text;
  const std::size_t all = pending();
  ASSERT_GT(all, 501u);
  // The server's enrichment answer: without provider keys no lookup can be asked for.
  ASSERT_TRUE(team().intel.report.has_value()) << team().status_text;
  EXPECT_TRUE(team().intel.providers().empty());
  EXPECT_EQ(intel_block_reason(team(), 1, true, true),
            "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
            "TALLYPORT_URLHAUS_AUTH_KEY on the Team server and restart it.");

  // One decision, then the rest of the visible rows with a reason.
  const server::api::ReviewIndicator first = team().workflow.run_review.indicators.at(0);
  click(first.value);
  ASSERT_EQ(team().review.focused_id, first.id);
  EXPECT_TRUE(disabled("Run intel report on this IOC"));
  EXPECT_FALSE(disabled("Show relationships"));
  team().review.decision_reason = "Benign test host";
  harness_.frames(2);
  click("Exclude");
  settle();
  EXPECT_EQ(pending(), all - 1) << team().status_text;
  click("Select visible");
  ASSERT_EQ(team().review.checked_ids.size(), all - 1);
  team().review.decision_reason = "Seen in the capture";
  harness_.frames(2);
  ASSERT_FALSE(disabled("Keep"));
  click("Keep");
  settle();
  EXPECT_EQ(pending(), 0u) << team().status_text;

  // The reviewer asks for publication.
  click("I reviewed this candidate and request publication");
  ASSERT_FALSE(disabled("Submit for approval")) << team().status_text;
  click("Submit for approval");
  settle();
  ASSERT_TRUE(team().workflow.detail.publication_request);
  EXPECT_EQ(team().workflow.detail.publication_request->status,
            server::api::PublicationStatus::pending);

  // The administrator verifies the reviewer's decisions, then approves and publishes.
  sign_in(admin);
  ASSERT_EQ(team().workflow.id, "wf");
  click("More review actions");
  click("Select decisions for optional verification", "##Popup");
  ASSERT_EQ(team().review.checked_ids.size(), all);
  click("Optional independent verification");
  click("I inspected the selected decisions and their evidence");
  ASSERT_FALSE(disabled("Verify selected"));
  click("Verify selected");
  settle();
  EXPECT_EQ(team().workflow.run_review.verified, all) << team().status_text;
  const server::api::WorkflowRunReview& verified = team().workflow.run_review;
  for (std::size_t at = 0; at < verified.indicators.size(); ++at) {
    EXPECT_TRUE(verified.indicators[at].verified) << at;
    ASSERT_NE(verified.approval(at), nullptr) << at;
    EXPECT_FALSE(verified.approval(at)->verifier_name.empty());
  }

  click("I approve this candidate for publication");
  ASSERT_FALSE(disabled("Approve and publish")) << team().status_text;
  click("Approve and publish");
  settle();
  EXPECT_EQ(team().current_section, TeamSection::feeds_and_releases);
  ASSERT_TRUE(team().feeds.releases.has_value()) << team().status_text;
  EXPECT_EQ(team().feeds.releases->releases.size(), 1u);

  // A second client changes the workflow; the desktop's next change is refused and reloads.
  team().current_section = TeamSection::investigations;
  settle();
  const std::int64_t seen = revision();
  api("POST", "/api/workflows/wf/decisions", admin,
      Value::Object{{"expected_revision", Value::integer(seen)},
                    {"ids", Value::Array{first.id}},
                    {"reason", "Changed elsewhere"},
                    {"state", "needs_review"}});
  team().review.pending_only = false;
  harness_.frames(2);
  click(first.value);
  team().review.decision_reason = "Stale";
  harness_.frames(2);
  click("Exclude");
  settle();
  EXPECT_TRUE(team().workflow.revision_conflict) << team().status_text;
  click("Reload revision");
  settle();
  EXPECT_FALSE(team().workflow.revision_conflict);
  EXPECT_EQ(revision(), seen + 1);
}

// The member's own decision on 50,000 rows: the live sync that sees the revision it makes
// before its answer is applied (held here until the sync has come back) raises no banner, and
// neither does the answer; a change another member makes then does.
// By keys alone: Enter on a row of the table, Down three rows, a reason typed and Keep pressed
// by Enter. The row the keys reached is the focused one, its panel shown, and the server holds
// the decision on that fourth row and on no other.
TEST_F(TeamReviewServerTest, KeepByKeysDecidesTheRowTheKeysReachedIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  create_workflow(admin);
  std::string feed = "ioc,type\n";
  for (int i = 0; i < 6; ++i) feed += fmt::format("host{}.example.com,domain\n", i);
  prepare_feed(admin, feed);
  const std::string reviewer = reviewer_token(admin);
  ASSERT_FALSE(reviewer.empty());
  start_signed_in(reviewer);
  ASSERT_EQ(pending(), 6u) << team().status_text;
  const std::vector<std::size_t> rows = team().review.visible_rows;
  ASSERT_EQ(rows.size(), 6u);
  const auto row_id = [&](std::size_t row) {
    return team().workflow.run_review.indicators.at(rows.at(row)).id;
  };
  // Tab until the control labelled `label` holds the focus, drawn.
  const auto tab_to = [&](std::string_view label) {
    for (int i = 0; i < 80; ++i) {
      const std::optional<ProbedItem> at = harness_.focused_item();
      if (at && at->label == label && harness_.focus_drawn()) return true;
      harness_.tab();
    }
    return false;
  };
  const std::string first_value = team().workflow.run_review.indicators.at(rows[0]).value;
  ASSERT_TRUE(tab_to(first_value + "###value"));
  harness_.press(keys::kEnter);
  EXPECT_EQ(team().review.focused_id, row_id(0));
  for (int i = 0; i < 3; ++i) harness_.press(keys::kDown);
  // The fourth row holds the keyboard and is the focused row, whose panel is drawn.
  const std::string fourth = row_id(3);
  const std::string fourth_value = team().workflow.run_review.indicators.at(rows[3]).value;
  ASSERT_TRUE(harness_.focused_item());
  EXPECT_EQ(harness_.focused_item()->label, fourth_value + "###value");
  EXPECT_EQ(team().review.focused_id, fourth);
  EXPECT_TRUE(harness_.item("Show relationships", "##central"));
  ASSERT_TRUE(tab_to("##team_decision_reason"));
  harness_.type("Seen in the capture");
  harness_.frames(2);
  ASSERT_TRUE(tab_to("Keep"));
  EXPECT_EQ(team().review.focused_id, fourth) << "the panel still shows the fourth row";
  harness_.press(keys::kEnter);
  settle();
  EXPECT_EQ(pending(), 5u) << team().status_text;

  // Read back from the server: the fourth row kept with the reason, the others pending.
  const Value detail = api("GET", "/api/workflows/wf", admin);
  const Value* run = detail.find("run");
  const Value* review = run != nullptr ? run->find("review") : nullptr;
  const Value* indicators = review != nullptr ? review->find("indicators") : nullptr;
  ASSERT_TRUE(indicators != nullptr && indicators->is_array());
  std::size_t kept = 0;
  for (const Value& indicator : indicators->as_array()) {
    const Value* decision = indicator.find("decision");
    ASSERT_NE(decision, nullptr);
    const std::string state = json_text(*decision, "state");
    if (json_text(indicator, "id") != fourth) {
      EXPECT_EQ(state, "needs_review") << json_text(indicator, "value");
      continue;
    }
    ++kept;
    EXPECT_EQ(state, "keep");
    EXPECT_EQ(json_text(*decision, "reason"), "Seen in the capture");
  }
  EXPECT_EQ(kept, 1u);
}

TEST_F(TeamReviewServerTest,
       OnesOwnLongDecisionRaisesNoBannerAndAnotherMembersChangeDoesIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  create_workflow(admin);
  std::string feed = "ioc,type\n";
  for (int i = 0; i < 50'000; ++i) feed += fmt::format("host{}.example.com,domain\n", i);
  prepare_feed(admin, feed);
  const std::string reviewer = reviewer_token(admin);
  ASSERT_FALSE(reviewer.empty());
  start_signed_in(reviewer);
  ASSERT_EQ(pending(), 50'000u) << team().status_text;
  const std::int64_t before = revision();

  // The decision's answer waits in its worker until the test lets it go, as it does when the
  // test ends early: the worker shares the gate.
  struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    void let_go() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      released.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->let_go(); }
  } open_at_end{gate};
  team().services.exchange = [gate](const TeamRequestJob& job) {
    TeamOutcome outcome = perform_team_request(job);
    if (std::holds_alternative<DecideIndicators>(job.request)) {
      std::unique_lock lock(gate->mutex);
      gate->released.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
    }
    return outcome;
  };
  const auto server_revision = [&] {
    auto list = answer_record<server::api::WorkflowList>(api("GET", "/api/workflows", admin));
    return list.workflows.empty() ? 0 : list.workflows[0].revision;
  };
  CollaborationState& live = team().collaboration;
  // Frames until a sync that started now has come back, the banner watched in each.
  const auto sync_once = [&] {
    const Clock::time_point from = harness_.frame().time;
    bool raised = false;
    for (int i = 0; i < 3000; ++i) {
      if (!live.sync_receiver && (!live.last_sync_started || *live.last_sync_started < from)) {
        live.last_sync_started.reset();
      }
      harness_.frame();
      raised = raised || team().workflow.revision_conflict || harness_.item("Reload revision");
      if (live.last_sync_started && *live.last_sync_started >= from &&
          live.feed.last_sync_succeeded &&
          *live.feed.last_sync_succeeded > *live.last_sync_started) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return raised;
  };

  click("Select visible");
  ASSERT_EQ(team().review.checked_ids.size(), 50'000u);
  click("Exclude");
  for (int i = 0; i < 6000 && server_revision() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_revision(), before + 1) << "the decision is stored";
  EXPECT_FALSE(sync_once()) << "the sync saw the member's own revision";
  EXPECT_FALSE(team().idle()) << "and the answer was still held";
  gate->let_go();
  settle();
  EXPECT_EQ(team().status_text, "Decisions saved to the shared team review.");
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(pending(), 0u);
  EXPECT_FALSE(sync_once());
  EXPECT_FALSE(team().workflow.revision_conflict);

  // Another member keeps one indicator again: that revision raises the banner.
  const std::string first = team().workflow.run_review.indicators.at(0).id;
  api("POST", "/api/workflows/wf/decisions", admin,
      Value::Object{{"expected_revision", Value::integer(before + 1)},
                    {"ids", Value::Array{first}},
                    {"reason", "Changed elsewhere"},
                    {"state", "keep"}});
  EXPECT_TRUE(sync_once());
  EXPECT_TRUE(team().workflow.revision_conflict);
  harness_.frames(2);
  EXPECT_TRUE(harness_.item("Reload revision"));
}

}  // namespace
}  // namespace tallyport::gui
