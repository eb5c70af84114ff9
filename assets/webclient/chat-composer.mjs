// The chat composer: the room's draft with its attached indicator, reply, mentions and agent
// target, and delivery of a message exactly once.

import { $, actionButton, delegate, empty, node, setText, show } from "./dom.mjs";
import { confirmAction, showNotice } from "./ui.mjs";
import { account, isAdmin } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration, roomCache, syncRoom } from "./collaboration-store.mjs";
import { memberName } from "./member-store.mjs";
import { agentAvailable, agentById, agents } from "./agent-store.mjs";
import { currentRow, focusedId } from "./review-store.mjs";
import { chatState, mergeRecords, roomDraft } from "./chat-store.mjs";
import { api, deadline, report } from "./api.mjs";
import { newUuid, requestSync, settleRoom } from "./sync.mjs";
import { mergeAgentJobs, openAgents, openCollaboration, provide, renderChat } from "./router.mjs";
import {
  MENTION_CAP,
  isAgentMention,
  mentionPickerKey,
  pruneMentions,
  renderMentionPicker,
} from "./chat-mentions.mjs";

const UNCONFIRMED = "Delivery is not confirmed. Retry send uses the same message ID and will not create a duplicate.";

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

export function clearDraft(key, attempt) {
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

export function mountComposer() {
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
    },
  });
}

provide({ attachIndicatorToChat, renderComposer, storeComposer });
