/*
 * Runs live collaboration from the frame loop. Each tick of `sync_live_collaboration` moves the
 * feed to the scope of the open section, takes a finished reply from the background worker,
 * applies it once the glyphs of its texts are drawn, and starts the next worker when one is due. A
 * new sync waits until neither `sync_receiver` nor `held_sync` is set. Ending the session or
 * changing scope raises the generation and sets the old stop flag, so replies that belong to an
 * earlier session or room are dropped instead of applied.
 */
#include "gui/team/collaboration/collaboration_state.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/uuid.h"
#include "gui/fonts.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/agents/agent_jobs_view.h"
#include "gui/team/agents/agents_view.h"
#include "gui/team/agents/worker_credentials.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_worker.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_state.h"
#include "server/api/access_token.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr std::string_view kAccessLostText =
    "This sign-in no longer has access to the team workbench. Reconnect using your existing team "
    "account.";
constexpr std::string_view kLiveInterruptedText = "Live update interrupted. Reconnecting…";
// Sync starts and arriving replies are checked only inside a frame, so every signed-in tick asks
// for another one, sooner while a reply or its glyphs are awaited.
constexpr auto kIdleRepaint = std::chrono::milliseconds(500);
constexpr auto kSyncingRepaint = std::chrono::milliseconds(150);

// Starts one detached worker; a worker that cannot be started leaves its work undone.
bool start_detached(const TeamServices& services, std::function<void()> work) {
  // On either failure `work` is destroyed on return together with all it captured; `start_sync`
  // relies on this to close its channel.
  if (!services.start_thread) return false;
  try {
    services.start_thread(std::move(work));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void start_sync(TeamState& state, Clock::time_point now) {
  CollaborationState& live = state.collaboration;
  auto job = build_sync_job(state, now);
  // `last_sync_started` is left alone here, so the sync remains due and the next tick tries again.
  if (!job) {
    live.feed.live_error = job.error().message();
    return;
  }
  auto [sender, receiver] = SyncChannel::make(state.services.waker);
  live.sync_receiver.emplace(std::move(receiver));
  // The interval counts from the start, not from the reply: a sync that outlasts `kSyncInterval`
  // is followed by the next one as soon as it is handled.
  live.last_sync_started = now;
  // A worker that cannot start drops its sender, which the next tick reads as an interrupted
  // update.
  start_detached(state.services,
                 [job = std::move(job).value(),
                  sent = std::make_shared<SyncChannel::Sender>(std::move(sender))]() mutable {
                   // The shared pointer lets the lambda be copied, as `std::function` requires,
                   // without copying the sender, which is handed to the worker here.
                   live_collaboration_worker(job, std::move(*sent));
                 });
}

// The identity's `user` after the answer: the server's own record of this member, else the
// role of this session's presence entry; a changed role or name invalidates the publication
// confirmation and is written into the saved sign-in.
void apply_identity(TeamState& state, const Value& answer) {
  if (!state.session.identity) return;
  server::api::TeamMember& user = state.session.identity->user;
  auto updated = updated_identity_user(user, answer, state.collaboration.feed.presence,
                                       state.collaboration.session_id);
  if (!updated) return;
  // Compared before the assignment below, because `user` refers to the stored identity and the old
  // values are gone afterwards.
  const bool same_role_and_name = updated->role == user.role && updated->name == user.name;
  user = std::move(*updated);
  if (same_role_and_name) return;
  state.publication.confirmed = false;
  state.review.verification_confirmed = false;
  if (auto account = current_account(state)) {
    // Read before the account is moved away. An account that is not remembered is updated in
    // memory without a call to `save_signins`.
    const bool remembered = account->remembered;
    upsert_saved_signin(state, std::move(*account));
    if (remembered) save_signins(state);
  }
}

}  // namespace

CollaborationState new_collaboration_state() {
  CollaborationState state;
  state.session_id = base::new_uuid();
  return state;
}

// The graph arrives with a sync reply, so clearing the start time makes the next tick eligible to
// fetch it. The raised generation lets `apply_graph_answer` tell this request from earlier ones.
void request_graph_refresh(CollaborationState& state) {
  state.graph.graph_generation += 1;
  state.graph.loading = true;
  state.last_sync_started.reset();
}

void show_indicator_relationships(TeamState& state, const std::string& indicator_id,
                                  const std::string& value) {
  GraphModel& graph = state.collaboration.graph;
  graph.search = value;
  graph.pending_focus = indicator_id;
  // This also makes `live_scope` choose the open workflow for the relationships section, so the
  // next tick moves a team-wide feed to it.
  graph.across_workflows = false;
  graph.fit_requested = true;
  request_graph_refresh(state.collaboration);
  open_team_section(state, TeamSection::relationships);
}

void end_live_session(TeamState& state, const std::string& server_url,
                      const std::string& access_token) {
  CollaborationState& live = state.collaboration;
  live.stop_flag->store(true);
  // The server is told only when the token has the right form and the URL is valid; the local
  // session ends in any case. The worker gets copies, since it can outlive the state replaced
  // below.
  if (server::api::has_access_token_form(access_token)) {
    if (auto url = validate_server_url(server_url, kLeavePath)) {
      start_detached(state.services,
                     [url = std::move(*url), token = access_token, session = live.session_id,
                      http = state.services.http, seam = state.services.live_exchange] {
                       leave_collaboration_worker(url, token, session, http, seam);
                     });
    }
  }
  // The count carries on across the fresh state: after generation 7 the new session has 8, so
  // anything stamped 7 no longer matches. Restarting it could make an old stamp valid again.
  const std::uint64_t generation = live.generation;
  live = new_collaboration_state();
  live.generation = generation + 1;
}

void switch_chat_room(TeamState& state, const std::optional<std::string>& scope_workflow_id) {
  CollaborationState& live = state.collaboration;
  // Called on every signed-in tick, so an unchanged scope must cost nothing and reset nothing.
  if (scope_workflow_id == live.feed.scope_workflow_id) return;
  live.stop_flag->store(true);
  // A new flag, not the old one cleared: a worker still holding the old flag must keep seeing it
  // set.
  live.stop_flag = std::make_shared<std::atomic<bool>>(false);
  // `sync_receiver` is kept on purpose of this count: the old worker's reply is still received,
  // fails the generation check, and only then can a sync for the new scope start. Room drafts are
  // not touched either, so unsent text survives the switch.
  live.generation += 1;
  reset_live_scope(live.feed, scope_workflow_id);
  live.agent_requests_open = false;
  live.context_window_open = false;
  live.draft_editor_id = 0;
  live.last_sync_started.reset();
  live.last_keystroke.reset();
}

std::optional<std::string> live_scope(const TeamState& state) {
  const TeamSection section = state.current_section;
  const CollaborationState& live = state.collaboration;
  // The last condition keeps an empty workflow id from being returned as a scope.
  const bool team_wide = (section == TeamSection::messages && live.team_room_selected) ||
                         section == TeamSection::live_activity ||
                         (section == TeamSection::relationships && live.graph.across_workflows) ||
                         (section == TeamSection::audit_history && state.feeds.audit_all_team) ||
                         state.workflow.id.empty();
  if (team_wide) return std::nullopt;
  return state.workflow.id;
}

std::uint64_t want_sync_glyphs(const SyncReply& reply) {
  if (const auto* failed = std::get_if<SyncFailed>(&reply.outcome)) {
    return want_glyphs(live_failure_text(failed->failure));
  }
  const Synced& synced = std::get<Synced>(reply.outcome);
  std::uint64_t generation = want_answer_glyphs(synced.answer);
  if (synced.graph) {
    const std::uint64_t graph =
        std::holds_alternative<Value>(*synced.graph)
            ? want_answer_glyphs(std::get<Value>(*synced.graph))
            : want_glyphs(live_failure_text(std::get<TeamFailure>(*synced.graph)));
    // The reply is ready only when its last glyphs are, so the higher generation counts: 4 for the
    // answer and 6 for the graph gives 6.
    generation = std::max(generation, graph);
  }
  return generation;
}

void apply_sync_reply(TeamState& state, SyncReply reply, Clock::time_point now) {
  CollaborationState& live = state.collaboration;
  if (auto* failed = std::get_if<SyncFailed>(&reply.outcome)) {
    // A refused sign-in ends the session. The status text is set after the reset so that the reset
    // cannot overwrite it, and nothing else of the reply is applied.
    if (failed->failure.unauthorized() || failed->failure.forbidden()) {
      reset_team_session(state, SessionEnd::refused);
      state.status_text = std::string(kAccessLostText);
      return;
    }
    live.feed.live_error = live_failure_text(failed->failure);
    return;
  }
  Synced& synced = std::get<Synced>(reply.outcome);
  const Value& answer = synced.answer;
  const SyncApplied applied =
      apply_sync_answer(live.feed, answer, state.agents.agent_catalog_revision, now);
  if (applied.reload_workflows) state.workflow.refresh_list = true;
  if (applied.agent_catalog_revision) {
    state.agents.agent_catalog_revision = applied.agent_catalog_revision;
    state.agents.agents_reload_pending = true;
  }
  // Must follow `apply_sync_answer`, because the role may be taken from the presence list in the
  // feed.
  apply_identity(state, answer);
  if (const std::optional<std::int64_t> newer =
          newer_workflow_revision(answer, state.workflow.id, state.workflow.detail.revision)) {
    note_newer_revision(state, *newer);
  }
  // The graph can fail while the rest of the sync succeeds, so its result is passed on either way.
  // It comes after the feed because it uses the feed's `after_activity`.
  if (synced.graph) {
    apply_graph_answer(live.graph, reply.graph_generation, std::move(*synced.graph),
                       live.feed.after_activity);
  }
  // More is waiting on the server, so the next batch is fetched without waiting out the interval.
  if (applied.has_more) live.last_sync_started.reset();
}

void sync_live_collaboration(TeamState& state, Frame& frame) {
  const Clock::time_point now = frame.now();
  CollaborationState& live = state.collaboration;
  // Done first, so that a reply for the scope just left fails the generation checks below in this
  // same tick.
  if (state.signed_in()) switch_chat_room(state, live_scope(state));

  if (live.held_sync) {
    if (!state.signed_in() || live.held_sync->generation != live.generation) {
      live.held_sync.reset();
    } else if (glyphs_drawn(live.held_glyphs)) {
      // Moved out before it is applied, since applying may end the session and with it the state
      // that holds the reply.
      SyncReply held = std::move(*live.held_sync);
      live.held_sync.reset();
      apply_sync_reply(state, std::move(held), now);
      frame.request_repaint_after(std::chrono::milliseconds(0));
    }
  } else if (live.sync_receiver) {
    auto received = live.sync_receiver->try_receive();
    if (std::holds_alternative<Disconnected>(received)) {
      live.sync_receiver.reset();
      if (state.signed_in()) live.feed.live_error = std::string(kLiveInterruptedText);
    } else if (auto* reply = std::get_if<SyncReply>(&received)) {
      SyncReply taken = std::move(*reply);
      // One worker delivers one reply, so the channel is finished even if the reply is then
      // dropped as outdated.
      live.sync_receiver.reset();
      if (state.signed_in() && taken.generation == live.generation) {
        // Applied once the atlas drawn has its texts' glyphs (built on the font worker).
        const std::uint64_t glyphs = want_sync_glyphs(taken);
        if (glyphs_drawn(glyphs)) {
          apply_sync_reply(state, std::move(taken), now);
          frame.request_repaint_after(std::chrono::milliseconds(0));
        } else {
          live.held_sync = std::move(taken);
          live.held_glyphs = glyphs;
        }
      }
    }
  }

  // Checked again because the reply just applied may have ended the session.
  if (!state.signed_in()) return;
  CollaborationState& current = state.collaboration;
  frame.request_repaint_after(current.sync_receiver || current.held_sync ? kSyncingRepaint
                                                                         : kIdleRepaint);
  if (!current.sync_receiver && !current.held_sync &&
      (!current.last_sync_started || now - *current.last_sync_started >= kSyncInterval)) {
    start_sync(state, now);
  }
}

}  // namespace tallyport::gui
