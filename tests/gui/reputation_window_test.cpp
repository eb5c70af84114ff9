// The reputation window against loopback stand-ins for the providers: consent gates every
// request, the worker's answer arrives without input, and provider links open only web pages.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <map>

#include "enrichment/fake_providers.h"
#include "gui/app_fixture.h"
#include "gui/browser.h"
#include "model/reputation_report.h"
#include "service/review_service.h"

namespace tallyport::gui {
namespace {

using tallyport::testing::ScriptedReply;
using testing::analysed;

// Both routed addresses answer with this body: 3 malicious, 1 harmless and 60 undetected. The two
// raw literals join into one JSON object.
constexpr const char* kVirusTotalAnswer =
    R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3,"suspicious":0,)"
    R"("harmless":1,"undetected":60}}}})";

// Tests that look something up call keys() before open_window(), so that the lookup settings exist
// when the app starts. The list test skips keys() because it plants its report by hand.
class ReputationWindowTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The two routes match the two addresses in the evidence of open_window(), so either one can
    // be looked up.
    fakes_.server.route("GET", "/api/v3/ip_addresses/11.22.33.44",
                        ScriptedReply(200, kVirusTotalAnswer));
    fakes_.server.route("GET", "/api/v3/ip_addresses/11.22.33.45",
                        ScriptedReply(200, kVirusTotalAnswer));
    // Records the command in place of starting a browser, so a test can compare the program and
    // its arguments exactly.
    launch_browser_ = [this](const BrowserCommand& command) {
      launched_.push_back(command);
      return base::Status{};
    };
  }
  void keys(std::map<std::string, std::string> variables) {
    enrichment::LookupSettings settings{.clock = base::system_clock()};
    // The map is captured by value because the settings outlive this call. A name missing from it
    // reads as unset, whatever the real environment holds.
    settings.variable = [variables](const char* name) -> std::optional<std::string> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    settings.client = fakes_.client_options();
    lookups_.emplace(std::move(settings));
  }
  // Evidence with two public addresses lets a test tell a limited run from a full one. The
  // reputation window is reached through the menu, as a user would reach it.
  App& open_window() {
    App& app = start(analysed("Beacons", "beacon 11.22.33.44 then 11.22.33.45"));
    harness_.frames(2);
    EXPECT_TRUE(harness_.click_item("Intelligence"));
    EXPECT_TRUE(harness_.click_item("Reputation and evidence…"));
    harness_.frame();
    return app;
  }
  // Frames until the lookup run has answered (at most about ten seconds).
  void await_run(App& app) {
    // The receiver is set while a run is under way and is cleared by a frame that takes in its
    // answer. On a timeout the loop just stops, and the caller's own checks then fail.
    for (int i = 0; i < 2000 && app.for_testing().dialogs.reputation.receiver; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      harness_.frame();
    }
    // One more frame draws the window from the settled state, so the items looked up next belong
    // to it.
    harness_.frame();
  }
  // A missing item fails the test as well as returning false, so EXPECT_FALSE(enabled(...)) cannot
  // pass on a label that is not drawn.
  bool enabled(std::string_view label) {
    std::optional<ProbedItem> item = harness_.item(label);
    EXPECT_TRUE(item.has_value()) << label;
    return item && !item->disabled;
  }

  enrichment::testing::FakeProviders fakes_;
  std::vector<BrowserCommand> launched_;
};

TEST_F(ReputationWindowTest, WithoutConsentNothingIsSentIntegration) {
  keys({{"TALLYPORT_VT_API_KEY", "vt-key"}});
  App& app = open_window();
  EXPECT_FALSE(enabled("Check reputation"));
  // click_item succeeds on the disabled button too; the empty receiver and the zero hits are what
  // show that the click did nothing.
  ASSERT_TRUE(harness_.click_item("Check reputation"));
  harness_.frames(3);
  EXPECT_FALSE(app.for_testing().dialogs.reputation.receiver.has_value());
  EXPECT_EQ(fakes_.hits(), 0);

  ASSERT_TRUE(
      harness_.click_item("I authorize sharing selected public indicators with "
                          "external providers"));
  EXPECT_TRUE(app.for_testing().dialogs.reputation.consent);
  EXPECT_TRUE(enabled("Check reputation"));
  // Ticking the box only enables the button: consent by itself sends no request.
  EXPECT_EQ(fakes_.hits(), 0);
}

TEST_F(ReputationWindowTest, ARunReportsItsSignalsAndTheLinkOpensByArgumentVectorIntegration) {
  keys({{"TALLYPORT_VT_API_KEY", "vt-key"}});
  App& app = open_window();
  app.for_testing().dialogs.reputation.consent = true;
  // Two addresses are on offer, so a limit of 1 must leave one entry in the report, the first
  // address.
  app.for_testing().dialogs.reputation.max_lookups = 1;
  // The button was last drawn without consent; this frame draws it enabled before the click.
  harness_.frame();
  // The save button is drawn only once there is a report to save.
  EXPECT_FALSE(harness_.item("Save reputation JSON…").has_value());
  ASSERT_TRUE(harness_.click_item("Check reputation"));
  // The answer lands without any input; the window asks to be drawn again meanwhile.
  await_run(app);
  const ReputationState& state = app.for_testing().dialogs.reputation;
  ASSERT_TRUE(state.report.has_value()) << state.error_text.value_or("");
  EXPECT_EQ(state.error_text, std::nullopt);
  ASSERT_EQ(state.report->indicators.size(), 1u);
  EXPECT_EQ(state.report->indicators[0].value, "11.22.33.44");
  EXPECT_EQ(state.report->review_id, app.for_testing().work.review->id);
  // Three malicious verdicts still leave the indicator undecided: a lookup informs the review and
  // does not decide it.
  EXPECT_TRUE(app.for_testing().work.review->indicators[0].decision.state ==
              model::DecisionState::needs_review);

  // The saved report, after a dismissed chooser that wrote nothing.
  ASSERT_TRUE(harness_.click_item("Save reputation JSON…"));
  // No answer is queued for the first click, so the chooser counts as dismissed, though it still
  // records the file name it was offered.
  EXPECT_FALSE(std::filesystem::exists(path("tallyport-reputation.json")));
  EXPECT_EQ(dialogs_->default_names.back(), "tallyport-reputation.json");
  dialogs_->answers.push_back(path("report.json"));
  ASSERT_TRUE(harness_.click_item("Save reputation JSON…"));
  EXPECT_NE(testing::read_file(path("report.json")).find("\"11.22.33.44\""), std::string::npos);

  ASSERT_TRUE(harness_.click_item("ipv4 · 11.22.33.44"));
  ::setenv("BROWSER", "firefox:chromium", 1);
  // The click has to fall between setenv and unsetenv. Of "firefox:chromium" the first name is
  // taken, and the URL travels as one argument.
  ASSERT_TRUE(harness_.click_item("Provider evidence"));
  ::unsetenv("BROWSER");
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0],
            (BrowserCommand{"firefox", {"https://www.virustotal.com/gui/ip-address/11.22.33.44"}}));

  // The brief of this review cites the report.
  ASSERT_TRUE(harness_.click_item("Intelligence"));
  // Naming the popup window keeps the search to the open menu.
  ASSERT_TRUE(harness_.click_item("Copy evidence-cited AI brief", "##Popup"));
  EXPECT_EQ(
      app.for_testing().shell.status.message(),
      (StatusMessage{StatusMessage::Kind::notice, "Evidence-cited investigation brief copied."}));
  EXPECT_NE(std::string(ImGui::GetClipboardText()).find("VirusTotal"), std::string::npos);

  // Another review drops the report.
  const std::filesystem::path other = path("other.json");
  ASSERT_OK(service::store_review_file(analysed("Other", "seen 11.22.33.46"), other,
                                       testing::test_engine()));
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{other}});
  settle();
  // The new title proves that the other review did open, so the missing report below comes from
  // the switch and not from a failed open.
  ASSERT_EQ(app.for_testing().work.review->title, "Other");
  EXPECT_FALSE(app.for_testing().dialogs.reputation.report.has_value());
}

// The report's 30 indicators, of which the window shows a few, are one stop of Tab, a list the
// keys walk: End reaches the last, scrolled into view, Enter opens it, and Tab from it goes
// through its evidence link and then round the window, to its close button and first control.
TEST_F(ReputationWindowTest, TheReportsIndicatorsAreAListTheKeysWalk) {
  App& app = open_window();
  model::ReputationReport report;
  for (int i = 1; i <= 30; ++i) {
    model::IndicatorReputation entry;
    entry.value = fmt::format("11.22.33.{}", i);
    // The link in the signal gives an opened row its "Provider evidence" stop.
    entry.signals.push_back(
        {"virustotal", "malicious", "3 engines", {}, {}, "https://www.virustotal.com/"});
    report.indicators.push_back(std::move(entry));
  }
  app.for_testing().dialogs.reputation.report = std::move(report);
  harness_.frames(2);
  const auto focused_label = [&] {
    const std::optional<ProbedItem> at = harness_.focused_item();
    return at ? at->label : std::string();
  };
  // The bound of 80 ends the walk if the list never takes focus; the assertion after it then shows
  // where focus stopped.
  for (int i = 0; i < 80 && focused_label() != "ipv4 · 11.22.33.1"; ++i) harness_.tab();
  ASSERT_EQ(focused_label(), "ipv4 · 11.22.33.1");
  // A row that is not drawn at all and one drawn outside the view both count as out of view here,
  // so the check holds whether or not the list skips hidden rows.
  const std::optional<ProbedItem> last = harness_.item("ipv4 · 11.22.33.30");
  EXPECT_FALSE(last && testing::Harness::in_view(*last)) << "out of view";
  harness_.press(keys::kEnd);
  EXPECT_EQ(focused_label(), "ipv4 · 11.22.33.30");
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
  // Enter opens the focused row, which puts its evidence link next in the Tab order.
  harness_.press(keys::kEnter);
  harness_.tab();
  EXPECT_EQ(focused_label(), "Provider evidence");
  // Past the list, Tab goes round the floating window: to its close button, not into the view.
  harness_.tab();
  // The close button is recognised by its ImGui id, which is hashed from "#CLOSE" within this
  // window, so the window has to be found first.
  ImGuiWindow* window = ImGui::FindWindowByName("Tallyport · Evidence-linked intelligence");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(harness_.focused(), window->GetID("#CLOSE")) << "past the list";
  harness_.tab();
  EXPECT_EQ(focused_label(), "Max indicators");
}

TEST_F(ReputationWindowTest, WithoutAnyKeyTheRunFailsWithTheKeyMessageIntegration) {
  keys({});
  App& app = open_window();
  app.for_testing().dialogs.reputation.consent = true;
  harness_.frame();
  // With consent given the click goes through without a key; the lack of one comes back as
  // error_text, before any request is made.
  ASSERT_TRUE(harness_.click_item("Check reputation"));
  await_run(app);
  EXPECT_EQ(app.for_testing().dialogs.reputation.error_text,
            "Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY");
  EXPECT_FALSE(app.for_testing().dialogs.reputation.report.has_value());
  EXPECT_EQ(fakes_.hits(), 0);
}

TEST(BrowserCommandTest, OnlyWebPagesOpenAndTheUrlIsOneSerialisedArgument) {
  struct Case {
    std::string_view link;
    // An empty `browser` means that no preference is set, and an empty `command` means that the
    // link must be refused.
    std::optional<std::string> browser;
    std::optional<BrowserCommand> command;
  };
  // In the second case the scheme and host become lower case and the space becomes %20, while
  // ";$(id)" stays inside the one argument. The "-e" link has no scheme in front, so it is refused
  // and never reaches a browser as an option.
  const Case cases[] = {
      {"https://example.com/a", std::nullopt,
       BrowserCommand{"xdg-open", {"https://example.com/a"}}},
      {"HTTP://Example.COM/a b;$(id)", std::nullopt,
       BrowserCommand{"xdg-open", {"http://example.com/a%20b;$(id)"}}},
      {"https://example.com/", std::string("w3m:lynx"),
       BrowserCommand{"w3m", {"https://example.com/"}}},
      {"https://example.com/", std::string(""),
       BrowserCommand{"xdg-open", {"https://example.com/"}}},
      {"javascript:alert(1)", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"-e http://example.com", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    base::Result<BrowserCommand> command = browser_command(c.link, c.browser);
    if (c.command) {
      ASSERT_OK(command);
      EXPECT_EQ(*command, *c.command) << c.link;
    } else {
      ASSERT_FALSE(command) << c.link;
      EXPECT_EQ(command.error().message(), "Only http and https links can be opened");
    }
  }
}

}  // namespace
}  // namespace tallyport::gui
