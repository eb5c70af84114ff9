/*
 * Checks the three outcomes of room_workflow_revision: the team room succeeds without a revision,
 * a stored workflow returns its revision, here 4, and an unknown workflow fails with not_found.
 */
#include "server/collaboration/room.h"

#include "server/store/store_test_support.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

TEST(RoomTest, WorkflowRevisionOfARoom) {
  base::SqliteConnection db = testing::migrated_memory_database();
  ASSERT_OK(db.execute("INSERT INTO workflows VALUES('w1','one',4,'{}',NULL,'{}','t')"));
  EXPECT_EQ(*room_workflow_revision(db, std::nullopt), std::nullopt);
  EXPECT_EQ(*room_workflow_revision(db, "w1"), std::optional<std::int64_t>(4));
  EXPECT_EQ(room_workflow_revision(db, "w2").error(), api::ApiError::not_found());
}

}  // namespace
}  // namespace tallyport::server
