/*
 * Drives a running team server over loopback HTTP and compares statuses, headers and whole reply
 * bodies. The first test takes accounts from creation to revocation and then reads the audit rows,
 * the second fills one account's share of request permits with unfinished uploads, and the third
 * starts the server with an HTTPS origin. A test calls start() before its first request, and the
 * member test calls stop() before it reads the audit rows. Steps inside a test build on one
 * another: tokens, ids and the clock setting from earlier steps are used by later ones.
 */
#include "server/http/team_server.h"

#include "server/http/loopback_socket.h"
#include "server/http/security_headers.h"
#include "server/http/team_server_fixture.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;
using testing::error_body;
using testing::parse;
using testing::read_reply;
using testing::Reply;
using testing::request;
using testing::text_of;

class TeamServerTest : public testing::TeamServerFixture {};

TEST_F(TeamServerTest, MembersEndToEndIntegration) {
  start();
  const Reply me = call("GET", "/api/me", admin_token_);
  ASSERT_EQ(me.status, 200u);
  // rfind with start position 0 can match at index 0 and nowhere else, so this compares the
  // beginning of the body and leaves the user object open.
  EXPECT_EQ(me.body.rfind(R"({"team":{"name":"Tallyport team","single_team":true},"user":)", 0), 0u)
      << me.body;

  // Members are listed in the order they joined; Ann joins a minute after the administrator.
  clock_.set(base::Timestamp{1772366460, 0});
  // The name is sent with blanks on both sides and comes back as "Ann", so the server trims it.
  const Reply created =
      call("POST", "/api/users", admin_token_, R"({"name":"  Ann  ","role":"reviewer"})");
  ASSERT_EQ(created.status, 200u) << created.body;
  const Json credential = parse(created.body);
  const std::string ann_token = text_of(credential, "token");
  // This refers into credential, which must stay in a named variable for as long as ann is used.
  const Json& ann = *credential.find("user");
  const std::string ann_id = text_of(ann, "id");
  EXPECT_EQ(text_of(ann, "name"), "Ann");
  EXPECT_EQ(text_of(ann, "role"), "reviewer");
  EXPECT_EQ(text_of(ann, "kind"), "human");
  // Member changes are stamped by the clock the server was started with.
  EXPECT_EQ(text_of(ann, "created_at"), "2026-03-01T12:01:00+00:00");
  EXPECT_TRUE(ann.find("revoked_at")->is_null());

  // Names are compared after trimming and without regard to case, so "ANN " meets the active
  // "Ann". The different role makes no difference.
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
  // Role names are matched with their case: "Admin" is refused, while "admin" in the next call is
  // accepted.
  EXPECT_EQ(call("PUT", "/api/users/" + ann_id, admin_token_, R"({"role":"Admin"})").status, 422u);

  const Reply promoted = call("PUT", "/api/users/" + ann_id, admin_token_, R"({"role":"admin"})");
  ASSERT_EQ(promoted.status, 200u);
  EXPECT_EQ(text_of(*parse(promoted.body).find("user"), "role"), "admin");

  // Rotation takes effect at once: the old token is answered as unauthorized and the new one
  // works. The account keeps its id and its new administrator role, which the revocations below
  // depend on.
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
  // Revoking a revoked account again succeeds with the same body as the first time. It adds no
  // audit row, as the count below shows.
  const Reply again = call("DELETE", "/api/users/" + admin_id_, new_token);
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, revoked.body);
  EXPECT_EQ(call("DELETE", "/api/users/nobody", new_token).body,
            error_body("not_found", "The requested record was not found."));

  stop();
  const std::vector<std::string> rows = audit_rows();
  // The four successful changes follow rows[0], which precedes Ann's creation and is not compared.
  // The refused requests left no row.
  ASSERT_EQ(rows.size(), 5u);
  // A row reads action|actor|details, and the keys of the details object are in alphabetical
  // order.
  EXPECT_EQ(rows[1], R"(user.create|Administrator|{"name":"Ann","role":"reviewer","user_id":")" +
                         ann_id + "\"}");
  EXPECT_EQ(
      rows[2],
      R"(user.change_role|Administrator|{"previous_role":"reviewer","role":"admin","user_id":")" +
          ann_id + "\"}");
  EXPECT_EQ(rows[3], R"(user.rotate_token|Administrator|{"user_id":")" + ann_id + "\"}");
  EXPECT_EQ(rows[4], R"(user.revoke|Administrator|{"user_id":")" + admin_id_ + "\"}");
}

// One account's slow uploads hold at most four of the eight permits: its further requests are
// answered 503 at once, and every other member is still served.
TEST_F(TeamServerTest, OneAccountHoldsAtMostHalfThePermitsIntegration) {
  start();
  const Member val = member("Val");
  const std::string busy = error_body("server_busy",
                                      "The team server is processing its current request limit. "
                                      "Retry shortly.");
  boost::asio::io_context io;
  // The open sockets keep the uploads pending. They use io, so io is declared first and destroyed
  // last.
  std::vector<boost::asio::ip::tcp::socket> uploads;
  std::vector<Reply> refused;
  for (int i = 0; i < 8; ++i) {
    uploads.push_back(testing::loopback_connect(io, client_.port()));
    // The header announces 40 bytes, but just one, the opening brace, is sent. The server goes on
    // waiting for the other 39 and the request keeps its permit.
    const std::string head =
        "POST /api/chat/messages HTTP/1.1\r\nHost: 127.0.0.1:4783\r\n"
        "Authorization: Bearer " +
        val.token + "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{";
    boost::asio::write(uploads.back(), boost::asio::buffer(head));
    // Uploads 0 to 3 take the account's share and have no answer yet, so reading from them would
    // block. Uploads 4 to 7 are over the share and are answered although their bodies never end,
    // which puts four replies in refused.
    if (i < 4) {
      // Each is past the guard, its body still on its way, before the next one starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    boost::beast::flat_buffer buffer;
    refused.push_back(read_reply(uploads.back(), buffer));
  }
  for (const Reply& r : refused) {
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.header("retry-after"), "1");
    EXPECT_EQ(r.body, busy);
  }
  // A request without a body, on another route, is refused too: the share is counted for the
  // account and not for the route.
  const Reply own = call("GET", "/api/me", val.token);
  EXPECT_EQ(own.status, 503u);
  EXPECT_EQ(own.body, busy);
  const Reply other = call("GET", "/api/me", admin_token_);
  EXPECT_EQ(other.status, 200u) << other.body;
  // The share comes back with the uploads.
  uploads.clear();
  Reply again;
  // The server notices the closed sockets in its own time, so the request is repeated after pauses
  // of 50 ms, at most 100 times or about five seconds of waiting.
  for (int i = 0; i < 100 && again.status != 200u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = call("GET", "/api/me", val.token);
  }
  EXPECT_EQ(again.status, 200u);
}

TEST_F(TeamServerTest, HttpsOriginAddsTransportSecurityIntegration) {
  start("https://team.example");
  const std::string host = "team.example";
  const Reply health = client_.exchange(request("GET", "/health", {}, {}, host));
  EXPECT_EQ(health.status, 200u);
  const Reply refused = client_.exchange(request("GET", "/api/me", {}, {}, host));
  EXPECT_EQ(refused.status, 401u);
  // One reply is a success and the other a refusal; both must carry the full set of headers.
  for (const Reply* r : {&health, &refused}) {
    for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(r->header(name), value) << name;
    EXPECT_EQ(r->header("strict-transport-security"), "max-age=31536000");
  }
  // The loopback aliases belong to plain-HTTP origins only.
  EXPECT_EQ(client_.exchange(request("GET", "/health")).status, 400u);
  // A browser write must come from the origin exactly.
  const std::string extra =
      "Authorization: Bearer " + admin_token_ + "\r\nOrigin: https://Team.example\r\n";
  // The token is an administrator's, so the 403 is not about the role. The Origin differs from the
  // configured one by its capital T alone, and that is enough.
  EXPECT_EQ(client_.exchange(request("POST", "/api/users", extra, "{}", host)).status, 403u);
}

}  // namespace
}  // namespace tallyport::server::http
