// The team's agents (GET /api/agents), reduced to the members the page shows, and the
// catalogue revision they were loaded at. One list load runs at a time; a newer one aborts it.

import { account } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { api, deadline } from "./api.mjs";

export const agents = { items: [], request: 0, controller: null, catalogRevision: null, error: "", loaded: false };

const AGENT_LIST_TIMEOUT_MS = 12000;

export function publicAgent(agent) {
  const keys = [
    "id",
    "user_id",
    "name",
    "kind",
    "enabled",
    "description",
    "endpoint",
    "model",
    "instructions",
    "max_output_tokens",
    "token_limit_field",
    "api_key_configured",
    "config_revision",
    "created_at",
    "updated_at",
    "revoked_at",
  ];
  const reduced = {};
  for (const key of keys) if (agent && key in agent) reduced[key] = agent[key];
  return reduced;
}

export function agentAvailable(agent) {
  return Boolean(agent.enabled) && !agent.revoked_at;
}

export function agentLabel(agent) {
  return agent.kind === "external" ? "External agent" : "AI agent";
}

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

// The agents dialog and the chat composer's recipients follow the agent list.
export const agentListHooks = [];

// Sign-out: the running load is dropped with the list.
export function forgetAgents() {
  agents.request += 1;
  if (agents.controller) agents.controller.abort();
  agents.controller = null;
  agents.items = [];
  agents.catalogRevision = null;
  agents.error = "";
  agents.loaded = false;
}

// A synchronisation answer names the catalogue's revision: a changed one reloads the list
// quietly, unless a load runs already.
export function followAgentCatalog(revision) {
  if (typeof revision === "number" && revision !== agents.catalogRevision && !agents.controller) {
    loadAgents(true, revision).catch(() => {});
  }
}
