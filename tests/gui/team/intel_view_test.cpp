// The Intelligence section: why a lookup may not start, which ids it submits, the start's body
// and the consent it clears, the provider links it offers, the section in the headless App and
// the polling while a lookup runs.

#include "gui/team/intel/intel_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json/reader.h"
#include "gui/app_fixture.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/walkthrough.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

using tallyport::testing::whole_json;

// A review of `n` indicators "i1", "i2", …; the `missing`th (1-based) has no text id.
Value detail_of(std::size_t n, std::size_t missing = 0) {
  Value::Array indicators;
  for (std::size_t i = 1; i <= n; ++i) {
    Value::Object record;
    // Since i starts at 1, the default missing value of 0 matches no record. The odd one gets the
    // integer 7 as its id, which leaves the record in place but without a usable id.
    record["id"] = i == missing ? Value(Value::integer(7)) : Value("i" + std::to_string(i));
    indicators.emplace_back(std::move(record));
  }
  Value detail = Value::Object{};
  // The start request must carry this same 5 as its expected_revision.
  detail.set("revision", Value::integer(5));
  detail.set("run", Value::Object{{"review", Value::Object{{"indicators", Value(indicators)}}}});
  return detail;
}

// A state in which nothing blocks a lookup: a reviewer, a held snapshot, one provider and no job.
// Each case below then spoils one part of it. Count, idleness and consent are not part of it and
// are passed separately.
TeamState ready_state() {
  TeamState team;
  team.session.identity =
      identity_record(whole_json(R"({"user":{"id":"u1","name":"Ana","role":"reviewer"}})"));
  team.workflow.id = "wf";
  hold_workflow_detail(team.workflow, detail_of(3));
  team.intel.report = answer_record<server::api::IntelReport>(
      whole_json(R"({"providers":["VirusTotal"],"job":null})"));
  return team;
}

// The fixture's detail with `edit` made to it, held as a server's answer is.
void hold_edited(TeamState& t, const std::function<void(Value&)>& edit) {
  // Starts again from a fresh three-indicator detail, so an edit never adds to an earlier one. The
  // result goes through hold_workflow_detail() rather than being changed in place, so whatever is
  // read from the detail is read again.
  Value detail = detail_of(3);
  edit(detail);
  hold_workflow_detail(t.workflow, std::move(detail));
}

TEST(IntelBlockTest, ReasonsInTheirOrder) {
  // One change to the ready state plus the three arguments, and the sentence expected. No reason
  // means that the lookup may start.
  struct Case {
    std::function<void(TeamState&)> change;
    std::size_t count;
    bool idle;
    bool consent;
    std::optional<std::string> reason;
  } cases[] = {
      {[](TeamState&) {}, 1, true, true, std::nullopt},
      {[](TeamState& t) { hold_edited(t, [](Value& d) { d.set("run", Value()); }); }, 1, true, true,
       "Import a workflow snapshot before running an intel report."},
      // Only a missing or null run is none here.
      {[](TeamState& t) { hold_edited(t, [](Value& d) { d.set("run", "r1"); }); }, 1, true, true,
       std::nullopt},
      // The role sentence comes before the busy one.
      {[](TeamState& t) {
         // The viewer is paired with idle false, so two reasons apply at once and the expected
         // sentence shows which is checked first. The owner case after it is idle and is refused
         // for the role alone.
         t.session.identity = identity_record(whole_json(R"({"user":{"role":"viewer"}})"));
       },
       1, false, true, "Only Reviewers, Publishers, and Administrators can request intel lookups."},
      {[](TeamState& t) {
         t.session.identity = identity_record(whole_json(R"({"user":{"role":"owner"}})"));
       },
       1, true, true, "Only Reviewers, Publishers, and Administrators can request intel lookups."},
      {[](TeamState&) {}, 1, false, true, "Wait for the current Team operation to finish."},
      {[](TeamState& t) { t.workflow.revision_conflict = true; }, 1, true, true,
       "Reload or re-prepare the investigation before running intel."},
      {[](TeamState& t) { hold_edited(t, [](Value& d) { d.set("reanalysis_required", true); }); },
       1, true, true, "Reload or re-prepare the investigation before running intel."},
      {[](TeamState& t) { hold_edited(t, [](Value& d) { d.set("config_stale", true); }); }, 1, true,
       true, "Reload or re-prepare the investigation before running intel."},
      {[](TeamState& t) { t.intel.report->providers.clear(); }, 1, true, true,
       "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
       "TALLYPORT_URLHAUS_AUTH_KEY on the Team server and restart it."},
      {[](TeamState& t) {
         // The job is read from an answer that holds nothing but a status, so "running" alone is
         // enough to block.
         t.intel.report->job =
             answer_record<server::api::EnrichmentJob>(whole_json(R"({"status":"running"})"));
       },
       1, true, true, "An intel lookup is already running for this investigation."},
      {[](TeamState&) {}, 0, true, true,
       "The number of selected current IOCs must be from 1 to 100."},
      {[](TeamState&) {}, 101, true, true,
       "The number of selected current IOCs must be from 1 to 100."},
      {[](TeamState&) {}, 100, true, false,
       "Authorize external submission before running the lookup."},
  };
  // The cases hold functions, which cannot be printed, so a failure is identified by its index.
  // Counts 0 and 101 lie just outside the range; 100 passes it and is stopped only by the missing
  // consent.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TeamState team = ready_state();
    cases[i].change(team);
    EXPECT_EQ(intel_block_reason(team, cases[i].count, cases[i].idle, cases[i].consent),
              cases[i].reason)
        << i;
  }
}

// The limit counts records looked at, not ids found. Of the first 25 records the third has no text
// id, so 24 ids come back and the last is "i25"; no "i26" is fetched to fill the gap.
TEST(IntelIdsTest, TheFirstRecordsWithTextIds) {
  const std::vector<server::api::ReviewIndicator> indicators =
      run_review_record(detail_of(40, 3)).indicators;
  // The record without a text id is still held as an indicator. It is left out only when the ids
  // are collected.
  ASSERT_EQ(indicators.size(), 40u);
  const std::vector<std::string> ids = collect_intel_ids(indicators, 25);
  ASSERT_EQ(ids.size(), 24u);
  EXPECT_EQ(ids[1], "i2");
  EXPECT_EQ(ids[2], "i4");
  EXPECT_EQ(ids.back(), "i25");
  // A detail that is not even an object gives an empty list instead of failing.
  EXPECT_TRUE(collect_intel_ids(run_review_record(Value("nope")).indicators, 25).empty());
}

TEST(IntelLinkTest, OnlyHttpsAddressesAreLinks) {
  EXPECT_TRUE(intel_source_link("https://www.virustotal.com/gui/ip-address/1.2.3.4"));
  // The bare scheme is accepted, so this is a check of how the address begins and not of whether
  // it leads anywhere.
  EXPECT_TRUE(intel_source_link("https://"));
  EXPECT_FALSE(intel_source_link("http://urlhaus.abuse.ch/url/1"));
  EXPECT_FALSE(intel_source_link("javascript:alert(1)"));
  EXPECT_FALSE(intel_source_link(""));

  // A picked link goes to the browser's opener; its failure becomes the status.
  TeamState team = ready_state();
  IntelInput input;
  input.open_source = "https://www.virustotal.com/x";
  std::vector<std::string> opened;
  // The opener is passed in, so the test can record the address and return a failure text without
  // starting a browser.
  apply_intel_input(team, input, true, [&](const std::string& url) -> std::optional<std::string> {
    opened.push_back(url);
    return "Only http and https links can be opened";
  });
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.virustotal.com/x"});
  EXPECT_EQ(team.status_text, "Only http and https links can be opened");
}

// The headless App in the Intelligence section, with a recording server whose answers a test can
// choose. start_intel() comes first, since the other helpers reach into the running App.
class IntelViewTest : public testing::AppTest {
 protected:
  // Session, detail and report are written straight into the state, so the section is ready to
  // draw without any request having been answered.
  App& start_intel() {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    o.team_exchange = server_.exchange();
    App& app = harness_.start(std::move(o));
    app.for_testing().shell.view = ViewId::team;
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
    TeamState& team = app.for_testing().team;
    team.services.live_exchange = testing::no_live_server();
    team.session.server_url = "http://127.0.0.1:4783";
    team.session.access_token = testing::team_token('a');
    team.session.identity =
        identity_record(whole_json(R"({"user":{"id":"u1","name":"Ana","role":"reviewer"}})"));
    team.workflow.id = "wf";
    hold_workflow_detail(team.workflow, detail_of(3));
    // Two providers, where the start answer used later names none. That difference shows whether
    // the stored list survives a new job.
    team.intel.report = answer_record<server::api::IntelReport>(
        whole_json(R"({"providers":["VirusTotal","URLhaus"],"job":null})"));
    team.current_section = TeamSection::intelligence;
    harness_.frames(2);
    return app;
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  // Draws frames until the Team state is idle, sleeping 2 ms between them so that work outside the
  // frame loop can finish. It gives up after 1000 rounds, at least two seconds, without failing,
  // so a stuck request shows in the caller's checks. The two extra frames draw what the answer
  // changed.
  void settle() {
    for (int i = 0; i < 1000 && !team().idle(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      harness_.frame();
    }
    harness_.frames(2);
  }
  // Picks the recorded jobs of one request type, in the order they were sent. Call it after
  // settle(), when no job is still on its way.
  template <typename Request>
  std::vector<TeamRequestJob> sent() {
    std::vector<TeamRequestJob> out;
    for (const auto& job : server_.jobs) {
      if (std::holds_alternative<Request>(job.request)) out.push_back(job);
    }
    return out;
  }
  testing::RecordingExchange server_;
};

TEST_F(IntelViewTest, ALookupStartsWithTheConsentAndClearsIt) {
  start_intel();
  auto run = harness_.item("Run intel report", "##central");
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->disabled) << "no consent yet";
  // The checkbox is found by its full label, so a change to the consent wording must be made here
  // as well.
  ASSERT_TRUE(harness_.click_item(
      "I authorize sharing these public indicators with the external reputation providers"));
  EXPECT_TRUE(team().intel.consent_selected);
  // Set before the click, because the request may be answered at once. Requests other than the
  // start get an empty object.
  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<StartIntel>(job.request))
      return whole_json(R"({"job":{"status":"running","id":"j1"}})");
    return Value(Value::Object{});
  };
  ASSERT_TRUE(harness_.click_item("Run intel report", "##central"));
  settle();
  const std::vector<TeamRequestJob> starts = sent<StartIntel>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].method, "POST");
  // Only the end of the address is compared, since the session's server address comes before it.
  EXPECT_TRUE(starts[0].url.ends_with("/api/workflows/wf/enrichment")) << starts[0].url;
  ASSERT_TRUE(starts[0].body);
  // Compared as JSON values, so the line break inside the expected text does not matter. The ids
  // are those of the three indicators in the held detail.
  EXPECT_EQ(*starts[0].body, whole_json(R"({"consent":true,"expected_revision":5,
      "ids":["i1","i2","i3"]})"));
  EXPECT_FALSE(team().intel.consent_selected);
  // job() gives a null pointer when there is no job, so this must stop the test before the next
  // line dereferences it.
  ASSERT_NE(team().intel.job(), nullptr);
  EXPECT_EQ(team().intel.job()->status, "running");
  EXPECT_EQ(team().status_text,
            "Intel report requested. It will appear in this investigation once the Team server "
            "finishes.");
  // The providers of the stored answer stay beside the new job.
  EXPECT_EQ(team().intel.providers(), (std::vector<std::string>{"VirusTotal", "URLhaus"}));
}

TEST_F(IntelViewTest, TooLargeASelectionAndAWorkflowWithoutASnapshot) {
  start_intel();
  // Makes the 101 ids "c1000" to "c1100", one more than a lookup may submit.
  for (int i = 0; i < 101; ++i) team().review.checked_ids.insert("c" + std::to_string(1000 + i));
  // Consent is given here, so the missing consent cannot be what disables the button.
  team().intel.consent_selected = true;
  harness_.frames(2);
  auto run = harness_.item("Run intel report", "##central");
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->disabled);
  // The count is passed by hand, so this checks the sentence itself; the disabled button above
  // checks the count taken by the view.
  EXPECT_EQ(intel_block_reason(team(), 101, true, true),
            "The number of selected current IOCs must be from 1 to 100.");
  EXPECT_FALSE(harness_.item("First indicators")) << "a selection replaces the slider";

  // A start from elsewhere is refused with the same sentence and sends nothing.
  start_intel_report(team(), std::vector<std::string>(101, "x"), true, true);
  // The same rule is applied again when the lookup starts, so a caller that bypasses the disabled
  // button gets no further.
  EXPECT_EQ(team().status_text, "The number of selected current IOCs must be from 1 to 100.");
  EXPECT_TRUE(sent<StartIntel>().empty());

  // Without a run there is no snapshot to look up, and the section removes both buttons instead of
  // disabling them.
  hold_edited(team(), [](Value& d) { d.set("run", Value()); });
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("Run intel report", "##central"));
  EXPECT_FALSE(harness_.item("Refresh shared results", "##central"));
}

TEST_F(IntelViewTest, TheReportOffersOnlyHttpsProviderLinks) {
  start_intel();
  // The first indicator has one https and one http source, so exactly one of its two signals may
  // offer a link. The second has no signals but must still get its header.
  team().intel.report = answer_record<server::api::IntelReport>(
      whole_json(R"({"providers":["VirusTotal"],"job":{"status":"succeeded",
      "actor_name":"Ana","requested_at":"2026-12-16T20:00:00Z","stale":true,
      "report":{"checked_at":"2026-12-16T20:01:00Z","lookups":2,"indicators":[
        {"indicator_id":"i1","kind":"ipv4","value":"203.0.113.7","caution":"Advisory only.",
         "signals":[
           {"provider":"VirusTotal","status":"malicious","description":"3 engines",
            "source_url":"https://www.virustotal.com/gui/ip-address/203.0.113.7"},
           {"provider":"URLhaus","status":"listed","description":"plain",
            "source_url":"http://urlhaus.abuse.ch/host/203.0.113.7"}]},
        {"indicator_id":"i2","kind":"domain","value":"quiet.example","signals":[]}]}}})"));
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("Open provider source")) << "the headers start closed";
  // Both headers end in the same "###intel_indicator", so the visible part of the label is what
  // tells them apart here.
  ASSERT_TRUE(harness_.click_item("ipv4 · 203.0.113.7###intel_indicator"));
  std::size_t links = 0;
  // Counts the drawn items, because a single lookup by label could not show that a second link is
  // there too.
  for (const ProbedItem& item : harness_.probe.items()) {
    links += item.shown() == "Open provider source" ? 1 : 0;
  }
  EXPECT_EQ(links, 1u);
  EXPECT_TRUE(harness_.item("domain · quiet.example###intel_indicator"));
}

TEST_F(IntelViewTest, ARunningLookupIsPolledWhileTheSectionIsShown) {
  start_intel();
  // The answer keeps saying "running", so a poll never ends the lookup and the next one stays due.
  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<FetchIntel>(job.request)) {
      return whole_json(R"({"providers":["VirusTotal"],"job":{"status":"running"}})");
    }
    return Value(Value::Object{});
  };
  team().intel.report = answer_record<server::api::IntelReport>(
      whole_json(R"({"providers":["VirusTotal"],"job":{"status":"running"}})"));
  harness_.frames(2);
  settle();
  const std::size_t first = sent<FetchIntel>().size();
  EXPECT_GE(first, 1u);
  // Moves the harness clock by 2.1 seconds instead of waiting. That is enough for another poll to
  // fall due, and the check asks only for more requests than before, not for an exact number.
  harness_.advance(std::chrono::milliseconds(2100));
  harness_.frames(2);
  settle();
  EXPECT_GT(sent<FetchIntel>().size(), first);

  // In the chat section nothing more is asked.
  team().current_section = TeamSection::messages;
  // Counted just after leaving the section. The clock then moves by the same 2.1 seconds that
  // brought a new request before, so an unchanged number shows that polling has stopped.
  const std::size_t stopped = sent<FetchIntel>().size();
  harness_.advance(std::chrono::milliseconds(2100));
  harness_.frames(3);
  settle();
  EXPECT_EQ(sent<FetchIntel>().size(), stopped);
}

}  // namespace
}  // namespace tallyport::gui
