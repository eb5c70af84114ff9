// The chat's composer drafts per room, the message being edited, the send in flight and the
// history request, with the selectors of the chat's parts and of the synchronisation.

import { collaboration, roomCache } from "./collaboration-store.mjs";

// Composer drafts per room, the message being edited, the send in flight, and the history
// request.
export const chatState = { drafts: new Map(), editing: null, sending: null, olderBusy: false, historyController: null };

export const MESSAGE_CAP = 700;

export function safeId(value) {
  return Number.isSafeInteger(value) && value > 0;
}

export function mergeRecords(existing, incoming, maximum = MESSAGE_CAP) {
  const byId = new Map();
  for (const record of existing) byId.set(record.id, record);
  for (const record of incoming || []) if (record && safeId(record.id)) byId.set(record.id, record);
  const merged = Array.from(byId.values()).sort((a, b) => a.id - b.id);
  return merged.length > maximum ? merged.slice(merged.length - maximum) : merged;
}

export function roomDraft(key) {
  let draft = chatState.drafts.get(key);
  if (!draft) {
    draft = { body: "", indicator: null, reply: null, mentions: [], agentId: null, agentSource: null, pending: null, error: "" };
    chatState.drafts.set(key, draft);
  }
  return draft;
}

export function chatVisible() {
  return collaboration.open && collaboration.pane === "chat";
}

// The message the member has seen in the room `key`: null while the chat pane is closed.
export function chatReadUpTo(key) {
  if (!chatVisible() || key !== collaboration.activeKey) return null;
  const cache = roomCache(key);
  return cache.lastViewedMessage || null;
}

// The edit box of a message stays while the member types in it.
export function editingInPlace() {
  return Boolean(chatState.editing && document.activeElement && document.activeElement.closest(".chat-edit"));
}

export function forgetEdit() {
  chatState.editing = null;
}

// Whether a send of this room is still waiting for its answer.
export function sendPendingHere() {
  return Boolean(chatState.sending && chatState.sending.room === collaboration.activeKey);
}

export function isAgentMessage(message) {
  return Boolean(message.agent) || message.actor_kind === "managed_agent" || message.actor_kind === "external_agent";
}
