// The Team tab against the real `tallyport serve` on loopback: in the headless App, driven by
// clicks as an analyst would; and in the real window under Xvfb, where the views are captured
// as screenshots.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "base/http.h"
#include "base/json/writer.h"
#include "base/process.h"
#include "base/utf8.h"
#include "enrichment/fake_providers.h"
#include "gui/app_fixture.h"
#include "gui/focus/item_probe.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/fonts.h"
#include "gui/image.h"
#include "gui/team/accounts/connect_view.h"
#include "gui/team/accounts/connection.h"
#include "gui/team/accounts/members_view.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/presence_bar.h"
#include "gui/team/graph/graph_canvas.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/intel/intel_view.h"
#include "gui/team/investigations/shared_investigations.h"
#include "gui/team/publication/feeds_view.h"
#include "gui/team/review/verification.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_server_process.h"
#include "gui/team/team_view.h"
#include "gui/team/workflows/workflow_row.h"
#include "gui/window/event_loop.h"
#include "model/json_record.h"
#include "support/numbered_uuid.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// The first snapshots of the two-source workflow "wf", prepared at revision 1.
PrepareSnapshot first_snapshots() {
  return PrepareSnapshot{
      "wf",
      Value::Object{{"expected_revision", 1},
                    {"inputs", Value::Array{Value::Object{{"name", "notes"},
                                                          {"content", workflow::testing::kNotes},
                                                          {"format", "text"}},
                                            Value::Object{{"name", "feed"},
                                                          {"content", workflow::testing::kFeed},
                                                          {"format", "csv"}}}}}};
}

using base::json::Value;

class TeamViewsServerTest : public testing::AppTest {
 protected:
  TeamViewsServerTest() : server_(path("team")) {}

  App& start_team() {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    o.team_secrets = store_;
    App& app = harness_.start(std::move(o));
    app.for_testing().shell.view = ViewId::team;
    harness_.frames(2);
    return app;
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  void settle_team() { testing::settle_team_client(harness_, 6000); }
  // Items of the Team tab, unless a pop-up's window is named.
  void click(std::string_view label, std::string_view window = "##central") {
    EXPECT_TRUE(harness_.click_item(label, window)) << label;
  }
  // Clicks the `n`th item of the last frame with this label.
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
  void escape_popups() {
    harness_.key(keys::kEscape);
    harness_.frames(2);
  }
  std::vector<std::string> members() {
    std::vector<std::string> out;
    for (const server::api::TeamMember& u : team().members.users()) {
      out.push_back(u.name + ":" + u.role + (u.active() ? "" : ":revoked"));
    }
    return out;
  }

  // One exchange with the server's API beside the desktop's own client, so what the desktop
  // saved can be held against what the server answers.
  base::http::Response api(std::string method, const std::string& path, const std::string& token,
                           const Value& body = Value()) {
    auto client = base::http::Client::create({});
    EXPECT_TRUE(client.has_value());
    if (!client) return {};
    base::http::Request request;
    request.method = std::move(method);
    request.url = server_.url() + path;
    request.headers = {{"Authorization", "Bearer " + token}};
    if (!body.is_null()) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = base::json::to_compact(body);
    }
    auto answer = client->send(request);
    EXPECT_TRUE(answer.has_value()) << path;
    return answer ? std::move(*answer) : base::http::Response{};
  }
  Value api_json(std::string method, const std::string& path, const std::string& token,
                 const Value& body = Value()) {
    const base::http::Response answer = api(std::move(method), path, token, body);
    EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
    auto parsed = base::json::parse_json_value(answer.body);
    return parsed ? std::move(*parsed) : Value();
  }
  // Prepares "wf" at `revision` from `notes`, keeps every indicator and publishes the candidate;
  // answers the publication.
  Value publish_through_api(const std::string& token, std::int64_t revision,
                            const std::string& notes, const std::string& note) {
    const Value prepared = api_json(
        "POST", "/api/workflows/wf/prepare", token,
        Value::Object{
            {"expected_revision", Value::integer(revision)},
            {"inputs",
             Value::Array{Value::Object{{"name", "notes"}, {"content", notes}, {"format", "text"}},
                          Value::Object{{"name", "feed"},
                                        {"content", workflow::testing::kFeed},
                                        {"format", "csv"}}}}});
    Value ids = Value::Array{};
    if (const Value* all = json_path(prepared, {"run", "review", "indicators"});
        all != nullptr && all->is_array()) {
      for (const Value& indicator : all->as_array()) ids.push_back(json_text(indicator, "id"));
    }
    const Value decided =
        api_json("POST", "/api/workflows/wf/decisions", token,
                 Value::Object{{"expected_revision", Value::integer(revision + 1)},
                               {"ids", ids},
                               {"state", "keep"},
                               {"reason", "Seen in the capture"}});
    return api_json("POST", "/api/workflows/wf/publish", token,
                    Value::Object{{"expected_revision", Value::integer(revision + 2)},
                                  {"expected_digest", json_text(decided, "candidate_digest")},
                                  {"note", note}});
  }

  testing::TeamServerProcess server_;
  std::shared_ptr<testing::FakeSecretStore> store_ = std::make_shared<testing::FakeSecretStore>();
};

TEST_F(TeamViewsServerTest, SigninWorkflowsMembersAndAuditThroughTheTabIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  App& app = start_team();

  // The bootstrap token, remembered.
  app.for_testing().team_server_address = server_.url();
  team().session.access_token = admin;
  harness_.frames(2);
  click("Remember this sign-in on this computer");
  click("Connect to team");
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;
  EXPECT_EQ(testing::read_file(data_dir() / "team-signins.json").find(admin), std::string::npos);

  // A restart reconnects from the remembered row; Switch account keeps it, Sign out removes it.
  harness_.stop();
  start_team();
  ASSERT_EQ(team().session.saved_signins.size(), 1u);
  click("Connect");
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;
  switch_account(team());
  harness_.frames(2);
  EXPECT_FALSE(team().signed_in());
  click("Connect");
  settle_team();
  ASSERT_TRUE(team().signed_in());

  // A workflow from the setup form, then the practice workflow.
  WorkflowRowInput setup;
  setup.new_investigation = true;
  apply_workflow_row(team(), setup, {});
  harness_.frames(2);
  ASSERT_TRUE(team().workflow.setup);
  const std::string id = team().workflow.setup->id;
  // Its name field has the keyboard as it opens.
  harness_.type("Daily feed");
  harness_.frames(2);
  ASSERT_EQ(team().workflow.setup->name, "Daily feed");
  team().workflow.setup->format = "csv";
  settle_team();
  click("Create workflow");
  settle_team();
  EXPECT_FALSE(team().workflow.setup) << team().status_text;
  EXPECT_EQ(team().workflow.id, id);
  ASSERT_TRUE(team().workflow.detail.present) << team().status_text;
  EXPECT_EQ(team().workflow.detail.name, "Daily feed");
  settle_team();
  WorkflowRowInput practice;
  practice.practice = true;
  apply_workflow_row(team(), practice, {});
  settle_team();
  EXPECT_EQ(team().workflow.id, "training-synthetic") << team().status_text;
  EXPECT_EQ(team().workflow.listed().size(), 2u);

  // A member, their one-time credential, a new role and revocation, as the members view
  // asks for them.
  open_team_section(team(), TeamSection::people_and_access);
  settle_team();
  const MembersEffects effects{*dialogs_, [](const std::string&) {}};
  team().members.new_member_name = "Bo";
  MembersInput create;
  create.create = true;
  apply_members_input(team(), create, effects);
  settle_team();
  ASSERT_TRUE(team().members.issued_credential) << team().status_text;
  EXPECT_EQ(team().members.issued_credential->name, "Bo");
  EXPECT_EQ(members(), (std::vector<std::string>{"Administrator:admin", "Bo:reviewer"}));
  MembersInput done;
  done.done_with_credential = true;
  apply_members_input(team(), done, effects);
  const std::string bo = team().members.users().at(1).id;
  MembersInput manage;
  manage.manage_id = bo;
  manage.manage_role = "reviewer";
  apply_members_input(team(), manage, effects);
  team().members.selected_member_role = "publisher";
  MembersInput change;
  change.ask = MemberAction::Kind::change_role;
  change.confirm = true;
  apply_members_input(team(), change, effects);
  settle_team();
  EXPECT_EQ(members(), (std::vector<std::string>{"Administrator:admin", "Bo:publisher"}));
  apply_members_input(team(), manage, effects);
  MembersInput revoke;
  revoke.ask = MemberAction::Kind::revoke;
  revoke.confirm = true;
  apply_members_input(team(), revoke, effects);
  settle_team();
  EXPECT_EQ(members(), (std::vector<std::string>{"Administrator:admin", "Bo:publisher:revoked"}));

  // The audit of the whole team.
  open_team_section(team(), TeamSection::audit_history);
  settle_team();
  click("All team activity");
  settle_team();
  ASSERT_TRUE(team().feeds.audit.has_value()) << team().status_text;
  std::vector<std::string> actions;
  for (const server::api::AuditEvent& event : team().feeds.audit->events) {
    actions.push_back(event.action);
  }
  EXPECT_NE(std::find(actions.begin(), actions.end(), "user.create"), actions.end());
  EXPECT_TRUE(harness_.item("Load more events", "##central")->disabled);
}

// Two publications made through the API, then the desktop's feeds and releases: the history
// newest first, every feed downloadable, and a bundle and a feed saved with the server's bytes.
TEST_F(TeamViewsServerTest, PublishedReleasesAndFeedsDownloadThroughTheTabIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  start_team();
  connect_team(team(), server_.url(), admin, false);
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;

  auto config =
      base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
  ASSERT_OK(config);
  api_json("POST", "/api/workflows", admin, Value::Object{{"config", *config}});
  const Value first = publish_through_api(admin, 1, workflow::testing::kNotes, "Weekly drop");
  const Value second = publish_through_api(
      admin, 4, workflow::testing::kNotes + "Second stage from stage2.badcorp.net\n", "Follow-up");
  const std::string first_id = json_text(*json_member(first, "release"), "id");
  const std::string second_id = json_text(*json_member(second, "release"), "id");
  ASSERT_FALSE(first_id.empty());
  ASSERT_NE(first_id, second_id);

  // The detail's answer brings its own follow-up request.
  select_workflow(team(), "wf");
  for (int i = 0; i < 5 && (i == 0 || !team().idle()); ++i) settle_team();
  open_team_section(team(), TeamSection::feeds_and_releases);
  settle_team();
  std::vector<std::string> listed;
  if (team().feeds.releases) {
    for (const server::api::ReleaseSummary& release : team().feeds.releases->releases) {
      listed.push_back(release.id + "@" + std::to_string(release.revision));
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{second_id + "@7", first_id + "@4"}))
      << team().status_text;
  for (std::size_t i = 0; i < std::size(kFeedFormats); ++i) {
    std::optional<ProbedItem> download;
    std::size_t n = i;
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.shown() == "Download" && item.window.starts_with("##central") && n-- == 0) {
        download = item;
        break;
      }
    }
    ASSERT_TRUE(download) << kFeedFormats[i].format;
    EXPECT_FALSE(download->disabled) << kFeedFormats[i].format;
  }

  const FeedsEffects effects{*dialogs_, [](const std::string&) {}};
  dialogs_->answers.push_back(path("first.zip"));
  FeedsInput bundle;
  bundle.download_release = first_id;
  apply_feeds_input(team(), bundle, effects);
  settle_team();
  EXPECT_EQ(team().status_text, "Release saved to " + base::path_text(path("first.zip")));
  const base::http::Response served =
      api("GET", "/api/workflows/wf/releases/" + first_id + "/bundle", admin);
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(served.body.starts_with("PK"));
  EXPECT_EQ(testing::read_file(path("first.zip")), served.body);

  dialogs_->answers.push_back(path("feed.csv"));
  FeedsInput feed;
  feed.download_feed = 1;  // CSV
  apply_feeds_input(team(), feed, effects);
  settle_team();
  EXPECT_EQ(team().status_text, "Approved feed saved to " + base::path_text(path("feed.csv")));
  const base::http::Response csv = api("GET", "/api/workflows/wf/feed/csv", admin);
  EXPECT_EQ(csv.status, 200);
  EXPECT_NE(csv.body.find("stage2.badcorp.net"), std::string::npos) << csv.body;
  EXPECT_EQ(testing::read_file(path("feed.csv")), csv.body);
}

// The local review shared as a team investigation: saved, listed and loaded back from the
// real server; a save at a revision another member has moved past shows the conflict banner.
TEST_F(TeamViewsServerTest, ASharedInvestigationIsSavedLoadedAndAStaleSaveConflictsIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
  AppOptions o = options(testing::analysed("Shared", "beacon to 198.51.100.7\n"));
  o.team_secrets = store_;
  App& app = harness_.start(std::move(o));
  app.for_testing().shell.view = ViewId::team;
  harness_.frames(2);
  connect_team(team(), server_.url(), admin, false);
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;
  ASSERT_TRUE(app.for_testing().work.review);
  const std::string id = app.for_testing().work.review->id;

  click("Share local review…");
  click("Save team draft");
  settle_team();
  EXPECT_EQ(team().status_text, "Team investigation saved at revision 1.");
  EXPECT_EQ(app.for_testing().team.investigations.team_binding,
            (ReviewBinding{server_.url(), id, 1}));
  const Value listed = api_json("GET", "/api/investigations", admin);
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(json_text(listed.as_array()[0], "id"), id);

  // The list in the desktop, and the investigation loaded from it.
  click("Browse team reviews");
  settle_team();
  ASSERT_TRUE(team().investigations.list.has_value()) << team().status_text;
  EXPECT_EQ(team().investigations.list->size(), 1u);
  SharedInvestigationsInput open;
  open.open = id;
  std::optional<SharedSaveConfirmation> none;
  apply_shared_investigations(team(), WorkbenchFacts{}, open, none);
  settle_team();
  EXPECT_EQ(app.for_testing().work.review->id, id) << team().status_text;
  EXPECT_EQ(app.for_testing().team.investigations.team_binding,
            (ReviewBinding{server_.url(), id, 1}))
      << team().status_text;

  // Another member saves revision 2 from the stored text; the desktop's save at 1 conflicts.
  const Value stored = api_json("GET", "/api/investigations/" + id, admin);
  ASSERT_NE(json_member(stored, "review"), nullptr);
  api_json("POST", "/api/investigations", admin,
           Value::Object{{"expected_revision", Value::integer(1)},
                         {"review", *json_member(stored, "review")},
                         {"submit_for_review", false}});
  app.for_testing().shell.view = ViewId::team;
  harness_.frames(2);
  click("Save team revision…");
  click("Save team draft");
  settle_team();
  EXPECT_TRUE(team().workflow.revision_conflict) << team().status_text;
  EXPECT_NE(team().status_text.find("[revision_conflict]"), std::string::npos)
      << team().status_text;
  EXPECT_TRUE(harness_.item("Reload revision"));
}

// A published workflow's relationship graph as the live sync brings it: filtered to one kind,
// a node picked on the canvas with its details, and the jump from it to its discussion.
TEST_F(TeamViewsServerTest, TheGraphFilteredSelectedAndDiscussedThroughTheTabIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  App& app = start_team();
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
  connect_team(team(), server_.url(), admin, false);
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;
  auto config =
      base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
  ASSERT_OK(config);
  api_json("POST", "/api/workflows", admin, Value::Object{{"config", *config}});
  publish_through_api(admin, 1, workflow::testing::kNotes, "Weekly drop");

  select_workflow(team(), "wf");
  for (int i = 0; i < 5 && (i == 0 || !team().idle()); ++i) settle_team();
  click("Relationships");
  const GraphModel& graph = team().collaboration.graph;
  for (int i = 0; i < 3000 && (graph.loading || graph.document.nodes.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    harness_.frame();
  }
  ASSERT_FALSE(graph.document.nodes.empty()) << graph.graph_error;
  harness_.frames(3);
  std::set<std::string> kinds;
  for (const auto& node : graph.document.nodes) kinds.insert(node.kind);
  EXPECT_TRUE(kinds.contains("workflow") && kinds.contains("source") && kinds.contains("ioc") &&
              kinds.contains("member"));

  // Only the domains remain of the indicators.
  click("##graph_type");
  ASSERT_TRUE(harness_.click_item("domain", "##Combo"));
  harness_.frames(2);
  std::vector<const model::graph::Node*> shown;
  for (const auto& node : graph.document.nodes) {
    if (node.kind == "ioc" && graph_node_visible(graph, node)) shown.push_back(&node);
    if (node.kind == "ioc" && node.indicator_kind != "domain") {
      EXPECT_FALSE(graph_node_visible(graph, node)) << node.label;
    }
  }
  ASSERT_FALSE(shown.empty());

  // A click on the first domain's circle selects it; its details offer the discussion.
  const model::graph::Node& picked = *shown.front();
  const std::optional<ProbedItem> canvas = harness_.item("##graph_canvas", "##central");
  ASSERT_TRUE(canvas);
  const GraphPoint at = graph.positions.at(picked.id);
  const ImVec2 centre = canvas->centre();
  const ImVec2 screen(at.x * graph.zoom + centre.x + graph.pan.x,
                      at.y * graph.zoom + centre.y + graph.pan.y);
  ImGui::GetIO().MousePos = screen;
  harness_.frame();
  harness_.click(screen);
  harness_.frames(3);
  ASSERT_EQ(graph.selected_node, picked.id);
  EXPECT_TRUE(harness_.item("Relationships (" + std::to_string([&] {
                              std::size_t n = 0;
                              for (const auto& e : graph.document.edges) {
                                n += e.source == picked.id || e.target == picked.id ? 1 : 0;
                              }
                              return n;
                            }()) +
                            ")###graph_relationships"));
  std::optional<ProbedItem> discuss = harness_.item("Discuss this IOC in workflow chat");
  if (!discuss) discuss = harness_.item("Discuss this IOC");
  ASSERT_TRUE(discuss);
  ImGui::GetIO().MousePos = discuss->centre();
  harness_.frame();
  harness_.click(discuss->centre());
  harness_.frames(3);
  EXPECT_EQ(team().current_section, TeamSection::messages);
  EXPECT_EQ(app.for_testing().shell.view, ViewId::team) << "the chat is the Team tab's section";
  EXPECT_FALSE(team().collaboration.team_room_selected);
  EXPECT_EQ(team().collaboration.room_drafts["wf"].attached_indicator_id, picked.indicator_id);
}

// The chat is the Team tab's Messages section, under the presence bar: a message's indicator
// link opens the review on that indicator, and a stopped server shows in the bar as
// "○ Connecting" with the live error within five seconds.
TEST_F(TeamViewsServerTest,
       TheChatUnderThePresenceBarLeadsToTheReviewAndShowsALostServerIntegration) {
  App& app = start_team();
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 840.0f);
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  connect_team(team(), server_.url(), admin, false);
  settle_team();
  auto config =
      base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
  team_request(team(), CreateWorkflow{Value::Object{{"config", *config}}});
  settle_team();
  team_request(team(), first_snapshots());
  settle_team();
  const std::string c2 =
      workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  ASSERT_TRUE(team().review.index.has(c2)) << team().status_text;

  // A message of the workflow's room about that indicator.
  click("Messages");
  team().collaboration.team_room_selected = false;
  settle_team();
  ChatDraft& draft = room_draft(team(), "wf");
  draft.body = "Block this one?";
  draft.attached_indicator_id = c2;
  send_chat_draft(team(), draft, "wf", true, true, true);
  settle_team();
  harness_.frames(3);
  EXPECT_EQ(app.for_testing().shell.view, ViewId::team);
  const std::optional<ProbedItem> teammates =
      harness_.item("Teammates (0)###presence_teammates", "##central");
  const std::optional<ProbedItem> room = harness_.item("Notifications", "##central");
  const std::optional<ProbedItem> link =
      harness_.item("domain · c2.badcorp.net", "##central/chat_history_viewport");
  ASSERT_TRUE(teammates && room && link);
  EXPECT_LT(teammates->max.y, room->min.y) << "the presence bar stands above the chat";
  EXPECT_EQ(live_status_label(team().collaboration.feed), "● Live · 2s");

  // The link lands on the review with the indicator selected and in view.
  ImGui::GetIO().MousePos = link->centre();
  harness_.frame();
  harness_.click(link->centre());
  harness_.frames(3);
  EXPECT_EQ(team().current_section, TeamSection::investigations);
  EXPECT_EQ(team().review.focused_id, c2);
  EXPECT_FALSE(team().review.pending_only);
  harness_.frames(2);
  EXPECT_TRUE(harness_.item("domain · c2.badcorp.net###intel_indicator", "##central") ||
              harness_.item("Show relationships", "##central"))
      << "the focused indicator's panel shows";
  bool row_in_view = false;
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.shown() == "c2.badcorp.net" &&
        item.window.find("team_review_rows") != std::string::npos) {
      row_in_view = true;
    }
  }
  EXPECT_TRUE(row_in_view) << "the focused row is in the table's view";

  // The server goes away: the bar says so within five seconds of the frames' clock.
  click("Messages");
  harness_.frames(2);
  server_.stop();
  const Clock::time_point stopped = harness_.frame().time;
  Clock::time_point seen = stopped;
  for (int i = 0; i < 400; ++i) {
    const LiveFeed& feed = team().collaboration.feed;
    if (live_status_label(feed) == "○ Connecting" && !feed.live_error.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = harness_.frame().time;
  }
  EXPECT_EQ(live_status_label(team().collaboration.feed), "○ Connecting");
  EXPECT_FALSE(team().collaboration.feed.live_error.empty());
  EXPECT_LE(seen - stopped, std::chrono::seconds(5));
  EXPECT_TRUE(harness_.item("Notifications", "##central")) << "the chat stays";
}

// One's own message edited in the window while another session of the same member edits it
// through the API: the window, closed by Escape and opened again, keeps the kept text on the
// version it was begun on, so the conflict stays shown and Save refused; a save of that text
// is refused by the server's version check, and the newer text is loaded only by Cancel.
TEST_F(TeamViewsServerTest,
       AnEditKeptByEscapeStaysOnItsVersionAndIsNeverSavedOverANewerIntegration) {
  start_team();
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 840.0f);
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  connect_team(team(), server_.url(), admin, false);
  settle_team();
  click("Messages");
  team().collaboration.team_room_selected = true;
  settle_team();
  ChatDraft& draft = room_draft(team(), "");
  draft.body = "Block the domain?";
  send_chat_draft(team(), draft, "", true, true, true);
  settle_team();
  LiveFeed& feed = team().collaboration.feed;
  const auto stored = std::ranges::find_if(
      feed.messages, [](const auto& message) { return message.body == "Block the domain?"; });
  ASSERT_NE(stored, feed.messages.end());
  const std::int64_t id = stored->id;
  const std::string path = fmt::format("/api/chat/messages/{}", id);
  const auto save_enabled = [&] {
    const std::optional<ProbedItem> save = harness_.item("Save changes", "Edit your message");
    return save && !save->disabled;
  };

  click("Edit", "##central/chat_history_viewport");
  ASSERT_TRUE(feed.message_edit);
  harness_.type(" Today.");
  harness_.frames(2);
  EXPECT_TRUE(save_enabled());
  api_json("PUT", path, admin,
           Value::Object{{"body", "Block the domain now."}, {"expected_edit_version", 0}});
  for (int i = 0; i < 2000 && !feed.message_edit->changed_meanwhile; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    harness_.frame();
  }
  ASSERT_TRUE(feed.message_edit->changed_meanwhile);
  harness_.frames(2);
  EXPECT_FALSE(save_enabled());

  // Escape keeps the text; Edit again shows it with the conflict, Save still refused.
  harness_.key(keys::kEscape);
  harness_.frames(2);
  ASSERT_FALSE(feed.message_edit);
  click("Edit", "##central/chat_history_viewport");
  ASSERT_TRUE(feed.message_edit);
  EXPECT_EQ(feed.message_edit->text, "Block the domain? Today.");
  EXPECT_EQ(feed.message_edit->edit_version, 0);
  EXPECT_TRUE(feed.message_edit->changed_meanwhile);
  EXPECT_FALSE(save_enabled());

  // Sent all the same, the kept text is refused by the server as edited meanwhile.
  request_message_edit(team(), id, *feed.message_edit->edit_version, feed.message_edit->text);
  settle_team();
  EXPECT_EQ(team().status_text,
            "HTTP 409 Conflict: [message_edit_conflict] This message was edited elsewhere. "
            "Reload it before editing again.");
  ASSERT_TRUE(feed.message_edit);
  EXPECT_TRUE(feed.message_edit->changed_meanwhile);
  const Value listed = api_json("GET", "/api/chat/messages?limit=5", admin);
  const Value* messages = json_member(listed, "messages");
  ASSERT_TRUE(messages != nullptr && messages->is_array() && !messages->as_array().empty());
  EXPECT_EQ(json_text(messages->as_array().back(), "body"), "Block the domain now.");

  // Cancel lets the kept text go: opened again, the window holds the newer text and saves it.
  click("Cancel", "Edit your message");
  ASSERT_FALSE(feed.message_edit);
  click("Edit", "##central/chat_history_viewport");
  ASSERT_TRUE(feed.message_edit);
  EXPECT_EQ(feed.message_edit->text, "Block the domain now.");
  EXPECT_FALSE(feed.message_edit->changed_meanwhile);
  EXPECT_TRUE(save_enabled());
}

// A lookup started from the Intelligence section against a server whose providers are a fake on
// loopback: the section follows the running job until its report arrives and shows it.
TEST_F(TeamViewsServerTest, AnIntelLookupAgainstFakeProvidersThroughTheTabIntegration) {
  const std::filesystem::path program = TALLYPORT_BINARY_DIR "/tallyport-fake-providers";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "this tree builds no fake providers";
  enrichment::testing::FakeProviders fakes;
  fakes.server.route("GET", "/api/v3/domains/c2.badcorp.net",
                     tallyport::testing::ScriptedReply(200, R"({"data":{"attributes":{}}})"));
  const std::filesystem::path ca = path("ca.pem");
  std::ofstream(ca) << fakes.ca.certificate_pem();
  testing::TeamServerProcess intel_server(
      path("intel-team"), program.string(),
      {std::to_string(fakes.server.port()), ca.string(), "vt-key"});
  const std::string admin = intel_server.admin_token();
  ASSERT_FALSE(admin.empty());
  start_team();
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
  connect_team(team(), intel_server.url(), admin, false);
  settle_team();
  ASSERT_TRUE(team().signed_in()) << team().status_text;
  team_request(
      team(),
      CreateWorkflow{Value::Object{{"config", *base::json::parse_json_value(model::to_compact(
                                                  workflow::testing::two_source_config()))}}});
  settle_team();
  select_workflow(team(), "wf");
  settle_team();
  team_request(team(), first_snapshots());
  for (int i = 0; i < 5 && (i == 0 || !team().idle()); ++i) settle_team();
  const std::string c2 =
      workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  ASSERT_TRUE(team().review.index.has(c2)) << team().status_text;
  team().review.focused_id = c2;

  click("Intelligence");
  settle_team();
  ASSERT_FALSE(team().intel.providers().empty()) << team().status_text;
  EXPECT_TRUE(harness_.item("Run intel report", "##central")->disabled);
  click("I authorize sharing these public indicators with the external reputation providers");
  click("Run intel report");
  settle_team();
  // The section asks again every 2 s of its clock while the job runs.
  auto status = [&] {
    return team().intel.job() != nullptr ? team().intel.job()->status : std::string();
  };
  for (int i = 0; i < 300 && status() == "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    harness_.advance(std::chrono::milliseconds(2100));
    settle_team();
  }
  EXPECT_EQ(status(), "succeeded") << team().status_text;
  EXPECT_EQ(fakes.hits(), 1);
  EXPECT_FALSE(team().intel.consent_selected);
  ASSERT_TRUE(team().intel.job() != nullptr && team().intel.job()->report.has_value());
  ASSERT_EQ(team().intel.job()->report->indicators.size(), 1u);
  harness_.frames(2);
  EXPECT_TRUE(harness_.item("domain · c2.badcorp.net###intel_indicator", "##central"));
}

// The window under Xvfb: one App, a script of steps against the real server, and a screenshot
// of each step once the team client has settled.
constexpr const char* kWindowChild = "TALLYPORT_TEAM_WINDOW_CHILD";

class ScriptedTeamClient final : public window::FrameClient {
 public:
  // A step: what it does, and (when given) what must hold before its screenshot is taken, such
  // as an answer that comes with the live sync rather than with a request.
  struct Step {
    std::string name;
    std::function<void(App&)> act;
    std::function<bool(App&)> ready;
  };
  // A screenshot, with `check`, of the first frame in which `shown` holds, whatever step runs.
  struct FirstShown {
    std::string name;
    std::function<bool(App&)> shown;
    std::function<void(App&)> check;
    bool seen = false;
  };
  // `probe` learns each frame's items, so that steps can click them with xdotool. Every frame's
  // replacement marks are counted in `marked` by the step that runs.
  ScriptedTeamClient(const CreationContext& context, AppOptions options, std::vector<Step> steps,
                     std::vector<FirstShown> first_shown, std::filesystem::path out,
                     ItemProbe& probe, std::map<std::string, std::size_t>& marked)
      : app_(context, icon(), std::move(options)),
        steps_(std::move(steps)),
        first_shown_(std::move(first_shown)),
        out_(std::move(out)),
        probe_(probe),
        marked_(marked) {
    app_.for_testing().shell.view = ViewId::team;
    probe_.attach();
  }
  ~ScriptedTeamClient() override { probe_.detach(); }
  ScriptedTeamClient(const ScriptedTeamClient&) = delete;
  ScriptedTeamClient& operator=(const ScriptedTeamClient&) = delete;
  void update(Frame& frame) override {
    app_.update(frame);
    probe_.end_frame();
    frame.request_repaint_after(std::chrono::milliseconds(30));
    ++frames_;
    // No frame draws a text before the atlas has its letters: none waits for the atlas here.
    if (const std::size_t marks = testing::replacement_marks_drawn(); marks > 0) {
      marked_[next_ == 0 ? "start" : steps_[next_ - 1].name] += marks;
    }
    std::optional<RgbaImage> image = frame.take_screenshot();
    if (image) {
      for (const std::string& name : std::exchange(shots_, {})) {
        EXPECT_OK(write_png(out_ / (name + ".png"), *image));
      }
    }
    for (FirstShown& first : first_shown_) {
      if (first.seen || !first.shown(app_)) continue;
      first.seen = true;
      {
        SCOPED_TRACE("first frame " + first.name);
        first.check(app_);
      }
      shots_.push_back(first.name);
      frame.request_screenshot();
    }
    if (image && waiting_) {
      waiting_ = false;
      return;
    }
    const TeamState& team = app_.for_testing().team;
    bool settled = team.idle() && !team.workflow.refresh_list;
    if (settled && shoot_ && steps_[next_ - 1].ready) {
      const Step& step = steps_[next_ - 1];
      SCOPED_TRACE("step " + step.name);
      settled = step.ready(app_);
      // At most about thirty seconds for what the step waits for; its screenshot then shows
      // what came instead.
      if (!settled && frames_ > settle_at_ + 1000) {
        ADD_FAILURE() << "step " << step.name << ": what it waits for did not come";
        settled = true;
      }
    }
    if (waiting_ || !settled || frames_ < settle_at_) return;
    if (shoot_) {
      frame.request_screenshot();
      shots_.push_back(steps_[next_ - 1].name);
      shoot_ = false;
      waiting_ = true;
      return;
    }
    if (next_ == steps_.size()) {
      for (const FirstShown& first : first_shown_) EXPECT_TRUE(first.seen) << first.name;
      frame.close();
      return;
    }
    {
      SCOPED_TRACE("step " + steps_[next_].name);
      steps_[next_++].act(app_);
    }
    settle_at_ = frames_ + 20;
    shoot_ = true;
  }

 private:
  static const RgbaImage& icon() {
    static const RgbaImage image{1, 1, {255, 255, 255, 255}};
    return image;
  }
  App app_;
  std::vector<Step> steps_;
  std::vector<FirstShown> first_shown_;
  std::vector<std::string> shots_;  // the names of the screenshot asked for
  std::filesystem::path out_;
  std::size_t next_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t settle_at_ = 10;
  bool shoot_ = false;
  bool waiting_ = false;
  ItemProbe& probe_;
  std::map<std::string, std::size_t>& marked_;
};

// Runs `commands` of xdotool on the Tallyport window (`$w`) once it has the keyboard.
base::ChildProcess xdotool(const std::string& commands) {
  auto child =
      base::ChildProcess::spawn("sh",
                                {"-c",
                                 "w=$(xdotool search --sync --name '^Tallyport$' | head -n 1); "
                                 "xdotool windowfocus --sync \"$w\"; " +
                                     commands},
                                {});
  EXPECT_OK(child);
  return std::move(*child);
}

// The xdotool commands of a click at the centre of the item labelled `label` in the last frame.
std::string click_item(const ItemProbe& probe, std::string_view label, std::string_view window) {
  const std::optional<ProbedItem> item = probe.find(label, window);
  EXPECT_TRUE(item.has_value()) << label;
  const ImVec2 at = item ? item->centre() : ImVec2();
  return fmt::format("xdotool mousemove --window \"$w\" {} {} click 1", static_cast<int>(at.x),
                     static_cast<int>(at.y));
}

// The characters of `text` that any style of the window's atlas draws as its replacement mark.
std::u32string undrawn(std::string_view text) {
  const auto* atlas = static_cast<const FontAtlas*>(ImGui::GetIO().UserData);
  if (atlas == nullptr) return U"(no atlas)";
  const Fonts& fonts = atlas->fonts();
  std::u32string missing;
  for (const ImFont* font : {fonts.body, fonts.strong, fonts.heading, fonts.small}) {
    missing += testing::replaced_characters(font, text);
  }
  return missing;
}

// A live session of `token`'s member in the workflow "wf", as their own desktop keeps it.
void join_presence(const std::string& url, const std::string& token, unsigned session) {
  TeamRequestJob sync;
  sync.method = "POST";
  sync.url = url + "/api/collaboration/sync";
  sync.token = token;
  sync.body = Value::Object{{"session_id", tallyport::testing::numbered_uuid(session)},
                            {"workflow_id", "wf"},
                            {"view", "review"}};
  const TeamOutcome answer = perform_team_request(sync);
  EXPECT_TRUE(std::holds_alternative<Value>(answer))
      << team_failure_text(std::get<TeamFailure>(answer));
}

std::filesystem::path screenshot_dir() {
  return std::filesystem::path(TALLYPORT_BINARY_DIR) / "test-output" / "team-window";
}

// The options of an App of the real window over a data directory at `data`, past its
// walkthrough; none when the store does not open.
std::optional<AppOptions> window_options(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  std::ofstream(data / kWalkthroughMarker) << "seen\n";
  auto store = service::open_store(data);
  EXPECT_OK(store);
  if (!store) return std::nullopt;
  return AppOptions{
      .store = std::move(*store),
      .validation = &testing::test_engine(),
      .file_dialogs = std::make_shared<testing::FakeFileDialogs>(),
      .update_checker = [] { return updates::UpdateResult(base::Error("No update feed")); },
      .clock = &base::system_clock(),
      .team_secrets = std::make_shared<testing::FakeSecretStore>()};
}

// The steps of `parts`, one part after another.
std::vector<ScriptedTeamClient::Step> joined(
    std::vector<std::vector<ScriptedTeamClient::Step>> parts) {
  std::vector<ScriptedTeamClient::Step> all;
  for (std::vector<ScriptedTeamClient::Step>& part : parts) {
    for (ScriptedTeamClient::Step& step : part) all.push_back(std::move(step));
  }
  return all;
}

// Signed in to the server at `url` with `token`, the sign-in kept.
ScriptedTeamClient::Step signed_in_step(std::string name, const std::string& url,
                                        const std::string& token) {
  return {std::move(name), [&url, &token](App& app) {
            app.for_testing().team_server_address = url;
            connect_team(app.for_testing().team, url, token, true);
          }};
}

// The two-source workflow "wf" created.
ScriptedTeamClient::Step workflow_created_step(std::string name) {
  return {
      std::move(name), [](App& app) {
        auto config =
            base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
        team_request(app.for_testing().team, CreateWorkflow{Value::Object{{"config", *config}}});
      }};
}

// Every indicator of the open workflow's review kept.
ScriptedTeamClient::Step all_kept_step(std::string name) {
  return {std::move(name), [](App& app) {
            TeamState& team = app.for_testing().team;
            std::vector<std::string> ids;
            for (const auto& [id, row] : team.review.index.rows) ids.push_back(id);
            team_request(team, DecideIndicators{
                                   "wf", testing::decision_body(
                                             team.workflow.detail.revision_or_zero(), ids,
                                             model::DecisionState::keep, "Seen in the capture")});
          }};
}

// The team section scrolled to its end, where a control below the view lies.
void scroll_section_to_end() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).starts_with("##central/##team_section_scroll")) {
      ImGui::SetScrollY(window, window->ScrollMax.y);
    }
  }
}

// Whether the live messages hold one whose body is `body`.
bool holds_message_body(App& app, const std::string& body) {
  for (const server::api::ChatMessage& held : app.for_testing().team.collaboration.feed.messages) {
    if (held.body == body) return true;
  }
  return false;
}

// The keyboard focus as the window's steps wait for it.
class KeyFocus {
 public:
  explicit KeyFocus(const ItemProbe& probe) : probe_(probe) {}
  // Whether the keyboard focus has been drawn on `id` for the frames before the screenshot's.
  bool drawn_on(ImGuiID id) {
    const KeyboardFocus* keyboard = KeyboardFocus::current();
    const bool drawn =
        id != 0 && keyboard != nullptr && keyboard->focused() == id && !GImGui->NavDisableHighlight;
    frames = drawn ? frames + 1 : 0;
    return frames > 2;
  }
  // The focus taken to `label` (in `window`) by the view's own call, before keys go on from
  // it; false until it holds there.
  bool taken_to(std::string_view label, std::string_view window) const {
    const std::optional<ProbedItem> item = probe_.find(label, window);
    return item && taken_to(item->id);
  }
  static bool taken_to(ImGuiID id) {
    KeyboardFocus* keyboard = KeyboardFocus::current();
    if (keyboard == nullptr) return false;
    if (keyboard->focused() == id) return true;
    keyboard->focus_control(id);
    return false;
  }

  int frames = 0;  // the frames it has been drawn on the control in a row

 private:
  const ItemProbe& probe_;
};

// The script of the window under Xvfb against the real server: what its steps share (the
// members' tokens, the probe of the items drawn, the xdotool drivers, the texts typed), the
// steps in the order they run, grouped by what they show, and the first frames that must show
// each text drawn whole. Every step and check runs under its name, so that a failure names it.
class TeamWindowScript {
 public:
  TeamWindowScript(testing::TeamServerProcess& team_server, std::string admin_token)
      : server(team_server), url(team_server.url()), admin(std::move(admin_token)) {
    for (int i = 0; i < 10'001; ++i) pasted += i % 3 == 0 ? "é" : "x";
  }

  std::vector<ScriptedTeamClient::Step> steps() {
    return joined({signin_steps(), member_steps(), publication_steps(), chat_steps(),
                   graph_and_audit_steps(), composer_steps(), outage_steps()});
  }

  std::vector<ScriptedTeamClient::FirstShown> first_frames() {
    return {
        {"06a-first-frame-member-in-chinese",
         [&](App& app) {
           return section_is(app, TeamSection::people_and_access) && member_listed(app, "王小明");
         },
         [&](App&) { EXPECT_EQ(undrawn("王小明"), U""); }},
        {"06b-first-frame-member-in-arabic",
         [&](App& app) {
           return section_is(app, TeamSection::people_and_access) &&
                  member_listed(app, "أحمد Ahmed");
         },
         [&](App&) { EXPECT_EQ(undrawn("أحمد Ahmed"), U""); }},
        {"06c-first-frame-teammates-in-every-script",
         [](App& app) {
           return presence_teammates(app.for_testing().team.collaboration.feed.presence,
                                     identity_user(app.for_testing().team).id)
                      .size() == 2;
         },
         [&](App&) {
           for (const std::string& name : script_names) EXPECT_EQ(undrawn(name), U"") << name;
         }},
        {"15a-first-frame-chat-in-every-script",
         [&](App& app) {
           for (const server::api::ChatMessage& held :
                app.for_testing().team.collaboration.feed.messages) {
             if (held.body == second_message) return true;
           }
           return false;
         },
         [&](App&) { EXPECT_EQ(undrawn_letters(second_message), U""); }},
        {"18a-first-frame-typed-in-chinese",
         // The third letter, new again: an empty box shows its hint in the frame of the first.
         [&](App& app) {
           return app.for_testing().team.collaboration.room_drafts[""].body.starts_with("谢谢你");
         },
         [&](App& app) {
           EXPECT_EQ(undrawn(app.for_testing().team.collaboration.room_drafts[""].body), U"");
         }},
        {"18b-first-frame-pasted-in-japanese",
         [&](App& app) {
           return app.for_testing().team.collaboration.room_drafts[""].body.ends_with(
               pasted_japanese);
         },
         [&](App& app) {
           EXPECT_EQ(undrawn(app.for_testing().team.collaboration.room_drafts[""].body), U"");
         }},
    };
  }

  ItemProbe probe;

 private:
  // The sign-in, the workflow and the Team tab by keys.
  std::vector<ScriptedTeamClient::Step> signin_steps() {
    return {
        signed_in_step("01-signed-in", url, admin),
        {"02-connection", [](App& app) { switch_account(app.for_testing().team); }},
        {"03-reconnected",
         [](App& app) {
           connect_saved_signin(app.for_testing().team, 0, app.for_testing().team_server_address);
         }},
        workflow_created_step("04-workflow-created"),
        {"05-team-tab-with-workflow",
         [](App& app) { team_request(app.for_testing().team, first_snapshots()); }},
        // Without a mouse: from the search field, two Tabs put the focus, drawn, on a button.
        {"05a-keyboard-focus-on-a-button",
         [&](App&) {
           drivers.push_back(xdotool(click_item(probe, "##team_review_search", "##central") +
                                     "; sleep 0.5; xdotool key Tab; sleep 0.3; xdotool key Tab"));
         },
         [&](App&) {
           const std::optional<ProbedItem> button = probe.find("Clear selection", "##central");
           return button && GImGui->NavId == button->id && !GImGui->NavDisableHighlight;
         }},
    };
  }

  // People & access: members named in other scripts and as markup, their presence, a credential.
  std::vector<ScriptedTeamClient::Step> member_steps() {
    return {
        {"06-members",
         [](App& app) {
           open_team_section(app.for_testing().team, TeamSection::people_and_access);
         }},
        // Members named in other scripts, drawn in their own letters from the first frame on.
        {"06a-member-in-chinese",
         [](App& app) {
           team_request(app.for_testing().team, CreateMember{"王小明", "viewer"});
         }},
        {"06b-members-in-every-script",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           script_tokens.push_back(team.members.issued_credential->token);
           team.members.issued_credential.reset();
           team_request(team, CreateMember{"أحمد Ahmed", "viewer"});
         }},
        // Both open the workflow from desktops of their own; the presence bar counts them.
        {"06c-teammates-in-every-script",
         [&](App& app) {
           names_drawn(app);
           TeamState& team = app.for_testing().team;
           script_tokens.push_back(team.members.issued_credential->token);
           team.members.issued_credential.reset();
           for (std::size_t i = 0; i < script_tokens.size(); ++i) {
             join_presence(url, script_tokens[i], static_cast<unsigned>(i + 1));
           }
         },
         [](App& app) {
           return presence_teammates(app.for_testing().team.collaboration.feed.presence,
                                     identity_user(app.for_testing().team).id)
                      .size() == 2;
         }},
        // Their rows, clicked open.
        {"06d-presence-rows-in-every-script",
         [&](App&) {
           drivers.push_back(
               xdotool(click_item(probe, "Teammates (2)###presence_teammates", "##central")));
         },
         rows_open},
        {"06e-member-named-as-markup",
         [&](App& app) {
           EXPECT_TRUE(rows_open(app));
           names_drawn(app);
           ImGui::ClosePopupToLevel(0, true);
           team_request(app.for_testing().team, CreateMember{markup_name, "viewer"});
         }},
        {"07-members-credential",
         [](App& app) {
           app.for_testing().team.members.issued_credential.reset();
           team_request(app.for_testing().team, CreateMember{"Bo", "reviewer"});
         }},
    };
  }

  // The reviewer decides and asks for publication; the administrator verifies, approves and sees
  // the release history.
  std::vector<ScriptedTeamClient::Step> publication_steps() {
    return {
        // The reviewer decides and asks for publication.
        {"08-reviewer-signed-in",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           reviewer_token = team.members.issued_credential->token;
           team.members.issued_credential.reset();
           connect_team(team, url, reviewer_token, false);
         }},
        all_kept_step("09-decided"),
        {"10-publication-requested",
         [&](App& app) {
           team_request(
               app.for_testing().team,
               SubmitForApproval{"wf", testing::publish_body(revision(app), candidate(app),
                                                             "Ready for the weekly drop")});
         }},
        // The administrator verifies the reviewer's decisions and approves the request.
        {"11-publisher-signed-in",
         [](App& app) {
           connect_saved_signin(app.for_testing().team, 0, app.for_testing().team_server_address);
         }},
        {"12-verified",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           const IdSet eligible = verification_selection(team);
           server::api::VerifyRequest body;
           body.expected_revision = revision(app);
           body.expected_digest = candidate(app);
           body.ids.assign(eligible.begin(), eligible.end());
           body.note = "Checked against the capture";
           team_request(team, VerifyDecisions{"wf", std::move(body)});
         }},
        // The approval's answer opens the release history.
        {"13-approved",
         [&](App& app) {
           const auto& request = app.for_testing().team.workflow.detail.publication_request;
           team_request(app.for_testing().team,
                        ApprovePublication{
                            "wf", request ? request->id : "",
                            testing::publish_body(revision(app), candidate(app), "Weekly drop")});
         }},
        // The release history lies under the feed rows: the section scrolled to its end.
        {"14-release-history-below",
         [](App&) {
           for (ImGuiWindow* window : GImGui->Windows) {
             if (std::string_view(window->Name).starts_with("##central") &&
                 window->ScrollMax.y > 0) {
               ImGui::SetScrollY(window, window->ScrollMax.y);
             }
           }
         }},
    };
  }

  // Messages: sent, typed with a mention, pasted long, and one about an indicator whose link opens
  // the review.
  std::vector<ScriptedTeamClient::Step> chat_steps() {
    return {
        {"15-chat-message",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           open_team_section(team, TeamSection::messages);
           ChatDraft& draft = room_draft(team, "");
           draft.body = message;
           send_chat_draft(team, draft, "", true, true, true);
         },
         holds_message(message)},
        // The next message goes into the composer as if typed: typed letters reach the box only
        // once the atlas has them (the window's input waits for it), so they are asked for first.
        {"15-letters-of-the-next-message",
         [&](App&) { second_message_glyphs = want_glyphs(second_message); },
         [&](App&) { return glyphs_drawn(second_message_glyphs); }},
        // Lines of CJK and Arabic text, and a TAB, as a member wrote them.
        {"15a-chat-in-every-script",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           ChatDraft& draft = room_draft(team, "");
           draft.body = second_message;
           send_chat_draft(team, draft, "", true, true, true);
         },
         holds_message(second_message)},
        // Typed into the composer by xdotool, one key at a time: the picker opens at the "@" and
        // the editor keeps the keyboard.
        {"15b-mention-typed",
         [&](App& app) {
           // The editor takes the keyboard, as a click into it would give it.
           dynamic_cast<TeamView&>(app.for_testing().views.find(ViewId::team))
               .chat_cache()
               .editor.focus = true;
           auto typing = base::ChildProcess::spawn(
               "sh",
               {"-c",
                "sleep 1; w=$(xdotool search --sync --name '^Tallyport$' | head -n 1); "
                "xdotool windowfocus --sync \"$w\"; xdotool type --delay 150 'Hi @al'"},
               {});
           EXPECT_OK(typing);
           if (typing) typist.emplace(std::move(*typing));
         },
         [](App& app) {
           return app.for_testing().team.collaboration.room_drafts[""].body == "Hi @al";
         }},
        // The whole composer is replaced by a paste of 10,001 characters: the box keeps 4,000.
        {"15c-long-paste",
         [&](App& app) {
           const ChatDraft& typed = app.for_testing().team.collaboration.room_drafts[""];
           EXPECT_EQ(typed.body, "Hi @al");
           EXPECT_TRUE(typed.picker_open);
           EXPECT_EQ(typed.picker_query, "al");
           // The one match, the member named as markup, drawn as its text; the picker scrolls no
           // more than its list does.
           EXPECT_TRUE(probe.find("@" + markup_name + " · Person", "Mention a teammate"));
           const ImGuiWindow* picker =
               ImGui::FindWindowByName("Mention a teammate###mention_picker_window");
           ASSERT_NE(picker, nullptr);
           EXPECT_FALSE(picker->ScrollbarY);
           typist.reset();
           ImGui::SetClipboardText(pasted.c_str());
           drivers.push_back(xdotool("sleep 1; xdotool key ctrl+a; sleep 0.5; xdotool key ctrl+v"));
         },
         [](App& app) {
           return base::utf8_count_scalars(
                      app.for_testing().team.collaboration.room_drafts[""].body) == 4'000;
         }},
        {"15d-long-paste-sent",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           box_text = team.collaboration.room_drafts[""].body;
           EXPECT_EQ(box_text, pasted.substr(0, box_text.size()));
           const ImGuiInputTextState* box =
               ImGui::GetInputTextState(team.collaboration.draft_editor_id);
           ASSERT_NE(box, nullptr);
           EXPECT_EQ(box->CurLenW, 4'000) << "the box holds what is sent";
           EXPECT_EQ(base::utf8_count_scalars(box_text), 4'000u);
           drivers.push_back(xdotool(click_item(probe, "Send", "##central")));
         },
         holds_message(box_text)},
        // A message of the workflow's room about an indicator; its link is clicked.
        {"15e-indicator-message",
         [&](App& app) {
           // The server stores what the box held.
           TeamRequestJob read;
           read.method = "GET";
           read.url = url + "/api/chat/messages?limit=5";
           read.token = admin;
           const TeamOutcome stored = perform_team_request(read);
           ASSERT_TRUE(std::holds_alternative<Value>(stored));
           const Value* messages = json_member(std::get<Value>(stored), "messages");
           ASSERT_TRUE(messages != nullptr && messages->is_array() &&
                       !messages->as_array().empty());
           EXPECT_EQ(json_text(messages->as_array().back(), "body"), box_text);
           EXPECT_EQ(app.for_testing().team.collaboration.room_drafts[""].body, "");

           TeamState& team = app.for_testing().team;
           team.collaboration.team_room_selected = false;
           ChatDraft& draft = room_draft(team, "wf");
           draft.body = "Block this one?";
           draft.attached_indicator_id = c2;
           send_chat_draft(team, draft, "wf", true, true, true);
         },
         [&](App&) {
           return probe.find("domain · c2.badcorp.net", "##central/chat_history_viewport")
               .has_value();
         }},
        {"15f-indicator-link-opens-the-review",
         [&](App&) {
           drivers.push_back(xdotool(
               click_item(probe, "domain · c2.badcorp.net", "##central/chat_history_viewport")));
         },
         [this](App& app) { return review_on_c2(app); }},
    };
  }

  // The relationship graph with an indicator chosen, and the audit history.
  std::vector<ScriptedTeamClient::Step> graph_and_audit_steps() {
    return {
        {"16-graph",
         [&](App& app) {
           EXPECT_EQ(app.for_testing().shell.view, ViewId::team);
           EXPECT_TRUE(review_on_c2(app)) << "the review, its row of the indicator in view";
           EXPECT_FALSE(app.for_testing().team.review.pending_only);
           open_team_section(app.for_testing().team, TeamSection::relationships);
         },
         [](App& app) {
           const GraphModel& graph = app.for_testing().team.collaboration.graph;
           return !graph.loading && !graph.document.nodes.empty();
         }},
        // The indicator chosen: its details, its decisions' buttons inside the details column.
        {"16a-graph-node-details",
         [&](App& app) {
           GraphModel& graph = app.for_testing().team.collaboration.graph;
           for (const model::graph::Node& node : graph.document.nodes) {
             if (node.indicator_id == c2) graph.selected_node = node.id;
           }
           EXPECT_FALSE(graph.selected_node.empty());
         },
         [this](App& app) { return details_buttons_inside(app); }},
        {"17-audit",
         [&](App& app) {
           EXPECT_TRUE(details_buttons_inside(app));
           open_team_section(app.for_testing().team, TeamSection::audit_history);
         }},
    };
  }

  // The composer typed into and pasted into in letters no text has shown yet.
  std::vector<ScriptedTeamClient::Step> composer_steps() {
    return {
        {"18-messages",
         [](App& app) { open_team_section(app.for_testing().team, TeamSection::messages); }},
        // Letters no text has shown yet, typed into the composer one at a time by xdotool: each
        // waits for the atlas that has it, and the keys keep their order.
        {"18a-typed-in-chinese",
         [&](App& app) {
           app.for_testing().team.collaboration.team_room_selected = true;
           dynamic_cast<TeamView&>(app.for_testing().views.find(ViewId::team))
               .chat_cache()
               .editor.focus = true;
           drivers.push_back(xdotool("sleep 1; xdotool type --delay 150 '" + typed_chinese + "'"));
         },
         [&](App& app) {
           return app.for_testing().team.collaboration.room_drafts[""].body == typed_chinese;
         }},
        // Pasted after them, in letters new again: the paste waits for the atlas the same way.
        {"18b-pasted-in-japanese",
         [&](App&) {
           ImGui::SetClipboardText(pasted_japanese.c_str());
           drivers.push_back(xdotool("sleep 0.5; xdotool key ctrl+v"));
         },
         [&](App& app) {
           return app.for_testing().team.collaboration.room_drafts[""].body ==
                  typed_chinese + pasted_japanese;
         }},
    };
  }

  // The server goes away: the bar over the chat says so within five seconds.
  std::vector<ScriptedTeamClient::Step> outage_steps() {
    return {
        // The server goes away: the bar over the chat says so within five seconds.
        {"19-server-stopped",
         [&](App& app) {
           EXPECT_EQ(live_status_label(app.for_testing().team.collaboration.feed), "● Live · 2s");
           server.stop();
           server_stopped = std::chrono::steady_clock::now();
         },
         [&](App& app) {
           const LiveFeed& feed = app.for_testing().team.collaboration.feed;
           if (live_status_label(feed) != "○ Connecting" || feed.live_error.empty()) return false;
           if (!connecting_seen) connecting_seen = std::chrono::steady_clock::now();
           return true;
         }},
        {"20-still-connecting",
         [&](App& app) {
           ASSERT_TRUE(connecting_seen.has_value());
           EXPECT_LE(*connecting_seen - server_stopped, std::chrono::seconds(5));
           const LiveFeed& feed = app.for_testing().team.collaboration.feed;
           EXPECT_EQ(live_status_label(feed), "○ Connecting");
           EXPECT_FALSE(feed.live_error.empty());
           EXPECT_TRUE(probe.find("Notifications", "##central")) << "the chat stays";
         }},
    };
  }

  // The revision and candidate of the detail shown.
  static std::int64_t revision(App& app) {
    return app.for_testing().team.workflow.detail.revision_or_zero();
  }
  static std::string candidate(App& app) {
    return app.for_testing().team.workflow.detail.candidate_digest;
  }
  // The names are drawn from a face that has their letters: in the members grid, and in the
  // presence rows of the two members' own sessions, before any message has shown them.
  void names_drawn(App& app) const {
    for (const std::string& name : script_names) EXPECT_EQ(undrawn(name), U"") << name;
    EXPECT_TRUE(app.for_testing().team.collaboration.feed.messages.empty());
  }
  // The presence rows shown.
  static bool rows_open(App&) { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }
  // The review shows, focused on c2 with its row in the table's view.
  bool review_on_c2(App& app) const {
    const TeamState& team = app.for_testing().team;
    if (team.current_section != TeamSection::investigations || team.review.focused_id != c2)
      return false;
    for (const ProbedItem& item : probe.items()) {
      if (item.shown() == "c2.badcorp.net" &&
          item.window.find("team_review_rows") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // The graph details' buttons end inside their column.
  bool details_buttons_inside(App&) const {
    const ImGuiWindow* column = nullptr;
    for (const ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).find("graph_details_column") != std::string_view::npos)
        column = window;
    }
    if (column == nullptr) return false;
    const std::optional<ProbedItem> discuss = probe.find("Discuss this IOC", column->Name);
    return discuss && discuss->max.x <= column->InnerRect.Max.x;
  }
  // Whether the live messages hold one whose body is `body` (by then).
  static std::function<bool(App&)> holds_message(const std::string& body) {
    return [&body](App& app) { return holds_message_body(app, body); };
  }
  static bool section_is(App& app, TeamSection section) {
    return app.for_testing().team.current_section == section;
  }
  static bool member_listed(App& app, const std::string& name) {
    for (const server::api::TeamMember& member : app.for_testing().team.members.users()) {
      if (member.name == name) return true;
    }
    return false;
  }
  // The letters of `text` that the window would show as replacement marks; line breaks and
  // TABs are laid out, not drawn.
  static std::u32string undrawn_letters(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
    return undrawn(text);
  }

  testing::TeamServerProcess& server;
  const std::string url;
  const std::string admin;
  std::string reviewer_token;
  // The members named in Chinese and Arabic, and one whose name looks like markup and a format.
  const std::vector<std::string> script_names = {"王小明", "أحمد Ahmed"};
  const std::string markup_name = "<b>Alma</b> 100%s & {}";
  std::vector<std::string> script_tokens;
  std::vector<base::ChildProcess> drivers;
  // 10,001 characters, a third of them of two bytes, as a paste brings them.
  std::string pasted;
  std::string box_text;
  const std::string c2 =
      workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  std::chrono::steady_clock::time_point server_stopped{};
  std::optional<std::chrono::steady_clock::time_point> connecting_seen;
  const std::string message = "Blocklist the domain from the capture?";
  const std::string second_message =
      "東京のレポートを確認しました。\n第二行：王小明さんの指摘\n"
      "أحمد يراجع النطاق \U0001F6A8 alert\n\tindented after a TAB";
  std::optional<base::ChildProcess> typist;
  std::uint64_t second_message_glyphs = 0;
  // Typed in the composer: letters that no text before has shown.
  const std::string typed_chinese = "谢谢你们";
  const std::string pasted_japanese = "ありがとう";
};

// Runs only under the display the test below starts.
TEST(TeamWindowChildHalf, TheViewsInTheRealWindow) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  tallyport::testing::ScratchDir dir("team-window");
  testing::TeamServerProcess server(dir / "team");
  const std::string admin = server.admin_token();
  ASSERT_FALSE(admin.empty());
  std::optional<AppOptions> made = window_options(dir / "data");
  ASSERT_TRUE(made);
  AppOptions options = std::move(*made);
  TeamWindowScript script(server, admin);
  std::filesystem::create_directories(screenshot_dir());
  window::WindowSettings settings{"Tallyport", 1360, 840, 1100, 680, nullptr};
  std::map<std::string, std::size_t> marked;
  base::Status ran = window::run_event_loop(settings, [&](const CreationContext& context) {
    return std::make_unique<ScriptedTeamClient>(context, std::move(options), script.steps(),
                                                script.first_frames(), screenshot_dir(),
                                                script.probe, marked);
  });
  ASSERT_OK(ran);
  for (const auto& [step, marks] : marked) {
    ADD_FAILURE() << marks << " replacement marks drawn in the frames of " << step;
  }
}

// Runs `steps` in a window of `size` points, at least 600 by 500, over an App of `options`.
base::Status run_window_steps(ImVec2 size, AppOptions options,
                              std::vector<ScriptedTeamClient::Step> steps, ItemProbe& probe) {
  window::WindowSettings settings{
      "Tallyport", static_cast<int>(size.x), static_cast<int>(size.y), 600, 500, nullptr};
  std::map<std::string, std::size_t> marked;
  return window::run_event_loop(settings, [&](const CreationContext& context) {
    return std::make_unique<ScriptedTeamClient>(context, std::move(options), std::move(steps),
                                                std::vector<ScriptedTeamClient::FirstShown>{},
                                                screenshot_dir(), probe, marked);
  });
}

// The workflow "wf" named `name`: one indicator to review, and a reviewer's publication request
// for its candidate awaiting a publisher.
Value workflow_with_request(const std::string& name) {
  return Value::Object{
      {"revision", 4},
      {"config", Value::Object{{"id", "wf"}, {"name", name}, {"sources", Value::Array{}}}},
      {"run",
       Value::Object{
           {"review", Value::Object{{"indicators",
                                     Value::Array{Value::Object{
                                         {"id", "i1"},
                                         {"kind", "domain"},
                                         {"value", "c2.badcorp.net"},
                                         {"decision", Value::Object{{"state", "keep"}}}}}}}}}},
      {"gate", Value::Object{{"pending", 0}, {"passed", true}, {"blockers", Value::Array{}}}},
      {"candidate_digest", std::string(64, 'c')},
      {"publication_request", Value::Object{{"id", "pr1"},
                                            {"status", "pending"},
                                            {"candidate_digest", std::string(64, 'c')},
                                            {"requester_name", "Bo"},
                                            {"requested_at", "2026-12-16T10:00:00Z"}}}};
}

// Runs, in a window of 800 by 600 points over a reviewer signed in to a server that refuses a
// token it does not know and answers the rest, the first of the steps below, which signs in and
// shows the review's long heading, and then the steps named `wanted`, in their order below.
void run_at_eight_hundred_points(const std::string& dir_name,
                                 const std::vector<std::string_view>& wanted) {
  tallyport::testing::ScratchDir dir(dir_name);
  std::optional<AppOptions> made = window_options(dir / "data");
  ASSERT_TRUE(made);
  AppOptions options = std::move(*made);
  // A sign-in is refused as the server refuses a token it does not know; the rest is answered.
  options.team_exchange = [](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<SignIn>(job.request)) {
      return TeamFailure{401, "unauthorized",
                         "A valid, active team bearer credential is required."};
    }
    return Value(Value::Object{});
  };
  const std::string name =
      "東京・大阪 脅威インテリジェンス日次フィード for the weekly SIEM drop of every region and "
      "client tenant";
  ItemProbe probe;
  std::vector<base::ChildProcess> drivers;
  KeyFocus key_focus(probe);
  int& focused_frames = key_focus.frames;
  const auto focus_drawn_on = [&](ImGuiID id) { return key_focus.drawn_on(id); };
  const auto focus_on = [&](std::string_view label, std::string_view window) {
    return key_focus.taken_to(label, window);
  };
  // Whether `item` lies wholly inside the visible part of every window it is drawn in.
  const auto on_screen = [](const ProbedItem& item) {
    for (std::size_t end = item.window.find('/');; end = item.window.find('/', end + 1)) {
      const ImGuiWindow* window = ImGui::FindWindowByName(item.window.substr(0, end).c_str());
      if (window != nullptr && (item.min.y < window->InnerClipRect.Min.y - 1.0f ||
                                item.max.y > window->InnerClipRect.Max.y + 1.0f)) {
        return false;
      }
      if (end == std::string::npos) return true;
    }
  };
  bool keys_sent = false;
  bool entry_sent = false;
  int phase = 0;
  std::vector<ScriptedTeamClient::Step> steps = {
      {"21-heading-at-800",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.services.live_exchange = testing::no_live_server();
         team.session.server_url = "http://127.0.0.1:9";
         team.session.session_server = team.session.server_url;
         team.session.access_token = testing::team_token('a');
         team.session.identity = identity_record(Value::Object{
             {"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", "reviewer"}}}});
         team.members.list = member_list_record(Value::Object{{"users", Value::Array{}}});
         team.workflow.id = "wf";
         team.workflow.list = answer_record<server::api::WorkflowList>(Value::Object{
             {"workflows", Value::Array{Value::Object{{"id", "wf"}, {"name", name}}}}});
         Value detail = Value::Object{
             {"revision", 4},
             {"config", Value::Object{{"id", "wf"}, {"name", name}, {"sources", Value::Array{}}}},
             {"run",
              Value::Object{
                  {"review",
                   Value::Object{{"indicators",
                                  Value::Array{Value::Object{
                                      {"id", "i1"},
                                      {"kind", "domain"},
                                      {"value", "c2.badcorp.net"},
                                      {"decision", Value::Object{{"state", "needs_review"}}}}}}}}}},
             {"gate",
              Value::Object{{"pending", 1}, {"passed", false}, {"blockers", Value::Array{}}}},
             {"candidate_digest", std::string(64, 'c')}};
         apply_workflow_detail(team, std::move(detail), false);
       }},
      // The pointer on the chooser's right end: its tooltip wraps the whole name inside the
      // window.
      {"21b-chooser-tooltip-at-800x600",
       [&](App&) {
         const std::optional<ProbedItem> chooser = probe.find("##workflow_chooser", "##central");
         ASSERT_TRUE(chooser);
         drivers.push_back(xdotool(fmt::format("xdotool mousemove --window \"$w\" {} {}",
                                               static_cast<int>(chooser->max.x - 6.0f),
                                               static_cast<int>(chooser->centre().y))));
       },
       [](App&) {
         for (const ImGuiWindow* window : GImGui->Windows) {
           if (!window->WasActive || !std::string_view(window->Name).starts_with("##Tooltip")) {
             continue;
           }
           EXPECT_GE(window->Pos.x, 0.0f);
           EXPECT_LE(window->Pos.x + window->Size.x, ImGui::GetMainViewport()->Size.x);
           return true;
         }
         return false;
       }},
      // Typed into the chat by xdotool, then Down: the mention picker's first match has the
      // keyboard, its focus drawn.
      {"22-mention-candidate-focused",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.members.list = member_list_record(Value::Object{
             {"users",
              Value::Array{Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", "reviewer"}},
                           Value::Object{{"id", "u2"}, {"name", "Bo"}, {"role", "reviewer"}},
                           Value::Object{{"id", "u3"}, {"name", "Chen"}, {"role", "admin"}}}}});
         open_team_section(team, TeamSection::messages);
         dynamic_cast<TeamView&>(app.for_testing().views.find(ViewId::team))
             .chat_cache()
             .editor.focus = true;
         drivers.push_back(
             xdotool("sleep 1; xdotool type --delay 150 'hi @'; sleep 0.5; xdotool key Down"));
       },
       [&](App&) {
         const std::optional<ProbedItem> first = probe.find("@Ana · Person", "Mention a teammate");
         const KeyboardFocus* keyboard = KeyboardFocus::current();
         const bool focused = first && keyboard != nullptr && keyboard->focused() == first->id &&
                              !GImGui->NavDisableHighlight;
         // Drawn so in the frames before the screenshot's.
         focused_frames = focused ? focused_frames + 1 : 0;
         return focused_frames > 2;
       }},
      // Escape, pressed by xdotool, closes the picker and gives the editor the keyboard back.
      {"22b-picker-closed-by-escape",
       [&](App&) { drivers.push_back(xdotool("xdotool key Escape")); },
       [](App& app) {
         const TeamState& team = app.for_testing().team;
         const auto draft = team.collaboration.room_drafts.find("");
         return draft != team.collaboration.room_drafts.end() && !draft->second.picker_open &&
                draft->second.body == "hi @" &&
                ImGui::GetActiveID() == team.collaboration.draft_editor_id;
       }},
      // The walkthrough over the window, the focus on its close button; Enter on it, pressed
      // by xdotool, pauses it.
      {"23-walkthrough-close-focused",
       [&](App& app) {
         app.for_testing().walkthrough.open();
         focused_frames = 0;
       },
       [&](App&) {
         ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         KeyboardFocus* keyboard = KeyboardFocus::current();
         if (walkthrough == nullptr || !walkthrough->WasActive || keyboard == nullptr) {
           return false;
         }
         const ImGuiID close = walkthrough->GetID("#CLOSE");
         if (keyboard->focused() != close) {
           keyboard->focus_control(close);
           return false;
         }
         return ++focused_frames > 2;
       }},
      {"23b-walkthrough-paused-by-enter",
       [&](App&) { drivers.push_back(xdotool("xdotool key Return")); },
       [](App& app) { return !app.for_testing().walkthrough.step().has_value(); }},
      // The chooser opened by Return and its entry picked by Return, pressed by xdotool: the
      // focus is drawn on the chooser again.
      {"23c-workflow-picked-by-enter",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.current_section = TeamSection::investigations;
         team.workflow.list = answer_record<server::api::WorkflowList>(Value::Object{
             {"workflows", Value::Array{Value::Object{{"id", "wf"}, {"name", name}},
                                        Value::Object{{"id", "w2"}, {"name", "Second"}}}}});
         keys_sent = false;
         focused_frames = 0;
       },
       [&](App&) {
         if (!keys_sent) {
           if (!focus_on("##workflow_chooser", "##central")) return false;
           drivers.push_back(xdotool("xdotool key Return; sleep 0.5; xdotool key Return"));
           keys_sent = true;
           return false;
         }
         const std::optional<ProbedItem> chooser = probe.find("##workflow_chooser", "##central");
         return GImGui->OpenPopupStack.empty() && chooser && focus_drawn_on(chooser->id);
       }},
      // The walkthrough opened over the window takes the focus; Escape, pressed by xdotool,
      // closes it and the focus is drawn on the control it was opened from.
      {"23d-walkthrough-closed-by-escape",
       [&](App& app) {
         app.for_testing().walkthrough.open();
         keys_sent = false;
         focused_frames = 0;
       },
       [&](App& app) {
         const ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         if (!keys_sent) {
           if (walkthrough == nullptr || !walkthrough->WasActive) return false;
           drivers.push_back(xdotool("xdotool key Escape"));
           keys_sent = true;
           return false;
         }
         const KeyboardFocus* keyboard = KeyboardFocus::current();
         return !app.for_testing().walkthrough.step().has_value() && keyboard != nullptr &&
                focus_drawn_on(keyboard->focused());
       }},
      // The relationship graph's canvas with the focus, and then without it: the frame around
      // it is drawn only while it has the focus.
      {"23e-graph-canvas-focused",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.current_section = TeamSection::relationships;
         model::graph::Document document;
         model::graph::Node workflow;
         workflow.id = "n-wf";
         workflow.kind = "workflow";
         workflow.label = "Daily feed";
         model::graph::Node ip;
         ip.id = "n-ip";
         ip.kind = "ioc";
         ip.label = "203.0.113.7";
         document.nodes = {workflow, ip};
         document.edges = {
             model::graph::Edge{"e1", "n-wf", "n-ip", "contains", "contains", "wf", Value()}};
         hold_graph_document(team.collaboration.graph, std::move(document));
         team.collaboration.graph.loading = false;
         focused_frames = 0;
       },
       [&](App&) {
         if (!focus_on("##graph_canvas", "##central")) return false;
         const std::optional<ProbedItem> canvas = probe.find("##graph_canvas", "##central");
         if (!canvas || !focus_drawn_on(canvas->id)) return false;
         std::ofstream(screenshot_dir() / "23e-graph-canvas.rect")
             << canvas->min.x << ' ' << canvas->min.y << ' ' << canvas->max.x << ' '
             << canvas->max.y << '\n';
         return true;
       }},
      {"23f-graph-canvas-unfocused", [&](App&) { focused_frames = 0; },
       [&](App&) {
         if (!focus_on("Team", "##top_panel")) return false;
         const std::optional<ProbedItem> team_tab = probe.find("Team", "##top_panel");
         return team_tab && focus_drawn_on(team_tab->id);
       }},
      // Return on a message's Edit, pressed by xdotool: the edit window opens with its text
      // holding the keyboard, the focus drawn on it.
      {"23g-edit-window-opened-by-enter",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         open_team_section(team, TeamSection::messages);
         team.collaboration.team_room_selected = true;
         keys_sent = false;
         focused_frames = 0;
       },
       [&](App& app) {
         // The room's own message, once the room stands open.
         std::vector<server::api::ChatMessage>& messages =
             app.for_testing().team.collaboration.feed.messages;
         if (messages.empty()) {
           messages = {
               chat_message_record(Value::Object{{"id", 5},
                                                 {"body", "Blocklist the domain from the capture?"},
                                                 {"actor_name", "Ana"},
                                                 {"actor_id", "u1"},
                                                 {"actor_kind", "human"},
                                                 {"edit_version", 1},
                                                 {"created_at", "2026-12-16T10:00:00Z"}})};
           return false;
         }
         if (!keys_sent) {
           if (!focus_on("Edit", "##central/chat_history_viewport")) return false;
           drivers.push_back(xdotool("xdotool key Return"));
           keys_sent = true;
           return false;
         }
         const std::optional<ProbedItem> text = probe.find("##edit_text", "Edit your message");
         return text && focus_drawn_on(text->id) && ImGui::GetActiveID() == text->id;
       }},
      // A reviewer's publication request before a publisher: Return on "Reject request", pressed
      // by xdotool, opens the rejection form below the view; its reason has the keyboard, the
      // focus drawn on it, scrolled into view.
      {"23h-rejection-form-opened-by-enter",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.session.identity = identity_record(Value::Object{
             {"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", "publisher"}}}});
         team.current_section = TeamSection::investigations;
         apply_workflow_detail(team, workflow_with_request(name), false);
         // The pointer away from the controls, where no tooltip covers them.
         drivers.push_back(xdotool("xdotool mousemove --window \"$w\" 790 590"));
         keys_sent = false;
         focused_frames = 0;
       },
       [&](App& app) {
         if (!keys_sent) {
           // The button lies below the view: the section is scrolled to its end to find it.
           if (!probe.find("Reject request", "##central")) {
             scroll_section_to_end();
             return false;
           }
           if (!focus_on("Reject request", "##central")) return false;
           drivers.push_back(xdotool("xdotool key Return type 'Alpha one'"));
           keys_sent = true;
           return false;
         }
         const std::optional<ProbedItem> reason =
             probe.find("##team_rejection_reason", "##central");
         // Typed by xdotool right after the Return, before the form was drawn: none of it lost.
         return reason && on_screen(*reason) && ImGui::GetActiveID() == reason->id &&
                app.for_testing().team.publication.rejection_reason == "Alpha one" &&
                focus_drawn_on(reason->id);
       }},
      // An administrator: Return on "Investigation actions" and then on its "New investigation",
      // pressed by xdotool: "Create a workflow" replaces the review, its name field has the
      // keyboard, the focus drawn on it, in view.
      {"23i-new-investigation-opened-by-enter",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.session.identity = identity_record(Value::Object{
             {"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", "admin"}}}});
         team.publication.rejection_request_id.clear();
         keys_sent = false;
         entry_sent = false;
         focused_frames = 0;
       },
       [&](App& app) {
         if (!keys_sent) {
           if (!focus_on("Investigation actions", "##central")) return false;
           drivers.push_back(xdotool("xdotool key Return"));
           keys_sent = true;
           return false;
         }
         if (!app.for_testing().team.workflow.setup) {
           if (entry_sent || GImGui->OpenPopupStack.empty()) return false;
           if (!focus_on("New investigation", "##Popup")) return false;
           drivers.push_back(xdotool("xdotool key Return"));
           entry_sent = true;
           return false;
         }
         const std::optional<ProbedItem> field = probe.find("##workflow_name", "##central");
         return field && on_screen(*field) && ImGui::GetActiveID() == field->id &&
                focus_drawn_on(field->id);
       }},
      // A long agent answer, the room's last card: End, pressed by xdotool from the first card,
      // shows its end, the amber line that says it was shortened.
      {"23j-long-answer-end-by-keys",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         open_team_section(team, TeamSection::messages);
         team.collaboration.team_room_selected = true;
         keys_sent = false;
       },
       [&](App& app) {
         // The room's messages, once the room stands open.
         TeamState& team = app.for_testing().team;
         if (team.collaboration.feed.messages.empty()) {
           std::string answer;
           for (int line = 1; line <= 80; ++line) {
             answer += fmt::format("Finding {}: the domain resolves to a known sinkhole.\n", line);
           }
           team.collaboration.feed.messages = {
               chat_message_record(Value::Object{{"id", 7},
                                                 {"body", "What do we know of c2.badcorp.net?"},
                                                 {"actor_name", "Bo"},
                                                 {"actor_id", "u2"},
                                                 {"actor_kind", "human"}}),
               chat_message_record(
                   Value::Object{{"id", 8},
                                 {"body", answer},
                                 {"actor_name", "Scout"},
                                 {"actor_id", "a1"},
                                 {"actor_kind", "managed_agent"},
                                 {"agent", Value::Object{{"model", "m1"}, {"truncated", true}}}})};
           return false;
         }
         ImGuiWindow* list = nullptr;
         for (ImGuiWindow* window : GImGui->Windows) {
           if (std::string_view(window->Name).starts_with("##central/chat_history_viewport")) {
             list = window;
           }
         }
         if (list == nullptr) return false;
         if (!keys_sent) {
           // From the first card, scrolled into view.
           if (!probe.find("Reply", "##central/chat_history_viewport")) {
             ImGui::SetScrollY(list, 0.0f);
             return false;
           }
           if (!focus_on("Reply", "##central/chat_history_viewport")) return false;
           drivers.push_back(xdotool("xdotool key End"));
           keys_sent = true;
           return false;
         }
         return list->ScrollMax.y > 0.0f && list->Scroll.y >= list->ScrollMax.y - 1.0f;
       }},
      // An agent job of the member's own, its Cancel focused, answered meanwhile: the focus
      // frame is drawn at once on the window's section header, where Cancel was.
      {"23k-answered-job-focus-in-its-window",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         open_team_section(team, TeamSection::messages);
         team.collaboration.feed.agent_jobs = agent_job_records(Value::Array{
             Value::Object{{"id", 5},
                           {"agent_name", "Scout"},
                           {"status", "running"},
                           {"attempt", 1},
                           {"requested_by", Value::Object{{"id", "u1"}, {"name", "Ana"}}}}});
         team.collaboration.agent_requests_open = true;
         keys_sent = false;
         focused_frames = 0;
       },
       [&](App& app) {
         std::vector<server::api::AgentJob>& jobs =
             app.for_testing().team.collaboration.feed.agent_jobs;
         if (jobs.empty()) return false;
         if (!keys_sent) {
           if (!focus_on("Cancel", "Agent requests")) return false;
           jobs[0].status = "answered";
           keys_sent = true;
           return false;
         }
         const KeyboardFocus* keyboard = KeyboardFocus::current();
         if (keyboard == nullptr) return false;
         for (const ProbedItem& item : probe.items()) {
           if (item.id == keyboard->focused() && item.window.starts_with("Agent requests") &&
               item.shown().starts_with("Agent requests")) {
             return focus_drawn_on(item.id);
           }
         }
         return false;
       }},
      // One's own message edited while another session edits it: the window, closed by Escape
      // and opened again by Return, both pressed by xdotool, keeps the amber conflict and Save
      // disabled.
      {"23l-edit-reopened-over-a-newer-version",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         team.collaboration.agent_requests_open = false;
         team.collaboration.feed.agent_jobs.clear();
         team.collaboration.feed.messages = {
             chat_message_record(Value::Object{{"id", 5},
                                               {"body", "Blocklist the domain from the capture?"},
                                               {"actor_name", "Ana"},
                                               {"actor_id", "u1"},
                                               {"actor_kind", "human"},
                                               {"edit_version", 1},
                                               {"created_at", "2026-12-16T10:00:00Z"}})};
         phase = 0;
       },
       [&](App& app) {
         LiveFeed& feed = app.for_testing().team.collaboration.feed;
         switch (phase) {
           case 0:
             if (feed.messages.size() != 1 || feed.messages[0].id != 5) return false;
             if (!focus_on("Edit", "##central/chat_history_viewport")) return false;
             drivers.push_back(xdotool("xdotool key Return"));
             phase = 1;
             return false;
           case 1:
             if (!feed.message_edit || !probe.find("##edit_text", "Edit your message")) {
               return false;
             }
             // Another session's edit, as the live sync brings it.
             feed.messages[0].edit_version = 2;
             feed.messages[0].body = "Blocklist the domain now.";
             feed.message_edit->changed_meanwhile = true;
             drivers.push_back(xdotool("sleep 0.3; xdotool key Escape"));
             phase = 2;
             return false;
           case 2:
             if (feed.message_edit) return false;
             if (!focus_on("Edit", "##central/chat_history_viewport")) return false;
             drivers.push_back(xdotool("xdotool key Return"));
             focused_frames = 0;
             phase = 3;
             return false;
           default: {
             const std::optional<ProbedItem> save = probe.find("Save changes", "Edit your message");
             const std::optional<ProbedItem> text = probe.find("##edit_text", "Edit your message");
             return feed.message_edit && feed.message_edit->changed_meanwhile &&
                    feed.message_edit->edit_version == 1 && save && save->disabled && text &&
                    ImGui::GetActiveID() == text->id && focus_drawn_on(text->id);
           }
         }
       }},
      // Signed out, a mistyped token refused beside the walkthrough: the whole refusal shows,
      // wrapped before the walkthrough's panel.
      {"24-token-refused-at-800x600",
       [&](App& app) {
         TeamState& team = app.for_testing().team;
         reset_team_session(team);
         app.for_testing().walkthrough.open_team_steps();
         connect_team(team, "http://127.0.0.1:9", testing::team_token('7'), false);
       },
       [](App& app) {
         const ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         return app.for_testing().team.status_text.starts_with(
                    "This server does not accept the access token") &&
                walkthrough != nullptr && walkthrough->WasActive;
       }},
  };
  const std::string first = steps.front().name;
  std::erase_if(steps, [&](const ScriptedTeamClient::Step& step) {
    return step.name != first && std::ranges::find(wanted, step.name) == wanted.end();
  });
  ASSERT_EQ(steps.size(), wanted.size() + 1) << "a step asked for is not among them";
  ASSERT_OK(run_window_steps(ImVec2(800, 600), std::move(options), std::move(steps), probe));
}

// The review's long heading ends with "…" before "Revision 4", the chooser's Japanese name ends
// with its "…" inside the box, and its tooltip wraps inside the window; a workflow is picked in
// the chooser by Return; a refused token's whole sentence shows beside the walkthrough.
TEST(TeamWindowChildHalf, TheLongHeadingChooserAndRefusalFitEightHundredPoints) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-heading",
                              {"21b-chooser-tooltip-at-800x600", "23c-workflow-picked-by-enter",
                               "24-token-refused-at-800x600"});
}

// The chat's mention picker is entered by Down as a name is typed, its first match focused,
// and left by Escape, the editor keeping the text and the keyboard.
TEST(TeamWindowChildHalf, TheMentionPickerIsEnteredAndLeftByKeys) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-mention",
                              {"22-mention-candidate-focused", "22b-picker-closed-by-escape"});
}

// The walkthrough opened over the window has its close button focused, is paused by Return on
// it, and closed by Escape gives the focus back, drawn.
TEST(TeamWindowChildHalf, TheWalkthroughIsPausedAndClosedByKeys) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-walkthrough",
                              {"23-walkthrough-close-focused", "23b-walkthrough-paused-by-enter",
                               "23d-walkthrough-closed-by-escape"});
}

// The relationship graph's canvas draws a frame around itself while it has the focus only.
TEST(TeamWindowChildHalf, TheGraphCanvasDrawsItsFocusFrame) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-graph",
                              {"23e-graph-canvas-focused", "23f-graph-canvas-unfocused"});
}

// The edit window, the rejection form and New investigation's form, opened by Return, give
// their text field the keyboard, drawn and in view.
TEST(TeamWindowChildHalf, FormsOpenedByReturnGiveTheirFieldTheKeyboard) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-forms", {"23g-edit-window-opened-by-enter",
                                                        "23h-rejection-form-opened-by-enter",
                                                        "23i-new-investigation-opened-by-enter"});
}

// By keys in the real window: a long agent answer read to its end, the focus drawn at once in
// the agent requests window when a job's Cancel goes, and an edit reopened over a newer
// version of its message keeping the conflict.
TEST(TeamWindowChildHalf, ALongCardAnAnsweredJobAndAKeptEditByKeys) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  run_at_eight_hundred_points("team-window-800-keys", {"23j-long-answer-end-by-keys",
                                                       "23k-answered-job-focus-in-its-window",
                                                       "23l-edit-reopened-over-a-newer-version"});
}

// The first start: the walkthrough stands over the review with no control focused before it;
// Escape, pressed by xdotool, closes it and the focus is drawn on the review's first control.
TEST(TeamWindowChildHalf, TheFirstStartWalkthroughClosedByEscape) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  tallyport::testing::ScratchDir dir("team-window-first-start");
  std::optional<AppOptions> made = window_options(dir / "data");
  ASSERT_TRUE(made);
  AppOptions options = std::move(*made);
  std::filesystem::remove(dir / "data" / kWalkthroughMarker);
  ItemProbe probe;
  std::vector<base::ChildProcess> drivers;
  int focused_frames = 0;
  bool escape_sent = false;
  std::vector<ScriptedTeamClient::Step> steps = {
      {"25-first-start-walkthrough-closed-by-escape",
       [](App& app) { app.for_testing().shell.view = ViewId::review; },
       [&](App& app) {
         const ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         if (!escape_sent) {
           EXPECT_TRUE(app.for_testing().walkthrough.step().has_value());
           if (walkthrough == nullptr || !walkthrough->WasActive) return false;
           drivers.push_back(xdotool("xdotool key Escape"));
           escape_sent = true;
           return false;
         }
         // On the review's first control, below where the walkthrough stood.
         const KeyboardFocus* keyboard = KeyboardFocus::current();
         const std::optional<ProbedItem> import = probe.find("Import…", "##central");
         const bool drawn = !app.for_testing().walkthrough.step().has_value() &&
                            keyboard != nullptr && import && keyboard->focused() == import->id &&
                            !GImGui->NavDisableHighlight;
         focused_frames = drawn ? focused_frames + 1 : 0;
         return focused_frames > 2;
       }},
  };
  ASSERT_OK(run_window_steps(ImVec2(1100, 700), std::move(options), std::move(steps), probe));
}

// The keys' last paths in the real window against the real server, at 800 by 600 points: Publish
// by Return hands the focus to the first control of the view that replaces the review; PageDown
// onto a tall last card shows its top; the edit window's Save, disabled by an edit from another
// session or by the server's refusal, hands the focus on; Tab and Shift+Tab stay inside the
// edit window while Ctrl+Tab goes between it and the view under it; a confirm step's Cancel,
// by Return or Escape, gives the focus back to the button that opened it.
class LastFocusPaths {
 public:
  LastFocusPaths(std::string server_url, std::string admin_token, std::filesystem::path scratch)
      : url(std::move(server_url)), admin(std::move(admin_token)), marks(std::move(scratch)) {}

  std::vector<ScriptedTeamClient::Step> steps() {
    return joined({publish_steps(), card_steps(), edit_steps(), member_steps()});
  }

  ItemProbe probe;

 private:
  std::vector<ScriptedTeamClient::Step> publish_steps() {
    return {
        signed_in_step("26-signed-in-at-800", url, admin),
        workflow_created_step("26a-workflow-created"),
        {"26b-snapshots-prepared",
         [](App& app) { team_request(app.for_testing().team, first_snapshots()); }},
        all_kept_step("26c-decided"),
        // Return on "Publish release": Feeds & releases replaces the review, the focus drawn on
        // its first control.
        {"27-published-by-enter",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           team.current_section = TeamSection::investigations;
           team.publication.confirmed = true;
           restart();
         },
         [&](App& app) {
           const TeamState& team = app.for_testing().team;
           if (phase == 0) {
             if (!probe.find("Publish release", "##central")) {
               scroll_section_to_end();
               return false;
             }
             if (!focus_on("Publish release", "##central")) return false;
             keys("xdotool key Return");
             return false;
           }
           const std::optional<ProbedItem> refresh =
               probe.find("Refresh publication status", "##central");
           return team.current_section == TeamSection::feeds_and_releases && team.feeds.releases &&
                  !team.feeds.releases->releases.empty() && refresh && !refresh->disabled &&
                  focus_drawn_on(refresh->id);
         }},
    };
  }

  // The room's last card taller than the view, reached by PageDown from the card before it.
  std::vector<ScriptedTeamClient::Step> card_steps() {
    return {
        {"28-first-message",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           open_team_section(team, TeamSection::messages);
           team.collaboration.team_room_selected = true;
           ChatDraft& draft = room_draft(team, "");
           draft.body = first_message;
           send_chat_draft(team, draft, "", true, true, true);
         },
         [&](App& app) { return holds_message_body(app, first_message); }},
        {"28a-long-message",
         [&](App& app) {
           for (int line = 1; line <= 60; ++line) {
             long_message += fmt::format("{}Finding {}: resolves to a known sinkhole.",
                                         line == 1 ? "" : "\n", line);
           }
           TeamState& team = app.for_testing().team;
           ChatDraft& draft = room_draft(team, "");
           draft.body = long_message;
           send_chat_draft(team, draft, "", true, true, true);
         },
         [&](App& app) { return holds_message_body(app, long_message); }},
        {"28b-tall-last-card-by-page-down", [&](App&) { restart(); },
         [&](App&) {
           ImGuiWindow* list = chat_list();
           if (list == nullptr) return false;
           if (phase == 0) {
             // From the first card's Reply, scrolled into view.
             const std::optional<ProbedItem> reply = probe.find("Reply", kCards);
             if (!reply || list->Scroll.y > 0.0f) {
               ImGui::SetScrollY(list, 0.0f);
               return false;
             }
             if (!focus_on("Reply", kCards)) return false;
             first_reply = reply->id;
             keys("xdotool key Next");
             return false;
           }
           // On the last card's Reply, in view: the card's top shows, not its end.
           const std::optional<ProbedItem> at = focused_item();
           return at && at->label == "Reply" && at->id != first_reply &&
                  at->min.y >= list->InnerClipRect.Min.y &&
                  at->max.y <= list->InnerClipRect.Max.y &&
                  list->Scroll.y < list->ScrollMax.y - 1.0f && focus_drawn_on(at->id);
         }},
    };
  }

  // The edit window over one's own message, its Save focused as it goes disabled.
  std::vector<ScriptedTeamClient::Step> edit_steps() {
    return {
        // Another session of the member edits the message meanwhile: the live sync brings it.
        {"29-save-disabled-by-an-edit-elsewhere", [&](App&) { restart(); },
         [&](App& app) { return save_handed_on(app, "Blocklist the domain now.", false); }},
        // The live sync away, an edit from another session is not seen: Return on Save, and the
        // server refuses it as begun on an older version.
        {"29a-save-refused-by-the-server",
         [&](App& app) {
           TeamState& team = app.for_testing().team;
           team.collaboration.feed.message_edit.reset();
           team.collaboration.feed.kept_edits.clear();
           live = team.services.live_exchange;
           team.services.live_exchange = testing::no_live_server();
           restart();
         },
         [&](App& app) { return save_handed_on(app, "Blocklist the domain today.", true); }},
        // Tab and Shift+Tab go round the edit window's controls only; Ctrl+Tab goes to the
        // view under it, where the focus was, and Ctrl+Tab again back into the window.
        {"30-tab-wraps-in-the-edit-window",
         [&](App& app) {
           app.for_testing().team.services.live_exchange = live;
           restart();
         },
         [&](App&) {
           const std::optional<ProbedItem> at = focused_item();
           if (phase == 1 && !focus_in(kEditWindow)) left_window = true;
           switch (phase) {
             case 0:
               if (!focus_on("Cancel", kEditWindow)) return false;
               left_window = false;
               keys(
                   "xdotool key Tab; sleep 0.2; xdotool key Tab; sleep 0.2; xdotool key Tab; "
                   "sleep 0.2; xdotool key Tab; sleep 0.2; xdotool key Tab; sleep 0.2; "
                   "xdotool key shift+Tab; sleep 0.2; xdotool key shift+Tab; sleep 0.2; "
                   "xdotool key shift+Tab; sleep 0.2; xdotool key shift+Tab");
               return false;
             case 1:
               if (!keys_done()) return false;
               EXPECT_FALSE(left_window) << "Tab left the edit window";
               keys("xdotool key ctrl+Tab");
               return false;
             case 2:
               // In the view under the window, on the Edit the window was opened from.
               if (!keys_done() || !at || at->label != "Edit" || !at->window.starts_with(kCards) ||
                   !focus_drawn_on(at->id)) {
                 return false;
               }
               keys("xdotool key ctrl+Tab");
               return false;
             default: {
               const KeyboardFocus* keyboard = KeyboardFocus::current();
               return keys_done() && keyboard != nullptr && focus_in(kEditWindow) &&
                      focus_drawn_on(keyboard->focused());
             }
           }
         }},
    };
  }

  // Bo's confirm step of Reset lost token, cancelled by Return on its Cancel and by Escape.
  std::vector<ScriptedTeamClient::Step> member_steps() {
    return {
        {"31-members",
         [](App& app) {
           TeamState& team = app.for_testing().team;
           team.collaboration.feed.message_edit.reset();
           open_team_section(team, TeamSection::people_and_access);
         }},
        {"31-member-created",
         [](App& app) {
           team_request(app.for_testing().team, CreateMember{"Bo", "reviewer"});
         }},
        {"31a-confirm-step-cancelled-by-enter",
         [&](App& app) {
           app.for_testing().team.members.issued_credential.reset();
           restart();
         },
         [&](App& app) { return confirm_step_cancelled(app, "xdotool key Return"); }},
        {"31b-confirm-step-cancelled-by-escape", [&](App&) { restart(); },
         [&](App& app) { return confirm_step_cancelled(app, "xdotool key Escape"); }},
    };
  }

  // Phases: Bo's details opened by Return on his Manage, the step by Return on "Reset lost
  // token", its Cancel focused, then `cancel`: the focus is drawn on "Reset lost token" again.
  bool confirm_step_cancelled(App& app, const std::string& cancel) {
    const MembersState& members = app.for_testing().team.members;
    switch (phase) {
      case 0:
        if (members.selected_member_id.empty()) {
          for (const ProbedItem& item : probe.items()) {
            if (item.label != "Manage" || item.disabled) continue;
            if (!KeyFocus::taken_to(item.id)) return false;
            keys("xdotool key Return");
            return false;
          }
          return false;
        }
        phase = 1;
        return false;
      case 1:
        if (!focus_on("Reset lost token", "##central")) return false;
        keys("xdotool key Return");
        return false;
      case 2:
        if (!members.pending_member_action) return false;
        if (const std::optional<ProbedItem> at = focused_item();
            !at || at->label != "Cancel" || !focus_drawn_on(at->id)) {
          return false;
        }
        keys(cancel);
        return false;
      default: {
        const std::optional<ProbedItem> reset = probe.find("Reset lost token", "##central");
        return !members.pending_member_action && reset && focus_drawn_on(reset->id);
      }
    }
  }

  // Phases: the edit window opened by Return on Edit, its Save focused, the message edited to
  // `body` by another session, and Return on Save when `save`: Save is disabled and the focus,
  // drawn, on an enabled control of the window.
  bool save_handed_on(App& app, const std::string& body, bool save) {
    TeamState& team = app.for_testing().team;
    LiveFeed& feed = team.collaboration.feed;
    switch (phase) {
      case 0:
        open_edit_window();
        return false;
      case 1:
        if (!feed.message_edit) return false;
        if (!focus_on("Save changes", kEditWindow)) return false;
        edit_elsewhere(feed.message_edit->message_id, *feed.message_edit->edit_version, body);
        if (save) {
          keys("xdotool key Return");
        } else {
          phase = 2;
        }
        return false;
      default: {
        const std::optional<ProbedItem> saving = probe.find("Save changes", kEditWindow);
        const std::optional<ProbedItem> at = focused_item();
        return feed.message_edit && feed.message_edit->changed_meanwhile &&
               (!save || team.requests.last_error.has_value()) && saving && saving->disabled &&
               at && at->id != saving->id && !at->disabled && at->window.starts_with(kEditWindow) &&
               focus_drawn_on(at->id);
      }
    }
  }

  // Return on the first Edit of one's own messages: the edit window opens.
  void open_edit_window() {
    if (!focus_on("Edit", kCards)) return;
    keys("xdotool key Return");
  }

  // The message edited to `body` by another session of the member, through the API.
  void edit_elsewhere(std::int64_t id, std::int64_t version, const std::string& body) {
    TeamRequestJob edit;
    edit.method = "PUT";
    edit.url = fmt::format("{}/api/chat/messages/{}", url, id);
    edit.token = admin;
    edit.body = Value::Object{{"body", body}, {"expected_edit_version", Value::integer(version)}};
    const TeamOutcome answer = perform_team_request(edit);
    EXPECT_TRUE(std::holds_alternative<Value>(answer))
        << team_failure_text(std::get<TeamFailure>(answer));
  }

  // The next phase, once the keys `commands` of xdotool are sent.
  void keys(const std::string& commands) {
    std::filesystem::remove(marks / "keys-done");
    drivers.push_back(xdotool(commands + "; touch '" + (marks / "keys-done").string() + "'"));
    key_focus.frames = 0;
    ++phase;
  }
  bool keys_done() const { return std::filesystem::exists(marks / "keys-done"); }

  void restart() {
    phase = 0;
    key_focus.frames = 0;
  }

  bool focus_on(std::string_view label, std::string_view window) {
    return key_focus.taken_to(label, window);
  }
  bool focus_drawn_on(ImGuiID id) { return key_focus.drawn_on(id); }
  std::optional<ProbedItem> focused_item() const {
    const KeyboardFocus* keyboard = KeyboardFocus::current();
    if (keyboard == nullptr || keyboard->focused() == 0) return std::nullopt;
    for (const ProbedItem& item : probe.items()) {
      if (item.id == keyboard->focused()) return item;
    }
    return std::nullopt;
  }

  // Whether the keyboard is in the window whose name starts with `window` (its close button's
  // focus too, which the probe does not tell of).
  static bool focus_in(std::string_view window) {
    const ImGuiWindow* at = GImGui->NavWindow;
    return at != nullptr && std::string_view(at->RootWindow->Name).starts_with(window);
  }
  static ImGuiWindow* chat_list() {
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with(kCards)) list = window;
    }
    return list;
  }
  static constexpr std::string_view kCards = "##central/chat_history_viewport";
  static constexpr std::string_view kEditWindow = "Edit your message";
  const std::string url;
  const std::string admin;
  const std::filesystem::path marks;
  std::vector<base::ChildProcess> drivers;
  KeyFocus key_focus{probe};
  int phase = 0;
  bool left_window = false;
  ImGuiID first_reply = 0;
  TeamHttpExchange live;
  const std::string first_message = "Is c2.badcorp.net still live?";
  std::string long_message;
};

TEST(TeamWindowChildHalf, TheLastFocusPathsByKeysAgainstTheServer) {
  if (std::getenv(kWindowChild) == nullptr) GTEST_SKIP() << "runs inside Xvfb";
  tallyport::testing::ScratchDir dir("team-window-800-focus");
  testing::TeamServerProcess server(dir / "team");
  const std::string admin = server.admin_token();
  ASSERT_FALSE(admin.empty());
  std::optional<AppOptions> made = window_options(dir / "data");
  ASSERT_TRUE(made);
  LastFocusPaths paths(server.url(), admin, dir.path());
  ASSERT_OK(run_window_steps(ImVec2(800, 600), std::move(*made), paths.steps(), paths.probe));
}

TEST(TeamWindowSlowTest, RunsUnderXvfbIntegration) {
  if (std::getenv(kWindowChild) != nullptr) GTEST_SKIP();
  std::filesystem::remove_all(screenshot_dir());
  tallyport::testing::ScratchDir home("team-window-home");
  setenv(kWindowChild, "1", 1);
  base::SpawnOptions options;
  options.stdout_path = home / "child.txt";
  base::WaitLimits limits;
  limits.deadline = std::chrono::seconds(240);
  auto outcome = base::run_process("xvfb-run",
                                   {"-a", "-s", "-screen 0 1600x1000x24",
                                    std::filesystem::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=TeamWindowChildHalf.*"},
                                   options, limits);
  unsetenv(kWindowChild);
  ASSERT_OK(outcome);
  const std::string output = testing::read_file(home / "child.txt");
  EXPECT_TRUE(outcome->succeeded()) << output;
  EXPECT_NE(output.find("[  PASSED  ] 9 tests"), std::string::npos) << output;
  for (const char* name : {"01-signed-in",
                           "02-connection",
                           "05-team-tab-with-workflow",
                           "05a-keyboard-focus-on-a-button",
                           "21-heading-at-800",
                           "21b-chooser-tooltip-at-800x600",
                           "22-mention-candidate-focused",
                           "22b-picker-closed-by-escape",
                           "23-walkthrough-close-focused",
                           "23b-walkthrough-paused-by-enter",
                           "23c-workflow-picked-by-enter",
                           "23d-walkthrough-closed-by-escape",
                           "23e-graph-canvas-focused",
                           "23f-graph-canvas-unfocused",
                           "23g-edit-window-opened-by-enter",
                           "23h-rejection-form-opened-by-enter",
                           "23i-new-investigation-opened-by-enter",
                           "23j-long-answer-end-by-keys",
                           "23k-answered-job-focus-in-its-window",
                           "23l-edit-reopened-over-a-newer-version",
                           "25-first-start-walkthrough-closed-by-escape",
                           "24-token-refused-at-800x600",
                           "06b-members-in-every-script",
                           "07-members-credential",
                           "15a-chat-in-every-script",
                           "15b-mention-typed",
                           "08-reviewer-signed-in",
                           "09-decided",
                           "10-publication-requested",
                           "11-publisher-signed-in",
                           "12-verified",
                           "13-approved",
                           "14-release-history-below",
                           "15-chat-message",
                           "16-graph",
                           "17-audit",
                           "06d-presence-rows-in-every-script",
                           "15d-long-paste-sent",
                           "15f-indicator-link-opens-the-review",
                           "16a-graph-node-details",
                           "18a-typed-in-chinese",
                           "06a-first-frame-member-in-chinese",
                           "06b-first-frame-member-in-arabic",
                           "06c-first-frame-teammates-in-every-script",
                           "15a-first-frame-chat-in-every-script",
                           "18a-first-frame-typed-in-chinese",
                           "18b-pasted-in-japanese",
                           "18b-first-frame-pasted-in-japanese",
                           "19-server-stopped",
                           "27-published-by-enter",
                           "28b-tall-last-card-by-page-down",
                           "29-save-disabled-by-an-edit-elsewhere",
                           "29a-save-refused-by-the-server",
                           "30-tab-wraps-in-the-edit-window",
                           "31a-confirm-step-cancelled-by-enter",
                           "31b-confirm-step-cancelled-by-escape"}) {
    EXPECT_TRUE(std::filesystem::exists(screenshot_dir() / (std::string(name) + ".png"))) << name;
  }
  // The canvas's pixels where the focus frame goes differ with the focus and without it.
  std::ifstream rect_file(screenshot_dir() / "23e-graph-canvas.rect");
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  ASSERT_TRUE(rect_file >> left >> top >> right >> bottom);
  const auto read = [](const char* name) {
    const std::string bytes = testing::read_file(screenshot_dir() / name);
    return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  const base::Result<RgbaImage> focused = read("23e-graph-canvas-focused.png");
  const base::Result<RgbaImage> unfocused = read("23f-graph-canvas-unfocused.png");
  ASSERT_OK(focused);
  ASSERT_OK(unfocused);
  ASSERT_EQ(focused->width, unfocused->width);
  std::size_t differing = 0;
  // The band around the canvas's edge, where the frame is drawn just outside it.
  const int x0 = static_cast<int>(left);
  const int y0 = static_cast<int>(top);
  const int x1 = static_cast<int>(right);
  const int y1 = static_cast<int>(bottom);
  for (int y = y0 - 6; y <= y1 + 6; ++y) {
    for (int x = x0 - 6; x <= x1 + 6; ++x) {
      const bool inside = x > x0 + 2 && x < x1 - 2 && y > y0 + 2 && y < y1 - 2;
      if (inside || x < 0 || y < 0 || x >= focused->width || y >= focused->height) continue;
      const std::size_t at =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(focused->width) +
           static_cast<std::size_t>(x)) *
          4;
      if (focused->pixels[at] != unfocused->pixels[at] ||
          focused->pixels[at + 1] != unfocused->pixels[at + 1] ||
          focused->pixels[at + 2] != unfocused->pixels[at + 2]) {
        ++differing;
      }
    }
  }
  EXPECT_GT(differing, static_cast<std::size_t>(2 * (right - left)));
}

}  // namespace
}  // namespace tallyport::gui
