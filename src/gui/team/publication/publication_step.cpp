/*
 * Draws the publication step and turns the member's clicks into requests. Each frame,
 * publication_facts condenses the workflow detail into the role, the candidate and the state of
 * the latest request, and those facts choose the texts, the main button and its body.
 * publication_step edits the drafts in the state directly but only reports clicks in a
 * PublicationInput; apply_publication_input then changes the section, opens or closes the
 * rejection form and sends the request. publication_block decides whether the main button may be
 * pressed.
 */
#include "gui/team/publication/publication_step.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

constexpr ImU32 kStepPositive = colour::rgb(126, 166, 216);

constexpr std::string_view kAlreadyPublished =
    "This exact candidate is already published. Open Feeds & releases, or import the next "
    "complete snapshot.";

// A wrap position of 0 makes ImGui wrap at the right edge of the window's content, so long texts
// need no width of their own.
void wrapped_step(std::string_view text, ImU32 colour = colour::kText) {
  ImGui::PushTextWrapPos(0.0f);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

// A copy of what the step needs for one frame. The two request flags differ: a pending request for
// digest A stays pending when the candidate becomes B, but it is no longer current.
struct PublicationFacts {
  bool publisher_capable = false;
  bool request_pending = false;
  bool request_current = false;
  std::string candidate;
  std::string request_id;
  std::int64_t revision = 0;
};

PublicationFacts publication_facts(const TeamState& state) {
  const server::api::WorkflowDetailHead& detail = state.workflow.detail;
  PublicationFacts facts;
  facts.publisher_capable = identity_user(state).role_at_least(server::api::TeamRole::publisher);
  facts.candidate = detail.candidate_digest;
  facts.revision = detail.revision_or_zero();
  // Without a publication request both flags stay false and the id stays empty, which the rest of
  // the step takes as nothing to approve or reject.
  if (detail.publication_request) {
    facts.request_pending = detail.request_pending();
    // Current means pending and for exactly this candidate. Approving is offered only on this
    // flag, so an approval cannot be sent for a request whose candidate has since been replaced.
    facts.request_current =
        facts.request_pending && detail.publication_request->candidate_digest == facts.candidate;
    facts.request_id = detail.publication_request->id;
  }
  return facts;
}

// Revision and digest come from the facts the frame was drawn with, so the request names the
// candidate the member saw. The note loses its outer white space here, while the draft in the
// state keeps it.
server::api::PublishRequest publish_body(const PublicationFacts& facts, const std::string& note) {
  server::api::PublishRequest body;
  body.expected_revision = facts.revision;
  body.expected_digest = facts.candidate;
  body.note = std::string(base::trim(note));
  return body;
}

void request_panel(const server::api::DetailPublicationRequest& request, const Fonts& fonts,
                   bool pending, bool current) {
  using server::api::PublicationStatus;
  // The status may be absent. The neutral title then stays, and the comparisons below are all
  // false, because an empty optional equals no status value; the title is drawn in the warning
  // colour.
  const std::optional<PublicationStatus> status = request.status;
  const char* title = "Publication request";
  if (status) {
    switch (*status) {
      case PublicationStatus::pending:
        title = "Awaiting publisher approval";
        break;
      case PublicationStatus::approved:
        title = "Approved and published";
        break;
      case PublicationStatus::rejected:
        title = "Publication request rejected";
        break;
      case PublicationStatus::outdated:
        title = "Publication request outdated";
        break;
    }
  }
  ImGui::PushFont(fonts.strong);
  coloured_label(title, status == PublicationStatus::approved ? kStepPositive : colour::kWarning);
  ImGui::PopFont();
  wrapped_step(fmt::format("Requested by {} · {}", request.requester_name, request.requested_at));
  if (!request.note.empty()) wrapped_step(fmt::format("Request note: {}", request.note));
  if (!request.resolver_name.empty()) {
    wrapped_step(fmt::format("{} · {}", request.resolver_name, request.resolved_at));
  }
  if (!request.resolution_note.empty()) {
    wrapped_step(fmt::format("Response: {}", request.resolution_note));
  }
  // The closing advice depends on the state of the request: a pending one explains that the feed
  // is unchanged, an outdated or rejected one says how to submit again, and an approved one adds
  // nothing.
  if (pending) {
    wrapped_step(
        "The published feed stays unchanged until a Publisher or Administrator approves this "
        "exact candidate.");
    if (!current) {
      wrapped_step(
          "This request refers to an earlier candidate. Reload the current revision before "
          "taking action.",
          colour::kWarning);
    }
  } else if (status == PublicationStatus::outdated) {
    wrapped_step(
        "The candidate changed after submission. Review the current indicators and submit a new "
        "request.");
  } else if (status == PublicationStatus::rejected) {
    wrapped_step("Address the response, then submit the current candidate again when ready.");
  }
}

// Draws the form for the request id stored when it was opened, which may differ from the request
// now in the workflow. The draft stays editable in that case, but confirming is possible only
// while the stored id matches a pending request.
void reject_reason_field(TeamState& state, const Fonts& fonts, const PublicationFacts& facts,
                         bool idle, PublicationInput& input) {
  bold_text(fonts, "Reason for rejecting the request");
  const bool form_current =
      facts.request_pending && state.publication.rejection_request_id == facts.request_id;
  if (!form_current) {
    wrapped_step(
        "The request changed while this response was being written. Your draft is kept; copy it "
        "before dismissing or reopening the current request.",
        colour::kWarning);
  }
  // The box holds two lines of text but is capped at 88 pixels. With a line height of 20 and
  // padding of 3 it is 50 high; with a line height of 45 the text area needs 96, so the child
  // stays at 88 and scrolls.
  const float height = std::min(
      88.0f, ImGui::GetTextLineHeight() * 2.0f + ImGui::GetStyle().FramePadding.y * 2.0f + 4.0f);
  ImGui::BeginChild("team_rejection_reason_scroll", ImVec2(0.0f, height));
  text_area_hint(
      "##team_rejection_reason", "Tell the reviewer what needs to change.",
      state.publication.rejection_reason,
      ImVec2(ImGui::GetContentRegionAvail().x,
             ImGui::GetTextLineHeight() * 2.0f + ImGui::GetStyle().FramePadding.y * 2.0f));
  // Must follow the text area directly, inside the same child, so that the focus goes to the
  // reason field.
  focus_as_opened(state.publication.rejection_opening);
  ImGui::EndChild();
  // One message at most is shown, in this order: the gate, a blank reason, a reason that is too
  // long. A reason of white space alone counts as blank. The length is taken from the draft before
  // trimming, so outer spaces count towards the limit.
  const std::optional<TeamActionBlock> gate =
      team_action_gate(state, TeamActionClass::reject_publication, idle);
  const bool blank = base::trim(state.publication.rejection_reason).empty();
  const bool too_long = state.publication.rejection_reason.size() > kMaxTeamNoteBytes;
  if (gate) {
    wrapped_step(blocked_action_text(*gate), colour::kWarning);
  } else if (blank) {
    wrapped_step("Enter a reason so the requester knows what to address.");
  } else if (too_long) {
    wrapped_step("Shorten the rejection reason to at most 8,000 UTF-8 bytes.", colour::kWarning);
  }
  const bool enabled = !gate && form_current && !blank && !too_long;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button("Confirm rejection") && enabled) {
    server::api::RejectRequest body;
    body.expected_revision = facts.revision;
    body.reason = std::string(base::trim(state.publication.rejection_reason));
    // The id comes from the facts; form_current has already proved it equal to the id the form was
    // opened for.
    input.action = RejectPublication{state.workflow.id, facts.request_id, std::move(body)};
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Cancel rejection")) input.cancel_rejection = true;
}

}  // namespace

// The order of the checks decides which reason the member reads, since the first failure wins. The
// missing confirmation comes last, so the member is asked to tick the box only when nothing else
// stands in the way.
std::optional<std::string_view> publication_block(const TeamState& state, bool idle) {
  const PublicationFacts facts = publication_facts(state);
  // The gate is asked about the action this role would really send: publishing for a Publisher or
  // above, submitting for anyone else.
  const TeamActionClass action =
      facts.publisher_capable ? TeamActionClass::publish : TeamActionClass::submit_for_approval;
  if (auto block = team_action_gate(state, action, idle)) return blocked_action_text(*block);
  if (facts.candidate.empty()) return blocked_action_text(TeamActionBlock::no_candidate);
  if (state.workflow.detail.released_candidate() == facts.candidate) {
    return blocked_action_text(TeamActionBlock::already_published);
  }
  if (!state.workflow.detail.gate.passed) {
    return blocked_action_text(TeamActionBlock::checks_not_passed);
  }
  // Holds back only members who cannot publish, so the same candidate is not submitted twice. A
  // publisher passes, because the current request is what they approve. If the pending request is
  // for an earlier candidate, a new submission is allowed.
  if (!facts.publisher_capable && facts.request_current) {
    return blocked_action_text(TeamActionBlock::awaiting_approval);
  }
  if (!state.publication.confirmed) {
    return blocked_action_text(TeamActionBlock::confirmation_missing);
  }
  return std::nullopt;
}

PublicationInput publication_step(TeamState& state, const Fonts& fonts, float scale, bool idle) {
  PublicationInput input;
  const PublicationFacts facts = publication_facts(state);
  ImGui::PushFont(fonts.heading);
  plain_label("3. Publication");
  ImGui::PopFont();
  const server::api::WorkflowDetailHead& detail = state.workflow.detail;
  if (detail.publication_request) {
    GroupBox box("##publication_request", scale);
    request_panel(*detail.publication_request, fonts, facts.request_pending, facts.request_current);
  }
  // A released candidate ends the step here: no note, no buttons and no rejection form. The test
  // for an empty digest matters, because two absent digests would otherwise compare equal and look
  // like a release.
  if (!facts.candidate.empty() && facts.candidate == detail.released_candidate()) {
    wrapped_step(kAlreadyPublished);
    if (ImGui::Button("Open Feeds & releases")) input.open_feeds = true;
    return input;
  }
  if (detail.gate.passed) {
    coloured_label("All publication checks passed.", kStepPositive);
  } else {
    // Each group stands for one kind of blocker. A count of 3 adds "(3 indicators)" to the
    // message, while a count of 1 shows the message alone.
    for (const server::api::GateBlockerGroup& group : detail.gate.blocker_groups) {
      wrapped_step(group.count >= 2 ? fmt::format("{} ({} indicators)", group.message, group.count)
                                    : group.message,
                   colour::kWarning);
      if (group.code == "separate_publisher_required") {
        wrapped_step(
            "This server is using older publication rules. Upgrade the server to 0.5.0 to let "
            "Publishers approve and publish their own work.");
      }
    }
  }
  wrapped_step(facts.publisher_capable
                   ? "You can approve and publish your own reviewed work, or approve a reviewer's "
                     "request. Independent verification is optional."
                   : "Reviewers submit the reviewed candidate for approval. A Publisher or "
                     "Administrator makes it live.");
  // The width is the free space less a margin, held between 180 and 600 at scale 1: 800 free gives
  // 600, 400 gives 388, and 150 gives 180.
  ImGui::SetNextItemWidth(
      std::clamp(ImGui::GetContentRegionAvail().x - 12.0f * scale, 180.0f * scale, 600.0f * scale));
  text_field_hint("##team_publication_note",
                  facts.publisher_capable ? "Release / approval note (optional)"
                                          : "Note for the publisher (optional)",
                  state.publication.note);
  ImGui::Checkbox(facts.publisher_capable ? "I approve this candidate for publication"
                                          : "I reviewed this candidate and request publication",
                  &state.publication.confirmed);
  // Asked after the checkbox, so a tick made in this frame already counts. The note's length is
  // checked separately because publication_block does not look at it.
  const std::optional<std::string_view> block = publication_block(state, idle);
  const bool note_too_long = state.publication.note.size() > kMaxTeamNoteBytes;
  if (block) wrapped_step(*block, colour::kWarning);
  if (note_too_long) {
    wrapped_step("Shorten the publication note to at most 8,000 UTF-8 bytes.", colour::kWarning);
  }

  // The label follows the same two facts as the branches below that build the action. Change both
  // together, or the button will name one request and send another.
  const char* main_label = !facts.publisher_capable ? "Submit for approval"
                           : facts.request_current  ? "Approve and publish"
                                                    : "Publish release";
  const bool enabled = !block && !note_too_long;
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(main_label);
  ImGui::EndDisabled();
  // ImGui reports no hover on a disabled item unless this flag is given, and the tooltip is wanted
  // exactly then. It must come before the next item, as it asks about the last one drawn.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", block ? std::string(*block).c_str()
                                  : "Shorten the publication note before submitting.");
  }
  if (pressed && enabled) {
    server::api::PublishRequest body = publish_body(facts, state.publication.note);
    const std::string& workflow = state.workflow.id;
    if (!facts.publisher_capable) {
      input.action = SubmitForApproval{workflow, std::move(body)};
    } else if (facts.request_current) {
      input.action = ApprovePublication{workflow, facts.request_id, std::move(body)};
    } else {
      input.action = PublishCandidate{workflow, std::move(body)};
    }
  }
  // Tests pending, not current, so a publisher can still reject a request for an earlier candidate
  // while the main button reads "Publish release".
  if (facts.publisher_capable && facts.request_pending) {
    ImGui::SameLine();
    const std::optional<TeamActionBlock> reject =
        team_action_gate(state, TeamActionClass::reject_publication, idle);
    ImGui::BeginDisabled(reject.has_value());
    if (ImGui::Button("Reject request") && !reject) input.open_rejection = facts.request_id;
    ImGui::EndDisabled();
    if (reject && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("%s", std::string(blocked_action_text(*reject)).c_str());
    }
  }
  // Drawn whenever an id is stored, even if the request has changed since, so that a draft does
  // not vanish while it is being written.
  if (!state.publication.rejection_request_id.empty()) {
    GroupBox box("##rejection_form", scale);
    reject_reason_field(state, fonts, facts, idle, input);
  }
  return input;
}

void apply_publication_input(TeamState& state, const PublicationInput& input) {
  if (input.open_feeds) {
    state.current_section = TeamSection::feeds_and_releases;
    state.collaboration.last_sync_started.reset();
    request_releases(state);
  }
  if (input.open_rejection) {
    // Opening the form for another request drops the old reason. Pressing "Reject request" again
    // for the same one keeps the text and only asks for the focus again.
    if (state.publication.rejection_request_id != *input.open_rejection)
      state.publication.rejection_reason.clear();
    state.publication.rejection_request_id = *input.open_rejection;
    state.publication.rejection_opening.start();
  }
  // Clearing the id hides the form. The text stays behind, but the next opening finds a different
  // id and clears it.
  if (input.cancel_rejection) state.publication.rejection_request_id.clear();
  // Goes last, after the changes to the form and section made by the same input.
  if (input.action) team_request(state, *input.action);
}

// Only reports the click. The error is passed as const, so the caller has to clear it, or the
// banner is drawn again in the next frame.
bool action_error_banner(const Fonts& fonts, const std::string& error) {
  ImGui::PushFont(fonts.strong);
  coloured_label("Last action could not finish", colour::kWarning);
  ImGui::PopFont();
  wrapped_step(error);
  ImGui::PushFont(fonts.small);
  const bool dismissed = ImGui::SmallButton("Dismiss message");
  ImGui::PopFont();
  return dismissed;
}

}  // namespace tallyport::gui
