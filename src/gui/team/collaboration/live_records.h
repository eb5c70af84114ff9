#pragma once

// The record rules of the live collaboration feed: how the chat messages and activity events of
// sync answers are merged by id and bounded, how a collaboration answer is read, and when the
// relationship graph must be fetched again (read from the sync answer itself, tolerating
// missing keys).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "gui/team/http/team_failure.h"
#include "server/api/chat_answers.h"
#include "server/api/live_answers.h"

namespace tallyport::gui {

// The largest collaboration answer the desktop reads (8 MiB).
inline constexpr std::uint64_t kCollaborationResponseLimit = 8388608;

inline constexpr std::string_view kCollaborationTooLargeText =
    "The server's collaboration response exceeds the desktop limit.";
inline constexpr std::string_view kCollaborationUnreadableText =
    "Could not read the collaboration response.";

// A JSON integer that fits a signed 64-bit value; none for anything else (fractions too).
std::optional<std::int64_t> json_integer(const base::json::Value* value);
// The record's integer `id`; none when the record is not an object or its id is not one.
std::optional<std::int64_t> record_integer_id(const base::json::Value& record);

// Merges `incoming` into `list` by id: a later record replaces an earlier one of the same id,
// the result is in ascending id order with at most `cap` of the highest ids. True when records
// were skipped to keep the cap.
bool merge_messages(std::vector<server::api::ChatMessage>& list,
                    std::vector<server::api::ChatMessage> incoming, std::size_t cap);
// The same merge of activity events.
void merge_activity(std::vector<server::api::ActivityEvent>& list,
                    std::vector<server::api::ActivityEvent> incoming, std::size_t cap);
// Replaces every message of `list` that has the id of `message` by it.
void replace_message(std::vector<server::api::ChatMessage>& list,
                     const server::api::ChatMessage& message);

// Reads one collaboration answer whose body arrived whole: the JSON value, or the failure with
// the answer's status (an unreadable body too, so that a refused sign-in is told apart by it).
std::variant<base::json::Value, TeamFailure> read_collaboration_response(long status,
                                                                         std::string_view body);

// Whether the graph must be fetched after this sync answer.
bool graph_needs_refresh(const base::json::Value& answer,
                         const std::optional<std::string>& scope_workflow_id, bool force_graph,
                         std::optional<std::int64_t> graph_loaded_revision,
                         std::int64_t graph_activity_cursor);

}  // namespace tallyport::gui
