// The live synchronisation loop (one bounded request at a time, every 2 s) and what it keeps
// current outside the panel: the connection line, presence chips and unread badges.

import { unreadText } from "./format.mjs";
import { $, empty, node, show } from "./dom.mjs";
import { account, currentUser, signedIn } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration, roomCache, roomKeyOf, roomUnread, syncRoom } from "./collaboration-store.mjs";
import { focusedId, rowById } from "./review-store.mjs";
import { chatReadUpTo } from "./chat-store.mjs";
import { api, deadline, isAbort } from "./api.mjs";
import { followAgentCatalog } from "./loaders.mjs";

// What the synchronisation asks of the views and tells them, given by the page when it mounts
// the synchronisation: the views sit above it.
const views = {
  applySessionIdentity: null,
  loadWorkflows: null,
  markRemoteRevision: null,
  renderWorkflowList: null,
  selectWorkflow: null,
  graphSelectedIndicator: null,
};

// The next synchronisation, the one-second status clock, the request in flight, the last
// success and failure.
const syncState = { timer: null, clock: null, controller: null, lastSync: 0, error: "", roomHash: "" };

const SYNC_TIMEOUT_MS = 12000;
const ACTIVITY_CAP = 500;
export function newUuid() {
  if (window.crypto && typeof window.crypto.randomUUID === "function") {
    return window.crypto.randomUUID();
  }
  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Settles which room the synchronisation follows; a change aborts the request in flight.
export function settleRoom() {
  const key = syncRoom().key;
  if (key === collaboration.activeKey) return;
  collaboration.activeKey = key;
  collaboration.epoch += 1;
  if (syncState.controller) {
    syncState.controller.abort();
    syncState.controller = null;
  }
  for (const hook of roomHooks) hook(key);
}

export const roomHooks = [];

export function startCollaboration() {
  collaboration.session = newUuid();
  syncState.lastSync = 0;
  syncState.error = "";
  collaboration.epoch += 1;
  collaboration.room = workspace.currentId ? "workflow" : "team";
  collaboration.workflowRoomId = workspace.currentId;
  collaboration.activeKey = syncRoom().key;
  show("collaboration-toggle", true);
  if (syncState.clock) window.clearInterval(syncState.clock);
  syncState.clock = window.setInterval(renderConnection, 1000);
  renderConnection();
  syncCollaboration();
}

function scheduleSync(delay = 2000) {
  if (syncState.timer) window.clearTimeout(syncState.timer);
  syncState.timer = null;
  if (!signedIn() || !collaboration.session) return;
  syncState.timer = window.setTimeout(() => {
    syncState.timer = null;
    syncCollaboration();
  }, delay);
}

export function requestSync() {
  if (!signedIn() || !collaboration.session) return;
  if (syncState.controller) return; // the answer in flight schedules the next one
  scheduleSync(0);
}

function shownView() {
  if (collaboration.open && collaboration.pane === "chat") return "chat";
  if (workspace.detail && !$("workflow").hidden && (workspace.view === "review" || workspace.view === "graph")) return workspace.view;
  return "overview";
}

function selectedIndicator(room) {
  if (!room.workflowId || room.workflowId !== workspace.currentId) return null;
  let id = focusedId();
  if (workspace.view === "graph" && !$("graph-view").hidden) id = views.graphSelectedIndicator();
  if (!id) return null;
  const row = rowById(id);
  return row && !row.absent ? id : null;
}


async function syncCollaboration() {
  if (!signedIn() || !collaboration.session || syncState.controller) return;
  settleRoom();
  const room = syncRoom();
  const cache = roomCache(room.key);
  const epoch = collaboration.epoch;
  const token = account.token;
  const request = deadline(SYNC_TIMEOUT_MS);
  syncState.controller = request.controller;
  const body = {
    session_id: collaboration.session,
    workflow_id: room.workflowId,
    view: shownView(),
    selected_ioc: selectedIndicator(room),
    after_activity: cache.afterActivity,
    after_message: cache.afterMessage,
    after_edit: cache.afterEdit,
    read_up_to: chatReadUpTo(room.key),
    typing: collaboration.open && collaboration.pane === "chat" && Date.now() < collaboration.typingUntil,
  };
  let answer = null;
  let aborted = false;
  try {
    answer = await api("/api/collaboration/sync", { method: "POST", body, quiet: true, signal: request.signal });
  } catch (error) {
    if (collaboration.epoch === epoch && account.token === token) {
      if (request.timedOut()) syncState.error = "Sync timed out";
      else if (isAbort(error)) aborted = true;
      else syncState.error = (error && error.message) || "The request could not be completed.";
      renderConnection();
      renderPresence();
    } else {
      aborted = true;
    }
  } finally {
    request.clear();
    if (syncState.controller === request.controller) syncState.controller = null;
  }
  if (answer && collaboration.epoch === epoch && account.token === token && syncRoom().key === room.key) {
    applySync(answer, room, cache);
  }
  if (!signedIn() || !collaboration.session) return;
  if (aborted && collaboration.epoch !== epoch) {
    scheduleSync(0);
    return;
  }
  scheduleSync(answer && answer.has_more ? 150 : 2000);
}

function applySync(answer, room, cache) {
  if (Array.isArray(answer.rooms)) collaboration.rooms = answer.rooms;
  if (Array.isArray(answer.notifications)) collaboration.notifications = answer.notifications;
  cache.agentJobs = Array.isArray(answer.agent_jobs) ? answer.agent_jobs : [];
  followAgentCatalog(answer.agent_catalog_revision);
  for (const hook of syncMessageHooks) hook(answer, room, cache);
  if (Array.isArray(answer.activity) && answer.activity.length) {
    cache.activity.push(...answer.activity);
    if (cache.activity.length > ACTIVITY_CAP) cache.activity.splice(0, cache.activity.length - ACTIVITY_CAP);
  }
  if (typeof answer.next_message === "number") cache.afterMessage = answer.next_message;
  if (typeof answer.next_edit === "number") cache.afterEdit = answer.next_edit;
  if (typeof answer.next_activity === "number") cache.afterActivity = answer.next_activity;
  if (typeof answer.messages_has_older === "boolean" && cache.afterMessage > 0 && answer.messages_has_older) {
    cache.hasOlder = true;
  }
  collaboration.presence = Array.isArray(answer.presence) ? answer.presence : [];
  syncState.lastSync = Date.now();
  syncState.error = "";
  views.applySessionIdentity(answer);
  if (!signedIn()) return;
  if (room.workflowId && room.workflowId === workspace.currentId) views.markRemoteRevision(answer.workflow_revision);
  let publication = false;
  for (const event of Array.isArray(answer.activity) ? answer.activity : []) {
    if (event.workflow_id && event.workflow_id === workspace.currentId) views.markRemoteRevision(event.revision);
    if (typeof event.action === "string" && event.action.startsWith("publication.")) publication = true;
  }
  if (publication) {
    views.loadWorkflows().catch(() => {});
    for (const hook of publicationActivityHooks) hook();
  }
  for (const hook of syncAppliedHooks) hook(answer, room, cache);
  renderPresence();
  renderConnection();
  renderBadges();
}

export const syncMessageHooks = [];
export const syncAppliedHooks = [];
export const publicationActivityHooks = [];

function syncAge() {
  return syncState.lastSync ? Math.floor((Date.now() - syncState.lastSync) / 1000) : null;
}

export function isLive() {
  return syncState.lastSync > 0 && Date.now() - syncState.lastSync < 7000 && !syncState.error;
}

function liveText() {
  const age = syncAge();
  if (isLive()) return "Live · 2 s sync";
  if (syncState.error) return age === null ? "Disconnected · last sync never" : `Disconnected · last sync ${age}s ago`;
  if (!syncState.lastSync) return "Connecting…";
  return `Sync delayed · ${age}s ago`;
}

function renderConnection() {
  const live = isLive();
  const state = $("live-state");
  state.textContent = liveText();
  state.classList.toggle("disconnected", !live);
  state.title =
    syncState.error || "Presence and activity update about every two seconds. Workflow edits still require a revision check.";
  const footer = $("connection-status");
  footer.textContent = live ? "Live · 2 s" : "Reconnecting…";
  footer.classList.toggle("disconnected", !live);
  for (const chip of document.querySelectorAll("#live-members .presence-chip")) chip.classList.toggle("stale", !live);
  for (const hook of connectionHooks) hook(live);
}

const connectionHooks = [];

function presenceLabel(item) {
  const where = item.view === "chat" ? "in chat" : item.view === "graph" ? "in graph" : item.view === "review" ? "reviewing" : "";
  return [item.name || "Member", where, item.typing ? "typing…" : ""].filter(Boolean).join(" · ");
}

function renderPresence() {
  const holder = $("live-members");
  const live = isLive();
  const seen = new Set();
  const fragment = document.createDocumentFragment();
  for (const item of collaboration.presence) {
    if (seen.has(item.user_id)) continue;
    seen.add(item.user_id);
    const chip = node("span", item.user_id === currentUser().id ? `${item.name} (you)` : item.name, "presence-chip");
    chip.title = presenceLabel(item);
    if (item.typing) chip.classList.add("typing");
    if (!live) chip.classList.add("stale");
    fragment.append(chip);
  }
  empty(holder).append(fragment);
  for (const hook of presenceHooks) hook(live);
}

export const presenceHooks = [];

export function renderBadges() {
  const team = roomUnread("team");
  const teamBadge = $("team-room-unread");
  teamBadge.textContent = unreadText(team);
  teamBadge.hidden = team === 0;
  const wf = workspace.currentId ? roomUnread("workflow:" + workspace.currentId) : 0;
  const wfBadge = $("workflow-chat-unread");
  wfBadge.textContent = `(${unreadText(wf)})`;
  wfBadge.hidden = wf === 0;
  const hash = JSON.stringify(collaboration.rooms.map((r) => [roomKeyOf(r), r.unread, r.mentions, r.last_message_id, r.last_read_id]));
  if (hash !== syncState.roomHash) {
    syncState.roomHash = hash;
    views.renderWorkflowList();
  }
  for (const hook of badgeHooks) hook();
}

export const badgeHooks = [];

function leaveCollaboration() {
  if (!collaboration.session || !account.token) return;
  try {
    fetch("/api/collaboration/leave", {
      method: "POST",
      headers: {
        Accept: "application/json",
        "Content-Type": "application/json",
        Authorization: "Bearer " + account.token,
      },
      body: JSON.stringify({ session_id: collaboration.session }),
      credentials: "same-origin",
      cache: "no-store",
      redirect: "error",
      keepalive: true,
    }).catch(() => {});
  } catch (_) {
    // Leaving is best effort: the session expires on its own.
  }
}

export function stopCollaboration() {
  leaveCollaboration();
  if (syncState.timer) window.clearTimeout(syncState.timer);
  if (syncState.clock) window.clearInterval(syncState.clock);
  syncState.timer = null;
  syncState.clock = null;
  collaboration.epoch += 1;
  if (syncState.controller) syncState.controller.abort();
  syncState.controller = null;
  collaboration.session = null;
  collaboration.caches = new Map();
  collaboration.presence = [];
  collaboration.rooms = [];
  syncState.roomHash = "";
  collaboration.notifications = [];
  collaboration.notificationsOpen = false;
  syncState.lastSync = 0;
  syncState.error = "";
  collaboration.open = false;
  show("collaboration-panel", false);
  show("collaboration-toggle", false);
  $("collaboration-toggle").setAttribute("aria-expanded", "false");
  empty($("live-members"));
  for (const hook of collaborationStopHooks) hook();
}

// The views of the collaboration (chat, activity, agent requests, agents, the graph) forget
// what they hold of a stopped collaboration here.
export const collaborationStopHooks = [];

// The chat parts of the page keep their composer text per room here.
export function saveComposerDraft() {
  for (const hook of composerSaveHooks) hook();
}
export const composerSaveHooks = [];

export function openWorkflowChat(id) {
  for (const hook of openChatHooks) hook(id);
  if (openChatHooks.length === 0 && id !== workspace.currentId) views.selectWorkflow(id).catch(() => {});
}
export const openChatHooks = [];

export function mountSync(given) {
  Object.assign(views, given);
  window.addEventListener("online", requestSync);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") requestSync();
  });
  window.addEventListener("pagehide", leaveCollaboration);
}
