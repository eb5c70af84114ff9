/*
 * Runs saving, listing and finding profiles against JSON documents on disk. Tests either go
 * through save_profile or write files straight into profiles_dir(), then check what list_profiles
 * and find_profile make of the folder. The fixture's engine_ is reached through context_, so an
 * error text set on it shows in the next store call and has to be cleared before the test goes on.
 */
#include "service/profile_store.h"

#include <fstream>

#include "service/store_test_fixtures.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

namespace fs = std::filesystem;
using model::Profile;
using tallyport::testing::ErrorText;

Profile named(std::string id, std::string name = "Saved") {
  Profile p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

std::vector<std::string> ids_of(const std::vector<Profile>& profiles) {
  std::vector<std::string> ids;
  for (const auto& p : profiles) ids.push_back(p.id);
  return ids;
}

class ProfileStoreIntegrationTest : public testing::StoreTest {};

TEST_F(ProfileStoreIntegrationTest, ListingHoldsTheDefaultAmongSavedProfilesById) {
  auto only = list_profiles(store(), context_);
  ASSERT_OK(only);
  // Nothing has been saved yet, so the one entry is the built-in default.
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0], Profile::default_profile());

  // Saved in reverse order, so the expected listing proves a sort by id, with default falling
  // between alpha and zulu.
  ASSERT_OK(save_profile(store(), named("zulu"), context_));
  ASSERT_OK(save_profile(store(), named("alpha"), context_));
  auto listed = list_profiles(store(), context_);
  ASSERT_OK(listed);
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"alpha", "default", "zulu"}));
  auto found = find_profile(store(), "zulu", context_);
  ASSERT_OK(found);
  EXPECT_EQ(*found, named("zulu"));
  EXPECT_EQ(ErrorText(find_profile(store(), "Zulu", context_)), "Profile not found");
}

TEST_F(ProfileStoreIntegrationTest, SavedDefaultAndLaterDocumentsWin) {
  ASSERT_OK(save_profile(store(), named("default", "House rules"), context_));
  // Identified by the id inside, not the file name: b.json comes after a.json and wins.
  ASSERT_OK(write_profile_document(profiles_dir() / "a.json", named("dup", "first")));
  ASSERT_OK(write_profile_document(profiles_dir() / "b.json", named("dup", "second")));
  auto listed = list_profiles(store(), context_);
  ASSERT_OK(listed);
  // Three documents were written, but the two with id dup count once, and the saved default takes
  // the built-in one's place.
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"default", "dup"}));
  EXPECT_EQ((*listed)[0].name, "House rules");
  EXPECT_EQ((*listed)[1].name, "second");
  auto found = find_profile(store(), "default", context_);
  ASSERT_OK(found);
  EXPECT_EQ(found->name, "House rules");
}

TEST_F(ProfileStoreIntegrationTest, OneInvalidDocumentFailsListingAndFinding) {
  ASSERT_OK(save_profile(store(), named("alpha"), context_));
  engine_.columns_error = "Unknown export column";
  EXPECT_EQ(ErrorText(list_profiles(store(), context_)), "Unknown export column");
  EXPECT_EQ(ErrorText(find_profile(store(), "default", context_)), "Unknown export column");
  engine_.columns_error.clear();

  // With the engine error cleared, a failure can now come only from this file. The closing quote
  // of "surprise" is the 11th character, hence column 11 in the message.
  std::ofstream(profiles_dir() / "broken.json") << "{\"surprise\": 1}";
  EXPECT_EQ(ErrorText(find_profile(store(), "default", context_)),
            "Read valid Tallyport JSON from " + (profiles_dir() / "broken.json").string() +
                ": unknown field `surprise`, expected one of `schema_version`, `id`, `name`, "
                "`allowed_types`, `warning_lists`, `require_reason_for_warnings`, "
                "`require_all_reviewed`, `export` at line 1 column 11");
}

TEST_F(ProfileStoreIntegrationTest, SaveChecksBeforeWriting) {
  engine_.profile_error = "profile refused";
  EXPECT_EQ(ErrorText(save_profile(store(), named("alpha"), context_)), "profile refused");
  engine_.profile_error.clear();
  EXPECT_EQ(ErrorText(save_profile(store(), named("a.b"), context_)), "Invalid document ID");
  // Neither refused save left a file behind. fs::is_empty throws when the folder is missing, so
  // the folder has to exist here.
  EXPECT_TRUE(fs::is_empty(profiles_dir()));

  ASSERT_OK(save_profile(store(), named("alpha", "one"), context_));
  ASSERT_OK(save_profile(store(), named("alpha", "two"), context_));
  // The id gives the file name, and the second save replaced the first.
  auto reread = read_profile_document(profiles_dir() / "alpha.json");
  ASSERT_OK(reread);
  EXPECT_EQ(reread->name, "two");
}

}  // namespace
}  // namespace tallyport::service
