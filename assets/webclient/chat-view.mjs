// The chat pane: the room's messages with their history, replies and edits, the composer
// with its mentions, attachments and agent target, and delivery of a message exactly once.

import { collator, dateFormat, lower, messageTime, roleLabels } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, setText, show } from "./dom.mjs";
import { account, currentUser, isAdmin } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration, roomCache, roomKeyOf, syncRoom } from "./collaboration-store.mjs";
import { confirmAction, showNotice } from "./ui.mjs";
import { currentRow, focusedId, rowById } from "./review-store.mjs";
import { MESSAGE_CAP, chatState, chatVisible, mergeRecords, roomDraft, safeId } from "./chat-store.mjs";
import { api, deadline, isAbort, report } from "./api.mjs";
import { directory, isHuman, memberName } from "./member-store.mjs";
import { agentAvailable, agentById, agentListHooks, agents } from "./agent-store.mjs";
import { loadMemberDirectory } from "./loaders.mjs";
import {
  collaborationStopHooks,
  composerSaveHooks,
  newUuid,
  requestSync,
  settleRoom,
  syncMessageHooks,
} from "./sync.mjs";
import {
  agentJobCard,
  askAgentHooks,
  focusIndicator,
  mergeAgentJobs,
  openAgents,
  openCollaboration,
  provide,
  renderOutsideJobs,
  selectWorkflow,
  setView,
} from "./router.mjs";

const MENTION_CAP = 20;
const UNCONFIRMED = "Delivery is not confirmed. Retry send uses the same message ID and will not create a duplicate.";

function roomSummary(key) {
  return collaboration.rooms.find((r) => roomKeyOf(r) === key) || null;
}

function roomMentions(key) {
  const room = roomSummary(key);
  return room ? Number(room.mentions || 0) : 0;
}

function isAgentMessage(message) {
  return Boolean(message.agent) || message.actor_kind === "managed_agent" || message.actor_kind === "external_agent";
}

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

// Composer

export function storeComposer() {
  const draft = roomDraft(collaboration.activeKey);
  if (!draft.pending) draft.body = $("chat-body").value;
}

// The draft's target when it can be asked: listed, enabled and not revoked.
function draftTarget(draft) {
  const agent = draft.agentId ? agentById(draft.agentId) : null;
  return { agent, unavailable: Boolean(draft.agentId) && !(agent && agentAvailable(agent)) };
}

function dropMention(draft, mention) {
  draft.mentions = draft.mentions.filter((m) => m.id !== mention.id);
  if (draft.agentSource === "mention" && draft.agentId === mention.id) {
    draft.agentId = null;
    draft.agentSource = null;
  }
}

function renderAgentContext(agent) {
  const external = agent && agent.kind === "external";
  const name = (agent && agent.name) || "the selected agent";
  const endpoint = (agent && agent.endpoint) || "the configured provider";
  const using = agent && agent.model ? ` using ${agent.model}` : "";
  const note = !agent
    ? ""
    : external
      ? `Only ${name} will answer. Your question, explicit reply chain, and attached IOC evidence go to its configured service. Other room history is not included.`
      : `Only ${name} will answer. Your question, explicit reply chain, and attached IOC evidence go to ${endpoint}${using}. Other room history is not included.`;
  const service = external ? "external service" : (agent && agent.endpoint) || "configured provider";
  setText("chat-agent-context", agent ? `Sends question + selected context to ${service} · More for details` : "");
  $("chat-agent-context").title = note;
  show("chat-agent-context", Boolean(agent));
  setText(
    "chat-agent-full-context",
    note || "Choose an agent under To to see what it receives. Ordinary messages stay on this team server."
  );
  setText(
    "chat-help",
    agent
      ? "Enter asks this agent · Shift+Enter adds a line. Replies are suggestions for human review."
      : "Enter sends · Shift+Enter adds a line. Ordinary messages stay on this team server."
  );
}

export function renderComposer() {
  const draft = roomDraft(collaboration.activeKey);
  const locked = Boolean(draft.pending);
  const body = $("chat-body");
  const text = draft.pending ? draft.pending.body : draft.body;
  // While the member types the text area already holds the draft; an equal value is left
  // alone so that the caret stays where it is.
  if (body.value !== text) body.value = text;
  body.readOnly = locked;
  $("chat-attach").disabled = locked || collaboration.activeKey === "team" || !(focusedId() && currentRow(focusedId()));
  const select = $("chat-agent");
  select.disabled = locked;
  empty(select).append(new Option("Everyone in this room", ""));
  for (const agent of agents.items) {
    if (agent.revoked_at) continue;
    const option = new Option(agent.enabled ? agent.name : `${agent.name} (disabled)`, agent.id);
    option.disabled = !agentAvailable(agent);
    select.append(option);
  }
  const { agent, unavailable } = draftTarget(draft);
  if (draft.agentId && !(agent && !agent.revoked_at)) {
    const option = new Option("Selected agent unavailable", draft.agentId);
    option.disabled = true;
    select.append(option);
  }
  select.value = draft.agentId || "";
  show("chat-manage-agents", isAdmin());
  const context = $("chat-context");
  empty(context);
  if (draft.indicator) context.append(node("span", `${draft.indicator.kind}: ${draft.indicator.value}`, "chat-ioc"));
  if (draft.reply) {
    const replyText = String(draft.reply.body || "");
    const line = node("span", `Reply to ${draft.reply.actor_name || memberName(draft.reply.actor_id)}: ${replyText.slice(0, 75)}`, "chat-reply-context");
    line.title = replyText;
    context.append(line);
  }
  if (context.childNodes.length && !locked) context.append(actionButton("Clear", "composer-clear", "small quiet"));
  show(context, context.childNodes.length > 0);
  const mentions = $("chat-mentions");
  empty(mentions);
  for (const mention of draft.mentions) {
    const chip = node("span", "@" + mention.name, "tag mention-chip");
    if (!locked) {
      const remove = actionButton("×", "mention-remove", "small quiet chip-remove");
      remove.dataset.mention = mention.id;
      remove.setAttribute("aria-label", `Remove mention of ${mention.name}`);
      chip.append(remove);
    }
    mentions.append(chip);
  }
  show(mentions, draft.mentions.length > 0);
  renderAgentContext(unavailable ? null : agent);
  const error =
    draft.error || (unavailable ? "The selected agent is unavailable. Choose another recipient or ask an administrator to enable it." : "");
  setText("chat-error", error);
  show("chat-error", Boolean(error));
  const send = $("chat-send");
  send.textContent = draft.pending && !chatState.sending ? "Retry send" : agent && !unavailable ? "Ask agent" : "Send";
  send.title = agent && !unavailable ? `Ask ${agent.name}` : "Send to this room";
  send.disabled = Boolean(chatState.sending) || (!locked && (!body.value.trim() || unavailable));
  show("chat-discard-pending", locked && !chatState.sending);
}

function buildChatAttempt(draft, room) {
  const ids = [];
  for (const mention of draft.mentions) if (!isAgentMention(mention) && !ids.includes(mention.id)) ids.push(mention.id);
  return Object.freeze({
    client_message_id: newUuid(),
    body: $("chat-body").value.trim(),
    workflow_id: room.workflowId,
    indicator_id: draft.indicator ? draft.indicator.id : null,
    reply_to: draft.reply ? draft.reply.id : null,
    agent_id: draft.agentId || null,
    mention_user_ids: ids.slice(0, MENTION_CAP),
  });
}

function clearDraft(key, attempt) {
  const draft = roomDraft(key);
  if (draft.pending && draft.pending.client_message_id !== attempt.client_message_id) return;
  chatState.drafts.set(key, { body: "", indicator: null, reply: null, mentions: [], agentId: null, agentSource: null, pending: null, error: "" });
}

async function sendChat() {
  if (chatState.sending) return;
  settleRoom();
  const room = syncRoom();
  const key = room.key;
  const draft = roomDraft(key);
  if (!draft.pending) {
    if (!$("chat-body").value.trim()) return;
    const agent = draft.agentId ? agentById(draft.agentId) : null;
    if (draft.agentId && (!agent || !agentAvailable(agent))) {
      draft.error = "The selected agent is unavailable. Choose another recipient before sending.";
      renderComposer();
      return;
    }
    draft.pending = buildChatAttempt(draft, room);
  }
  const attempt = draft.pending;
  const token = account.token;
  const request = deadline(15000);
  chatState.sending = { room: key, attempt };
  draft.error = "";
  renderComposer();
  let answer = null;
  let failure = null;
  try {
    answer = await api("/api/chat/messages", { method: "POST", body: attempt, quiet: true, signal: request.signal });
  } catch (error) {
    failure = error;
  } finally {
    request.clear();
    chatState.sending = null;
  }
  if (account.token !== token) return;
  if (answer) {
    const cache = roomCache(key);
    cache.followLatest = true;
    cache.pausedMessages = null;
    cache.historyMessages = null;
    if (answer.message) cache.messages = mergeRecords(cache.messages, [answer.message]);
    if (answer.agent_job) mergeAgentJobs(cache, [answer.agent_job], false);
    clearDraft(key, attempt);
    collaboration.typingUntil = 0;
  } else {
    const status = failure && failure.status;
    if (status >= 400 && status <= 499 && status !== 408 && status !== 429) {
      draft.pending = null;
      draft.body = attempt.body;
      draft.error = (failure && failure.message) || "The request could not be completed.";
    } else {
      draft.error = UNCONFIRMED;
    }
  }
  if (key === collaboration.activeKey) {
    renderComposer();
    renderChat(Boolean(answer));
  }
  requestSync();
}

async function discardPending() {
  const key = collaboration.activeKey;
  const attempt = roomDraft(key).pending;
  if (!attempt) return;
  $("chat-menu").open = false;
  const ok = await confirmAction(
    "Discard pending send",
    "The server may already have accepted this message. Retrying is safe and deduplicated. Discarding lets you write a different message; it does not delete a message already delivered.",
    "Discard attempt"
  );
  if (!ok) return;
  const draft = roomDraft(key);
  if (draft.pending === attempt) {
    draft.body = attempt.body;
    draft.pending = null;
    draft.error = "";
  }
  renderComposer();
}

// Attaching an indicator of the shown workflow's current rows to its room's draft.
export function attachIndicatorToChat(indicator) {
  const id = indicator && typeof indicator === "object" ? indicator.id : indicator;
  const row = currentRow(id);
  if (!row || !workspace.currentId) return;
  storeComposer();
  // The indicator belongs to the shown workflow, so its room is the one that can carry it.
  collaboration.room = "workflow";
  collaboration.workflowRoomId = workspace.currentId;
  settleRoom();
  const draft = roomDraft(collaboration.activeKey);
  if (draft.pending) {
    openCollaboration("chat");
    showNotice("Finish or discard the pending send before attaching another indicator.", "warning");
    return;
  }
  draft.indicator = { id: row.id, kind: row.kind, value: row.value };
  openCollaboration("chat");
  $("chat-body").focus();
}

// Mentions: "@" at the start, after a blank or an opening bracket opens the picker.

function mentionQuery() {
  const body = $("chat-body");
  const before = body.value.slice(0, body.selectionStart);
  const match = /(^|[\s([{])@([^\s@]{0,60})$/.exec(before);
  return match ? { query: match[2], start: before.length - match[2].length - 1 } : null;
}

function agentMentionKind(agent) {
  return agent.kind === "external" ? "external_agent" : "managed_agent";
}

function isAgentMention(mention) {
  return mention.kind === "external_agent" || mention.kind === "managed_agent";
}

function mentionLabel(candidate) {
  if (candidate.kind === "external_agent") return "External agent";
  if (candidate.kind === "managed_agent") return "AI agent";
  return roleLabels[candidate.role] || "Team member";
}

function mentionCandidates(query) {
  const seen = new Set([currentUser().id]);
  const list = [];
  const wanted = lower(query);
  const add = (id, name, kind, role) => {
    if (!id || !name || seen.has(id)) return;
    seen.add(id);
    if (lower(name).includes(wanted)) list.push({ id, name, kind, role: role || null });
  };
  for (const member of directory.members) {
    if (!member.revoked_at && isHuman(member) && member.role !== "feed_reader") add(member.id, member.name, "user", member.role);
  }
  // Members the directory does not list yet, as the room has seen them.
  for (const item of collaboration.presence) if (item.role !== "feed_reader") add(item.user_id, item.name, "user", item.role);
  for (const message of roomCache(collaboration.activeKey).messages) if (!isAgentMessage(message)) add(message.actor_id, message.actor_name, "user");
  for (const agent of agents.items) if (agentAvailable(agent)) add(agent.id, agent.name, agentMentionKind(agent));
  list.sort((x, y) => collator.compare(x.name, y.name));
  return list.slice(0, 12);
}

// The open picker: where its mention starts, its entries and the highlighted one.
let mentionPicker = null;

export function closeMentionPicker() {
  mentionPicker = null;
  const picker = $("mention-picker");
  empty(picker);
  picker.hidden = true;
  $("chat-body").removeAttribute("aria-activedescendant");
}

function renderMentionPicker() {
  const body = $("chat-body");
  const found = roomDraft(collaboration.activeKey).pending || document.activeElement !== body ? null : mentionQuery();
  if (!found) {
    closeMentionPicker();
    return;
  }
  const candidates = mentionCandidates(found.query);
  // The same mention being typed keeps its highlighted entry while that entry still matches.
  let highlight = 0;
  if (mentionPicker && mentionPicker.start === found.start) {
    const kept = mentionPicker.candidates[mentionPicker.highlight];
    const index = kept ? candidates.findIndex((c) => c.id === kept.id) : -1;
    if (index >= 0) highlight = index;
  }
  mentionPicker = { start: found.start, found, candidates, highlight };
  drawMentionPicker();
  if (Date.now() - directory.refreshedAt > 30000) {
    const token = account.token;
    directory.refreshedAt = Date.now();
    loadMemberDirectory()
      .then(() => {
        if (account.token === token && mentionPicker) renderMentionPicker();
      })
      .catch(() => {});
  }
}

function drawMentionPicker() {
  const picker = $("mention-picker");
  empty(picker);
  picker.hidden = false;
  const { candidates, highlight } = mentionPicker;
  if (candidates.length === 0) {
    picker.append(node("p", "No matching people or available agents.", "muted empty-line"));
    $("chat-body").removeAttribute("aria-activedescendant");
    return;
  }
  candidates.forEach((candidate, index) => {
    const option = actionButton("", "mention-choose", "mention-option");
    option.dataset.index = String(index);
    option.id = `mention-option-${index}`;
    option.setAttribute("role", "option");
    option.setAttribute("aria-selected", String(index === highlight));
    if (index === highlight) option.classList.add("active");
    option.append(node("span", candidate.name), node("span", mentionLabel(candidate), "muted mention-role"));
    picker.append(option);
  });
  $("chat-body").setAttribute("aria-activedescendant", `mention-option-${highlight}`);
}

// Keys for the open picker; true when the key was the picker's.
function mentionPickerKey(event) {
  if (!mentionPicker || event.isComposing) return false;
  const count = mentionPicker.candidates.length;
  if (event.key === "Escape") {
    closeMentionPicker();
    return true;
  }
  if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    if (count) mentionPicker.highlight = (mentionPicker.highlight + (event.key === "ArrowDown" ? 1 : count - 1)) % count;
    drawMentionPicker();
    return true;
  }
  if ((event.key === "Tab" || event.key === "Enter") && !event.shiftKey) {
    const candidate = mentionPicker.candidates[mentionPicker.highlight];
    if (candidate) chooseMention(candidate, mentionPicker.found);
    return true;
  }
  return false;
}

function chooseMention(candidate, found) {
  const draft = roomDraft(collaboration.activeKey);
  const body = $("chat-body");
  if (!draft.mentions.some((m) => m.id === candidate.id) && draft.mentions.length >= MENTION_CAP) {
    draft.error = "Mention up to 20 people or agents in one message.";
    renderComposer();
    return;
  }
  const insert = "@" + candidate.name + " ";
  const value = body.value.slice(0, found.start) + insert + body.value.slice(body.selectionStart);
  if (value.length > 4000) {
    draft.error = "Shorten the message before adding this mention.";
    renderComposer();
    return;
  }
  body.value = value;
  draft.body = value;
  if (!draft.mentions.some((m) => m.id === candidate.id)) draft.mentions.push(candidate);
  if (isAgentMention(candidate)) {
    draft.agentId = candidate.id;
    draft.agentSource = "mention";
  }
  const caret = found.start + insert.length;
  renderComposer();
  body.focus();
  body.setSelectionRange(caret, caret);
  closeMentionPicker();
}

// A mention whose "@Name" left the text is dropped, and with it an agent it chose.
function pruneMentions() {
  const draft = roomDraft(collaboration.activeKey);
  const text = $("chat-body").value;
  const kept = draft.mentions.filter((m) => text.includes("@" + m.name));
  if (kept.length === draft.mentions.length) return;
  if (draft.agentSource === "mention" && !kept.some((m) => m.id === draft.agentId)) {
    draft.agentId = null;
    draft.agentSource = null;
  }
  draft.mentions = kept;
}

// Message list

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
  const actions = node("div", null, "row-buttons");
  actions.append(actionButton(agentMessage ? "Reply to agent" : "Reply", "message-reply", "small quiet"));
  if (!agentMessage && message.actor_id === me && !message.agent_request && !(chatState.editing && chatState.editing.id === message.id)) {
    actions.append(actionButton("Edit", "message-edit", "small quiet"));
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

function replaceMessage(cache, message) {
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
    const answer = await api("/api/chat/messages/" + encodeURIComponent(edit.id), {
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

// Agent requests

function onSyncMessages(answer, room, cache) {
  if (Array.isArray(answer.messages) && answer.messages.length) cache.messages = mergeRecords(cache.messages, answer.messages);
  for (const edit of Array.isArray(answer.edits) ? answer.edits : []) if (edit && edit.message) replaceMessage(cache, edit.message);
  cache.loaded = true;
  const draft = roomDraft(room.key);
  if (draft.pending && !chatState.sending) {
    const confirmed = (answer.messages || []).some(
      (m) => m.client_message_id === draft.pending.client_message_id && m.actor_id === currentUser().id
    );
    if (confirmed) clearDraft(room.key, draft.pending);
  }
  mergeAgentJobs(cache, answer.agent_jobs, true);
}

function forgetChat() {
  if (chatState.historyController) chatState.historyController.abort();
  chatState.historyController = null;
  chatState.drafts = new Map();
  chatState.editing = null;
  chatState.sending = null;
  empty($("chat-messages"));
  setText("chat-typing", "");
}

export function mountChat() {
  syncMessageHooks.push(onSyncMessages);
  composerSaveHooks.push(storeComposer);
  agentListHooks.push(() => renderComposer());
  collaborationStopHooks.push(forgetChat);
  askAgentHooks.push((agent) => {
    const draft = roomDraft(collaboration.activeKey);
    draft.agentId = agent.id;
    draft.agentSource = "selector";
    openCollaboration("chat");
    $("chat-body").focus();
  });
  const body = $("chat-body");
  body.addEventListener("blur", closeMentionPicker);
  // A message's controls act on the message as its card drew it.
  const drawn = (handler) => (event, control) => handler(control.closest(".chat-message").message);
  $("chat-messages").addEventListener("scroll", onChatScroll);
  // A list that changes size (the window, the panel, a narrow screen) keeps its reading place.
  new ResizeObserver(() => {
    if (chatVisible()) restoreScroll(roomCache(collaboration.activeKey));
  }).observe($("chat-messages"));
  $("chat-menu").addEventListener("toggle", () => {
    if ($("chat-menu").open) renderComposer();
  });
  delegate($("chat-pane"), {
    submit: {
      "#chat-form": (event) => {
        event.preventDefault();
        sendChat();
      },
    },
    keydown: {
      "#chat-body": (event) => {
        if (event.isComposing) return;
        if (mentionPickerKey(event)) {
          event.preventDefault();
          event.stopPropagation();
          return;
        }
        if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          sendChat();
        }
      },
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
    // Pressing a mention entry leaves the keyboard in the composer.
    mousedown: { "#mention-picker .mention-option": (event) => event.preventDefault() },
    keyup: {
      "#chat-body": (event) => {
        if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) renderMentionPicker();
      },
    },
    input: {
      "#chat-body": () => {
        storeComposer();
        roomDraft(collaboration.activeKey).error = "";
        collaboration.typingUntil = Date.now() + 4000;
        pruneMentions();
        renderComposer();
        renderMentionPicker();
      },
      ".chat-edit textarea": (event, box) => {
        box.closest(".chat-edit").edit.body = box.value;
      },
    },
    change: {
      "#chat-agent": () => {
        const draft = roomDraft(collaboration.activeKey);
        draft.agentId = $("chat-agent").value || null;
        draft.agentSource = draft.agentId ? "selector" : null;
        draft.error = "";
        renderComposer();
      },
    },
    click: {
      "#chat-body": renderMentionPicker,
      "#chat-new-messages": jumpToLatest,
      "#chat-older": loadOlderMessages,
      "#chat-discard-pending": () => {
        discardPending().catch((error) => report(error));
      },
      "#chat-attach": () => {
        $("chat-menu").open = false;
        const focused = focusedId();
        if (focused) attachIndicatorToChat(focused);
      },
      "#chat-manage-agents": () => openAgents(),
      '#chat-context [data-action="composer-clear"]': () => {
        const draft = roomDraft(collaboration.activeKey);
        draft.indicator = null;
        draft.reply = null;
        if (draft.agentSource === "reply") {
          draft.agentId = null;
          draft.agentSource = null;
        }
        renderComposer();
      },
      '#chat-mentions [data-action="mention-remove"]': (event, remove) => {
        const draft = roomDraft(collaboration.activeKey);
        const mention = draft.mentions.find((m) => m.id === remove.dataset.mention);
        if (!mention) return;
        dropMention(draft, mention);
        renderComposer();
      },
      '#mention-picker [data-action="mention-choose"]': (event, option) => {
        const candidate = mentionPicker && mentionPicker.candidates[Number(option.dataset.index)];
        if (candidate) chooseMention(candidate, mentionPicker.found);
      },
      '#chat-messages [data-action="message-indicator"]': drawn(openMessageIndicator),
      '#chat-messages [data-action="message-reply"]': drawn(replyTo),
      '#chat-messages [data-action="message-edit"]': drawn(startEdit),
      '#chat-messages [data-action="edit-save"]': saveMessageEdit,
      '#chat-messages [data-action="edit-cancel"]': cancelEdit,
    },
  });
}

provide({ attachIndicatorToChat, renderChat, renderComposer, storeComposer, closeMentionPicker, onChatScroll, rememberScroll });
