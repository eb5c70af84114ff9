#include "gui/team/team_requests.h"

#include <system_error>
#include <utility>

namespace tallyport::gui {

bool start_team_request(TeamState& state, BackgroundThreads& threads,
                        const std::shared_ptr<Waker>& waker, std::string kind,
                        TeamExchange exchange) {
  if (!state.idle()) return false;
  auto [sender, receiver] = TeamChannel::make(waker);
  state.request_receiver.emplace(std::move(receiver));
  try {
    threads.spawn([kind = std::move(kind), generation = state.request_generation,
                   exchange = std::move(exchange), sent = std::move(sender)]() mutable {
      try {
        sent.send(TeamReply{std::move(kind), generation, exchange()});
      } catch (...) {
        // The sender goes unused, which the frame sees as an interrupted request.
      }
    });
  } catch (const std::system_error&) {
    // The dropped sender shows as an interrupted request on the next frame.
  }
  return true;
}

TeamRequestPoll poll_team_request(TeamState& state) {
  if (!state.request_receiver) return {};
  auto received = state.request_receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return {TeamRequestPoll::Kind::running, {}};
  state.request_receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    return {TeamRequestPoll::Kind::interrupted, {}};
  }
  TeamReply reply = std::move(std::get<TeamReply>(received));
  if (reply.generation != state.request_generation) return {};
  return {TeamRequestPoll::Kind::replied, std::move(reply)};
}

}  // namespace tallyport::gui
