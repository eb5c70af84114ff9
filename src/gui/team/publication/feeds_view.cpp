/*
 * Draws the feeds, release history and audit views and acts on what was clicked.
 * feeds_releases_view() and audit_view() take const state and record clicks in FeedsInput and
 * AuditInput; apply_feeds_input() and apply_audit_input() turn those into requests, dialogs,
 * clipboard text or state changes. A feed is passed between the two halves as its index in
 * kFeedFormats, a release as its id. Loaded releases and events come back through state.feeds,
 * which the views read when they are next drawn.
 */
#include "gui/team/publication/feeds_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/json/writer.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/team/http/team_call.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

using base::json::Value;

constexpr ImU32 kFeedPositive = colour::rgb(126, 166, 216);

void heading(const Fonts& fonts, std::string_view text) {
  ImGui::PushFont(fonts.heading);
  plain_label(text);
  ImGui::PopFont();
}

void wrapped_feed(std::string_view text, ImU32 colour = colour::kText) {
  ImGui::PushTextWrapPos(0.0f);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

// Downloading needs an approved publication, while copying needs just a valid URL, so a consumer
// can be set up before the first release.
void feed_row(const TeamState& state, const FeedFormat& feed, std::size_t index, const Fonts& fonts,
              bool idle, bool published, FeedsInput& input) {
  const std::optional<std::string> url = feed_url(state, feed.format);
  bold_text(fonts, feed.label);
  ImGui::SameLine();
  plain_label(feed.description);
  ImGui::BeginDisabled(!(idle && published && url));
  if (ImGui::Button("Download")) input.download_feed = index;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!(idle && url));
  if (ImGui::Button("Copy URL")) input.copy_url = index;
  ImGui::EndDisabled();
  // The button is still the last item after EndDisabled(); the flag lets the tooltip show on it
  // while it is greyed out.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip(
        "Copies only the feed URL. The consumer supplies its token in the Authorization "
        "header.");
  }
  if (url) {
    ImGui::PushFont(fonts.small);
    coloured_label(*url, colour::kSecondary);
    ImGui::PopFont();
  }
}

void feed_consumer_help(const TeamState& state, const Fonts& fonts, bool idle, FeedsInput& input) {
  bold_text(fonts, "Connect a consumer");
  wrapped_feed(
      "Create a Feed reader member for each integration and save its credential privately. That "
      "role reads approved feeds and its own API identity; it cannot read reviews or private "
      "release bundles.");
  ImGui::PushFont(fonts.mono);
  plain_label("Authorization: Bearer <feed-reader access token>");
  ImGui::PopFont();
  wrapped_feed(
      "Use ETag / If-None-Match for conditional requests. The included tallyport feed pull "
      "client rechecks local expiry even when a feed is unchanged; see docs/WORKFLOWS.md.");
  const bool admin = identity_user(state).has_role(server::api::TeamRole::admin);
  ImGui::BeginDisabled(!(idle && admin));
  if (ImGui::Button("Manage feed-reader credentials")) input.manage_feed_readers = true;
  ImGui::EndDisabled();
}

}  // namespace

// Positions here are what download_feed and copy_url hold, so the view and apply_feeds_input()
// must use the same table. The first text of a row goes into the URL path; the file name and
// extension go to the save dialog.
const FeedFormat kFeedFormats[5] = {
    {"json", "JSON", "indicators.json", "json",
     "Approved indicators with stable IDs and validity times"},
    {"csv", "CSV", "indicators.csv", "csv", "Machine-readable values and validity columns"},
    {"txt", "TXT", "indicators.txt", "txt", "One indicator value per line; no validity metadata"},
    {"stix", "STIX 2.1", "indicators.stix.json", "json",
     "Indicator objects with stable STIX IDs and validity"},
    {"delta", "Delta JSON", "delta.json", "json",
     "Additions, updates, and explicit removals against the publication's baseline"},
};

// None when the server URL does not validate, which disables both buttons of the row and keeps
// apply_feeds_input() from copying. For "csv" the workflow's path gets /feed/csv appended.
std::optional<std::string> feed_url(const TeamState& state, std::string_view format) {
  auto url = validate_server_url(state.session.server_url, workflow_api_path(state.workflow.id) +
                                                               "/feed/" + encode_path_id(format));
  if (!url) return std::nullopt;
  return std::move(*url);
}

FeedsInput feeds_releases_view(const TeamState& state, const Fonts& fonts, float scale, bool idle) {
  FeedsInput input;
  heading(fonts, "Feeds & releases");
  wrapped_feed(
      "Each workflow has a feed of its latest approved publication. Draft changes reach "
      "consumers after the next successful publication.");
  bold_text(fonts, fmt::format("Workflow: {}", state.workflow.id));
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Refresh publication status")) input.refresh = true;
  ImGui::EndDisabled();

  static const std::vector<server::api::ReleaseSummary> kNone;
  // Both arms name existing const vectors, so the reference binds without a copy; a temporary in
  // place of kNone would make the expression copy the list each time the view is drawn.
  const std::vector<server::api::ReleaseSummary>& releases =
      state.feeds.releases ? state.feeds.releases->releases : kNone;
  const bool published = !releases.empty();
  if (published) {
    // The first release is shown as the current one, so this relies on the list being in
    // newest-first order.
    const server::api::ReleaseSummary& newest = releases.front();
    // The clamp has to come before the cast to unsigned: a count of -1 shows as 0 instead of
    // 18446744073709551615.
    coloured_label(
        fmt::format("Published revision {} · {} indicators · {}", newest.revision,
                    static_cast<std::uint64_t>(std::max<std::int64_t>(0, newest.indicator_count)),
                    newest.created_at),
        kFeedPositive);
  } else if (state.feeds.releases) {
    // An empty list that was loaded means nothing is published yet; without a loaded list the
    // status is unknown, hence the separate text below.
    wrapped_feed(
        "Publish the first approved review to enable feed downloads. You can copy the URLs now "
        "while setting up a consumer.");
  } else {
    wrapped_feed("Load publication status to see whether this workflow has an approved feed.");
  }
  for (std::size_t i = 0; i < std::size(kFeedFormats); ++i) {
    GroupBox box(std::string(kFeedFormats[i].format).c_str(), scale);
    feed_row(state, kFeedFormats[i], i, fonts, idle, published, input);
  }
  wrapped_feed(
      "Published files stay fixed as time passes. Consumers must honor valid_until in JSON, CSV, "
      "or STIX and apply delta removals or reconcile complete snapshots. TXT has no expiry "
      "fields; omission from a STIX bundle does not revoke an earlier object.");
  {
    // The box has no closing call; its scope ends it, so the separator falls outside.
    GroupBox box("feed_consumer_help", scale);
    feed_consumer_help(state, fonts, idle, input);
  }

  ImGui::Separator();
  heading(fonts, "Publication history");
  wrapped_feed(
      "Each saved release is immutable. Release ZIPs also include the private review report, so "
      "share them only with authorized teammates.");
  // The releases are one stop of Tab, a list the keys move through.
  TabGroup rows_stop("##release_rows", releases.size());
  int row = 0;
  for (const server::api::ReleaseSummary& release : releases) {
    rows_stop.row(static_cast<std::size_t>(row));
    // Every row has a button with the same label, so the row number keeps their ids apart.
    // rows_stop.row() must see the number before it is incremented here.
    ImGui::PushID(row++);
    GroupBox box("release_row", scale);
    bold_text(fonts, fmt::format("Revision {} · {} indicators", release.revision,
                                 release.indicator_count));
    plain_label(fmt::format("{} · {}", release.created_at, release.note));
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Download release bundle")) input.download_release = release.id;
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (!published) {
    wrapped_feed(
        "No releases loaded. Review and publish the first candidate, or refresh this list.");
  }
  return input;
}

void apply_feeds_input(TeamState& state, const FeedsInput& input, const FeedsEffects& effects) {
  if (input.refresh) request_releases(state);
  if (input.copy_url) {
    const FeedFormat& feed = kFeedFormats[*input.copy_url];
    if (auto url = feed_url(state, feed.format)) {
      effects.set_clipboard(*url);
      state.status_text = fmt::format(
          "{} feed URL copied. Configure the consumer's Authorization header separately.",
          feed.label);
    }
  }
  if (input.manage_feed_readers) {
    // The role is set before the section opens, so People and access comes up with feed_reader
    // already chosen for a new member.
    state.members.new_member_role = "feed_reader";
    open_team_section(state, TeamSection::people_and_access);
  }
  if (input.download_feed) {
    const FeedFormat& feed = kFeedFormats[*input.download_feed];
    // Three outcomes: an error goes to the status text, an empty result sends nothing, and a path
    // starts the download. Workflow "w1" with CSV suggests "w1-indicators.csv".
    auto chosen = effects.dialogs.save_new_file(
        fmt::format("{}-{}", state.workflow.id, feed.file_name),
        FileFilter{std::string(feed.label), std::string(feed.extension)});
    if (!chosen) {
      state.status_text = chosen.error().message();
    } else if (*chosen) {
      // The first star opens the dialog's result, the second the optional path inside it.
      team_request(state, DownloadFeed{state.workflow.id, std::string(feed.format), **chosen});
    }
  }
  if (input.download_release) {
    auto chosen = effects.dialogs.save_new_file(fmt::format("{}.zip", *input.download_release),
                                                FileFilter{"Release bundle", "zip"});
    if (!chosen) {
      state.status_text = chosen.error().message();
    } else if (*chosen) {
      team_request(state, DownloadRelease{state.workflow.id, *input.download_release, **chosen});
    }
  }
}

AuditInput audit_view(const FeedsState& feeds, const Fonts& fonts, float scale, bool idle) {
  AuditInput input;
  heading(fonts, "Audit history");
  wrapped_feed(
      "Server-recorded member and workflow activity. Review attribution remains available after "
      "a member loses access.");
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Workflow activity")) input.workflow_scope = true;
  ImGui::SameLine();
  if (ImGui::Button("Refresh history")) input.refresh = true;
  ImGui::SameLine();
  if (ImGui::Button("All team activity")) input.team_scope = true;
  ImGui::EndDisabled();

  static const std::vector<server::api::AuditEvent> kNoEvents;
  const std::vector<server::api::AuditEvent>& events =
      feeds.audit ? feeds.audit->events : kNoEvents;
  // The events are one stop of Tab, a list the keys move through; what follows them is a stop
  // of its own, after the list.
  {
    TabGroup rows_stop("##audit_rows", events.size());
    for (const server::api::AuditEvent& event : events) {
      // The index comes from the element's address, which works because `event` is a reference
      // into the contiguous vector; a loop by value would break it.
      rows_stop.row(static_cast<std::size_t>(&event - events.data()));
      // The Details' open state belongs to the event's id.
      const std::int64_t id = event.id;
      // PushID() takes an int, so the high half is folded into the low one. Id 4294967301 (2^32 +
      // 5) becomes 5 ^ 1 = 4, where a plain cast would give 5 and clash with event 5.
      ImGui::PushID(static_cast<int>(id ^ (id >> 32)));
      GroupBox box("audit_row", scale);
      bold_text(fonts, fmt::format("{} · {}", event.actor_name, event.action));
      plain_label(event.created_at);
      if (ImGui::TreeNodeEx("Details", ImGuiTreeNodeFlags_None)) {
        event_details_json(event, fonts);
        ImGui::TreePop();
      }
      ImGui::PopID();
    }
  }
  // Later pages set has_more themselves in LoadAudit::apply(), so the count decides just for a
  // first page without the flag: 100 events enable the button, 40 do not. The test of feeds.audit
  // guards the access after it.
  const bool more = feeds.audit && feeds.audit->has_more.value_or(events.size() >= 100);
  ImGui::BeginDisabled(!(idle && more));
  if (ImGui::Button("Load more events")) input.more = true;
  ImGui::EndDisabled();
  return input;
}

// The scope flag is set before request_audit(), which reads it to choose the path. Any click but
// "Load more events" asks from the start, and that answer replaces the events shown.
void apply_audit_input(TeamState& state, const AuditInput& input) {
  if (input.workflow_scope) {
    state.feeds.audit_all_team = false;
    request_audit(state, false);
  }
  if (input.refresh) request_audit(state, false);
  if (input.team_scope) {
    state.feeds.audit_all_team = true;
    request_audit(state, false);
  }
  if (input.more) request_audit(state, true);
}

void event_details_json(const server::api::AuditEvent& event, const Fonts& fonts) {
  const std::string text = base::json::to_pretty(event.details);
  ImGui::PushFont(fonts.mono);
  plain_label(text);
  ImGui::PopFont();
}

}  // namespace tallyport::gui
