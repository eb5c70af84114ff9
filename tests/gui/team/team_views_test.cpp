// The Team tab's views in the headless App, driven by clicks: what each control sends, which
// are held back and why, and what each changes in the team state.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>

#include "gui/app_fixture.h"
#include "gui/team/accounts/members_view.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/collaboration/live_worker.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/publication/feeds_view.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_tab.h"
#include "gui/team/workflows/workflow_row.h"
#include "gui/team/workflows/workflow_setup.h"
#include "gui/walkthrough.h"
#include "model/enums.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using testing::team_token;

// Written into both addresses of the session and joined directly to paths in the expected URLs, so
// it must keep having no slash at its end.
constexpr const char* kViewsServer = "http://127.0.0.1:4783";

// Builds a user in the shape of the server's JSON. The role is free text and goes in unchecked, so
// a test can pass a role or a kind of its choice; `kind` matters only where agents and people are
// told apart, as in the members test.
Value user(std::string id, std::string name, std::string role, std::string kind = "human") {
  return Value::Object{{"id", id}, {"name", name}, {"role", role}, {"kind", kind}};
}

// Holds what the tests share: the app started on the Team tab, a session written straight into its
// state, and a server that records what it is asked. A test starts the app first, since team()
// reaches into the running app, and then signs in or stays signed out.
class TeamViewsTest : public testing::AppTest {
 protected:
  App& start_team() {
    // The folder has to exist before the marker is written, because an ofstream that cannot open
    // its file fails without a word. The stream is a temporary, so the marker is flushed and
    // closed before the app starts.
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    // Set before the options are moved into the app: from then on its requests end in server_,
    // where a test reads them back from `jobs` and `requests()` and chooses the replies through
    // `answer`.
    o.team_exchange = server_.exchange();
    App& app = harness_.start(std::move(o));
    app.for_testing().shell.view = ViewId::team;
    // Tall enough that no section scrolls: the probe sees only what is drawn in view.
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
    // A click or a query works on the items of the last frame drawn. That is why the tests run
    // frames after each direct write to the state and before they look for what it changed.
    harness_.frames(2);
    return app;
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  // Signs in by writing the session, without a request to /api/me. The record of server_ therefore
  // stays empty, and a test can take `requests().front()` as the first thing its own clicks sent.
  // Both addresses are set alike, as a session belongs to the server it was opened on.
  void signed_in_as(std::string role, std::string id = "u1") {
    team().session.server_url = kViewsServer;
    team().session.session_server = kViewsServer;
    team().session.access_token = team_token('a');
    team().session.identity = identity_record(Value::Object{{"user", user(id, "Ana", role)}});
    harness_.frames(2);
  }
  // Frames until the request in flight has been answered and applied.
  void settle_team() {
    // Replies come from another thread and are applied by a frame, so each round sleeps two
    // milliseconds and draws one. After 1000 rounds it gives up without failing, and a request
    // that never ends shows in the caller's next check. The closing frames draw what the reply
    // changed.
    for (int i = 0; i < 1000 && !team().idle(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      harness_.frame();
    }
    harness_.frames(2);
  }
  // Items of the Team tab, unless a pop-up's window is named.
  bool click(std::string_view label, std::string_view window = "##central") {
    // Records a failure and goes on, as GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value. Callers that cannot continue without the control wrap the call in
    // ASSERT_TRUE.
    const bool found = harness_.click_item(label, window);
    EXPECT_TRUE(found) << label;
    return found;
  }
  // The `n`th item of the last frame with this label, in drawing order.
  std::optional<ProbedItem> nth(std::string_view label, std::size_t n) const {
    // `n` counts down over the matches: with n = 1 the first match lowers it to 0 and the second
    // is returned. The whole shown text is compared, so "Connect" does not count "Connect to
    // team", and items in pop-ups are passed over.
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.shown() != label || !item.window.starts_with("##central")) continue;
      if (n-- == 0) return item;
    }
    return std::nullopt;
  }
  void click_nth(std::string_view label, std::size_t n) {
    // A failed ASSERT leaves only this helper, not the test that called it. The pointer is moved
    // and a frame drawn before the press, so that the item is already hovered when the button goes
    // down.
    std::optional<ProbedItem> item = nth(label, n);
    ASSERT_TRUE(item) << label << " " << n;
    ImGui::GetIO().MousePos = item->centre();
    harness_.frame();
    harness_.click(item->centre());
    harness_.frames(3);
  }
  bool disabled(std::string_view label, std::string_view window = "##central") {
    // An absent item fails the check and yields false. Without that failure,
    // `EXPECT_FALSE(disabled(...))` would pass for a control that is not drawn at all.
    std::optional<ProbedItem> item = harness_.item(label, window);
    EXPECT_TRUE(item) << label;
    return item && item->disabled;
  }
  // Closes any open pop-up.
  void escape() {
    harness_.key(keys::kEscape);
    harness_.frames(2);
  }

  // A member of the fixture, which GoogleTest builds anew for each test, so indices into `jobs`
  // and `requests()` start from zero in every one of them.
  testing::RecordingExchange server_;
};

TEST_F(TeamViewsTest, SignedOutTheTabOffersHelpSavedSigninsAndTheConnectForm) {
  App& app = start_team();
  EXPECT_FALSE(harness_.item("Account", "##central"));
  ASSERT_TRUE(click("Help"));
  EXPECT_TRUE(harness_.item("Walkthrough", "##Popup"));
  EXPECT_FALSE(harness_.item("Open team in browser", "##Popup"));
  click("Walkthrough", "##Popup");

  // Two accounts on different servers with different tokens, so that the address and the token
  // after Connect tell which of them was used.
  team().session.saved_signins = {
      Account{kViewsServer, "u1", "Ana", "admin", team_token('a'), false},
      Account{"https://team.example", "u2", "Bo", "viewer", team_token('b'), false}};
  harness_.frames(2);
  EXPECT_TRUE(nth("Connect", 1));
  // Takes away Ana's entry. Bo's moves up to index 0, which is why the next Connect at index 0
  // must lead to team.example with the token made from 'b'.
  click_nth("Forget", 0);
  EXPECT_EQ(team().status_text,
            "Sign-in removed from this computer. Server access and review history are unchanged.");
  ASSERT_EQ(team().session.saved_signins.size(), 1u);
  click_nth("Connect", 0);
  EXPECT_EQ(app.for_testing().team_server_address, "https://team.example");
  EXPECT_EQ(team().session.access_token, team_token('b'));
  EXPECT_FALSE(team().session.remember_signin);
  settle_team();
  ASSERT_EQ(server_.requests().front(), "GET /api/me");
  EXPECT_EQ(server_.jobs[0].url, "https://team.example/api/me");

  // The form: a pasted token with blanks connects to the normalised address.
  reset_team_session(team());
  harness_.frames(2);
  team().session.saved_signins.clear();
  app.for_testing().team_server_address = " HTTP://LOCALHOST:4783/ ";
  team().session.access_token = " " + team_token('c') + "\n";
  harness_.frames(2);
  click("Connect to team");
  settle_team();
  // The identity request is looked up from the end, as one more request follows it when the
  // connection succeeds. Checking the count first also keeps `asked - 2` from wrapping round,
  // since the size is unsigned.
  const std::size_t asked = server_.jobs.size();
  ASSERT_GE(asked, 4u);
  EXPECT_EQ(server_.jobs[asked - 2].url, "http://localhost:4783/api/me");
  EXPECT_EQ(server_.jobs[asked - 2].token, team_token('c'));

  // A credential file fills the token and the address; Clear token empties the token only.
  reset_team_session(team());
  settle_team();
  std::ofstream(path("cred.json"))
      << R"({"origin":"https://team.example","token":")" << team_token('D') << "\"}";
  // The path must be queued before the click, because the dialog is answered while the click is
  // handled. A dialog that finds no queued path counts as dismissed.
  dialogs_->answers.push_back(path("cred.json"));
  click("Load credential file");
  EXPECT_EQ(dialogs_->filters.back(), "Credential files|json");
  EXPECT_EQ(team().session.access_token, team_token('D'));
  EXPECT_EQ(app.for_testing().team_server_address, "https://team.example");
  EXPECT_EQ(team().status_text, "Credential loaded. Check the server address and click Connect.");
  click("Clear token");
  EXPECT_EQ(team().session.access_token, "");
  EXPECT_TRUE(disabled("Connect to team"));
  EXPECT_EQ(app.for_testing().team_server_address, "https://team.example");
}

// Without a mouse: from the empty Review view Tab crosses to the menu bar and the tabs, Enter
// on the Team tab shows it, and Tab goes on into its sign-in form; Shift+Tab goes back the same
// way.
TEST_F(TeamViewsTest, TabCrossesFromTheReviewViewToTheTeamTabAndItsSigninForm) {
  App& app = start_team();
  // start_team leaves the Team tab showing, so the view is put back to the one the walk by keys
  // starts from.
  app.for_testing().shell.view = ViewId::review;
  harness_.frames(2);
  // The Tabs to the control, none when it is not reached.
  const auto tabs_to = [&](std::string_view label, std::string_view window, bool back) {
    // Counts the presses up to the first at which the control exists, has the focus and shows it.
    // Each call goes on from where the last one left the focus, so the order of the calls below is
    // part of the test; the limit of 40 ends a walk that goes round without meeting its target.
    for (int i = 1; i <= 40; ++i) {
      harness_.tab(back);
      const std::optional<ProbedItem> target = harness_.item(label, window);
      if (target && harness_.focused() == target->id && harness_.focus_drawn()) return i;
    }
    return 0;
  };
  ASSERT_GT(tabs_to("Load example", "##central", false), 0);
  ASSERT_GT(tabs_to("Team", "##top_panel", false), 0);
  harness_.key(keys::kEnter);
  harness_.frames(2);
  ASSERT_EQ(app.for_testing().shell.view, ViewId::team);
  // Kept for the way back: if it takes three Tabs from the Team tab to the address field, three
  // presses of Shift+Tab must return to it. A control reached in one direction only would make the
  // two counts differ.
  const int into_form = tabs_to("##server_address", "##central", false);
  ASSERT_GT(into_form, 0);
  // The active item in ImGui is the one being edited, so reaching the field by Tab is enough to
  // type into it, without Enter or a click.
  EXPECT_EQ(ImGui::GetActiveID(), harness_.item("##server_address", "##central")->id);
  EXPECT_EQ(tabs_to("Team", "##top_panel", true), into_form);
}

// Escape closes the Account menu, opened by the keyboard or by a click, and the keyboard focus is
// drawn on the menu's button.
TEST_F(TeamViewsTest, EscapeClosingTheAccountMenuLeavesTheFocusOnItsButton) {
  start_team();
  signed_in_as("reviewer");
  ASSERT_TRUE(harness_.item("Account", "##central"));
  const ImGuiID account = harness_.item("Account", "##central")->id;
  // The presses are bounded, so a button that Tab cannot reach fails at the next line instead of
  // looping for ever.
  for (int i = 0; i < 60 && harness_.focused() != account; ++i) harness_.tab();
  ASSERT_EQ(harness_.focused(), account);
  // The keyboard goes first and must leave the focus on the button, since the next pass starts
  // from there. The click then checks that opening by mouse does not lose the focus or hide its
  // mark.
  for (const bool by_keys : {true, false}) {
    if (by_keys) {
      harness_.key(keys::kEnter);
      harness_.frames(2);
    } else {
      ASSERT_TRUE(click("Account"));
    }
    // ImGui's own stack of open pop-ups: exactly one, the menu, before Escape and none after it.
    // Without this check an Enter that opened nothing would still pass the rest.
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << by_keys;
    escape();
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << by_keys;
    EXPECT_EQ(harness_.focused(), account) << by_keys;
    EXPECT_TRUE(harness_.focus_drawn()) << by_keys;
  }
}

// Without a mouse: Tab goes from the address through the token field, and Enter there
// connects with what was typed.
TEST_F(TeamViewsTest, EnterInTheTokenFieldSignsIn) {
  App& app = start_team();
  app.for_testing().team_server_address = kViewsServer;
  harness_.frames(2);
  // Clicking puts the address field into editing, so the Tab that follows starts from a known
  // place and must make the token field the active one.
  ASSERT_TRUE(click("##server_address"));
  harness_.key(keys::kTab);
  harness_.frames(2);
  ASSERT_EQ(ImGui::GetActiveID(), harness_.item("##access_token", "##central")->id);
  harness_.type(team_token('e'));
  harness_.frames(2);
  // Typing the token sends nothing by itself; this makes the request found further down the work
  // of Enter.
  EXPECT_TRUE(server_.requests().empty());
  harness_.key(keys::kEnter);
  harness_.frames(2);
  settle_team();
  ASSERT_FALSE(server_.jobs.empty());
  EXPECT_EQ(server_.jobs[0].url, std::string(kViewsServer) + "/api/me");
  EXPECT_EQ(server_.jobs[0].token, team_token('e'));
}

// Names and titles in other scripts are drawn from a font that has them as soon as the server's
// answers bring them, whether or not any chat message has shown those characters: the presence
// rows, the members grid, the workflow chooser and the review's title.
TEST_F(TeamViewsTest, NamesOfEveryScriptAreDrawnInTheirOwnLettersBeforeAnyMessage) {
  start_team();
  // Chinese, Arabic beside Latin, and Japanese inside an English title, so that one name may need
  // letters from more than one script.
  const std::vector<std::string> names = {"王小明", "أحمد Ahmed", "Alpha 東京 feed"};
  // Stands in for the server on the live channel, which is apart from the requests that server_
  // answers. Only the sync address brings presence; whatever else is asked there gets an empty
  // object.
  team().services.live_exchange =
      [](const TeamHttpRequest& request, const TeamClientSettings&,
         const TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    if (!request.url.ends_with("/api/collaboration/sync"))
      return base::http::Response{200, {}, "{}"};
    return base::http::Response{
        200,
        {},
        R"({"presence":[{"user_id":"u2","name":"王小明","view":"review"},)"
        R"({"user_id":"u3","name":"أحمد Ahmed","view":"graph"}],"next_activity":1})"};
  };
  // Replies by the type of the request, and each type feeds another part of the window: the
  // members grid, the chooser's list and the title of the opened workflow.
  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<ListMembers>(job.request)) {
      return Value::Object{
          {"users", Value::Array{user("u1", "Ana", "admin"), user("u2", "王小明", "reviewer"),
                                 user("u3", "أحمد Ahmed", "viewer")}}};
    }
    if (std::holds_alternative<OpenWorkflowList>(job.request)) {
      return Value::Object{
          {"workflows", Value::Array{Value::Object{{"id", "w1"}, {"name", "Alpha 東京 feed"}}}}};
    }
    if (std::holds_alternative<LoadWorkflow>(job.request)) {
      return Value::Object{{"revision", 1},
                           {"config", Value::Object{{"id", "w1"}, {"name", "Alpha 東京 feed"}}}};
    }
    return Value(Value::Object{});
  };
  signed_in_as("admin");
  // Settled twice below: applying the list can start a further request, such as loading a workflow
  // from it, and the second wait covers one that begins in the closing frames of the first.
  team_request(team(), OpenWorkflowList{});
  settle_team();
  settle_team();
  open_team_section(team(), TeamSection::people_and_access);
  settle_team();
  // Presence arrives with the live sync and not as the reply to a request, so settle_team does not
  // stand for it. It gets a bounded wait of its own, twenty rounds of five milliseconds.
  for (int i = 0; i < 20 && team().collaboration.feed.presence.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    harness_.frame();
  }
  ASSERT_EQ(team().collaboration.feed.presence.size(), 2u);
  // Shows that no chat message has brought these characters, so the glyphs found below can only
  // come from the other replies.
  ASSERT_TRUE(team().collaboration.feed.messages.empty());
  // ImGui takes the identity of an item from what follows "###", so the count in the title can
  // change without making it another item. Opening it has the teammates' rows drawn.
  ASSERT_TRUE(harness_.click_item("Teammates (2)###presence_teammates", "##central"));
  harness_.frames(2);
  for (const std::string& name : names) {
    // Each weight of the font has its own glyphs, so all three are asked. The call returns the
    // characters of the name that would be drawn as the replacement mark, and an empty result
    // means that the font has them all.
    for (const ImFont* font :
         {harness_.fonts.body, harness_.fonts.strong, harness_.fonts.heading}) {
      EXPECT_EQ(testing::replaced_characters(font, name), U"") << name;
    }
  }
  EXPECT_EQ(harness_.atlas->missing(), 0u);
}

// The atlas is built on the font worker: while a build for the letters an answer brings is
// not done, the answer waits (a request's and the live sync's alike) and the window goes on
// drawing what it showed before, with no replacement mark in any frame; the answers are
// applied in the first frame that draws with the atlas that has their letters.
TEST_F(TeamViewsTest, AnAnswerInNewLettersWaitsForTheirGlyphsWhileTheOldStateStaysDrawn) {
  start_team();
  // Atomic, because the live exchange may read it on another thread while the test sets it. The
  // lambda holds its own share of the pointer, so the flag lives as long as the exchange does.
  auto joined = std::make_shared<std::atomic<bool>>(false);
  team().services.live_exchange =
      [joined](const TeamHttpRequest& request, const TeamClientSettings&,
               const TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    if (!request.url.ends_with("/api/collaboration/sync"))
      return base::http::Response{200, {}, "{}"};
    return base::http::Response{
        200,
        {},
        *joined ? R"({"presence":[{"user_id":"u2","name":"Bo","view":"review"},)"
                  R"({"user_id":"u3","name":"王小明","view":"graph"}],"next_activity":1})"
                : R"({"presence":[{"user_id":"u2","name":"Bo","view":"review"}],)"
                  R"("next_activity":1})"};
  };
  // Shared with the lambda that answers, so the test can lengthen the list between two requests
  // and have the next ListMembers return it.
  auto members = std::make_shared<Value::Array>(Value::Array{user("u1", "Ana", "admin")});
  server_.answer = [members](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<ListMembers>(job.request)) return Value::Object{{"users", *members}};
    return Value(Value::Object{});
  };
  signed_in_as("admin");
  open_team_section(team(), TeamSection::people_and_access);
  settle_team();
  auto member_count = [&] { return team().members.users().size(); };
  // Read afresh at each call, so the same expression gives the state before, during and after the
  // hold.
  auto presence_names = [&] {
    std::vector<std::string> names;
    for (const server::api::PresenceEntry& entry : team().collaboration.feed.presence) {
      names.push_back(entry.name);
    }
    return names;
  };
  // The first sync must be applied before the atlas is stalled; otherwise there would be no old
  // state whose staying could be checked.
  for (int i = 0; i < 200 && presence_names().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness_.frame();
  }
  ASSERT_EQ(member_count(), 1u);
  ASSERT_EQ(presence_names(), std::vector<std::string>{"Bo"});

  // Stalled before the new letters are on their way. Set later, the build could be done before the
  // test looks, and no answer would be seen waiting.
  harness_.atlas_stalled = true;
  // The list has no lock, so it is changed while no request is in flight, before the next
  // ListMembers is sent.
  members->push_back(user("u3", "王小明", "reviewer"));
  *joined = true;
  team_request(team(), ListMembers{});
  // Moves the app's clock on by one sync interval, so the next live sync falls due without that
  // time really passing.
  harness_.advance(kSyncInterval);
  // The two replies come by separate ways and in either order, so the loop runs until both are
  // held. Each frame on the way is checked, because a replacement mark could show for one frame
  // only and be gone at the end.
  for (int i = 0; i < 400 && !(team().requests.held && team().collaboration.held_sync); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness_.frame();
    ASSERT_EQ(testing::replacement_marks_drawn(), 0u) << "frame " << i;
  }
  ASSERT_TRUE(team().requests.held.has_value());
  ASSERT_TRUE(team().collaboration.held_sync.has_value());
  // More frames while both are held, to show that neither is let through after a frame or two.
  harness_.frames(5);
  // A held answer still counts as a request in progress. Calling settle_team here would therefore
  // use up all its rounds before the stall is lifted.
  EXPECT_FALSE(team().idle());
  EXPECT_EQ(member_count(), 1u);
  EXPECT_EQ(presence_names(), std::vector<std::string>{"Bo"});
  EXPECT_EQ(testing::replacement_marks_drawn(), 0u);
  // Shows that the atlas in use really lacks these letters. Had it held them already, the checks
  // above would prove nothing about waiting.
  EXPECT_NE(testing::replaced_characters(harness_.atlas->fonts().body, "王小明"), U"");

  harness_.atlas_stalled = false;
  // Exactly one frame: the members and the presence must both be new in the same frame that first
  // draws with the finished atlas. With more frames here, one of them could come late and go
  // unnoticed.
  harness_.frame();
  EXPECT_EQ(member_count(), 2u);
  EXPECT_EQ(presence_names(), (std::vector<std::string>{"Bo", "王小明"}));
  EXPECT_TRUE(team().idle());
  EXPECT_EQ(testing::replaced_characters(harness_.atlas->fonts().body, "王小明"), U"");
  EXPECT_EQ(testing::replacement_marks_drawn(), 0u);
}

TEST_F(TeamViewsTest, TheAccountMenuRemembersSavesSwitchesAndSignsOut) {
  App& app = start_team();
  // Any address other than /api/me gets an empty list of workflows, so the sign-in completes and
  // no workflow is opened.
  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    if (job.url.ends_with("/api/me")) return Value::Object{{"user", user("u1", "Ana", "admin")}};
    return Value::Object{{"workflows", Value::Array{}}};
  };
  app.for_testing().team_server_address = kViewsServer;
  team().session.access_token = team_token('a');
  harness_.frames(2);
  click("Connect to team");
  settle_team();
  ASSERT_TRUE(team().signed_in());
  // Signing in alone writes nothing to disk; the file comes only with the tick in the menu.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "team-signins.json"));

  click("Account");
  ASSERT_TRUE(harness_.item("Remember sign-in", "##Popup"));
  click("Remember sign-in", "##Popup");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "team-signins.json"));
  // The file must not hold the token as readable text, so a search for it has to find nothing.
  EXPECT_EQ(testing::read_file(data_dir() / "team-signins.json").find(team_token('a')),
            std::string::npos);
  EXPECT_TRUE(harness_.item("Remember sign-in", "##Popup")->checked);

  // The suggested name is made from the user's id, u1, and not from the shown name. The dialog
  // must also be asked without offering to replace a file.
  dialogs_->answers.push_back(path("mine.json"));
  click("Save my sign-in file", "##Popup");
  EXPECT_EQ(dialogs_->default_names.back(), "tallyport-u1.json");
  EXPECT_FALSE(dialogs_->replace_offered.back());
  EXPECT_EQ(team().status_text, "Saved credential to " + path("mine.json").string() +
                                    ". Protect this file like a password.");

  // Staged work holds back switching and signing out.
  team().review.staged_snapshot["feed"] = StagedSnapshot{"1.2.3.4", "a.txt"};
  click("Account");
  EXPECT_TRUE(disabled("Switch account", "##Popup"));
  EXPECT_TRUE(disabled("Sign out", "##Popup"));
  EXPECT_FALSE(disabled("Refresh connection", "##Popup"));
  // The menu is left open while the staged work is cleared. Its entries are worked out anew in
  // each frame, so Sign out can be clicked after two more frames without opening the menu again.
  team().review.staged_snapshot.clear();
  harness_.frames(2);
  click("Sign out", "##Popup");
  EXPECT_FALSE(team().signed_in());
  EXPECT_EQ(team().status_text, "Signed out. The team member and their work remain on the server.");
  // Signing out forgets the remembered sign-in as well: the file that was there after the tick is
  // gone.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "team-signins.json"));
}

TEST_F(TeamViewsTest, NavigationMenusAndTheConflictBanner) {
  start_team();
  signed_in_as("reviewer");
  EXPECT_FALSE(harness_.item("Admin center", "##central"));
  // The rooms are added up and the shown number stops at 99: 60 + 70 = 130 reads "Messages (99)".
  // Neither room reaches the limit alone, so a count of one room would show. With nothing unread
  // the brackets go altogether.
  team().collaboration.feed.rooms =
      chat_rooms_record(Value::Array{Value::Object{{"unread", 60}}, Value::Object{{"unread", 70}}});
  harness_.frames(2);
  EXPECT_TRUE(harness_.item("Messages (99)", "##central"));
  team().collaboration.feed.rooms = chat_rooms_record(Value::Array{Value::Object{{"unread", 0}}});
  harness_.frames(2);
  EXPECT_TRUE(harness_.item("Messages", "##central"));

  // No workflow: its releases cannot be opened, the rest can.
  click("More tools");
  EXPECT_TRUE(disabled("Feeds & releases", "##Popup"));
  EXPECT_FALSE(disabled("Audit history", "##Popup"));
  click("Live activity", "##Popup");
  EXPECT_EQ(team().current_section, TeamSection::live_activity);
  EXPECT_TRUE(harness_.item("Live activity", "##central"));  // the menu's title names the section
  EXPECT_FALSE(harness_.item("More tools", "##central"));

  team().session.identity = identity_record(Value::Object{{"user", user("u1", "Ana", "admin")}});
  // The blank in the id shows that it is encoded on its way into the path: "w 1" is asked for as
  // w+1.
  team().workflow.id = "w 1";
  team().workflow.revision_conflict = true;
  harness_.frames(2);
  click("Reload revision");
  settle_team();
  EXPECT_EQ(server_.requests().front(), "GET /api/workflows/w+1");

  // While a request runs every entry, tool and task is held back; the menus still open.
  gate_ = std::make_shared<testing::Gate>();
  // A local copy of the pointer, so that the lambda shares the gate itself and does not reach
  // through the fixture from the thread that answers.
  auto gate = gate_;
  server_.answer = [gate](const TeamRequestJob&) -> TeamOutcome {
    gate->wait();
    return Value::Object{};
  };
  click("Admin center");
  // Opening this section asks the server, and that request now stops at the gate. From here until
  // the release the app has work in flight, which is the state under test.
  click("Audit history", "##Popup");
  EXPECT_EQ(team().current_section, TeamSection::audit_history);
  EXPECT_FALSE(team().idle());
  EXPECT_TRUE(disabled("Investigations"));
  // The menu's title now carries the open section's name, so "Audit history" is what opens the
  // tools.
  click("Audit history");
  EXPECT_TRUE(disabled("Refresh workflows", "##Popup"));
  EXPECT_TRUE(disabled("People & access", "##Popup"));
  escape();
  click("Admin center");
  EXPECT_TRUE(disabled("Manage team members", "##Popup"));
  // Must come before settle_team: with the gate shut the reply never arrives, and the wait would
  // run out with the answering thread still blocked.
  gate->release();
  escape();
  settle_team();
}

TEST_F(TeamViewsTest, TheWorkflowRowPicksKeepingTheSectionAndHoldsBackWhileFilesAreStaged) {
  start_team();
  signed_in_as("reviewer");
  team().workflow.list = answer_record<server::api::WorkflowList>(Value::Object{
      {"workflows",
       Value::Array{Value::Object{{"id", "w1"}, {"name", "First"}},
                    Value::Object{{"id", "w2"},
                                  {"name", "Second"},
                                  {"pending_publication_request", Value::Object{}}}}}});
  team().workflow.id = "w1";
  team().current_section = TeamSection::relationships;
  harness_.frames(2);
  // The chooser's pick, as the row reports it.
  TeamTabInput picked;
  // The pick is handed over as input, in the form the drawn row would report it, and
  // apply_team_tab turns it into a state change and a request. The locals beside it take the other
  // effects the tab can have and must outlive the call.
  picked.workflow_row = WorkflowRowInput{};
  picked.workflow_row->picked = "w2";
  WorkbenchFacts workbench;
  std::optional<SharedSaveConfirmation> confirmation;
  std::string address;
  apply_team_tab(team(), picked, TeamTabEffects{*dialogs_, address, workbench, confirmation});
  EXPECT_EQ(team().workflow.id, "w2");
  EXPECT_EQ(team().current_section, TeamSection::relationships);
  settle_team();
  EXPECT_EQ(server_.requests().front(), "GET /api/workflows/w2");

  // A reviewer may open the practice workflow only once it is listed.
  click("Investigation actions");
  // Neither of the two listed workflows is the practice one, so a reviewer has nothing to open
  // here, and creating it is not open to that role.
  EXPECT_TRUE(disabled("Practice workflow", "##Popup"));
  EXPECT_TRUE(disabled("New investigation", "##Popup"));
  EXPECT_FALSE(harness_.item("Open workflow locally…", "##Popup"));
  escape();
  team().workflow.id = "w2";
  team().review.staged_snapshot["feed"] = StagedSnapshot{"1.2.3.4", "a.txt"};
  harness_.frames(2);
  click("Investigation actions");
  EXPECT_TRUE(disabled("Practice workflow", "##Popup"));
  EXPECT_FALSE(disabled("Reload review", "##Popup"));
  EXPECT_FALSE(disabled("Refresh workflow list", "##Popup"));
  escape();
}

// In a window 800 points wide the chooser's tooltip holds the whole long name, wrapped inside
// the window, wherever the pointer rests on the chooser.
TEST_F(TeamViewsTest, TheChoosersTooltipWrapsTheWholeNameInsideANarrowWindow) {
  start_team();
  signed_in_as("reviewer");
  // Too long for one line of the window and partly without blanks between words, so wrapping
  // cannot rely on blanks alone.
  const std::string name =
      "東京・大阪 脅威インテリジェンス日次フィード for the weekly SIEM drop of every region and "
      "client tenant";
  team().workflow.list = answer_record<server::api::WorkflowList>(
      Value::Object{{"workflows", Value::Array{Value::Object{{"id", "wf"}, {"name", name}}}}});
  team().workflow.id = "wf";
  team().current_section = TeamSection::investigations;
  ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
  harness_.frames(3);
  const std::optional<ProbedItem> chooser = harness_.item("##workflow_chooser", "##central");
  ASSERT_TRUE(chooser);
  // Four points inside either edge. Near the right edge a tooltip placed beside the pointer has
  // the least room, so that is where it would first run out of the window.
  for (const float x : {chooser->min.x + 4.0f, chooser->max.x - 4.0f}) {
    ImGui::GetIO().MousePos = ImVec2(x, chooser->centre().y);
    harness_.frames(3);
    const ImGuiWindow* tooltip = nullptr;
    // ImGui keeps windows in this list after they are no longer drawn, so the name alone is not
    // enough and the window must also have been active. If several match, the last one is taken.
    for (const ImGuiWindow* window : GImGui->Windows) {
      if (window->WasActive && std::string_view(window->Name).starts_with("##Tooltip")) {
        tooltip = window;
      }
    }
    ASSERT_NE(tooltip, nullptr) << x;
    EXPECT_GE(tooltip->Pos.x, 0.0f) << x;
    EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, 800.0f) << x;
    // The text's width with the padding on both sides has to fit in the window; the half point
    // allows for rounding. The height check then asks for more than one and a half lines, which a
    // single line cannot reach.
    EXPECT_LE(tooltip->ContentSize.x + 2.0f * tooltip->WindowPadding.x, tooltip->Size.x + 0.5f)
        << "no line runs past its edge";
    EXPECT_GT(tooltip->ContentSize.y, 1.5f * ImGui::GetTextLineHeight()) << "wrapped";
  }
}

// The open chooser is a list the keys walk: opened by Enter on its first workflow, Up and Down
// move the highlight one workflow, PageUp and PageDown a page, Home and End to either end, the
// one reached scrolled into view; Enter picks the one highlighted.
TEST_F(TeamViewsTest, TheOpenChoosersHighlightMovesByKeysAndEnterPicksIt) {
  start_team();
  signed_in_as("reviewer");
  Value::Array workflows;
  // The numbers in the names have two digits and those in the ids do not, so "Feed 09" is w9 in
  // the request at the end.
  for (int i = 1; i <= 12; ++i) {
    workflows.push_back(
        Value::Object{{"id", fmt::format("w{}", i)}, {"name", fmt::format("Feed {:02}", i)}});
  }
  team().workflow.list = answer_record<server::api::WorkflowList>(
      Value::Object{{"workflows", Value(std::move(workflows))}});
  team().current_section = TeamSection::investigations;
  settle_team();  // the chooser waits while a request runs
  const std::optional<ProbedItem> chooser = harness_.item("##workflow_chooser", "##central");
  ASSERT_TRUE(chooser);
  for (int i = 0; i < 80 && harness_.focused() != chooser->id; ++i) harness_.tab();
  ASSERT_EQ(harness_.focused(), chooser->id);
  harness_.press(keys::kEnter);
  // The workflow highlighted, "(out of view)" after it when it is not wholly in view.
  const auto highlighted = [&] {
    // Gives "none" when the focus is outside the open list or its mark is not drawn. Each failure
    // then reads as a difference between two texts and tells whether the highlight was lost,
    // misplaced or out of view.
    const std::optional<ProbedItem> at = harness_.focused_item();
    if (!at || !at->window.starts_with("##Combo") || !harness_.focus_drawn()) {
      return std::string("none");
    }
    return std::string(at->shown()) + (testing::Harness::in_view(*at) ? "" : " (out of view)");
  };
  EXPECT_EQ(highlighted(), "Feed 01");
  // The list shows eight of them: a page is seven.
  const std::pair<int, std::string> cases[] = {
      {keys::kDown, "Feed 02"}, {keys::kDown, "Feed 03"}, {keys::kUp, "Feed 02"},
      {keys::kEnd, "Feed 12"},  {keys::kDown, "Feed 12"}, {keys::kPageUp, "Feed 05"},
      {keys::kHome, "Feed 01"}, {keys::kUp, "Feed 01"},   {keys::kPageDown, "Feed 08"},
      {keys::kDown, "Feed 09"},
  };
  // Each case starts where the one before it ended, so their order matters. From Feed 12 PageUp
  // goes to 12 - 7 = 5, and from Feed 01 PageDown goes to 1 + 7 = 8. Down on the last workflow and
  // Up on the first stay where they are and do not wrap round.
  for (const auto& [key, reached] : cases) {
    harness_.press(key);
    EXPECT_EQ(highlighted(), reached) << key;
  }
  settle_team();
  // The last case left the highlight on Feed 09, so w9 is what must be asked for.
  harness_.press(keys::kEnter);
  settle_team();
  // Picked: its review is asked for (and the chooser closed).
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().back(), "GET /api/workflows/w9");
  EXPECT_FALSE(harness_.item("Feed 09", "##Combo"));
}

// A hundred audit events in a section that shows a few are one stop of Tab, a list the keys
// walk: End reaches the last event's Details, scrolled into view, Home the first, and Tab from
// an event goes on past the list.
TEST_F(TeamViewsTest, AHundredAuditEventsAreOneStopThatTheKeysWalk) {
  start_team();
  signed_in_as("admin");
  Value::Array events;
  for (int i = 1; i <= 100; ++i) {
    events.push_back(Value::Object{{"id", Value::integer(i)},
                                   {"actor_name", "Ana"},
                                   {"action", "review.decide"},
                                   {"created_at", "2026-12-16T10:00:00Z"}});
  }
  // Opening the section asks the server for its events. That request is settled first, because its
  // reply would otherwise replace the hundred events put in below.
  open_team_section(team(), TeamSection::audit_history);
  settle_team();
  team().feeds.audit = answer_record<server::api::AuditPage>(
      Value::Object{{"events", Value(std::move(events))}, {"has_more", true}});
  // Lowers the tall window of start_team, so that the list has to scroll and being in view means
  // something.
  ImGui::GetIO().DisplaySize.y = 700.0f;
  harness_.frames(3);
  std::vector<ImGuiID> details;
  // Collects the ids in drawing order, so front and back are the first and the last event. The
  // count shows that every event has its button among the items, those scrolled away included.
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.label == "Details") details.push_back(item.id);
  }
  ASSERT_EQ(details.size(), 100u);
  for (int i = 0; i < 80 && harness_.focused() != details.front(); ++i) harness_.tab();
  ASSERT_EQ(harness_.focused(), details.front()) << "Tab enters the list at its first event";
  // If the events were stops of their own, this Tab would land on the second Details. Shift+Tab
  // then leads back into the list, so End is pressed from inside it.
  harness_.tab();
  ASSERT_TRUE(harness_.focused_item());
  EXPECT_NE(harness_.focused_item()->label, "Details") << "Tab goes on past the list";
  harness_.tab(true);
  harness_.press(keys::kEnd);
  EXPECT_EQ(harness_.focused(), details.back());
  ASSERT_TRUE(harness_.focused_item());
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
  harness_.press(keys::kHome);
  EXPECT_EQ(harness_.focused(), details.front());
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
}

TEST(WorkflowLabelTest, NamesAreShortenedForTheChooserAndMarkedWhileAwaitingApproval) {
  // Runs of blanks and line breaks become one blank, and those at the ends go.
  EXPECT_EQ(shorten_label("  Daily   feed\n", 38), "Daily feed");
  // The limit counts the ellipsis: 40 letters at a limit of 38 become 37 and the mark. At 38 or
  // fewer nothing would need cutting.
  EXPECT_EQ(shorten_label(std::string(40, 'a'), 38), std::string(37, 'a') + "…");
  // Counted in characters, not bytes: each é takes two bytes in UTF-8, yet a limit of 4 leaves
  // three of them and the ellipsis, and none is cut in half.
  EXPECT_EQ(shorten_label("ééééé", 4), "ééé…");
  // An empty object is a request all the same and marks the name; only null, as in the next check,
  // means that none is waiting.
  EXPECT_EQ(workflow_label(answer_record<server::api::WorkflowSummary>(
                Value::Object{{"name", "Feed"}, {"pending_publication_request", Value::Object{}}})),
            "Feed · awaiting approval");
  EXPECT_EQ(workflow_label(answer_record<server::api::WorkflowSummary>(
                Value::Object{{"name", "Feed"}, {"pending_publication_request", nullptr}})),
            "Feed");
  EXPECT_EQ(workflow_label(server::api::WorkflowSummary{}), "");
}

TEST_F(TeamViewsTest, MembersAreManagedWithConfirmationAndTheCredentialStaysUntilDone) {
  start_team();
  signed_in_as("admin");
  // One member of each sort the grid tells apart, in this order: the signed-in admin, a reviewer,
  // an agent and a revoked viewer. Indices 0 to 3 of "Manage" below follow it. Bo's id has a blank
  // and a slash, so that its encoding shows in the request.
  const Value members = Value::Object{
      {"users", Value::Array{user("u1", "Ana", "admin"), user("u 2/x", "Bo", "reviewer"),
                             user("a1", "Helper", "reviewer", "external_agent"),
                             Value::Object{{"id", "u4"},
                                           {"name", "Cy"},
                                           {"role", "viewer"},
                                           {"revoked_at", "2026-01-01T00:00:00Z"}}}}};
  // Each request, the changes included, is answered with the same list, so the four rows keep
  // their places whatever is sent.
  server_.answer = [members](const TeamRequestJob&) -> TeamOutcome { return members; };
  team().members.list = member_list_record(members);
  team().current_section = TeamSection::people_and_access;
  harness_.frames(2);
  EXPECT_TRUE(nth("Manage", 0)->disabled);  // the signed-in member's own row
  EXPECT_FALSE(nth("Manage", 1)->disabled);
  EXPECT_TRUE(nth("Manage", 3)->disabled);  // revoked
  click_nth("Manage", 1);
  EXPECT_EQ(team().members.selected_member_id, "u 2/x");
  EXPECT_TRUE(disabled("Change role"));
  click("Revoke access");
  ASSERT_TRUE(harness_.item("Confirm"));
  // Choosing another action while one waits for Confirm replaces it, so Confirm can only carry out
  // the one chosen last. Revoke is then chosen again, and the DELETE shows that it was the one
  // sent.
  click("Reset lost token");
  EXPECT_EQ(team().members.pending_member_action->kind, MemberAction::Kind::reset_token);
  click("Revoke access");
  click("Confirm");
  settle_team();
  EXPECT_EQ(server_.requests().front(), "DELETE /api/users/u+2%2Fx");

  // Names that are taken by an active account, agents included, are refused.
  struct Case {
    const char* name;
    bool allowed;
  };
  // Names are compared without regard to case or to blanks around them: " ana " meets Ana, and
  // "HELPER" meets the agent. "cy" is allowed because Cy's access is revoked, and a name of blanks
  // alone counts as none.
  for (const Case& c : {Case{" ana ", false}, Case{"HELPER", false}, Case{"cy", true},
                        Case{"   ", false}, Case{"Dee", true}}) {
    team().members.new_member_name = c.name;
    harness_.frames(2);
    EXPECT_EQ(disabled("Create member once"), !c.allowed) << c.name;
  }
  team().members.new_member_name = " Dee ";
  team().members.new_member_role = "feed_reader";
  harness_.frames(2);
  click("Create member once");
  settle_team();
  // Index 0 is the DELETE from above and index 1 the request that followed it, so the new member
  // is the third. In its body the name has lost the blanks it was typed with.
  ASSERT_EQ(server_.requests().at(2), "POST /api/users");
  EXPECT_EQ(*server_.jobs.at(2).body, (Value::Object{{"name", "Dee"}, {"role", "feed_reader"}}));

  // The one-time credential holds back every change until it is dismissed.
  team().members.issued_credential =
      Account{kViewsServer, "u5", "Dee", "feed_reader", team_token('e'), false};
  // A name that would be accepted, so that Create is held back by the credential alone. The last
  // line relies on it too, when the button must come back.
  team().members.new_member_name = "Eve";
  harness_.frames(2);
  EXPECT_TRUE(disabled("Create member once"));
  EXPECT_TRUE(nth("Manage", 1)->disabled);
  EXPECT_FALSE(disabled("Refresh members"));
  click("Copy token");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), team_token('e'));
  EXPECT_EQ(team().status_text, "Token copied. Protect it like a password.");
  click("Add to my local switcher");
  ASSERT_EQ(team().session.saved_signins.size(), 1u);
  // The switcher's entry is kept for this run only: it is not marked as remembered, and no file is
  // written.
  EXPECT_FALSE(team().session.saved_signins[0].remembered);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "team-signins.json"));
  click("Done — I have saved or delivered the token");
  EXPECT_FALSE(team().members.issued_credential);
  EXPECT_FALSE(disabled("Create member once"));
}

TEST(MemberRolesTest, DescriptionsFallBackToTheViewers) {
  EXPECT_EQ(role_description("feed_reader"), "Download published feeds only, for automation.");
  // A role without a description of its own gets the viewer's, so a role name the client does not
  // know still shows a text.
  EXPECT_EQ(role_description("auditor"), role_description("viewer"));
}

TEST_F(TeamViewsTest, FeedsReleasesAndAuditPages) {
  start_team();
  signed_in_as("admin");
  team().workflow.id = "wf 1";
  team().current_section = TeamSection::feeds_and_releases;
  harness_.frames(2);
  // Before the first release: URLs can be copied, nothing downloaded.
  EXPECT_TRUE(nth("Download", 0)->disabled);
  // The rows of the feeds share their labels, so the index chooses the format: 4 is the delta feed
  // here, and 3 is STIX further down. A format added above them would shift both.
  click_nth("Copy URL", 4);
  EXPECT_EQ(std::string(ImGui::GetClipboardText()),
            std::string(kViewsServer) + "/api/workflows/wf+1/feed/delta");
  EXPECT_EQ(team().status_text,
            "Delta JSON feed URL copied. Configure the consumer's Authorization header "
            "separately.");

  // The slash in the first release's id is encoded in the request, as r%2F2, while the name
  // suggested to the dialog keeps it.
  team().feeds.releases = answer_record<server::api::ReleaseList>(
      Value::Object{{"releases", Value::Array{Value::Object{{"id", "r/2"}, {"revision", 2}},
                                              Value::Object{{"id", "r1"}, {"revision", 1}}}}});
  harness_.frames(2);
  dialogs_->answers.push_back(path("feed.json"));
  click_nth("Download", 3);
  settle_team();
  EXPECT_EQ(dialogs_->default_names.back(), "wf 1-indicators.stix.json");
  EXPECT_EQ(dialogs_->filters.back(), "STIX 2.1|json");
  EXPECT_EQ(server_.requests().back(), "GET /api/workflows/wf+1/feed/stix");
  EXPECT_EQ(server_.jobs.back().download_to, path("feed.json"));
  click_nth("Download release bundle", 0);  // dismissed: nothing is sent
  // Still only the STIX download. The dialog had no path queued, which counts as dismissed.
  EXPECT_EQ(server_.jobs.size(), 1u);
  dialogs_->answers.push_back(path("r.zip"));
  click_nth("Download release bundle", 0);
  settle_team();
  EXPECT_EQ(dialogs_->default_names.back(), "r/2.zip");
  // Three dialogs were asked: for the feed, for the bundle that was dismissed and for the bundle
  // that was saved. The dismissed one is recorded too.
  EXPECT_EQ(dialogs_->replace_offered, (std::vector<bool>{false, false, false}))
      << "downloads are new files, never replacing one";
  EXPECT_EQ(server_.requests().back(), "GET /api/workflows/wf+1/releases/r%2F2/bundle");

  // Feed readers are made in the members section, with their role chosen.
  click("Manage feed-reader credentials");
  EXPECT_EQ(team().current_section, TeamSection::people_and_access);
  EXPECT_EQ(team().members.new_member_role, "feed_reader");
  settle_team();

  team().current_section = TeamSection::audit_history;
  // High enough for a hundred rows and the button under them, since a control that is scrolled
  // away cannot be checked.
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 12000.0f);
  Value::Array events(100, Value::Object{{"id", 1}, {"actor_name", "Ana"}});
  // The answer says nothing of further events, yet the button is usable with a full page of 100,
  // the limit in the requests below. An explicit `has_more` of false then disables it although the
  // page is just as full.
  team().feeds.audit = answer_record<server::api::AuditPage>(Value::Object{{"events", events}});
  harness_.frames(2);
  EXPECT_FALSE(disabled("Load more events"));
  team().feeds.audit->has_more = false;
  harness_.frames(2);
  EXPECT_TRUE(disabled("Load more events"));
  // Changing between the team and one workflow starts again at after=0, while Refresh keeps the
  // scope that was chosen.
  click("All team activity");
  settle_team();
  EXPECT_TRUE(team().feeds.audit_all_team);
  EXPECT_EQ(server_.requests().back(), "GET /api/audit?after=0&limit=100");
  click("Refresh history");
  settle_team();
  EXPECT_EQ(server_.requests().back(), "GET /api/audit?after=0&limit=100");
  click("Workflow activity");
  settle_team();
  EXPECT_EQ(server_.requests().back(), "GET /api/workflows/wf+1/audit?after=0&limit=100");
}

TEST(WorkflowSetupTest, TheFormsConfigurationFollowsItsChoices) {
  WorkflowSetupForm form = new_workflow_setup_form();
  // The prefix "workflow-" has nine characters, and 36 generated ones follow. The same id serves
  // as the policy's client_id while nothing else is set.
  ASSERT_EQ(form.id.size(), 9u + 36u);
  EXPECT_TRUE(form.id.starts_with("workflow-"));
  form.name = "  Daily feed ";
  auto text = workflow_config_from_form(form);
  ASSERT_OK(text);
  EXPECT_EQ(json_text(*text, "name"), "Daily feed");
  EXPECT_EQ(json_text(*json_path(*text, {"policy"}), "client_id"), form.id);
  EXPECT_TRUE(json_path(*text, {"sources"})->as_array()[0].find("mapping")->is_null());

  struct Case {
    std::string fixed_kind;
    Value mapping;
  };
  // The mapping names either a column for the kind or one fixed kind, and the other is null. In
  // the second case the form still holds " kind" as its column, so the fixed kind must win over
  // it.
  const Case cases[] = {
      {"", Value::Object{{"value_field", "ioc"}, {"type_field", "kind"}, {"fixed_kind", Value()}}},
      {"sha256",
       Value::Object{{"value_field", "ioc"}, {"type_field", Value()}, {"fixed_kind", "sha256"}}},
  };
  form.format = "csv";
  form.value_field = " ioc ";
  form.type_field = " kind";
  for (const Case& c : cases) {
    form.fixed_kind = c.fixed_kind;
    auto csv = workflow_config_from_form(form);
    ASSERT_OK(csv);
    EXPECT_EQ(*json_path(*csv, {"sources"})->as_array()[0].find("mapping"), c.mapping);
  }

  // An imported document keeps its members; the typed name replaces its own. Anything but an
  // object fails when read.
  std::string name;
  // The reader hands the document's own name back through its second argument, so the form can
  // show it. Sources are only counted here; whether the document makes a workflow is found out
  // when the form is turned into a configuration.
  form.imported_config = read_imported_config(
      Value::Object{
          {"name", "x"}, {"extra", 1}, {"sources", Value::Array{Value::Object{}, Value::Object{}}}},
      name);
  EXPECT_EQ(name, "x");
  EXPECT_EQ(form.imported_config->source_count, 2u);
  EXPECT_FALSE(workflow_config_from_form(form));
  // An array is taken without an error and clears the name that the import before it had set. The
  // failure comes one step later, and the length 0 in its message is that of this empty array.
  form.imported_config = read_imported_config(Value::Array{}, name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(form.imported_config->source_count, 0u);
  EXPECT_EQ(workflow_config_from_form(form).error().message(),
            "Invalid workflow configuration: invalid length 0, expected struct "
            "WorkflowConfig with 6 elements");
}

TEST_F(TeamViewsTest, ThePracticeWorkflowIsOpenedWhenListedAndCreatedOtherwise) {
  start_team();
  signed_in_as("admin");
  // Both ids begin with "training-", and the one expected is the second in the list. So neither
  // the start of the id nor the place in the list decides which workflow is opened.
  team().workflow.list = answer_record<server::api::WorkflowList>(Value::Object{
      {"workflows", Value::Array{Value::Object{{"id", "training-2"}, {"name", "Trainee"}},
                                 Value::Object{{"id", "training-old"}, {"name", "Training A"}}}}});
  create_practice_workflow(team());
  settle_team();
  EXPECT_EQ(server_.requests().front(), "GET /api/workflows/training-old");

  team().workflow.list =
      answer_record<server::api::WorkflowList>(Value::Object{{"workflows", Value::Array{}}});
  // The first half has already sent requests. The count taken here is the index of the first one
  // that the second call sends.
  const std::size_t before = server_.jobs.size();
  create_practice_workflow(team());
  settle_team();
  ASSERT_GT(server_.jobs.size(), before);
  // Refers into the recorded job instead of copying it, so no further request should be sent while
  // `sent` is in use.
  const Value& sent = *server_.jobs[before].body->find("config");
  EXPECT_EQ(server_.requests()[before], "POST /api/workflows");
  EXPECT_EQ(json_text(sent, "id"), "training-synthetic");
  EXPECT_EQ(json_text(sent, "name"), "Training – synthetic indicators");
  EXPECT_EQ(json_text(*json_path(sent, {"policy"}), "client_id"), "training-client");
  // Pins the length of the built-in text, so that any edit which changes it shows up here and has
  // to be made on purpose.
  EXPECT_EQ(practice_workflow_config_text().size(), 1332u);
  // The practice profile allows every kind there is.
  Value::Array kinds;
  // Built from the model's own list of kinds. A kind added there fails this test until the
  // practice profile has it too, and at the same place, since arrays are compared in order.
  for (const std::string_view kind : model::EnumTexts<model::IndicatorKind>::texts) {
    kinds.emplace_back(std::string(kind));
  }
  EXPECT_EQ(*json_path(sent, {"profile", "allowed_types"}), Value(std::move(kinds)));
}

TEST_F(TeamViewsTest, NewInvestigationOpensTheSetupFormWhichCreatesOrCancels) {
  start_team();
  signed_in_as("admin");
  click("Investigation actions");
  click("New investigation", "##Popup");
  ASSERT_TRUE(team().workflow.setup);
  EXPECT_TRUE(disabled("Create workflow"));
  team().workflow.setup->name = "   ";
  harness_.frames(2);
  EXPECT_TRUE(disabled("Create workflow"));
  // An open setup is unfinished work, so it holds back signing out just as staged files do.
  click("Account");
  EXPECT_TRUE(disabled("Sign out", "##Popup"));
  escape();

  // A file that is not an object is taken, and refused once named.
  std::ofstream(path("config.json")) << "[]";
  click("Advanced — existing workflow configuration");
  dialogs_->answers.push_back(path("config.json"));
  click("Import configuration JSON");
  EXPECT_EQ(dialogs_->filters.back(), "Workflow JSON|json");
  EXPECT_TRUE(harness_.item("Use the simple setup instead"));
  team().workflow.setup->name = "Feed";
  harness_.frames(2);
  click("Create workflow");
  // The document is refused before anything is sent: the error stands in the status line and no
  // job is recorded.
  EXPECT_EQ(team().status_text,
            "Invalid workflow configuration: invalid length 0, expected struct "
            "WorkflowConfig with 6 elements");
  EXPECT_TRUE(server_.jobs.empty());
  // Drops the imported document but keeps the name typed meanwhile, so the same button now
  // succeeds and sends "Feed".
  click("Use the simple setup instead");
  click("Create workflow");
  settle_team();
  ASSERT_EQ(server_.requests().front(), "POST /api/workflows");
  EXPECT_EQ(json_text(*server_.jobs.front().body->find("config"), "name"), "Feed");

  team().workflow.setup = new_workflow_setup_form();
  harness_.frames(2);
  click("Cancel setup");
  EXPECT_FALSE(team().workflow.setup);
}

TEST_F(TeamViewsTest, TheWorkbenchReviewIsSharedAfterConfirmationAndSavedAtItsRevision) {
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
  // The start is written out here and not left to start_team, because this app must open with an
  // analysed review for the tab to share.
  AppOptions o = options(testing::analysed("Shared", "beacon to 198.51.100.7"));
  o.team_exchange = server_.exchange();
  App& app = harness_.start(std::move(o));
  app.for_testing().shell.view = ViewId::team;
  signed_in_as("viewer");
  EXPECT_TRUE(disabled("Share local review…"));
  team().session.identity = identity_record(Value::Object{{"user", user("u1", "Ana", "reviewer")}});
  harness_.frames(2);
  click("Share local review…");
  // Taken now, as the saved investigation must carry the local review's own id: the pending share,
  // the request's body and the binding are all compared with it.
  const std::string id = app.for_testing().work.review->id;
  // The save's answer waits until the test has seen the share pending: the request worker would
  // otherwise answer within the click's frames now and then.
  std::promise<void> answer_save;
  // A shared_future can be copied into the lambda, which a plain future cannot.
  std::shared_future<void> save_answered = answer_save.get_future().share();
  server_.answer = [id, save_answered](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<SaveInvestigation>(job.request)) {
      save_answered.wait();
      return Value::Object{{"id", id}, {"revision", 3}, {"submitted", false}};
    }
    // The reply to anything but the save. The second entry has neither a revision nor a submitted
    // mark, and the list must still be read.
    return Value::Array{Value::Object{{"id", "inv 1"}, {"revision", 2}, {"submitted", true}},
                        Value::Object{{"id", "inv2"}}};
  };
  click("Save team draft");
  EXPECT_EQ(team().investigations.pending_share_id, id);
  // Only now may the save be answered. Put after settle_team, this line would leave the reply
  // waiting until all the rounds had run out.
  answer_save.set_value();
  settle_team();
  const TeamRequestJob& saved = server_.jobs.back();
  EXPECT_EQ(saved.method + " " + saved.url,
            "POST " + std::string(kViewsServer) + "/api/investigations");
  // Revision 0 says that the server has no copy yet. The reply brings revision 3, which the
  // binding keeps, and from then on the tab offers to save a revision of it.
  EXPECT_EQ(*saved.body->find("expected_revision"), Value(0));
  EXPECT_EQ(*saved.body->find("submit_for_review"), Value(false));
  EXPECT_EQ(json_text(*saved.body->find("review"), "id"), id);
  EXPECT_EQ(team().status_text, "Team investigation saved at revision 3.");
  EXPECT_EQ(app.for_testing().team.investigations.team_binding,
            (ReviewBinding{kViewsServer, id, 3}));
  EXPECT_TRUE(harness_.item("Save team revision…"));
  EXPECT_FALSE(harness_.item("Save team draft"));

  // A confirmation asked before the session ended is not shown after it.
  click("Save team revision…");
  EXPECT_TRUE(harness_.item("Save team draft"));
  // A new generation marks the end of the session the confirmation was asked in. It belongs to the
  // old number and must go, although nobody cancelled it.
  team().requests.generation += 1;
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("Save team draft"));

  // The list, then an entry picked from it opens its investigation.
  click("Browse team reviews");
  settle_team();
  EXPECT_EQ(server_.requests().back(), "GET /api/investigations");
  ASSERT_TRUE(team().investigations.list.has_value());
  SharedInvestigationsInput open;
  open.open = "inv 1";
  std::optional<SharedSaveConfirmation> none;
  // The pick is passed in as the drawn list would report it. The blank in "inv 1" must arrive
  // encoded in the path, as inv+1.
  apply_shared_investigations(team(), WorkbenchFacts{}, open, none);
  settle_team();
  EXPECT_EQ(server_.requests().back(), "GET /api/investigations/inv+1");
}

}  // namespace
}  // namespace tallyport::gui
