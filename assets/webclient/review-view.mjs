// The Review view: the table of the run's indicators (paged, filtered and sorted in memory),
// the evidence inspector, the decision bar, verification and renewal, and the keyboard.

import { TYPES, changeLabel, collator, dateTime, decisionLabel, formatNumber, plural } from "./format.mjs";
import {
  $,
  actionButton,
  append,
  delegate,
  empty,
  field,
  node,
  section,
  setDisabledReason,
  setText,
  show,
} from "./dom.mjs";
import { account, canPublish, canReview, currentUser, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import {
  confirmAction,
  copy,
  focusLost,
  focusNeighbour,
  keyHooks,
  permissionHooks,
  showNotice,
  updatePermissions,
} from "./ui.mjs";
import { currentRow, reviewBlock, reviewState } from "./review-store.mjs";
import { api, mutation } from "./api.mjs";
import { memberName } from "./member-store.mjs";
import {
  buildRows,
  clampPage,
  draftKey,
  isExpired,
  keepReasonRequired,
  matchRows,
  narrows,
  pageCount,
  pageSlice,
  sortRows,
  storeDraft,
  tableSummary,
} from "./review-rows.mjs";
import {
  acceptDetail,
  attachIndicatorToChat,
  detailHooks,
  enrichmentBlock,
  enrichmentIds,
  loadWorkflows,
  newSelectionHooks,
  provide,
  renderHooks,
  renderIntelSection,
  runEnrichmentForIds,
  setView,
  showIssues,
  signOutHooks,
} from "./router.mjs";

const OBSERVATIONS_STEP = 25;

// The rows of the shown detail in the shown order (made again when the order changes), the
// last filter with its result, the evidence shown of the focused row, the run's lifecycle.
let sortedRows = null;
let lastFilter = null;
let inspectorObservations = OBSERVATIONS_STEP;
let lifecycleMap = {};

// Forgets the ticked and focused rows (and, with `page`, the page) of the last detail.
export function resetReview(page = false) {
  reviewState.selected = new Set();
  reviewState.focusId = null;
  reviewState.bulkDraftKey = "";
  if (page) reviewState.page = 0;
}

function acceptRows(detail) {
  const built = buildRows(detail);
  reviewState.rows = built.rows;
  reviewState.rowMap = built.rowMap;
  reviewState.changeMap = built.changeMap;
  lifecycleMap = built.lifecycle;
  sortedRows = null;
  for (const id of Array.from(reviewState.selected)) if (!currentRow(id)) reviewState.selected.delete(id);
  if (reviewState.focusId && !reviewState.rowMap.has(reviewState.focusId)) reviewState.focusId = null;
}

function forgetReview() {
  window.clearTimeout(matchesTimer);
  setText("filter-status", "");
  resetReview();
  reviewState.decisionDrafts = new Map();
  reviewState.rows = [];
  reviewState.rowMap = new Map();
  reviewState.changeMap = new Map();
  reviewState.filtered = [];
  reviewState.filteredIds = [];
}

function filterRows(resetPage = true) {
  if (!sortedRows || sortedRows.sortKey !== reviewState.sort || sortedRows.ascending !== reviewState.ascending) {
    sortedRows = sortRows(reviewState.rows, reviewState.sort, reviewState.ascending, collator);
  }
  const filter = {
    search: $("indicator-search").value.trim().toLowerCase(),
    type: $("type-filter").value,
    state: $("state-filter").value,
    change: $("change-filter").value,
    flagged: $("flag-filter").checked,
  };
  // Typing on narrows the search: the rows that match the longer text are among those that
  // matched the shorter one, so only those are looked at again.
  const last = lastFilter;
  const narrowing = last && last.rows === sortedRows && last.result === reviewState.filtered && narrows(last.filter, filter);
  const filtered = matchRows(narrowing ? reviewState.filtered : sortedRows, filter);
  reviewState.filtered = filtered;
  lastFilter = { rows: sortedRows, result: filtered, filter };
  reviewState.filteredIds = filtered.map((row) => row.id);
  if (reviewState.focusId && !filtered.some((row) => row.id === reviewState.focusId)) {
    reviewState.focusId = null;
    renderInspector();
  }
  if (resetPage) reviewState.page = 0;
  reviewState.page = clampPage(reviewState.page, filtered.length, reviewState.pageSize);
  renderTable();
}

// The number of rows the filters match, said politely once they stop changing (typing in the
// search changes them with every key).
const MATCHES_SETTLE_MS = 400;
let matchesTimer = 0;

function announceMatches() {
  window.clearTimeout(matchesTimer);
  matchesTimer = window.setTimeout(() => {
    const matching = reviewState.filtered.length;
    const total = reviewState.rows.length;
    const of = `${formatNumber(matching)} of ${formatNumber(total)} ${plural(total, "indicator", "indicators")}`;
    setText(
      "filter-status",
      matching === 0 ? "No indicators match these filters." : `${of} ${matching === 1 ? "matches" : "match"}.`
    );
  }, MATCHES_SETTLE_MS);
}

function pages() {
  return pageCount(reviewState.filtered.length, reviewState.pageSize);
}

function pageRows() {
  return pageSlice(reviewState.filtered, reviewState.page, reviewState.pageSize);
}

function expiredAtSnapshot(validUntil) {
  return isExpired(validUntil, workspace.detail && workspace.detail.run && workspace.detail.run.as_of);
}

// Rebuilds the rows of the page shown. Keyboard focus on a row's value button or checkbox
// stays on that control of the rebuilt row (a value button's Enter or click rebuilds the
// table, and the arrow keys move on from the button that has focus). Only one row's controls
// are in the Tab order (the row with keyboard focus, else the focused row, else the first), so
// that Tab leaves the table for the decision bar and the arrows move between rows.
function renderTable() {
  const body = $("indicator-rows");
  const rows = pageRows();
  const active = document.activeElement;
  const kept =
    active && body.contains(active) && active.closest("tr[data-id]")
      ? { id: active.closest("tr[data-id]").dataset.id, part: active.matches("input") ? "input" : ".value-button" }
      : null;
  const tabbed = kept
    ? kept.id
    : rows.some((row) => row.id === reviewState.focusId)
      ? reviewState.focusId
      : rows.length
        ? rows[0].id
        : null;
  const fragment = document.createDocumentFragment();
  for (const row of rows) {
    const tr = node("tr");
    tr.dataset.id = row.id;
    if (row.id === reviewState.focusId) tr.classList.add("focused");
    if (row.absent) tr.classList.add("absent");
    const check = node("input");
    check.type = "checkbox";
    check.checked = reviewState.selected.has(row.id);
    check.disabled = row.absent;
    check.setAttribute("aria-label", `Select ${row.value}`);
    const checkCell = node("td", null, "col-check");
    checkCell.append(check);
    const valueButton = node("button", row.value, "value-button");
    valueButton.type = "button";
    valueButton.title = row.value;
    if (row.id !== tabbed) {
      check.tabIndex = -1;
      valueButton.tabIndex = -1;
    }
    const valueCell = node("td", null, "col-value");
    valueCell.append(valueButton);
    const decision = node("td", decisionLabel(row.absent ? undefined : row.state), `col-decision state-${row.state || "none"}`);
    if (row.absent) decision.textContent = "—";
    const change = node("td", changeLabel(row.change), `col-change change-${row.change || "none"}`);
    const flags = node("td", row.flags ? String(row.flags) : "—", row.flags ? "col-flags flagged" : "col-flags");
    const expires = node("td", row.expires ? row.expires.slice(0, 10) : "—", "col-expires mono-small");
    if (row.expires) {
      const expired = expiredAtSnapshot(row.expires);
      if (expired) expires.classList.add("expired");
      expires.title = dateTime(row.expires) + (expired ? " · Expired at this snapshot" : "");
    }
    append(tr, checkCell, node("td", row.kind, "col-kind"), valueCell, decision, change, flags, expires);
    fragment.append(tr);
  }
  empty(body).append(fragment);
  if (kept) {
    const again = body.querySelector(`tr[data-id="${CSS.escape(kept.id)}"] ${kept.part}`);
    if (again) again.focus();
  }
  show("no-matches", reviewState.filtered.length === 0 && reviewState.rows.length > 0);
  setText(
    "table-summary",
    tableSummary(reviewState.page, reviewState.pageSize, reviewState.filtered.length, reviewState.rows.length, formatNumber)
  );
  setText("page-summary", `${reviewState.page + 1} / ${pages()}`);
  $("previous-page").disabled = reviewState.page === 0;
  $("next-page").disabled = reviewState.page >= pages() - 1;
  for (const sorter of document.querySelectorAll("#review-view [data-sort]")) {
    const active = sorter.dataset.sort === reviewState.sort;
    sorter.classList.toggle("active", active);
    sorter.classList.toggle("descending", active && !reviewState.ascending);
    const header = sorter.closest("th");
    if (active) header.setAttribute("aria-sort", reviewState.ascending ? "ascending" : "descending");
    else header.removeAttribute("aria-sort");
  }
  renderPageCheckbox(rows);
  renderSelection();
}

function renderPageCheckbox(rows = pageRows()) {
  const selectable = rows.filter((row) => !row.absent);
  const ticked = selectable.filter((row) => reviewState.selected.has(row.id)).length;
  const box = $("select-page");
  box.disabled = selectable.length === 0;
  box.checked = selectable.length > 0 && ticked === selectable.length;
  box.indeterminate = ticked > 0 && ticked < selectable.length;
}

// The decision bar's reason follows the ticked rows: what is typed is kept under the ticked set
// (the empty set too), and a set with no reason of its own shows the one typed while nothing
// was ticked, so that a reason written first stays while the rows it is for are ticked and
// unticked. The key of the ticked set is made once per change of the set.
function barKey() {
  if (!reviewState.bulkDraftKey && workspace.currentId) {
    reviewState.bulkDraftKey = draftKeyOf(Array.from(reviewState.selected), "bulk");
  }
  return reviewState.bulkDraftKey;
}

function untickedKey() {
  return draftKeyOf([], "bulk");
}

function barReason() {
  const draft = reviewState.decisionDrafts.get(barKey()) || reviewState.decisionDrafts.get(untickedKey());
  return draft ? draft.value : "";
}

function selectionChanged() {
  reviewState.bulkDraftKey = "";
  $("decision-reason").value = barReason();
}

function toggleSelected(id, on) {
  if (on && currentRow(id)) reviewState.selected.add(id);
  else reviewState.selected.delete(id);
  selectionChanged();
  renderPageCheckbox();
  renderSelection();
  if (reviewState.focusId) renderInspector();
}

function togglePage() {
  const on = $("select-page").checked;
  for (const row of pageRows()) {
    if (row.absent) continue;
    if (on) reviewState.selected.add(row.id);
    else reviewState.selected.delete(row.id);
  }
  selectionChanged();
  renderTable();
}

function clearSelection() {
  reviewState.selected.clear();
  selectionChanged();
  renderTable();
}

function renderSelection() {
  let hidden = 0;
  if (reviewState.selected.size) {
    const visible = new Set(reviewState.filteredIds);
    for (const id of reviewState.selected) if (!visible.has(id)) hidden += 1;
  }
  setText("selection-summary", `${formatNumber(reviewState.selected.size)} selected${hidden ? ` · ${formatNumber(hidden)} hidden` : ""}`);
  setText("review-enrichment-check", reviewState.selected.size > 1 ? `Run intel on ${reviewState.selected.size} IOCs` : "Run intel report");
  updatePermissions();
}

export function focusIndicator(id, reveal = false) {
  if (!reviewState.rowMap.has(id)) return;
  reviewState.focusId = id;
  inspectorObservations = OBSERVATIONS_STEP;
  if (reveal) {
    $("indicator-search").value = "";
    for (const filter of ["type-filter", "state-filter", "change-filter"]) $(filter).value = "";
    $("flag-filter").checked = false;
    filterRows(true);
    const index = reviewState.filteredIds.indexOf(id);
    if (index >= 0) reviewState.page = Math.floor(index / reviewState.pageSize);
  }
  renderTable();
  renderInspector();
}

function clearFocus() {
  reviewState.focusId = null;
  renderTable();
  renderInspector();
}

// From the row `from` (the row with keyboard focus), else the focused row.
function moveFocus(step, from = reviewState.focusId) {
  if (!reviewState.filtered.length) return;
  let index = from ? reviewState.filteredIds.indexOf(from) : -1;
  index = Math.min(reviewState.filtered.length - 1, Math.max(0, index + step));
  const id = reviewState.filteredIds[index];
  reviewState.page = Math.floor(index / reviewState.pageSize);
  focusIndicator(id);
  const target = rowButton(id);
  if (target) target.focus();
}

function rowButton(id) {
  return document.querySelector(`#indicator-rows tr[data-id="${CSS.escape(id)}"] .value-button`);
}

// Keyboard focus to where the review goes on: the focused row's value button, else the first
// row's, or the import button while there is no snapshot.
export function focusReview() {
  if (workspace.view !== "review" || $("workflow").hidden) return;
  if (!workspace.detail || !workspace.detail.run) {
    if (!$("first-import-button").disabled) $("first-import-button").focus();
    return;
  }
  const target = (reviewState.focusId && rowButton(reviewState.focusId)) || document.querySelector("#indicator-rows .value-button");
  if (target) target.focus();
}

// Unsent reasons, newest last; the oldest go first past 100 entries or 512 KiB.
function draftKeyOf(ids, where) {
  return draftKey(workspace.currentId, ids, where);
}

function keepDraft(key, value) {
  storeDraft(reviewState.decisionDrafts, key, value, workspace.detail ? workspace.detail.revision : null);
}

function keepNeedsReason(ids) {
  return keepReasonRequired(workspace.detail && workspace.detail.config, ids, reviewState.rowMap);
}

function decisionBlock(ids, state, reason) {
  const block = reviewBlock(ids);
  if (block) return block;
  if (state === "keep" && keepNeedsReason(ids) && !String(reason || "").trim()) {
    return "Enter a reason for Keep. Your selection and draft stay here while you do.";
  }
  return "";
}

async function saveDecision(ids, state, reason, control) {
  const block = decisionBlock(ids, state, reason);
  if (block) {
    showNotice(block, "warning");
    if (block.startsWith("Enter a reason for Keep") && control) {
      control.setAttribute("aria-invalid", "true");
      control.focus();
    }
    return;
  }
  if (control) control.removeAttribute("aria-invalid");
  const sent = String(reason || "").trim();
  const token = account.token;
  const userId = currentUser().id;
  const workflow = workspace.currentId;
  const revision = workspace.detail.revision;
  const single = ids.length === 1 && control && control.id !== "decision-reason";
  const key = draftKeyOf(ids, single ? "single" : "bulk");
  const unticked = untickedKey();
  await mutation(async () => {
    const detail = await api(workflowPath("/decisions", workflow), {
      method: "POST",
      body: { expected_revision: revision, ids, state, reason: sent },
      large: true,
    });
    if (account.token !== token || currentUser().id !== userId) return;
    for (const sentFrom of single ? [key] : [key, unticked]) {
      const draft = reviewState.decisionDrafts.get(sentFrom);
      if (draft && draft.value.trim() === sent) reviewState.decisionDrafts.delete(sentFrom);
    }
    if (workspace.currentId === workflow) {
      if (!single) {
        // The rows just decided leave the selection, so that the next bulk action starts anew.
        for (const id of ids) reviewState.selected.delete(id);
        selectionChanged();
      }
      acceptDetail(detail);
      if (focusLost()) {
        const decided = single ? rowButton(ids[0]) : null;
        if (decided) decided.focus();
        else focusReview();
      }
    }
    const label = decisionLabel(state).toLowerCase();
    showNotice(`${formatNumber(ids.length)} ${plural(ids.length, "indicator", "indicators")} marked ${label}.`);
    loadWorkflows().catch(() => {});
  });
}

function submitDecisionBar(event) {
  event.preventDefault();
  const state = event.submitter ? event.submitter.value : "keep";
  saveDecision(Array.from(reviewState.selected), state, $("decision-reason").value, $("decision-reason"));
}

function verificationBlock(ids) {
  const block = reviewBlock(ids);
  if (block) return block;
  if (!canPublish()) return "A Publisher or Administrator can independently verify decisions.";
  const actors = (workspace.detail && workspace.detail.decision_actors) || {};
  const me = currentUser().id;
  for (const id of ids) {
    const row = reviewState.rowMap.get(id);
    if (!actors[id] || actors[id] === me || !row || row.state === "needs_review") {
      return "Optional verification checks another person's completed decisions. You can publish your own reviewed release without this step.";
    }
  }
  return "";
}

async function verifySelected() {
  const ids = Array.from(reviewState.selected);
  const block = reviewBlock(ids) || (canPublish() ? "" : "A Publisher or Administrator can independently verify decisions.");
  if (block) {
    showNotice(block, "warning");
    return;
  }
  const actors = workspace.detail.decision_actors || {};
  const me = currentUser().id;
  if (ids.some((id) => !actors[id] || actors[id] === me || reviewState.rowMap.get(id).state === "needs_review")) {
    showNotice("Select only completed decisions authored by another member.", "warning");
    return;
  }
  const confirmed = await confirmAction(
    "Independent verification",
    `Confirm that you examined the evidence and decisions for ${formatNumber(ids.length)} selected indicators.`,
    "Verify",
    false
  );
  if (!confirmed) return;
  const workflow = workspace.currentId;
  const revision = workspace.detail.revision;
  const digest = workspace.detail.candidate_digest;
  await mutation(async () => {
    const detail = await api(workflowPath("/verify", workflow), {
      method: "POST",
      body: { expected_revision: revision, expected_digest: digest, ids, note: $("decision-reason").value.trim() },
      large: true,
    });
    if (workspace.currentId === workflow) acceptDetail(detail);
    showNotice("Independent verification recorded.");
    loadWorkflows().catch(() => {});
  });
}

async function renewSelected() {
  const ids = Array.from(reviewState.selected);
  const block = reviewBlock(ids);
  if (block) {
    showNotice(block, "warning");
    return;
  }
  const reason = $("decision-reason").value.trim();
  if (!reason) {
    showNotice("Enter a reason before renewing validity.", "warning");
    $("decision-reason").focus();
    return;
  }
  const ttl = ((workspace.detail.config || {}).policy || {}).ttl_days;
  const confirmed = await confirmAction(
    "Renew indicator validity",
    `Extend ${formatNumber(ids.length)} selected indicators from the server’s current time using the configured ${ttl}-day validity. The reason is retained with the renewal, and a new release is required to update published feeds.`,
    "Renew validity"
  );
  if (!confirmed) return;
  const workflow = workspace.currentId;
  const revision = workspace.detail.revision;
  await mutation(async () => {
    const detail = await api(workflowPath("/renew", workflow), {
      method: "POST",
      body: { expected_revision: revision, ids, reason },
      large: true,
    });
    if (workspace.currentId === workflow) acceptDetail(detail);
    showNotice("Validity renewed. Review the resulting changes before publication.");
    loadWorkflows().catch(() => {});
  });
}

export function renderReviewStatus() {
  const status = $("review-status");
  empty(status);
  if (!workspace.detail || !workspace.detail.run) return;
  let kept = 0;
  let excluded = 0;
  let current = 0;
  for (const row of reviewState.rows) {
    if (row.absent) continue;
    current += 1;
    if (row.state === "keep") kept += 1;
    else if (row.state === "exclude") excluded += 1;
  }
  const pending = current - kept - excluded;
  status.append(
    node(
      "span",
      `${formatNumber(current)} current · ${formatNumber(kept)} kept · ${formatNumber(excluded)} excluded · ${formatNumber(pending)} pending`
    )
  );
  const gate = workspace.detail.gate;
  if (gate && gate.passed) status.append(node("span", "Publication checks passed", "ready"));
  else {
    const count = gate && Array.isArray(gate.blockers) ? gate.blockers.length : 0;
    status.append(node("span", `${formatNumber(count)} publication blockers`, "blocked"));
  }
}

function renderReview() {
  const run = workspace.detail && workspace.detail.run;
  show("no-run", !run);
  show("review-body", Boolean(run));
  const issues = (run && run.review && run.review.issues) || [];
  setText("issues-button", issues.length ? `Import issues (${formatNumber(issues.length)})` : "Import issues");
  $("issues-button").classList.toggle("highlight", issues.length > 0);
  $("decision-reason").value = barReason();
  filterRows(false);
  renderInspector();
  renderReviewStatus();
}

export function renderInspector() {
  const holder = $("inspector-content");
  const inspector = $("inspector");
  const row = reviewState.focusId ? reviewState.rowMap.get(reviewState.focusId) : null;
  inspector.classList.toggle("has-focus", Boolean(row));
  const fragment = document.createDocumentFragment();
  if (!row) {
    fragment.append(node("p", "Select an indicator to inspect its evidence and previous decision.", "muted"));
    empty(holder).append(fragment);
    return;
  }
  const head = node("div", null, "inspector-title");
  append(head, node("span", row.kind.toUpperCase(), "tag"), node("p", row.value, "inspector-value"));
  fragment.append(head);
  fragment.append(inspectorActions(row));
  fragment.append(inspectorReview(row));
  fragment.append(renderIntelSection(row));
  const prior = inspectorPriorDecision(row);
  if (prior) fragment.append(prior);
  const validity = inspectorValidity(row);
  if (validity) fragment.append(validity);
  if (row.findings.length) fragment.append(inspectorFindings(row));
  fragment.append(inspectorEvidence(row));
  empty(holder).append(fragment);
}

// Each control of the inspector names the indicator it acts on.
function inspectorControl(row, text, action, className) {
  const made = actionButton(text, action, className);
  made.dataset.id = row.id;
  return made;
}

function inspectorActions(row) {
  const actions = node("div", null, "row-buttons");
  actions.append(inspectorControl(row, "Copy value", "inspector-copy"));
  actions.append(inspectorControl(row, "Graph", "inspector-graph"));
  if (!row.absent) {
    actions.append(inspectorControl(row, "Discuss IOC", "inspector-discuss"));
    const intel = inspectorControl(row, "Run intel report", "inspector-intel");
    setDisabledReason(intel, enrichmentBlock([row.id], false));
    intel.dataset.enrichmentFor = row.id;
    actions.append(intel);
    actions.append(
      inspectorControl(row, reviewState.selected.has(row.id) ? "Deselect" : "Select for bulk review", "inspector-select")
    );
  }
  return actions;
}

// The indicator's decision, who made it, its change and time, then the reason and the three
// decision buttons, or why an absent indicator has none.
function inspectorReview(row) {
  const review = section("Review");
  const facts = node("dl", null, "facts");
  const actors = (workspace.detail && workspace.detail.decision_actors) || {};
  field(facts, "Decision", row.absent ? "—" : decisionLabel(row.state));
  field(facts, "Reviewed by", actors[row.id] ? memberName(actors[row.id]) : "Unattributed");
  field(facts, "Change", changeLabel(row.change));
  field(facts, "Updated", dateTime(row.decision.updated_at));
  review.append(facts);
  if (row.absent) {
    review.append(
      node(
        "p",
        "This indicator is absent from the current complete snapshot. It will be withdrawn if the next release passes publication checks.",
        "muted"
      )
    );
  } else {
    inspectorDecision(row, review);
  }
  return review;
}

// The reason (its draft where one is kept), what holds the decision back, and the buttons.
function inspectorDecision(row, review) {
  const key = draftKeyOf([row.id], "single");
  const draft = reviewState.decisionDrafts.get(key);
  const reason = node("textarea");
  reason.id = "inspector-reason";
  reason.rows = 3;
  reason.maxLength = 4000;
  reason.placeholder = "Reason for this decision";
  reason.setAttribute("aria-label", "Reason for this decision");
  reason.value = draft ? draft.value : row.decision.reason || "";
  reason.dataset.draftKey = key;
  review.append(reason);
  const block = reviewBlock([row.id]);
  const help = block
    ? block
    : keepNeedsReason([row.id])
      ? "A reason is required for Keep. These buttons apply only to this indicator."
      : "These buttons apply only to this indicator.";
  review.append(node("p", help, "help"));
  if (draft && workspace.detail && draft.revision !== workspace.detail.revision) {
    review.append(
      node(
        "p",
        "Your unsent reason was kept from an earlier revision. Recheck this indicator's current evidence before submitting it.",
        "warning-line"
      )
    );
  }
  const buttons = node("div", null, "row-buttons");
  for (const [label, state, className] of [
    ["Keep", "keep", "small primary"],
    ["Exclude", "exclude", "small"],
    ["Pending", "needs_review", "small"],
  ]) {
    const decide = inspectorControl(row, label, "inspector-decide", className);
    decide.dataset.inspectorDecision = state;
    setDisabledReason(decide, block);
    buttons.append(decide);
  }
  review.append(buttons);
  if (row.decision.inherited_from) {
    review.append(node("p", "Decision carried from a prior review with unchanged relevant evidence and policy.", "muted"));
  }
}

// The prior review's decision on the indicator, or null when it had none.
function inspectorPriorDecision(row) {
  const prior = workspace.detail && workspace.detail.run && workspace.detail.run.prior_decisions && workspace.detail.run.prior_decisions[row.id];
  if (!prior) return null;
  const previous = section("Previous decision");
  const list = node("dl", null, "facts");
  field(list, "Decision", decisionLabel(prior.state));
  field(list, "Updated", dateTime(prior.updated_at));
  previous.append(list);
  if (prior.reason) previous.append(node("p", prior.reason, "reason-text"));
  if (row.change === "evidence_changed") {
    previous.append(
      node(
        "p",
        "The relevant evidence or policy changed. Reassess the current evidence before applying a new decision.",
        "warning-line"
      )
    );
  }
  return previous;
}

// The indicator's validity and renewals, or null when it has no lifecycle.
function inspectorValidity(row) {
  const life = lifecycleMap[row.id] || (row.absent ? row.indicator : null);
  if (!life) return null;
  const validity = section("Validity");
  const list = node("dl", null, "facts");
  field(list, "Valid from", dateTime(life.valid_from));
  field(list, "Valid until", dateTime(life.valid_until));
  field(list, "Renewals", String(Array.isArray(life.renewals) ? life.renewals.length : 0));
  validity.append(list);
  if (expiredAtSnapshot(life.valid_until)) {
    validity.append(node("p", "Expired at this snapshot; it will not be included in the active output.", "warning-line"));
  }
  if (life.stix_id) {
    const stix = node("details", null, "collapsible");
    append(stix, node("summary", "STIX identifier"), node("code", life.stix_id, "mono-small"));
    validity.append(stix);
  }
  return validity;
}

function inspectorFindings(row) {
  const findings = section("Findings");
  for (const finding of row.findings) {
    const line = node("p", finding.message, `finding severity-${finding.severity}`);
    line.title = finding.code || "";
    findings.append(line);
  }
  return findings;
}

// The first observations, each with its raw match and source digest, and the way to more.
function inspectorEvidence(row) {
  const count = row.observations.length;
  const evidence = section(`Evidence · ${formatNumber(count)} ${plural(count, "occurrence", "occurrences")}`);
  for (const observation of row.observations.slice(0, inspectorObservations)) {
    const item = node("div", null, "observation");
    append(
      item,
      node("p", observation.source_name, "observation-source"),
      node("p", observation.location, "observation-location mono-small"),
      node("pre", observation.context || observation.raw, "observation-context")
    );
    const raw = node("details", null, "collapsible");
    append(
      raw,
      node("summary", "Raw match and source digest"),
      node("pre", observation.raw, "mono-small"),
      node("p", `SHA-256 ${observation.source_sha256}`, "mono-small muted")
    );
    item.append(raw);
    evidence.append(item);
  }
  if (count > inspectorObservations) {
    const remaining = count - inspectorObservations;
    const more = actionButton(
      inspectorObservations === OBSERVATIONS_STEP
        ? "Show more evidence"
        : `Show ${OBSERVATIONS_STEP} more (${formatNumber(remaining)} remaining)`,
      "inspector-more"
    );
    evidence.append(more);
  }
  return evidence;
}

function openGraphFor(value) {
  const search = $("graph-search");
  if (search) search.value = value;
  setView("graph");
}

function reviewPermissions() {
  const ids = Array.from(reviewState.selected);
  const block = reviewBlock(ids);
  for (const id of ["keep-button", "exclude-button", "pending-button", "renew-button"]) setDisabledReason(id, block);
  setDisabledReason("verify-button", verificationBlock(ids));
  const reason = $("decision-reason").value;
  let help = block;
  if (!help && keepNeedsReason(ids) && !reason.trim()) {
    help = "Enter a reason for Keep. Use the checkboxes for a batch, or the evidence panel for one indicator.";
  }
  if (!help) help = `Ready to review ${formatNumber(ids.length)} selected ${plural(ids.length, "indicator", "indicators")}.`;
  setText("review-action-help", help);
  setDisabledReason("review-enrichment-check", enrichmentBlock(ids.length ? ids : enrichmentIds(), false));
  const importBlock = !canReview()
    ? "A Reviewer, Publisher, or Administrator imports snapshots."
    : !workspace.detail
      ? "Select a workflow first."
      : workspace.stale
        ? "This workflow changed. Reload the current revision and inspect it before making another change."
        : account.mutating
          ? "Wait for the current change to finish."
          : "";
  setDisabledReason("import-button", importBlock);
  setDisabledReason("first-import-button", importBlock);
  setDisabledReason(
    "release-button",
    !workspace.detail || !workspace.detail.run
      ? "Import and prepare a complete snapshot before reviewing a release."
      : account.mutating
        ? "Wait for the current change to finish."
        : ""
  );
  for (const control of document.querySelectorAll("[data-inspector-decision]")) {
    setDisabledReason(control, reviewBlock([reviewState.focusId]));
  }
  for (const control of document.querySelectorAll("[data-enrichment-for]")) {
    setDisabledReason(control, enrichmentBlock([control.dataset.enrichmentFor], false));
  }
}

export function mountReview() {
  const typeFilter = $("type-filter");
  for (const kind of TYPES) {
    const option = node("option", kind.toUpperCase());
    option.value = kind;
    typeFilter.append(option);
  }
  detailHooks.push(acceptRows);
  newSelectionHooks.push(() => resetReview(true));
  signOutHooks.push(forgetReview);
  renderHooks.push(renderReview);
  permissionHooks.push(reviewPermissions);
  keyHooks.push(reviewKeys);
  const turn = (page) => {
    reviewState.page = page;
    renderTable();
    $("table-scroll").scrollTop = 0;
  };
  const refilter = () => {
    filterRows(true);
    announceMatches();
  };
  // The inspector's controls act on the indicator they name, as long as it is still a row.
  const inspected = (handler) => (event, control) => {
    const row = reviewState.rowMap.get(control.dataset.id);
    if (row) handler(row, control);
  };
  delegate($("review-view"), {
    input: {
      "#indicator-search": refilter,
      "#inspector-reason": (event, reason) => keepDraft(reason.dataset.draftKey, reason.value),
      "#decision-reason": () => {
        const key = barKey();
        if (key) {
          // Emptying a reason carried over from before the ticking discards that reason.
          const carried = !reviewState.decisionDrafts.has(key);
          keepDraft(key, $("decision-reason").value);
          if (carried && !$("decision-reason").value) reviewState.decisionDrafts.delete(untickedKey());
        }
        $("decision-reason").removeAttribute("aria-invalid");
        reviewPermissions();
      },
    },
    change: {
      "#type-filter, #state-filter, #change-filter, #flag-filter": refilter,
      "#select-page": togglePage,
      "#page-size": () => {
        reviewState.pageSize = Number($("page-size").value) || 100;
        filterRows(true);
      },
      "#indicator-rows input[type=checkbox]": (event, check) => toggleSelected(check.closest("tr").dataset.id, check.checked),
    },
    click: {
      "[data-sort]": (event, sorter) => {
        if (reviewState.sort === sorter.dataset.sort) reviewState.ascending = !reviewState.ascending;
        else {
          reviewState.sort = sorter.dataset.sort;
          reviewState.ascending = true;
        }
        filterRows(true);
      },
      "#previous-page": () => turn(Math.max(0, reviewState.page - 1)),
      "#next-page": () => turn(Math.min(pages() - 1, reviewState.page + 1)),
      "#indicator-rows .value-button": (event, valueButton) => focusIndicator(valueButton.closest("tr").dataset.id),
      // A click on a row outside its button and checkbox focuses the row too.
      "#indicator-rows input, #indicator-rows a": () => {},
      "#indicator-rows tr[data-id]": (event, tr) => {
        focusIndicator(tr.dataset.id);
        const target = rowButton(tr.dataset.id);
        if (target) target.focus();
      },
      "#clear-focus": clearFocus,
      "#clear-selection": clearSelection,
      "#verify-button": verifySelected,
      "#renew-button": renewSelected,
      "#review-enrichment-check": () =>
        runEnrichmentForIds(reviewState.selected.size ? Array.from(reviewState.selected) : enrichmentIds()),
      "#issues-button": showIssues,
      '#inspector [data-action="inspector-copy"]': inspected((row) => copy(row.value, "Indicator copied.")),
      '#inspector [data-action="inspector-graph"]': inspected((row) => openGraphFor(row.value)),
      '#inspector [data-action="inspector-discuss"]': inspected((row) => attachIndicatorToChat(row)),
      '#inspector [data-action="inspector-intel"]': inspected((row) => runEnrichmentForIds([row.id])),
      '#inspector [data-action="inspector-select"]': inspected((row) => {
        toggleSelected(row.id, !reviewState.selected.has(row.id));
        renderTable();
        renderInspector();
      }),
      '#inspector [data-action="inspector-decide"]': inspected((row, decide) => {
        const reason = $("inspector-reason");
        saveDecision([row.id], decide.dataset.inspectorDecision, reason.value, reason);
      }),
      '#inspector [data-action="inspector-more"]': () => {
        inspectorObservations += OBSERVATIONS_STEP;
        renderInspector();
      },
    },
    submit: { "#decision-form": submitDecisionBar },
  });
  // The row that keyboard focus enters (a click on its checkbox) becomes the row in the Tab order.
  $("indicator-rows").addEventListener("focusin", (event) => {
    const tr = event.target.closest("tr[data-id]");
    if (!tr) return;
    for (const control of $("indicator-rows").querySelectorAll("input, .value-button")) {
      control.tabIndex = control.closest("tr") === tr ? 0 : -1;
    }
  });
}

function reviewKeys(event) {
  if (!signedIn() || workspace.view !== "review" || $("workflow").hidden) return false;
  if (document.querySelector("dialog[open]")) return false;
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
    event.preventDefault();
    $("indicator-search").focus();
    $("indicator-search").select();
    return true;
  }
  const inField = event.target.closest && event.target.closest("input, textarea, select");
  // The arrows move on from a row's checkbox as from its value button.
  const rowBox = inField && inField.matches("#indicator-rows input[type=checkbox]");
  if (inField && !(rowBox && (event.key === "ArrowDown" || event.key === "ArrowUp"))) return false;
  if (event.key === "Escape") {
    // A control of the inspector goes with the focused row, and the decision bar's buttons are
    // disabled with the selection: the focus then stays near where it was.
    const active = document.activeElement;
    const inspected = active && active.closest("#inspector-content") ? reviewState.focusId : null;
    const neighbours = focusNeighbour(active);
    reviewState.selected.clear();
    selectionChanged();
    reviewState.focusId = null;
    renderTable();
    renderInspector();
    if (focusLost()) {
      const row = inspected && rowButton(inspected);
      if (row) row.focus();
      else if (!neighbours()) focusReview();
    }
    return true;
  }
  if ((event.key === "ArrowDown" || event.key === "ArrowUp") && event.target.closest && event.target.closest("#review-body")) {
    event.preventDefault();
    const row = event.target.closest("#indicator-rows tr[data-id]");
    moveFocus(event.key === "ArrowDown" ? 1 : -1, row ? row.dataset.id : reviewState.focusId);
    return true;
  }
  return false;
}

provide({ focusIndicator, focusReview, resetReview, renderInspector, renderReviewStatus });
