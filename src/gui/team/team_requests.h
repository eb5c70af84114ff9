#pragma once

// The team client's request worker: one exchange on its own thread, whose one reply comes back
// over the state's request channel and is taken at the start of a frame. The worker gets
// copies of all it needs, so it may outlive the window.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "gui/background_threads.h"
#include "gui/frame.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// One exchange with the team server: the answer, or the failure's text. Runs on the worker.
using TeamExchange = std::function<std::variant<base::json::Value, std::string>()>;

// Starts `exchange` as a request of `kind`, stamped with the current generation. Nothing starts
// while a request is in flight (false). A worker that throws, or cannot be started, ends
// without a reply.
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

}  // namespace tallyport::gui
