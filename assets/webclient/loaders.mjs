// The requests that fill the stores of the team's directory and agents: each store holds its
// data and selectors, and these loaders fetch it and tell the store's hooks.

import { account } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { directory, directoryHooks } from "./member-store.mjs";
import { agentListHooks, agents, publicAgent } from "./agent-store.mjs";
import { api, deadline } from "./api.mjs";

export async function loadMemberDirectory() {
  const token = account.token;
  const answer = await api("/api/users", { quiet: true });
  if (account.token !== token) return;
  directory.members = Array.isArray(answer && answer.users) ? answer.users : [];
  directory.refreshedAt = Date.now();
  for (const hook of directoryHooks) hook();
}

const AGENT_LIST_TIMEOUT_MS = 12000;

export async function loadAgents(quiet = true, catalogRevision) {
  const generation = ++agents.request;
  if (agents.controller) agents.controller.abort();
  const request = deadline(AGENT_LIST_TIMEOUT_MS);
  agents.controller = request.controller;
  const token = account.token;
  const session = collaboration.session;
  try {
    const answer = await api("/api/agents", { quiet, signal: request.signal });
    if (generation !== agents.request || account.token !== token || collaboration.session !== session) return;
    agents.items = (Array.isArray(answer && answer.agents) ? answer.agents : []).map(publicAgent);
    agents.error = "";
    agents.loaded = true;
    if (catalogRevision !== undefined) agents.catalogRevision = catalogRevision;
    for (const hook of agentListHooks) hook();
  } catch (error) {
    if (generation === agents.request && account.token === token) {
      agents.error = request.timedOut()
        ? "The agent list request timed out. Refresh to retry."
        : (error && error.message) || "The request could not be completed.";
      for (const hook of agentListHooks) hook();
    }
    throw error;
  } finally {
    request.clear();
    if (agents.controller === request.controller) agents.controller = null;
  }
}

// A synchronisation answer names the catalogue's revision: a changed one reloads the list
// quietly, unless a load runs already.
export function followAgentCatalog(revision) {
  if (typeof revision === "number" && revision !== agents.catalogRevision && !agents.controller) {
    loadAgents(true, revision).catch(() => {});
  }
}
