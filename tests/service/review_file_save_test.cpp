/*
 * Checks the three results of saving a review: the review file, the team binding sidecar beside it
 * and the record in the history database. The review file decides whether the call succeeds; the
 * other two report their own outcome inside the returned value, and saved_review_notice turns
 * these into one message. The tests cause a failure at one step at a time and then look at the
 * disk to see which of the others still happened.
 */
#include "service/review_file_save.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/digest.h"
#include "history/history_database.h"
#include "history/history_queries.h"
#include "service/document_files.h"
#include "service/store_test_fixtures.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

using testing::file_text;

class ReviewFileSaveTest : public testing::StoreTest {
 protected:
  // Opens the history in the store's folder and reads its entries from there, so the check does
  // not rely on what the save call reported.
  std::vector<history::HistoryReviewEntry> indexed() {
    auto db = history::open_history(store().path());
    EXPECT_OK(db);
    auto entries = history::list_history_reviews(*db, 10);
    EXPECT_OK(entries);
    return entries ? *entries : std::vector<history::HistoryReviewEntry>{};
  }
};

TEST_F(ReviewFileSaveTest, WritesTheFileItsSidecarAndItsHistoryRecord) {
  const model::Review review = testing::analysed(engine_, "review-1", "a.example b.example");
  const std::filesystem::path file = scratch("saved.json");
  auto saved = save_review_file(store(), review, file,
                                ReviewBinding{"https://team.example", "review-1", 4}, context_);
  ASSERT_OK(saved);
  // A successful call does not imply these two, so they are checked on their own.
  EXPECT_OK(saved->sidecar);
  EXPECT_OK(saved->indexed);
  EXPECT_EQ(saved_review_notice(file, *saved), "Review saved and indexed at " + file.string());

  auto sidecar = read_team_binding_document(team_binding_path(file));
  ASSERT_OK(sidecar);
  // The digest covers the exact bytes of the saved file, which ties the sidecar to this version of
  // it.
  EXPECT_EQ(sidecar->digest, base::sha256_hex(file_text(file)));
  EXPECT_EQ(sidecar->server, "https://team.example");
  EXPECT_EQ(sidecar->review_id, "review-1");
  EXPECT_EQ(sidecar->revision, 4);
  const auto entries = indexed();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].review_id, "review-1");
  EXPECT_EQ(entries[0].review_path, file.string());
}

// A sidecar of an earlier save is removed unless the binding names the review being saved.
TEST_F(ReviewFileSaveTest, WithoutABindingOfThisReviewAStaleSidecarGoes) {
  const model::Review review = testing::analysed(engine_, "review-1", "a.example");
  const std::filesystem::path file = scratch("saved.json");
  // No binding and a binding for another review must act alike: neither describes the review being
  // saved.
  const std::optional<ReviewBinding> bindings[] = {
      std::nullopt, ReviewBinding{"https://team.example", "another-review", 4}};
  for (const auto& binding : bindings) {
    // Each round plants a sidecar first, since the save before it has removed the last one. On the
    // second round the review file already exists and is written over.
    ASSERT_OK(write_team_binding_document(team_binding_path(file),
                                          TeamBinding{std::string(64, 'a'), "s", "r", 1}));
    auto saved = save_review_file(store(), review, file, binding, context_);
    ASSERT_OK(saved);
    EXPECT_OK(saved->sidecar);
    EXPECT_FALSE(std::filesystem::exists(team_binding_path(file)));
    EXPECT_EQ(saved_review_notice(file, *saved), "Review saved and indexed at " + file.string());
  }
}

TEST_F(ReviewFileSaveTest, AFailedSidecarOrHistoryRecordLeavesTheSavedFile) {
  const model::Review review = testing::analysed(engine_, "review-1", "a.example");
  const std::filesystem::path file = scratch("saved.json");
  // A folder where the sidecar would be cannot be removed while it holds a file.
  const std::filesystem::path sidecar = team_binding_path(file);
  std::filesystem::create_directories(sidecar);
  std::ofstream(sidecar / "kept") << "x";
  auto saved = save_review_file(store(), review, file, std::nullopt, context_);
  ASSERT_OK(saved);
  EXPECT_TRUE(std::filesystem::exists(file));
  // The failed removal of the sidecar does not stop the history record, which is still made.
  EXPECT_OK(saved->indexed);
  EXPECT_EQ(saved_review_notice(file, *saved),
            "Review saved; team binding could not be saved: Could not remove " + sidecar.string() +
                ": Directory not empty");
  // Clears the obstacle so that the next save can fail at the history step alone.
  std::filesystem::remove_all(sidecar);

  // A folder in the history file's place fails the record, and only the record.
  const std::filesystem::path history_file = store().path() / history::kHistoryFileName;
  // The save above created the history file, and a folder cannot take its name until it is gone.
  std::filesystem::remove(history_file);
  std::filesystem::create_directories(history_file / "x");
  // Opening the history directly supplies the expected error text, so the test does not depend on
  // the wording of the database error.
  auto refused = history::open_history(store().path());
  ASSERT_FALSE(refused);
  saved = save_review_file(store(), review, file, std::nullopt, context_);
  ASSERT_OK(saved);
  EXPECT_OK(saved->sidecar);
  EXPECT_EQ(saved_review_notice(file, *saved),
            "Review saved to " + file.string() +
                "; history indexing failed: " + refused.error().to_string());
}

TEST_F(ReviewFileSaveTest, AReviewThatFailsValidationWritesNothing) {
  const model::Review review = testing::analysed(engine_, "review-1", "a.example");
  const std::filesystem::path file = scratch("saved.json");
  engine_.profile_error = "bad profile";
  // The binding names this very review and would produce a sidecar if the save went ahead. That
  // none of the three files exists afterwards shows validation runs before the first write.
  auto saved = save_review_file(store(), review, file,
                                ReviewBinding{"https://team.example", "review-1", 4}, context_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "bad profile");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(team_binding_path(file)));
  EXPECT_FALSE(std::filesystem::exists(store().path() / history::kHistoryFileName));
}

}  // namespace
}  // namespace tallyport::service
