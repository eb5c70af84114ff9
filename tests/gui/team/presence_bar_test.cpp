// The presence bar's derived texts: which sessions are shown, what each row says and shows on
// hover, who is typing, and the live indicator.

#include "gui/team/collaboration/presence_bar.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "gui/team/team_answer_records.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using server::api::PresenceEntry;

using tallyport::testing::whole_json;

// The signed-in member's id.
constexpr std::string_view kMe = "u1";

// Goes through the same presence_records step that turns a parsed answer into entries, so each
// test below also covers how missing or wrongly typed fields are read.
std::vector<PresenceEntry> presence(const std::string& list) {
  return presence_records(whole_json(list));
}

// Keeps the order presence_teammates gives. The pointers are used up inside the loop; only copied
// texts leave the function.
std::vector<std::string> rows(const std::vector<PresenceEntry>& list, std::string_view own = kMe) {
  std::vector<std::string> out;
  for (const PresenceEntry* entry : presence_teammates(list, own)) {
    out.push_back(presence_row_text(*entry));
  }
  return out;
}

// Five entries become three rows. Ann's is dropped as the member's own although she is typing, and
// Bo's two graph sessions merge although their selected_ioc differs (i1 and i2). Bo's review
// session differs in its view and so keeps a row of its own.
TEST(PresenceBarTest, OwnSessionsAreHiddenAndEqualSessionsOfATeammateShownOnce) {
  const std::vector<PresenceEntry> list = presence(R"([
    {"user_id":"u1","name":"Ann","view":"chat","typing":true},
    {"user_id":"u2","name":"Bo","view":"review","workflow_id":"w1","selected_ioc":"i1"},
    {"user_id":"u2","name":"Bo","view":"graph","workflow_id":"w1","selected_ioc":"i1"},
    {"user_id":"u2","name":"Bo","view":"graph","workflow_id":"w1","selected_ioc":"i2"},
    {"user_id":"u3","name":"Cy","view":"overview","workflow_id":null}
  ])");
  EXPECT_EQ(rows(list),
            (std::vector<std::string>{"Bo · reviewing", "Bo · exploring graph", "Cy · online"}));
  EXPECT_EQ(teammates_button_label(3), "Teammates (3)");

  // A member alone with two sessions gets no rows and no typing names; entries without a view are
  // still read.
  const std::vector<PresenceEntry> only_me =
      presence(R"([{"user_id":"u1","name":"Ann"},{"user_id":"u1","name":"Ann"}])");
  EXPECT_TRUE(rows(only_me).empty());
  EXPECT_TRUE(collect_typing_names(only_me, kMe).empty());
}

// Typing wins over the view, but only as a JSON true: "yes" falls back to the view's text. Views
// match by exact case, so "Chat" reads as online. A role without a text of its own appears as it
// came, and an empty or null selected_ioc adds no line. A missing name or role leaves its place
// empty, hence the leading space and the trailing line break.
TEST(PresenceBarTest, RowTextsAndHoverTexts) {
  struct Case {
    const char* entry;
    const char* row;
    const char* hover;
  } cases[] = {
      {R"({"name":"Bo","view":"review","typing":true,"role":"reviewer"})", "Bo · typing",
       "Bo · typing\nReviewer"},
      {R"({"name":"Bo","view":"graph","typing":false,"role":"publisher","selected_ioc":"i-9"})",
       "Bo · exploring graph", "Bo · exploring graph\nPublisher\nFocused IOC: i-9"},
      {R"({"name":"Bo","view":"chat","role":"feed_reader","selected_ioc":""})", "Bo · in chat",
       "Bo · in chat\nFeed reader (integration)"},
      {R"({"name":"Bo","view":"Chat","role":"auditor","selected_ioc":null})", "Bo · online",
       "Bo · online\nauditor"},
      {R"({"view":"overview","typing":"yes"})", " · online", " · online\n"},
      {R"("not an object")", " · online", " · online\n"},
  };
  for (const Case& c : cases) {
    const std::vector<PresenceEntry> one = presence(std::string("[") + c.entry + "]");
    // An element that is no object must still yield one entry. The check has to stop the test
    // here, since front() on an empty vector is undefined.
    ASSERT_EQ(one.size(), 1u) << c.entry;
    const PresenceEntry& entry = one.front();
    EXPECT_EQ(presence_row_text(entry), c.row) << c.entry;
    EXPECT_EQ(presence_hover_text(entry), c.hover) << c.entry;
  }
}

TEST(PresenceBarTest, TypingNamesKeepListOrderAndDuplicates) {
  const std::vector<PresenceEntry> list = presence(R"([
    {"user_id":"u2","name":"Bo","typing":true},
    {"user_id":"u1","name":"Ann","typing":true},
    {"user_id":"u3","typing":true},
    {"user_id":"u4","name":"Di","typing":false},
    {"user_id":"u2","name":"Bo","typing":true},
    {"name":"Ed","typing":true}
  ])");
  // Ann is skipped as the member's own and Di is not typing. The u3 entry has no name and gives an
  // empty string, and Ed, who has no id, counts as someone else because "" differs from "u1".
  EXPECT_EQ(collect_typing_names(list, kMe), (std::vector<std::string>{"Bo", "", "Bo", "Ed"}));
  // Signed in without an id, an entry without one is this member's own.
  EXPECT_EQ(collect_typing_names(list, ""), (std::vector<std::string>{"Bo", "Ann", "", "Bo"}));
}

// The sync is stamped with the current time, so the "2s" in the label is not the age of that sync.
// In the last step the stamp is still set, which shows that an error outweighs an earlier success.
TEST(PresenceBarTest, LiveIndicatorNeedsAnAppliedSyncAndNoError) {
  LiveFeed feed;
  EXPECT_EQ(live_status_label(feed), "○ Connecting");
  feed.last_sync_succeeded = Clock::now();
  EXPECT_EQ(live_status_label(feed), "● Live · 2s");
  feed.live_error = "Live update interrupted. Reconnecting…";
  EXPECT_EQ(live_status_label(feed), "○ Connecting");
}

}  // namespace
}  // namespace tallyport::gui
