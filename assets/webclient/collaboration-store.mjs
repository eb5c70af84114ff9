// The live collaboration of this sign-in: the presence session, the chat room the
// synchronisation follows and the cache of each room, the rooms and notifications the server
// reported, and whether the collaboration panel is open and on which pane. `epoch` changes
// whenever the room, the sign-in or this state changes: an answer started under another
// epoch is dropped.

import { workspace } from "./workflow-store.mjs";

export const collaboration = {
  session: null,
  epoch: 0,
  room: "workflow",
  workflowRoomId: null,
  caches: new Map(),
  activeKey: "team",
  presence: [],
  rooms: [],
  notifications: [],
  open: false,
  pane: "chat",
  notificationsOpen: false,
  typingUntil: 0,
};

export function roomUnread(key) {
  const room = collaboration.rooms.find((r) => roomKeyOf(r) === key);
  return room ? Number(room.unread || 0) : 0;
}

export function roomKeyOf(summary) {
  if (!summary) return "team";
  if (summary.room_key) return summary.room_key;
  return summary.workflow_id ? "workflow:" + summary.workflow_id : "team";
}

export function syncRoom() {
  if (collaboration.room === "workflow") {
    const id = collaboration.workflowRoomId || workspace.currentId;
    if (id) return { key: "workflow:" + id, workflowId: id };
  }
  return { key: "team", workflowId: null };
}

// At most this many rooms keep their messages, activity and scroll state; the oldest other
// room's cache goes first, and that room loads afresh when it is shown again.
const ROOM_CACHE_CAP = 12;

export function roomCache(key) {
  let cache = collaboration.caches.get(key);
  if (!cache) {
    if (collaboration.caches.size >= ROOM_CACHE_CAP) {
      for (const old of collaboration.caches.keys()) {
        if (old === collaboration.activeKey) continue;
        collaboration.caches.delete(old);
        break;
      }
    }
    cache = {
      messages: [],
      activity: [],
      agentJobs: [],
      afterActivity: 0,
      afterMessage: 0,
      afterEdit: 0,
      hasOlder: false,
      loaded: false,
      historyMessages: null,
      historyMore: false,
      pausedMessages: null,
      followLatest: true,
      scrollTop: 0,
      scrollAnchor: null,
      lastViewedMessage: 0,
    };
    collaboration.caches.set(key, cache);
  }
  return cache;
}
