// Workflow configuration (the view, the form and JSON editor), the snapshot import dialog
// and the import issues dialog.

import { TYPES, clone, formatNumber, safeName } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node, setDisabledReason, setText, show } from "./dom.mjs";
import { account, canReview, isAdmin, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import {
  closeDialog,
  downloadJson,
  permissionHooks,
  showDialog,
  showNotice,
  updatePermissions,
} from "./ui.mjs";
import { api, mutation } from "./api.mjs";
import { settleRoom } from "./sync.mjs";
import {
  configShapeError,
  defaultConfig,
  emptySnapshotContent,
  formConfig,
  idFromName,
  mappingDescription,
} from "./config-form.mjs";
import {
  acceptDetail,
  loadWorkflows,
  newSelectionHooks,
  newWorkflowHooks,
  provide,
  renderHooks,
  resetReview,
  setView,
  signOutHooks,
  viewLoaders,
} from "./router.mjs";

// The editor's base configuration and what it edits; the import dialog's records.
const configState = {
  configBase: null,
  editingConfig: false,
  configRevision: null,
  advancedDirty: false,
  imports: [],
  importRevision: null,
  importWorkflow: null,
};

const MAX_INPUT_BYTES = 20 * 1024 * 1024;
const MAX_CONFIG_FILE_BYTES = 16 * 1024 * 1024;
const MAX_ISSUES_SHOWN = 500;

function renderConfiguration() {
  const config = (workspace.detail && workspace.detail.config) || null;
  const summary = $("config-summary");
  const sources = $("config-sources");
  empty(summary);
  empty(sources);
  setText("config-json", config ? JSON.stringify(config, null, 2) : "");
  if (!config) return;
  const policy = config.policy || {};
  const profile = config.profile || {};
  const rows = [
    ["Workflow ID", config.id],
    ["Client / collection", policy.client_id],
    ["Revision", String(workspace.detail.revision)],
    ["Validity", `${policy.ttl_days} days`],
    ["Withdrawal limit", `${policy.max_removal_percent}% of the previous release`],
    [
      "Publication approval",
      "Publishers and Administrators may approve and publish their own work. Reviewers submit for approval.",
    ],
    ["Reasons for kept entries", policy.require_reason_for_kept ? "Required" : "Flagged entries follow the profile’s rule"],
    ["Unreviewed entries", profile.require_all_reviewed ? "Block publication" : "Omitted from active output"],
    ["Import issues", policy.block_import_issues ? "Block publication" : "Retained for review"],
    ["Empty release", policy.allow_empty ? "Allowed, subject to withdrawal limits" : "Blocked"],
    ["Warning lists", `${(profile.warning_lists || []).length} configured`],
    ["Allowed types", (profile.allowed_types || []).join(", ")],
  ];
  const fragment = document.createDocumentFragment();
  for (const [label, value] of rows) append(fragment, node("dt", label), node("dd", value));
  summary.append(fragment);
  const body = document.createDocumentFragment();
  for (const source of config.sources || []) {
    const tr = node("tr");
    append(
      tr,
      node("td", source.id, "mono-small"),
      node("td", String(source.format || "").toUpperCase()),
      node("td", mappingDescription(source))
    );
    body.append(tr);
  }
  sources.append(body);
}

// The id of a new workflow follows its name until the id is typed into.
let idFollowsName = false;

// What was typed into the editor or the import dialog stays when the dialog is closed without
// being submitted: reopened, it shows the draft again. The editor keeps a draft for a new
// workflow and one for editing the shown workflow's configuration (dropped when that
// configuration changed meanwhile); the import dialog keeps one for the shown workflow while
// its sources stay the same. "Cancel", submitting, selecting another workflow and sign-out
// drop them.
const drafts = { config: new Map(), configKey: "", configSeen: "", importKey: "", import: "", closing: "" };

function labelled(labelText, control) {
  const wrapper = node("label", null, "source-field");
  append(wrapper, node("span", labelText), control);
  return wrapper;
}

function sourceEditor(source) {
  const row = node("div", null, "source-row");
  const id = node("input");
  id.type = "text";
  id.required = true;
  id.maxLength = 128;
  id.pattern = "[A-Za-z0-9_.\\-]+";
  id.spellcheck = false;
  id.value = source.id || "";
  id.dataset.field = "id";
  const format = node("select");
  format.dataset.field = "format";
  for (const [value, text] of [
    ["text", "Text"],
    ["csv", "CSV"],
    ["json", "JSON array"],
  ]) {
    const option = node("option", text);
    option.value = value;
    format.append(option);
  }
  format.value = ["text", "csv", "json"].includes(source.format) ? source.format : "csv";
  const mapping = source.mapping || {};
  const supplied = node("select");
  supplied.dataset.field = "supplied";
  for (const [value, text] of [
    ["column", "Type column"],
    ["fixed", "Fixed type"],
  ]) {
    const option = node("option", text);
    option.value = value;
    supplied.append(option);
  }
  supplied.value = mapping.fixed_kind ? "fixed" : "column";
  const valueField = node("input");
  valueField.type = "text";
  valueField.maxLength = 256;
  valueField.dataset.field = "value_field";
  valueField.value = mapping.value_field || "indicator";
  const typeField = node("input");
  typeField.type = "text";
  typeField.maxLength = 256;
  typeField.dataset.field = "type_field";
  typeField.value = mapping.type_field || "type";
  const fixedKind = node("select");
  fixedKind.dataset.field = "fixed_kind";
  for (const kind of TYPES) {
    const option = node("option", kind.toUpperCase());
    option.value = kind;
    fixedKind.append(option);
  }
  fixedKind.value = TYPES.includes(mapping.fixed_kind) ? mapping.fixed_kind : "domain";
  const suppliedLabel = labelled("Type supplied by", supplied);
  const valueLabel = labelled("Indicator field", valueField);
  const typeLabel = labelled("Type field", typeField);
  const fixedLabel = labelled("Indicator type", fixedKind);
  const remove = actionButton("Remove", "source-remove", "small quiet");
  append(row, labelled("Source ID", id), labelled("Format", format), suppliedLabel, valueLabel, typeLabel, fixedLabel, remove);
  nameRemoveButton(row);
  refreshSourceRow(row);
  return row;
}

// A row's "Remove" is named after the source it removes.
function nameRemoveButton(row) {
  const id = row.querySelector('[data-field="id"]').value.trim();
  const remove = row.querySelector('[data-action="source-remove"]');
  remove.setAttribute("aria-label", id ? `Remove source ${id}` : "Remove source");
}

// A source row shows the mapping fields that its format and its choice of type source use.
function refreshSourceRow(row) {
  const control = (name) => row.querySelector(`[data-field="${name}"]`);
  const text = control("format").value === "text";
  const supplied = control("supplied").value;
  control("supplied").closest(".source-field").hidden = text;
  control("value_field").closest(".source-field").hidden = text;
  control("type_field").closest(".source-field").hidden = text || supplied !== "column";
  control("fixed_kind").closest(".source-field").hidden = text || supplied !== "fixed";
  control("value_field").required = !text;
  control("type_field").required = !text && supplied === "column";
}

function readSourceRow(row) {
  const get = (name) => row.querySelector(`[data-field="${name}"]`).value;
  const format = get("format");
  const source = { id: get("id").trim(), format, complete_snapshot: true, mapping: null };
  if (format !== "text") {
    const fixed = get("supplied") === "fixed";
    source.mapping = {
      value_field: get("value_field").trim(),
      type_field: fixed ? null : get("type_field").trim(),
      fixed_kind: fixed ? get("fixed_kind") : null,
    };
  }
  return source;
}

function populateConfig(config) {
  const shape = configShapeError(config);
  if (shape) throw new Error(shape);
  configState.configBase = clone(config);
  const policy = config.policy;
  const profile = config.profile;
  $("config-name").value = config.name || "";
  $("config-id").value = config.id || "";
  $("config-client").value = policy.client_id || "default";
  $("config-ttl").value = String(policy.ttl_days ?? 30);
  $("config-removal").value = String(policy.max_removal_percent ?? 25);
  $("config-keep-reason").checked = policy.require_reason_for_kept !== false;
  $("config-issues").checked = policy.block_import_issues !== false;
  $("config-empty").checked = policy.allow_empty === true;
  $("config-warnings").checked = profile.require_reason_for_warnings !== false;
  $("config-reviewed").checked = profile.require_all_reviewed !== false;
  const rows = empty($("config-source-rows"));
  for (const source of config.sources) rows.append(sourceEditor(source));
  $("config-advanced").value = JSON.stringify(config, null, 2);
  configState.advancedDirty = false;
}

function readConfig() {
  const form = {
    id: $("config-id").value,
    name: $("config-name").value,
    clientId: $("config-client").value,
    ttlDays: $("config-ttl").value,
    maxRemovalPercent: $("config-removal").value,
    allowEmpty: $("config-empty").checked,
    requireReasonForKept: $("config-keep-reason").checked,
    blockImportIssues: $("config-issues").checked,
    requireReasonForWarnings: $("config-warnings").checked,
    requireAllReviewed: $("config-reviewed").checked,
  };
  const sources = Array.from($("config-source-rows").querySelectorAll(".source-row"), readSourceRow);
  return formConfig(configState.configBase, form, sources, configState.editingConfig ? workspace.detail.config.id : null);
}

// The editor's form as typed: every field by id, and each source row's fields.
function configDraft(seen) {
  const values = {};
  for (const control of $("config-form").querySelectorAll("input[id], select[id], textarea[id]")) {
    if (control.type === "file") continue;
    values[control.id] = control.type === "checkbox" ? control.checked : control.value;
  }
  const sources = Array.from($("config-source-rows").querySelectorAll(".source-row"), (row) => {
    const fields = {};
    for (const control of row.querySelectorAll("[data-field]")) fields[control.dataset.field] = control.value;
    return fields;
  });
  const { configBase: base, advancedDirty } = configState;
  return { values, sources, seen, base, advancedDirty, idFollowsName };
}

function restoreConfigDraft(draft) {
  configState.configBase = draft.base;
  for (const [id, value] of Object.entries(draft.values)) {
    const control = $(id);
    if (control && control.type === "checkbox") control.checked = value;
    else if (control) control.value = value;
  }
  const rows = empty($("config-source-rows"));
  for (const fields of draft.sources) {
    const row = sourceEditor({});
    for (const [name, value] of Object.entries(fields)) row.querySelector(`[data-field="${name}"]`).value = value;
    refreshSourceRow(row);
    nameRemoveButton(row);
    rows.append(row);
  }
  configState.advancedDirty = draft.advancedDirty;
  idFollowsName = draft.idFollowsName;
}

function openConfig(editing) {
  if (!isAdmin()) return;
  configState.editingConfig = Boolean(editing && workspace.detail);
  configState.configRevision = configState.editingConfig ? workspace.detail.revision : null;
  setText("config-error", "");
  const key = configState.editingConfig ? `edit:${workspace.currentId}` : "new";
  const seen = configState.editingConfig ? JSON.stringify(workspace.detail.config) : "";
  const draft = drafts.config.get(key);
  drafts.configKey = key;
  if (draft && draft.seen === seen) {
    restoreConfigDraft(draft);
  } else {
    drafts.config.delete(key);
    try {
      populateConfig(configState.editingConfig ? workspace.detail.config : defaultConfig());
    } catch (error) {
      showNotice(error.message, "error");
      return;
    }
    idFollowsName = !configState.editingConfig;
  }
  drafts.configSeen = seen;
  $("config-id").readOnly = configState.editingConfig;
  const title = configState.editingConfig ? "Edit workflow configuration" : "Create workflow";
  setText("config-dialog-title", title);
  setText("save-config", configState.editingConfig ? "Save configuration" : "Create workflow");
  setText(
    "config-edit-note",
    configState.editingConfig
      ? `Based on revision ${configState.configRevision}. Import a new snapshot after saving.`
      : "Source IDs and the workflow ID remain stable across imports."
  );
  updatePermissions();
  showDialog("config-dialog");
  $("config-name").focus();
}

function applyConfigJson() {
  setText("config-error", "");
  let config;
  try {
    config = JSON.parse($("config-advanced").value);
  } catch (error) {
    setText("config-error", error.message);
    return;
  }
  if (configState.editingConfig && config && config.id !== workspace.detail.config.id) {
    setText("config-error", "Keep the existing workflow ID when editing configuration.");
    return;
  }
  try {
    populateConfig(config);
  } catch (error) {
    setText("config-error", error.message);
  }
}

function syncConfigJson() {
  setText("config-error", "");
  try {
    $("config-advanced").value = JSON.stringify(readConfig(), null, 2);
    configState.advancedDirty = false;
  } catch (error) {
    setText("config-error", error.message);
  }
}

async function readTextFile(file) {
  const bytes = await file.arrayBuffer();
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

async function importConfigFile() {
  const input = $("config-file");
  const file = input.files && input.files[0];
  setText("config-error", "");
  try {
    if (!file) return;
    if (file.size > MAX_CONFIG_FILE_BYTES) throw new Error("Configuration file exceeds 16 MiB.");
    const config = JSON.parse(await readTextFile(file));
    if (configState.editingConfig && config && config.id !== workspace.detail.config.id) {
      throw new Error("Imported configuration must keep this workflow’s ID.");
    }
    populateConfig(config);
  } catch (error) {
    setText("config-error", error.message);
  } finally {
    input.value = "";
  }
}

async function saveConfiguration(event) {
  event.preventDefault();
  setText("config-error", "");
  if (configState.advancedDirty) {
    setText(
      "config-error",
      "Apply the edited JSON before saving, or update JSON from the form to discard those JSON edits."
    );
    return;
  }
  let config;
  try {
    config = readConfig();
  } catch (error) {
    setText("config-error", error.message);
    return;
  }
  const editing = configState.editingConfig;
  const revision = configState.configRevision;
  const draftKey = drafts.configKey;
  await mutation(async () => {
    const detail = editing
      ? await api(workflowPath("", config.id), {
          method: "PUT",
          body: { expected_revision: revision, config },
          large: true,
        })
      : await api("/api/workflows", { method: "POST", body: { config }, large: true });
    drafts.config.delete(draftKey);
    closeSubmitted("config-dialog");
    workspace.requestId += 1;
    workspace.currentId = detail.config.id;
    resetReview();
    acceptDetail(detail);
    show("welcome", false);
    show("workflow", true);
    setView(editing ? "configuration" : "review");
    settleRoom();
    await loadWorkflows().catch(() => {});
    showNotice(
      editing
        ? "Configuration saved. Import a complete snapshot to review against the new policy."
        : "Workflow created. Import the first complete snapshot to begin review."
    );
  }, "config-error");
}

function configPermissions() {
  const admin = signedIn() && isAdmin();
  setDisabledReason(
    "edit-config",
    !admin
      ? "An administrator edits workflow configuration."
      : account.mutating
        ? "Wait for the current change to finish."
        : workspace.stale
          ? "This workflow changed. Reload the current revision and inspect it before making another change."
          : ""
  );
  setDisabledReason(
    "save-config",
    !admin
      ? "An administrator edits workflow configuration."
      : account.mutating
        ? "Wait for the current change to finish."
        : configState.editingConfig && workspace.stale
          ? "This workflow changed. Reload the current revision and inspect it before making another change."
          : ""
  );
  setDisabledReason(
    "prepare-button",
    !canReview()
      ? "A Reviewer, Publisher, or Administrator imports snapshots."
      : account.mutating
        ? "Wait for the current change to finish."
        : workspace.stale
          ? "This workflow changed. Reload the current revision and inspect it before making another change."
          : ""
  );
}

// Snapshot import: one record per configured source, filled by a file, pasted text or the
// confirmation that it is empty.
const ACCEPTS = {
  text: ".txt,.log,.md,.csv,.json,text/plain",
  csv: ".csv,text/csv",
  json: ".json,application/json",
};

// A kept import draft is taken up again at the revision now shown: the sources it supplies
// are those the workflow still has.
function openImport() {
  if (!canReview() || !workspace.detail || workspace.stale) return;
  configState.importRevision = workspace.detail.revision;
  configState.importWorkflow = workspace.currentId;
  setText("import-error", "");
  setText("import-revision", `Based on revision ${configState.importRevision}`);
  const sources = (workspace.detail.config && workspace.detail.config.sources) || [];
  const key = `${workspace.currentId}\n${JSON.stringify(sources)}`;
  if (drafts.import !== key) {
    drafts.import = "";
    configState.imports = sources.map((source) => ({ source, content: null, provided: false }));
    const holder = empty($("import-sources"));
    for (const record of configState.imports) holder.append(importSection(record));
  }
  drafts.importKey = key;
  showDialog("import-dialog");
}

function dropImportDraft() {
  drafts.import = "";
  configState.imports = [];
  empty($("import-sources"));
}

function closeSubmitted(id) {
  if ($(id).open) drafts.closing = "submitted";
  closeDialog(id, true);
}

// A dialog closed without being submitted or cancelled keeps its draft.
function keepsDraft() {
  const closing = drafts.closing;
  drafts.closing = "";
  return !closing && signedIn();
}

function importSection(record) {
  const source = record.source;
  const box = node("section", null, "import-source");
  // The source's record, which the section's controls fill.
  box.record = record;
  const head = node("div", null, "import-head");
  append(head, node("h3", source.id), node("span", `${String(source.format).toUpperCase()} · complete snapshot`, "muted"));
  box.append(head, node("p", mappingDescription(source), "help"));
  const file = node("input", null, "import-file");
  file.type = "file";
  file.accept = ACCEPTS[source.format] || ACCEPTS.text;
  file.setAttribute("aria-label", `Choose file for ${source.id}`);
  const chooser = node("label", null, "file-button");
  append(chooser, node("span", "Choose file"), file);
  const line = node("span", "No file selected", "muted file-line");
  const paste = node("details", null, "collapsible");
  const pasted = node("textarea", null, "import-paste");
  pasted.rows = 5;
  pasted.spellcheck = false;
  pasted.setAttribute("aria-label", `Paste contents of ${source.id}`);
  append(paste, node("summary", "Paste contents instead"), pasted);
  const emptyBox = node("input", null, "import-empty");
  emptyBox.type = "checkbox";
  const emptyLabel = node("label", null, "check");
  append(emptyLabel, emptyBox, document.createTextNode(" Confirm this source is intentionally empty"));
  const row = node("div", null, "row-buttons");
  append(row, chooser, line);
  box.append(row, paste, emptyLabel);
  return box;
}

// A source's section: its record, its three ways of supplying the contents and the line that
// says which one is used.
function importParts(box) {
  return {
    record: box.record,
    file: box.querySelector(".import-file"),
    pasted: box.querySelector(".import-paste"),
    emptyBox: box.querySelector(".import-empty"),
    line: box.querySelector(".file-line"),
  };
}

async function chooseImportFile(box) {
  const { record, file, pasted, emptyBox, line } = importParts(box);
  const refuse = (message) => {
    record.content = null;
    record.provided = false;
    file.value = "";
    line.textContent = "No file selected";
    setText("import-error", message);
  };
  const chosen = file.files && file.files[0];
  if (!chosen) return;
  setText("import-error", "");
  if (chosen.size > MAX_INPUT_BYTES) {
    refuse(`${chosen.name} exceeds the 20 MiB input limit.`);
    return;
  }
  try {
    record.content = await readTextFile(chosen);
    record.provided = true;
    line.textContent = `${chosen.name} · ${formatNumber(chosen.size)} bytes`;
    pasted.value = "";
    emptyBox.checked = false;
  } catch (error) {
    refuse(`Could not read ${chosen.name} as UTF-8. ${error.message}`);
  }
}

function pasteImport(box) {
  const { record, file, pasted, emptyBox, line } = importParts(box);
  record.content = pasted.value;
  record.provided = pasted.value !== "";
  file.value = "";
  line.textContent = pasted.value ? "Using pasted contents" : "No contents supplied";
  emptyBox.checked = false;
}

function confirmEmptyImport(box) {
  const { record, file, pasted, emptyBox, line } = importParts(box);
  if (emptyBox.checked) {
    record.content = emptySnapshotContent(record.source);
    record.provided = true;
    file.value = "";
    pasted.value = "";
    line.textContent = "Intentionally empty complete snapshot";
  } else {
    record.content = null;
    record.provided = false;
    line.textContent = "No file selected";
  }
}

async function prepareSnapshot(event) {
  event.preventDefault();
  setText("import-error", "");
  const missing = configState.imports.filter((record) => !record.provided).map((record) => record.source.id);
  if (missing.length) {
    setText("import-error", `Supply every configured source, or confirm it is empty: ${missing.join(", ")}.`);
    return;
  }
  const encoder = new TextEncoder();
  let total = 0;
  const inputs = configState.imports.map((record) => {
    total += encoder.encode(record.content).length;
    return { name: record.source.id, content: record.content, format: record.source.format };
  });
  if (total > MAX_INPUT_BYTES) {
    setText("import-error", "Combined source contents exceed 20 MiB.");
    return;
  }
  const workflow = configState.importWorkflow;
  const revision = configState.importRevision;
  await mutation(async () => {
    const detail = await api(workflowPath("/prepare", workflow), {
      method: "POST",
      body: { expected_revision: revision, inputs },
      large: true,
    });
    closeSubmitted("import-dialog");
    dropImportDraft();
    if (workspace.currentId === workflow) {
      resetReview(true);
      acceptDetail(detail);
      setView("review");
    }
    loadWorkflows().catch(() => {});
    const changes = (detail.run && detail.run.changes) || [];
    const added = changes.filter((c) => c.kind === "new").length;
    const changed = changes.filter((c) => c.kind === "evidence_changed").length;
    showNotice(
      `Snapshot prepared: ${formatNumber(added)} new, ${formatNumber(changed)} with changed evidence. Review pending entries and publication checks.`
    );
  }, "import-error");
}

export function showIssues() {
  const issues = (workspace.detail && workspace.detail.run && workspace.detail.run.review && workspace.detail.run.review.issues) || [];
  const holder = empty($("issues-list"));
  const fragment = document.createDocumentFragment();
  if (!issues.length) fragment.append(node("p", "No import issues were reported for the current snapshot.", "muted"));
  for (const issue of issues.slice(0, MAX_ISSUES_SHOWN)) {
    const item = node("div", null, "issue");
    append(
      item,
      node("p", issue.message),
      node("p", `${issue.source_name} · ${issue.location}`, "muted mono-small"),
      node("pre", issue.raw, "mono-small")
    );
    fragment.append(item);
  }
  if (issues.length > MAX_ISSUES_SHOWN) {
    fragment.append(
      node(
        "p",
        `Showing the first 500 of ${formatNumber(issues.length)} issues. Correct the source mapping or content and import again.`,
        "warning-line"
      )
    );
  }
  holder.append(fragment);
  showDialog("issues-dialog");
}

export function mountConfiguration() {
  renderHooks.push(renderConfiguration);
  viewLoaders.push((view) => {
    if (view === "configuration") renderConfiguration();
  });
  permissionHooks.push(configPermissions);
  newWorkflowHooks.push(() => openConfig(false));
  newSelectionHooks.push(() => {
    for (const key of drafts.config.keys()) {
      if (key !== "new" && key !== `edit:${workspace.currentId}`) drafts.config.delete(key);
    }
    if (!drafts.import.startsWith(`${workspace.currentId}\n`)) dropImportDraft();
  });
  signOutHooks.push(() => {
    drafts.config.clear();
    dropImportDraft();
  });
  $("config-dialog").addEventListener("close", () => {
    if (keepsDraft()) drafts.config.set(drafts.configKey, configDraft(drafts.configSeen));
    else drafts.config.delete(drafts.configKey);
  });
  $("import-dialog").addEventListener("close", () => {
    if (keepsDraft()) drafts.import = drafts.importKey;
    else dropImportDraft();
  });
  for (const id of ["import-button", "first-import-button"]) $(id).addEventListener("click", openImport);
  delegate($("configuration-view"), {
    click: {
      "#download-config": () => {
        if (workspace.detail) downloadJson(workspace.detail.config, `${safeName(workspace.detail.config.id)}-workflow.json`);
      },
      "#edit-config": () => openConfig(true),
    },
  });
  delegate($("config-dialog"), {
    input: {
      "#config-name": () => {
        if (idFollowsName) $("config-id").value = idFromName($("config-name").value);
      },
      "#config-id": () => {
        idFollowsName = false;
      },
      "#config-advanced": () => {
        configState.advancedDirty = true;
      },
      '#config-source-rows [data-field="id"]': (event, id) => nameRemoveButton(id.closest(".source-row")),
    },
    click: {
      "#add-source": () =>
        $("config-source-rows").append(
          sourceEditor({ id: "", format: "csv", mapping: { value_field: "indicator", type_field: "type", fixed_kind: null } })
        ),
      "[data-discard]": () => {
        drafts.closing = "cancelled";
      },
      "#apply-config-json": applyConfigJson,
      "#sync-config-json": syncConfigJson,
      '#config-source-rows [data-action="source-remove"]': (event, remove) => remove.closest(".source-row").remove(),
    },
    change: {
      "#config-file": importConfigFile,
      '#config-source-rows [data-field="format"], #config-source-rows [data-field="supplied"]': (event, control) =>
        refreshSourceRow(control.closest(".source-row")),
    },
    submit: { "#config-form": saveConfiguration },
  });
  const section = (control) => control.closest(".import-source");
  delegate($("import-dialog"), {
    change: {
      "#import-sources .import-file": (event, file) => {
        chooseImportFile(section(file));
      },
      "#import-sources .import-empty": (event, emptyBox) => confirmEmptyImport(section(emptyBox)),
    },
    input: { "#import-sources .import-paste": (event, pasted) => pasteImport(section(pasted)) },
    click: {
      "[data-discard]": () => {
        drafts.closing = "cancelled";
      },
    },
    submit: { "#import-form": prepareSnapshot },
  });
}

provide({ showIssues });
