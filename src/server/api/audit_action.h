#pragma once

// The actions of the audit log. Every row the server writes names its action by a member of
// this enumeration, and the clients read an event's action back through it; the text is the
// action's only form outside memory (the audit table, the API's answers).

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "model/enums.h"

namespace tallyport::server::api {

enum class AuditAction : std::uint8_t {
  // accounts
  user_bootstrap,
  user_create,
  user_revoke,
  user_change_role,
  user_rotate_token,
  // workflows
  workflow_create,
  workflow_configure,
  workflow_prepare,
  review_decide,
  review_renew,
  review_verify,
  release_publish,
  // publication requests
  publication_request,
  publication_approve,
  publication_reject,
  publication_outdated,
  // shared investigations
  investigation_save,
  investigation_submit,
  // workflow enrichment
  enrichment_request,
  enrichment_complete,
  // chat ("chat.message" also for an agent's answer)
  chat_message,
  chat_edit,
  // agents
  agent_create,
  agent_update,
  agent_request,
  agent_complete,
  agent_fail,
  agent_cancel,
  agent_retry,
  // Other names of workflow changes, which the clients read as the changes they name. No
  // writer of this server uses them.
  workflow_update,
  workflow_decide,
  workflow_renew,
  workflow_verify,
  workflow_publish,
};

// Each action with its text, in declaration order.
inline constexpr std::pair<AuditAction, std::string_view> kAuditActionTexts[] = {
    {AuditAction::user_bootstrap, "user.bootstrap"},
    {AuditAction::user_create, "user.create"},
    {AuditAction::user_revoke, "user.revoke"},
    {AuditAction::user_change_role, "user.change_role"},
    {AuditAction::user_rotate_token, "user.rotate_token"},
    {AuditAction::workflow_create, "workflow.create"},
    {AuditAction::workflow_configure, "workflow.configure"},
    {AuditAction::workflow_prepare, "workflow.prepare"},
    {AuditAction::review_decide, "review.decide"},
    {AuditAction::review_renew, "review.renew"},
    {AuditAction::review_verify, "review.verify"},
    {AuditAction::release_publish, "release.publish"},
    {AuditAction::publication_request, "publication.request"},
    {AuditAction::publication_approve, "publication.approve"},
    {AuditAction::publication_reject, "publication.reject"},
    {AuditAction::publication_outdated, "publication.outdated"},
    {AuditAction::investigation_save, "investigation.save"},
    {AuditAction::investigation_submit, "investigation.submit"},
    {AuditAction::enrichment_request, "enrichment.request"},
    {AuditAction::enrichment_complete, "enrichment.complete"},
    {AuditAction::chat_message, "chat.message"},
    {AuditAction::chat_edit, "chat.edit"},
    {AuditAction::agent_create, "agent.create"},
    {AuditAction::agent_update, "agent.update"},
    {AuditAction::agent_request, "agent.request"},
    {AuditAction::agent_complete, "agent.complete"},
    {AuditAction::agent_fail, "agent.fail"},
    {AuditAction::agent_cancel, "agent.cancel"},
    {AuditAction::agent_retry, "agent.retry"},
    {AuditAction::workflow_update, "workflow.update"},
    {AuditAction::workflow_decide, "workflow.decide"},
    {AuditAction::workflow_renew, "workflow.renew"},
    {AuditAction::workflow_verify, "workflow.verify"},
    {AuditAction::workflow_publish, "workflow.publish"},
};

constexpr bool audit_actions_in_order() {
  for (std::size_t i = 0; i < std::size(kAuditActionTexts); ++i) {
    if (static_cast<std::size_t>(kAuditActionTexts[i].first) != i) return false;
  }
  return true;
}
static_assert(audit_actions_in_order(),
              "kAuditActionTexts lists the actions in AuditAction's order: put the new row at "
              "its member's place");

}  // namespace tallyport::server::api

template <>
struct tallyport::model::EnumTexts<tallyport::server::api::AuditAction> {
  static constexpr auto texts = [] {
    constexpr auto& table = server::api::kAuditActionTexts;
    std::array<std::string_view, std::size(table)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table[i].second;
    return out;
  }();
};
static_assert(tallyport::model::texts_cover_members<tallyport::server::api::AuditAction>(),
              "every audit action needs its text in kAuditActionTexts");
