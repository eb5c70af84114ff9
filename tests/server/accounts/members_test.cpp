/*
 * Exercises the administrator's operations on accounts: create, revoke, change role, rotate token
 * and list. Each test starts with Ada, a human administrator, and passes her as the caller along
 * with a fixed clock, so times and record digests can be compared exactly. Results are checked on
 * three sides: the returned user, the newest audit row, and whether a token still signs in. Rows
 * inserted with the fixture's add leave no audit entry, which lets the tests count audit rows to
 * prove that a call changed nothing.
 */
#include "server/accounts/members.h"

#include <string>

#include "base/json/writer.h"
#include "server/accounts/accounts_fixture.h"
#include "server/accounts/authentication.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using api::AccountKind;
using api::ApiError;
using api::TeamRole;
using testing::kMarch1Noon;

// Fixed because the id is part of the records whose SHA-256 digests are written out below; another
// id would change both digests.
const std::string kBobId = "b0000000-0000-4000-8000-000000000002";

class MembersTest : public testing::AccountsFixture {
 protected:
  // Ada takes the default creation time, 2026-01-01, which the listing test relies on for its
  // order.
  void SetUp() override {
    admin_ = add("a0000000-0000-4000-8000-000000000001", "Ada", TeamRole::admin);
  }

  // Joins the newest row into one string for a single comparison. In SQLite, joining NULL makes
  // the whole result NULL, hence the COALESCE on workflow and revision, which account actions
  // leave empty.
  std::string last_audit() {
    auto row = db_.prepare(
        "SELECT action||'|'||actor_id||'|'||actor_name||'|'||COALESCE(workflow_id,'-')||'|'||"
        "COALESCE(revision,'-')||'|'||content_hash||'|'||details_json FROM audit ORDER BY id "
        "DESC LIMIT 1");
    return *row->step() ? row->column_text(0) : "<none>";
  }

  api::User admin_;
};

// Length and control characters are judged on the name as given, before trimming: 199 letters and
// one space make 200 bytes and pass, a second space fails, and a trailing tab is refused rather
// than trimmed away. A name must also have something left once white space is removed.
TEST_F(MembersTest, NamesNeedOneToTwoHundredBytesWithoutControls) {
  const ApiError refusal =
      ApiError::invalid_request("Names must be from 1 to 200 bytes without control characters.");
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Ann", true},
      {std::string(200, 'x'), true},
      {std::string(199, 'x') + " ", true},
      {std::string(199, 'x') + "  ", false},  // 201 bytes, though trimming would shorten it
      {"   ", false},
      {"\xC2\xA0\xE3\x80\x80", false},  // Unicode white space only
      {"", false},
      {"Ann\t", false},
      {"\nAnn", false},
      {"An\x7Fn", false},
      {"An\xC2\x85n", false},  // U+0085
      {"\xC3\x89mile", true},
  };
  for (const auto& c : cases) {
    auto valid = validate_member_name(c.name);
    EXPECT_EQ(valid.has_value(), c.accepted) << c.name;
    // The check above doesn't stop the test, so error() is read only if there is one.
    if (!c.accepted && !valid) {
      EXPECT_EQ(valid.error(), refusal) << c.name;
    }
  }
}

// Follows one name through its life: trimmed and stored, then blocked for others while its account
// is active, then free again after revocation.
TEST_F(MembersTest, CreateTrimsStoresAuditsAndRefusesActiveNames) {
  auto created = create_user(db_, admin_, "  Ann  ", TeamRole::feed_reader, kMarch1Noon);
  ASSERT_TRUE(created.has_value());
  const api::User& ann = created->user;
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.role, TeamRole::feed_reader);
  EXPECT_EQ(ann.kind, AccountKind::human);
  EXPECT_EQ(ann.created_at, "2026-03-01T12:00:00+00:00");
  EXPECT_EQ(ann.revoked_at, std::nullopt);
  // Signing in with the returned token proves that the token handed out matches the digest stored
  // with the row.
  auto signed_in = authenticate_bearer(db_, "Bearer " + created->token);
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(*signed_in, ann);
  // The audit's content hash is the digest of the new user's record, and the acting administrator
  // is named by id and name.
  EXPECT_EQ(last_audit(), "user.create|" + admin_.id + "|Ada|-|-|" + api::user_record_sha256(ann) +
                              R"(|{"name":"Ann","role":"feed_reader","user_id":")" + ann.id +
                              "\"}");

  add("e1", "\xC3\xA9mile", TeamRole::viewer);
  add("x1", "Scout", TeamRole::viewer, AccountKind::external_agent);
  // Names are compared after trimming and without regard to case, also beyond ASCII:
  // "\xC3\x89MILE" collides with the stored "\xC3\xA9mile". People and agents share one set of
  // names, so "scout" is taken as well.
  for (const char* taken : {"ann", "ANN ", "\xC3\x89MILE", "scout"}) {
    auto refused = create_user(db_, admin_, taken, TeamRole::viewer, kMarch1Noon);
    ASSERT_FALSE(refused.has_value()) << taken;
    EXPECT_EQ(refused.error(), ApiError::member_exists()) << taken;
  }
  // One row, from creating Ann: the four refusals left no audit entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 1);
  ASSERT_TRUE(revoke_user(db_, admin_, ann.id, kMarch1Noon).has_value());
  EXPECT_TRUE(create_user(db_, admin_, "ann", TeamRole::admin, kMarch1Noon).has_value());

  // Val holds publisher, the highest human role below admin, and still may not create accounts.
  const api::User viewer = add("v1", "Val", TeamRole::publisher);
  EXPECT_EQ(create_user(db_, viewer, "Zed", TeamRole::viewer, kMarch1Noon).error(),
            ApiError::forbidden());
}

TEST_F(MembersTest, RevokeGuardsTheLastHumanAdministratorOnly) {
  // An agent identity holding the admin role is no administrator to fall back on.
  add("x1", "Robo", TeamRole::admin, AccountKind::external_agent);
  // Ada is the one human administrator here, so her own revocation is refused although Robo holds
  // the admin role too.
  EXPECT_EQ(revoke_user(db_, admin_, admin_.id, kMarch1Noon).error(), ApiError::last_admin());
  // The guard doesn't cover agents, so Robo can go while Ada is the last human administrator.
  EXPECT_TRUE(revoke_user(db_, admin_, "x1", kMarch1Noon).has_value());

  const api::User second = add("a2", "Abe", TeamRole::admin);
  // With Abe in place, the same call that failed above succeeds; revoking oneself is allowed as
  // long as another human administrator stays.
  auto self = revoke_user(db_, admin_, admin_.id, kMarch1Noon);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->user.revoked_at, "2026-03-01T12:00:00+00:00");
  EXPECT_EQ(authenticate_bearer(db_, bearer(admin_)).error(), ApiError::unauthorized());
  // Abe makes this call, since Ada's account is now revoked.
  EXPECT_EQ(revoke_user(db_, second, "nobody", kMarch1Noon).error(), ApiError::not_found());
}

// Revocation can be repeated: the second call succeeds but keeps the first time and writes no
// audit row.
TEST_F(MembersTest, RevokingTwiceAnswersTheRecordUnchanged) {
  add(kBobId, "Bob", TeamRole::viewer, AccountKind::human, "2026-01-02T00:00:00+00:00");
  auto first = revoke_user(db_, admin_, kBobId, kMarch1Noon);
  ASSERT_TRUE(first.has_value());
  // sha256sum of the compact record:
  // {"id":"b0000000-0000-4000-8000-000000000002","name":"Bob","role":"viewer","kind":"human",
  //  "created_at":"2026-01-02T00:00:00+00:00","revoked_at":"2026-03-01T12:00:00+00:00"}
  EXPECT_EQ(last_audit(),
            "user.revoke|" + admin_.id +
                "|Ada|-|-|c2b4531852dc4ec3986f24028a32dd7152697e634db85d7442570caa37c15091|"
                R"({"user_id":")" +
                kBobId + "\"}");
  // One hour after kMarch1Noon (1772370000 - 1772366400 = 3600 seconds), so a rewritten revocation
  // time would make the two records differ.
  const base::FixedClock later(base::Timestamp{1772370000, 0});
  auto second = revoke_user(db_, admin_, kBobId, later);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->user, first->user);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 1);
}

// Revoking an agent also ends its queued and running jobs in the same call, while a job that has
// already finished keeps its result and its lease.
TEST_F(MembersTest, RevokingAnAgentFailsItsOpenJobs) {
  add("x1", "Scout", TeamRole::viewer, AccountKind::external_agent);
  add("h1", "Hal", TeamRole::viewer);
  // The messages get no explicit ids; the jobs below refer to them as 1, 2 and 3, the numbers an
  // empty table hands out.
  ASSERT_OK(db_.execute(
      "INSERT INTO agents VALUES('x1','external',1,'',NULL,NULL,'',NULL,1024,'auto',1,'t','t');"
      "INSERT INTO chat_messages(client_message_id,actor_id,actor_name,body,created_at,"
      "request_hash) VALUES('c1','h1','Hal','q1','t','r'),('c2','h1','Hal','q2','t','r'),"
      "('c3','h1','Hal','q3','t','r');"));
  // Every job gets the lease 'soon', even the queued one, so the test can tell a cleared lease
  // from an untouched one.
  const char* insert_job =
      "INSERT INTO agent_jobs(agent_id,agent_name,kind,trigger_message_id,requester_id,"
      "requester_name,status,attempt,config_revision,context_json,context_truncated,"
      "reply_client_id,lease_expires_at,created_at,updated_at) VALUES('x1','Scout','external',"
      "?1,'h1','Hal',?2,1,1,'{}',0,?3,'soon','t','t')";
  const std::pair<int, const char*> jobs[] = {{1, "queued"}, {2, "running"}, {3, "succeeded"}};
  for (const auto& [message, status] : jobs) {
    auto insert = db_.prepare(insert_job);
    ASSERT_OK(insert->bind_all(message, status, "reply-" + std::to_string(message)));
    ASSERT_OK(insert->run());
  }
  ASSERT_TRUE(revoke_user(db_, admin_, "x1", kMarch1Noon).has_value());
  auto rows = db_.prepare(
      "SELECT status||'|'||COALESCE(error_code,'-')||'|'||COALESCE(error_message,'-')||'|'||"
      "COALESCE(lease_expires_at,'-')||'|'||COALESCE(finished_at,'-') FROM agent_jobs ORDER BY id");
  std::vector<std::string> got;
  while (*rows->step()) got.push_back(rows->column_text(0));
  const std::string failed =
      "failed|agent_revoked|This agent's access was revoked.|-|2026-03-01T12:00:00+00:00";
  // Ordered by job id, this is queued, running, succeeded: the first two end up alike, whatever
  // state they were in.
  EXPECT_EQ(got, (std::vector<std::string>{failed, failed, "succeeded|-|-|soon|-"}));
  EXPECT_EQ(count("SELECT revision FROM agent_catalog"), 1);
}

// The refusals come before the shortcut for an unchanged role: Ada asking for the admin role she
// already has is refused, and so is viewer for the revoked viewer Rex, who is answered as if he
// didn't exist.
TEST_F(MembersTest, ChangeRoleRules) {
  add(kBobId, "Bob", TeamRole::viewer, AccountKind::human, "2026-01-02T00:00:00+00:00");
  add("x1", "Robo", TeamRole::viewer, AccountKind::managed_agent);
  add("r1", "Rex", TeamRole::viewer);
  ASSERT_TRUE(revoke_user(db_, admin_, "r1", kMarch1Noon).has_value());
  const struct {
    std::string id;
    TeamRole role;
    ApiError error;
  } refusals[] = {
      {admin_.id, TeamRole::admin,
       ApiError::invalid_request("Ask another administrator to change your own role.")},
      {"r1", TeamRole::viewer, ApiError::not_found()},
      {"nobody", TeamRole::viewer, ApiError::not_found()},
      {"x1", TeamRole::admin,
       ApiError::invalid_request(
           "Agent identities cannot be promoted or changed into human accounts.")},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(change_user_role(db_, admin_, c.id, c.role, kMarch1Noon).error(), c.error) << c.id;
  }
  // Taken as a baseline because revoking Rex has already written an audit row.
  const std::int64_t audits = count("SELECT COUNT(*) FROM audit");
  // Bob is a viewer already, so this succeeds without an audit entry.
  EXPECT_TRUE(change_user_role(db_, admin_, kBobId, TeamRole::viewer, kMarch1Noon).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audits);

  auto promoted = change_user_role(db_, admin_, kBobId, TeamRole::publisher, kMarch1Noon);
  ASSERT_TRUE(promoted.has_value());
  EXPECT_EQ(promoted->user.role, TeamRole::publisher);
  // sha256sum of the compact record:
  // {"id":"b0000000-0000-4000-8000-000000000002","name":"Bob","role":"publisher",
  //  "kind":"human","created_at":"2026-01-02T00:00:00+00:00","revoked_at":null}
  EXPECT_EQ(last_audit(),
            "user.change_role|" + admin_.id +
                "|Ada|-|-|1e47db3628a45e39edf84a4eb383a1189260bc2a0249a38a55979822a7345b81|"
                R"({"previous_role":"viewer","role":"publisher","user_id":")" +
                kBobId + "\"}");
}

// With two human administrators, demoting Cat and promoting her again both work; the refusal comes
// once she is the last one stored.
TEST_F(MembersTest, DemotionKeepsOneHumanAdministrator) {
  const api::User cat = add("a3", "Cat", TeamRole::admin);
  add("x1", "Robo", TeamRole::admin, AccountKind::external_agent);
  ASSERT_TRUE(change_user_role(db_, admin_, "a3", TeamRole::reviewer, kMarch1Noon).has_value());
  ASSERT_TRUE(change_user_role(db_, admin_, "a3", TeamRole::admin, kMarch1Noon).has_value());
  // Ada lost her role since she was authenticated; the agent holding admin does not count.
  ASSERT_OK(db_.execute("UPDATE users SET role='viewer' WHERE id='" + admin_.id + "'"));
  // The count is taken from the stored rows, not from the caller: admin_ still says admin in
  // memory, but the database holds Ada as a viewer, which leaves Cat alone.
  EXPECT_EQ(change_user_role(db_, admin_, cat.id, TeamRole::viewer, kMarch1Noon).error(),
            ApiError::invalid_request("Keep at least one active administrator."));
}

// Humans and external agents can get a new token from an administrator. One's own token and a
// managed agent's are refused, each with its own message.
TEST_F(MembersTest, RotateReplacesTheTokenAtOnce) {
  const api::User bob = add(kBobId, "Bob", TeamRole::viewer);
  add("x1", "Robo", TeamRole::viewer, AccountKind::managed_agent);
  const api::User scout = add("x2", "Scout", TeamRole::viewer, AccountKind::external_agent);
  EXPECT_EQ(rotate_access_token(db_, admin_, admin_.id, kMarch1Noon).error(),
            ApiError::invalid_request("Ask another administrator to reset your own token."));
  EXPECT_EQ(rotate_access_token(db_, admin_, "x1", kMarch1Noon).error(),
            ApiError::invalid_request("Managed agents have no interactive access token."));
  for (const api::User& account : {bob, scout}) {
    // Read before the rotation, so it can be shown to stop working right after the call.
    const std::string old = bearer(account);
    auto rotated = rotate_access_token(db_, admin_, account.id, kMarch1Noon);
    ASSERT_TRUE(rotated.has_value());
    // A rotation changes the token and nothing in the user record.
    EXPECT_EQ(rotated->user, account);
    EXPECT_EQ(authenticate_bearer(db_, old).error(), ApiError::unauthorized());
    EXPECT_EQ(*authenticate_bearer(db_, "Bearer " + rotated->token), account);
    EXPECT_EQ(last_audit(), "user.rotate_token|" + admin_.id + "|Ada|-|-|" +
                                api::user_record_sha256(account) + R"(|{"user_id":")" + account.id +
                                "\"}");
  }
}

// Cee was created a day earlier and comes first. Ada and Bee share a creation time, so the id
// decides, "a0..." before "b". Bee stays in the list though she is revoked.
TEST_F(MembersTest, ListHoldsEveryAccountByCreationTimeThenId) {
  add("b", "Bee", TeamRole::viewer, AccountKind::human, "2026-01-01T00:00:00+00:00");
  add("c", "Cee", TeamRole::viewer, AccountKind::external_agent, "2025-12-31T00:00:00+00:00");
  ASSERT_TRUE(revoke_user(db_, admin_, "b", kMarch1Noon).has_value());
  auto listed = list_users(db_, admin_);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> order;
  for (const json::Value& user : listed->find("users")->as_array()) {
    order.push_back(user.find("id")->as_string());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", admin_.id, "b"}));
  const api::User reader = add("f", "Fay", TeamRole::feed_reader);
  EXPECT_EQ(list_users(db_, reader).error(), ApiError::forbidden());
}

}  // namespace
}  // namespace tallyport::server
