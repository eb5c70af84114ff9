// The chat composer's mention picker: "@" at the start of the text, after a blank or an opening
// bracket opens it on the room's members and agents; the keys and entries that choose one.

import { collator, lower, roleLabels } from "./format.mjs";
import { $, actionButton, delegate, empty, node } from "./dom.mjs";
import { account, currentUser } from "./session-store.mjs";
import { collaboration, roomCache } from "./collaboration-store.mjs";
import { directory, isHuman } from "./member-store.mjs";
import { agentAvailable, agents } from "./agent-store.mjs";
import { isAgentMessage, roomDraft } from "./chat-store.mjs";
import { loadMemberDirectory } from "./loaders.mjs";
import { provide, renderComposer } from "./router.mjs";

export const MENTION_CAP = 20;

function mentionQuery() {
  const body = $("chat-body");
  const before = body.value.slice(0, body.selectionStart);
  const match = /(^|[\s([{])@([^\s@]{0,60})$/.exec(before);
  return match ? { query: match[2], start: before.length - match[2].length - 1 } : null;
}

function agentMentionKind(agent) {
  return agent.kind === "external" ? "external_agent" : "managed_agent";
}

export function isAgentMention(mention) {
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

export function renderMentionPicker() {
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
export function mentionPickerKey(event) {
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
export function pruneMentions() {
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

// The picker closes when the composer loses the keyboard; the caret's moves and a press in the
// text open or redraw it.
export function mountMentionPicker() {
  const body = $("chat-body");
  body.addEventListener("blur", closeMentionPicker);
  delegate($("chat-pane"), {
    // Pressing a mention entry leaves the keyboard in the composer.
    mousedown: { "#mention-picker .mention-option": (event) => event.preventDefault() },
    keyup: {
      "#chat-body": (event) => {
        if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) renderMentionPicker();
      },
    },
    click: {
      "#chat-body": renderMentionPicker,
      '#mention-picker [data-action="mention-choose"]': (event, option) => {
        const candidate = mentionPicker && mentionPicker.candidates[Number(option.dataset.index)];
        if (candidate) chooseMention(candidate, mentionPicker.found);
      },
    },
  });
}

provide({ closeMentionPicker });
