// The sidebar's workflow list, selecting and loading one workflow, its heading, the
// navigation between its views, and the stale mark when a teammate changed it.

import { dateTime, lower, unreadText } from "./format.mjs";
import { $, append, delegate, empty, node, setDisabledReason, setText, show } from "./dom.mjs";
import { account, isAdmin, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { collaboration, roomUnread } from "./collaboration-store.mjs";
import { closeDialogs, permissionHooks, showNotice, updatePermissions } from "./ui.mjs";
import { api, report, writeEndHooks } from "./api.mjs";
import { openWorkflowChat, requestSync, saveComposerDraft, settleRoom } from "./sync.mjs";
import {
  detailHooks,
  focusReview,
  newSelectionHooks,
  newWorkflowHooks,
  provide,
  renderHooks,
  signOutHooks,
  teamRoomHooks,
  viewLoaders,
  workflowListHooks,
} from "./router.mjs";

// Set by a selection until the list has shown its entry: the list scrolls to it once.
let revealSelection = false;

export function markStale() {
  if (!workspace.detail) return;
  workspace.stale = true;
  updatePermissions();
}

// A newer revision that the synchronisation reports while this page's own write runs may be
// that write's: it is held until the write's answer is in, and marks the workflow changed by a
// teammate only when it is above the revision that answer brought.
let heldRevision = null;

function settleHeldRevision() {
  const revision = heldRevision;
  heldRevision = null;
  if (revision !== null) markRemoteRevision(revision);
}

export function markRemoteRevision(revision) {
  if (!workspace.detail || typeof revision !== "number" || !(revision > workspace.detail.revision)) return;
  if (account.mutating) {
    heldRevision = Math.max(heldRevision ?? revision, revision);
    return;
  }
  const first = !workspace.stale;
  workspace.stale = true;
  updatePermissions();
  if (first) {
    showNotice(
      "A teammate changed this workflow. Your draft and selection are kept. Reload the current revision and inspect the changes before submitting a decision.",
      "warning",
      true
    );
  }
}

async function reloadCurrentRevision() {
  closeDialogs();
  if (!workspace.currentId) return;
  try {
    const loaded = await selectWorkflow(workspace.currentId, true);
    await loadWorkflows();
    if (loaded) showNotice("Current revision loaded. Review changes before submitting your action again.");
  } catch (error) {
    report(error);
  }
}

export async function loadWorkflows() {
  const generation = ++workspace.workflowListRequest;
  const token = account.token;
  const session = collaboration.session;
  const answer = await api("/api/workflows");
  if (generation !== workspace.workflowListRequest || account.token !== token || collaboration.session !== session) return;
  workspace.list = Array.isArray(answer && answer.workflows) ? answer.workflows : [];
  renderWorkflowList();
  for (const hook of workflowListHooks) hook();
  setText("connection-status", "Connected");
}

export function renderWorkflowList() {
  const list = $("workflow-list");
  const search = lower($("workflow-search").value.trim());
  const shown = workspace.list.filter((w) => !search || lower(`${w.name} ${w.id}`).includes(search));
  const fragment = document.createDocumentFragment();
  if (shown.length === 0) {
    fragment.append(node("p", search ? "No matching workflows." : "No workflows yet.", "empty-line"));
  }
  for (const workflow of shown) {
    const row = node("div", null, "workflow-entry");
    const entry = node("button", null, "workflow-item");
    entry.type = "button";
    entry.title = `${workflow.name}\n${workflow.id}`;
    if (workflow.id === workspace.currentId) {
      entry.classList.add("current");
      entry.setAttribute("aria-current", "true");
    }
    append(
      entry,
      node("span", workflow.name, "workflow-item-name"),
      node(
        "span",
        `Revision ${workflow.revision} · ${workflow.has_run ? "Review prepared" : "No snapshot"}`,
        "workflow-item-meta"
      ),
      workflow.pending_publication_request ? node("span", "Awaiting publication approval", "workflow-item-pending") : null
    );
    entry.dataset.workflow = workflow.id;
    const unread = roomUnread("workflow:" + workflow.id);
    const chat = node("button", unread ? `Chat ${unreadText(unread)}` : "Chat", "small quiet");
    chat.type = "button";
    chat.dataset.workflowChat = workflow.id;
    chat.setAttribute("aria-label", `${workflow.name} chat${unread ? `, ${unread} unread` : ""}`);
    append(row, entry, chat);
    fragment.append(row);
  }
  // Emptied, the list would lose its scroll position: the reader's place is kept.
  const top = list.scrollTop;
  empty(list).append(fragment);
  list.scrollTop = top;
  const current = list.querySelector(".workflow-item.current");
  if (revealSelection && current) {
    revealSelection = false;
    current.scrollIntoView({ block: "nearest" });
  }
}

export async function selectWorkflow(id, preserve = false) {
  saveComposerDraft();
  const request = ++workspace.requestId;
  const token = account.token;
  if (workspace.currentId !== id) {
    revealSelection = true;
    heldRevision = null;
  }
  workspace.currentId = id;
  if (collaboration.room === "workflow") collaboration.workflowRoomId = id;
  settleRoom();
  requestSync();
  if (!preserve) {
    workspace.stale = false;
    for (const hook of newSelectionHooks) hook();
    workspace.detail = null;
    setView("review", false);
    show("workflow", false);
    show("welcome", true);
  }
  renderWorkflowList();
  updatePermissions();
  let detail;
  try {
    detail = await api(workflowPath("", id), { large: true });
  } catch (error) {
    if (request === workspace.requestId && account.token === token) report(error);
    return false;
  }
  if (request !== workspace.requestId || account.token !== token) return false;
  acceptDetail(detail);
  show("welcome", false);
  show("workflow", true);
  for (const hook of viewLoaders) hook(workspace.view, "select");
  settleRoom();
  return true;
}

export function acceptDetail(detail) {
  workspace.publicationStatusRequest += 1;
  workspace.detail = detail;
  workspace.stale = false;
  for (const hook of detailHooks) hook(detail);
  renderDetail();
}

function renderDetail() {
  const detail = workspace.detail;
  if (!detail) return;
  const config = detail.config || {};
  const policy = config.policy || {};
  setText("workflow-name", config.name || detail.name || workspace.currentId);
  setText("workflow-meta", `${policy.client_id || ""} / ${config.id || workspace.currentId}  ·  Revision ${detail.revision}`);
  const run = detail.run;
  setText("run-time", run && run.as_of ? `Snapshot ${dateTime(run.as_of)}` : "No current snapshot");
  for (const hook of renderHooks) hook();
  updatePermissions();
}

const VIEWS = ["review", "intel", "graph", "releases", "audit", "configuration"];

export function setView(view, load = true) {
  if (!VIEWS.includes(view)) view = "review";
  workspace.view = view;
  for (const name of VIEWS) show(`${name}-view`, name === view);
  for (const tab of document.querySelectorAll(".view-bar [data-view]")) {
    const current = tab.dataset.view === view;
    tab.classList.toggle("current", current);
    if (tab.getAttribute("role") === "tab") tab.setAttribute("aria-selected", current ? "true" : "false");
    else if (current) tab.setAttribute("aria-current", "page");
    else tab.removeAttribute("aria-current");
  }
  $("workflow-view-select").value = view;
  const label = $("more-views-label");
  const more = view === "audit" ? "Audit history" : view === "configuration" ? "Configuration" : "More views";
  label.textContent = more;
  label.classList.toggle("current", more !== "More views");
  if (load && workspace.detail) for (const hook of viewLoaders) hook(view, "view");
  requestSync();
}

function workflowPermissions() {
  const admin = signedIn() && isAdmin();
  setDisabledReason(
    "new-workflow-button",
    !admin
      ? "An administrator creates workflows."
      : workspace.stale
        ? "This workflow changed. Reload the current revision and inspect it before making another change."
        : account.mutating
          ? "Wait for the current change to finish."
          : ""
  );
  if (!$("new-workflow-button").disabled) $("new-workflow-button").title = "Create a workflow";
  show("welcome-create", admin);
  setDisabledReason("welcome-create", $("new-workflow-button").disabled ? $("new-workflow-button").title : "");
}

export function mountWorkflows() {
  permissionHooks.push(workflowPermissions);
  writeEndHooks.push(settleHeldRevision);
  signOutHooks.push(() => {
    heldRevision = null;
  });
  $("notice-reload").addEventListener("click", reloadCurrentRevision);
  $("welcome-create").addEventListener("click", () => {
    for (const hook of newWorkflowHooks) hook();
  });
  delegate(document.querySelector(".sidebar"), {
    input: { "#workflow-search": renderWorkflowList },
    click: {
      // The list is drawn again, so the chosen entry's focus would fall to the page: it goes
      // to the opened review instead.
      "[data-workflow]": (event, entry) => {
        selectWorkflow(entry.dataset.workflow)
          .then((shown) => {
            if (shown && (document.activeElement === document.body || !document.activeElement)) focusReview();
          })
          .catch(() => {});
      },
      "[data-workflow-chat]": (event, chat) => openWorkflowChat(chat.dataset.workflowChat),
      "#refresh-list-button": () => loadWorkflows().catch((e) => report(e)),
      "#new-workflow-button": () => {
        for (const hook of newWorkflowHooks) hook();
      },
      "#team-room-link": () => {
        for (const hook of teamRoomHooks) hook();
      },
    },
  });
  delegate($("workflow"), {
    click: {
      "#refresh-workflow-button": () => {
        if (workspace.currentId) selectWorkflow(workspace.currentId, true).catch(() => {});
      },
      ".view-bar [data-view]": (event, tab) => setView(tab.dataset.view),
    },
    change: { "#workflow-view-select": () => setView($("workflow-view-select").value) },
  });
}

provide({ selectWorkflow, setView, loadWorkflows, acceptDetail, markRemoteRevision });
