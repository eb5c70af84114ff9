#pragma once

// Every request the desktop's team client sends, as one type: a variant of the request records
// that the areas declare beside their views. A record says what it sends (`call`) and how its
// answer is applied (`apply`); the response dispatch visits the variant, so a request without
// an apply does not compile. Also what a request's worker is handed and hands back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "gui/channel.h"
#include "gui/team/accounts/member_requests.h"
#include "gui/team/accounts/session_requests.h"
#include "gui/team/agents/agent_requests.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/http/team_call.h"
#include "gui/team/http/team_failure.h"
#include "gui/team/intel/intel_requests.h"
#include "gui/team/investigations/investigation_requests.h"
#include "gui/team/publication/feed_requests.h"
#include "gui/team/publication/publication_requests.h"
#include "gui/team/review/review_requests.h"
#include "gui/team/workflows/workflow_requests.h"

namespace tallyport::gui {

using TeamRequest =
    std::variant<SignIn, RefreshIdentity,                                              // sign-in
                 ListWorkflows, OpenWorkflowList, LoadWorkflow, CreateWorkflow,        // workflows
                 PrepareSnapshot, DecideIndicators, RenewIndicators, VerifyDecisions,  // review
                 PublishCandidate, SubmitForApproval, ApprovePublication,
                 RejectPublication,                                       // publication
                 ListReleases, DownloadRelease, DownloadFeed, LoadAudit,  // feeds, audit
                 ListMembers, CreateMember, ResetMemberToken, ChangeMemberRole,
                 RevokeMember,  // members
                 ListInvestigations, SaveInvestigation, OpenInvestigation,
                 LoadInvestigationHistory,                                         // investigations
                 FetchIntel, StartIntel,                                           // intelligence
                 SendChatMessage, MarkRoomRead, EditChatMessage, LoadChatHistory,  // chat
                 ListAgents, SaveAgent, ResetWorkerToken, ActOnAgentJob>;          // agents

// What the request puts on the wire.
TeamCall team_call(const TeamRequest& request);

// What one exchange with the team server gives: the answer, or how it failed.
using TeamOutcome = std::variant<base::json::Value, TeamFailure>;

// The one message of a request's worker: the request, the generation it belongs to, and the
// server's answer or the failure.
struct TeamReply {
  TeamRequest request;
  std::uint64_t generation = 0;
  TeamOutcome result;
};
using TeamChannel = Channel<TeamReply>;

// How requests leave the desktop. The proxy is read from the environment once, by the App.
struct TeamHttpSettings {
  std::string https_proxy;  // HTTPS_PROXY, else ALL_PROXY (either case)
  std::string no_proxy;     // NO_PROXY (either case)
  // PEM roots trusted beside the system's; tests trust their own authority with it.
  std::string extra_ca_pem;
};
TeamHttpSettings team_http_settings_from_environment();

// What a request worker is handed: copies of everything it touches.
struct TeamRequestJob {
  TeamRequest request;
  std::uint64_t generation = 0;
  std::string method;
  std::string url;
  std::string token;
  std::optional<base::json::Value> body;
  std::optional<std::filesystem::path> download_to;
  TeamHttpSettings http;
};
using TeamRequestExchange = std::function<TeamOutcome(const TeamRequestJob&)>;

}  // namespace tallyport::gui
