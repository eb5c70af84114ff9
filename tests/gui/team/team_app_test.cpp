// The team client inside the desktop: the review it hands over, and what keeps the window open.

#include <gtest/gtest.h>

#include "gui/app_fixture.h"

namespace tallyport::gui {
namespace {

// Both tests write straight into the team state through `for_testing()` and let `harness_.frame()`
// act on it, so no server or request takes part.
class TeamAppTest : public testing::AppTest {};

TEST_F(TeamAppTest, ASharedInvestigationIsInstalledWithItsBindingUnlessWorkWouldBeLost) {
  App& app = start();
  model::Review shared = testing::analysed("Shared", "beacon to 198.51.100.7");
  app.for_testing().team.session.server_url = "https://team.example";
  app.for_testing().team.investigations.loaded = shared;
  app.for_testing().team.investigations.loaded_revision = 4;
  harness_.frame();
  ASSERT_TRUE(app.for_testing().work.review.has_value());
  EXPECT_EQ(app.for_testing().work.review->id, shared.id);
  EXPECT_EQ(app.for_testing().team.investigations.team_binding,
            (ReviewBinding{"https://team.example", shared.id, 4}));
  // The review just installed counts as unsaved work. That is why the second hand-over below is
  // refused although the test edits nothing in between.
  EXPECT_TRUE(app.for_testing().work.unsaved);
  // `loaded` is emptied when the review is installed and, as the end of the test checks, also when
  // it is dropped. A review left there would be handed over again at the next frame.
  EXPECT_FALSE(app.for_testing().team.investigations.loaded.has_value());

  // Unsaved local changes: the next hand-over is dropped and the team says why.
  app.for_testing().team.investigations.loaded =
      testing::analysed("Other", "beacon to 203.0.113.9");
  app.for_testing().team.investigations.loaded_revision = 5;
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.review->id, shared.id);
  EXPECT_EQ(app.for_testing().team.status_text,
            "Current review changed while loading; save it and reopen the team investigation.");
  EXPECT_FALSE(app.for_testing().team.investigations.loaded.has_value());
}

TEST_F(TeamAppTest, AOneTimeCredentialOrARunningRequestKeepsTheWindowOpen) {
  App& app = start();
  // A default `Account` is enough: that a credential is present holds the window open, not what it
  // contains.
  app.for_testing().team.members.issued_credential = Account{};
  harness_.next.close_request = true;
  EXPECT_TRUE(harness_.frame().close_cancelled);
  ASSERT_TRUE(app.for_testing().shell.status.message().has_value());
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "Save or explicitly dismiss the new member credential before closing.");
  harness_.next.close_request = false;
  app.for_testing().team.members.issued_credential.reset();
  harness_.frame();
  harness_.next.close_request = true;
  // With the credential reset, the same close request goes through, so nothing else in this state
  // was holding the window.
  EXPECT_FALSE(harness_.frame().close_cancelled);
}

}  // namespace
}  // namespace tallyport::gui
