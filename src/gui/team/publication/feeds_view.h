#pragma once

// "Feeds & releases" (the publication status, the five feed formats with their download and
// URL, how to connect a consumer, and the release history with its bundles) and "Audit
// history" (the server's events page by page, each with its details as JSON).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

struct FeedFormat {
  std::string_view format;  // the feed path's last segment
  std::string_view label;
  std::string_view file_name;
  std::string_view extension;
  std::string_view description;
};
// In display order.
extern const FeedFormat kFeedFormats[5];

// The feed URL of `format` for the current workflow, none when the server URL is refused.
std::optional<std::string> feed_url(const TeamState& state, std::string_view format);

struct FeedsInput {
  bool refresh = false;
  std::optional<std::size_t> download_feed;  // index into kFeedFormats
  std::optional<std::size_t> copy_url;
  bool manage_feed_readers = false;
  std::optional<std::string> download_release;  // release id
};
FeedsInput feeds_releases_view(const TeamState& state, const Fonts& fonts, float scale, bool idle);

struct FeedsEffects {
  FileDialogs& dialogs;
  std::function<void(const std::string&)> set_clipboard;
};
void apply_feeds_input(TeamState& state, const FeedsInput& input, const FeedsEffects& effects);

struct AuditInput {
  bool workflow_scope = false;
  bool refresh = false;
  bool team_scope = false;
  bool more = false;
};
AuditInput audit_view(const FeedsState& feeds, const Fonts& fonts, float scale, bool idle);
void apply_audit_input(TeamState& state, const AuditInput& input);

// An event's "details" (null when absent) as pretty JSON with sorted keys, in monospace.
void event_details_json(const server::api::AuditEvent& event, const Fonts& fonts);

}  // namespace tallyport::gui
