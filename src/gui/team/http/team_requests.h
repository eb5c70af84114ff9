#pragma once

// Starting team requests: one in flight at a time, on the team client's request worker, whose
// one reply comes back over the state's request channel and is applied by the response dispatch
// on a later frame. A request asked for while another runs is dropped without a message.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/json/value.h"
#include "gui/background_threads.h"
#include "gui/frame.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// One exchange with the team server: the answer, or the failure. Runs on the worker.
using TeamExchange = std::function<TeamOutcome()>;

// Starts `exchange` as `request`, stamped with the current generation, on what `start` runs it
// on. Nothing starts while a request is in flight (false). A worker that throws, or cannot be
// started, ends without a reply.
bool start_team_request(TeamState& state, const std::function<void(std::function<void()>)>& start,
                        const std::shared_ptr<Waker>& waker, TeamRequest request,
                        TeamExchange exchange);
bool start_team_request(TeamState& state, BackgroundThreads& threads,
                        const std::shared_ptr<Waker>& waker, TeamRequest request,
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

inline constexpr std::string_view kWorkingText = "Working…";
inline constexpr std::string_view kReadyText = "Ready";

// Sends `request`: validates the server URL with the request's path, then starts the worker
// with copies of the token, body and target. `status_text` becomes "Working…" (for a follow-up
// only when it read "Ready"), or the URL's refusal. While a request is in flight nothing
// happens at all.
void team_request(TeamState& state, TeamRequest request);

// While it lives, the requests that start are follow-ups (see `TeamRequests`).
class FollowUpRequests {
 public:
  explicit FollowUpRequests(TeamState& state)
      : state_(state), was_(std::exchange(state.requests.starting_follow_ups, true)) {}
  ~FollowUpRequests() { state_.requests.starting_follow_ups = was_; }
  FollowUpRequests(const FollowUpRequests&) = delete;
  FollowUpRequests& operator=(const FollowUpRequests&) = delete;

 private:
  TeamState& state_;
  bool was_;
};

}  // namespace tallyport::gui
