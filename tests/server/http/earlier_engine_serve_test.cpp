// A team server's data directory left by the last build of engine 0.5.3 (its `serve` took a
// workflow through preparation, decisions and publication from the report of
// tests/fixtures/earlier-engine/9e9aa6e; tokens.json holds its members' tokens), opened by
// this build's `serve`. This engine reads that report otherwise (the syntax of Markdown links
// and table cells), so the stored run is one to prepare again: the workflow and its release
// open, the run's decisions wait for the new preparation, which carries each one whose
// indicator this engine reads with the same evidence and sets aside only the others, and the
// new run is decided and published.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "main/binary_runner.h"
#include "server/http/server_process.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

fs::path earlier_server() {
  return fs::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/earlier-engine/9e9aa6e";
}

std::string json_string_of(std::string_view text) {
  std::string out;
  base::json::append_quoted(out, text);
  return out;
}

class EarlierEngineServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#endif
#endif
    const fs::path data = temp_.path() / "data";
    fs::create_directories(data);
    fs::copy_file(earlier_server() / "server/team.sqlite3", data / "team.sqlite3");
    fs::permissions(data / "team.sqlite3", fs::perms::owner_read | fs::perms::owner_write);
    const Value tokens = tallyport::testing::parse_json_text(
        tallyport::testing::read_file(earlier_server() / "server/tokens.json"));
    reviewer_ = tokens.find("reviewer")->as_string();
    publisher_ = tokens.find("publisher")->as_string();
    base::SpawnOptions spawn;
    spawn.stdout_path = temp_.path() / "serve.out";
    server_.emplace(main::testing::tallyport_binary(), std::vector<std::string>{}, data, spawn);
    ASSERT_TRUE(server_->started());
    for (int i = 0; i < 1200 && server_->call("GET", "/api/me", reviewer_).status != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(server_->call("GET", "/api/me", reviewer_).status, 200) << "the server did not start";
  }

  Value answer(const std::string& method, const std::string& path, const std::string& token,
               const std::string& body = {}) {
    const base::http::Response response = server_->call(method, path, token, body);
    EXPECT_EQ(response.status, 200) << method << " " << path << ": " << response.body;
    return tallyport::testing::parse_json_text(response.body);
  }

  tallyport::testing::ScratchDir temp_{"earlier-engine-serve-"};
  std::optional<testing::ServerProcess> server_;
  std::string reviewer_, publisher_;
};

TEST_F(EarlierEngineServeTest, TheStoredRunAndReleaseOpenAndTheWorkflowPreparesAgain) {
  const Value detail = answer("GET", "/api/workflows/wf", reviewer_);
  EXPECT_TRUE(detail.find("reanalysis_required")->as_bool());
  EXPECT_TRUE(detail.find("candidate_digest")->is_null());
  const Value& blocker = detail.find("gate")->find("blockers")->as_array()[0];
  EXPECT_EQ(blocker.find("code")->as_string(), "reanalysis_required");
  EXPECT_EQ(blocker.find("message")->as_string(),
            "This saved run was prepared by an engine that read its sources otherwise. Prepare "
            "complete source snapshots to reanalyze it; decisions whose evidence is unchanged "
            "carry over, and the others require a new review.");
  const Value& stored = *detail.find("run");
  const std::size_t earlier = stored.find("review")->find("indicators")->as_array().size();
  const Value releases = answer("GET", "/api/workflows/wf/releases", reviewer_);
  ASSERT_EQ(releases.find("releases")->as_array().size(), 1u);
  const std::string release_id = releases.find("releases")->as_array()[0].find("id")->as_string();
  EXPECT_EQ(server_->call("GET", "/api/workflows/wf/releases/" + release_id + "/bundle", reviewer_)
                .status,
            200);

  // Deciding on the stored run waits for the new preparation.
  const std::string revision = std::to_string(detail.find("revision")->as_u64());
  const base::http::Response refused = server_->call(
      "POST", "/api/workflows/wf/decisions", reviewer_,
      "{\"expected_revision\":" + revision + ",\"ids\":[" +
          json_string_of(
              stored.find("review")->find("indicators")->as_array()[0].find("id")->as_string()) +
          "],\"state\":\"exclude\",\"reason\":\"noise\"}");
  EXPECT_EQ(refused.status, 409) << refused.body;
  const Value conflict = *tallyport::testing::parse_json_text(refused.body).find("error");
  EXPECT_EQ(conflict.find("code")->as_string(), "prepare_required");
  EXPECT_EQ(conflict.find("message")->as_string(),
            "Prepare complete source snapshots again before reviewing or publishing: this engine "
            "reads the saved run's sources otherwise. Decisions whose evidence is unchanged carry "
            "over.");

  const std::string notes = tallyport::testing::read_file(earlier_server() / "report.md");
  const std::string feed = tallyport::testing::read_file(earlier_server() / "workflow/feed.csv");
  const Value prepared =
      answer("POST", "/api/workflows/wf/prepare", reviewer_,
             "{\"expected_revision\":" + revision +
                 ",\"inputs\":[{\"name\":\"notes\",\"content\":" + json_string_of(notes) +
                 ",\"format\":\"text\"},{\"name\":\"feed\",\"content\":" + json_string_of(feed) +
                 ",\"format\":\"csv\"}]}");
  EXPECT_FALSE(prepared.find("reanalysis_required")->as_bool());
  const Value& run = *prepared.find("run");
  EXPECT_EQ(run.find("baseline")->find("id")->as_string(), release_id);
  // Each earlier decision of an indicator that the new reading gives with the same evidence
  // carries over as it was; the other indicators both runs hold have theirs set aside, and the
  // two whose values the new reading changed are new.
  std::map<std::string, const Value*> held;
  for (const Value& indicator : stored.find("review")->find("indicators")->as_array()) {
    held[indicator.find("id")->as_string()] = indicator.find("decision");
  }
  const Value& prior = *run.find("prior_decisions");
  std::set<std::string> carried;
  std::string ids;
  for (const Value& indicator : run.find("review")->find("indicators")->as_array()) {
    const std::string id = indicator.find("id")->as_string();
    const Value& decision = *indicator.find("decision");
    if (decision.find("state")->as_string() != "needs_review") {
      carried.insert(indicator.find("value")->as_string());
      ASSERT_EQ(held.count(id), 1u);
      EXPECT_EQ(decision.find("state")->as_string(), held[id]->find("state")->as_string());
      EXPECT_EQ(decision.find("reason")->as_string(), held[id]->find("reason")->as_string());
      EXPECT_EQ(decision.find("inherited_from")->as_string(), stored.find("id")->as_string());
      continue;
    }
    EXPECT_EQ(prior.find(id) != nullptr, held.count(id) == 1)
        << indicator.find("value")->as_string();
    ids += (ids.empty() ? "" : ",") + json_string_of(id);
  }
  EXPECT_EQ(carried, (std::set<std::string>{"198.51.100.7", "c2.badcorp.net", "203.0.113.9",
                                            "cdn-sync.badcorp.net", "ops@badcorp.net",
                                            "44d88612fea8a8f36de82e1278abb02f"}));
  EXPECT_EQ(prior.as_object().size(), earlier - 2 - carried.size());
  const Value decided =
      answer("POST", "/api/workflows/wf/decisions", reviewer_,
             "{\"expected_revision\":" + std::to_string(prepared.find("revision")->as_u64()) +
                 ",\"ids\":[" + ids + "],\"state\":\"keep\",\"reason\":\"Seen in the capture\"}");
  const Value published = answer(
      "POST", "/api/workflows/wf/publish", publisher_,
      "{\"expected_revision\":" + std::to_string(decided.find("revision")->as_u64()) +
          ",\"expected_digest\":" + json_string_of(decided.find("candidate_digest")->as_string()) +
          "}");
  EXPECT_NE(published.find("release")->find("id")->as_string(), release_id);
}

}  // namespace
}  // namespace tallyport::server::http
