// The desktop team client's readers of what a team server answers, whatever the bytes: a
// refused request's body (status, code, message, revision) and the one text shown for it, a
// collaboration answer read whole, a sync answer applied twice to the live feed (its merges,
// cursors and caps), the chat's lists read by their readers, the member record and the open
// workflow's revision read from it, an agent job, agent save and worker token reset answer, a
// graph answer with its layout and node index, a workflow detail's head (its gate's blocker
// groups and its sources), and a workflow detail installed for the shared review (its row index
// and visible rows). The status is taken from the input's
// length, so every seed meets several.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"
#include "base/json/reader.h"
#include "fuzz_check.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/collaboration/graph_model.h"
#include "gui/team/collaboration/live_feed.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_failure.h"
#include "gui/team/review/review_view.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_state.h"
#include "server/api/chat_answers.h"

namespace {

namespace gui = tallyport::gui;
using tallyport::base::json::Value;

// Ascending ids of messages or events, at most `cap` of them.
template <typename Record>
bool ordered_within(const std::vector<Record>& records, std::size_t cap) {
  if (records.size() > cap) return false;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].id <= records[i - 1].id) return false;
  }
  return true;
}

// The agent jobs' order: a job without an integer id sorts as 0 and is kept.
bool sorted_within(const std::vector<tallyport::server::api::AgentJob>& jobs, std::size_t cap) {
  if (jobs.size() > cap) return false;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::int64_t id = jobs[i].id.value_or(0);
    if (i > 0 && id < last) return false;
    last = id;
  }
  return true;
}

void refusal(long status, std::string_view body) {
  const gui::TeamFailure failure = gui::TeamFailure::refused(status, body);
  TP_FUZZ_CHECK(failure.status == status && failure.answered(), "a refusal keeps its status");
  std::string_view phrase = tallyport::base::http::reason_phrase(status);
  if (phrase.empty()) phrase = "<unknown status code>";
  TP_FUZZ_CHECK(
      gui::team_failure_text(failure) ==
          fmt::format("HTTP {} {}: [{}] {}", status, phrase, failure.code, failure.message),
      "a refusal is shown as its status, its reason phrase, code and message");
  TP_FUZZ_CHECK(!failure.message.empty(), "a refusal always says something");
}

// The chat's readers take the same records from an answer they may take texts out of.
void chat_lists(const Value& answer) {
  namespace api = tallyport::server::api;
  const api::SyncChat chat = api::read_sync_chat(answer);
  TP_FUZZ_CHECK(api::read_chat_messages(Value(answer)) == chat.messages,
                "messages read alike whether their texts are copied or moved");
  TP_FUZZ_CHECK(api::read_answer_message(Value(answer)) == api::read_answer_message(answer),
                "an answer's message reads alike whether its texts are copied or moved");
  const api::ChatHistoryPage page = api::read_chat_history_page(Value(answer));
  TP_FUZZ_CHECK(page.messages == chat.messages, "a history page holds the messages that read");
}

void live_feed(const Value& answer, Value graph_answer) {
  gui::LiveFeed feed;
  const gui::Clock::time_point now{};
  for (int round = 0; round < 2; ++round) {
    const std::int64_t activity = feed.after_activity;
    const std::int64_t message = feed.after_message;
    const std::int64_t edit = feed.after_edit;
    (void)gui::apply_sync_answer(feed, answer, std::nullopt, now);
    TP_FUZZ_CHECK(feed.after_activity >= activity && feed.after_message >= message &&
                      feed.after_edit >= edit && feed.after_activity >= 0,
                  "the sync cursors only grow");
    TP_FUZZ_CHECK(ordered_within(feed.activity, gui::kActivityLimit) &&
                      ordered_within(feed.messages, gui::kMessageLimit) &&
                      sorted_within(feed.agent_jobs, gui::kAgentJobLimit),
                  "the live lists stay in id order within their caps");
    TP_FUZZ_CHECK(feed.presence.size() <= gui::kPresenceLimit, "presence stays within its cap");
  }
  static const tallyport::server::api::TeamMember kNoUser;
  (void)gui::updated_identity_user(kNoUser, answer, feed.presence, "session");
  (void)gui::newer_workflow_revision(
      answer, "wf", tallyport::server::api::read_workflow_detail_head(answer).revision);
  (void)tallyport::server::api::read_agent_list(answer);
  chat_lists(answer);
  (void)tallyport::server::api::read_agent_saved(answer);
  (void)tallyport::server::api::read_worker_token_reset(answer);
  gui::upsert_agent_job(feed.agent_jobs, tallyport::server::api::read_agent_job_answer(answer));
  if (auto sent = tallyport::server::api::read_sent_agent_job(answer)) {
    gui::upsert_agent_job(feed.agent_jobs, std::move(*sent));
  }
  TP_FUZZ_CHECK(sorted_within(feed.agent_jobs, gui::kAgentJobLimit),
                "a single job joins the jobs in order within their cap");
  (void)gui::graph_needs_refresh(answer, std::string("wf"), false, 3, 0);

  gui::GraphModel graph;
  gui::apply_graph_answer(graph, graph.graph_generation, std::move(graph_answer), 0);
  TP_FUZZ_CHECK(graph.document.nodes.size() <= gui::kGraphNodeLimit &&
                    graph.document.edges.size() <= gui::kGraphEdgeLimit,
                "a graph stays within its limits");
  const gui::GraphDocumentIndex& index = gui::graph_document_index(graph);
  for (const gui::GraphDocumentIndex::Ends& ends : index.edge_ends) {
    TP_FUZZ_CHECK(
        ends.source == gui::GraphDocumentIndex::kNone || ends.source < graph.document.nodes.size(),
        "an edge's end is a node or none");
  }
  TP_FUZZ_CHECK(graph.positions.size() <= graph.document.nodes.size(), "a position per node");
  TP_FUZZ_CHECK(graph.node_facts.size() == graph.document.nodes.size() &&
                    graph.evidence_lines.size() == graph.document.edges.size(),
                "the facts of every node and edge of the graph held");
}

// The head of a workflow detail: never unreadable; its blocker groups one per code, in byte
// order of the codes, counting every blocker once; a source per element of `config.sources`.
void detail_head(const Value& detail) {
  const tallyport::server::api::WorkflowDetailHead head =
      tallyport::server::api::read_workflow_detail_head(detail);
  TP_FUZZ_CHECK(head.present == !detail.is_null(), "a detail is present unless null");
  std::size_t counted = 0;
  const auto& groups = head.gate.blocker_groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    TP_FUZZ_CHECK(groups[i].count > 0, "a blocker group holds a blocker");
    TP_FUZZ_CHECK(i == 0 || groups[i - 1].code < groups[i].code, "blocker codes ascend");
    counted += groups[i].count;
  }
  const auto member = [](const Value* record, std::string_view key) -> const Value* {
    return record != nullptr && record->is_object() ? record->find(key) : nullptr;
  };
  const Value* blockers = member(member(&detail, "gate"), "blockers");
  TP_FUZZ_CHECK(
      counted == (blockers != nullptr && blockers->is_array() ? blockers->as_array().size() : 0),
      "every blocker is counted once");
  const Value* sources = member(member(&detail, "config"), "sources");
  TP_FUZZ_CHECK(head.sources.size() ==
                    (sources != nullptr && sources->is_array() ? sources->as_array().size() : 0),
                "a source per configured source");
}

void review(Value detail) {
  gui::TeamState state;
  gui::apply_workflow_detail(state, std::move(detail), false);
  const gui::DetailRowIndex& index = state.review.index;
  const tallyport::server::api::WorkflowRunReview& run = state.workflow.run_review;
  const std::size_t count = run.indicators.size();
  TP_FUZZ_CHECK(index.rows.size() <= count && index.lowered_values.size() == count &&
                    index.pending.size() == count,
                "the row index has one entry a row");
  for (const auto& [id, position] : index.rows) {
    TP_FUZZ_CHECK(position < count && run.indicators[position].id == id,
                  "an indexed id names its row");
  }
  state.review.pending_only = false;
  state.review.search = "a";
  gui::refresh_review_rows(state);
  for (const std::size_t position : state.review.visible_rows) {
    TP_FUZZ_CHECK(position < count, "a visible row is a row");
  }
  // A run is copied whole exactly when each of its indicators is complete.
  const auto whole = run.whole_run();
  for (std::size_t at = 0; at < count; ++at) {
    if (!run.complete_indicator(at)) {
      TP_FUZZ_CHECK(!whole, "a run with an incomplete indicator is not copied");
    }
  }
  if (whole) {
    TP_FUZZ_CHECK(whole->review.indicators.size() == count, "a copied run keeps every indicator");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const long status = 400 + static_cast<long>(size % 200);
  refusal(status, body);
  const auto read = gui::read_collaboration_response(200, body);
  auto parsed = tallyport::base::json::parse_json_value(body);
  TP_FUZZ_CHECK(
      std::holds_alternative<Value>(read) == (parsed && size <= gui::kCollaborationResponseLimit),
      "a collaboration answer reads exactly when it is JSON within the limit");
  if (!parsed) return 0;
  live_feed(*parsed, *parsed);
  detail_head(*parsed);
  review(std::move(*parsed));
  return 0;
}
