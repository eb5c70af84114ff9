// The shared workflows as this member sees them: the list, the selected workflow and its
// detail (its `WorkflowDetail`), whether a teammate has changed it since, and the view shown.
// Each request that fills them carries a generation number, and an answer is applied only
// while its number is still the newest.

import { apiPath } from "./format.mjs";

export const workspace = {
  list: [],
  currentId: null,
  detail: null,
  stale: false,
  view: "review",
  requestId: 0,
  workflowListRequest: 0,
  publicationStatusRequest: 0,
};

// A path below the workflow `id`: `suffix` is the rest of its route's pattern, whose further
// "{name}" segments take `ids`.
export function workflowPath(suffix = "", id = workspace.currentId, ...ids) {
  return apiPath("/api/workflows/{id}" + suffix, id, ...ids);
}
