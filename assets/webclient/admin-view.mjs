// The admin center's summary and the API help dialog.

import { formatNumber } from "./format.mjs";
import { $, append, delegate, empty, node, setText } from "./dom.mjs";
import { isAdmin } from "./session-store.mjs";
import { workspace } from "./workflow-store.mjs";
import { closeDialog, downloadJson, showDialog, showNotice } from "./ui.mjs";
import { api } from "./api.mjs";
import { directory, directoryHooks } from "./member-store.mjs";
import { newWorkflowHooks, openAgents, openMembers, provide, setView, workflowListHooks } from "./router.mjs";

function activePeople() {
  return directory.members.filter((m) => !m.revoked_at && (!m.kind || m.kind === "human")).length;
}

export function renderAdminSummary() {
  const holder = $("admin-summary");
  empty(holder);
  if (!isAdmin()) return;
  const pending = workspace.list.filter((w) => w.pending_publication_request).length;
  for (const [count, label] of [
    [workspace.list.length, "workflows"],
    [activePeople(), "active people"],
    [pending, "pending approvals"],
  ]) {
    const card = node("div", null, "summary-card");
    append(card, node("strong", formatNumber(count)), node("span", label));
    holder.append(card);
  }
}

function openAdminCenter() {
  renderAdminSummary();
  showDialog("admin-dialog");
}

function openApiHelp() {
  const origin = window.location.origin;
  setText("api-base-url", origin + "/api");
  setText("api-example", `GET ${origin}/api/workflows\nAuthorization: Bearer <access-token>\nAccept: application/json`);
  setText("api-help-error", "");
  showDialog("api-help-dialog");
}

async function downloadOpenApi() {
  const control = $("api-download-spec");
  control.disabled = true;
  setText("api-help-error", "");
  try {
    const contract = await api("/api/openapi.json");
    downloadJson(contract, "tallyport-openapi.json");
  } catch (error) {
    setText("api-help-error", (error && error.message) || "The request could not be completed.");
  } finally {
    control.disabled = false;
  }
}

export function mountAdmin() {
  workflowListHooks.push(renderAdminSummary);
  directoryHooks.push(renderAdminSummary);
  $("admin-center-button").addEventListener("click", openAdminCenter);
  $("api-help-button").addEventListener("click", openApiHelp);
  delegate($("api-help-dialog"), { click: { "#api-download-spec": downloadOpenApi } });
  delegate($("admin-dialog"), {
    click: {
      "#admin-manage-members": () => {
        closeDialog("admin-dialog");
        openMembers();
      },
      "#admin-manage-agents": () => {
        closeDialog("admin-dialog");
        openAgents();
      },
      "#admin-manage-workflows": () => {
        closeDialog("admin-dialog");
        if (workspace.detail) setView("configuration");
        else for (const hook of newWorkflowHooks) hook();
      },
      "#admin-open-publishing": () => {
        closeDialog("admin-dialog");
        if (workspace.detail) setView("releases");
        else showNotice("Create or select a workflow to manage its releases.", "warning");
      },
      "#admin-open-audit": () => {
        closeDialog("admin-dialog");
        if (workspace.detail) setView("audit");
        else showNotice("Select a workflow to inspect its audit log.", "warning");
      },
    },
  });
}

provide({ renderAdminSummary });
