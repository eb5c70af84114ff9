// Agent requests in the chat: each job's card, and cancelling or retrying it.

import { $, actionButton, append, delegate, empty, node, setText, show } from "./dom.mjs";
import { apiPath } from "./format.mjs";
import { account, currentUser, isAdmin } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { mergeRecords, roomDraft, safeId } from "./chat-store.mjs";
import { api, deadline } from "./api.mjs";
import { agentAvailable, agentById } from "./agent-store.mjs";
import { collaborationStopHooks, requestSync } from "./sync.mjs";
import { provide, renderChat, renderComposer } from "./router.mjs";

// A cancel or retry in flight per job.
const jobState = { actions: {} };

const JOB_CAP = 150;
const JOB_LABELS = { queued: "Queued", running: "Working", succeeded: "Completed", failed: "Failed", cancelled: "Cancelled" };

export function mergeAgentJobs(cache, jobs, replace) {
  const before = JSON.stringify(cache.agentJobs);
  const kept = (jobs || []).filter((job) => job && safeId(job.id));
  cache.agentJobs = replace ? mergeRecords([], kept, JOB_CAP) : mergeRecords(cache.agentJobs, kept, JOB_CAP);
  for (const job of cache.agentJobs) {
    const action = jobState.actions && jobState.actions[job.id];
    if (!action) continue;
    const done = job.attempt > action.expectedAttempt || (action.action === "cancel" && ["cancelled", "succeeded", "failed"].includes(job.status));
    if (done) delete jobState.actions[job.id];
  }
  return JSON.stringify(cache.agentJobs) !== before;
}

function jobOwner(job) {
  return isAdmin() || (job.requested_by && job.requested_by.id === currentUser().id);
}

function jobPermitted(job, action) {
  if (!jobOwner(job)) return false;
  if (action === "cancel") return job.status === "queued" || job.status === "running";
  const agent = agentById(job.agent_id);
  return (job.status === "failed" || job.status === "cancelled") && job.attempt < 3 && Boolean(agent && agentAvailable(agent));
}

export function agentJobCard(job, cache) {
  const card = node("div", null, "agent-job-card");
  card.dataset.job = String(job.id);
  // The job as drawn, and the room's records it merges into, for the card's controls.
  card.job = job;
  card.cache = cache;
  append(
    card,
    node("strong", job.agent_name || (agentById(job.agent_id) || {}).name || "Agent"),
    node("span", ` ${JOB_LABELS[job.status] || job.status} · attempt ${job.attempt}/3`, "muted")
  );
  const asked = [`Asked by ${(job.requested_by && job.requested_by.name) || "a member"}`];
  if (Number.isSafeInteger(job.context_revision)) asked.push(`context revision ${job.context_revision}`);
  if (job.context_truncated) asked.push("context was shortened");
  card.append(node("p", asked.join(" · "), "muted"));
  if (job.status === "failed") card.append(node("p", (job.error && job.error.message) || "The request could not be completed.", "chat-error"));
  const action = jobState.actions && jobState.actions[job.id];
  if (action && action.error) card.append(node("p", action.error, "chat-error"));
  const controls = node("div", null, "row-buttons");
  const change = (text, kind) => {
    const control = actionButton(text, "job-change");
    control.dataset.kind = kind;
    return control;
  };
  if (action) {
    const repeat = change(action.busy ? "Sending…" : action.action === "retry" ? "Confirm retry" : "Confirm cancel", action.action);
    repeat.disabled = Boolean(action.busy);
    controls.append(repeat);
  } else {
    if (jobPermitted(job, "cancel")) controls.append(change("Cancel request", "cancel"));
    if (jobPermitted(job, "retry")) controls.append(change("Try again", "retry"));
  }
  if (controls.childNodes.length) card.append(controls);
  if (!action && jobPermitted(job, "retry")) {
    const agent = agentById(job.agent_id) || {};
    const target = agent.kind === "external" ? "external service" : `${agent.model || "model"} at ${agent.endpoint || "the configured provider"}`;
    card.append(node("p", `Retry uses the current ${target} and the latest attached IOC evidence.`, "muted"));
  }
  if (job.status === "running") card.append(node("p", "Cancelling prevents an answer being posted. The provider may already be processing this request.", "muted"));
  return card;
}

export function renderOutsideJobs(cache, shownIds) {
  const outside = cache.agentJobs
    .filter((job) => !shownIds.has(job.trigger_message_id))
    .sort((a, b) => {
      const active = (j) => (j.status === "running" || j.status === "queued" ? 0 : 1);
      return active(a) - active(b) || b.id - a.id;
    });
  const list = empty($("chat-agent-jobs"));
  for (const job of outside) list.append(agentJobCard(job, cache));
  setText("chat-jobs-summary", `Agent requests (${outside.length})`);
  show("chat-jobs-details", outside.length > 0);
}

async function changeAgentJob(job, kind, cache) {
  jobState.actions = jobState.actions || {};
  let action = jobState.actions[job.id];
  if (action && action.busy) return;
  if (!action) {
    if (!jobPermitted(job, kind)) return;
    action = { action: kind, expectedAttempt: job.attempt, busy: false, error: "" };
    jobState.actions[job.id] = action;
  }
  action.busy = true;
  action.error = "";
  renderChat(false);
  const token = account.token;
  const key = collaboration.activeKey;
  const request = deadline(12000);
  try {
    const answer = await api(apiPath(action.action === "retry" ? "/api/agent-jobs/{id}/retry" : "/api/agent-jobs/{id}/cancel", job.id), {
      method: "POST",
      body: { expected_attempt: action.expectedAttempt },
      quiet: true,
      signal: request.signal,
    });
    if (account.token !== token) return;
    delete jobState.actions[job.id];
    if (answer && answer.job) mergeAgentJobs(cache, [answer.job], false);
  } catch (error) {
    if (account.token !== token) return;
    const status = error && error.status;
    if (status >= 400 && status <= 499 && status !== 408 && status !== 429) {
      delete jobState.actions[job.id];
      roomDraft(key).error = (error && error.message) || "The request could not be completed.";
      renderComposer();
    } else {
      action.busy = false;
      action.error = "Response not confirmed. Repeat this action safely using the same attempt.";
    }
  } finally {
    request.clear();
    if (jobState.actions[job.id]) jobState.actions[job.id].busy = false;
  }
  if (collaboration.activeKey === key) renderChat(false);
  requestSync();
}

// Notifications and read marks

export function mountAgentJobs() {
  collaborationStopHooks.push(() => {
    jobState.actions = {};
  });
  // The cards stand in the chat pane: under their messages and among the requests outside the
  // message page.
  delegate($("chat-pane"), {
    click: {
      '.agent-job-card [data-action="job-change"]': (event, control) => {
        const card = control.closest(".agent-job-card");
        changeAgentJob(card.job, control.dataset.kind, card.cache);
      },
    },
  });
}

provide({ agentJobCard, mergeAgentJobs, renderOutsideJobs });
