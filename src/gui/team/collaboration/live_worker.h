#pragma once

// The live sync worker: the job the GUI thread builds for one poll (sync URL, body, the graph
// query in the Relationships section), the thread that sends the sync and, when the graph could
// have changed, the graph request and answers with one `SyncReply`, and the fire-and-forget
// thread that tells the server a live session has ended.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "gui/frame.h"
#include "gui/team/collaboration/live_sync.h"
#include "gui/team/http/team_http.h"

namespace tallyport::gui {

inline constexpr std::string_view kSyncPath = "/api/collaboration/sync";
inline constexpr std::string_view kLeavePath = "/api/collaboration/leave";
inline constexpr std::string_view kGraphPath = "/api/graph";
inline constexpr std::string_view kGraphRefreshErrorText =
    "The relationship graph could not refresh. Retrying…";
inline constexpr std::string_view kSyncCanceledText = "Canceled";
inline constexpr std::string_view kSyncInitFailedText = "Could not initialize live collaboration.";
inline constexpr std::string_view kSyncInterruptedText =
    "Live connection interrupted. Retrying automatically…";
inline constexpr auto kSyncInterval = std::chrono::seconds(2);
inline constexpr auto kTypingWindow = std::chrono::seconds(4);

// Everything one sync thread needs, by value but for the stop flag.
struct SyncJob {
  std::string sync_url;
  std::string token;
  base::json::Value body;
  std::optional<std::string> scope_workflow_id;
  // Present only in the Relationships section.
  std::optional<std::string> graph_url;
  bool force_graph = false;
  std::optional<std::int64_t> graph_loaded_revision;
  std::int64_t graph_activity_cursor = 0;
  std::uint64_t generation = 0;
  std::uint64_t graph_generation = 0;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  TeamHttpSettings http;
  // The exchange; empty means `send_team_http`.
  TeamHttpExchange exchange;
};

// The sync request body of the current frame.
base::json::Value sync_request_body(const TeamState& state, Clock::time_point now);

// The graph query pairs, form-urlencoded: `workflow_id` (unless across workflows or none is
// open), `q` (the trimmed search) and `limit`.
std::string graph_query(const TeamState& state);

// The job of the next sync; an error (its message the refusal text) when a URL is refused.
base::Result<SyncJob> build_sync_job(const TeamState& state, Clock::time_point now);

// One poll: the sync, the graph when it could have changed, one reply through `reply`.
void live_collaboration_worker(const SyncJob& job, SyncChannel::Sender reply);

// Tells the server this session has left; the outcome is never looked at.
void leave_collaboration_worker(const std::string& leave_url, const std::string& token,
                                const std::string& session_id, const TeamHttpSettings& http,
                                const TeamHttpExchange& exchange);

}  // namespace tallyport::gui
