#include "server/http/team_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/json/reader.h"
#include "base/sqlite.h"
#include "server/http/loopback_client.h"
#include "server/http/router.h"
#include "server/http/security_headers.h"
#include "server/store/team_database.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

namespace fs = std::filesystem;
using Json = base::json::Value;
using testing::error_body;
using testing::Reply;
using testing::request;

Json parse(const std::string& text) {
  base::json::JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) {
    ADD_FAILURE() << "not JSON: " << text;
    return Json();
  }
  return std::move(value).value();
}

std::string text_of(const Json& value, std::string_view key) {
  const Json* member = value.find(key);
  return member && member->is_string() ? member->as_string() : "(none)";
}

// A real server over a fresh data directory: migrated team database, first administrator,
// the route table of the program.
class TeamServerTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = dir_.path() / "data"; }
  void TearDown() override { stop(); }

  void start(const std::optional<std::string>& public_origin = std::nullopt) {
    auto store = service::open_store(data_);
    ASSERT_OK(store);
    const BindAddress loopback{"127.0.0.1:4783", true, 4783};
    TeamServerOptions options{loopback, public_origin, data_ / "bootstrap-admin.txt"};
    std::ostringstream err;
    auto state = open_app_state(std::move(store).value(), options, clock_, err);
    ASSERT_OK(state);
    EXPECT_EQ(err.str(), "Initial administrator credentials saved to " +
                             options.credential_path.string() + "\n");
    server_ = std::make_unique<TeamHttpServer>(*state, build_router(*state));
    ASSERT_OK(server_->bind("127.0.0.1", 0));
    client_.set_port(server_->port());
    thread_ = std::thread([this] { (void)server_->run(4, false); });

    std::ifstream in(options.credential_path);
    const Json file = parse(std::string(std::istreambuf_iterator<char>(in), {}));
    admin_token_ = text_of(file, "token");
    admin_id_ = text_of(*file.find("user"), "id");
  }

  void stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  Reply call(std::string_view method, std::string_view target, const std::string& token,
             const std::string& body = {}) {
    std::string extra = "Authorization: Bearer " + token + "\r\n";
    if (!body.empty()) extra += "Content-Type: application/json\r\n";
    return client_.exchange(request(method, target, extra, body));
  }

  // action|actor_name|details of every audit row, oldest first.
  std::vector<std::string> audit_rows() {
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadOnly);
    std::vector<std::string> rows;
    if (!db) return rows;
    auto select =
        db->prepare("SELECT action||'|'||actor_name||'|'||details_json FROM audit ORDER BY id");
    while (select && select->step().value_or(false)) rows.push_back(select->column_text(0));
    return rows;
  }

  base::FixedClock clock_{base::Timestamp{1772366400, 0}};
  tallyport::testing::ScratchDir dir_{"tallyport-serve-"};
  fs::path data_;
  std::unique_ptr<TeamHttpServer> server_;
  std::thread thread_;
  testing::LoopbackClient client_;
  std::string admin_token_;
  std::string admin_id_;
};

TEST_F(TeamServerTest, MembersEndToEndIntegration) {
  start();
  const Reply me = call("GET", "/api/me", admin_token_);
  ASSERT_EQ(me.status, 200u);
  EXPECT_EQ(me.body.rfind(R"({"team":{"name":"Tallyport team","single_team":true},"user":)", 0), 0u)
      << me.body;

  // Members are listed in the order they joined; Ann joins a minute after the administrator.
  clock_.set(base::Timestamp{1772366460, 0});
  const Reply created =
      call("POST", "/api/users", admin_token_, R"({"name":"  Ann  ","role":"reviewer"})");
  ASSERT_EQ(created.status, 200u) << created.body;
  const Json credential = parse(created.body);
  const std::string ann_token = text_of(credential, "token");
  const Json& ann = *credential.find("user");
  const std::string ann_id = text_of(ann, "id");
  EXPECT_EQ(text_of(ann, "name"), "Ann");
  EXPECT_EQ(text_of(ann, "role"), "reviewer");
  EXPECT_EQ(text_of(ann, "kind"), "human");
  // Member changes are stamped by the clock the server was started with.
  EXPECT_EQ(text_of(ann, "created_at"), "2026-03-01T12:01:00+00:00");
  EXPECT_TRUE(ann.find("revoked_at")->is_null());

  const Reply clash =
      call("POST", "/api/users", admin_token_, R"({"name":"ANN ","role":"viewer"})");
  EXPECT_EQ(clash.status, 409u);
  EXPECT_EQ(clash.body,
            error_body("member_exists",
                       "An active member already has this name. Use the existing account, or "
                       "reset its access token if lost. Use distinct names for different people."));

  // The reviewer reaches its own identity but no administrator operation.
  EXPECT_EQ(call("GET", "/api/me", ann_token).status, 200u);
  const std::string forbidden =
      error_body("forbidden", "Your team role does not permit this operation.");
  EXPECT_EQ(call("POST", "/api/users", ann_token, R"({"name":"Eve","role":"admin"})").body,
            forbidden);
  EXPECT_EQ(call("DELETE", "/api/users/" + admin_id_, ann_token).body, forbidden);

  const Reply listed = call("GET", "/api/users", admin_token_);
  ASSERT_EQ(listed.status, 200u);
  const Json list = parse(listed.body);
  const Json& users = *list.find("users");
  ASSERT_EQ(users.as_array().size(), 2u);
  EXPECT_EQ(text_of(users.as_array()[0], "name"), "Administrator");
  EXPECT_EQ(text_of(users.as_array()[1], "name"), "Ann");

  // The only administrator can neither leave nor change their own role.
  const Reply last = call("DELETE", "/api/users/" + admin_id_, admin_token_);
  EXPECT_EQ(last.status, 409u);
  EXPECT_EQ(last.body, error_body("last_admin",
                                  "Create another administrator before revoking the last active "
                                  "administrator."));
  const Reply own_role =
      call("PUT", "/api/users/" + admin_id_, admin_token_, R"({"role":"viewer"})");
  EXPECT_EQ(own_role.status, 422u);
  EXPECT_EQ(own_role.body,
            error_body("invalid_request", "Ask another administrator to change your own role."));
  EXPECT_EQ(call("PUT", "/api/users/" + ann_id, admin_token_, R"({"role":"Admin"})").status, 422u);

  const Reply promoted = call("PUT", "/api/users/" + ann_id, admin_token_, R"({"role":"admin"})");
  ASSERT_EQ(promoted.status, 200u);
  EXPECT_EQ(text_of(*parse(promoted.body).find("user"), "role"), "admin");

  const Reply rotated = call("POST", "/api/users/" + ann_id + "/rotate", admin_token_);
  ASSERT_EQ(rotated.status, 200u);
  const std::string new_token = text_of(parse(rotated.body), "token");
  EXPECT_NE(new_token, ann_token);
  const std::string unauthorized =
      error_body("unauthorized", "A valid, active team bearer credential is required.");
  EXPECT_EQ(call("GET", "/api/me", ann_token).body, unauthorized);
  EXPECT_EQ(call("GET", "/api/me", new_token).status, 200u);

  // With a second administrator the first may revoke their own account; its token then fails.
  const Reply revoked = call("DELETE", "/api/users/" + admin_id_, admin_token_);
  ASSERT_EQ(revoked.status, 200u);
  EXPECT_EQ(text_of(*parse(revoked.body).find("user"), "revoked_at"), "2026-03-01T12:01:00+00:00");
  EXPECT_EQ(call("GET", "/api/users", admin_token_).body, unauthorized);
  const Reply again = call("DELETE", "/api/users/" + admin_id_, new_token);
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, revoked.body);
  EXPECT_EQ(call("DELETE", "/api/users/nobody", new_token).body,
            error_body("not_found", "The requested record was not found."));

  stop();
  const std::vector<std::string> rows = audit_rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], R"(user.create|Administrator|{"name":"Ann","role":"reviewer","user_id":")" +
                         ann_id + "\"}");
  EXPECT_EQ(
      rows[2],
      R"(user.change_role|Administrator|{"previous_role":"reviewer","role":"admin","user_id":")" +
          ann_id + "\"}");
  EXPECT_EQ(rows[3], R"(user.rotate_token|Administrator|{"user_id":")" + ann_id + "\"}");
  EXPECT_EQ(rows[4], R"(user.revoke|Administrator|{"user_id":")" + admin_id_ + "\"}");
}

TEST_F(TeamServerTest, HttpsOriginAddsTransportSecurityIntegration) {
  start("https://team.example");
  const std::string host = "team.example";
  const Reply health = client_.exchange(request("GET", "/health", {}, {}, host));
  EXPECT_EQ(health.status, 200u);
  const Reply refused = client_.exchange(request("GET", "/api/me", {}, {}, host));
  EXPECT_EQ(refused.status, 401u);
  for (const Reply* r : {&health, &refused}) {
    for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(r->header(name), value) << name;
    EXPECT_EQ(r->header("strict-transport-security"), "max-age=31536000");
  }
  // The loopback aliases belong to plain-HTTP origins only.
  EXPECT_EQ(client_.exchange(request("GET", "/health")).status, 400u);
  // A browser write must come from the origin exactly.
  const std::string extra =
      "Authorization: Bearer " + admin_token_ + "\r\nOrigin: https://Team.example\r\n";
  EXPECT_EQ(client_.exchange(request("POST", "/api/users", extra, "{}", host)).status, 403u);
}

}  // namespace
}  // namespace tallyport::server::http
