/*
 * Checks the schema step that creates the publication requests table and sets the database to
 * version 6. A snapshot of the schema and rows is compared before and after a repeated run, and a
 * forced failure must leave the database as it was at version 5.
 */
#include "server/publication/publication_requests_schema.h"

#include "server/store/schema_batch.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

using testing::TeamWorkflowTest;

class PublicationSchemaIntegrationTest : public TeamWorkflowTest {
 protected:
  // The whole schema and every row of the tables the step touches.
  std::vector<std::string> everything() {
    std::vector<std::string> out =
        texts("SELECT type||' '||name||' '||COALESCE(sql,'') FROM sqlite_master ORDER BY name");
    for (const char* table : {"publication_requests", "workflows", "users"}) {
      auto columns = table_column_names(db(), table);
      // A test may have dropped the table, so a missing one is skipped here; its absence still
      // shows in the schema part of the snapshot.
      if (!columns || columns->empty()) continue;
      std::string row = "quote(rowid)";
      // quote() keeps NULL, numbers and text distinguishable, and stops one NULL column from
      // turning the whole joined row into NULL.
      for (const auto& column : *columns) row += "||'|'||quote(" + column + ")";
      for (auto& text : texts("SELECT " + row + " FROM " + table)) out.push_back(std::move(text));
    }
    return out;
  }
};

TEST_F(PublicationSchemaIntegrationTest, StepRunTwiceChangesNothingTheSecondTime) {
  ASSERT_OK(db().execute(
      "INSERT INTO publication_requests(id,workflow_id,requester_id,requester_name,requested_at,"
      "requested_revision,candidate_digest,note,status) VALUES('r1','wf','u-rita','Rita','t',1,"
      "'d','','pending')"));
  const std::vector<std::string> before = everything();
  ASSERT_OK(upgrade_publication_requests_schema(db()));
  EXPECT_EQ(count("PRAGMA user_version"), 6);
  ASSERT_OK(upgrade_publication_requests_schema(db()));
  EXPECT_EQ(everything(), before);

  // A version-5 file without the table, holding members and a workflow.
  ASSERT_OK(db().execute("DROP TABLE publication_requests; PRAGMA user_version=5;"));
  ASSERT_OK(upgrade_publication_requests_schema(db()));
  EXPECT_EQ(count("PRAGMA user_version"), 6);
  const std::vector<std::string> created = everything();
  // The table itself and two further schema objects whose names share its prefix.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'publication_request%'"), 3);
  ASSERT_OK(upgrade_publication_requests_schema(db()));
  EXPECT_EQ(everything(), created);
}

TEST_F(PublicationSchemaIntegrationTest, FailedStepRollsBackUnderItsContext) {
  // A table already occupies a name that the step needs, so the step fails. Neither the new table
  // nor the version number may survive that.
  ASSERT_OK(
      db().execute("DROP TABLE publication_requests; PRAGMA user_version=5;"
                   "CREATE TABLE publication_request_pending_idx(x);"));
  auto failed = upgrade_publication_requests_schema(db());
  ASSERT_FALSE(failed.has_value());
  // The message is the step's own context, not the text of the SQLite error.
  EXPECT_EQ(failed.error().message(), "Upgrade publication approval requests");
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='publication_requests'"), 0);
}

}  // namespace
}  // namespace tallyport::server
