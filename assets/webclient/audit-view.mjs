// The Audit history view: the shown workflow's audit events, paged by the server's cursor,
// each event's details shown as text.

import { actionName, dateTime } from "./format.mjs";
import { $, append, delegate, empty, node, show } from "./dom.mjs";
import { account, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { api, report } from "./api.mjs";
import { memberName } from "./member-store.mjs";
import { viewLoaders } from "./router.mjs";

const auditState = { auditCursor: 0, auditBusy: false, lastAuditWorkflow: null };

const AUDIT_PAGE = 100;

function auditEntry(event) {
  const item = node("li", null, "audit-event");
  const head = node("div", null, "audit-head");
  const time = node("time", dateTime(event.created_at), "muted");
  if (event.created_at) time.dateTime = event.created_at;
  append(
    head,
    node("strong", event.actor_name || memberName(event.actor_id)),
    node("span", actionName(event.action)),
    typeof event.revision === "number" ? node("span", `Revision ${event.revision}`, "muted") : null,
    time
  );
  const more = node("details", null, "collapsible");
  append(
    more,
    node("summary", `Event ${event.id} · Details and content digest`),
    node("pre", JSON.stringify(event.details === undefined ? null : event.details, null, 2), "code"),
    node("p", `SHA-256 ${event.content_hash || ""}`, "mono-small muted")
  );
  append(item, head, more);
  return item;
}

async function loadAudit(reset = false) {
  const workflow = workspace.currentId;
  if (!signedIn() || !workflow) return;
  if (auditState.auditBusy === workflow) return;
  const list = $("audit-list");
  if (reset || auditState.lastAuditWorkflow !== workflow) {
    auditState.auditCursor = 0;
    auditState.lastAuditWorkflow = workflow;
    empty(list);
    show("more-audit", false);
  }
  const token = account.token;
  const cursor = auditState.auditCursor;
  auditState.auditBusy = workflow;
  $("more-audit").disabled = true;
  try {
    const answer = await api(`${workflowPath("/audit", workflow)}?after=${cursor}&limit=${AUDIT_PAGE}`);
    if (workspace.currentId !== workflow || auditState.lastAuditWorkflow !== workflow || account.token !== token || auditState.auditCursor !== cursor) return;
    const events = (answer && Array.isArray(answer.events) && answer.events) || [];
    const fragment = document.createDocumentFragment();
    if (!events.length && cursor === 0) fragment.append(node("li", "No events recorded for this workflow.", "muted empty-line"));
    for (const event of events) fragment.append(auditEntry(event));
    list.append(fragment);
    if (typeof answer.next_after === "number") auditState.auditCursor = answer.next_after;
    else if (events.length) auditState.auditCursor = events[events.length - 1].id;
    const more = typeof answer.has_more === "boolean" ? answer.has_more : events.length === AUDIT_PAGE;
    show("more-audit", more);
  } catch (error) {
    if (account.token === token) report(error);
  } finally {
    if (auditState.auditBusy === workflow) auditState.auditBusy = false;
    $("more-audit").disabled = false;
  }
}

export function mountAudit() {
  viewLoaders.push((view) => {
    if (view === "audit") loadAudit(true).catch(() => {});
  });
  delegate($("audit-view"), {
    click: {
      "#refresh-audit": () => loadAudit(true).catch(() => {}),
      "#more-audit": () => loadAudit(false).catch(() => {}),
    },
  });
}
