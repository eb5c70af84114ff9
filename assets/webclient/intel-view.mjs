// The Intelligence view and the inspector's reputation section: the server's shared
// reputation lookups, started with the member's explicit consent.

import { dateTime, formatNumber, plural, safeName } from "./format.mjs";
import {
  $,
  actionButton,
  append,
  delegate,
  empty,
  node,
  section,
  setDisabledReason,
  setText,
} from "./dom.mjs";
import { account, canReview, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { downloadJson, permissionHooks, showNotice, updatePermissions } from "./ui.mjs";
import { currentRow, focusedId, rowById, selectedIds } from "./review-store.mjs";
import { api, mutation, report } from "./api.mjs";
import {
  detailHooks,
  newSelectionHooks,
  provide,
  renderInspector,
  signOutHooks,
  viewLoaders,
} from "./router.mjs";

// The last lookup answer of the shown workflow, its refresh timer and load generation.
const lookupState = { enrichment: null, enrichmentTimer: null, enrichmentRequest: 0 };

const ENRICHMENT_REFRESH_MS = 2500;

function enrichmentLimit() {
  const value = Math.trunc(Number($("enrichment-limit").value));
  if (!$("enrichment-limit").value || !Number.isFinite(value) || value === 0) return 25;
  return Math.min(100, Math.max(1, value));
}

export function enrichmentIds() {
  const selected = selectedIds();
  if (selected.length) return selected;
  if (focusedId() && currentRow(focusedId())) return [focusedId()];
  const indicators = (workspace.detail && workspace.detail.run && workspace.detail.run.review && workspace.detail.run.review.indicators) || [];
  return indicators.slice(0, enrichmentLimit()).map((indicator) => indicator.id);
}

function enrichmentRunning() {
  return Boolean(lookupState.enrichment && lookupState.enrichment.job && lookupState.enrichment.job.status === "running");
}

export function enrichmentBlock(ids, requireConsent) {
  if (!signedIn()) return "Sign in to a team server first.";
  if (!canReview()) return "A Reviewer, Publisher, or Administrator must start reputation lookups.";
  const detail = workspace.detail;
  if (workspace.stale || (detail && (detail.config_stale || detail.reanalysis_required))) {
    return "Reload or re-prepare the current investigation before starting enrichment.";
  }
  if (!detail || !detail.run) return "Import an investigation snapshot first.";
  if (account.mutating) return "Another workflow change is in progress.";
  const providers = (lookupState.enrichment && lookupState.enrichment.providers) || [];
  if (!providers.length) {
    return "No reputation providers are configured on this team server. Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in its environment and restart it.";
  }
  if (enrichmentRunning()) return "A provider lookup is already running for this investigation.";
  if (!ids.length || ids.length > 100) return "The number of selected current indicators must be from 1 to 100.";
  if (new Set(ids).size !== ids.length) return "Select each indicator only once.";
  if (ids.some((id) => !currentRow(id))) return "Only current indicators can be enriched.";
  if (requireConsent && !$("enrichment-consent").checked) {
    return "Explicitly authorize external submission before starting.";
  }
  return "";
}

function scheduleEnrichment() {
  if (lookupState.enrichmentTimer) window.clearTimeout(lookupState.enrichmentTimer);
  lookupState.enrichmentTimer = null;
  if (enrichmentRunning() && (workspace.view === "review" || workspace.view === "intel")) {
    lookupState.enrichmentTimer = window.setTimeout(() => {
      lookupState.enrichmentTimer = null;
      loadEnrichment().catch((error) => report(error));
    }, ENRICHMENT_REFRESH_MS);
  }
}

async function loadEnrichment() {
  if (!signedIn() || !workspace.currentId) return;
  const generation = ++lookupState.enrichmentRequest;
  if (lookupState.enrichmentTimer) window.clearTimeout(lookupState.enrichmentTimer);
  lookupState.enrichmentTimer = null;
  const token = account.token;
  const workflow = workspace.currentId;
  const answer = await api(workflowPath("/enrichment", workflow), { quiet: true });
  if (generation !== lookupState.enrichmentRequest || account.token !== token || workspace.currentId !== workflow) return;
  lookupState.enrichment = {
    workflow_id: workflow,
    providers: Array.isArray(answer && answer.providers) ? answer.providers : [],
    job: (answer && answer.job) || null,
  };
  if (lookupState.enrichment.job && workspace.detail) lookupState.enrichment.job.stale = lookupState.enrichment.job.review_revision !== workspace.detail.revision;
  renderEnrichment();
  updatePermissions();
  if (focusedId()) renderInspector();
  scheduleEnrichment();
}

async function startEnrichment(ids) {
  const workflow = workspace.currentId;
  const revision = workspace.detail.revision;
  await mutation(async () => {
    const answer = await api(workflowPath("/enrichment", workflow), {
      method: "POST",
      body: { expected_revision: revision, ids, consent: true },
    });
    $("enrichment-consent").checked = false;
    if (workspace.currentId === workflow) {
      lookupState.enrichment = Object.assign({ workflow_id: workflow, providers: [] }, lookupState.enrichment, {
        job: (answer && answer.job) || null,
      });
      renderEnrichment();
      if (focusedId()) renderInspector();
    }
    loadEnrichment().catch((error) => report(error));
    showNotice(
      `Reputation lookup started for ${formatNumber(ids.length)} ${plural(ids.length, "IOC", "IOCs")}. Results will appear in the evidence inspector.`
    );
  });
}

function runEnrichment() {
  const ids = enrichmentIds();
  const block = enrichmentBlock(ids, true);
  if (block) {
    showNotice(block, "warning");
    return;
  }
  startEnrichment(ids);
}

export function runEnrichmentForIds(ids) {
  let block = enrichmentBlock(ids, false);
  if (block) {
    showNotice(block, "warning");
    return;
  }
  const providers = lookupState.enrichment.providers.join(", ");
  const confirmed = window.confirm(
    `Submit ${ids.length} selected ${plural(ids.length, "IOC", "IOC(s)")} to ${providers} for reputation checks?\n\nExternal providers receive these indicator values. Results are advisory and shared with your team.`
  );
  if (!confirmed) return;
  block = enrichmentBlock(ids, false);
  if (block) {
    showNotice(block, "warning");
    return;
  }
  startEnrichment(ids);
}

function reportEntry(id) {
  const job = lookupState.enrichment && lookupState.enrichment.workflow_id === workspace.currentId ? lookupState.enrichment.job : null;
  const report = job && job.report;
  const row = rowById(id);
  if (!report || !Array.isArray(report.indicators) || !row) return null;
  return report.indicators.find((entry) => entry.indicator_id === id && entry.kind === row.kind && entry.value === row.value) || null;
}

function signalLine(signal, separator) {
  const item = node("div", null, "signal");
  item.append(node("p", `${signal.provider}${separator}${signal.status}`, `signal-head status-${signal.status}`));
  if (signal.description) item.append(node("p", signal.description, "muted"));
  if (typeof signal.source_url === "string" && signal.source_url.startsWith("https://")) {
    const link = node("a", "Provider evidence");
    link.href = signal.source_url;
    link.target = "_blank";
    link.rel = "noopener noreferrer";
    item.append(link);
  }
  return item;
}

export function renderIntelSection(row) {
  const holder = section("Shared reputation intelligence");
  const entry = reportEntry(row.id);
  const job = lookupState.enrichment && lookupState.enrichment.job;
  if (entry) {
    if (job && job.stale) {
      holder.append(node("p", "This report predates the current review. Refresh it before relying on the results.", "warning-line"));
    }
    holder.append(node("p", entry.caution || "Reputation is advisory.", "muted"));
    const signals = Array.isArray(entry.signals) ? entry.signals : [];
    if (!signals.length) {
      holder.append(node("p", "No applicable provider signal was returned; this does not mean the IOC is safe."));
    }
    for (const signal of signals) holder.append(signalLine(signal, ": "));
  } else if (enrichmentRunning()) {
    holder.append(
      node("p", "A team reputation lookup is in progress. Results will refresh here; this IOC may not be part of that batch.", "muted")
    );
  } else {
    holder.append(node("p", "No saved reputation report for this IOC. Use Run intel report above to request one.", "muted"));
  }
  if (!row.absent) {
    const block = enrichmentBlock([row.id], false);
    if (block) holder.append(node("p", block, "help"));
  }
  return holder;
}

function renderEnrichment() {
  const providers = (lookupState.enrichment && lookupState.enrichment.providers) || [];
  setText(
    "enrichment-providers",
    providers.length
      ? `Configured on team server: ${providers.join(", ")}`
      : "No providers configured. Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in the team server environment."
  );
  const ids = enrichmentIds();
  setText(
    "enrichment-selection",
    selectedIds().length
      ? `${formatNumber(ids.length)} indicator(s) selected in Review. Only this selection will be submitted.`
      : focusedId() && currentRow(focusedId())
        ? "The focused indicator from Review will be submitted."
        : `First ${formatNumber(ids.length)} current indicator(s) will be submitted. Select or focus an IOC in Review to target it.`
  );
  const block = enrichmentBlock(ids, true);
  setDisabledReason("enrichment-check", block);
  setText("enrichment-help", block);
  renderEnrichmentResults();
}

// The report is rebuilt only when what it shows changed: the controls above it follow every
// permission and selection change, and a rebuild would close the cards the analyst opened.
let shownEnrichment = { workflow: undefined, job: "" };

function renderEnrichmentResults() {
  const results = $("enrichment-results");
  const job = lookupState.enrichment && lookupState.enrichment.job;
  const shown = { workflow: workspace.currentId, job: JSON.stringify(job) };
  const sameWorkflow = shownEnrichment.workflow === shown.workflow;
  if (sameWorkflow && shownEnrichment.job === shown.job && results.childElementCount) return;
  const open = new Set(
    sameWorkflow ? Array.from(results.querySelectorAll("details.report-card[open] > summary"), (item) => item.textContent) : []
  );
  shownEnrichment = shown;
  const fragment = document.createDocumentFragment();
  if (!job) {
    fragment.append(node("p", "No report yet. Select an IOC in Review, authorize its external lookup, then run its intel report.", "muted"));
  } else {
    fragment.append(node("h4", `Lookup ${job.status}`));
    fragment.append(node("p", `Requested by ${job.actor_name || "a team member"} · ${dateTime(job.requested_at)}`, "muted"));
    if (job.status === "running") {
      fragment.append(
        node("p", "Checking external providers on the server. Results update automatically; you can continue using other views.")
      );
    }
    if (job.stale) {
      fragment.append(
        node("p", "This report is for an earlier review revision. Run a fresh check before relying on the results.", "warning-line")
      );
    }
    if (job.error) fragment.append(node("p", job.error, "form-error"));
    const reportDoc = job.report;
    if (reportDoc) {
      const indicators = Array.isArray(reportDoc.indicators) ? reportDoc.indicators : [];
      const line = node("div", null, "row-buttons");
      const save = actionButton("Save report JSON", "intel-save-report");
      save.report = reportDoc;
      append(
        line,
        node(
          "span",
          `${formatNumber(indicators.length)} indicators · ${formatNumber(reportDoc.lookups)} provider lookups · ${dateTime(reportDoc.checked_at)}`
        ),
        save
      );
      fragment.append(line);
      for (const entry of indicators) {
        const card = node("details", null, "report-card");
        const title = `${String(entry.kind || "").toUpperCase()} · ${entry.value}`;
        card.append(node("summary", title));
        card.open = open.has(title);
        card.append(node("p", entry.caution || "Reputation is advisory.", "muted"));
        const signals = Array.isArray(entry.signals) ? entry.signals : [];
        if (!signals.length) card.append(node("p", "No applicable provider results."));
        for (const signal of signals) card.append(signalLine(signal, " — "));
        fragment.append(card);
      }
    }
  }
  empty(results).append(fragment);
}

// The lookup state of the last workflow: its answer and refresh timer, and the consent.
function forgetLookups() {
  lookupState.enrichment = null;
  if (lookupState.enrichmentTimer) window.clearTimeout(lookupState.enrichmentTimer);
  lookupState.enrichmentTimer = null;
  const consent = $("enrichment-consent");
  if (consent) consent.checked = false;
}

export function mountIntel() {
  detailHooks.push((detail) => {
    const job = lookupState.enrichment && lookupState.enrichment.job;
    if (job && lookupState.enrichment.workflow_id === workspace.currentId) job.stale = job.review_revision !== detail.revision;
    loadEnrichment().catch((error) => report(error));
  });
  newSelectionHooks.push(forgetLookups);
  signOutHooks.push(forgetLookups);
  permissionHooks.push(() => {
    if (!$("intel-view").hidden) renderEnrichment();
  });
  viewLoaders.push((view) => {
    if (view === "intel") {
      renderEnrichment();
      loadEnrichment().catch((error) => report(error));
    }
    if (view === "review" || view === "intel") scheduleEnrichment();
  });
  delegate($("intel-view"), {
    click: {
      "#enrichment-refresh": () => loadEnrichment().catch((error) => report(error)),
      "#enrichment-check": runEnrichment,
      '#enrichment-results [data-action="intel-save-report"]': (event, save) =>
        downloadJson(save.report, `${safeName(workspace.currentId)}-reputation.json`),
    },
    change: { "#enrichment-consent": renderEnrichment },
    input: { "#enrichment-limit": renderEnrichment },
  });
}

provide({ enrichmentBlock, enrichmentIds, renderIntelSection, runEnrichmentForIds });
