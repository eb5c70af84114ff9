// Tallyport browser client: one page, no framework, nothing else loaded. Everything the
// server or a user supplies enters the page as text content or as a property of an element
// made here; no string is ever parsed as markup.
//
// Start-up: each part of the page binds its own events, on its own region, in this order
// (the order in which their rules and redraws run); then the sign-in kept in this tab, if
// any, connects again.
//
// Imports point one way: the request function and the synchronisation sit below the views
// they affect, so what an answer means for the session and what the synchronisation asks of
// the views are given to them here; views reach each other only through the router.

import { serveJsonWorker } from "./largejson.mjs";
import { $ } from "./dom.mjs";
import { readStoredToken } from "./session-store.mjs";
import { mountChrome, updatePermissions } from "./ui.mjs";
import { installSessionHooks } from "./api.mjs";
import {
  applySessionIdentity,
  connect,
  mountSession,
  refreshSessionIdentity,
  signOut,
} from "./session-view.mjs";
import {
  loadWorkflows,
  markRemoteRevision,
  markStale,
  mountWorkflows,
  renderWorkflowList,
  selectWorkflow,
} from "./workflow-view.mjs";
import { mountSync } from "./sync.mjs";
import { mountReview } from "./review-view.mjs";
import { mountIntel } from "./intel-view.mjs";
import { mountPublication } from "./publication-view.mjs";
import { mountReleases } from "./releases-view.mjs";
import { mountAudit } from "./audit-view.mjs";
import { graphSelectedIndicator, mountGraph } from "./graph-view.mjs";
import { mountConfiguration } from "./configuration-view.mjs";
import { mountAdmin } from "./admin-view.mjs";
import { mountMembers } from "./members-view.mjs";
import { mountAgents } from "./agents-view.mjs";
import { mountChat } from "./chat-view.mjs";
import { mountAgentJobs } from "./agent-jobs-view.mjs";
import { mountActivity } from "./activity-view.mjs";
import { mountCollaboration } from "./collaboration-view.mjs";

function boot() {
  installSessionHooks({ signOut, refreshSessionIdentity, markStale });
  mountChrome();
  mountSession();
  mountWorkflows();
  mountSync({
    applySessionIdentity,
    loadWorkflows,
    markRemoteRevision,
    renderWorkflowList,
    selectWorkflow,
    graphSelectedIndicator,
  });
  mountReview();
  mountIntel();
  mountConfiguration();
  mountGraph();
  mountAudit();
  mountReleases();
  mountPublication();
  mountAdmin();
  mountMembers();
  mountAgents();
  mountChat();
  mountAgentJobs();
  mountActivity();
  mountCollaboration();
  updatePermissions();
  const token = readStoredToken();
  if (token) {
    connect(token).catch((error) => signOut((error && error.message) || "The request could not be completed."));
  } else {
    $("access-token").focus();
  }
}

// The page's script is also its JSON worker (started on the same URL): without a page, it
// serves the worker's requests instead.
export function start() {
  if (typeof document !== "undefined") boot();
  else if (typeof self !== "undefined" && typeof self.postMessage === "function") serveJsonWorker();
}
