// The Review view's rows of the shown workflow and what is ticked and focused among them, with
// the selectors other parts of the page read them by.

import { account, canReview, signedIn } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";

// The table's rows (current indicators, then the baseline's absent ones) by id, the ticked
// and focused rows, paging and order, and unsent decision reasons.
export const reviewState = {
  selected: new Set(),
  focusId: null,
  page: 0,
  pageSize: 100,
  sort: "value",
  ascending: true,
  rows: [],
  rowMap: new Map(),
  changeMap: new Map(),
  filtered: [],
  filteredIds: [],
  decisionDrafts: new Map(),
  bulkDraftKey: "",
};

const MAX_DECISION_IDS = 50000;

export function currentRow(id) {
  const row = reviewState.rowMap.get(id);
  return row && !row.absent ? row : null;
}

export function focusedId() {
  return reviewState.focusId;
}

// Any row of the table, absent ones too.
export function rowById(id) {
  return reviewState.rowMap.get(id);
}

export function selectedIds() {
  return Array.from(reviewState.selected);
}

export function reviewBlock(ids) {
  if (!signedIn()) return "Sign in with a team member account.";
  if (!canReview()) {
    return "Your Viewer role can read and discuss. A Reviewer, Publisher, or Administrator can change indicators.";
  }
  if (account.mutating) return "Wait for the current change to finish.";
  if (workspace.stale) return "This workflow changed. Reload the current revision and inspect it before making another change.";
  if (!workspace.detail || !workspace.detail.run) return "Import and prepare a complete snapshot before reviewing indicators.";
  if (workspace.detail.config_stale || workspace.detail.reanalysis_required) {
    return "Import a complete snapshot again to review against the current configuration and analysis.";
  }
  if (ids) {
    if (ids.length === 0) return "Tick an indicator checkbox for bulk review, or use Keep in its evidence panel.";
    if (ids.length > MAX_DECISION_IDS) return "Select no more than 50,000 indicators for one change.";
    if (ids.some((id) => !currentRow(id))) {
      return "The selection includes an indicator outside the current snapshot. Reload and select current indicators.";
    }
  }
  return "";
}
