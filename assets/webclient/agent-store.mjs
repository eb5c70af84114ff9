// The team's agents (GET /api/agents), reduced to the members the page shows, and the
// catalogue revision they were loaded at. One list load runs at a time; a newer one aborts it.

export const agents = { items: [], request: 0, controller: null, catalogRevision: null, error: "", loaded: false };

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

export function agentById(id) {
  return agents.items.find((agent) => agent.id === id) || null;
}
