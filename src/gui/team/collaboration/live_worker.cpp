/*
 * Carries out one poll of live collaboration. `build_sync_job` copies what the poll needs out of
 * the team state, and `live_collaboration_worker` posts the sync body, reads the answer, may
 * follow it with a graph request, and sends one `SyncReply` whichever way it ends. Both
 * generations travel unchanged from the state through the job into the reply, so a receiver can
 * tell which state a reply belongs to. The stop flag is shared through a pointer, so raising it
 * reaches a job that is already running. A separate worker posts the end of a session and drops
 * the result.
 */
#include "gui/team/collaboration/live_worker.h"

#include <fmt/format.h>

#include <utility>

#include "base/json/writer.h"
#include "base/text.h"
#include "base/url.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// A set `seam` stands in for the real sender; sync, graph and leave requests all pass through
// here, so it replaces the three alike.
base::Result<base::http::Response, base::http::Failure> exchange(const TeamHttpExchange& seam,
                                                                 const TeamHttpRequest& request,
                                                                 const TeamClientSettings& client,
                                                                 const TeamHttpSettings& settings) {
  if (seam) return seam(request, client, settings);
  return send_team_http(request, client, settings);
}

// A collaboration request: bodies read to one byte past the limit, and a declared length above
// it refused before the body is read.
TeamHttpRequest collaboration_request(std::string method, std::string url, std::string token) {
  TeamHttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.token = std::move(token);
  // The spare byte leaves room to tell a body over the limit from one that exactly fills it;
  // `read_collaboration_response` makes that test.
  request.max_body_bytes = kCollaborationResponseLimit + 1;
  request.check_head = [](const base::http::ResponseHead& head) -> base::Status {
    // An answer that declares no length passes this check and is left to the limits on the body.
    if (head.content_length && *head.content_length > kCollaborationResponseLimit) {
      return base::Error(std::string(kCollaborationTooLargeText));
    }
    return {};
  };
  return request;
}

// A refused head can be reported as too large because the length test in `collaboration_request`
// is the only head check these requests carry. Adding another check there would need a new
// distinction here.
bool is_size_failure(const base::http::Failure& failure) {
  return failure.kind == base::http::FailureKind::too_large ||
         failure.kind == base::http::FailureKind::refused_head;
}

// A job without a flag counts as not stopped.
bool stopped(const SyncJob& job) { return job.stop_flag && job.stop_flag->load(); }

Value text_or_null(const std::string& text) { return text.empty() ? Value() : Value(text); }

// The `indicator_id` of the selected graph node, when it has one.
std::string selected_node_indicator(const GraphModel& graph) {
  // The first node with the selected id decides, even when it has no indicator. A selection that
  // is not in the document gives the empty text, which the request body sends as null.
  for (const auto& node : graph.document.nodes) {
    if (node.id == graph.selected_node) return node.indicator_id.value_or(std::string());
  }
  return {};
}

}  // namespace

Value sync_request_body(const TeamState& state, Clock::time_point now) {
  const CollaborationState& live = state.collaboration;
  const LiveFeed& feed = live.feed;
  const TeamSection section = state.current_section;
  const bool chat = section == TeamSection::messages;

  std::string view = "overview";
  if (chat) {
    view = "chat";
  } else if (section == TeamSection::relationships) {
    view = "graph";
  } else if (section == TeamSection::investigations) {
    view = "review";
  }

  // Stays null without a workflow scope and in the chat section. The graph section reports the
  // selected node's indicator, the other sections the focused review item.
  Value selected_ioc;
  if (feed.scope_workflow_id) {
    if (section == TeamSection::relationships) {
      selected_ioc = text_or_null(selected_node_indicator(live.graph));
    } else if (!chat) {
      selected_ioc = text_or_null(state.review.focused_id);
    }
  }

  // Messages are reported as read only while the chat follows the newest ones. With a history page
  // or a snapshot set, `read_up_to` goes out as null, while `after_message` is still sent as the
  // cursor.
  const bool reading_latest =
      chat && feed.follow_latest && !feed.history_page && !feed.message_snapshot;
  // A keystroke 3.9 seconds old still counts as typing; one exactly 4 seconds old does not.
  const bool typing = chat && live.last_keystroke && now - *live.last_keystroke < kTypingWindow;

  Value body = Value::Object{};
  body.set("session_id", live.session_id);
  body.set("workflow_id", feed.scope_workflow_id ? Value(*feed.scope_workflow_id) : Value());
  body.set("view", view);
  body.set("selected_ioc", std::move(selected_ioc));
  body.set("after_activity", Value::integer(feed.after_activity));
  body.set("after_message", Value::integer(feed.after_message));
  body.set("after_edit", Value::integer(feed.after_edit));
  body.set("read_up_to", reading_latest ? Value::integer(feed.after_message) : Value());
  body.set("typing", typing);
  return body;
}

// For workflow `w1`, the search text " a b " and a limit of 200 the result is
// `workflow_id=w1&q=a+b&limit=200`. An empty search still sends `q=`.
std::string graph_query(const TeamState& state) {
  const GraphModel& graph = state.collaboration.graph;
  std::string query;
  if (!graph.across_workflows && !state.workflow.id.empty()) {
    query = "workflow_id=" + base::form_urlencode(state.workflow.id) + "&";
  }
  query += "q=" + base::form_urlencode(base::trim(graph.search));
  query += fmt::format("&limit={}", graph.node_limit);
  return query;
}

base::Result<SyncJob> build_sync_job(const TeamState& state, Clock::time_point now) {
  const CollaborationState& live = state.collaboration;
  SyncJob job;
  TP_TRY_ASSIGN(job.sync_url, validate_server_url(state.session.server_url, kSyncPath));
  // Elsewhere `graph_url` stays empty, which keeps the worker from requesting a graph whatever the
  // sync answer holds.
  if (state.current_section == TeamSection::relationships) {
    TP_TRY_ASSIGN(job.graph_url,
                  validate_server_url(state.session.server_url,
                                      fmt::format("{}?{}", kGraphPath, graph_query(state))));
  }
  job.token = state.session.access_token;
  job.body = sync_request_body(state, now);
  job.scope_workflow_id = live.feed.scope_workflow_id;
  // After a graph still loading, a graph error, no successful sync so far or a live error, the
  // revision and cursor could match although the graph shown is not up to date, so the fetch is
  // forced.
  job.force_graph = live.graph.loading || !live.graph.graph_error.empty() ||
                    !live.feed.last_sync_succeeded || !live.feed.live_error.empty();
  job.graph_loaded_revision = live.graph.graph_loaded_revision;
  job.graph_activity_cursor = live.graph.graph_activity_cursor;
  job.generation = live.generation;
  job.graph_generation = live.graph.graph_generation;
  job.stop_flag = live.stop_flag;
  job.http = state.services.http;
  job.exchange = state.services.live_exchange;
  return job;
}

void live_collaboration_worker(const SyncJob& job, SyncChannel::Sender reply) {
  SyncReply out;
  out.generation = job.generation;
  out.graph_generation = job.graph_generation;
  // Moves `out` away with the reply, so a caller must return right after it; a second send would
  // carry a moved-from reply.
  auto fail = [&](TeamFailure failure) {
    out.outcome = SyncFailed{std::move(failure)};
    reply.send(std::move(out));
  };
  auto fail_with = [&](std::string_view text) {
    fail(TeamFailure::without_answer(std::string(text)));
  };
  // The flag is read here and again after the sync answer, not during a request, so a stop takes
  // effect at one of these two points.
  if (stopped(job)) return fail_with(kSyncCanceledText);

  TeamHttpRequest request = collaboration_request("POST", job.sync_url, job.token);
  request.json_body = base::json::to_compact(job.body);
  auto sent = exchange(job.exchange, request, kLiveSyncClient, job.http);
  if (!sent) {
    if (is_size_failure(sent.error())) return fail_with(kCollaborationTooLargeText);
    // Only this kind is reported as a failed start; the remaining kinds are shown as an
    // interrupted connection.
    if (sent.error().kind == base::http::FailureKind::request)
      return fail_with(kSyncInitFailedText);
    return fail_with(kSyncInterruptedText);
  }
  auto read = read_collaboration_response(sent->status, sent->body);
  if (auto* failure = std::get_if<TeamFailure>(&read)) return fail(std::move(*failure));
  // A stop raised while the sync was under way discards its answer and saves the graph request.
  if (stopped(job)) return fail_with(kSyncCanceledText);

  Synced synced;
  synced.answer = std::move(std::get<Value>(read));
  if (job.graph_url && graph_needs_refresh(synced.answer, job.scope_workflow_id, job.force_graph,
                                           job.graph_loaded_revision, job.graph_activity_cursor)) {
    auto graph = exchange(job.exchange, collaboration_request("GET", *job.graph_url, job.token),
                          kLiveSyncClient, job.http);
    // A failed graph fetch does not fail the poll: the sync answer is still delivered, with the
    // graph's failure beside it.
    if (!graph) {
      synced.graph = TeamFailure::without_answer(std::string(
          is_size_failure(graph.error()) ? kCollaborationTooLargeText : kGraphRefreshErrorText));
    } else {
      synced.graph = read_collaboration_response(graph->status, graph->body);
    }
  }
  out.outcome = std::move(synced);
  reply.send(std::move(out));
}

void leave_collaboration_worker(const std::string& leave_url, const std::string& token,
                                const std::string& session_id, const TeamHttpSettings& http,
                                const TeamHttpExchange& seam) {
  TeamHttpRequest request;
  request.method = "POST";
  request.url = leave_url;
  request.token = token;
  Value body = Value::Object{};
  body.set("session_id", session_id);
  request.json_body = base::json::to_compact(body);
  // There is no spare byte and no head check here, unlike in `collaboration_request`, because the
  // answer is discarded and its size need not be told apart.
  request.max_body_bytes = kCollaborationResponseLimit;
  (void)exchange(seam, request, kLeaveClient, http);
}

}  // namespace tallyport::gui
