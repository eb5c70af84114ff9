// The keyboard focus through the changes of the window, in the headless App driven by keys alone:
// each transition (a sign-in, a publish, a reload, the message edit window opened, saved,
// cancelled and closed, a reply, a discussion opened from the graph, an agent job's Cancel that
// becomes Retry, the walkthrough closed) names the control that holds the focus after it, and a
// word typed at once lands in the field meant for it, or in none. With the focus ring's rule
// switched off (an option of the App), the transitions that rely on it end where the toolkit
// leaves the focus, each at the place its row names.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "gui/app_fixture.h"
#include "gui/keyboard_focus.h"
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

// The team server as the App's request workers meet it (they run on their own threads).
struct FocusServer {
  std::mutex mutex;
  std::string role = "publisher";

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
  TeamState& team() { return harness_.app().for_testing().team; }
  testing::Harness& harness() { return harness_; }
  void settle_team() {
    for (int i = 0; i < 2000; ++i) {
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
      const std::optional<ProbedItem> target = harness_.item(label, window);
      if (target && harness_.focused() == target->id && harness_.focus_drawn()) return;
      harness_.tab();
    }
    FAIL() << "Tab never reached " << label;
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
         EXPECT_EQ(t.team().collaboration.feed.message_edit->text, "kept old text");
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
         t.team().current_section = TeamSection::relationships;
         GraphModel& graph = t.team().collaboration.graph;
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
         t.harness().frames(3);
         t.tab_to("Discuss this IOC in workflow chat");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "##central: ##body",
       [](FocusTransitions& t) { return t.team().collaboration.room_drafts["wf"].body; },
       std::nullopt},
      {"an agent job's Cancel by Enter, replaced by Retry",
       [](FocusTransitions& t) {
         t.signed_in("reviewer");
         t.open_chat();
         t.team().collaboration.feed.agent_jobs = agent_job_records(whole_json(R"([
            {"id":5,"agent_name":"Scout","status":"running","attempt":1,
             "requested_by":{"id":"u1","name":"Ana"}}])"));
         t.team().collaboration.agent_requests_open = true;
         t.harness().frames(3);
         t.tab_to("Cancel", "Agent requests");
       },
       [](FocusTransitions& t) {
         t.press(keys::kEnter);
         t.settle_team();
       },
       "Agent requests###chat_jobs_window: Retry", nullptr, kOnGoneControl},
      {"the walkthrough closed by Escape",
       [](FocusTransitions& t) {
         t.start_app(true);
         const ImGuiWindow* walkthrough = ImGui::FindWindowByName("Tallyport walkthrough");
         ASSERT_TRUE(walkthrough != nullptr && walkthrough->Active);
       },
       [](FocusTransitions& t) { t.press(keys::kEscape); }, "##central: Import…", nullptr,
       kNowhere},
  };
  return table;
}

// A row of the table, run with the ring's rule or without it.
struct TransitionRun {
  std::size_t row = 0;
  bool rule = true;
};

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
  std::string typed;
  if (transition.typed_into) typed = transition.typed_into(*this);
  harness_.type(kWord);
  harness_.frames(2);
  if (!rule) {
    EXPECT_EQ(landed, *transition.without_rule);
    return;
  }
  EXPECT_EQ(landed, transition.focus);
  if (transition.typed_into) {
    // The word where the cursor stood, the rest as it was.
    std::string now = transition.typed_into(*this);
    const std::size_t at = now.find(kWord);
    ASSERT_NE(at, std::string::npos) << now;
    EXPECT_EQ(now.erase(at, std::string_view(kWord).size()), typed);
  } else {
    EXPECT_FALSE(typing()) << "a text field took the word";
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, FocusTransitionsTest, ::testing::ValuesIn(transition_runs()),
                         [](const auto& param) {
                           return "row" + std::to_string(param.param.row) +
                                  (param.param.rule ? "" : "_rule_off");
                         });

}  // namespace
}  // namespace tallyport::gui
