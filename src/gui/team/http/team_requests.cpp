/*
 * Starts a team request on a worker and hands its one reply back to the frame that polls for it.
 * team_request makes a job from the state and the request, start_team_request opens the channel
 * and launches the work, and poll_team_request collects the result later. The receiver in the
 * state marks a request as in flight, and the generation stamped on it tells whether the reply
 * still belongs to the current session.
 */
#include "gui/team/http/team_requests.h"

#include <system_error>
#include <utility>

#include "gui/team/http/team_http.h"

namespace tallyport::gui {

bool start_team_request(TeamState& state, const std::function<void(std::function<void()>)>& start,
                        const std::shared_ptr<Waker>& waker, TeamRequest request,
                        TeamExchange exchange) {
  if (!state.idle()) return false;
  auto [sender, receiver] = TeamChannel::make(waker);
  // Stored before the work starts, so the request counts as in flight even if no worker can run
  // it; the next poll then finds the channel disconnected and clears it.
  state.requests.receiver.emplace(std::move(receiver));
  if (!start) return true;  // the dropped sender reads as an interrupted request
  try {
    start([request = std::move(request), generation = state.requests.generation,
           exchange = std::move(exchange),
           sent = std::make_shared<TeamChannel::Sender>(std::move(sender))]() mutable {
      try {
        sent->send(TeamReply{std::move(request), generation, exchange()});
      } catch (...) {
        // The sender goes unused, which the frame sees as an interrupted request.
      }
    });
  } catch (const std::system_error&) {
    // The dropped sender shows as an interrupted request on the next frame.
  }
  return true;
}

bool start_team_request(TeamState& state, BackgroundThreads& threads,
                        const std::shared_ptr<Waker>& waker, TeamRequest request,
                        TeamExchange exchange) {
  return start_team_request(
      state, [&threads](std::function<void()> work) { threads.spawn(std::move(work)); }, waker,
      std::move(request), std::move(exchange));
}

TeamRequestPoll poll_team_request(TeamState& state) {
  if (!state.requests.receiver) return {};
  auto received = state.requests.receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return {TeamRequestPoll::Kind::running, {}};
  // Cleared for a reply and for a lost worker alike, and before the generation check, so a dropped
  // reply also makes room for the next request.
  state.requests.receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    return {TeamRequestPoll::Kind::interrupted, {}};
  }
  TeamReply reply = std::move(std::get<TeamReply>(received));
  // A reply stamped 3 while the state is at 4 is dropped and reads as idle.
  if (reply.generation != state.requests.generation) return {};
  return {TeamRequestPoll::Kind::replied, std::move(reply)};
}

TeamCall team_call(const TeamRequest& request) {
  return std::visit([](const auto& r) { return r.call(); }, request);
}

void team_request(TeamState& state, TeamRequest request) {
  if (!state.idle()) return;
  TeamCall call = team_call(request);
  auto url = validate_server_url(state.session.server_url, call.path);
  if (!url) {
    state.status_text = url.error().message();
    return;
  }
  // The job holds its own copies, so the worker does not read the state, which may change while
  // the request runs.
  TeamRequestJob job;
  job.request = request;
  job.generation = state.requests.generation;
  job.method = std::move(call.method);
  job.url = std::move(*url);
  job.token = state.session.access_token;
  job.body = std::move(call.body);
  job.download_to = std::move(call.download_to);
  job.http = state.services.http;
  TeamRequestExchange perform =
      state.services.exchange ? state.services.exchange : perform_team_request;
  const bool follow_up = state.requests.starting_follow_ups;
  // A follow-up leaves the status text of the action before it in place, and replaces it only when
  // it is the plain "Ready".
  if (!follow_up || state.status_text == kReadyText) state.status_text = std::string(kWorkingText);
  start_team_request(state, state.services.run_request, state.services.waker, std::move(request),
                     [job = std::move(job), perform = std::move(perform)] { return perform(job); });
  state.requests.in_flight_follow_up = follow_up;
}

}  // namespace tallyport::gui
