// The chat pane: its parts (the message list, the composer and the composer's mention picker)
// mounted together, and what a synchronisation answer, an agent's "Ask in chat" and a stopped
// collaboration mean for them.

import { $, empty, setText } from "./dom.mjs";
import { currentUser } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { chatState, mergeRecords, roomDraft } from "./chat-store.mjs";
import { agentListHooks } from "./agent-store.mjs";
import { collaborationStopHooks, composerSaveHooks, syncMessageHooks } from "./sync.mjs";
import { askAgentHooks, mergeAgentJobs, openCollaboration } from "./router.mjs";
import { clearDraft, mountComposer, renderComposer, storeComposer } from "./chat-composer.mjs";
import { mountMentionPicker } from "./chat-mentions.mjs";
import { mountMessageList, replaceMessage } from "./chat-messages.mjs";

// A synchronisation answer's messages and edits join the room's cache; a pending send that
// the answer confirms clears its draft.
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
  mountMentionPicker();
  mountMessageList();
  mountComposer();
}
