// The Profiles view and its editor: saving under the right id, the limits of the checks, the
// editor's lists, and importing a profile that would replace a stored one.

#include "gui/views/profiles_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gui/app_fixture.h"
#include "model/json_codec.h"
#include "service/profile_store.h"

namespace tallyport::gui {
namespace {

// Drives the view through its labelled buttons and reads the outcome from the App's own state.
// Edits to the profile are written straight into that state, so a test that changes the editor's
// layout runs a frame before it clicks again.
class ProfilesViewTest : public testing::AppTest {
 protected:
  // A click looks up its label among the items of the last frame, so two frames are drawn before
  // the first one.
  App& start_in_profiles() {
    App& app = start();
    harness_.frames(2);
    EXPECT_TRUE(harness_.click_item("Profiles", "##top_panel"));
    return app;
  }
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  void click(std::string_view label) { ASSERT_TRUE(harness_.click_item(label)) << label; }
  bool enabled(std::string_view label) {
    std::optional<ProbedItem> item = harness_.item(label);
    EXPECT_TRUE(item.has_value()) << label;
    return item && !item->disabled;
  }
  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // its path is handed on. The id is part of the name, which keeps profiles with different ids in
  // separate files.
  std::filesystem::path profile_file(const model::Profile& profile) {
    const std::filesystem::path file = path(profile.id + ".profile.json");
    std::ofstream(file) << model::to_pretty(profile);
    return file;
  }
  std::vector<std::string> listed_ids(App& app) {
    std::vector<std::string> ids;
    for (const model::Profile& profile : app.for_testing().profiles.profiles)
      ids.push_back(profile.id);
    return ids;
  }
  // The editor works on the active profile in place; the tests edit it as the fields do.
  model::Profile& edited(App& app) { return app.for_testing().work.active_profile; }
};

// The numbered ids show which saves asked for a new one: the built-in takes 1, saving that profile
// again keeps 1, the copy takes 2, and the built-in after a reset takes 3.
TEST_F(ProfilesViewTest, SavingTheBuiltInOrACopyTakesANewIdAndSaveKeepsAnyOther) {
  int next = 0;
  // The fixed part ends in eleven zeros, so a one-digit counter completes the twelve digits of the
  // last group.
  new_id_ = [&next] { return "00000000-0000-4000-8000-00000000000" + std::to_string(++next); };
  App& app = start_in_profiles();
  click("Save");
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::notice, "Profile saved."}));
  EXPECT_EQ(app.for_testing().work.active_profile.id, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(listed_ids(app),
            (std::vector<std::string>{"00000000-0000-4000-8000-000000000001", "default"}));
  // Only the id is new; the name is still the built-in's.
  EXPECT_EQ(app.for_testing().profiles.profiles[0].name, "Standard review");

  edited(app).name = "Phishing";
  click("Save");
  EXPECT_EQ(app.for_testing().work.active_profile.id, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(app.for_testing().profiles.profiles[0].name, "Phishing");

  click("Save copy");
  EXPECT_EQ(app.for_testing().work.active_profile.id, "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(app.for_testing().work.active_profile.name, "Phishing");
  click("Reset");
  EXPECT_EQ(app.for_testing().work.active_profile, model::Profile::default_profile());
  click("Save");
  EXPECT_EQ(app.for_testing().work.active_profile.id, "00000000-0000-4000-8000-000000000003");
  // Three saved profiles and the built-in.
  EXPECT_EQ(app.for_testing().profiles.profiles.size(), 4u);
}

// Using a profile allows headings of up to 256 bytes, saving only up to 200, so 201 to 256 can be
// used but not saved. At 257 both refuse with the export message, which shows that Save applies
// that limit first. Three spaces are refused as well, though their length is within range.
TEST_F(ProfilesViewTest, UseProfileAndSaveApplyTheirOwnLimits) {
  struct Case {
    std::string heading;
    std::optional<std::string> use_error;
    std::optional<std::string> save_error;
  };
  const Case cases[] = {
      {std::string(200, 'h'), std::nullopt, std::nullopt},
      {std::string(201, 'h'), std::nullopt, "Column headings must be from 1 to 200 bytes."},
      {std::string(256, 'h'), std::nullopt, "Column headings must be from 1 to 200 bytes."},
      {std::string(257, 'h'), "Export headings must be from 1 to 256 bytes.",
       "Export headings must be from 1 to 256 bytes."},
      {"   ", "Export headings must be from 1 to 256 bytes.",
       "Export headings must be from 1 to 256 bytes."},
  };
  App& app = start_in_profiles();
  for (const Case& c : cases) {
    // Starts each case from the built-in, so that neither the heading nor the id saved by the case
    // before carries over.
    click("Reset");
    edited(app).export_settings.columns[0].heading = c.heading;
    // A known message, so that the one read after the click must come from that click.
    app.for_testing().shell.status.set_notice("before");
    click("Use profile");
    if (c.use_error) {
      EXPECT_EQ(app.for_testing().shell.status.message(),
                (StatusMessage{StatusMessage::Kind::error, *c.use_error}));
    } else {
      EXPECT_EQ(app.for_testing().shell.status.message()->text,
                "Profile selected for the next import.");
      EXPECT_EQ(app.for_testing().shell.view, View::review);
      // Success switches to the review view, so the test has to return before it can click Save.
      ASSERT_TRUE(harness_.click_item("Profiles", "##top_panel"));
    }
    // Taken after Use profile, so the comparison below covers the refused Save alone: it must
    // change nothing, the id included.
    const model::Profile before = app.for_testing().work.active_profile;
    click("Save");
    if (c.save_error) {
      EXPECT_EQ(app.for_testing().shell.status.message(),
                (StatusMessage{StatusMessage::Kind::error, *c.save_error}))
          << c.heading.size();
      EXPECT_EQ(app.for_testing().work.active_profile, before);
    } else {
      EXPECT_EQ(app.for_testing().shell.status.message()->text, "Profile saved.");
    }
  }

  click("Reset");
  edited(app).export_settings.columns.clear();
  click("Save");
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "The number of export columns must be from 1 to 32.");
  // 32 columns is the most that can be saved. Add column does not stop there; the 33rd goes in and
  // the Save after it is what refuses.
  edited(app).export_settings.columns.assign(32, {"value", "indicator"});
  // The new rows move the buttons, and a click aims at where the last frame drew its target.
  harness_.frame();
  click("Add column");
  EXPECT_EQ(app.for_testing().work.active_profile.export_settings.columns.size(), 33u);
  click("Save");
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "The number of export columns must be from 1 to 32.");
}

TEST_F(ProfilesViewTest, KindBoxesKeepTheDeclarationOrderAndNoneFailsToBeUsed) {
  App& app = start_in_profiles();
  // The default profile allows every kind, so one click on each box clears them all.
  for (std::string_view kind : model::EnumTexts<model::IndicatorKind>::texts) click(kind);
  EXPECT_TRUE(app.for_testing().work.active_profile.allowed_types.empty());
  click("Use profile");
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error, "Choose at least one indicator type"}));
  // Clicked out of order on purpose: the stored list must follow the order of the enum, not that
  // of the clicks.
  for (std::string_view kind : {"sha512", "domain", "ipv4", "url"}) click(kind);
  EXPECT_EQ(
      app.for_testing().work.active_profile.allowed_types,
      (std::vector<model::IndicatorKind>{model::IndicatorKind::ipv4, model::IndicatorKind::domain,
                                         model::IndicatorKind::url, model::IndicatorKind::sha512}));
}

TEST_F(ProfilesViewTest, ColumnOrderButtonsSwapNeighboursAndStopAtTheEnds) {
  App& app = start_in_profiles();
  // Cut to three columns: a first, a last and one with a neighbour on either side.
  edited(app).export_settings.columns.resize(3);
  harness_.frame();
  // A copy, because the click below reorders the App's own vector.
  const std::vector<model::ExportColumn> before =
      app.for_testing().work.active_profile.export_settings.columns;
  std::vector<ProbedItem> ups;
  std::vector<ProbedItem> downs;
  // Every row has the same labels, so the buttons are gathered in the order they were drawn and
  // the index in each list is the index of the column.
  for (const ProbedItem& found : harness_.probe.items()) {
    if (found.shown() == "Up") ups.push_back(found);
    if (found.shown() == "Down") downs.push_back(found);
  }
  ASSERT_EQ(ups.size(), before.size());
  EXPECT_TRUE(ups.front().disabled);
  EXPECT_FALSE(ups[1].disabled);
  EXPECT_TRUE(downs.back().disabled);
  EXPECT_FALSE(downs.front().disabled);

  // Clicked by position, since the label would not say which row is meant. Up on row 1 swaps
  // columns 0 and 1 and leaves column 2 alone.
  harness_.click(ups[1].centre());
  harness_.frames(2);
  const auto& columns = app.for_testing().work.active_profile.export_settings.columns;
  EXPECT_EQ(columns[0], before[1]);
  EXPECT_EQ(columns[1], before[0]);
  EXPECT_EQ(columns[2], before[2]);
}

// The version is shown as JSON text, so the text "3" and the number 3 stay distinguishable.
TEST(WarningListVersionTextTest, TextsAreQuotedNumbersAreNotAndAbsenceIsNull) {
  EXPECT_EQ(warning_list_version_text(base::json::Value(std::string("2024-05"))), "\"2024-05\"");
  EXPECT_EQ(warning_list_version_text(base::json::Value(std::uint64_t{3})), "3");
  EXPECT_EQ(warning_list_version_text(base::json::Value()), "null");
}

TEST_F(ProfilesViewTest, WarningListsAreAddedFromFilesAndRefusedWithTheirOwnErrors) {
  App& app = start_in_profiles();
  std::ofstream(path("list.json")) << R"({"name":"Sinkholes","version":2,"list":["a.example"]})";
  std::ofstream(path("broken.json")) << R"({"name":"No list"})";
  // The answer is queued before the click, because the click's own frames open the dialog and use
  // it.
  dialogs_->answers.push_back(path("list.json"));
  click("Add JSON…");
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Warning list added.");
  ASSERT_EQ(app.for_testing().work.active_profile.warning_lists.size(), 1u);
  // The fake dialog records each filter as its name and extension joined by a bar.
  EXPECT_EQ(dialogs_->filters.back(), "Warning list JSON|json");
  dialogs_->answers.push_back(path("broken.json"));
  click("Add JSON…");
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error,
                           "Warning list must contain a 'list' array of strings"}));
  // A document of another kind is named for what it is.
  std::ofstream(path("review.json")) << R"({"engine_version":"2"})";
  dialogs_->answers.push_back(path("review.json"));
  click("Add JSON…");
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error,
                           "The file " + path("review.json").string() +
                               " is a review, which `decide`, `export` and the other review "
                               "commands read, not a warning list"}));
  // Neither refused file added a list or removed the first one.
  EXPECT_EQ(app.for_testing().work.active_profile.warning_lists.size(), 1u);
  click("Remove");  // the only list; the columns' Remove buttons come after it
  EXPECT_TRUE(app.for_testing().work.active_profile.warning_lists.empty());
  // All five default columns are still there, so the click reached the list's Remove and not a
  // column's.
  EXPECT_EQ(app.for_testing().work.active_profile.export_settings.columns.size(), 5u);
}

TEST_F(ProfilesViewTest, ImportingReplacesTheActiveProfileOnlyWhenTheFileIsAValidProfile) {
  App& app = start_in_profiles();
  model::Profile huge;
  huge.id = "huge";
  huge.warning_lists.push_back(model::WarningList{});
  huge.warning_lists[0].name = "Too many";
  // This file is a well-formed profile apart from the size of its list, while the other is JSON
  // that is no profile. Both must be refused and leave the active profile as it was.
  huge.warning_lists[0].list.assign(100001, "x.example");
  std::ofstream(path("not-a-profile.json")) << R"({"surprise":1})";
  for (const std::filesystem::path& file : {profile_file(huge), path("not-a-profile.json")}) {
    dialogs_->answers.push_back(file);
    click("Import…");
    EXPECT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error) << file;
    EXPECT_EQ(app.for_testing().work.active_profile, model::Profile::default_profile());
  }
  EXPECT_EQ(dialogs_->filters.back(), "Profile JSON|json");

  model::Profile mail;
  mail.id = "mail";
  mail.name = "Mail triage";
  dialogs_->answers.push_back(profile_file(mail));
  click("Import…");
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Profile imported.");
  EXPECT_EQ(app.for_testing().work.active_profile, mail);
  // Importing only fills the editor; nothing is stored until Save.
  EXPECT_EQ(listed_ids(app), std::vector<std::string>{"default"});
}

// Saving an imported profile over a stored one of the same id asks first.
TEST_F(ProfilesViewTest, SavingAnImportedProfileOverAStoredOneAsksFirst) {
  model::Profile stored;
  stored.id = "mail";
  stored.name = "Mail triage";
  App& app = start_in_profiles();
  // The id is neither the built-in's nor in the store yet, so this Save keeps it and does not ask.
  edited(app) = stored;
  click("Save");
  ASSERT_EQ(app.for_testing().shell.status.message()->text, "Profile saved.");

  // Same id, different content: this is what makes the later Save ask.
  model::Profile incoming = stored;
  incoming.name = "Mail triage from a colleague";
  incoming.require_all_reviewed = false;
  dialogs_->answers.push_back(profile_file(incoming));
  click("Import…");
  click("Save");
  ASSERT_TRUE(app.for_testing().dialogs.profile_overwrite.has_value());
  // The click has only set the request; one more frame draws the pop-up so that its button can be
  // found.
  harness_.frame();
  ASSERT_TRUE(harness_.item("Replace", "Replace saved profile").has_value());
  harness_.key(keys::kEscape);
  harness_.frame();
  EXPECT_FALSE(app.for_testing().dialogs.profile_overwrite.has_value());
  // Read back from disk, since the App's state alone would not show that the stored file was left
  // untouched.
  auto kept = service::read_profile_document(data_dir() / "profiles" / "mail.json");
  ASSERT_OK(kept);
  EXPECT_EQ(kept->name, "Mail triage");

  // Escape dropped the question but not the imported profile, so Save asks again.
  click("Save");
  harness_.frame();
  ASSERT_TRUE(harness_.click_item("Replace", "Replace saved profile"));
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Profile saved.");
  auto replaced = service::read_profile_document(data_dir() / "profiles" / "mail.json");
  ASSERT_OK(replaced);
  // The whole profile is compared, so the changed review setting must have been written along with
  // the name.
  EXPECT_EQ(*replaced, incoming);

  // Once saved it is the stored profile; later saves replace it without asking.
  edited(app).name = "Mail triage v3";
  click("Save");
  EXPECT_FALSE(app.for_testing().dialogs.profile_overwrite.has_value());
  ASSERT_EQ(listed_ids(app), (std::vector<std::string>{"default", "mail"}));
  EXPECT_EQ(app.for_testing().profiles.profiles[1].name, "Mail triage v3");
}

}  // namespace
}  // namespace tallyport::gui
