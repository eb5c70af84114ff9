/*
 * Starts a team server in a thread of the test process and gives the tests members, request
 * builders and reply readers. SetUp opens a store in a scratch directory, starts the server, reads
 * the first administrator's credential from the file written at startup, and creates the other
 * members over HTTP with it. Tests then pass a member's token and a body from one of the builders
 * to call(), and pick fields out of the reply with the small JSON readers. Write bodies name the
 * revision they expect, so a test has to count the accepted writes before each one.
 */
#pragma once

// A real team server on loopback with its first administrator and one member of each other
// role, and the request bodies of the shared-workflow routes.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/sqlite.h"
#include "model/json_record.h"
#include "server/http/loopback_client.h"
#include "server/http/router.h"
#include "server/http/team_server.h"
#include "server/store/accounts.h"
#include "server/store/team_database.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::http::routes_testing {

namespace fs = std::filesystem;
using Json = base::json::Value;
using testing::error_body;
using testing::Reply;
using testing::request;

// Bad JSON records a failure and yields a default value, so the test goes on and reports its later
// checks too. The message is cut to 400 characters because bodies can be very large.
inline Json parse(const std::string& text) {
  base::json::JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) {
    ADD_FAILURE() << "not JSON: " << text.substr(0, 400);
    return Json();
  }
  return std::move(value).value();
}

// A missing key and a value that is not a string both give "(none)", so a comparison fails with
// readable text where a null pointer would otherwise be used.
inline std::string text_of(const Json& value, std::string_view key) {
  const Json* member = value.find(key);
  return member && member->is_string() ? member->as_string() : "(none)";
}

// Takes a pointer so that the result of find() can be passed unchecked; null and non-integers give
// -1.
inline std::int64_t integer_of(const Json* value) {
  if (value == nullptr) return -1;
  if (value->is_u64()) return static_cast<std::int64_t>(value->as_u64());
  return value->is_i64() ? value->as_i64() : -1;
}

// The parsed value is a temporary that lives until the end of the full expression, long enough for
// the pointer from find(). A conflict reply has a top-level revision too, so a revision here does
// not prove that a write succeeded.
inline std::int64_t revision_of(const std::string& body) {
  return integer_of(parse(body).find("revision"));
}

inline std::string json_string(std::string_view text) {
  std::string out;
  base::json::append_quoted(out, text);
  return out;
}

// The length test places the commas: after "[" the size is 1 and no comma is added, after the
// first id it is larger. No ids give [], two give ["a","b"].
inline std::string id_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const auto& id : ids) out += (out.size() > 1 ? "," : "") + json_string(id);
  return out + "]";
}

inline std::string config_json(const workflow::WorkflowConfig& config) {
  return model::to_compact(config);
}

// The text in extra is inserted unescaped after the inputs array, so it must begin with a comma,
// as in ,"as_of":"2026-01-01T00:00:00Z".
inline std::string prepare_body(std::int64_t revision,
                                const std::string& notes = workflow::testing::kNotes,
                                const std::string& extra = {}) {
  return "{\"expected_revision\":" + std::to_string(revision) +
         ",\"inputs\":[{\"name\":\"notes\",\"content\":" + json_string(notes) +
         ",\"format\":\"text\"},{\"name\":\"feed\",\"content\":" +
         json_string(workflow::testing::kFeed) + ",\"format\":\"csv\"}]" + extra + "}";
}

// state is inserted without escaping, unlike the ids and the reason, so pass plain words such as
// keep or exclude.
inline std::string decide_body(std::int64_t revision, const std::vector<std::string>& ids,
                               std::string_view state, const std::string& reason) {
  return "{\"expected_revision\":" + std::to_string(revision) + ",\"ids\":" + id_list(ids) +
         ",\"state\":\"" + std::string(state) + "\",\"reason\":" + json_string(reason) + "}";
}

inline std::string renew_body(std::int64_t revision, const std::vector<std::string>& ids,
                              const std::string& reason) {
  return "{\"expected_revision\":" + std::to_string(revision) + ",\"ids\":" + id_list(ids) +
         ",\"reason\":" + json_string(reason) + "}";
}

// digest is the candidate_digest of a workflow detail read earlier.
inline std::string verify_body(std::int64_t revision, const std::vector<std::string>& ids,
                               const std::string& digest, const std::string& note) {
  return "{\"expected_revision\":" + std::to_string(revision) + ",\"ids\":" + id_list(ids) +
         ",\"expected_digest\":" + json_string(digest) + ",\"note\":" + json_string(note) + "}";
}

struct Member {
  std::string id;
  std::string token;
};

class WorkflowRoutesTest : public ::testing::Test {
 protected:
  // The order matters: configure() must see the state before the server is built from it, the port
  // is known after bind(), and admin_ must be filled before add_member(), which sends its token.
  void SetUp() override {
    data_ = dir_.path() / "data";
    auto store = service::open_store(data_);
    ASSERT_OK(store);
    const BindAddress loopback{"127.0.0.1:4783", true, 4783};
    TeamServerOptions options{loopback, std::nullopt, data_ / "bootstrap-admin.txt"};
    std::ostringstream err;
    auto state = open_app_state(std::move(store).value(), options, clock_, err);
    ASSERT_OK(state);
    state->executor = &tallyport::testing::test_executor();
    configure(*state);
    server_ = std::make_unique<TeamHttpServer>(*state, build_router(*state));
    // Port 0 lets the system choose a free port, which port() then reports. The configured address
    // keeps 4783, so the two differ. Binding before the thread starts means the port can be read
    // without waiting for run().
    ASSERT_OK(server_->bind("127.0.0.1", 0));
    client_.set_port(server_->port());
    thread_ = std::thread([this] { (void)server_->run(4, false); });

    std::ifstream in(options.credential_path);
    const Json file = parse(std::string(std::istreambuf_iterator<char>(in), {}));
    admin_ = {text_of(*file.find("user"), "id"), text_of(file, "token")};
    rita_ = add_member("Rita", "reviewer");
    pia_ = add_member("Pia", "publisher");
    vic_ = add_member("Vic", "viewer");
    fay_ = add_member("Fay", "feed_reader");
  }
  void TearDown() override { stop(); }
  // What a suite changes in the state before the server starts.
  virtual void configure(AppState&) {}

  void stop() {
    // This makes a second stop() harmless, as when a test stops the server and TearDown follows.
    // It also covers a SetUp that failed before the server was made.
    if (!server_) return;
    server_->stop();
    // The thread is not joinable if bind() failed. Otherwise it has to end before reset(), because
    // it is running inside the server object.
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  Member add_member(const std::string& name, const std::string& role) {
    const Reply created = call("POST", "/api/users", admin_.token,
                               "{\"name\":\"" + name + "\",\"role\":\"" + role + "\"}");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(created.status, 200u) << created.body;
    const Json credential = parse(created.body);
    return {text_of(*credential.find("user"), "id"), text_of(credential, "token")};
  }

  // An external agent's account, written beside the running server.
  Member add_external_agent() {
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadWrite);
    EXPECT_TRUE(db.has_value());
    const std::string token = generate_access_token();
    // The account has the admin role, so when a route refuses it the reason is its kind and not
    // its role.
    api::User agent{"u-agent",
                    "Bot",
                    api::TeamRole::admin,
                    api::AccountKind::external_agent,
                    "2026-03-01T12:00:00+00:00",
                    std::nullopt};
    EXPECT_TRUE(db && insert_user_row(*db, agent, token).has_value());
    return {agent.id, token};
  }

  Reply call(std::string_view method, std::string_view target, const std::string& token,
             const std::string& body = {}, std::string_view content_type = "application/json") {
    std::string extra = "Authorization: Bearer " + token + "\r\n";
    // A request without a body gets no Content-Type, and an empty content_type leaves the header
    // out of one that has a body.
    if (!body.empty() && !content_type.empty()) {
      extra += "Content-Type: " + std::string(content_type) + "\r\n";
    }
    return client_.exchange(request(method, target, extra, body));
  }

  // A route's access class: from feed_reader to admin, whether the role passes. A role that
  // passes meets `passed` (the route's next refusal); the others and an external agent are
  // forbidden.
  struct RouteAccess {
    const char* method;
    std::string path;
    std::string body;
    // Indexed as feed_reader, viewer, reviewer, publisher, admin, the same order as the roles
    // array in expect_access.
    std::array<bool, 5> admits;
    unsigned passed;
  };
  void expect_access(const std::vector<RouteAccess>& routes) {
    const Member agent = add_external_agent();
    const Member* roles[] = {&fay_, &vic_, &rita_, &pia_, &admin_};
    const std::string forbidden =
        error_body("forbidden", "Your team role does not permit this operation.");
    for (const RouteAccess& route : routes) {
      for (std::size_t i = 0; i < 5; ++i) {
        const Reply reply = call(route.method, route.path, roles[i]->token, route.body);
        // An admitted call really reaches the route, so a table needs requests that read or that
        // are refused next; otherwise one role's call would change what the next role meets.
        EXPECT_EQ(reply.status, route.admits[i] ? route.passed : 403u)
            << route.method << " " << route.path << " as role " << i << ": " << reply.body;
        if (!route.admits[i]) {
          EXPECT_EQ(reply.body, forbidden) << route.path;
        }
      }
      EXPECT_EQ(call(route.method, route.path, agent.token, route.body).status, 403u)
          << route.path << " as an external agent";
    }
  }

  // The created and prepared workflow "wf" at revision 2.
  Json create_and_prepare() {
    // Creation gives revision 1, which prepare_body(1) names, and the preparation raises it to 2.
    const Reply created =
        call("POST", "/api/workflows", admin_.token,
             "{\"config\":" + config_json(workflow::testing::two_source_config()) + "}");
    EXPECT_EQ(created.status, 200u) << created.body;
    const Reply prepared = call("POST", "/api/workflows/wf/prepare", rita_.token, prepare_body(1));
    EXPECT_EQ(prepared.status, 200u) << prepared.body;
    return parse(prepared.body);
  }

  // 2026-03-01T12:00:00 UTC. Members are destroyed in reverse order, so the clock and the scratch
  // directory outlive the server that uses them.
  base::FixedClock clock_{base::Timestamp{1772366400, 0}};
  tallyport::testing::ScratchDir dir_{"tallyport-workflow-routes-"};
  fs::path data_;
  std::unique_ptr<TeamHttpServer> server_;
  std::thread thread_;
  testing::LoopbackClient client_;
  Member admin_, rita_, pia_, vic_, fay_;
};

// The ids are computed from kind and value, so tests can select indicators without reading them
// from a reply first.
inline const std::string kC2 =
    workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
inline const std::string kHost =
    workflow::testing::indicator_id(model::IndicatorKind::ipv4, "192.0.2.44");
inline const std::string kFeedHost =
    workflow::testing::indicator_id(model::IndicatorKind::ipv4, "198.51.100.7");

inline const std::string kConflict =
    "This workflow changed. Reload it and review the new revision before retrying.";

// The revision is the one the workflow has now, not the stale one that was sent: a write naming 5
// at revision 6 gets 6 back.
inline std::string conflict_body(std::int64_t revision) {
  return R"({"error":{"code":"revision_conflict","message":")" + kConflict + R"("},"revision":)" +
         std::to_string(revision) + "}";
}

}  // namespace tallyport::server::http::routes_testing
