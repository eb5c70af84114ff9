// The shared workflows as this member sees them: the list, the selected workflow and its
// detail (its `WorkflowDetail`), whether a teammate has changed it since, and the view shown.
// Each request that fills them carries a generation number, and an answer is applied only
// while its number is still the newest.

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

export function workflowPath(suffix = "", id = workspace.currentId) {
  return "/api/workflows/" + encodeURIComponent(id) + suffix;
}
