/*
 * Lists publication requests and carries out filing, approval and rejection. Each write checks the
 * size of the caller's text, then goes through in_transaction, which loads the workflow under an
 * immediate transaction and passes it to the operation's lambda. The lambda looks at the stored
 * request before it checks the expected revision, since a repeated call still carries the revision
 * it had before the first one was saved. A lambda that has written sets `changed`, and without
 * that flag nothing is committed.
 */
#include "server/publication/request_endpoints.h"

#include "base/range_text.h"
#include "base/text.h"
#include "base/time.h"
#include "base/uuid.h"
#include "server/publication/publication_requests.h"
#include "server/publication/request_lifecycle.h"
#include "server/workflows/release_publication.h"
#include "server/workflows/revision_save.h"
#include "workflow/records/documents.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;
using api::PublicationRequest;
using api::PublicationStatus;

namespace {

// Largest number of requests sent in one answer. A longer page is cut here and reported through
// has_more.
constexpr std::size_t kRequestPage = 100;

// BEGIN IMMEDIATE and the load, as every write starts; `work` decides whether to commit. A
// repeated call that changes nothing ends with its transaction rolled back.
template <typename Work>
ApiResult<WorkflowDetail> in_transaction(WorkflowContext& ctx, std::string_view id, Work work) {
  // Immediate mode takes SQLite's write lock before the workflow is loaded. No other connection
  // can then write between the checks in `work` and its own writes, so a revision or pending
  // request found there still holds at the commit.
  auto transaction = api::sql_or_internal(
      base::SqliteTransaction::begin(ctx.db, base::TransactionMode::immediate));
  if (!transaction) return std::move(transaction).error();
  auto workflow = load_shared_workflow(ctx.db, id, ctx.executor, ctx.memo);
  if (!workflow) return std::move(workflow).error();
  bool changed = false;
  ApiResult<WorkflowDetail> outcome = work(*workflow, changed);
  // An error leaves before the commit, even when `work` had already written. A request row
  // inserted ahead of a failing save is therefore dropped with the transaction.
  if (!outcome) return outcome;
  if (changed) {
    if (auto committed = transaction->commit(); !committed) {
      return ApiError::internal(committed.error());
    }
  }
  // Reached only after a successful commit or an unchanged workflow, so the memo does not receive
  // the state of a failed write. The outcome is already built, and the workflow must not be used
  // after it is handed over.
  if (ctx.memo != nullptr) ctx.memo->keep(std::string(id), workflow->hand_over());
  return outcome;
}

// The caller's filing at that revision, in whatever status it is now.
ApiResult<std::optional<PublicationRequest>> filing_at(base::SqliteConnection& db,
                                                       std::string_view id, const api::User& caller,
                                                       std::int64_t revision) {
  // The table's unique constraint covers exactly these three columns, so one step finds the only
  // possible row. An empty optional means that the caller has not filed at this revision, which is
  // kept apart from a database error.
  auto query = db.prepare("SELECT " + std::string(kRequestColumns) +
                          " FROM publication_requests WHERE workflow_id=?1 AND requester_id=?2 "
                          "AND requested_revision=?3");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind_all(id, caller.id, revision)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return std::optional<PublicationRequest>();
  auto request = api::sql_or_internal(map_publication_request_row(*query));
  if (!request) return std::move(request).error();
  return std::optional<PublicationRequest>(std::move(*request));
}

}  // namespace

ApiResult<json::Value> list_publication_requests(WorkflowContext& ctx, std::string_view id) {
  return read_workflow<json::Value>(ctx, id, [&](SharedWorkflow&) -> ApiResult<json::Value> {
    auto page = publication_request_page(ctx.db, id);
    if (!page) return std::move(page).error();
    json::Value::Array requests;
    // The row beyond the limit is not sent; it only shows that more exist. With 101 rows the
    // answer has 100 requests and has_more true, with exactly 100 it has all of them and has_more
    // false.
    for (std::size_t i = 0; i < page->size() && i < kRequestPage; ++i) {
      requests.push_back(serialize_publication_request((*page)[i]));
    }
    json::Value out{json::Value::Object{}};
    out.set("has_more", page->size() > kRequestPage);
    out.set("requests", json::Value(std::move(requests)));
    return out;
  });
}

ApiResult<WorkflowDetail> request_publication(WorkflowContext& ctx, const api::User& caller,
                                              std::string_view id,
                                              const api::PublishRequest& body) {
  // The limit applies to the text as received and counts bytes, not characters. A note that would
  // fit only after trimming is refused.
  if (body.note.size() > kMaxPublicationNoteBytes) {
    return ApiError::invalid_request("Publication request notes are limited to 8,000 bytes.");
  }
  const std::string note(base::trim(body.note));
  return in_transaction(
      ctx, id, [&](SharedWorkflow& workflow, bool& changed) -> ApiResult<WorkflowDetail> {
        // A filing counts as a repeat when digest and trimmed note both match, whatever its status
        // is now. After a filing at revision 7 with the note "ok", sending "ok " at revision 7
        // again returns the current workflow, while "fine" gets a 409. Since `changed` stays
        // false, a repeat writes nothing.
        auto earlier = filing_at(ctx.db, id, caller, body.expected_revision);
        if (!earlier) return std::move(earlier).error();
        if (*earlier) {
          if ((*earlier)->candidate_digest == body.expected_digest && (*earlier)->note == note) {
            return workflow_detail(ctx.db, workflow, ctx.clock);
          }
          return ApiError(409, "request_conflict",
                          "This submission revision already identifies another request. Reload "
                          "before submitting changed content.");
        }
        // From here the call is a new filing, so it must be based on the current revision.
        if (auto current = api::ensure_revision(body.expected_revision, workflow.revision);
            !current) {
          return std::move(current).error();
        }
        if (auto candidate = check_request_candidate(workflow, body.expected_digest); !candidate) {
          return std::move(candidate).error();
        }
        // Evaluated after the digest check, so that the gate is judged for the same candidate the
        // caller named.
        if (auto gate = require_passing_gate(workflow, ctx.clock); !gate) {
          return std::move(gate).error();
        }
        auto latest = latest_release(ctx.db, id);
        if (!latest) return std::move(latest).error();
        // The comparison is with the latest release alone. A candidate equal to some older release
        // is not stopped here.
        if (*latest && candidate_digest_equals(body.expected_digest, **latest)) {
          return ApiError(409, "release_already_published",
                          "This exact candidate is already published. Prepare a new candidate "
                          "before requesting publication.");
        }
        // This search covers every requester, while filing_at looked only at the caller's own
        // rows. The partial unique index would refuse a second pending row too, but only as a
        // failed insert; checking first gives the caller a 409 that explains the situation.
        auto pending = find_pending_publication_request(ctx.db, id);
        if (!pending) return std::move(pending).error();
        if (*pending) {
          return ApiError(409, "publication_request_pending",
                          "This workflow already has a request awaiting Publisher approval. "
                          "Reload to view it.");
        }
        PublicationRequest request;
        request.id = base::new_uuid();
        request.workflow_id = std::string(id);
        request.requester_id = caller.id;
        request.requester_name = caller.name;
        request.requested_at = base::now_rfc3339(ctx.clock);
        request.requested_revision = body.expected_revision;
        request.candidate_digest = body.expected_digest;
        request.note = note;
        if (auto inserted = insert_publication_request(ctx.db, request); !inserted) {
          return std::move(inserted).error();
        }
        json::Value details{json::Value::Object{}};
        details.set("candidate_digest", body.expected_digest);
        details.set("note", note);
        details.set("request_id", request.id);
        if (auto saved = save_workflow_revision(ctx.db, workflow, caller,
                                                api::AuditAction::publication_request,
                                                std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        // Set only once the insert and the save have both succeeded. If building the detail then
        // fails, in_transaction sees an error and returns before the commit, so the flag does no
        // harm.
        changed = true;
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

ApiResult<WorkflowDetail> approve_publication(WorkflowContext& ctx, const api::User& caller,
                                              std::string_view id, std::string_view request_id,
                                              const api::PublishRequest& body) {
  if (body.note.size() > kMaxPublicationNoteBytes) {
    return ApiError::invalid_request("Approval notes are limited to 8,000 bytes.");
  }
  return in_transaction(
      ctx, id, [&](SharedWorkflow& workflow, bool& changed) -> ApiResult<WorkflowDetail> {
        auto request = load_publication_request(ctx.db, id, request_id);
        if (!request) return std::move(request).error();
        // Compared before the status, so a call naming another candidate gets digest_conflict even
        // when the request is already closed.
        if (request->candidate_digest != body.expected_digest) {
          return ApiError(409, "digest_conflict",
                          "The supplied digest does not identify this publication request.");
        }
        std::string note(base::trim(body.note));
        // A blank approval note takes over the requester's note. The same default applies to a
        // repeated call: if the request says "Q3 rates", a blank approval is published with "Q3
        // rates" and its repeat is compared using that text.
        if (note.empty()) note = request->note;
        switch (request->status) {
          case PublicationStatus::pending: {
            // Only a pending request needs the current revision. In the approved case a repeat
            // would otherwise fail on the revision change made by its own first call.
            if (auto current = api::ensure_revision(body.expected_revision, workflow.revision);
                !current) {
              return std::move(current).error();
            }
            if (auto candidate = check_request_candidate(workflow, body.expected_digest);
                !candidate) {
              return std::move(candidate).error();
            }
            // The request is not resolved here. approve_pending_request does that as part of the
            // publication, so release and approval stand or fall in the same transaction.
            auto published = publish_release(ctx, workflow, caller, body.expected_digest, note);
            if (published) changed = true;
            return published;
          }
          case PublicationStatus::approved: {
            // Only the recorded approver sending the same note is taken as repeating the call.
            // Another publisher, or the same one with a different note, gets a 409 instead of an
            // answer that suggests their approval was stored.
            if (request->resolved_by != caller.id || request->resolution_note != note) {
              return ApiError(409, "publication_request_closed",
                              "This request is already approved. Its recorded approver and note "
                              "cannot be replaced; reload to inspect the published release.");
            }
            // approve_pending_request stores a release id with each approval, so an approved row
            // without one is inconsistent data and not a mistake by the caller.
            if (!request->release_id) return ApiError::internal();
            auto text = api::sql_or_internal(query_release_json(ctx.db, *request->release_id, id));
            if (!text) return std::move(text).error();
            auto release = workflow::parse_release(*text);
            if (!release) {
              return api::unreadable_document_answer("releases", "release_json",
                                                     api::row_key("id", *request->release_id));
            }
            // The detail describes the workflow as it is now, which may have moved on since the
            // approval. The release named by the request is added so that the answer includes the
            // one this approval produced, even if it is no longer the latest.
            auto detail = workflow_detail(ctx.db, workflow, ctx.clock);
            if (!detail) return detail;
            detail->add_release(*release);
            return detail;
          }
          case PublicationStatus::rejected:
          case PublicationStatus::outdated:
            break;
        }
        // Shared by rejected and outdated requests, which cannot be reopened.
        return ApiError(409, "publication_request_closed",
                        "This request was rejected or became outdated. Review and submit the "
                        "current candidate as a new request.");
      });
}

ApiResult<WorkflowDetail> reject_publication(WorkflowContext& ctx, const api::User& caller,
                                             std::string_view id, std::string_view request_id,
                                             const api::RejectRequest& body) {
  // Unlike the notes above, the reason is trimmed before it is measured. A reason made only of
  // spaces counts as empty and is refused, and surrounding spaces do not use up the limit.
  const std::string reason(base::trim(body.reason));
  if (reason.empty() || reason.size() > kMaxPublicationNoteBytes) {
    return ApiError::invalid_request(
        base::out_of_range_text("A rejection reason", 1, kMaxPublicationNoteBytes, "bytes"));
  }
  return in_transaction(
      ctx, id, [&](SharedWorkflow& workflow, bool& changed) -> ApiResult<WorkflowDetail> {
        auto request = load_publication_request(ctx.db, id, request_id);
        if (!request) return std::move(request).error();
        // A repeat needs the same publisher and the same trimmed reason. Anything else on a closed
        // request falls through to the 409 below, so a recorded rejection is not replaced.
        if (request->status == PublicationStatus::rejected && request->resolved_by == caller.id &&
            request->resolution_note == reason) {
          return workflow_detail(ctx.db, workflow, ctx.clock);
        }
        if (request->status != PublicationStatus::pending) {
          return ApiError(409, "publication_request_closed",
                          "This publication request is no longer awaiting approval. Reload its "
                          "current status.");
        }
        if (auto current = api::ensure_revision(body.expected_revision, workflow.revision);
            !current) {
          return std::move(current).error();
        }
        // Rejection does not look at the candidate or the gate, so a request can be turned down
        // whatever their state. Resolving before the save matters because outdate_pending_request
        // acts only on a pending row: this one is already closed and keeps its rejection.
        if (auto resolved =
                resolve_publication_request(ctx.db, *request, caller, PublicationStatus::rejected,
                                            reason, std::nullopt, ctx.clock);
            !resolved) {
          return std::move(resolved).error();
        }
        json::Value details{json::Value::Object{}};
        details.set("candidate_digest", request->candidate_digest);
        details.set("reason", reason);
        details.set("request_id", request->id);
        // The audit entry's actor is the person rejecting, so the requester has to be recorded
        // separately.
        details.set("requester_id", request->requester_id);
        if (auto saved = save_workflow_revision(ctx.db, workflow, caller,
                                                api::AuditAction::publication_reject,
                                                std::move(details), ctx.clock);
            !saved) {
          return std::move(saved).error();
        }
        changed = true;
        return workflow_detail(ctx.db, workflow, ctx.clock);
      });
}

}  // namespace tallyport::server
