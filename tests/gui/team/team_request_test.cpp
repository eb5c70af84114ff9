#include "gui/team/team_request.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.h"
#include "gui/team/collaboration/live_worker.h"
#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::gui {
namespace {

namespace http = server::http;

// Ids with the bytes a path segment must not carry as they are: a slash, a query, a fragment,
// a percent sign and text beyond ASCII.
const std::string kId = "a/b?c#d%e\xC3\xA9";
const std::string kOther = "r/1";

// One of every request the desktop sends, each id in it one of the two above.
std::vector<TeamRequest> one_of_each() {
  return {
      SignIn{},
      RefreshIdentity{},
      ListWorkflows{},
      OpenWorkflowList{},
      LoadWorkflow{kId},
      CreateWorkflow{},
      PrepareSnapshot{kId},
      DecideIndicators{kId},
      RenewIndicators{kId},
      VerifyDecisions{kId},
      PublishCandidate{kId},
      SubmitForApproval{kId},
      ApprovePublication{kId, kOther},
      RejectPublication{kId, kOther},
      ListReleases{kId},
      DownloadRelease{kId, kOther, "/tmp/release.zip"},
      DownloadFeed{kId, "csv", "/tmp/feed.csv"},
      LoadAudit{kId, 7},
      LoadAudit{std::nullopt, 7},
      ListMembers{},
      CreateMember{"Ann", "viewer"},
      ResetMemberToken{kId},
      ChangeMemberRole{kId, "admin"},
      RevokeMember{kId},
      ListInvestigations{},
      SaveInvestigation{},
      OpenInvestigation{kId},
      LoadInvestigationHistory{kId},
      FetchIntel{kId},
      StartIntel{kId},
      SendChatMessage{},
      MarkRoomRead{kId},
      EditChatMessage{-12},
      LoadChatHistory{kId, 9},
      ListAgents{},
      SaveAgent{std::nullopt},
      SaveAgent{kId},
      ResetWorkerToken{kId},
      ActOnAgentJob{-12, "cancel"},
      ActOnAgentJob{12, "retry"},
  };
}

// What is wrong with a request of `method` to `path` (query dropped) by the server's route
// table, or empty: the path must match a route that serves the method, and each parameter must
// read back, as the server decodes it, as one of the ids sent.
std::string against_table(const http::Router& table, std::string_view method,
                          std::string_view path) {
  const std::string where = std::string(method) + " " + std::string(path);
  const auto match = table.match(path.substr(0, path.find('?')));
  if (!match) return where + ": no route";
  if (match->route->find(method) == nullptr) {
    return where + ": " + std::string(match->route->pattern) + " serves " + match->route->allow();
  }
  for (const std::string& raw : match->raw_params) {
    const std::string id = base::percent_decode(raw);
    const bool number = id.find_first_not_of("-0123456789") == std::string::npos;
    if (id != kId && id != kOther && id != "csv" && !number) {
      return where + ": the parameter \"" + raw + "\" reads as \"" + id + "\"";
    }
  }
  return {};
}

TEST(TeamRequestPathTest, EveryPathTheDesktopRequestsIsARouteOfTheServerWithItsIdsEncoded) {
  const http::Router table = http::build_router(http::AppState{});
  std::vector<std::string> wrong;
  std::set<std::size_t> kinds;
  for (const TeamRequest& request : one_of_each()) {
    kinds.insert(request.index());
    const TeamCall call = team_call(request);
    if (std::string problem = against_table(table, call.method, call.path); !problem.empty()) {
      wrong.push_back(std::move(problem));
    }
  }
  // The live session's own exchanges, outside the request records.
  const std::pair<std::string_view, std::string> live[] = {
      {"POST", std::string(kSyncPath)},
      {"POST", std::string(kLeavePath)},
      {"GET", std::string(kGraphPath) + "?q=&limit=5"},
  };
  for (const auto& [method, path] : live) {
    if (std::string problem = against_table(table, method, path); !problem.empty()) {
      wrong.push_back(std::move(problem));
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(kinds.size(), std::variant_size_v<TeamRequest>)
      << "one_of_each makes some kinds of TeamRequest, not all; add the missing records";
}

}  // namespace
}  // namespace tallyport::gui
