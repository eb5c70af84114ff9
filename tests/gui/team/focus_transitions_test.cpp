// The keyboard focus through the changes of the window, in the headless App driven by keys alone:
// each transition (a sign-in, a publish, a reload, the message edit window opened, saved,
// cancelled and closed, a reply, a discussion opened from the graph into a room with a draft or
// none, an agent job's Cancel that becomes Retry and its Retry that becomes Cancel, the rejection
// form, a new investigation's form, a member's credential step after a creation and after a
// reset, a sign-out, Tab past the audit list, Keep and Exclude, End in the mention picker, the
// walkthrough closed) names the control that holds the focus after it, drawn in view, and a word
// typed at once lands at the end of the text in the field meant for it, or in none. With the
// focus ring's rule switched off (an option of the App), the transitions that rely on it end
// where the toolkit leaves the focus, each at the place its row names.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>

#include "gui/app_fixture.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/team/collaboration/graph_model.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_view.h"
#include "gui/walkthrough.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using tallyport::testing::whole_json;

constexpr const char* kServer = "http://127.0.0.1:4783";
constexpr std::string_view kChatHistory = "##central/chat_history_viewport";
constexpr std::string_view kEditWindow = "Edit your message";
constexpr const char* kWord = "zq";
// Where `focus()` finds the keyboard: on a control no longer drawn, or nowhere drawn.
constexpr const char* kOnGoneControl = "(undrawn)";
constexpr const char* kNowhere = "";

Value workflow_detail(bool published) {
  Value detail = Value::Object{
      {"revision", Value::integer(4)},
      {"config",
       Value::Object{{"id", "wf"},
                     {"name", "Daily feed"},
                     {"sources", Value::Array{Value::Object{{"id", "feed"}, {"format", "csv"}}}}}},
      {"run",
       Value::Object{
           {"review", Value::Object{{"indicators",
                                     Value::Array{Value::Object{
                                         {"id", "i1"},
                                         {"kind", "domain"},
                                         {"value", "evil.example"},
                                         {"decision", Value::Object{{"state", "keep"},
                                                                    {"reason", "Seen"}}}}}}}}}},
      {"gate", Value::Object{{"pending", 0}, {"passed", true}, {"blockers", Value::Array{}}}},
      {"candidate_digest", std::string(64, 'c')},
      {"decision_actors", Value::Object{{"i1", "u2"}}},
      {"decision_approvals", Value::Object{}}};
  if (published) {
    detail.set("latest_release", Value::Object{{"candidate_digest", std::string(64, 'c')},
                                               {"created_at", "2026-12-16T10:00:00Z"}});
  }
  return detail;
}

// Audit events `first` to `last` of the workflow.
Value audit_page(int first, int last) {
  Value::Array events;
  for (int i = first; i <= last; ++i) {
    events.push_back(Value::Object{{"id", Value::integer(i)},
                                   {"actor_name", "Ana"},
                                   {"action", "review.decide"},
                                   {"created_at", "2026-12-16T10:00:00Z"}});
  }
  return Value(std::move(events));
}

// The team server as the App's request workers meet it (they run on their own threads).
struct FocusServer {
  std::mutex mutex;
  std::string role = "publisher";
  Value decided;  // the workflow's detail after a decision

  TeamOutcome answer(const TeamRequestJob& job) {
    std::lock_guard lock(mutex);
    const std::string path = job.url.substr(job.url.find("/api"));
    if (path == "/api/me") {
      return Value(
          Value::Object{{"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", role}}}});
    }
    if (path == "/api/workflows/wf" && job.method == "GET") return workflow_detail(false);
    if (path == "/api/workflows/wf/publish") return workflow_detail(true);
    if (path == "/api/chat/messages/5" && job.method == "PUT") {
      return whole_json(R"({"message":{"id":5,"body":"new text","actor_id":"u1",
          "actor_name":"Ana","actor_kind":"human","edit_version":3}})");
    }
    if (path == "/api/agents" && job.method == "GET") {
      return whole_json(
          R"({"agents":[{"id":"a2","name":"Relay","kind":"external","enabled":true}]})");
    }
    if (path == "/api/users" && job.method == "GET") {
      return whole_json(R"({"users":[{"id":"u1","name":"Ana","role":"admin"},
          {"id":"u2","name":"Bo","role":"reviewer"}]})");
    }
    if (path == "/api/users" && job.method == "POST") {
      return whole_json(R"({"user":{"id":"u3","name":"Cy","role":"reviewer"},
          "token":"tlpt_cccccccccccccccccccccccccccccccccccccccccccc"})");
    }
    if (path == "/api/users/u2/rotate") {
      return whole_json(R"({"user":{"id":"u2","name":"Bo","role":"reviewer"},
          "token":"tlpt_dddddddddddddddddddddddddddddddddddddddddddd"})");
    }
    if (path == "/api/agent-jobs/5/retry") {
      return whole_json(R"({"job":{"id":5,"agent_name":"Scout","status":"queued","attempt":2,
          "requested_by":{"id":"u1","name":"Ana"}}})");
    }
    if (path.starts_with("/api/workflows/wf/audit")) {
      // The last twenty events, and no more after them.
      return Value(Value::Object{{"events", audit_page(101, 120)}, {"has_more", false}});
    }
    if (path == "/api/workflows/wf/decisions") return decided;
    if (path.ends_with("/pr1/reject")) {
      Value detail = workflow_detail(false);
      detail.set("publication_request", Value::Object{{"id", "pr1"},
                                                      {"status", "rejected"},
                                                      {"candidate_digest", std::string(64, 'c')},
                                                      {"requester_name", "Bo"}});
      return detail;
    }
    if (path == "/api/agent-jobs/5/cancel") {
      return whole_json(R"({"job":{"id":5,"agent_name":"Scout","status":"cancelled","attempt":1,
          "requested_by":{"id":"u1","name":"Ana"}}})");
    }
    return Value(Value::Object{});
  }
};

class FocusTransitions : public testing::AppTest {
 public:
  // The team's exchange is set once the App stands; the walkthrough is shown when asked for.
  App& start_app(bool walkthrough = false) {
    std::filesystem::create_directories(data_dir());
    if (!walkthrough) std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    o.focus_rule = focus_rule_;
    o.team_exchange = [this](const TeamRequestJob& job) { return server_.answer(job); };
    App& app = harness_.start(std::move(o));
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 1400.0f);
    team().services.live_exchange = testing::no_live_server();
    harness_.frames(2);
    return app;
  }
  App& signed_in(std::string role) {
    App& app = start_app();
    server_.role = role;
    TeamState& state = team();
    state.session.server_url = kServer;
    state.session.session_server = kServer;
    state.session.access_token = testing::team_token('a');
    state.session.identity = identity_record(
        Value::Object{{"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", role}}}});
    state.members.list = member_list_record(whole_json(R"({"users":[
        {"id":"u1","name":"Ana","role":"publisher"},{"id":"u2","name":"Bo","role":"reviewer"}]})"));
    app.for_testing().shell.view = ViewId::team;
    harness_.frames(2);
    return app;
  }
  void open_workflow() {
    team().workflow.id = "wf";
    apply_workflow_detail(team(), workflow_detail(false), false);
    harness_.frames(3);
  }
  void open_chat() {
    open_team_section(team(), TeamSection::messages);
    settle_team();
    team().collaboration.feed.messages = {chat_message_record(
        whole_json(R"({"id":5,"body":"old text","actor_name":"Ana","actor_id":"u1",
        "actor_kind":"human","edit_version":2,"created_at":"2026-03-05T14:03:09Z"})"))};
    harness_.frames(3);
  }
  // A reviewer's publication request for the open workflow's candidate, awaiting a publisher.
  void request_publication() {
    Value detail = workflow_detail(false);
    detail.set("publication_request", Value::Object{{"id", "pr1"},
                                                    {"status", "pending"},
                                                    {"candidate_digest", std::string(64, 'c')},
                                                    {"requester_name", "Bo"}});
    apply_workflow_detail(team(), detail, false);
    harness_.frames(3);
  }
  // Three pending indicators in the open workflow; a decision's answer keeps the first.
  void pending_indicators() {
    Value detail = workflow_detail(false);
    Value::Array indicators;
    for (const char* id : {"i1", "i2", "i3"}) {
      indicators.push_back(Value::Object{{"id", id},
                                         {"kind", "domain"},
                                         {"value", std::string(id) + ".example"},
                                         {"decision", Value::Object{{"state", "needs_review"}}}});
    }
    detail.set("run", Value::Object{{"review", Value::Object{{"indicators", indicators}}}});
    detail.set("gate",
               Value::Object{{"pending", 3}, {"passed", false}, {"blockers", Value::Array{}}});
    server_.decided = detail;
    apply_workflow_detail(team(), detail, false);
    settle_team();
  }
  // A hundred audit events of the open workflow, with more on the server.
  void audit_events() {
    open_team_section(team(), TeamSection::audit_history);
    settle_team();
    team().feeds.audit = answer_record<server::api::AuditPage>(
        Value::Object{{"events", audit_page(1, 100)}, {"has_more", true}});
    harness_.frames(3);
  }
  // The relationship graph of the workflow "wf" with one IOC selected, and the focus on its
  // "Discuss this IOC in workflow chat".
  void graph_with_an_ioc() {
    team().current_section = TeamSection::relationships;
    GraphModel& graph = team().collaboration.graph;
    model::graph::Node ip;
    ip.id = "n-ip";
    ip.kind = "ioc";
    ip.label = "203.0.113.7";
    ip.indicator_id = "ind-ip";
    ip.indicator_kind = "ipv4";
    ip.workflow_id = "wf";
    model::graph::Document document;
    document.nodes = {ip};
    hold_graph_document(graph, std::move(document));
    graph.loading = false;
    graph.selected_node = "n-ip";
    harness_.frames(3);
    tab_to("Discuss this IOC in workflow chat");
  }
  // A reviewer in the chat with the agent requests window open over one job of theirs in
  // `status`.
  void agent_job(std::string_view status) {
    signed_in("reviewer");
    open_chat();
    team().collaboration.feed.agent_jobs = agent_job_records(Value::Array{
        Value::Object{{"id", 5},
                      {"agent_name", "Scout"},
                      {"status", std::string(status)},
                      {"attempt", 1},
                      {"requested_by", Value::Object{{"id", "u1"}, {"name", "Ana"}}}}});
    team().collaboration.agent_requests_open = true;
    harness_.frames(3);
  }
  // An administrator, Ana, in People & access with Bo's details opened by Enter on his Manage
  // (hers is disabled).
  void manage_bo() {
    signed_in("admin");
    open_team_section(team(), TeamSection::people_and_access);
    settle_team();
    team().members.list = member_list_record(whole_json(R"({"users":[
        {"id":"u1","name":"Ana","role":"admin"},{"id":"u2","name":"Bo","role":"reviewer"}]})"));
    harness_.frames(2);
    tab_to("Manage");
    press(keys::kEnter);
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  testing::Harness& harness() { return harness_; }
  // Bounded by time, not frames: a sanitized build on a busy machine draws frames slowly, and
  // a request still running when the row looks at the focus leaves its controls disabled.
  void settle_team() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      harness_.frame();
      if (team().idle() && !team().agents.agents_reload_pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    harness_.frames(3);
  }
  void press(int key) {
    harness_.key(key);
    harness_.frames(2);
  }
  // Tab until `label` (in a window whose name starts with `window`) holds the focus, drawn.
  void tab_to(std::string_view label, std::string_view window = "##central") {
    for (int i = 0; i < 80; ++i) {
      const std::optional<ProbedItem> at = harness_.focused_item();
      if (at && at->label == label && at->window.starts_with(window) && harness_.focus_drawn()) {
        return;
      }
      harness_.tab();
    }
    std::string seen;
    for (const ProbedItem& item : harness_.ring()) seen += item.window + ": " + item.label + "\n";
    FAIL() << "Tab never reached " << label << "\n" << seen;
  }
  // The control holding the keyboard, as "window: label", "" for none.
  std::string focus() const {
    const ImGuiID id = harness_.focused();
    if (id == 0 || !harness_.focus_drawn()) return "";
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.id == id) return item.window.substr(0, item.window.find('/')) + ": " + item.label;
    }
    return kOnGoneControl;
  }
  bool typing() const {
    const ImGuiContext& g = *GImGui;
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  }

  FocusServer server_;
  bool focus_rule_ = true;
};

struct Transition {
  const char* name;
  std::function<void(FocusTransitions&)> arrange;  // the App brought to the moment before
  std::function<void(FocusTransitions&)> act;      // the keys
  std::string focus;  // "window: label" of the control holding the focus after
  // The text a word typed at once must end up in; none when no field is meant to take it.
  std::function<std::string(FocusTransitions&)> typed_into;
  // For a transition whose focus the ring's rule decides, where it is with the rule switched
  // off; the others are not run so.
  std::optional<std::string> without_rule;
};

const std::vector<Transition>& transitions() {
  static const std::vector<Transition> table = {
      {"sign-in by Enter in the token field",
       [](FocusTransitions& t) {
         App& app = t.start_app();
         app.for_testing().shell.view = ViewId::team;
         app.for_testing().team_server_address = kServer;
         t.harness().frames(2);
         ASSERT_TRUE(t.harness().click_item("##server_address", "##central"));
         t.press(keys::kTab);
         t.harness().type(testing::team_token('e'));
         t.harness().frames(2);
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Browse team reviews", nullptr, kOnGoneControl},
      {"publish by Enter",
       [](FocusTransitions& t) {
         t.signed_in("publisher");
         t.open_workflow();
         t.team().publication.confirmed = true;
         t.harness().frames(2);
         t.tab_to("Publish release");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Refresh publication status", nullptr, kOnGoneControl},
      {"a workflow picked in the chooser by Enter",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_workflow();
         t.team().workflow.list = answer_record<server::api::WorkflowList>(
             whole_json(R"({"workflows":[{"id":"wf","name":"Daily feed"},
             {"id":"w2","name":"Second"}]})"));
         t.harness().frames(2);
         t.tab_to("##workflow_chooser");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: ##workflow_chooser", nullptr, std::nullopt},
      {"reload revision by Enter",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_workflow();
         t.team().workflow.revision_conflict = true;
         t.harness().frames(2);
         t.tab_to("Reload revision");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Investigations", nullptr, kOnGoneControl},
      {"the edit window opened by Enter on Edit",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Edit", kChatHistory);
       },
       [](FocusTransitions& t) { t.press(keys::kEnter); },
       "Edit your message###edit_chat_message5: ##edit_text",
       [](FocusTransitions& t) { return t.team().collaboration.feed.message_edit->text; },
       std::nullopt},
      {"the edit window opened by a click on Edit",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
       },
       [](FocusTransitions& t) {
         ASSERT_TRUE(t.harness().click_item("Edit", kChatHistory));
         t.harness().frames(2);
       },
       "Edit your message###edit_chat_message5: ##edit_text",
       [](FocusTransitions& t) { return t.team().collaboration.feed.message_edit->text; },
       std::nullopt},
      {"the edit saved by Enter on Save changes",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Edit", kChatHistory);
         t.press(keys::kEnter);
         t.harness().type(" new");
         t.tab_to("Save changes", kEditWindow);
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Edit", nullptr, kNowhere},
      {"the edit cancelled by Enter on Cancel",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Edit", kChatHistory);
         t.press(keys::kEnter);
         t.tab_to("Cancel", kEditWindow);
       },
       [](FocusTransitions& t) { t.press(keys::kEnter); }, "##central: Edit", nullptr,
       kOnGoneControl},
      {"the edit window closed by Escape",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Edit", kChatHistory);
         t.press(keys::kEnter);
         t.harness().type("kept ");
         t.harness().frames(2);
       },
       [](FocusTransitions& t) {
         t.press(keys::kEscape);
         EXPECT_FALSE(t.team().collaboration.feed.message_edit);
       },
       "##central: Edit", nullptr, kOnGoneControl},
      {"the edit window opened again after Escape: the typed edit shown again",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         ASSERT_TRUE(t.harness().click_item("Edit", kChatHistory));
         t.harness().type("kept ");
         t.harness().frames(2);
         t.press(keys::kEscape);
       },
       [](FocusTransitions& t) {
         ASSERT_TRUE(t.harness().click_item("Edit", kChatHistory));
         t.harness().frames(2);
         ASSERT_TRUE(t.team().collaboration.feed.message_edit);
         EXPECT_EQ(t.team().collaboration.feed.message_edit->text, "old textkept ");
       },
       "Edit your message###edit_chat_message5: ##edit_text",
       [](FocusTransitions& t) { return t.team().collaboration.feed.message_edit->text; },
       std::nullopt},
      {"Reply by Enter",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Reply", kChatHistory);
       },
       [](FocusTransitions& t) { t.press(keys::kEnter); }, "##central: ##body",
       [](FocusTransitions& t) { return t.team().collaboration.room_drafts[""].body; },
       std::nullopt},
      {"Discuss this IOC by Enter on the graph",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.team().workflow.id = "wf";
         t.graph_with_an_ioc();
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: ##body",
       [](FocusTransitions& t) { return t.team().collaboration.room_drafts["wf"].body; },
       std::nullopt},
      {"End in the mention picker, of whose 30 matches a few show",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         Value::Array users;
         for (int i = 1; i <= 200; ++i) {
           users.push_back(Value::Object{{"id", "m" + std::to_string(1000 + i)},
                                         {"name", "Mina " + std::to_string(1000 + i)},
                                         {"role", "reviewer"}});
         }
         t.team().members.list = member_list_record(Value::Object{{"users", std::move(users)}});
         ASSERT_TRUE(t.harness().click_item("##body"));
         t.harness().type("@mi");
         t.harness().frames(2);
         t.press(keys::kDown);
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnd);
         t.harness().frame();
         const std::optional<ProbedItem> last =
             t.harness().item("@Mina 1030 · Person", "Mention a teammate");
         ASSERT_TRUE(last);
         EXPECT_TRUE(testing::Harness::in_view(*last));
       },
       "Mention a teammate###mention_picker_window: @Mina 1030 · Person", nullptr, std::nullopt},
      {"an agent job's Cancel by Enter, replaced by Retry",
       [](FocusTransitions& t) {
         t.agent_job("running");
         t.tab_to("Cancel", "Agent requests");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "Agent requests###chat_jobs_window: Retry", nullptr, kOnGoneControl},
      {"an agent job's Cancel gone as the job is answered",
       [](FocusTransitions& t) {
         t.agent_job("running");
         t.tab_to("Cancel", "Agent requests");
       },
       [](FocusTransitions& t) {
         t.team().collaboration.feed.agent_jobs[0].status = "answered";
         t.harness().frames(3);
       },
       "Agent requests###chat_jobs_window: Agent requests \u00b7 0 active \u00b7 0 "
       "failed###agent_requests_section",
       nullptr, kOnGoneControl},
      {"the rejection form opened by Enter on Reject request",
       [](FocusTransitions& t) {
         t.signed_in("publisher");
         t.open_workflow();
         t.request_publication();
         // A window low enough that the form opens below the view.
         ImGui::GetIO().DisplaySize.y = 640.0f;
         t.tab_to("Reject request");
       },
       // The form opens in the frame after the press, below the view; it is scrolled into view
       // in the next, its field focused at that frame's end and typing from the one after (three
       // frames, 50 ms at sixty a second).
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.harness().frames(3);
       },
       "##central: ##team_rejection_reason",
       [](FocusTransitions& t) { return t.team().publication.rejection_reason; }, std::nullopt},
      {"New investigation by Enter in Investigation actions",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         t.open_workflow();
         t.tab_to("Investigation actions");
         t.press(keys::kEnter);
         t.tab_to("New investigation", "##Popup");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.harness().frame();
       },
       "##central: ##workflow_name",
       [](FocusTransitions& t) { return t.team().workflow.setup->name; }, std::nullopt},
      {"the credential step after Create member once by Enter",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         open_team_section(t.team(), TeamSection::people_and_access);
         t.settle_team();
         t.tab_to("##new_member_name");
         t.harness().type("Cy");
         t.harness().frames(2);
         t.tab_to("Create member once");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Save credential file", nullptr, std::nullopt},
      {"the question of Reset lost token by Enter, on its safe choice",
       [](FocusTransitions& t) {
         t.manage_bo();
         t.tab_to("Reset lost token");
       },
       [](FocusTransitions& t) { t.press(keys::kEnter); }, "##central: Cancel", nullptr,
       std::nullopt},
      {"the credential step after Reset lost token by Enter",
       [](FocusTransitions& t) {
         t.manage_bo();
         t.tab_to("Reset lost token");
         t.press(keys::kEnter);
         t.tab_to("Confirm");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Save credential file", nullptr, std::nullopt},
      {"Confirm rejection by Enter, the disabled Publish release passed over",
       [](FocusTransitions& t) {
         t.signed_in("publisher");
         t.open_workflow();
         t.request_publication();
         t.tab_to("Reject request");
         t.press(keys::kEnter);
         t.harness().frames(3);
         t.harness().type("Not yet");
         t.harness().frames(2);
         t.tab_to("Confirm rejection");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: I approve this candidate for publication", nullptr, kOnGoneControl},
      {"Done in the credential step by Enter, the disabled Manage of one's own row passed over",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         open_team_section(t.team(), TeamSection::people_and_access);
         t.settle_team();
         t.team().members.list = member_list_record(whole_json(R"({"users":[
             {"id":"u1","name":"Ana","role":"admin"},{"id":"u2","name":"Bo","role":"reviewer"}]})"));
         t.harness().frames(2);
         t.tab_to("##new_member_name");
         t.harness().type("Cy");
         t.harness().frames(2);
         t.tab_to("Create member once");
         t.press(keys::kEnter);
         t.settle_team();
         t.tab_to("Done — I have saved or delivered the token");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: Manage", nullptr, kOnGoneControl},
      {"Sign out by Enter in the Account menu",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.harness().app().for_testing().team_server_address = kServer;
         t.tab_to("Account");
         t.press(keys::kEnter);
         t.tab_to("Sign out", "##Popup");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: ##server_address",
       [](FocusTransitions& t) { return t.harness().app().for_testing().team_server_address; },
       std::nullopt},
      {"an agent job's Retry by Enter, answered and replaced by Cancel",
       [](FocusTransitions& t) {
         t.agent_job("failed");
         t.tab_to("Retry", "Agent requests");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "Agent requests###chat_jobs_window: Cancel", nullptr, kOnGoneControl},
      {"Tab from the audit list's first event to Load more events",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         t.open_workflow();
         t.audit_events();
         t.tab_to("Details");
       },
       [](FocusTransitions& t) { t.harness().tab(); }, "##central: Load more events", nullptr,
       std::nullopt},
      {"Load more events by Enter, bringing the last events",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         t.open_workflow();
         t.audit_events();
         t.tab_to("Details");
         t.press(keys::kEnd);
         t.harness().tab();
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
         ASSERT_TRUE(t.harness().item("Load more events")->disabled);
         // The first of the events it brought.
         std::size_t details = 0;
         for (const ProbedItem& item : t.harness().probe.items()) {
           if (item.label != "Details") continue;
           if (item.id == t.harness().focused()) {
             EXPECT_EQ(details, 100u);
           }
           ++details;
         }
         EXPECT_EQ(details, 120u);
       },
       "##central: Details", nullptr, "##central: Load more events"},
      {"Keep by Enter with a reason",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_workflow();
         t.pending_indicators();
         t.tab_to("i1.example###value");
         t.tab_to("##team_decision_reason");
         t.harness().type("Seen in the capture");
         t.harness().frames(2);
         t.tab_to("Keep");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: More decisions", nullptr, std::nullopt},
      {"Exclude by Enter",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_workflow();
         t.pending_indicators();
         t.tab_to("i1.example###value");
         t.tab_to("Exclude");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: More decisions", nullptr, std::nullopt},
      {"Discuss this IOC by Enter on the graph, into a room with a draft",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.team().workflow.id = "wf";
         t.team().collaboration.room_drafts["wf"].body = "wf draft";
         t.graph_with_an_ioc();
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: ##body",
       [](FocusTransitions& t) { return t.team().collaboration.room_drafts["wf"].body; },
       std::nullopt},
      {"the walkthrough closed by Escape",
       [](FocusTransitions& t) {
         t.start_app(true);
         const ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         ASSERT_TRUE(walkthrough != nullptr && walkthrough->Active);
       },
       [](FocusTransitions& t) { t.press(keys::kEscape); }, "##central: Import…", nullptr,
       kNowhere},
      {"Save changes disabled as another session's edit of the message arrives",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.tab_to("Edit", kChatHistory);
         t.press(keys::kEnter);
         t.tab_to("Save changes", kEditWindow);
       },
       [](FocusTransitions& t) {
         t.team().collaboration.feed.message_edit->changed_meanwhile = true;
         t.harness().frames(3);
       },
       "Edit your message###edit_chat_message5: Cancel", nullptr,
       "Edit your message###edit_chat_message5: Save changes"},
      {"the question of Reset lost token cancelled by Enter on its Cancel",
       [](FocusTransitions& t) {
         t.manage_bo();
         t.tab_to("Reset lost token");
         t.press(keys::kEnter);
       },
       [](FocusTransitions& t) { t.press(keys::kEnter); }, "##central: Reset lost token", nullptr,
       std::nullopt},
      {"an external worker's token reset cancelled by Enter on Cancel reset",
       [](FocusTransitions& t) {
         t.signed_in("admin");
         open_team_section(t.team(), TeamSection::ai_agents);
         t.settle_team();
         t.tab_to("Reset worker token");
         t.press(keys::kEnter);
         t.tab_to("Cancel reset");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         EXPECT_FALSE(t.team().agents.pending_worker_reset);
       },
       "##central: Reset worker token", nullptr, std::nullopt},
      {"the question of Reset lost token cancelled by Escape",
       [](FocusTransitions& t) {
         t.manage_bo();
         t.tab_to("Reset lost token");
         t.press(keys::kEnter);
       },
       [](FocusTransitions& t) {
         t.press(keys::kEscape);
         EXPECT_FALSE(t.team().members.pending_member_action);
       },
       "##central: Reset lost token", nullptr, std::nullopt},
  };
  return table;
}

// A row of the table, run with the ring's rule or without it.
struct TransitionRun {
  std::size_t row = 0;
  bool rule = true;
};

void PrintTo(const TransitionRun& run, std::ostream* out) {
  *out << transitions()[run.row].name << (run.rule ? "" : ", the rule switched off");
}

// Every row with the rule, and those it decides without it too.
std::vector<TransitionRun> transition_runs() {
  std::vector<TransitionRun> runs;
  for (std::size_t row = 0; row < transitions().size(); ++row) {
    runs.push_back({row, true});
    if (transitions()[row].without_rule) runs.push_back({row, false});
  }
  return runs;
}

class FocusTransitionsTest : public FocusTransitions,
                             public ::testing::WithParamInterface<TransitionRun> {
 protected:
  ~FocusTransitionsTest() override { threads_->wait_all(); }
};

TEST_P(FocusTransitionsTest, TheFocusLandsWhereTheTypistGoesOn) {
  const auto [row, rule] = GetParam();
  const Transition& transition = transitions()[row];
  SCOPED_TRACE(transition.name);
  focus_rule_ = rule;
  transition.arrange(*this);
  if (HasFatalFailure()) return;
  transition.act(*this);
  if (HasFatalFailure()) return;
  const std::string landed = focus();
  // Drawn wholly in view, where the typist can see it.
  const std::optional<ProbedItem> landed_item = harness_.focused_item();
  const bool landed_in_view = landed_item && testing::Harness::in_view(*landed_item);
  // Whether the requests had ended when the focus was looked at: a control is disabled while
  // one runs.
  const bool idle_when_landed = team().idle();
  std::string typed;
  if (transition.typed_into) typed = transition.typed_into(*this);
  harness_.type(kWord);
  harness_.frames(2);
  if (!rule) {
    EXPECT_EQ(landed, *transition.without_rule);
    return;
  }
  EXPECT_EQ(landed, transition.focus);
  EXPECT_TRUE(landed_in_view);
  // Never on a control left disabled as the requests end (one's own row's "Manage", but Bo's).
  EXPECT_FALSE(landed_item && landed_item->disabled && idle_when_landed) << "on a disabled control";
  if (transition.typed_into) {
    // The word after the text the field held: its caret at the end.
    EXPECT_EQ(transition.typed_into(*this), typed + kWord);
  } else {
    EXPECT_FALSE(typing()) << "a text field took the word";
  }
}

// Tab and Shift+Tab go round the controls of a window floating over the view, never to those
// under it; Ctrl+Tab goes to the view, at the control focused there last, and back.
TEST_F(FocusTransitions, TabGoesRoundAFloatingWindowAndCtrlTabLeavesItForTheView) {
  agent_job("running");
  team().collaboration.agent_requests_open = false;
  harness_.frames(2);
  tab_to("Edit", kChatHistory);
  const ImGuiID edit = harness_.focused();
  // Opened over the view, it takes the focus.
  team().collaboration.agent_requests_open = true;
  harness_.frames(3);
  tab_to("Cancel", "Agent requests");
  // The window's close button included, which the probe does not tell of.
  const auto in_window = [&] {
    const ImGuiWindow* at = GImGui->NavWindow;
    return at != nullptr && std::string_view(at->RootWindow->Name).starts_with("Agent requests") &&
           harness_.focus_drawn();
  };
  for (int i = 0; i < 12; ++i) {
    harness_.tab(i >= 8);
    ASSERT_TRUE(in_window()) << "Tab " << i << " left the window";
  }
  harness_.key(keys::kTab, true);
  harness_.frames(2);
  EXPECT_EQ(harness_.focused(), edit) << "Ctrl+Tab goes to the view, where the focus was";
  EXPECT_TRUE(harness_.focus_drawn());
  harness_.key(keys::kTab, true, true);
  harness_.frames(2);
  EXPECT_TRUE(in_window()) << "Ctrl+Shift+Tab goes back into the window";
  EXPECT_TRUE(team().collaboration.agent_requests_open);
}

// A form opened by Enter with the typist going on at once: what is typed in the frame of the
// Enter, or in the next, before the form is drawn, goes into its field, none of it lost.
struct TypedAtOnce {
  const char* row;       // the transition that opens the form
  std::string expected;  // its field's text after "Alpha one" is typed
};

const std::vector<TypedAtOnce>& typed_at_once() {
  static const std::vector<TypedAtOnce> table = {
      {"the rejection form opened by Enter on Reject request", "Alpha one"},
      {"New investigation by Enter in Investigation actions", "Alpha one"},
      {"Sign out by Enter in the Account menu", std::string(kServer) + "Alpha one"},
      {"the edit window opened by Enter on Edit", "old textAlpha one"},
  };
  return table;
}

struct TypedRun {
  std::size_t row = 0;
  int frames_after_enter = 0;  // the frames drawn between the Enter and the typing
};

class TypedAtOnceTest : public FocusTransitions, public ::testing::WithParamInterface<TypedRun> {
 protected:
  ~TypedAtOnceTest() override { threads_->wait_all(); }
};

TEST_P(TypedAtOnceTest, KeysTypedBeforeTheFormIsDrawnGoIntoItsField) {
  const TypedAtOnce& typed = typed_at_once()[GetParam().row];
  const auto transition = std::ranges::find_if(transitions(), [&](const Transition& row) {
    return std::string_view(row.name) == typed.row;
  });
  ASSERT_NE(transition, transitions().end()) << typed.row;
  transition->arrange(*this);
  if (HasFatalFailure()) return;
  harness_.key(keys::kEnter);
  harness_.frames(GetParam().frames_after_enter);
  harness_.type("Alpha one");
  harness_.frames(8);
  settle_team();
  EXPECT_EQ(transition->typed_into(*this), typed.expected);
}

std::vector<TypedRun> typed_runs() {
  std::vector<TypedRun> runs;
  for (std::size_t row = 0; row < typed_at_once().size(); ++row) {
    for (const int frames : {0, 1}) runs.push_back({row, frames});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(TypedAtOnce, TypedAtOnceTest, ::testing::ValuesIn(typed_runs()),
                         [](const auto& param) {
                           return "row" + std::to_string(param.param.row) +
                                  (param.param.frames_after_enter == 0 ? "_with_the_enter"
                                                                       : "_in_the_next_frame");
                         });

INSTANTIATE_TEST_SUITE_P(Transitions, FocusTransitionsTest, ::testing::ValuesIn(transition_runs()),
                         [](const auto& param) {
                           return "row" + std::to_string(param.param.row) +
                                  (param.param.rule ? "" : "_rule_off");
                         });

}  // namespace
}  // namespace tallyport::gui
