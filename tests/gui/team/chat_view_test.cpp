// The chat of the Team tab's Messages section in the headless App: the composer's @-query and
// picker, mentions of a person and an agent kept through later typing, sending (a retry after a
// failure carries the same client message id; Enter sends, Shift+Enter breaks the line), the edit
// window, a long room whose cards are measured once and drawn only while in view, and its keys.

#include "gui/team/chat/chat_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/utf8.h"
#include "gui/app_fixture.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/focus/keys.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_view.h"
#include "support/json_text.h"
#include "support/test_http_server.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// The message list's scroll region, by the start of its window name.
constexpr std::string_view kList = "##central/chat_history_viewport";

using tallyport::testing::whole_json;

// The team server as the App's request workers meet it: answers set by the test, requests
// recorded. Workers run on their own threads, so both sides lock.
struct ChatServer {
  std::mutex mutex;
  std::vector<TeamRequestJob> jobs;
  std::function<TeamOutcome(const TeamRequestJob&)> answer;
  Value agents = whole_json(R"({"agents":[{"id":"a1","name":"Scout","kind":"managed","enabled":true,
      "endpoint":"https://llm.example","model":"m1"}]})");

  TeamRequestExchange exchange() {
    return [this](const TeamRequestJob& job) -> TeamOutcome {
      std::lock_guard lock(mutex);
      jobs.push_back(job);
      if (std::holds_alternative<ListAgents>(job.request)) return agents;
      if (answer) return answer(job);
      return Value(Value::Object{});
    };
  }
  std::vector<TeamRequestJob> sent() {
    std::lock_guard lock(mutex);
    return jobs;
  }
  std::vector<TeamRequestJob> sends() {
    std::vector<TeamRequestJob> out;
    for (const auto& job : sent()) {
      if (std::holds_alternative<SendChatMessage>(job.request)) out.push_back(job);
    }
    return out;
  }
};

class ChatViewTest : public testing::AppTest {
 protected:
  App& open_chat() {
    App& app = start();
    TeamState& team = app.for_testing().team;
    team.services.exchange = server_.exchange();
    team.services.live_exchange = testing::no_live_server();
    team.session.server_url = "http://127.0.0.1:9";
    team.session.access_token = testing::team_token('a');
    team.session.identity =
        identity_record(whole_json(R"({"user":{"id":"u1","name":"Ann","role":"reviewer"}})"));
    team.members.list =
        member_list_record(whole_json(R"({"users":[{"id":"u1","name":"Ann","role":"admin"},
      {"id":"u2","name":"Bo","role":"reviewer"},
      {"id":"a1","name":"Scout","role":"reviewer","kind":"managed_agent"}]})"));
    team.agents.agent_list = server::api::read_agent_list(server_.agents);
    app.for_testing().shell.view = ViewId::team;
    open_team_section(team, TeamSection::messages);
    harness_.frame();
    settle_requests();
    return app;
  }
  // Frames until no team request runs or is due.
  void settle_requests() {
    const TeamState& team = harness_.app().for_testing().team;
    for (int i = 0; i < 1000; ++i) {
      harness_.frame();
      if (team.idle() && !team.agents.agents_reload_pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    harness_.frame();
  }
  ChatDraft& draft() { return harness_.app().for_testing().team.collaboration.room_drafts[""]; }
  void focus_editor() { ASSERT_TRUE(harness_.click_item("##body")); }

  ChatServer server_;
};

TEST_F(ChatViewTest, TheAtQueryOpensThePickerAndPickedMentionsSurviveLaterTyping) {
  open_chat();
  focus_editor();
  harness_.type("please @b");
  harness_.frames(2);
  EXPECT_TRUE(draft().picker_open);
  EXPECT_EQ(draft().picker_query, "b");
  EXPECT_FALSE(harness_.item("@Scout · AI agent")) << "the query filters the candidates";
  ASSERT_TRUE(harness_.click_item("@Bo · Person", "Mention a teammate"));
  EXPECT_EQ(draft().body, "please @Bo ");
  EXPECT_EQ(draft().mention_ids, std::vector<std::string>{"u2"});
  EXPECT_FALSE(draft().picker_open);
  harness_.frames(3);  // the editor takes the focus back, its cursor after the mention

  harness_.type("and @sc");
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("@Scout · AI agent", "Mention a teammate"));
  EXPECT_EQ(draft().body, "please @Bo and @Scout ");
  EXPECT_EQ(draft().agent_id, "a1");
  EXPECT_EQ(draft().mention_ids, (std::vector<std::string>{"a1", "u2"}));
  harness_.frames(3);
  EXPECT_TRUE(harness_.item("Ask agent")) << "asking an agent renames Send";

  // Typing on, and deleting into the text, keeps the mentions: only More removes them.
  harness_.type("now");
  harness_.frames(2);
  harness_.key(keys::kBackspace);
  harness_.frames(2);
  EXPECT_EQ(draft().body, "please @Bo and @Scout no");
  EXPECT_EQ(draft().mention_ids, (std::vector<std::string>{"a1", "u2"}));
  EXPECT_EQ(draft().agent_id, "a1");

  // An e-mail address never opens the picker.
  draft() = ChatDraft{};
  harness_.frames(2);
  focus_editor();
  harness_.type("mail ann@example.org");
  harness_.frames(2);
  EXPECT_FALSE(draft().picker_open);
}

// Escape with the picker open closes the picker and nothing else: the draft stays whole and
// the editor keeps the keyboard, so that typing goes on into it.
TEST_F(ChatViewTest, EscapeClosesThePickerAndKeepsTheDraftAndTheFocus) {
  open_chat();
  focus_editor();
  harness_.type("look at this @b");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);
  const ImGuiID editor = harness_.item("##body")->id;
  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_FALSE(draft().picker_open);
  EXPECT_EQ(draft().body, "look at this @b");
  EXPECT_EQ(ImGui::GetActiveID(), editor);
  harness_.type("ob");
  harness_.frames(2);
  EXPECT_EQ(draft().body, "look at this @bob");

  // The composer's windows, which hold no typed text, close on Escape when they have it.
  CollaborationState& live = harness_.app().for_testing().team.collaboration;
  for (bool* open : {&live.context_window_open, &live.agent_requests_open}) {
    *open = true;
    harness_.frames(2);
    for (ImGuiWindow* window : GImGui->Windows) {
      if (window->WasActive && (std::string_view(window->Name).starts_with("Message context") ||
                                std::string_view(window->Name).starts_with("Agent requests"))) {
        ImGui::FocusWindow(window);
      }
    }
    harness_.key(keys::kEscape);
    harness_.frames(2);
    EXPECT_FALSE(*open);
  }
  EXPECT_EQ(draft().body, "look at this @bob");
}

// The picker by keys alone: Down from the editor goes to its first match, the arrows walk the
// matches, Enter picks one and gives the editor the keyboard back; Tab reaches the matches
// too, and Escape or Up from the first match goes back to the editor, the draft kept whole.
TEST_F(ChatViewTest, ThePickerIsEnteredWalkedAndChosenFromByKeys) {
  open_chat();
  KeyboardFocus* keyboard = KeyboardFocus::current();
  ASSERT_NE(keyboard, nullptr);
  const ImGuiID editor = harness_.app().for_testing().team.collaboration.draft_editor_id;
  const auto candidate = [&](std::string_view label) {
    const std::optional<ProbedItem> item = harness_.item(label, "Mention a teammate");
    return item ? item->id : 0;
  };
  const auto press = [&](int key) {
    harness_.key(key);
    harness_.frames(2);
  };
  focus_editor();
  harness_.type("hi @");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);

  press(keys::kDown);
  EXPECT_EQ(keyboard->focused(), candidate("@Ann · Person"));
  EXPECT_FALSE(GImGui->NavDisableHighlight) << "the focus is drawn";
  press(keys::kDown);
  EXPECT_EQ(keyboard->focused(), candidate("@Bo · Person"));
  press(keys::kEnter);
  harness_.frame();  // the editor takes the keyboard back
  EXPECT_EQ(draft().body, "hi @Bo ");
  EXPECT_EQ(draft().mention_ids, std::vector<std::string>{"u2"});
  EXPECT_FALSE(draft().picker_open);
  EXPECT_EQ(ImGui::GetActiveID(), editor);
  harness_.type("and @");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);

  // Tab goes on from the editor into the matches, a few stops on: after the composer's
  // buttons, the picker's close button and its search field.
  const auto on_a_match = [&] {
    const ImGuiID at = keyboard->focused();
    return at != 0 && (at == candidate("@Ann · Person") || at == candidate("@Bo · Person") ||
                       at == candidate("@Scout · AI agent"));
  };
  int tabs = 0;
  while (tabs < 10 && !on_a_match()) {
    press(keys::kTab);
    ++tabs;
  }
  EXPECT_TRUE(on_a_match());
  EXPECT_LE(tabs, 5);
  press(keys::kEscape);
  harness_.frame();
  EXPECT_FALSE(draft().picker_open);
  EXPECT_EQ(draft().body, "hi @Bo and @");
  EXPECT_EQ(ImGui::GetActiveID(), editor);
  harness_.type("s");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);
  press(keys::kDown);
  EXPECT_EQ(keyboard->focused(), candidate("@Scout · AI agent"));
  press(keys::kUp);
  harness_.frame();
  EXPECT_EQ(ImGui::GetActiveID(), editor);
  harness_.type("c");
  harness_.frames(2);
  EXPECT_EQ(draft().body, "hi @Bo and @sc");
  EXPECT_EQ(draft().picker_query, "sc");
}

// A picker with more matches than it shows is a list like any other, which draws only the
// matches in view: the page keys and the ends reach a match out of view, drawn and scrolled into
// view, and Enter picks it. Opened again, scrolled to where it was left, Down from the editor
// goes to its first match.
TEST_F(ChatViewTest, ThePickersPageKeysAndEndsReachMatchesOutOfView) {
  App& app = open_chat();
  Value::Array users;
  for (int i = 1; i <= 200; ++i) {
    users.push_back(Value::Object{{"id", fmt::format("m{:03}", i)},
                                  {"name", fmt::format("Mina {:03}", i)},
                                  {"role", "reviewer"}});
  }
  app.for_testing().team.members.list =
      member_list_record(Value::Object{{"users", std::move(users)}});
  focus_editor();
  harness_.type("@mi");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);
  constexpr std::string_view kPicker = "Mention a teammate";
  const auto match = [](std::size_t row) { return fmt::format("@Mina {:03} · Person", row + 1); };
  harness_.press(keys::kDown);
  ASSERT_EQ(harness_.focused(), harness_.item(match(0), kPicker)->id);
  std::size_t shown = 0;
  for (std::size_t row = 0; row < 30; ++row) shown += harness_.shown(match(row), kPicker);
  ASSERT_GT(shown, 2u);
  ASSERT_LT(shown, 30u) << "fewer rows show than the picker's 30 matches";
  const auto drawn = [&] {
    return std::ranges::count_if(harness_.probe.items(), [&](const ProbedItem& item) {
      return item.window.starts_with(kPicker) && item.label.starts_with("@Mina");
    });
  };
  // Those in view, and one partly so.
  EXPECT_LE(drawn(), static_cast<std::ptrdiff_t>(shown + 1));
  const std::size_t page = shown - 1;
  const testing::ListKey walk[] = {
      {keys::kPageDown, false, page}, {keys::kPageDown, false, 2 * page},
      {keys::kEnd, false, 29},        {keys::kPageUp, false, 29 - page},
      {keys::kHome, false, 0},        {keys::kEnd, true, 29},
      {keys::kUp, false, 28},         {keys::kHome, true, 0},
  };
  for (const testing::ListKey& c : walk) {
    harness_.press(c.key, c.ctrl);
    const std::optional<ProbedItem> reached = harness_.item(match(c.row), kPicker);
    ASSERT_TRUE(reached) << match(c.row);
    EXPECT_EQ(harness_.focused(), reached->id) << match(c.row);
    EXPECT_TRUE(harness_.focus_drawn()) << match(c.row);
    EXPECT_TRUE(testing::Harness::in_view(*reached)) << match(c.row);
    // The row reached, and those in view around it.
    EXPECT_LE(drawn(), static_cast<std::ptrdiff_t>(shown + 2)) << match(c.row);
  }
  harness_.press(keys::kEnd);
  harness_.press(keys::kEnter);
  harness_.frame();
  EXPECT_EQ(draft().body, "@Mina 030 ");
  EXPECT_EQ(draft().mention_ids, std::vector<std::string>{"m030"});

  harness_.type(" @mi");
  harness_.frames(2);
  ASSERT_TRUE(draft().picker_open);
  harness_.press(keys::kDown);
  const std::optional<ProbedItem> first = harness_.item(match(0), kPicker);
  ASSERT_TRUE(first);
  EXPECT_EQ(harness_.focused(), first->id);
  EXPECT_TRUE(testing::Harness::in_view(*first));
  harness_.press(keys::kUp);
  harness_.frame();
  EXPECT_EQ(ImGui::GetActiveID(), app.for_testing().team.collaboration.draft_editor_id);
}

TEST_F(ChatViewTest, ARetryAfterAFailedSendCarriesTheSameClientMessageId) {
  open_chat();
  focus_editor();
  harness_.type("  beacon seen again  ");
  harness_.frames(2);
  server_.answer = [](const TeamRequestJob&) -> TeamOutcome {
    return TeamFailure{503, "collaboration_busy", "Try again."};
  };
  ASSERT_TRUE(harness_.click_item("Send"));
  settle_requests();
  EXPECT_EQ(harness_.app().for_testing().team.status_text,
            "HTTP 503 Service Unavailable: [collaboration_busy] Try again.");
  EXPECT_EQ(draft().body, "  beacon seen again  ");

  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    Value message = Value::Object{{"id", Value::integer(12)},
                                  {"body", *job.body->find("body")},
                                  {"actor_name", "Ann"},
                                  {"actor_id", "u1"},
                                  {"actor_kind", "human"}};
    return Value(Value::Object{{"message", std::move(message)}, {"agent_job", nullptr}});
  };
  ASSERT_TRUE(harness_.click_item("Send"));
  settle_requests();
  const auto sends = server_.sends();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(*sends[0].body, *sends[1].body) << "the same message, id included";
  EXPECT_EQ(*sends[0].body->find("body"), Value("beacon seen again"));
  EXPECT_EQ(harness_.app().for_testing().team.status_text,
            "Message saved to the team conversation.");
  EXPECT_TRUE(draft().body.empty());
  ASSERT_EQ(harness_.app().for_testing().team.collaboration.feed.messages.size(), 1u);
  EXPECT_TRUE(harness_.item("Edit", kList)) << "the member's own message offers Edit";
}

// A send whose answer a loopback server holds for a second, typed on by Enter as a hand types:
// the editor keeps the keyboard all along, every key typed meanwhile is in the draft (which the
// answer then leaves as it is), and after a send of an unchanged draft the emptied editor still
// takes the next words.
TEST_F(ChatViewTest, TheEditorKeepsTheKeyboardAndEveryKeyTypedWhileTheServerHoldsTheSend) {
  std::atomic<int> next_id{10};  // outlives the server's workers
  tallyport::testing::TestHttpServer held;
  held.route("POST", std::string(kChatMessagesPath),
             [&](const tallyport::testing::ReceivedRequest& request) {
               std::this_thread::sleep_for(std::chrono::seconds(1));
               auto sent = base::json::parse_json_value(request.body);
               Value message = Value::Object{{"id", Value::integer(next_id++)},
                                             {"body", *sent->find("body")},
                                             {"actor_name", "Ann"},
                                             {"actor_id", "u1"},
                                             {"actor_kind", "human"}};
               return tallyport::testing::ScriptedReply(
                   200, base::json::to_compact(Value::Object{{"message", std::move(message)},
                                                             {"agent_job", nullptr}}));
             });
  App& app = open_chat();
  TeamState& team = app.for_testing().team;
  team.services.exchange = nullptr;  // the request worker's own HTTP
  team.session.server_url = held.origin();
  const ImGuiID editor = team.collaboration.draft_editor_id;
  focus_editor();
  const auto send_and_type = [&](std::string_view keys) {
    harness_.key(keys::kEnter);
    harness_.frame();
    EXPECT_FALSE(team.idle()) << "the send is under way";
    std::size_t typed = 0;
    for (int i = 0; i < 1000 && !team.idle(); ++i) {
      if (typed < keys.size()) harness_.type(keys.substr(typed++, 1));
      harness_.frame();
      EXPECT_EQ(ImGui::GetActiveID(), editor) << "frame " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(typed, keys.size()) << "the keys went in while the answer was held";
    harness_.frames(3);
    EXPECT_EQ(ImGui::GetActiveID(), editor);
  };

  harness_.type("beacon seen");
  harness_.frame();
  send_and_type(" again at 10:02");
  ASSERT_EQ(team.collaboration.feed.messages.size(), 1u) << team.status_text;
  EXPECT_EQ(team.collaboration.feed.messages[0].body, "beacon seen");
  EXPECT_EQ(draft().body, "beacon seen again at 10:02") << "typed during the send: kept whole";

  send_and_type("");
  ASSERT_EQ(team.collaboration.feed.messages.size(), 2u);
  EXPECT_EQ(team.collaboration.feed.messages[1].body, "beacon seen again at 10:02");
  EXPECT_TRUE(draft().body.empty());
  harness_.type("next");
  harness_.frames(2);
  EXPECT_EQ(draft().body, "next");
  EXPECT_EQ(held.hits(kChatMessagesPath), 2);
}

// Typed as a hand or a script types, a key a frame: the "@" opens the picker, the editor keeps
// the keyboard, and what follows filters the picker, whose matches scroll inside it.
TEST_F(ChatViewTest, TypingOnAfterTheAtFiltersThePickerWhileTheEditorKeepsTheKeyboard) {
  App& app = open_chat();
  Value::Array users;
  for (int i = 1; i <= 12; ++i) {
    users.push_back(Value::Object{{"id", "al" + std::to_string(i)},
                                  {"name", "Alma " + std::to_string(i)},
                                  {"role", "reviewer"}});
  }
  app.for_testing().team.members.list =
      member_list_record(Value::Object{{"users", std::move(users)}});
  focus_editor();
  for (const char* key : {"H", "i", " ", "@", "a", "l"}) {
    harness_.type(key);
    harness_.frame();
  }
  harness_.frames(2);
  EXPECT_EQ(draft().body, "Hi @al");
  EXPECT_TRUE(draft().picker_open);
  EXPECT_EQ(draft().picker_query, "al");
  EXPECT_EQ(ImGui::GetActiveID(), app.for_testing().team.collaboration.draft_editor_id)
      << "the editor keeps the keyboard";
  EXPECT_TRUE(harness_.item("@Alma 1 · Person", "Mention a teammate"));
  const ImGuiWindow* picker = ImGui::FindWindowByName("Mention a teammate###mention_picker_window");
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->ScrollbarY) << "one scroll bar: the matches'";
  EXPECT_LE(picker->Size.y, 230.0f);
  int scrolling = 0;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (window->ParentWindow == picker && window->ScrollbarY) ++scrolling;
  }
  EXPECT_EQ(scrolling, 1);
}

// A paste past the message's length is cut in the box itself: what the box shows is what is
// sent.
TEST_F(ChatViewTest, APasteOfTenThousandAndOneCharactersLeavesFourThousandAndSendsThem) {
  open_chat();
  focus_editor();
  std::string pasted;
  for (int i = 0; i < 10'001; ++i) pasted += i % 2 == 0 ? "é" : "x";
  ImGui::SetClipboardText(pasted.c_str());
  harness_.key(keys::letter('V'), true);
  harness_.frames(2);
  EXPECT_EQ(base::utf8_count_scalars(draft().body), 4'000u);
  const ImGuiInputTextState* box =
      ImGui::GetInputTextState(harness_.app().for_testing().team.collaboration.draft_editor_id);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->CurLenW, 4'000) << "the box holds what the draft holds";
  const std::string shown = draft().body;
  ASSERT_TRUE(harness_.click_item("Send", "##central"));
  settle_requests();
  const auto sends = server_.sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(*sends[0].body->find("body"), Value(shown));
}

TEST_F(ChatViewTest, EnterSendsAPlainDraftAndShiftEnterBreaksTheLine) {
  open_chat();
  focus_editor();
  harness_.key(keys::kEnter);  // an empty draft: swallowed, nothing sent
  harness_.frames(2);
  EXPECT_TRUE(draft().body.empty());
  harness_.type("first line");
  harness_.frames(2);
  ImGui::GetIO().KeyShift = true;
  harness_.key(keys::kEnter);
  harness_.frame();
  ImGui::GetIO().KeyShift = false;
  harness_.type("second");
  harness_.frames(2);
  EXPECT_EQ(draft().body, "first line\nsecond");
  EXPECT_TRUE(server_.sends().empty());
  harness_.key(keys::kEnter);
  harness_.frame();
  settle_requests();
  const auto sends = server_.sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(*sends[0].body->find("body"), Value("first line\nsecond"));
}

// A message's text can be taken out: a right click on it offers it for the clipboard, as
// it was written (its TAB and line break included).
TEST_F(ChatViewTest, AMessagesTextIsCopiedFromItsContextMenu) {
  App& app = open_chat();
  const std::string body = "Block c2.badcorp.net\tnow\nand 198.51.100.7";
  Value message = whole_json(R"({"id":5,"actor_name":"Bo","actor_id":"u2","actor_kind":"human",
      "created_at":"2026-03-05T14:03:09Z"})");
  message.set("body", body);
  app.for_testing().team.collaboration.feed.messages = {chat_message_record(message)};
  harness_.frames(2);
  const std::optional<ProbedItem> reply = harness_.item("Reply", kList);
  ASSERT_TRUE(reply);
  // The body's first line starts under the header row of Reply.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(reply->min.x - 40.0f, reply->max.y + 8.0f);
  harness_.frame();
  io.MouseDown[1] = true;
  harness_.frame();
  io.MouseDown[1] = false;
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("Copy message text", "##Popup"));
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), body);
}

// A room of 39 messages is one stop of Tab, a list the keys walk whatever part of it is in
// view: each key from the card the last one reached, the card reached drawn though it lay out
// of view, scrolled into view, at its Reply. Tab from a card goes through its own controls
// (Edit on the member's own message, its attached indicator), then on past the list.
TEST_F(ChatViewTest, ThirtyNineMessagesAreAListTheKeysWalkAndTabGoesThroughACardsControls) {
  App& app = open_chat();
  LiveFeed& feed = app.for_testing().team.collaboration.feed;
  for (int i = 1; i <= 39; ++i) {
    Value message = whole_json(R"({"actor_name":"Bo","actor_id":"u2","actor_kind":"human",
        "created_at":"2026-03-05T14:03:09Z"})");
    message.set("id", Value::integer(i));
    message.set("body", fmt::format("note {}", i));
    if (i == 1) {
      message.set("actor_name", "Ann");
      message.set("actor_id", "u1");
      message.set("indicator", whole_json(R"({"id":"i7","kind":"domain","value":"c2.example"})"));
    }
    feed.messages.push_back(chat_message_record(std::move(message)));
  }
  harness_.frames(3);
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).starts_with(kList)) list = window;
  }
  ASSERT_NE(list, nullptr);
  // A card's control, in the scope of its message's id.
  const auto control = [&](std::int64_t id, const char* label) {
    return ImHashStr(label, 0, ImHashStr(reinterpret_cast<const char*>(&id), sizeof id, list->ID));
  };
  const auto in_list = [&] {
    const std::optional<ProbedItem> at = harness_.focused_item();
    return at && at->window.starts_with(kList);
  };
  // A page: the cards shown whole but one.
  const auto page = [&] {
    const std::size_t shown = harness_.shown("Reply", "chat_history_viewport");
    return shown > 1 ? shown - 1 : 1;
  };
  for (int i = 0; i < 80 && !in_list(); ++i) harness_.tab();
  ASSERT_TRUE(in_list());
  enum class To { first, last, down_a_page, up_a_page, next };
  struct Case {
    int key;
    bool ctrl;
    To to;
  };
  const Case cases[] = {
      {keys::kHome, false, To::first}, {keys::kPageDown, false, To::down_a_page},
      {keys::kEnd, false, To::last},   {keys::kPageUp, false, To::up_a_page},
      {keys::kHome, true, To::first},  {keys::kEnd, true, To::last},
      {keys::kHome, false, To::first}, {keys::kDown, false, To::next},
  };
  std::size_t row = 0;
  for (const Case& c : cases) {
    switch (c.to) {
      case To::first:
        row = 0;
        break;
      case To::last:
        row = 38;
        break;
      case To::down_a_page:
        row += page();
        break;
      case To::up_a_page:
        row -= page();
        break;
      case To::next:
        ++row;
        break;
    }
    harness_.press(c.key, c.ctrl);
    const std::int64_t id = static_cast<std::int64_t>(row) + 1;
    EXPECT_EQ(harness_.focused(), control(id, "Reply")) << "message " << id;
    const std::optional<ProbedItem> at = harness_.focused_item();
    ASSERT_TRUE(at) << "message " << id << " is drawn";
    EXPECT_TRUE(testing::Harness::in_view(*at)) << "message " << id;
    EXPECT_TRUE(harness_.focus_drawn()) << "message " << id;
  }
  harness_.press(keys::kHome);
  EXPECT_EQ(list->Scroll.y, 0.0f) << "the list at its top";
  harness_.tab();
  EXPECT_EQ(harness_.focused(), control(1, "Edit"));
  harness_.tab();
  EXPECT_EQ(harness_.focused(), control(1, "##indicator"));
  harness_.tab();
  EXPECT_FALSE(in_list()) << "past the list, not to the next card";
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), control(1, "##indicator")) << "back into the card left";
}

TEST_F(ChatViewTest, TheEditWindowSendsTheTrimmedTextAgainstTheVersionAndClosesOnItsAnswer) {
  App& app = open_chat();
  LiveFeed& feed = app.for_testing().team.collaboration.feed;
  feed.messages = {chat_message_record(
      whole_json(R"({"id":5,"body":"old text","actor_name":"Ann","actor_id":"u1",
      "actor_kind":"human","edit_version":2,"created_at":"2026-03-05T14:03:09Z"})"))};
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("Edit", kList));
  ASSERT_TRUE(feed.message_edit);
  EXPECT_EQ(feed.message_edit->text, "old text");
  // Its text has the keyboard as it opens: typed over whole.
  const auto retype = [&](std::string_view text) {
    harness_.key(keys::letter('A'), true);
    harness_.frame();
    harness_.type(text);
    harness_.frames(2);
  };
  retype("   ");
  EXPECT_EQ(feed.message_edit->text, "   ");
  EXPECT_TRUE(harness_.item("Save changes", "Edit your message")->disabled);
  retype("  new text ");
  server_.answer = [](const TeamRequestJob&) -> TeamOutcome {
    return whole_json(R"({"message":{"id":5,"body":"new text","actor_id":"u1","actor_kind":"human",
        "edit_version":3,"edited_at":"2026-03-05T14:05:00Z"}})");
  };
  ASSERT_TRUE(harness_.click_item("Save changes", "Edit your message"));
  settle_requests();
  const auto jobs = server_.sent();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().method, "PUT");
  EXPECT_EQ(jobs.back().url, "http://127.0.0.1:9/api/chat/messages/5");
  EXPECT_EQ(*jobs.back().body,
            (Value::Object{{"body", "new text"}, {"expected_edit_version", Value::integer(2)}}));
  EXPECT_FALSE(feed.message_edit);
  EXPECT_EQ(feed.messages[0].body, "new text");
  harness_.frame();
  EXPECT_FALSE(harness_.item("Save changes", "Edit your message"));
}

// The line that says the message changed meanwhile grows the edit window, so that its buttons
// stay in view.
TEST_F(ChatViewTest, TheChangedMeanwhileLineGrowsTheEditWindowAboveItsButtons) {
  App& app = open_chat();
  LiveFeed& feed = app.for_testing().team.collaboration.feed;
  feed.messages = {chat_message_record(
      whole_json(R"({"id":5,"body":"old text","actor_name":"Ann","actor_id":"u1",
      "actor_kind":"human","edit_version":2})"))};
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("Edit", kList));
  harness_.frames(2);
  const ImGuiWindow* window = ImGui::FindWindowByName("Edit your message###edit_chat_message5");
  ASSERT_NE(window, nullptr);
  const float before = window->Size.y;
  feed.message_edit->changed_meanwhile = true;
  harness_.frames(3);
  EXPECT_GT(window->Size.y, before);
  for (const char* button : {"Save changes", "Cancel"}) {
    const std::optional<ProbedItem> item = harness_.item(button, "Edit your message");
    ASSERT_TRUE(item) << button;
    EXPECT_LE(item->max.y, window->Pos.y + window->Size.y) << button;
  }
}

TEST_F(ChatViewTest, ALongRoomMeasuresEachCardOnceAndDrawsOnlyThoseInView) {
  App& app = open_chat();
  LiveFeed& feed = app.for_testing().team.collaboration.feed;
  for (int i = 1; i <= 1000; ++i) {
    const std::string body = i % 3 == 0
                                 ? std::string(static_cast<std::size_t>(i % 7 + 1) * 500, 'w')
                                 : "short \U0001F600 note " + std::to_string(i);
    Value message = Value::Object{};
    message.set("id", Value::integer(i));
    message.set("body", body);
    message.set("actor_name", "Bo");
    message.set("actor_id", "u2");
    message.set("actor_kind", "human");
    feed.messages.push_back(chat_message_record(std::move(message)));
  }
  harness_.frames(3);
  const auto& view = dynamic_cast<const TeamView&>(app.for_testing().views.find(ViewId::team));
  EXPECT_EQ(view.chat_cache().heights.size(), 1000u);
  EXPECT_LT(view.chat_cache().cards_drawn, 30u);
  EXPECT_GT(view.chat_cache().cards_drawn, 0u);
  EXPECT_TRUE(feed.follow_latest) << "the list starts at its newest message";
  EXPECT_TRUE(harness_.item("Reply", kList));
}

// A long agent answer, the room's last card, taller than the list's view: the keys read it to
// its end, its amber "shortened" line in view, before they move on. Two short cards come first,
// so the list holds more than fits and a key that skipped the card's rest would show it.
TEST_F(ChatViewTest, ACardTallerThanTheViewIsReadToItsEndByKeys) {
  App& app = open_chat();
  LiveFeed& feed = app.for_testing().team.collaboration.feed;
  std::string answer;
  for (int line = 1; line <= 300; ++line) answer += "Finding line " + std::to_string(line) + "\n";
  for (int i = 1; i <= 3; ++i) {
    Value message = Value::Object{{"id", Value::integer(i)},
                                  {"body", i < 3 ? "short note " + std::to_string(i) : answer},
                                  {"actor_name", "Bo"},
                                  {"actor_id", "u2"},
                                  {"actor_kind", "human"}};
    if (i == 3) message.set("agent", Value::Object{{"model", "m1"}, {"truncated", true}});
    feed.messages.push_back(chat_message_record(std::move(message)));
  }
  harness_.frames(3);
  // The list follows its newest card, the long one, whose controls at its top are out of view:
  // the keyboard starts at the first card.
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).starts_with(kList)) list = window;
  }
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->ScrollMax.y, list->InnerClipRect.GetHeight()) << "the card outgrows the view";
  ImGui::SetScrollY(list, 0.0f);
  harness_.frames(3);
  const std::optional<ProbedItem> first = harness_.item("Reply", kList);
  ASSERT_TRUE(first);
  KeyboardFocus::current()->focus_control(first->id);
  harness_.frames(2);
  const auto press = [&](int key) {
    harness_.key(key);
    harness_.frames(3);
  };
  const auto at_end = [&] { return list->Scroll.y >= list->ScrollMax.y - 1.0f; };
  const auto replied_to = [&] {
    press(keys::kEnter);
    const std::optional<std::int64_t> to =
        app.for_testing().team.collaboration.room_drafts[""].reply_to;
    app.for_testing().team.collaboration.room_drafts[""].reply_to.reset();
    return to.value_or(0);
  };

  // From the first card, End goes to the long card and shows its end.
  press(keys::kHome);
  EXPECT_FALSE(at_end());
  press(keys::kEnd);
  EXPECT_TRUE(at_end()) << "End: the card's last lines and its amber line in view";

  // Down from the first card reaches the long one at its top; each PageDown then scrolls through
  // it, the focus kept on it, until its end is in view.
  press(keys::kHome);
  press(keys::kDown);
  press(keys::kDown);
  EXPECT_FALSE(at_end());
  float scrolled = list->Scroll.y;
  for (int i = 0; i < 40 && !at_end(); ++i) {
    press(keys::kPageDown);
    EXPECT_GT(list->Scroll.y, scrolled) << "PageDown " << i;
    scrolled = list->Scroll.y;
  }
  EXPECT_TRUE(at_end()) << "PageDown: the card's last lines and its amber line in view";

  // Up below its top edge scrolls back a few lines, on the same card, as Enter shows.
  press(keys::kUp);
  EXPECT_LT(list->Scroll.y, scrolled);
  EXPECT_EQ(replied_to(), 3);
}

TEST(ChatContextLineTest, EachPartAppearsOnlyUnderItsCondition) {
  TeamState team;
  team.session.identity = identity_record(whole_json(R"({"user":{"id":"u1"}})"));
  const std::vector<server::api::TeamAgent> agents =
      agent_list_record(whole_json(R"([{"id":"a1","kind":"managed","endpoint":"https://llm.example",
      "model":"m1"},{"id":"a2","kind":"external"}])"));
  ChatDraft draft;
  EXPECT_EQ(chat_context_line(team, draft, agents, std::nullopt, 0, 0),
            "Type @ to mention someone · ordinary chat stays on your team server");

  draft.agent_id = "a1";
  draft.reply_to = 42;
  draft.attached_indicator_id = "i1";
  draft.mention_ids = {"u2"};
  team.collaboration.feed.presence =
      presence_records(whole_json(R"([{"user_id":"u2","name":"Bo","typing":true},
      {"user_id":"u1","name":"Ann","typing":true},{"user_id":"u3","name":"Cy","typing":true},
      {"user_id":"u4","name":"Di","typing":"yes"}])"));
  EXPECT_EQ(chat_context_line(team, draft, agents, std::nullopt, 1, 2),
            "AI via https://llm.example · m1 · Sends this question, reply thread and attached "
            "evidence · Reply to #42 · IOC attached · 1 mentions · Bo, Cy typing… · Agents: 1 "
            "active, 2 failed");

  draft = ChatDraft{};
  draft.agent_id = "a9";  // not in the agent list: no "AI via" part
  draft.reply_to = 7;
  team.collaboration.feed.presence.clear();
  EXPECT_EQ(chat_context_line(team, draft, agents,
                              std::string("Bo Responder: ") + std::string(40, 'x'), 0, 0),
            "Reply · Bo Responder: " + std::string(21, 'x') + "\u2026");
  draft.agent_id = "a2";
  draft.reply_to.reset();
  EXPECT_EQ(chat_context_line(team, draft, agents, std::nullopt, 0, 0),
            "AI via the assigned external worker · Sends this question, reply thread and "
            "attached evidence");
}

TEST(ChatDisplayTextTest, ControlCharactersAreShownAsEscapesTabsAsSpacingAndOtherTextAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"two\nlines", "two\nlines"},
      {"crlf\r\nend", "crlf\nend"},
      {"bell\x07tab\t", "bell\\x07tab    "},
      {"a\tb\n\tc", "a   b\n    c"},
      {"名前\tvalue", "名前  value"},
      {"\u202eevil", "\\u{202e}evil"},
      {"\xc2\x9b", "\\u{9b}"},
      {"bad \xff byte", "bad \\xff byte"},
      {"\U0001F600 \U00020000 \u00e9", "\U0001F600 \U00020000 \u00e9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(chat_display_text(in), out) << in;
  EXPECT_EQ(notifications_button_text(0), "Notifications");
  EXPECT_EQ(notifications_button_text(3), "Notifications (3)");
}

}  // namespace
}  // namespace tallyport::gui
