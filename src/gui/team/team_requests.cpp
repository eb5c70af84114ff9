/*
 * Turns a request into one job for a worker and lets a later frame collect its single reply. The
 * path builders at the end go through `team_request`, which checks the URL, copies what the job
 * needs out of the state and hands it to `start_team_request`. That stores the receiving end of a
 * fresh channel in the state, which is then busy until `poll_team_request` finds a reply or a
 * disconnect and clears it. The generation copied into the job ties a reply to the session that
 * asked for it.
 */
#include "gui/team/team_requests.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "gui/team/team_http.h"

namespace tallyport::gui {

bool start_team_request(TeamState& state, const std::function<void(std::function<void()>)>& start,
                        const std::shared_ptr<Waker>& waker, std::string kind,
                        TeamExchange exchange) {
  if (!state.idle()) return false;
  auto [sender, receiver] = TeamChannel::make(waker);
  // Stored before the work starts, so that a start that fails still leaves a receiver for the poll
  // to find disconnected.
  state.request_receiver.emplace(std::move(receiver));
  if (!start) return true;  // the dropped sender reads as an interrupted request
  try {
    // A std::function needs a copyable callable, hence the shared pointer around the sender. The
    // generation is copied here, on the calling thread, so a later session reset does not change
    // what the reply carries.
    start([kind = std::move(kind), generation = state.request_generation,
           exchange = std::move(exchange),
           sent = std::make_shared<TeamChannel::Sender>(std::move(sender))]() mutable {
      try {
        // `kind` is moved out, so the closure is good for one run.
        sent->send(TeamReply{std::move(kind), generation, exchange()});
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
                        const std::shared_ptr<Waker>& waker, std::string kind,
                        TeamExchange exchange) {
  // `threads` is captured by reference, which is enough because `start` is called before this
  // returns.
  return start_team_request(
      state, [&threads](std::function<void()> work) { threads.spawn(std::move(work)); }, waker,
      std::move(kind), std::move(exchange));
}

TeamRequestPoll poll_team_request(TeamState& state) {
  if (!state.request_receiver) return {};
  auto received = state.request_receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return {TeamRequestPoll::Kind::running, {}};
  // Dropped before the reply is looked at, so an interrupted or outdated request also frees the
  // state for the next one.
  state.request_receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    return {TeamRequestPoll::Kind::interrupted, {}};
  }
  TeamReply reply = std::move(std::get<TeamReply>(received));
  // A reply stamped 4 that arrives when the state is at 5 is reported as idle, so nothing of it is
  // applied.
  if (reply.generation != state.request_generation) return {};
  return {TeamRequestPoll::Kind::replied, std::move(reply)};
}

void team_request(TeamState& state, std::string kind, std::string method, std::string_view path,
                  std::optional<base::json::Value> body,
                  std::optional<std::filesystem::path> download_to) {
  // Comes before any change of the status line, so a request that is dropped leaves the running
  // one's text alone.
  if (!state.idle()) return;
  auto url = validate_server_url(state.server_url, path);
  if (!url) {
    state.status_text = url.error().message();
    return;
  }
  TeamRequestJob job;
  // Copied, because `kind` itself is moved into the reply's closure below.
  job.kind = kind;
  job.generation = state.request_generation;
  job.method = std::move(method);
  job.url = std::move(*url);
  job.token = state.access_token;
  job.body = std::move(body);
  job.download_to = std::move(download_to);
  job.http = state.services.http;
  TeamRequestExchange perform =
      state.services.exchange ? state.services.exchange : perform_team_request;
  state.status_text = "Working…";
  start_team_request(state, state.services.run_request, state.services.waker, std::move(kind),
                     [job = std::move(job), perform = std::move(perform)] { return perform(job); });
}

std::string current_workflow_path(const TeamState& state) {
  return "/api/workflows/" + encode_path_id(state.current_workflow_id);
}

void request_workflow_detail(TeamState& state) {
  if (state.current_workflow_id.empty()) return;
  team_request(state, "detail", "GET", current_workflow_path(state));
}

void request_members(TeamState& state) { team_request(state, "members", "GET", "/api/users"); }

void request_releases(TeamState& state) {
  if (state.current_workflow_id.empty()) return;
  team_request(state, "releases", "GET", current_workflow_path(state) + "/releases");
}

void request_audit(TeamState& state, bool more) {
  // With `audit_next_after` at 250, `more` gives "/audit?after=250&limit=100"; a fresh load starts
  // again from 0.
  const std::int64_t cursor = more ? state.audit_next_after : 0;
  const std::string suffix = fmt::format("/audit?after={}&limit=100", cursor);
  const std::string path = !state.current_workflow_id.empty() && !state.audit_all_team
                               ? current_workflow_path(state) + suffix
                               : "/api" + suffix;
  team_request(state, more ? "audit_more" : "audit", "GET", path);
}

void request_intel(TeamState& state) {
  if (state.current_workflow_id.empty()) return;
  team_request(state, "intel", "GET", current_workflow_path(state) + "/enrichment");
}

void request_agents(TeamState& state) { team_request(state, "agents", "GET", "/api/agents"); }

void post_workflow_action(TeamState& state, std::string kind, std::string_view suffix,
                          base::json::Value body) {
  team_request(state, std::move(kind), "POST", current_workflow_path(state) + std::string(suffix),
               std::move(body));
}

}  // namespace tallyport::gui
