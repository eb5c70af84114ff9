/*
 * Runs the HTTP server inside the test process, on a thread of its own and a port picked by the
 * system, and lets tests talk to it over real loopback requests. A test calls start() itself,
 * since SetUp only chooses the data path; start() opens the store, swaps in the test clocks,
 * executor and error log, and reads the administrator's credentials that call() and member()
 * depend on. The server thread shares the clocks and the error stream with the test, so stop()
 * joins it before they are destroyed. Database helpers bypass the server with connections of their
 * own.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/reader.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/http/loopback_client.h"
#include "server/http/router.h"
#include "server/http/team_server.h"
#include "server/store/team_database.h"
#include "support/captured_text.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::server::http::testing {

namespace fs = std::filesystem;
using Json = base::json::Value;

// Text that does not parse is recorded as a test failure, and a default value is returned so the
// caller can go on.
inline Json parse(const std::string& text) {
  base::json::JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) {
    ADD_FAILURE() << "not JSON: " << text;
    return Json();
  }
  return std::move(value).value();
}

// A missing member and one that is not a string both give "(none)", so a comparison fails with
// readable text instead of dereferencing null.
inline std::string text_of(const Json& value, std::string_view key) {
  const Json* member = value.find(key);
  return member && member->is_string() ? member->as_string() : "(none)";
}

using tallyport::testing::CapturedText;

// A real server over a fresh data directory: migrated team database, first administrator,
// the route table of the program, and clocks the tests move by hand.
class TeamServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { data_ = dir_.path() / "data"; }
  void TearDown() override { stop(); }

  // A failed ASSERT_OK returns from start() only; the test body carries on unless it checks for
  // fatal failures.
  void start(const std::optional<std::string>& public_origin = std::nullopt) {
    auto store = service::open_store(data_);
    ASSERT_OK(store);
    const BindAddress loopback{"127.0.0.1:4783", true, 4783};
    TeamServerOptions options{loopback, public_origin, data_ / "bootstrap-admin.txt"};
    std::ostringstream err;
    auto state = open_app_state(std::move(store).value(), options, clock_, err);
    ASSERT_OK(state);
    // These replacements have to come before the router and the server are built from the state
    // below.
    state->monotonic = &monotonic_;
    state->executor = &tallyport::testing::test_executor();
    state->releases_ahead = std::make_shared<ReleasesAhead>(*state->executor);
    state->error_log = std::make_shared<InternalErrorLog>(errors_stream_);
    EXPECT_EQ(err.str(), "Initial administrator credentials saved to " +
                             options.credential_path.string() + "\n");
    store_ = state->store;
    server_ = std::make_unique<TeamHttpServer>(*state, build_router(*state));
    // Port 0 lets the system pick a free port, so the 4783 in the options is never bound. Binding
    // precedes the thread so that port() is known for the client.
    ASSERT_OK(server_->bind("127.0.0.1", 0));
    client_.set_port(server_->port());
    thread_ = std::thread([this] { (void)server_->run(4, false); });

    std::ifstream in(options.credential_path);
    const Json file = parse(std::string(std::istreambuf_iterator<char>(in), {}));
    admin_token_ = text_of(file, "token");
    admin_id_ = text_of(*file.find("user"), "id");
  }

  // Does nothing without a server, so a test may call it before TearDown does. The order matters:
  // the thread runs inside server_, so it must be joined before the server is destroyed, and
  // destroying a joinable std::thread would end the process.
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

  // Runs SQL on the server's database over a connection of its own, as another process would.
  void raw_sql(const std::string& script) {
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadWrite);
    ASSERT_OK(db);
    // Waits up to five seconds for a lock held by the server instead of failing at once.
    ASSERT_OK(db->set_busy_timeout(std::chrono::milliseconds(5000)));
    ASSERT_OK(db->execute(script));
  }

  struct Member {
    std::string id;
    std::string token;
  };
  // A new account made by the administrator through the API.
  Member member(const std::string& name, const std::string& role = "viewer") {
    const Reply created = call("POST", "/api/users", admin_token_,
                               R"({"name":")" + name + R"(","role":")" + role + R"("})");
    EXPECT_EQ(created.status, 200u) << created.body;
    const Json credential = parse(created.body);
    return {text_of(*credential.find("user"), "id"), text_of(credential, "token")};
  }

  base::FixedClock clock_{base::Timestamp{1772366400, 0}};
  base::ManualMonotonicClock monotonic_;
  // The server's error stream: the causes of its 500 answers.
  CapturedText errors_;
  // Writes into errors_, which must be declared before it.
  std::ostream errors_stream_{&errors_};
  tallyport::testing::ScratchDir dir_{"tallyport-serve-"};
  fs::path data_;
  std::unique_ptr<TeamHttpServer> server_;
  // The server's store, for work that runs beside the routes (the managed-agent runner).
  std::shared_ptr<SharedStore> store_;
  std::thread thread_;
  testing::LoopbackClient client_;
  std::string admin_token_;
  std::string admin_id_;
};

}  // namespace tallyport::server::http::testing
