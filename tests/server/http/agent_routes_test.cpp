/*
 * Tests how administrators create, list, update and revoke agents over HTTP, and what that does to
 * the catalog revision, the saved provider key and open jobs. Requests go to the running server,
 * while the tests read the stored rows through read-only connections of their own, so the state on
 * disk is checked along with the replies. The provider key is a marker that is searched for in
 * replies, audit rows and database bytes. Each test calls start() itself before its first request.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "server/agents/provider_keys.h"
#include "server/http/team_server_fixture.h"
#include "support/file_bytes.h"

namespace tallyport::server::http {
namespace {

using tallyport::testing::read_file;
using testing::error_body;
using testing::Json;
using testing::parse;
using testing::Reply;
using testing::text_of;

// The searches for this value mean something only while it is distinctive enough not to turn up by
// chance.
constexpr std::string_view kProviderKey = "sk-live-4f1c9a7e2b";

class AgentRoutesTest : public testing::TeamServerFixture {
 protected:
  Reply create(const std::string& body) { return call("POST", "/api/agents", admin_token_, body); }

  // The extra text goes in just before the closing brace, so it must begin with a comma. The
  // endpoint is fixed, so an update built with this helper keeps the URL the agent was created
  // with.
  std::string managed_body(const std::string& name, const std::string& extra = {}) {
    return R"({"name":")" + name +
           R"(","kind":"managed","endpoint":"https://llm.example/v1","model":"m1","instructions":"Be brief")" +
           extra + "}";
  }

  // Opens a fresh connection each time and so reads what the server has committed. A file that
  // does not open or a missing row gives -1, which matches no expected revision.
  std::int64_t catalog_revision() {
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadOnly);
    return db ? db->query_int64("SELECT revision FROM agent_catalog WHERE id=1").value_or(-1) : -1;
  }

  // Every answer the test saw, to search for the provider key at the end.
  std::string seen_;
  // Returns the reply unchanged, so it can be wrapped round a call in place. A reply that is not
  // wrapped is left out of the final search.
  Reply seen(Reply reply) {
    seen_ += reply.body;
    return reply;
  }
};

TEST_F(AgentRoutesTest, AdministratorsCreateListAndUpdateAgentsUnderTheCatalogRevision) {
  start();
  const Member viewer = member("Vic");
  // The revision rises by one with each accepted change: two creations make 2, three updates make
  // 5 and a revocation makes 6. Refused requests leave it alone.
  EXPECT_EQ(catalog_revision(), 0);

  const Reply external = seen(create(R"({"name":"  Runner  ","kind":"external"})"));
  ASSERT_EQ(external.status, 200u) << external.body;
  const Json created = parse(external.body);
  const std::string external_token = text_of(created, "token");
  EXPECT_EQ(external_token.size(), 101u);
  EXPECT_EQ(text_of(*created.find("agent"), "name"), "Runner");
  EXPECT_FALSE(created.find("agent")->find("api_key_configured")->as_bool());

  // The key is sent with a space on either side and is still accepted.
  const Reply managed = seen(
      create(managed_body("Helper", R"(,"api_key":" )" + std::string(kProviderKey) + R"( ")")));
  ASSERT_EQ(managed.status, 200u) << managed.body;
  const Json helper = *parse(managed.body).find("agent");
  // Only the external agent above was given a token; the answer for a managed one has none.
  EXPECT_EQ(parse(managed.body).find("token"), nullptr);
  EXPECT_TRUE(helper.find("api_key_configured")->as_bool());
  const std::string helper_id = text_of(helper, "id");
  EXPECT_EQ(catalog_revision(), 2);

  // Instructions only for administrators; agents never list agents.
  const Json by_viewer = parse(seen(call("GET", "/api/agents", viewer.token)).body);
  ASSERT_EQ(by_viewer.find("agents")->as_array().size(), 2u);
  // Helper was created second but comes first, as the list is in order of name.
  EXPECT_EQ(text_of(by_viewer.find("agents")->as_array()[0], "name"), "Helper");
  EXPECT_EQ(by_viewer.find("agents")->as_array()[0].find("instructions"), nullptr);
  const Json by_admin = parse(seen(call("GET", "/api/agents", admin_token_)).body);
  EXPECT_EQ(text_of(by_admin.find("agents")->as_array()[0], "instructions"), "Be brief");
  EXPECT_EQ(call("GET", "/api/agents", external_token).status, 403u);
  EXPECT_EQ(call("POST", "/api/agents", viewer.token, managed_body("Other")).status, 403u);

  // Names are unique among active members, whatever their letter case.
  EXPECT_EQ(create(managed_body("vic")).body,
            error_body("member_exists",
                       "This name already belongs to an active team member. "
                       "Choose a distinct agent name."));
  // The name that clashed belongs to a human, so people and agents share one set of names.
  EXPECT_EQ(catalog_revision(), 2);

  // A URL change needs a key action while a key is saved; the stored URL needs none.
  const std::string path = "/api/agents/" + helper_id;
  // The closing brace is left off so that each use can add its own fields before it.
  const std::string moved =
      R"({"name":"helper","kind":"managed","endpoint":"https://other.example","model":"m1")";
  EXPECT_EQ(call("PUT", path, admin_token_, moved + "}").body,
            error_body("provider_key_action_required",
                       "To change the provider URL, enter a replacement key or remove the saved "
                       "key."));
  // The body repeats the stored URL and names no key, so the saved key stays. The new name differs
  // from the old only in letter case, and the agent does not clash with itself.
  const Reply same_url = seen(call("PUT", path, admin_token_, managed_body("helper")));
  ASSERT_EQ(same_url.status, 200u) << same_url.body;
  const Json renamed = *parse(same_url.body).find("agent");
  EXPECT_EQ(text_of(renamed, "name"), "helper");
  EXPECT_TRUE(renamed.find("api_key_configured")->as_bool());
  // This is the second configuration: the refused URL change before it did not use up a number.
  EXPECT_EQ(renamed.find("config_revision")->as_u64(), 2u);
  // Clearing the key in the same request is the key action that lets the URL change.
  const Reply cleared = seen(
      call("PUT", path, admin_token_, moved + R"(,"clear_api_key":true,"max_output_tokens":512})"));
  ASSERT_EQ(cleared.status, 200u) << cleared.body;
  EXPECT_FALSE(parse(cleared.body).find("agent")->find("api_key_configured")->as_bool());
  // A setting left out of an update is not kept: the 512 from the update before falls back to
  // 1024. The saved key is the exception, as the earlier update showed.
  const Reply defaults = seen(call("PUT", path, admin_token_, moved + "}"));
  EXPECT_EQ(parse(defaults.body).find("agent")->find("max_output_tokens")->as_u64(), 1024u);
  EXPECT_EQ(catalog_revision(), 5);

  EXPECT_EQ(call("PUT", path, admin_token_, R"({"name":"helper","kind":"external"})").body,
            error_body("invalid_request",
                       "An agent's kind cannot change. Create a separate agent identity."));
  // The id of a human member counts as unknown under the agents path.
  EXPECT_EQ(call("PUT", "/api/agents/" + viewer.id, admin_token_, managed_body("x")).status, 404u);
  // Agents are revoked through the users path, and this counts as a catalog change as well.
  EXPECT_EQ(call("DELETE", "/api/users/" + helper_id, admin_token_).status, 200u);
  EXPECT_EQ(catalog_revision(), 6);
  // Even an update that would leave the agent disabled is refused once it is revoked.
  EXPECT_EQ(call("PUT", path, admin_token_, moved + R"(,"enabled":false})").body,
            error_body("invalid_request",
                       "Revoked agent identities cannot be re-enabled. Create a new identity."));

  std::vector<std::string> audit = audit_rows();
  std::vector<std::string> actions;
  for (const auto& row : audit) actions.push_back(row.substr(0, row.find('|')));
  // The counts match the accepted requests alone, so the refused ones left no such rows.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "agent.create"), 2);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "agent.update"), 3);
  // The audit rows join the collected replies, so one search covers both.
  for (const auto& row : audit) seen_ += row;
  EXPECT_EQ(seen_.find(kProviderKey), std::string::npos);
}

TEST_F(AgentRoutesTest, TheProviderKeyIsSealedAtRestWithAKeyFileOfItsOwn) {
  start();
  const Reply created =
      create(managed_body("Helper", R"(,"api_key":")" + std::string(kProviderKey) + R"(")"));
  ASSERT_EQ(created.status, 200u) << created.body;
  // Stopping the server first means that nothing writes to the files while they are read as plain
  // bytes.
  stop();
  // In SQLite's write-ahead mode recent rows may still be only in the -wal file, so the main file
  // alone could miss the agent and the search would prove nothing.
  const std::string database =
      read_file(team_database_path(data_)) +
      read_file(std::filesystem::path(team_database_path(data_).string() + "-wal"));
  EXPECT_EQ(database.find(kProviderKey), std::string::npos);
  // Finding the prefix shows that the sealed key is in these bytes, so the check before it did not
  // pass just because the row was absent.
  EXPECT_NE(database.find(kSealedKeyPrefix), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((data_ / kProviderKeyFileName).c_str(), &info), 0);
  // Only the owner may read and write the key file; the mask removes the file type bits from the
  // mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The stored value opens only with that file and only for its own agent.
  auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                         base::sqlite_open::kReadOnly);
  ASSERT_OK(db);
  auto row = db->prepare("SELECT user_id,api_key FROM agents");
  ASSERT_TRUE(row && row->step().value_or(false));
  const std::string id = row->column_text(0);
  const std::string stored = row->column_text(1);
  ProviderKeyVault vault(data_ / kProviderKeyFileName);
  EXPECT_EQ(vault.open(id, stored).value_or(""), kProviderKey);
  // The agent's id takes part in the sealing, so a value copied into another agent's row does not
  // open.
  EXPECT_FALSE(vault.open("another-agent", stored).has_value());
  // A stored value that was never sealed comes back as it is, so callers get a usable key for such
  // rows too.
  EXPECT_EQ(vault.open(id, "plain-older-key").value_or(""), "plain-older-key");
  // Without the key file a sealed value gives an error, not the sealed text.
  ProviderKeyVault elsewhere(dir_.path() / "missing.secret");
  EXPECT_FALSE(elsewhere.open(id, stored).has_value());
}

TEST_F(AgentRoutesTest, FiftyActiveAgentsAtMostDisabledOnesCountingRevokedOnesNot) {
  start();
  std::string first_id;
  // Agent 0 is created disabled, yet it takes one of the 50 places: the next creation after the
  // loop is refused.
  for (int i = 0; i < 50; ++i) {
    const std::string enabled = i == 0 ? R"(,"enabled":false)" : "";
    const Reply made =
        create(R"({"name":"agent )" + std::to_string(i) + R"(","kind":"external")" + enabled + "}");
    ASSERT_EQ(made.status, 200u) << made.body;
    if (i == 0) first_id = text_of(*parse(made.body).find("agent"), "id");
  }
  const std::string limit =
      error_body("agent_limit",
                 "The team already has 50 active agent identities. Revoke an unused agent first.");
  EXPECT_EQ(create(R"({"name":"one more","kind":"external"})").body, limit);
  EXPECT_EQ(call("DELETE", "/api/users/" + first_id, admin_token_).status, 200u);
  // The revoked agent's name is free again.
  EXPECT_EQ(create(R"({"name":"agent 0","kind":"external"})").status, 200u);
  // The revocation freed a single place and the reused name has filled it, so the team is at its
  // limit again.
  EXPECT_EQ(create(R"({"name":"one more","kind":"external"})").body, limit);
}

TEST_F(AgentRoutesTest, AnUpdateFailsTheAgentsOpenJobs) {
  start();
  const Reply made = create(R"({"name":"Runner","kind":"external"})");
  const std::string agent_id = text_of(*parse(made.body).find("agent"), "id");
  // The question queues a job that nobody claims, so it is still open when the update arrives.
  const Reply asked = call("POST", "/api/chat/messages", admin_token_,
                           R"({"client_message_id":"c1e00000-0000-4000-8000-000000000001",)"
                           R"("body":"@Runner look","agent_id":")" +
                               agent_id + R"(","mention_user_ids":[")" + agent_id + R"("]})");
  ASSERT_EQ(asked.status, 200u) << asked.body;
  EXPECT_EQ(text_of(*parse(asked.body).find("agent_job"), "status"), "queued");
  // Only the description changes here, and that is already enough to fail the waiting job.
  ASSERT_EQ(call("PUT", "/api/agents/" + agent_id, admin_token_,
                 R"({"name":"Runner","kind":"external","description":"new"})")
                .status,
            200u);
  auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                         base::sqlite_open::kReadOnly);
  ASSERT_OK(db);
  // The test made a single job, so the query needs no condition. A null error code would make the
  // whole joined text null, so a match proves that both parts are set.
  auto row = db->prepare("SELECT status||'|'||error_code FROM agent_jobs");
  ASSERT_TRUE(row && row->step().value_or(false));
  EXPECT_EQ(row->column_text(0), "failed|agent_reconfigured");
}

}  // namespace
}  // namespace tallyport::server::http
