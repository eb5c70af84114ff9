#pragma once

// Starting team requests: one in flight at a time, on the team client's request worker, whose
// one reply comes back over the state's request channel and is applied by the response dispatch
// on a later frame. A request asked for while another runs is dropped without a message.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "gui/background_threads.h"
#include "gui/frame.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// One exchange with the team server: the answer, or the failure. Runs on the worker.
using TeamExchange = std::function<TeamOutcome()>;

// Starts `exchange` as a request of `kind`, stamped with the current generation, on what `start`
// runs it on. Nothing starts while a request is in flight (false). A worker that
// throws, or cannot be started, ends without a reply.
bool start_team_request(TeamState& state, const std::function<void(std::function<void()>)>& start,
                        const std::shared_ptr<Waker>& waker, std::string kind,
                        TeamExchange exchange);
bool start_team_request(TeamState& state, BackgroundThreads& threads,
                        const std::shared_ptr<Waker>& waker, std::string kind,
                        TeamExchange exchange);

// What a frame takes from the request channel, without waiting.
struct TeamRequestPoll {
  enum class Kind {
    idle,         // no request in flight, or the reply of an ended session, dropped
    running,      // the request has not answered yet
    replied,      // its reply, in `reply`
    interrupted,  // the worker ended without a reply
  };
  Kind kind = Kind::idle;
  std::optional<TeamReply> reply;
};
TeamRequestPoll poll_team_request(TeamState& state);

// Validates the server URL with `path` (which starts with "/" and may carry a query), then
// starts the worker with copies of the token, body and target. `status_text` becomes
// "Working…", or the URL's refusal.
void team_request(TeamState& state, std::string kind, std::string method, std::string_view path,
                  std::optional<base::json::Value> body = std::nullopt,
                  std::optional<std::filesystem::path> download_to = std::nullopt);

// The small builders; each only calls `team_request`.
void request_workflow_detail(TeamState& state);
void request_members(TeamState& state);
void request_releases(TeamState& state);
void request_audit(TeamState& state, bool more);
void request_intel(TeamState& state);
void request_agents(TeamState& state);
// POST "/api/workflows/{current workflow}{suffix}" with `body`.
void post_workflow_action(TeamState& state, std::string kind, std::string_view suffix,
                          base::json::Value body);

// "/api/workflows/" and the encoded current workflow id.
std::string current_workflow_path(const TeamState& state);

}  // namespace tallyport::gui
