// The agents dialog: the agent list, the two-step editor of managed and external agents,
// and the one-time service token of an external agent.

import { $, actionButton, append, delegate, empty, node, setDisabledReason, setText, show } from "./dom.mjs";
import { apiPath } from "./format.mjs";
import { account, isAdmin } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import {
  closeDialog,
  confirmAction,
  copy,
  focusLost,
  focusNeighbour,
  guardClose,
  showDialog,
  showNotice,
} from "./ui.mjs";
import { sendPendingHere } from "./chat-store.mjs";
import { api, deadline } from "./api.mjs";
import { directory } from "./member-store.mjs";
import {
  agentAvailable,
  agentLabel,
  agentListHooks,
  agents,
  forgetAgents,
  publicAgent,
} from "./agent-store.mjs";
import { loadAgents, loadMemberDirectory } from "./loaders.mjs";
import { collaborationStopHooks, requestSync } from "./sync.mjs";
import { DEFAULT_AGENT_ENDPOINT, LOCAL_AGENT_ENDPOINT, agentConfig } from "./agent-form.mjs";
import { askAgentHooks, provide } from "./router.mjs";

// The editor (which agent, its generation, its step, a save in flight) and the one-time
// service token on show.
const agentEditor = { editingId: null, editorGeneration: 0, step: 1, saving: false, actionController: null, token: "" };

const AGENT_SAVE_TIMEOUT_MS = 15000;
const DEFAULT_AGENT_INSTRUCTIONS =
  "Explain the supplied IOC evidence and uncertainty. Cite source names when available and suggest checks for a human reviewer.";
// The editor as it was when the dialog closed, but for a provider key, is there again when it
// reopens: closing discards nothing that was typed.
export function openAgents() {
  if (!isAdmin()) return;
  showDialog("agents-dialog");
  renderAgentList();
  loadAgents(true).catch(() => {});
}

function agentTokenShown() {
  return Boolean(agentEditor.token);
}

function renderAgentList() {
  setText("agent-list-error", agents.error);
  setDisabledReason("agent-add", !isAdmin() ? "Only administrators manage agents." : agentEditor.saving ? "Wait for the save response." : "");
  setDisabledReason("agent-refresh", agentEditor.saving ? "Wait for the save response." : "");
  const list = $("agent-list");
  const fragment = document.createDocumentFragment();
  if (agents.items.length === 0) {
    fragment.append(
      node(
        "p",
        agents.error
          ? "The agent list is unavailable. Refresh to retry."
          : agents.loaded
            ? "No agents yet. Add a model connection or connect your own agent service."
            : "Loading team agents…",
        "empty-line"
      )
    );
  }
  for (const agent of agents.items) {
    const available = agentAvailable(agent);
    const card = node("article", null, "agent-card");
    card.dataset.agent = agent.id;
    if (!available) card.classList.add("unavailable");
    const head = node("div", null, "agent-card-head");
    append(
      head,
      node("strong", agent.name),
      node("span", agentLabel(agent), "tag"),
      node("span", agent.revoked_at ? "Revoked" : agent.enabled ? "Available" : "Disabled", available ? "tag ready" : "tag muted")
    );
    card.append(head);
    if (agent.description) card.append(node("p", agent.description));
    if (agent.kind === "external") {
      card.append(node("p", "Your service claims assigned requests and replies under this name.", "muted"));
    } else {
      card.append(
        node("p", `${agent.model || "Model not set"} · ${agent.endpoint || "Endpoint not set"}`, "mono-small"),
        node("p", agent.api_key_configured ? "Provider key: saved on server" : "Provider key: not configured", "muted")
      );
    }
    const actions = node("div", null, "row-buttons");
    if (isAdmin() && !agent.revoked_at) {
      const edit = actionButton("Edit", "agent-edit");
      edit.setAttribute("aria-label", `Edit ${agent.name}`);
      setDisabledReason(edit, agentEditor.saving ? "Wait for the save response." : "");
      actions.append(edit);
    }
    if (available) {
      const ask = actionButton("Ask in chat", "agent-ask");
      ask.setAttribute("aria-label", `Ask in chat: ${agent.name}`);
      setDisabledReason(ask, agentEditor.saving ? "Wait for the save response." : agentTokenShown() ? "Save the service token and choose “I have saved it” before continuing." : "");
      actions.append(ask);
    }
    if (agent.kind === "external" && !agent.revoked_at && isAdmin()) {
      const reset = actionButton("Reset service token", "agent-rotate");
      reset.setAttribute("aria-label", `Reset service token for ${agent.name}`);
      setDisabledReason(reset, agentEditor.saving ? "Wait for the save response." : "");
      actions.append(reset);
    }
    card.append(actions);
    fragment.append(card);
  }
  empty(list).append(fragment);
}

function askAgentInChat(agent) {
  if (sendPendingHere()) {
    showNotice("Finish the pending chat send before choosing another recipient.", "warning");
    return;
  }
  if (!closeDialog("agents-dialog")) return;
  for (const hook of askAgentHooks) hook(agent);
}

function clearAgentEditor() {
  agentEditor.editorGeneration += 1;
  agentEditor.editingId = null;
  agentEditor.step = 1;
  $("agent-form").reset();
  $("agent-key").value = "";
  setText("agent-form-error", "");
  show("agent-form", false);
}

function setAgentStep(step) {
  agentEditor.step = step;
  show("agent-step-one", step === 1);
  show("agent-step-two", step === 2);
  show("agent-continue", step === 1);
  show("agent-back", step === 2);
  show("agent-save", step === 2);
  $("agent-save").textContent = agentEditor.editingId ? "Save changes" : "Create agent";
  setText("agent-step-label", step === 1 ? "Step 1 of 2 · Connection" : "Step 2 of 2 · Instructions");
  if (step === 2) {
    const managed = $("agent-kind").value !== "external";
    const name = $("agent-name").value.trim();
    const model = $("agent-model").value.trim();
    setText(
      "agent-save-summary",
      managed
        ? `${name || "This agent"} will use ${model || "your model"} at ${$("agent-endpoint").value.trim()}. It receives the question, explicitly replied-to messages, and attached IOC evidence. Answers are suggestions; people still review and publish.`
        : "Your service receives only requests explicitly assigned to this agent, including the question, explicit reply chain, and attached IOC evidence. Save the one-time service token after creation."
    );
  }
}

function applyAgentKind() {
  const external = $("agent-kind").value === "external";
  show("agent-managed-fields", !external);
  show("agent-output-fields", !external);
  show("agent-external-note", external);
  if (external) $("agent-key").value = "";
  $("agent-endpoint").required = !external;
  $("agent-model").required = !external;
  $("agent-max-tokens").required = !external;
}

function renderKeyStatus(agent) {
  const saved = Boolean(agent && agent.api_key_configured);
  setText(
    "agent-key-status",
    saved
      ? "Leave this field empty to keep the key for the current provider URL. If you change the URL, enter a replacement key or remove the saved key."
      : "The key is saved on the team server and never shown again. Local models may not need one."
  );
  show("agent-clear-key-label", saved);
}

function editAgent(agent) {
  if (!isAdmin() || agentEditor.saving) return;
  if (agentTokenShown()) {
    setText("agent-list-error", "Save the service token and choose “I have saved it” before continuing.");
    return;
  }
  clearAgentEditor();
  agentEditor.editingId = agent ? agent.id : null;
  const source = agent || {};
  $("agent-name").value = source.name || "";
  $("agent-kind").value = source.kind === "external" ? "external" : "managed";
  $("agent-kind").disabled = Boolean(agent);
  $("agent-description").value = source.description || "";
  $("agent-model").value = source.model || "";
  $("agent-endpoint").value = agent ? source.endpoint || "" : DEFAULT_AGENT_ENDPOINT;
  $("agent-preset").value = String($("agent-endpoint").value).startsWith("http://") ? "local" : "custom";
  $("agent-key").value = "";
  $("agent-key").disabled = false;
  $("agent-clear-key").checked = false;
  $("agent-instructions").value = agent ? source.instructions || "" : DEFAULT_AGENT_INSTRUCTIONS;
  $("agent-max-tokens").value = String(source.max_output_tokens || 1024);
  $("agent-token-field").value = ["auto", "max_tokens", "max_completion_tokens"].includes(source.token_limit_field)
    ? source.token_limit_field
    : "auto";
  $("agent-enabled").checked = agent ? Boolean(source.enabled) : true;
  setText("agent-form-title", agent ? `Edit ${agent.name}` : "Add agent");
  renderKeyStatus(agent);
  applyAgentKind();
  show("agent-form", true);
  setAgentStep(1);
  $("agent-name").focus();
}

// Builds the configuration to send from the editor, or throws the first rule it breaks.
function agentPayload() {
  return agentConfig({
    kind: $("agent-kind").value,
    name: $("agent-name").value,
    enabled: $("agent-enabled").checked,
    description: $("agent-description").value,
    instructions: $("agent-instructions").value,
    maxOutputTokens: $("agent-max-tokens").value,
    tokenLimitField: $("agent-token-field").value,
    endpoint: $("agent-endpoint").value,
    model: $("agent-model").value,
    key: $("agent-key").value,
    clearKey: $("agent-clear-key").checked,
  });
}

const agentFormControls = () => [
  ...document.querySelectorAll("#agent-form input, #agent-form select, #agent-form textarea"),
  $("agents-close"),
  $("agent-save"),
  $("agent-continue"),
  $("agent-back"),
  $("agent-cancel"),
  $("agent-add"),
];

function lockAgentForm(locked) {
  agentEditor.saving = locked;
  for (const control of agentFormControls()) control.disabled = locked;
  if (!locked) {
    $("agent-kind").disabled = Boolean(agentEditor.editingId);
    $("agent-key").disabled = $("agent-clear-key").checked;
  }
  renderAgentList();
}

async function saveAgent(event) {
  if (event) event.preventDefault();
  if (!isAdmin() || agentEditor.saving) return;
  setText("agent-form-error", "");
  let config;
  try {
    config = agentPayload();
  } catch (error) {
    setText("agent-form-error", error.message);
    return;
  }
  if (agentEditor.step === 1) {
    setAgentStep(2);
    $("agent-instructions").focus();
    return;
  }
  const generation = agentEditor.editorGeneration;
  const token = account.token;
  const session = collaboration.session;
  const keyEntered = Boolean(config.api_key);
  const editing = agentEditor.editingId;
  lockAgentForm(true);
  const request = deadline(AGENT_SAVE_TIMEOUT_MS);
  agentEditor.actionController = request.controller;
  try {
    const answer = await api(editing ? apiPath("/api/agents/{id}", editing) : "/api/agents", {
      method: editing ? "PUT" : "POST",
      body: config,
      signal: request.signal,
    });
    if (generation !== agentEditor.editorGeneration || account.token !== token || collaboration.session !== session) return;
    $("agent-key").value = "";
    const agent = publicAgent(answer.agent || {});
    clearAgentEditor();
    const index = agents.items.findIndex((a) => a.id === agent.id);
    if (index >= 0) agents.items[index] = agent;
    else agents.items.push(agent);
    if (answer.token) showAgentToken(answer.token);
    renderAgentList();
    for (const hook of agentListHooks) hook();
    showNotice(
      `${agent.name} ${editing ? "updated" : "created"}. In Team chat, type @ and choose the agent, or select it from To, then ask your question.`
    );
    loadMemberDirectory().catch(() => {});
    requestSync();
  } catch (error) {
    if (generation !== agentEditor.editorGeneration || account.token !== token || collaboration.session !== session) return;
    let message = request.timedOut()
      ? "The agent save request timed out."
      : (error && error.message) || "The request could not be completed.";
    const uncertain = request.timedOut() || !error || !error.status || error.status >= 500;
    if (uncertain) message += " Refresh the agent list before trying again; the server may have saved the change.";
    if (keyEntered) message += " Re-enter the provider key if you retry this change.";
    setText("agent-form-error", message);
  } finally {
    request.clear();
    if (agentEditor.actionController === request.controller) agentEditor.actionController = null;
    delete config.api_key;
    $("agent-key").value = "";
    if (account.token === token) lockAgentForm(false);
  }
}

function showAgentToken(token) {
  agentEditor.token = token;
  $("agent-token").value = token;
  show("agent-token-box", true);
  $("agent-token").focus();
  $("agent-token").select();
}

function clearAgentToken() {
  agentEditor.token = "";
  $("agent-token").value = "";
  show("agent-token-box", false);
}

async function rotateAgentToken(agent) {
  if (!isAdmin() || agentEditor.saving) return;
  if (agentTokenShown()) {
    setText("agent-list-error", "Save the token currently shown before resetting another service token.");
    return;
  }
  const confirmed = await confirmAction(
    "Reset service token",
    `The old token for ${agent.name} will stop working. Update your agent service with the new token.`,
    "Reset token"
  );
  if (!confirmed) return;
  const token = account.token;
  lockAgentForm(true);
  const request = deadline(AGENT_SAVE_TIMEOUT_MS);
  agentEditor.actionController = request.controller;
  try {
    const answer = await api(apiPath("/api/users/{id}/rotate", agent.id), {
      method: "POST",
      body: {},
      signal: request.signal,
    });
    if (account.token !== token) return;
    showAgentToken(answer.token);
    setText("agent-list-error", "");
  } catch (error) {
    if (account.token !== token) return;
    const message = request.timedOut() ? "The token reset request timed out." : error.message;
    agents.error = "";
    setText(
      "agent-list-error",
      `${message} If the outcome is uncertain, reset the token again and update the service with the confirmed new token.`
    );
  } finally {
    request.clear();
    if (agentEditor.actionController === request.controller) agentEditor.actionController = null;
    if (account.token === token) {
      const shownError = $("agent-list-error").textContent;
      lockAgentForm(false);
      setText("agent-list-error", shownError);
    }
  }
}

function canCloseAgents() {
  if (agentEditor.saving) return "Wait for the save response before closing.";
  if (agentTokenShown()) return "Save the service token and choose “I have saved it” before closing.";
  return "";
}

function resetAgentUi() {
  forgetAgents();
  if (agentEditor.actionController) agentEditor.actionController.abort();
  agentEditor.actionController = null;
  agentEditor.saving = false;
  directory.refreshedAt = 0;
  clearAgentEditor();
  clearAgentToken();
  for (const control of agentFormControls()) control.disabled = false;
  empty($("agent-list"));
}

export function mountAgents() {
  agentListHooks.push(renderAgentList);
  collaborationStopHooks.push(resetAgentUi);
  guardClose("agents-dialog", canCloseAgents);
  $("agents-button").addEventListener("click", openAgents);
  const dialog = $("agents-dialog");
  // A provider key is not kept out of sight in a closed dialog.
  dialog.addEventListener("close", () => {
    if (!agentEditor.saving) $("agent-key").value = "";
  });
  // An agent's card names the agent its controls act on.
  const listed = (handler) => (event, control) => {
    const id = control.closest(".agent-card").dataset.agent;
    const agent = agents.items.find((item) => item.id === id);
    if (agent) handler(agent);
  };
  delegate(dialog, {
    submit: { "#agent-form": saveAgent },
    change: {
      "#agent-kind": applyAgentKind,
      "#agent-preset": () => {
        $("agent-endpoint").value = $("agent-preset").value === "local" ? LOCAL_AGENT_ENDPOINT : DEFAULT_AGENT_ENDPOINT;
      },
      "#agent-clear-key": () => {
        if ($("agent-clear-key").checked) $("agent-key").value = "";
        $("agent-key").disabled = $("agent-clear-key").checked;
      },
    },
    click: {
      "#agent-add": () => editAgent(null),
      "#agent-refresh": () => loadAgents(false).catch(() => {}),
      "#agent-back": () => setAgentStep(1),
      "#agent-cancel": (event, cancel) => {
        if (agentEditor.saving) return;
        const neighbours = focusNeighbour(cancel);
        clearAgentEditor();
        if (focusLost()) neighbours();
      },
      "#copy-agent-token": () =>
        copy($("agent-token").value, "Service token copied. Save it in your agent service before dismissing it."),
      "#dismiss-agent-token": (event, dismiss) => {
        const neighbours = focusNeighbour(dismiss);
        clearAgentToken();
        agents.error = "";
        renderAgentList();
        if (focusLost()) neighbours();
      },
      '#agent-list [data-action="agent-edit"]': listed(editAgent),
      '#agent-list [data-action="agent-ask"]': listed(askAgentInChat),
      '#agent-list [data-action="agent-rotate"]': listed(rotateAgentToken),
    },
  });
}

provide({ openAgents });
