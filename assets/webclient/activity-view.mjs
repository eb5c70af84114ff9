// The activity pane: the room's audit events as sentences, each with its full event on
// request.

import { actionName, decisionLabel, formatNumber, messageTime, plural } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node } from "./dom.mjs";
import { account } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { collaboration, roomCache } from "./collaboration-store.mjs";
import { downloadJson } from "./ui.mjs";
import { agentById } from "./agent-store.mjs";
import { api, deadline } from "./api.mjs";
import { directory, memberName } from "./member-store.mjs";
import { collaborationStopHooks } from "./sync.mjs";
import { provide, selectWorkflow } from "./router.mjs";

// The cards of the room shown, the card the reader was looking at, and the full-event loads.
const activityState = {
  auditControllers: new Set(),
  activityKey: null,
  activityCards: new Map(),
  activityAnchor: null,
  activityVisible: false,
};

function activityNote(text) {
  if (typeof text !== "string" || !text.trim()) return "";
  return " " + (text.length > 240 ? text.slice(0, 240) + "…" : text);
}

function activityIndicators(d) {
  const list = Array.isArray(d.indicator_ids) ? d.indicator_ids : Array.isArray(d.ids) ? d.ids : null;
  if (!list) return "Indicators";
  return `${formatNumber(list.length)} ${plural(list.length, "indicator", "indicators")}`;
}

function activityMember(d) {
  if (!d.user_id) return "";
  const member = directory.members.find((m) => m.id === d.user_id);
  return member ? member.name : String(d.user_id).slice(0, 12);
}

function activityAgent(d, fallback) {
  const agent = d.agent_id ? agentById(d.agent_id) : null;
  return agent ? agent.name : fallback;
}

function activitySummary(event) {
  const d = event.details && typeof event.details === "object" ? event.details : {};
  if (event.details_truncated) {
    return "This event has more detail than the live view can include. Open the full event below to inspect every affected indicator and reason.";
  }
  const text = (value) => (typeof value === "string" && value ? value : null);
  switch (event.action) {
    case "review.decide":
    case "workflow.decide":
      return `${activityIndicators(d)}: ${d.state ? decisionLabel(d.state) : "decision updated"}.${activityNote(d.reason)}`;
    case "review.renew":
    case "workflow.renew":
      return `Validity renewed for ${activityIndicators(d).toLowerCase()}.${activityNote(d.reason)}`;
    case "review.verify":
    case "workflow.verify":
      return `${activityIndicators(d)} independently verified against the reviewed candidate.${activityNote(d.note)}`;
    case "workflow.prepare":
      return d.as_of ? `Complete source snapshot imported as of ${d.as_of}.` : "Complete source snapshot imported for review.";
    case "workflow.create":
      return "A shared workflow was created. Sources, policy, and reviews belong to this workflow.";
    case "workflow.configure":
    case "workflow.update":
      return d.prepare_required
        ? "Workflow settings changed. A fresh source snapshot is required before publication."
        : "Workflow settings changed.";
    case "release.publish":
    case "workflow.publish":
      return `Release ${text(d.release_id) ? d.release_id.slice(0, 12) : "snapshot"} published.${activityNote(d.note)}`;
    case "publication.request":
      return `Submitted a reviewed candidate for publication approval.${activityNote(d.note)}`;
    case "publication.approve":
      return `Approved the requested candidate and published its release.${activityNote(d.note)}`;
    case "publication.reject":
      return `Rejected the publication request.${activityNote(text(d.reason) && d.reason.trim() ? d.reason : d.resolution_note)}`;
    case "publication.outdated":
      return "The requested candidate changed. Reviewers can submit the current review again when it is ready.";
    case "user.bootstrap":
      return "The first administrator account was created.";
    case "user.create":
      return `${text(d.name) || activityMember(d)} joined as ${text(d.role) || "a team member"}.`;
    case "user.change_role":
      return `${activityMember(d)}: ${text(d.previous_role) || "previous role"} → ${text(d.role) || "updated role"}.`;
    case "user.rotate_token":
      return `The access token for ${activityMember(d)} was replaced.`;
    case "user.revoke":
      return `${activityMember(d)} no longer has access to this team.`;
    case "chat.message":
      return `Message ${d.message_id || "recorded"}${d.reply_to ? `, replying to ${d.reply_to}` : ""}${d.indicator_id ? " with an attached indicator" : ""}. Open Chat to read the conversation.`;
    case "chat.edit":
      return `Message ${d.message_id || "recorded"} edited (revision ${d.edit_version || "updated"}). The previous content hash remains in the audit record.`;
    case "agent.create":
      return `${text(d.name) || "A named agent"} was added for explicit requests in chat.`;
    case "agent.update":
      return `${text(d.name) || "The agent"} was updated${d.enabled === false ? " and is disabled" : ""}${d.key_changed ? "; its provider key changed" : ""}. Existing queued requests may need a human retry.`;
    case "agent.request":
      return `Request ${d.job_id} sent to ${activityAgent(d, "the selected agent")}${Number.isSafeInteger(d.context_revision) ? ` with context revision ${d.context_revision}` : ""}${d.context_truncated ? "; context was shortened" : ""}.`;
    case "agent.retry":
      return `Request ${d.job_id} explicitly retried as attempt ${d.attempt}.`;
    case "agent.cancel":
      return `Request ${d.job_id}, attempt ${d.attempt}, was cancelled.`;
    case "agent.complete":
      return `Request ${d.job_id} answered in message ${d.message_id}${d.truncated ? "; the reply was shortened" : ""}. The answer remains a suggestion for human review.`;
    case "agent.fail":
      return `Request ${d.job_id}, attempt ${d.attempt}, failed${d.code ? ` (${d.code})` : ""}. Open Chat to inspect its status and retry controls.`;
    default:
      return typeof d.summary === "string" ? d.summary : "Open the event details for the recorded change.";
  }
}

const FULL_EVENT_TIMEOUT_MS = 15000;

// One card per shown event, kept while the event is shown, so that an opened card stays open
// and a loaded full event stays loaded across synchronisations.
function activityCard(event) {
  const card = node("article", null, "activity-card");
  card.dataset.id = String(event.id);
  // The event as shown, for the card's controls.
  card.event = event;
  const head = node("div", null, "chat-message-head");
  append(head, node("strong", event.actor_name || memberName(event.actor_id)), node("span", actionName(event.action), "tag"), node("span", messageTime(event.created_at), "muted"));
  card.append(head);
  if (event.workflow_id) {
    const workflow = workspace.list.find((w) => w.id === event.workflow_id);
    const label = `${workflow ? workflow.name : event.workflow_id}${typeof event.revision === "number" ? ` · revision ${event.revision}` : ""}`;
    const open = actionButton(label, "activity-workflow", "small quiet activity-workflow");
    open.dataset.workflow = event.workflow_id;
    card.append(open);
  }
  const summary = node("p", activitySummary(event), "activity-summary");
  card.append(summary);
  const more = node("details", null, "activity-details");
  more.append(node("summary", `What changed · event ${event.id}`));
  if (event.details_truncated) {
    const kib = Math.ceil(Number(event.details_bytes || 0) / 1024);
    more.append(
      node(
        "p",
        `The live view omits details larger than 16 KiB. This event contains ${formatNumber(kib)} KiB of details. The full audit record is retained.`,
        "muted"
      )
    );
    const load = actionButton("Load full audit event", "activity-load-full", "small activity-load-full");
    more.append(load, node("p", "", "form-error activity-load-error"));
    more.lastChild.hidden = true;
  } else {
    more.append(node("pre", JSON.stringify(event.details === undefined ? null : event.details, null, 2), "mono-small"));
  }
  card.append(more);
  if (event.content_hash) card.append(node("p", `SHA-256 ${event.content_hash}`, "mono-small muted"));
  card.summaryLine = summary;
  return card;
}

async function loadFullActivity(event, card) {
  const load = card.querySelector(".activity-load-full");
  const error = card.querySelector(".activity-load-error");
  if (!load || load.disabled) return;
  load.textContent = "Loading full event…";
  load.disabled = true;
  error.hidden = true;
  const token = account.token;
  const request = deadline(FULL_EVENT_TIMEOUT_MS);
  activityState.auditControllers.add(request.controller);
  const after = Math.max(0, event.id - 1);
  const route = event.workflow_id ? workflowPath("/audit", event.workflow_id) : "/api/audit";
  try {
    const answer = await api(`${route}?after=${after}&limit=1`, { quiet: true, signal: request.signal });
    if (account.token !== token || !card.isConnected) return;
    const full = ((answer && Array.isArray(answer.events) && answer.events) || []).find((e) => e.id === event.id);
    if (!full) throw new Error("This audit event is no longer available.");
    card.summaryLine.textContent = activitySummary(full);
    const more = card.querySelector(".activity-details");
    card.fullEvent = full;
    empty(more);
    append(
      more,
      node("summary", `Full audit event ${full.id} · details and content digest`),
      actionButton("Download event JSON", "activity-download", "small"),
      node("pre", JSON.stringify(full.details === undefined ? null : full.details, null, 2), "mono-small"),
      node("p", `SHA-256 ${full.content_hash || ""}`, "mono-small muted")
    );
    more.open = true;
  } catch (failure) {
    if (account.token !== token || !card.isConnected) return;
    load.textContent = "Retry loading full event";
    load.disabled = false;
    error.textContent = request.timedOut()
      ? "The request timed out. Try again."
      : (failure && failure.message) || "The request could not be completed.";
    error.hidden = false;
  } finally {
    request.clear();
    activityState.auditControllers.delete(request.controller);
  }
}

const ACTIVITY_SHOWN = 150;

export function renderActivity() {
  const cache = roomCache(collaboration.activeKey);
  const list = $("live-activity");
  if (activityState.activityKey !== collaboration.activeKey) {
    activityState.activityKey = collaboration.activeKey;
    activityState.activityCards = new Map();
    activityState.activityAnchor = null;
    empty(list);
    list.scrollTop = 0;
  }
  // The first visible card stays where the reader sees it while newer ones arrive above; a
  // pane that was hidden keeps the place it had when it was last seen.
  const visible = list.offsetParent !== null;
  if (visible && activityState.activityVisible) activityState.activityAnchor = activityAnchor(list);
  activityState.activityVisible = visible;
  const events = cache.activity.slice(-ACTIVITY_SHOWN).reverse();
  const shown = new Set(events.map((event) => event.id));
  for (const [id, card] of activityState.activityCards) {
    if (shown.has(id)) continue;
    card.remove();
    activityState.activityCards.delete(id);
  }
  const placeholder = list.querySelector(".empty-line");
  if (placeholder) placeholder.remove();
  let previous = null;
  for (const event of events) {
    let card = activityState.activityCards.get(event.id);
    if (!card) {
      card = activityCard(event);
      activityState.activityCards.set(event.id, card);
    }
    const next = previous ? previous.nextSibling : list.firstChild;
    if (card !== next) list.insertBefore(card, next);
    previous = card;
  }
  if (events.length === 0) list.append(node("p", "No recent activity loaded for this room.", "empty-line"));
  const anchor = activityState.activityAnchor;
  const card = anchor && activityState.activityCards.get(anchor.id);
  if (card && visible) {
    list.scrollTop += card.getBoundingClientRect().top - list.getBoundingClientRect().top - anchor.offset;
  }
}

function activityAnchor(list) {
  const top = list.getBoundingClientRect().top;
  for (const card of list.querySelectorAll(".activity-card")) {
    const box = card.getBoundingClientRect();
    if (box.bottom > top) return { id: Number(card.dataset.id), offset: box.top - top };
  }
  return null;
}

// The panel and rooms

function forgetActivity() {
  for (const controller of activityState.auditControllers) controller.abort();
  activityState.auditControllers.clear();
  empty($("live-activity"));
  activityState.activityKey = null;
  activityState.activityCards = new Map();
}

export function mountActivity() {
  collaborationStopHooks.push(forgetActivity);
  const cardOf = (control) => control.closest(".activity-card");
  delegate($("activity-pane"), {
    click: {
      '#live-activity [data-action="activity-workflow"]': (event, open) => {
        selectWorkflow(open.dataset.workflow).catch(() => {});
      },
      '#live-activity [data-action="activity-load-full"]': (event, load) => {
        const card = cardOf(load);
        loadFullActivity(card.event, card);
      },
      '#live-activity [data-action="activity-download"]': (event, download) => {
        const full = cardOf(download).fullEvent;
        downloadJson(full, `tallyport-audit-event-${full.id}.json`);
      },
    },
  });
  $("live-activity").addEventListener("scroll", () => {
    activityState.activityAnchor = activityAnchor($("live-activity"));
  });
}

provide({ renderActivity });
