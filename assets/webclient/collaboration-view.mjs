// The collaboration panel: opening it, choosing the room, notifications and mentions,
// presence in the room, and what each synchronisation answer changes in it.

import { messageTime, unreadText } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, setText, show } from "./dom.mjs";
import { account, currentUser } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { collaboration, roomCache, roomUnread, syncRoom } from "./collaboration-store.mjs";
import { showNotice } from "./ui.mjs";
import { chatVisible, editingInPlace, forgetEdit } from "./chat-store.mjs";
import { api } from "./api.mjs";
import {
  badgeHooks,
  isLive,
  openChatHooks,
  presenceHooks,
  renderBadges,
  requestSync,
  roomHooks,
  settleRoom,
  syncAppliedHooks,
} from "./sync.mjs";
import {
  closeMentionPicker,
  onChatScroll,
  provide,
  rememberScroll,
  renderActivity,
  renderChat,
  renderComposer,
  selectWorkflow,
  setView,
  storeComposer,
  teamRoomHooks,
} from "./router.mjs";

function renderNotifications() {
  const list = empty($("chat-notification-list"));
  const unread = roomUnread(collaboration.activeKey);
  setText("chat-notification-count", unread ? `(${unreadText(unread)})` : "");
  if (collaboration.notifications.length === 0) {
    list.append(node("p", "No new messages or recent mentions in this room.", "empty-line"));
    return;
  }
  for (const item of collaboration.notifications) {
    const label = item.mention ? `Mention · ${item.actor_name}` : item.reply ? `Reply · ${item.actor_name}` : item.actor_name;
    const entry = actionButton("", "notification-open", item.unread ? "notification-item unread" : "notification-item");
    entry.dataset.message = String(item.message_id);
    append(entry, node("strong", label), node("span", item.preview, "notification-preview"), node("span", messageTime(item.created_at), "muted"));
    list.append(entry);
  }
}

function setNotificationsOpen(open) {
  collaboration.notificationsOpen = open;
  show("chat-notification-center", open);
  $("chat-notifications-toggle").setAttribute("aria-expanded", String(open));
}

async function toggleNotifications() {
  if (collaboration.notificationsOpen) {
    setNotificationsOpen(false);
    return;
  }
  setNotificationsOpen(true);
  renderNotifications();
  const room = syncRoom();
  const token = account.token;
  try {
    const query = room.workflowId ? "?workflow_id=" + encodeURIComponent(room.workflowId) : "";
    const answer = await api("/api/chat/notifications" + query, { quiet: true });
    if (account.token !== token || collaboration.activeKey !== room.key) return;
    if (Array.isArray(answer && answer.notifications)) collaboration.notifications = answer.notifications;
    renderNotifications();
  } catch (_) {
    // The next synchronisation brings them again.
  }
}

function openNotification(messageId) {
  setNotificationsOpen(false);
  const cache = roomCache(collaboration.activeKey);
  cache.historyMessages = null;
  renderChat(true);
  const target = $("chat-messages").querySelector(`.chat-message[data-id="${messageId}"]`);
  if (target) {
    target.scrollIntoView({ block: "center" });
    onChatScroll();
  }
}

async function markRoomRead() {
  const room = syncRoom();
  const token = account.token;
  try {
    const answer = await api("/api/chat/read", { method: "POST", body: { workflow_id: room.workflowId }, quiet: true });
    if (account.token !== token) return;
    if (Array.isArray(answer && answer.rooms)) applyRoomSummaries(answer.rooms);
    if (collaboration.activeKey === room.key && Array.isArray(answer && answer.notifications)) collaboration.notifications = answer.notifications;
    renderNotifications();
    renderBadges();
  } catch (error) {
    if (account.token === token) showNotice((error && error.message) || "The request could not be completed.", "error");
  }
}

function applyRoomSummaries(rooms) {
  collaboration.rooms = rooms;
  renderNotifications();
}

function renderChatBadge() {
  const total = collaboration.rooms.reduce((sum, room) => sum + Number(room.unread || 0), 0);
  const toggle = $("collaboration-toggle");
  toggle.textContent = collaboration.open ? (collaboration.pane === "chat" ? "Close chat" : "Close activity") : total ? `Messages · ${unreadText(total)}` : "Messages";
  toggle.setAttribute("aria-expanded", String(collaboration.open));
  const unread = roomUnread(collaboration.activeKey);
  setText("chat-unread", unread ? `(${unreadText(unread)})` : "");
  setText("chat-notification-count", unread ? `(${unreadText(unread)})` : "");
}

// Presence and typing

function presenceContext(item) {
  return item.view === "graph" ? "exploring graph" : item.view === "chat" ? "in chat" : item.view === "review" ? "reviewing" : "in workspace";
}

function renderRoomPresence(live) {
  const holder = $("live-members");
  const me = currentUser().id;
  const others = collaboration.presence.filter((item) => item.session_id !== collaboration.session);
  const seen = new Set();
  const fragment = document.createDocumentFragment();
  const distinct = [];
  for (const item of others) {
    if (seen.has(item.user_id)) continue;
    seen.add(item.user_id);
    distinct.push(item);
  }
  for (const item of distinct.slice(0, 8)) {
    const chip = node("span", item.user_id === me ? `${item.name} (you)` : item.name, live ? "presence-chip" : "presence-chip stale");
    let title = `${item.name} · ${item.role} · ${presenceContext(item)}`;
    if (item.selected_ioc) title += ` · IOC ${item.selected_ioc}`;
    if (!live) title += " · last seen before sync interruption";
    chip.title = title;
    fragment.append(chip);
  }
  if (distinct.length > 8) fragment.append(node("span", `+${distinct.length - 8}`, "presence-chip"));
  if (distinct.length === 0) fragment.append(node("span", live ? "Only you in this room" : "Presence unavailable until sync", "muted"));
  empty(holder).append(fragment);
  const typing = [];
  if (live) for (const item of distinct) if (item.typing && item.user_id !== me) typing.push(item.name);
  setText("chat-typing", typing.length ? `${typing.slice(0, 3).join(", ")}${typing.length > 3 ? " and others" : ""} typing…` : "");
}

// Activity

export function openCollaboration(pane = "chat") {
  if (chatVisible()) rememberScroll(roomCache(collaboration.activeKey));
  collaboration.open = true;
  collaboration.pane = pane;
  show("collaboration-panel", true);
  show("chat-pane", pane === "chat");
  show("activity-pane", pane === "activity");
  $("chat-tab").setAttribute("aria-selected", String(pane === "chat"));
  $("activity-tab").setAttribute("aria-selected", String(pane === "activity"));
  settleRoom();
  renderRoom();
  requestSync();
}

function closeCollaboration() {
  storeComposer();
  $("chat-menu").open = false;
  setNotificationsOpen(false);
  collaboration.open = false;
  show("collaboration-panel", false);
  collaboration.typingUntil = 0;
  renderBadges();
  requestSync();
}

function renderRoom() {
  renderComposer();
  renderChat(false);
  renderActivity();
  renderRoomPresence(isLive());
  renderBadges();
}

function updateChatRoomPicker() {
  const select = empty($("collaboration-room"));
  select.append(new Option("Team room", "team"));
  for (const workflow of workspace.list) select.append(new Option(workflow.name, "workflow:" + workflow.id));
  const listed = Array.from(select.options).some((o) => o.value === collaboration.activeKey);
  select.value = listed ? collaboration.activeKey : "team";
  show("open-audit-history", collaboration.activeKey !== "team");
}

function chooseChatRoom(workflowId) {
  storeComposer();
  if (workflowId) {
    collaboration.room = "workflow";
    collaboration.workflowRoomId = workflowId;
  } else {
    collaboration.room = "team";
  }
  setNotificationsOpen(false);
  forgetEdit();
  settleRoom();
  requestSync();
}

function onRoomChange(key) {
  collaboration.notifications = [];
  forgetEdit();
  setNotificationsOpen(false);
  collaboration.typingUntil = 0;
  collaboration.presence = [];
  closeMentionPicker();
  updateChatRoomPicker();
  renderRoom();
  renderNotifications();
  void key;
}

function onSyncApplied(answer, room) {
  if (room.key !== collaboration.activeKey) return;
  updateChatRoomPicker();
  renderNotifications();
  if (collaboration.open) {
    renderComposer();
    if (!editingInPlace()) renderChat(false);
    renderActivity();
  }
}

export function mountCollaboration() {
  roomHooks.push(onRoomChange);
  syncAppliedHooks.push(onSyncApplied);
  presenceHooks.push(renderRoomPresence);
  badgeHooks.push(renderChatBadge);
  openChatHooks.push((id) => {
    if (id !== workspace.currentId) selectWorkflow(id).catch(() => {});
    chooseChatRoom(id);
    openCollaboration("chat");
  });
  teamRoomHooks.push(() => {
    chooseChatRoom(null);
    openCollaboration("chat");
  });
  // The panel's ways in from the header and the workflow heading.
  $("collaboration-toggle").addEventListener("click", () => (collaboration.open ? closeCollaboration() : openCollaboration("chat")));
  $("workflow-chat-button").addEventListener("click", () => {
    if (!workspace.currentId) return;
    chooseChatRoom(workspace.currentId);
    openCollaboration("chat");
  });
  $("live-activity-button").addEventListener("click", () => openCollaboration("activity"));
  delegate($("collaboration-panel"), {
    click: {
      "#collaboration-close": closeCollaboration,
      "#chat-tab": () => openCollaboration("chat"),
      "#activity-tab": () => openCollaboration("activity"),
      "#chat-notifications-toggle": toggleNotifications,
      "#chat-mark-read": markRoomRead,
      '#chat-notification-list [data-action="notification-open"]': (event, entry) => openNotification(entry.dataset.message),
      "#open-audit-history": () => {
        if (workspace.detail) setView("audit");
      },
    },
    change: {
      "#collaboration-room": () => {
        const value = $("collaboration-room").value;
        chooseChatRoom(value.startsWith("workflow:") ? value.slice("workflow:".length) : null);
      },
    },
  });
}

provide({ openCollaboration });
