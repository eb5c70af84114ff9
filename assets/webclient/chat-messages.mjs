// The chat pane's message list: the room's messages and their history page, replies, the
// reading place kept across redraws and the jump to the latest, and editing one's own message.

import { apiPath, dateFormat, messageTime } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, show } from "./dom.mjs";
import { showNotice } from "./ui.mjs";
import { account, currentUser } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration, roomCache, syncRoom } from "./collaboration-store.mjs";
import { memberName } from "./member-store.mjs";
import { agentById } from "./agent-store.mjs";
import { rowById } from "./review-store.mjs";
import {
  MESSAGE_CAP,
  chatState,
  chatVisible,
  isAgentMessage,
  mergeRecords,
  roomDraft,
  safeId,
} from "./chat-store.mjs";
import { api, deadline, isAbort } from "./api.mjs";
import { requestSync } from "./sync.mjs";
import {
  agentJobCard,
  focusIndicator,
  provide,
  renderComposer,
  renderOutsideJobs,
  selectWorkflow,
  setView,
  storeComposer,
} from "./router.mjs";

function shownMessages(cache) {
  if (cache.historyMessages) return cache.historyMessages;
  return cache.pausedMessages || cache.messages;
}

function findMessage(cache, id) {
  return (
    shownMessages(cache).find((m) => m.id === id) ||
    cache.messages.find((m) => m.id === id) ||
    (cache.historyMessages || []).find((m) => m.id === id) ||
    null
  );
}

function atBottom(list) {
  return !list.hidden && list.scrollHeight - list.scrollTop - list.clientHeight <= 32;
}

export function rememberScroll(cache) {
  const list = $("chat-messages");
  if (!chatVisible() || list.offsetParent === null) return;
  cache.followLatest = atBottom(list) && !cache.historyMessages;
  cache.scrollTop = list.scrollTop;
  cache.scrollAnchor = null;
  const top = list.getBoundingClientRect().top;
  for (const item of list.querySelectorAll(".chat-message")) {
    const box = item.getBoundingClientRect();
    if (box.bottom > top) {
      cache.scrollAnchor = { id: Number(item.dataset.id), offset: box.top - top };
      break;
    }
  }
  if (cache.followLatest && cache.messages.length) cache.lastViewedMessage = cache.messages[cache.messages.length - 1].id;
}

function restoreScroll(cache) {
  const list = $("chat-messages");
  if (cache.followLatest) {
    list.scrollTop = list.scrollHeight;
    if (cache.messages.length) cache.lastViewedMessage = cache.messages[cache.messages.length - 1].id;
    return;
  }
  const anchor = cache.scrollAnchor && list.querySelector(`.chat-message[data-id="${cache.scrollAnchor.id}"]`);
  if (anchor) {
    list.scrollTop += anchor.getBoundingClientRect().top - list.getBoundingClientRect().top - cache.scrollAnchor.offset;
  } else {
    list.scrollTop = cache.scrollTop || 0;
  }
}

export function renderChat(reset = false) {
  const key = collaboration.activeKey;
  const cache = roomCache(key);
  if (reset) {
    cache.pausedMessages = null;
    if (!cache.historyMessages) cache.followLatest = true;
    cache.scrollAnchor = null;
  } else {
    const follow = cache.followLatest;
    rememberScroll(cache);
    cache.followLatest = follow;
  }
  const page = shownMessages(cache);
  const list = $("chat-messages");
  const fragment = document.createDocumentFragment();
  if (page.length === 0) {
    fragment.append(node("p", "No messages loaded yet. Ask a question here or attach an indicator from its evidence panel.", "empty-line"));
  }
  const shownIds = new Set(page.map((m) => m.id));
  for (const message of page) fragment.append(messageElement(message, cache));
  empty(list).append(fragment);
  show("chat-older", cache.historyMessages ? Boolean(cache.historyMore) : Boolean(cache.hasOlder));
  renderOutsideJobs(cache, shownIds);
  restoreScroll(cache);
  renderJump(cache);
}

function messageElement(message, cache) {
  const me = currentUser().id;
  const agentMessage = isAgentMessage(message);
  const item = node("article", null, agentMessage ? "chat-message agent" : "chat-message");
  item.dataset.id = String(message.id);
  // The message as it was drawn, for its controls.
  item.message = message;
  const head = node("div", null, "chat-message-head");
  append(
    head,
    node("strong", message.actor_name || memberName(message.actor_id)),
    agentMessage && node("span", message.actor_kind === "external_agent" || (message.agent && message.agent.kind === "external") ? "External agent" : "AI agent", "tag"),
    node("span", messageTime(message.created_at), "muted")
  );
  if (message.edited_at) {
    const edited = node("span", "Edited", "muted");
    edited.title = `Updated ${dateFormat.format(new Date(message.edited_at))}`;
    head.append(edited);
  }
  item.append(head);
  if (safeId(message.reply_to)) {
    const target = findMessage(cache, message.reply_to);
    item.append(
      node(
        "p",
        target ? `↳ ${target.actor_name || memberName(target.actor_id)}: ${String(target.body || "").slice(0, 120)}` : `↳ Reply to message ${message.reply_to}`,
        "chat-reply-line"
      )
    );
  }
  if (chatState.editing && chatState.editing.id === message.id && chatState.editing.roomKey === collaboration.activeKey) {
    item.append(editBox(message));
  } else {
    item.append(node("p", message.body, "chat-body-text"));
  }
  if (Array.isArray(message.mentions) && message.mentions.length) {
    const line = node("p", null, "chat-mention-line");
    for (const mention of message.mentions) {
      const mine = mention.user_id === me;
      line.append(node("span", `@${mention.name}${mine ? " · you" : ""}`, mine ? "mention mine" : "mention"));
    }
    item.append(line);
  }
  if (message.agent) {
    const parts = [message.agent.model || "External service"];
    if (Number.isSafeInteger(message.agent.context_revision)) parts.push(`context revision ${message.agent.context_revision}`);
    if (message.agent.truncated) parts.push("reply shortened");
    parts.push("Suggestion for human review");
    item.append(node("p", parts.join(" · "), "muted"));
  }
  if (message.indicator && message.indicator.id) {
    item.append(actionButton(`${message.indicator.kind}: ${message.indicator.value}`, "message-indicator", "small chat-ioc"));
  }
  const job = cache.agentJobs.find((j) => j.trigger_message_id === message.id);
  if (job) item.append(agentJobCard(job, cache));
  else if (message.agent_request) {
    const agent = agentById(message.agent_request.agent_id);
    item.append(node("p", `Asked ${agent ? agent.name : "an agent"} · request ${message.agent_request.job_id}`, "muted"));
  }
  // Each message's buttons are named after the message, so that a list of them tells them apart.
  const actions = node("div", null, "row-buttons");
  const author = message.actor_name || memberName(message.actor_id);
  const snippet = String(message.body || "").slice(0, 60);
  const reply = actionButton(agentMessage ? "Reply to agent" : "Reply", "message-reply", "small quiet");
  reply.setAttribute("aria-label", `${agentMessage ? "Reply to agent" : "Reply to"} ${author}: ${snippet}`);
  actions.append(reply);
  if (!agentMessage && message.actor_id === me && !message.agent_request && !(chatState.editing && chatState.editing.id === message.id)) {
    const edit = actionButton("Edit", "message-edit", "small quiet");
    edit.setAttribute("aria-label", `Edit message: ${snippet}`);
    actions.append(edit);
  }
  item.append(actions);
  return item;
}

function openMessageIndicator(message) {
  const id = message.indicator.id;
  const reveal = () => {
    const row = rowById(id);
    if (!row || row.absent) {
      showNotice("That IOC is not in the loaded snapshot. The message preserves its value; inspect the workflow history or reload the current revision.", "warning");
      return;
    }
    setView("review");
    focusIndicator(id, true);
  };
  if (message.workflow_id && message.workflow_id !== workspace.currentId) selectWorkflow(message.workflow_id).then(reveal).catch(() => {});
  else reveal();
}

function replyTo(message) {
  const draft = roomDraft(collaboration.activeKey);
  if (draft.pending) return;
  storeComposer();
  draft.reply = message;
  const agentId = message.agent ? message.agent.agent_id : message.agent_request ? message.agent_request.agent_id : null;
  if (agentId && agentById(agentId)) {
    draft.agentId = agentId;
    draft.agentSource = "reply";
  }
  renderComposer();
  $("chat-body").focus();
}

function renderJump(cache) {
  const jump = $("chat-new-messages");
  if (cache.followLatest && !cache.historyMessages) {
    jump.hidden = true;
    return;
  }
  const fresh = cache.messages.filter((m) => m.id > (cache.lastViewedMessage || 0)).length;
  jump.textContent = cache.historyMessages
    ? "Return to latest messages"
    : fresh > 0
      ? `${fresh} new message${fresh === 1 ? "" : "s"} ↓`
      : "Jump to latest ↓";
  jump.hidden = false;
}

function jumpToLatest() {
  const cache = roomCache(collaboration.activeKey);
  cache.historyMessages = null;
  cache.historyMore = false;
  renderChat(true);
}

export function onChatScroll() {
  const cache = roomCache(collaboration.activeKey);
  const follow = atBottom($("chat-messages")) && !cache.historyMessages;
  if (!follow && cache.followLatest && !cache.pausedMessages && !cache.historyMessages) cache.pausedMessages = cache.messages;
  rememberScroll(cache);
  if (cache.pausedMessages && follow) {
    renderChat(true);
    return;
  }
  renderJump(cache);
}

async function loadOlderMessages() {
  if (chatState.olderBusy) return;
  const key = collaboration.activeKey;
  const room = syncRoom();
  const cache = roomCache(key);
  const page = shownMessages(cache);
  const before = page.length ? page[0].id : 0;
  const query = new URLSearchParams({ limit: "100" });
  if (before) query.set("before", String(before));
  if (room.workflowId) query.set("workflow_id", room.workflowId);
  const token = account.token;
  const request = deadline(15000);
  chatState.olderBusy = true;
  chatState.historyController = request.controller;
  try {
    const answer = await api("/api/chat/messages?" + query.toString(), { quiet: true, signal: request.signal });
    if (account.token !== token || collaboration.activeKey !== key) return;
    const older = Array.isArray(answer && answer.messages) ? answer.messages : [];
    cache.historyMessages = mergeRecords(older, page, MESSAGE_CAP);
    cache.historyMore = Boolean(answer && answer.has_more);
    cache.followLatest = false;
    cache.scrollAnchor = null;
    cache.scrollTop = 0;
    renderChat(false);
    $("chat-messages").scrollTop = 0;
  } catch (error) {
    if (!isAbort(error) && account.token === token) {
      roomDraft(key).error = (error && error.message) || "The request could not be completed.";
      renderComposer();
    }
  } finally {
    request.clear();
    chatState.olderBusy = false;
    if (chatState.historyController === request.controller) chatState.historyController = null;
  }
}

// Editing one's own message

function startEdit(message) {
  chatState.editing = { id: message.id, roomKey: collaboration.activeKey, body: message.body, editVersion: message.edit_version || 0, error: "", serverChanged: false };
  renderChat(false);
  const box = document.querySelector(".chat-edit textarea");
  if (box) box.focus();
}

function editBox(message) {
  const edit = chatState.editing;
  const holder = node("div", null, "chat-edit");
  // The edit this box was drawn for, which its typing updates.
  holder.edit = edit;
  const box = node("textarea");
  box.rows = 3;
  box.maxLength = 4000;
  box.value = edit.body;
  box.setAttribute("aria-label", `Edit message ${message.id}`);
  holder.append(box);
  if (edit.serverChanged) holder.append(node("p", "Message changed in another session. Cancel and reload before saving.", "chat-error"));
  else if (edit.error) holder.append(node("p", edit.error, "chat-error"));
  append(holder, node("div", null, "row-buttons"));
  append(holder.lastChild, actionButton("Save edit", "edit-save", "small primary"), actionButton("Cancel", "edit-cancel", "small quiet"));
  return holder;
}

function cancelEdit() {
  chatState.editing = null;
  renderChat(false);
}

export function replaceMessage(cache, message) {
  const swap = (list) => (list ? list.map((m) => (m.id === message.id ? message : m)) : list);
  cache.messages = swap(cache.messages);
  cache.pausedMessages = swap(cache.pausedMessages);
  cache.historyMessages = swap(cache.historyMessages);
}

async function saveMessageEdit() {
  const edit = chatState.editing;
  if (!edit || edit.busy || edit.roomKey !== collaboration.activeKey || !edit.body.trim() || edit.serverChanged) return;
  const token = account.token;
  const key = edit.roomKey;
  edit.busy = true;
  try {
    const answer = await api(apiPath("/api/chat/messages/{id}", edit.id), {
      method: "PUT",
      body: { body: edit.body.trim(), expected_edit_version: edit.editVersion },
      quiet: true,
    });
    if (account.token !== token || chatState.editing !== edit) return;
    if (answer && answer.message) replaceMessage(roomCache(key), answer.message);
    chatState.editing = null;
    requestSync();
  } catch (error) {
    if (account.token !== token || chatState.editing !== edit) return;
    edit.error = (error && error.message) || "The request could not be completed.";
    if (error && error.status === 409) edit.serverChanged = true;
  } finally {
    edit.busy = false;
  }
  if (collaboration.activeKey === key) renderChat(false);
}

export function mountMessageList() {
  // A message's controls act on the message as its card drew it.
  const drawn = (handler) => (event, control) => handler(control.closest(".chat-message").message);
  $("chat-messages").addEventListener("scroll", onChatScroll);
  // A list that changes size (the window, the panel, a narrow screen) keeps its reading place.
  new ResizeObserver(() => {
    if (chatVisible()) restoreScroll(roomCache(collaboration.activeKey));
  }).observe($("chat-messages"));
  delegate($("chat-pane"), {
    keydown: {
      ".chat-edit textarea": (event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          cancelEdit();
        } else if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          saveMessageEdit();
        }
      },
    },
    input: {
      ".chat-edit textarea": (event, box) => {
        box.closest(".chat-edit").edit.body = box.value;
      },
    },
    click: {
      "#chat-new-messages": jumpToLatest,
      "#chat-older": loadOlderMessages,
      '#chat-messages [data-action="message-indicator"]': drawn(openMessageIndicator),
      '#chat-messages [data-action="message-reply"]': drawn(replyTo),
      '#chat-messages [data-action="message-edit"]': drawn(startEdit),
      '#chat-messages [data-action="edit-save"]': saveMessageEdit,
      '#chat-messages [data-action="edit-cancel"]': cancelEdit,
    },
  });
}

provide({ renderChat, onChatScroll, rememberScroll });
