// The Relationships section in the headless App (toolbar, filters, counts, the wide and narrow
// body), the node details as they read malformed server values, and the two ways from an
// indicator to its discussion and its review.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fstream>

#include "base/json/reader.h"
#include "gui/app_fixture.h"
#include "gui/team/graph/graph_details.h"
#include "gui/team/graph/relationships_view.h"
#include "gui/team/team_answer_records.h"
#include "gui/walkthrough.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using model::graph::Edge;
using model::graph::Node;

using tallyport::testing::whole_json;

// Sets only the four fields a node needs to be drawn. The indicator id, indicator kind, workflow
// and state keep their defaults, so a caller that wants the indicator buttons must set them on the
// result.
Node view_node(std::string id, std::string kind, std::string label, Value details = Value()) {
  Node n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.label = std::move(label);
  n.details = std::move(details);
  return n;
}

// The document the graph tests share. The order is relied on: nodes[2] is n-ip and edges[3] is the
// edge to n-gone, and both are reached by index further down. Each of the four edges has n-ip at
// one end, which is where the 4 in the header "Relationships (4)" comes from.
model::graph::Document fixed_document() {
  model::graph::Document d;
  // The single decision in these details makes the node draw "Open review" and "Discuss this IOC";
  // the workflow id set on the node itself below adds the longer "Discuss this IOC in workflow
  // chat".
  Node ip =
      view_node("n-ip", "ioc", "203.0.113.7",
                whole_json(R"({"occurrence_count":2,"decisions":[{"workflow_id":"wf","state":"keep",
                   "actor_name":"Ana","updated_at":"2026-01-02T03:04:05Z","reason":"Seen"}],
                   "occurrences":[]})"));
  ip.indicator_id = "ind-ip";
  ip.indicator_kind = "ipv4";
  ip.workflow_id = "wf";
  ip.state = "keep";
  Node hash = view_node("n-hash", "ioc", std::string(64, 'a'));
  hash.indicator_id = "ind-hash";
  hash.indicator_kind = "sha256";
  d.nodes = {view_node("n-wf", "workflow", "Daily feed"),
             view_node("n-src", "source", "notes.txt"),
             ip,
             hash,
             view_node("n-host", "host", "evil.example"),
             view_node("n-ana", "member", "Ana")};
  // In e1 to e3 the indicator is the target, in e4 it is the source, so both directions are
  // covered. No node n-gone exists, which leaves e4 with an end that can only be named by its id.
  d.edges = {Edge{"e1", "n-wf", "n-ip", "contains", "contains", "wf", Value()},
             Edge{"e2", "n-src", "n-ip", "observed", "mentions", "wf", Value()},
             Edge{"e3", "n-host", "n-ip", "host", "hosts", std::nullopt, Value()},
             Edge{"e4", "n-ip", "n-gone", "decided", "decided by", std::nullopt, Value()}};
  // The negative count is deliberate: GraphCountsTest expects it to read as 0 while the valid 2
  // beside it is kept.
  d.counts = whole_json(R"({"shown_iocs":2,"matched_iocs":-4})");
  return d;
}

// Runs the whole App headless with a signed-in reviewer and the fixed document. A test calls
// start_graph() first, because graph() and pick() work on the App that it starts.
class GraphViewTest : public testing::AppTest {
 protected:
  // Puts the App straight into the Relationships section without signing in or loading anything:
  // session, workflow and document are written into the state before the first frame is drawn.
  App& start_graph() {
    std::filesystem::create_directories(data_dir());
    // The marker has to be on disk before harness_.start(), since the App is given this data
    // directory when it starts.
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    o.team_exchange = server_.exchange();
    App& app = harness_.start(std::move(o));
    app.for_testing().shell.view = ViewId::team;
    // 1360 points is the wide layout, with the details beside the canvas. The layout test narrows
    // this to 700 and then sets it back.
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
    TeamState& team = app.for_testing().team;
    // The live exchange is replaced before the session gets an address and a token, so no frame
    // runs with a usable session and the real exchange.
    team.services.live_exchange = testing::no_live_server();
    team.session.server_url = "http://127.0.0.1:4783";
    team.session.access_token = testing::team_token('a');
    team.session.identity =
        identity_record(whole_json(R"({"user":{"id":"u1","name":"Ana","role":"reviewer"}})"));
    team.workflow.id = "wf";
    team.current_section = TeamSection::relationships;
    GraphModel& graph = team.collaboration.graph;
    hold_graph_document(graph, fixed_document());
    // Cleared by hand so that a later true value can only come from a refresh the test caused.
    graph.loading = false;
    harness_.frames(3);
    return app;
  }
  // Looks the model up through the running App at each call, so it can be used only after
  // start_graph().
  GraphModel& graph() { return harness_.app().for_testing().team.collaboration.graph; }
  // Opens the combo in the central window, then clicks the option in the popup. The assertions
  // need a void function and leave only this helper when they fail, so the calling test goes on
  // and reports its own mismatches too.
  void pick(std::string_view combo, std::string_view option) {
    ASSERT_TRUE(harness_.click_item(combo, "##central")) << combo;
    ASSERT_TRUE(harness_.click_item(option, "##Combo")) << option;
  }

  testing::RecordingExchange server_;
};

TEST_F(GraphViewTest, ToolbarAndFiltersChangeTheQueryTheFilterAndTheLayout) {
  start_graph();
  EXPECT_FALSE(graph().fit_requested) << "fitted by the first frames";
  // Taken after the first frames, so that the differences below count only the requests made by
  // the test's own clicks.
  const std::uint64_t generation = graph().graph_generation;

  // Picking the limit already set asks nothing; another limit refreshes once.
  pick("##graph_limit", "150 indicators");
  EXPECT_EQ(graph().graph_generation, generation);
  pick("##graph_limit", "500 indicators");
  EXPECT_EQ(graph().node_limit, 500u);
  EXPECT_EQ(graph().graph_generation, generation + 1);
  EXPECT_TRUE(graph().loading);

  // Every edit of the search text asks again.
  ASSERT_TRUE(harness_.click_item("##graph_search", "##central"));
  // Two letters may ask once or twice, depending on how the input reaches the frames. The check is
  // therefore a lower bound: one request for the limit and at least one for the text.
  harness_.type("ab");
  harness_.frames(2);
  EXPECT_EQ(graph().search, "ab");
  EXPECT_GE(graph().graph_generation, generation + 2);
  graph().loading = false;

  // A type pick fits the nodes still shown; the kind switches neither fit nor ask.
  const std::uint64_t before_type = graph().graph_generation;
  pick("##graph_type", "sha256");
  EXPECT_EQ(graph().filters.type_filter, "sha256");
  EXPECT_FALSE(graph().fit_requested) << "the fit happened in the next frame";
  // Read after the type pick has been fitted. A second fit caused by the Sources switch would then
  // show up as a different zoom.
  const float zoom = graph().zoom;
  ASSERT_TRUE(harness_.click_item("Sources", "##central"));
  EXPECT_FALSE(graph().filters.show_sources);
  EXPECT_EQ(graph().zoom, zoom);
  EXPECT_EQ(graph().graph_generation, before_type);

  // Arrange puts a dragged node back in its column slot.
  const GraphPoint slot = graph().positions.at("n-ip");
  // Moves the node far from its slot directly in the model, as a drag would leave it. The saved
  // slot must come back exactly, so arranging has to give the same result for the same nodes.
  graph().positions["n-ip"] = {900.0F, 900.0F};
  ASSERT_TRUE(harness_.click_item("Arrange", "##central"));
  EXPECT_EQ(graph().positions.at("n-ip"), slot);

  // The selection is written into the model, and the frames after it let the toolbar draw with a
  // node selected before its button is clicked.
  graph().selected_node = "n-ip";
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("Clear selection", "##central"));
  EXPECT_TRUE(graph().selected_node.empty());
}

// Compares rectangles of the same two items at two display widths. The button stands for the
// details column, as it is drawn only for a selected indicator that has a workflow.
TEST_F(GraphViewTest, TheDetailsStandBesideAWideCanvasAndBelowANarrowOne) {
  start_graph();
  graph().selected_node = "n-ip";
  harness_.frames(2);
  const auto canvas = harness_.item("##graph_canvas", "##central");
  const auto discuss = harness_.item("Discuss this IOC in workflow chat");
  // Both lookups return something that may be empty, so they are asserted before being
  // dereferenced.
  ASSERT_TRUE(canvas && discuss);
  EXPECT_GT(discuss->min.x, canvas->max.x) << "beside";
  EXPECT_EQ(canvas->max.y - canvas->min.y, 480.0F);

  // The items found earlier describe the wide layout and are stale from here on, so both are
  // looked up again after the new size has had some frames to settle.
  ImGui::GetIO().DisplaySize = ImVec2(700.0f, 2400.0f);
  harness_.frames(3);
  const auto narrow = harness_.item("##graph_canvas", "##central");
  const auto below = harness_.item("Discuss this IOC in workflow chat");
  ASSERT_TRUE(narrow && below);
  EXPECT_GT(below->min.y, narrow->max.y) << "below";

  // A relationship link selects the node at its other end.
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
  harness_.frames(2);
  // The header starts closed, and the links exist only after this click opens it.
  ASSERT_TRUE(harness_.click_item("Relationships (4)###graph_relationships"));
  // Edge e3 runs from n-host to n-ip, yet under n-ip it reads "hosts → evil.example": the arrow
  // points at the other end, whichever side of the edge that is.
  ASSERT_TRUE(harness_.click_item("hosts → evil.example"));
  EXPECT_EQ(graph().selected_node, "n-host");
}

// The buttons of a decision wrap inside the 300-point details column instead of being cut.
TEST_F(GraphViewTest, TheDecisionButtonsWrapInsideTheDetailsColumn) {
  start_graph();
  model::graph::Document document = fixed_document();
  for (Node& node : document.nodes) {
    if (node.id != "n-ip") continue;
    // The long workflow id takes up room in the decision's row, which is what would push the
    // buttons past the edge if they did not wrap.
    node.details =
        whole_json(R"({"decisions":[{"workflow_id":"incident-2026-ransomware","state":"keep"}]})");
  }
  hold_graph_document(graph(), std::move(document));
  graph().selected_node = "n-ip";
  harness_.frames(2);
  const ImGuiWindow* column = nullptr;
  // ImGui builds a child window's full name from its parent's name and an id, so the column is
  // found by a part of its name. That full name is then used for the item lookups.
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("graph_details_column") != std::string_view::npos) {
      column = window;
    }
  }
  ASSERT_NE(column, nullptr);
  for (const char* button : {"Open review", "Discuss this IOC"}) {
    const auto item = harness_.item(button, column->Name);
    ASSERT_TRUE(item) << button;
    // Compares right edges in screen coordinates: a button may touch the inner edge of the column
    // but not pass it.
    EXPECT_LE(item->max.x, column->InnerRect.Max.x) << button;
  }
}

// Node and relationship totals come from the document's own lists, so they stay 6 and 4 even when
// the counts value is a plain string. The indicator figures come from that value and drop to 0 one
// by one: 2 is kept, -4 is not.
TEST(GraphCountsTest, MalformedCountsReadAsZero) {
  model::graph::Document d = fixed_document();
  EXPECT_EQ(graph_counts_text(d), "6 nodes · 4 relationships · 2 of 0 matched indicators shown");
  d.counts = Value("many");
  // Here 2.5 is not a whole number and reads as 0 relationships, while the 3 and the 1 beside it
  // still appear.
  d.truncation = whole_json(R"({"omitted_iocs":3,"omitted_edges":2.5,"workflows_not_scanned":1})");
  EXPECT_EQ(graph_counts_text(d), "6 nodes · 4 relationships · 0 of 0 matched indicators shown");
  EXPECT_EQ(graph_truncation_text(d),
            "Limited view: 3 indicators and 0 relationships omitted; 1 workflows not scanned. "
            "Narrow your search to inspect a smaller set.");
}

// The details of one node drawn into a bare window, with the text they show captured.
class GraphDetailsTest : public ::testing::Test {
 protected:
  // Each call is one complete ImGui frame, from NewFrame to Render, so state such as an opened
  // header carries over to the next call. Ending the probe's frame is what lets
  // harness.probe.find() look up the items just drawn.
  std::string details(const Node& shown, GraphDetailsInput& input, bool idle = true) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(400.0F, 900.0F));
    ImGui::Begin("details");
    ImGui::LogToBuffer();
    // The node's details read as a held document's are.
    graph_node_details(team, harness.fonts, shown, model::graph::read_node_facts(shown.details),
                       idle, input);
    // Copied before LogFinish(), which empties the log buffer.
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    harness.probe.end_frame();
    return text;
  }
  // For tests that only read the text: the node is drawn as idle, and whatever the frame puts into
  // the input is dropped.
  std::string details(const Node& shown) {
    GraphDetailsInput input;
    return details(shown, input);
  }

  testing::Harness harness;
  TeamState team;
};

// Each case draws one node and searches the captured text. The ids used here are not in the
// document, so no relationships mix into the result.
TEST_F(GraphDetailsTest, MalformedValuesShowAsZeroOrAreLeftOut) {
  team.collaboration.graph.document = fixed_document();
  struct Case {
    Node node;
    std::string shows;
    // Optional: a case that names nothing to hide skips the second search.
    std::string hides;
  } cases[] = {
      {view_node("a", "ioc", "x", whole_json(R"({"occurrence_count":-3})")),
       "0 source observations", ""},
      {view_node("a", "ioc", "x", whole_json(R"({"occurrence_count":2.5})")),
       "0 source observations", ""},
      {view_node("m", "member", "Bo",
                 whole_json(R"({"role":"publisher","user_id":"u2","revoked_at":null})")),
       "Role: Publisher", "Access revoked"},
      {view_node("m", "member", "Bo", whole_json(R"({"revoked_at":"2026-02-01"})")),
       "Access revoked: 2026-02-01. Attribution is retained.", ""},
      {view_node("w", "workflow", "Feed",
                 whole_json(R"({"revision":18446744073709551615,"indicator_count":7})")),
       "Revision 0 · 7 indicators", ""},
      {view_node("s", "source", "notes", whole_json(R"({"name":"notes.txt","sha256":"ab"})")),
       "SHA-256: ab", ""},
  };
  // The revision case uses 18446744073709551615, which does not fit a signed 64-bit integer and
  // shows as 0, while the 7 in the same sentence is kept. A null revoked_at counts as not revoked.
  for (const Case& c : cases) {
    const std::string text = details(c.node);
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
    if (!c.hides.empty()) {
      EXPECT_EQ(text.find(c.hides), std::string::npos) << text;
    }
  }
}

TEST_F(GraphDetailsTest, IndicatorButtonsAndTheEndOfARelationshipThatIsGone) {
  model::graph::Document document = fixed_document();
  // This is e4, from n-ip to the absent n-gone. Its updated_at is a number on purpose, so that the
  // last check can look for it in the text.
  document.edges[3].evidence =
      whole_json(R"({"reason":"Seen twice","updated_at":17,"component":"path"})");
  hold_graph_document(team.collaboration.graph, std::move(document));
  // A separate copy, so that removing its workflow id below does not touch the held document.
  Node ip = fixed_document().nodes[2];
  details(ip);
  EXPECT_TRUE(harness.probe.find("Discuss this IOC in workflow chat"));
  EXPECT_TRUE(harness.probe.find("Open review"));
  // Without a workflow of its own, only the decisions' buttons remain.
  ip.workflow_id.reset();
  details(ip);
  EXPECT_FALSE(harness.probe.find("Discuss this IOC in workflow chat"));
  EXPECT_TRUE(harness.probe.find("Discuss this IOC"));
  // Busy: the buttons are disabled.
  GraphDetailsInput input;
  // Passing false for idle must leave the button in place but disabled, so the test first finds it
  // and then looks at its flag.
  details(ip, input, false);
  ASSERT_TRUE(harness.probe.find("Discuss this IOC"));
  EXPECT_TRUE(harness.probe.find("Discuss this IOC")->disabled);
  // The relationship to a node not in the document is titled with its id, its evidence's texts
  // under it (a time that is not text is left out).
  std::string shown;
  // The relationships header is closed at first. Its open flag is written into the window's
  // storage under the header's id, which ImGui hashes from the part starting at "###", and takes
  // effect in the next drawing. The loop allows up to three frames and stops once the link
  // appears.
  for (int i = 0; i < 3 && shown.find("decided by → n-gone") == std::string::npos; ++i) {
    ImGuiWindow* window = ImGui::FindWindowByName("details");
    if (window != nullptr) {
      window->StateStorage.SetInt(window->GetID("Relationships (4)###graph_relationships"), 1);
    }
    shown = details(ip);
  }
  EXPECT_NE(shown.find("decided by → n-gone"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Seen twice\npath"), std::string::npos) << shown;
  // Searches the whole text, so no other value shown for this node may contain "17", or this check
  // fails for the wrong reason.
  EXPECT_EQ(shown.find("17"), std::string::npos) << shown;
}

// Calls the two navigation functions on a plain state, without an App or a frame. The steps build
// on each other: the reason written first stays in place and decides each later refusal.
TEST(GraphNavigationTest, DiscussionAndReviewFollowTheirRefusals) {
  TeamState team;
  team.session.identity =
      identity_record(whole_json(R"({"user":{"id":"u1","name":"Ana","role":"reviewer"}})"));
  team.session.server_url = "http://127.0.0.1:9";
  team.workflow.id = "wf";
  team.current_section = TeamSection::relationships;

  // Another workflow while a reason is written: refused, nothing changes.
  team.review.decision_reason = "half written";
  open_indicator_discussion(team, "other", "ind-1");
  EXPECT_EQ(team.status_text,
            "Finish or discard your current review edits before changing workflow. Your chat "
            "draft is preserved.");
  EXPECT_EQ(team.workflow.id, "wf");
  // A refused call must not even create an empty draft for the other workflow.
  EXPECT_TRUE(team.collaboration.room_drafts.empty());
  EXPECT_EQ(team.current_section, TeamSection::relationships);

  // The same workflow: the attachment is replaced, the text kept, the room and section follow.
  team.collaboration.room_drafts["wf"].body = "look";
  team.collaboration.room_drafts["wf"].attached_indicator_id = "old";
  open_indicator_discussion(team, "wf", "ind-1");
  EXPECT_EQ(team.collaboration.room_drafts["wf"].attached_indicator_id, "ind-1");
  EXPECT_EQ(team.collaboration.room_drafts["wf"].body, "look");
  EXPECT_FALSE(team.collaboration.team_room_selected);
  EXPECT_EQ(team.current_section, TeamSection::messages);

  // Review of the indicator already focused, with a reason: focused again.
  team.review.focused_id = "ind-1";
  // Switched on so that the next call can be seen to switch it off. Otherwise the pending filter
  // could hide the indicator being focused.
  team.review.pending_only = true;
  open_indicator_in_review(team, "wf", "ind-1");
  EXPECT_EQ(team.current_section, TeamSection::investigations);
  EXPECT_FALSE(team.review.pending_only);
  // Another indicator with the reason: refused.
  open_indicator_in_review(team, "wf", "ind-2");
  EXPECT_EQ(team.status_text,
            "Save or clear your current decision reason before focusing a different indicator.");
  EXPECT_EQ(team.review.focused_id, "ind-1");
  // Empty ids are ignored silently.
  team.status_text.clear();
  open_indicator_in_review(team, "", "ind-2");
  open_indicator_discussion(team, "wf", "");
  EXPECT_TRUE(team.status_text.empty());
}

}  // namespace
}  // namespace tallyport::gui
