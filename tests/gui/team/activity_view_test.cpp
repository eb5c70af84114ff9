// The activity feed's sentences, and its way to the full audit history.

#include "gui/team/collaboration/activity_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gui/app_fixture.h"
#include "gui/team/team_answer_records.h"
#include "gui/walkthrough.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// A code missing from the table is shown with its dots and underscores turned into spaces, as in
// "user.rotate_token" to "user rotate token". The lookup is exact: a capital letter or a trailing
// space already misses the table and takes this fallback.
TEST(ActivityTextTest, CodesOfTheTableAndOthers) {
  struct Case {
    const char* code;
    const char* sentence;
  } cases[] = {
      {"chat.message", "sent a message"},
      {"workflow.create", "created a workflow"},
      {"workflow.prepare", "imported a snapshot"},
      {"review.decide", "recorded review decisions"},
      {"review.renew", "renewed indicator validity"},
      {"review.verify", "independently verified decisions"},
      {"workflow.decide", "recorded review decisions"},
      {"workflow.renew", "renewed indicator validity"},
      {"workflow.verify", "independently verified decisions"},
      {"workflow.publish", "published an approved release"},
      {"release.publish", "published an approved release"},
      {"publication.request", "submitted a release for approval"},
      {"publication.approve", "approved a publication request"},
      {"publication.reject", "rejected a publication request"},
      {"publication.outdated", "marked an approval request outdated after a change"},
      {"chat.edit", "chat edit"},
      {"user.rotate_token", "user rotate token"},
      {"Chat.Message", "Chat Message"},
      {"chat.message ", "chat message "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(activity_text(c.code), c.sentence) << c.code;
}

class ActivityViewTest : public testing::AppTest {};

TEST_F(ActivityViewTest, EntriesAreDrawnNewestFirstAndTheAuditButtonOpensTheHistory) {
  testing::RecordingExchange server;
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
  AppOptions o = options();
  o.team_exchange = server.exchange();
  App& app = harness_.start(std::move(o));
  app.for_testing().shell.view = ViewId::team;
  // The test reads the positions of drawn headers, so the display is made tall enough to hold the
  // open entries without scrolling.
  ImGui::GetIO().DisplaySize = ImVec2(1200.0f, 2000.0f);
  TeamState& team = app.for_testing().team;
  team.services.live_exchange = testing::no_live_server();
  team.session.server_url = "http://127.0.0.1:9";
  team.session.access_token = testing::team_token('a');
  team.session.identity =
      identity_record(Value::Object{{"user", Value::Object{{"id", "u1"}, {"role", "viewer"}}}});
  team.current_section = TeamSection::live_activity;
  harness_.frames(2);
  ASSERT_TRUE(harness_.item("Open full audit history"));
  // With an empty feed there is no such header, so the counts of 3 and 4 further down come from
  // the pushed entries alone.
  EXPECT_FALSE(harness_.item("Recorded details"));

  auto event = [](std::int64_t id, const char* action, Value details = Value()) {
    server::api::ActivityEvent read;
    read.id = id;
    read.action = action;
    read.details = std::move(details);
    return read;
  };
  // The feed holds entries oldest first, 5 then 7 then 9, while the view draws them the other way
  // round, with 9 on top.
  for (int id : {5, 7, 9}) team.collaboration.feed.activity.push_back(event(id, "workflow.decide"));
  harness_.frames(2);
  std::vector<float> tops;
  // The probe's items are taken in drawing order, so tops[0] belongs to the header drawn first,
  // that of entry 9.
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.shown() == "Recorded details") tops.push_back(item.min.y);
  }
  ASSERT_EQ(tops.size(), 3u);
  // Opening the newest entry's details pushes the two older headers down, not the first.
  const float first_top = tops[0];
  // Three headers share this label and the click lands on the first one. Had it opened another
  // entry, the step measured at the end would not be larger.
  ASSERT_TRUE(harness_.click_item("Recorded details"));
  harness_.frames(2);
  tops.clear();
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.shown() == "Recorded details") tops.push_back(item.min.y);
  }
  ASSERT_EQ(tops.size(), 3u);
  EXPECT_EQ(tops[0], first_top);
  // A newer entry arrives above; the open section stays with entry 9, now the second.
  team.collaboration.feed.activity.push_back(event(11, "chat.message", Value::Object{}));
  harness_.frames(2);
  tops.clear();
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.shown() == "Recorded details") tops.push_back(item.min.y);
  }
  ASSERT_EQ(tops.size(), 4u);
  // The rows are now 11, 9, 7, 5. The first step is the height of the closed entry 11, the second
  // that of entry 9, so a larger second step means that entry 9 is still open.
  const float header_step = tops[1] - tops[0];
  EXPECT_GT(tops[2] - tops[1], header_step) << "entry 9's details are still open";

  ASSERT_TRUE(harness_.click_item("Open full audit history"));
  EXPECT_EQ(team.current_section, TeamSection::audit_history);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The request runs on another thread and its answer is taken up in a frame, so the loop draws
  // frames until the team is idle, for 60 seconds at most.
  while (!team.idle() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness_.frame();
  }
  // Stops here if nothing was sent, since back() on an empty list is undefined.
  ASSERT_FALSE(server.jobs.empty());
  EXPECT_EQ(server.requests().back(), "GET /api/audit?after=0&limit=100");
}

}  // namespace
}  // namespace tallyport::gui
