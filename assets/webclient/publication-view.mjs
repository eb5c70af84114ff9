// Publication: the pinned candidate and its gate, publishing, approval requests and their
// rejection, and the publication status line of the heading.

import { dateTime, formatNumber } from "./format.mjs";
import {
  $,
  actionButton,
  append,
  delegate,
  empty,
  field,
  node,
  setDisabledReason,
  setText,
  show,
} from "./dom.mjs";
import { account, canPublish, currentUser, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { closeDialog, permissionHooks, showDialog, showNotice, updatePermissions } from "./ui.mjs";
import { reviewBlock } from "./review-store.mjs";
import { RequestError, api, mutation, report } from "./api.mjs";
import { memberName } from "./member-store.mjs";
import {
  acceptDetail,
  focusIndicator,
  loadWorkflows,
  newSelectionHooks,
  provide,
  renderHooks,
  renderReviewStatus,
  roleChangeHooks,
  setView,
  showIssues,
  signOutHooks,
} from "./router.mjs";

// The open publication check: the candidate pinned when the dialog opened.
const publicationState = { releasePreview: null };

// The note and the rejection reason typed in the dialog, kept for its workflow when the dialog
// closes unsent, until a publication, a request or a rejection sends them, another workflow is
// selected or the member signs out. `dropped` says that the closing dialog keeps nothing.
const releaseDraft = { workflow: null, note: "", reason: "", dropped: false };

function dropReleaseDraft() {
  releaseDraft.workflow = null;
  releaseDraft.note = "";
  releaseDraft.reason = "";
  if ($("release-dialog").open) releaseDraft.dropped = true;
}

function keepReleaseDraft() {
  if (releaseDraft.dropped || !signedIn()) {
    releaseDraft.dropped = false;
    dropReleaseDraft();
    return;
  }
  releaseDraft.note = $("release-note").value;
  releaseDraft.reason = $("publication-reject-reason").value;
}

function requesterName(request) {
  return request.requester_name || (request.requester_id ? memberName(request.requester_id) : "");
}

function resolverName(request) {
  return request.resolver_name || (request.resolved_by ? memberName(request.resolved_by) : "");
}

function requestSummary(request) {
  switch (request.status) {
    case "pending":
      return `Awaiting publication approval · requested by ${requesterName(request)}`;
    case "approved":
      return `Approved and published by ${resolverName(request)} · requested by ${requesterName(request)}`;
    case "rejected":
      return `Publication request rejected by ${resolverName(request)}`;
    case "outdated":
      return "The requested candidate changed. Review the current snapshot and submit again.";
    default:
      return "Publication request status is unavailable. Reload the current revision.";
  }
}

// The workflow's latest request, while it still speaks of the candidate at hand: a request
// approved or rejected for an earlier candidate says nothing of a new snapshot's candidate.
function requestForCandidate(request, digest) {
  if (!request) return null;
  if (request.status === "approved" || request.status === "rejected") {
    return request.candidate_digest === digest ? request : null;
  }
  return request;
}

// `level` places the card's heading under the heading of what holds it.
export function requestCard(request, level = "h4") {
  const card = node("div", null, `request-card status-${request.status || "unknown"}`);
  card.append(node(level, requestSummary(request)));
  const list = node("dl", null, "facts");
  field(list, "Requested", dateTime(request.requested_at));
  field(list, "Requested revision", String(request.requested_revision ?? "—"));
  field(list, "By", requesterName(request));
  field(list, "Status", String(request.status || ""));
  card.append(list);
  if (request.note) card.append(node("p", request.note));
  if (request.resolved_at) {
    const resolver = resolverName(request);
    card.append(node("p", `Resolved ${dateTime(request.resolved_at)}${resolver ? ` by ${resolver}` : ""}`, "muted"));
  }
  if (request.resolution_note) card.append(node("p", request.resolution_note));
  if (request.release_id) card.append(node("p", `Release ${String(request.release_id).slice(0, 12)}`, "mono-small"));
  return card;
}

export function renderPublicationStatus() {
  const detail = workspace.detail;
  const request = detail ? requestForCandidate(detail.publication_request, detail.candidate_digest) : null;
  const line = $("publication-status");
  if (!request) {
    line.hidden = true;
    line.textContent = "";
    return;
  }
  const summary = requestSummary(request);
  line.textContent = summary;
  line.hidden = false;
  line.classList.toggle("pending", request.status === "pending");
  line.title = [summary, `Requested ${dateTime(request.requested_at)}`, request.resolution_note || ""].filter(Boolean).join("\n");
}

// What the next release would change, estimated from the run; the server's delta decides.
function releaseDeltaPreview(run) {
  const out = { added: 0, updated: 0, withdrawals: [] };
  if (!run) return out;
  const asOf = Date.parse(run.as_of);
  const lifecycle = run.lifecycle || {};
  const current = new Map((((run.review && run.review.indicators) || [])).map((item) => [item.id, item]));
  const active = new Set();
  for (const item of current.values()) {
    const life = lifecycle[item.id];
    if (!item.decision || item.decision.state !== "keep" || !life) continue;
    if (!(Date.parse(life.valid_from) <= asOf) || !(Date.parse(life.valid_until) > asOf)) continue;
    active.add(item.id);
  }
  const baseline = new Map((((run.baseline && run.baseline.indicators) || [])).map((item) => [item.id, item]));
  for (const id of active) {
    const before = baseline.get(id);
    if (!before) out.added += 1;
    else {
      const life = lifecycle[id];
      if (["stix_id", "created_at", "modified_at", "valid_from", "valid_until"].some((key) => before[key] !== life[key])) out.updated += 1;
    }
  }
  for (const [id, before] of baseline) {
    if (active.has(id)) continue;
    const item = current.get(id);
    const state = item && item.decision ? item.decision.state : null;
    const reason = !item ? "Absent" : state === "exclude" ? "Excluded" : state === "needs_review" ? "Pending review" : "Expired";
    out.withdrawals.push({ kind: before.kind, value: before.value, reason });
  }
  return out;
}

function renderReleasePreview() {
  const check = publicationState.releasePreview;
  const holder = $("release-preview");
  const fragment = document.createDocumentFragment();
  if (!check) {
    empty(holder);
    return;
  }
  const request = requestForCandidate(check.request, check.digest);
  if (request) fragment.append(requestCard(request, "h3"));
  const gate = check.gate || {};
  fragment.append(
    node("p", gate.passed ? "Publication checks passed" : "Publication blocked", gate.passed ? "ready" : "blocked"),
    node("p", `${formatNumber(gate.kept || 0)} active · ${formatNumber(gate.pending || 0)} pending · ${formatNumber(gate.expired || 0)} expired`, "muted")
  );
  const delta = releaseDeltaPreview(workspace.detail && workspace.detail.run);
  const counts = node("p", null, "delta-line");
  append(
    counts,
    node("span", `${formatNumber(delta.added)} additions`),
    node("span", `${formatNumber(delta.updated)} updates`),
    node("span", `${formatNumber(delta.withdrawals.length)} withdrawals`, delta.withdrawals.length ? "blocked" : "")
  );
  fragment.append(counts);
  const groups = [];
  for (const blocker of Array.isArray(gate.blockers) ? gate.blockers : []) {
    let group = groups.find((g) => g.code === blocker.code && g.message === blocker.message);
    if (!group) {
      group = { code: blocker.code, message: blocker.message, ids: [] };
      groups.push(group);
    }
    if (blocker.indicator_id) group.ids.push(blocker.indicator_id);
  }
  for (const group of groups) {
    const line = node("div", null, "blocker-line");
    line.append(node("span", group.message + (group.ids.length > 1 ? ` (${formatNumber(group.ids.length)} indicators)` : "")));
    if (group.ids.length) {
      const inspect = actionButton("Inspect", "blocker-inspect");
      inspect.dataset.id = group.ids[0];
      line.append(inspect);
    }
    if (group.code === "import_issues") line.append(actionButton("View issues", "blocker-issues"));
    fragment.append(line);
  }
  fragment.append(
    node(
      "p",
      check.digest ? `Pinned candidate · revision ${check.revision}` : "No candidate digest available",
      "pinned-candidate"
    )
  );
  if (check.digest) fragment.append(node("p", check.digest, "mono-small"));
  fragment.append(
    node(
      "p",
      "Publishing commits an immutable release and updates this workflow’s authenticated feeds. Integrations must consume withdrawals or reconcile the complete active snapshot.",
      "help"
    )
  );
  if (delta.withdrawals.length) {
    const more = node("details", null, "collapsible");
    more.append(node("summary", `Review ${formatNumber(delta.withdrawals.length)} proposed withdrawals`));
    const table = node("table", null, "release-table");
    const body = node("tbody");
    for (const item of delta.withdrawals.slice(0, 100)) {
      const row = node("tr");
      append(row, node("td", item.kind), node("td", item.value, "mono-small"), node("td", item.reason));
      body.append(row);
    }
    table.append(body);
    more.append(table);
    if (delta.withdrawals.length > 100) {
      more.append(node("p", "Showing the first 100. The published delta contains the complete set.", "help"));
    }
    fragment.append(more);
  }
  empty(holder).append(fragment);
}

function publicationBlock() {
  const block = reviewBlock();
  if (block) return block;
  const check = publicationState.releasePreview;
  if (!check) return "Open Review release to inspect the current publication checks.";
  if (!workspace.detail || check.id !== workspace.currentId || check.revision !== workspace.detail.revision) {
    return "The workflow revision changed. Reload the current review and reopen this release.";
  }
  if (!check.checked) return "Recheck publication after your account permissions changed.";
  if (!check.digest) return "No current candidate is available. Import and prepare a complete snapshot.";
  const latest = workspace.detail.latest_release;
  if (latest && (latest.candidate_digest === check.digest || latest.digest === check.digest)) {
    return "This exact candidate is already published. Import or review a changed snapshot for another release.";
  }
  const gate = check.gate || {};
  if (!gate.passed) {
    const first = Array.isArray(gate.blockers) && gate.blockers[0];
    return (first && first.message) || "Resolve the publication checks above before continuing.";
  }
  const request = check.request;
  if (request && request.status === "pending") {
    if (request.candidate_digest !== check.digest) return "The pending request targets another candidate. Reload the current review.";
    if (!canPublish()) return "This release is awaiting Publisher or Administrator approval. The published feed has not changed.";
  }
  return "";
}

function rejectionBlock() {
  if (!signedIn()) return "Sign in with a Publisher or Administrator account.";
  if (!canPublish()) return "A Publisher or Administrator must resolve this request.";
  if (account.mutating) return "Wait for the current change to finish.";
  const check = publicationState.releasePreview;
  if (workspace.stale || !check || !workspace.detail || check.id !== workspace.currentId || check.revision !== workspace.detail.revision) {
    return "Reload the current revision before resolving this request.";
  }
  if (!check.request || check.request.status !== "pending") return "This request is no longer pending. Reload its current status.";
  return "";
}

function updatePublicationControls() {
  const check = publicationState.releasePreview;
  const pending = Boolean(check && check.request && check.request.status === "pending");
  const publisher = canPublish();
  const reviewer = currentUser().role === "reviewer";
  const submit = $("publish-button");
  submit.textContent = publisher
    ? pending
      ? "Approve and publish"
      : "Publish release"
    : reviewer
      ? pending
        ? "Awaiting approval"
        : "Submit for approval"
      : "Publication unavailable";
  setText("release-dialog-title", publisher ? (pending ? "Approve publication request" : "Review and publish") : "Review publication request");
  const releaseButton = $("release-button");
  releaseButton.textContent = reviewer ? "Review publication" : "Review release";
  const block = publicationBlock();
  setDisabledReason("publish-button", block);
  setText(
    "publication-action-help",
    block ||
      (publisher
        ? "You can approve and publish this reviewed candidate, including your own decisions. Publication updates the approved feed."
        : "Submit this exact candidate for a Publisher or Administrator to approve. The feed changes only after approval.")
  );
  show("reject-request-panel", publisher && pending);
  setDisabledReason("reject-publication-request", rejectionBlock());
}

function takeValidation(answer) {
  publicationState.releasePreview = {
    id: workspace.currentId,
    revision: answer.revision,
    gate: answer.gate || null,
    digest: answer.expected_digest || answer.candidate_digest || null,
    request: answer.publication_request || null,
    checked: true,
  };
  workspace.detail.gate = answer.gate;
  workspace.detail.publication_request = answer.publication_request || null;
  renderReleasePreview();
  renderReviewStatus();
  renderPublicationStatus();
  updatePermissions();
}

async function openRelease() {
  if (!workspace.detail || !workspace.detail.run || account.mutating) return;
  setText("publish-error", "");
  const kept = releaseDraft.workflow === workspace.currentId;
  $("release-note").value = kept ? releaseDraft.note : "";
  $("publication-reject-reason").value = kept ? releaseDraft.reason : "";
  releaseDraft.workflow = workspace.currentId;
  const workflow = workspace.currentId;
  const token = account.token;
  const user = currentUser().id;
  const detail = workspace.detail;
  const revision = detail.revision;
  let answer;
  try {
    answer = await api(workflowPath("/validate", workflow));
  } catch (error) {
    if (account.token === token) report(error);
    return;
  }
  if (workspace.currentId !== workflow || account.token !== token || currentUser().id !== user) return;
  if (answer.revision !== revision || workspace.detail !== detail) {
    report(new RequestError("The workflow changed since you loaded it.", 409, "revision_conflict"));
    return;
  }
  takeValidation(answer);
  showDialog("release-dialog");
}

async function recheckGate() {
  const check = publicationState.releasePreview;
  if (!check) return;
  setText("publish-error", "");
  const token = account.token;
  try {
    const answer = await api(workflowPath("/validate", check.id));
    if (publicationState.releasePreview !== check || account.token !== token) return;
    const digest = answer.expected_digest || answer.candidate_digest || null;
    if (answer.revision !== check.revision || digest !== check.digest) {
      report(new RequestError("The candidate changed. Reload and review the new revision before publishing.", 409, "revision_conflict"), "publish-error");
      return;
    }
    takeValidation(answer);
  } catch (error) {
    if (account.token === token) report(error, "publish-error");
  }
}

async function publish(event) {
  event.preventDefault();
  setText("publish-error", "");
  const block = publicationBlock();
  if (block) {
    setText("publish-error", block);
    return;
  }
  const check = publicationState.releasePreview;
  const request = check.request && check.request.status === "pending" ? check.request : null;
  const publisher = canPublish();
  const path = publisher
    ? request
      ? workflowPath("/publication-requests/{request_id}/approve", check.id, request.id)
      : workflowPath("/publish", check.id)
    : workflowPath("/publication-requests", check.id);
  const published = publisher;
  const token = account.token;
  await mutation(async () => {
    const detail = await api(path, {
      method: "POST",
      body: { expected_revision: check.revision, expected_digest: check.digest, note: $("release-note").value.trim() },
      large: true,
    });
    if (account.token !== token) return;
    dropReleaseDraft();
    closeDialog("release-dialog", true);
    publicationState.releasePreview = null;
    if (workspace.currentId === check.id) {
      acceptDetail(detail);
      if (published) setView("releases");
    }
    loadWorkflows().catch(() => {});
    showNotice(
      published
        ? "Release approved and published. The workflow's feeds now serve this reviewed snapshot."
        : "Publication requested. A Publisher or Administrator must approve it before the feed changes."
    );
  }, "publish-error");
}

async function rejectPublication() {
  setText("publish-error", "");
  const block = rejectionBlock();
  if (block) {
    setText("publish-error", block);
    return;
  }
  const reason = $("publication-reject-reason").value.trim();
  if (!reason) {
    setText("publish-error", "Enter a reason so the requester knows what to change.");
    $("publication-reject-reason").focus();
    return;
  }
  const check = publicationState.releasePreview;
  const token = account.token;
  await mutation(async () => {
    const detail = await api(workflowPath("/publication-requests/{request_id}/reject", check.id, check.request.id), {
      method: "POST",
      body: { expected_revision: check.revision, reason },
      large: true,
    });
    if (account.token !== token) return;
    dropReleaseDraft();
    closeDialog("release-dialog", true);
    publicationState.releasePreview = null;
    if (workspace.currentId === check.id) acceptDetail(detail);
    loadWorkflows().catch(() => {});
    showNotice("Publication request rejected. The reason is saved with the request; the published feed is unchanged.");
  }, "publish-error");
}

export function mountPublication() {
  renderHooks.push(renderPublicationStatus);
  permissionHooks.push(updatePublicationControls);
  roleChangeHooks.push(() => {
    if (!publicationState.releasePreview) return;
    publicationState.releasePreview.checked = false;
    updatePermissions();
    recheckGate().catch(() => {});
  });
  signOutHooks.push(() => {
    publicationState.releasePreview = null;
    dropReleaseDraft();
  });
  newSelectionHooks.push(() => {
    publicationState.releasePreview = null;
    if (releaseDraft.workflow !== workspace.currentId) dropReleaseDraft();
    const release = $("release-dialog");
    if (release && release.open) release.close();
  });
  $("release-button").addEventListener("click", () => openRelease().catch(() => {}));
  const dialog = $("release-dialog");
  dialog.addEventListener("close", () => {
    publicationState.releasePreview = null;
    keepReleaseDraft();
  });
  delegate(dialog, {
    submit: { "#publish-form": publish },
    click: {
      "#recheck-gate": () => recheckGate().catch(() => {}),
      "#reject-publication-request": () => rejectPublication().catch(() => {}),
      // A blocker's indicator, or the import issues, in place of the dialog.
      '#release-preview [data-action="blocker-inspect"]': (event, inspect) => {
        closeDialog("release-dialog", true);
        setView("review");
        focusIndicator(inspect.dataset.id, true);
      },
      '#release-preview [data-action="blocker-issues"]': () => {
        closeDialog("release-dialog", true);
        showIssues();
      },
    },
  });
}

provide({ renderPublicationStatus, requestCard });
