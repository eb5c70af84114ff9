// Every main view and dialog of the client, and their later states, checked by axe-core (from
// the package lock) at a phone's, a laptop's and a large screen's size: any rule it reports
// fails the test, except the accessible names the product gives on purpose (the feed table's
// "Copy URL" buttons are named after their feed).
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { callApi, memberPage, openClient, openWorkflow, screenshot, serverAndBrowser } from "./support.mjs";
import { TeamWorkflows, csvSource, generatedRows, snapshotInputs, workflowConfig } from "./workflows.mjs";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const SIZES = [
  { name: "phone", width: 390, height: 844 },
  { name: "laptop", width: 1280, height: 800 },
  { name: "wide", width: 1920, height: 1080 },
];

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

// The findings axe-core reports for the page as it stands, one line each: the rule and the
// elements it names. The script is evaluated in the page, where the page's own policy, which
// allows only its own files, does not apply to the test's evaluation.
async function axeFindings(page) {
  await page.evaluate(AXE_SOURCE);
  const results = await page.evaluate(async () => {
    const outcome = await window.axe.run(document, { resultTypes: ["violations"] });
    return outcome.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      nodes: violation.nodes.map((node) => ({ target: node.target.join(" "), html: node.html.slice(0, 160) })),
    }));
  });
  const findings = [];
  for (const violation of results) {
    for (const node of violation.nodes) {
      if (prescribedName(violation.id, node)) continue;
      findings.push(`${violation.impact} ${violation.id}: ${node.target} ${node.html}`);
    }
  }
  return findings;
}

// The feed table's "Copy URL" buttons are named "Copy {format} feed URL", a name that does not
// begin with their visible text, which axe-core's label-content-name-mismatch reports.
function prescribedName(rule, node) {
  return rule === "label-content-name-mismatch" && /^<button[^>]* aria-label="Copy [^"]+ feed URL"/u.test(node.html);
}

// Adds what axe-core finds on the page as it stands to `found`, each line under `what`, so that
// one run names every view's findings.
async function checkAccessible(page, what, size, found) {
  const findings = await axeFindings(page);
  if (findings.length) await screenshot(page, `axe-${what}-${size.name}`);
  for (const finding of findings) found.push(`${what}: ${finding}`);
}

const openDialog = async (page, opener, dialog) => {
  await opener(page);
  await page.waitForSelector(`${dialog}[open]`);
};

const closeDialogs = (page) =>
  page.evaluate(() => {
    for (const dialog of document.querySelectorAll("dialog[open]")) dialog.close();
  });

async function showView(page, view, size) {
  if (size.width < 700) {
    await page.selectOption("#workflow-view-select", view);
  } else if (view === "audit" || view === "configuration") {
    await page.click("#more-views-label");
    await page.click(`.more-views [data-view="${view}"]`);
  } else {
    await page.click(`.view-tabs [data-view="${view}"]`);
  }
  await page.waitForSelector(`#${view}-view:not([hidden])`);
}

let prepared = null;
async function workflow() {
  if (!prepared) {
    const team = new TeamWorkflows(server);
    const config = workflowConfig("axe-check", "Accessibility check", { sources: [csvSource("proxy-log"), csvSource("edr-alerts")] });
    prepared = await team.prepared(config, generatedRows(120));
  }
  return prepared;
}

// Workflows whose publication dialog holds a request: one a reviewer filed that awaits approval,
// and one with a new snapshot after its last request was approved and published.
let publications = null;
async function publicationStates() {
  if (publications) return publications;
  const team = new TeamWorkflows(server);
  const reviewer = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Axel Reviewer", role: "reviewer" });
  const route = (id, suffix) => `/api/workflows/${id}${suffix}`;
  const request = async (id) => {
    const { revision, candidate_digest } = await team.detail(id);
    const body = { expected_revision: revision, expected_digest: candidate_digest, note: "Ready" };
    const made = await callApi(server, reviewer.json.token, "POST", route(id, "/publication-requests"), body);
    assert.equal(made.status, 200, made.text);
    return made.json;
  };
  const keptWorkflow = async (id, name, count) => {
    const config = workflowConfig(id, name);
    const rows = generatedRows(count).map((row) => ({ ...row, source: "intake" }));
    const detail = await team.prepared(config, rows);
    await team.decide(id, detail.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
    return config;
  };
  await keptWorkflow("axe-pending", "Awaiting approval check", 12);
  await request("axe-pending");

  const config = await keptWorkflow("axe-next", "Next run check", 12);
  const filed = await request("axe-next");
  const { revision, candidate_digest } = filed;
  const approved = await callApi(server, server.adminToken, "POST", route("axe-next", `/publication-requests/${filed.publication_request.id}/approve`), {
    expected_revision: revision,
    expected_digest: candidate_digest,
    note: "Approved",
  });
  assert.equal(approved.status, 200, approved.text);
  const next = await team.prepare("axe-next", snapshotInputs(config, generatedRows(16).map((row) => ({ ...row, source: "intake" }))));
  await team.decide("axe-next", next.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  publications = ["Awaiting approval check", "Next run check"];
  return publications;
}

const fromMenu = (button) => async (page) => {
  await page.click("#workspace-menu summary");
  await page.click(button);
};

for (const size of SIZES) {
  test(`the sign-in page passes axe-core at ${size.width}x${size.height}`, async () => {
    const { context, page } = await openClient(browser, server, { viewport: size });
    await page.goto(server.origin + "/");
    await page.waitForSelector("#signin:not([hidden])");
    const found = [];
    await checkAccessible(page, "signin", size, found);
    assert.deepEqual(found, []);
    await context.close();
  });

  test(`every view and dialog passes axe-core at ${size.width}x${size.height}`, async () => {
    await workflow();
    const published = await publicationStates();
    const viewport = { width: size.width, height: size.height };
    const { context, page } = await memberPage(browser, server, { viewport, open: "Accessibility check" });
    await page.waitForSelector("#review-view:not([hidden]) tbody tr");
    const found = [];
    await checkAccessible(page, "review", size, found);
    // A filter, with its match count announced.
    await page.fill("#indicator-search", "host-");
    await page.waitForFunction(() => document.getElementById("filter-status").textContent !== "");
    await checkAccessible(page, "review filtered", size, found);
    await page.fill("#indicator-search", "");

    for (const view of ["intel", "graph", "releases", "audit", "configuration"]) {
      await showView(page, view, size);
      await checkAccessible(page, `${view}-view`, size, found);
    }
    await showView(page, "review", size);

    const dialogs = [
      ["release-dialog", (p) => p.click("#release-button")],
      ["import-dialog", (p) => p.click("#import-button")],
      ["config-dialog", (p) => p.click("#new-workflow-button")],
      ["members-dialog", fromMenu("#members-button")],
      ["agents-dialog", fromMenu("#agents-button")],
      ["api-help-dialog", fromMenu("#api-help-button")],
      ["admin-dialog", (p) => p.click("#admin-center-button")],
    ];
    for (const [dialog, opener] of dialogs) {
      await openDialog(page, opener, `#${dialog}`);
      await checkAccessible(page, dialog, size, found);
      await closeDialogs(page);
    }

    // The dialogs' later states: a member's one-time token; the agent form's two steps and an
    // external agent's one-time token.
    await openDialog(page, fromMenu("#members-button"), "#members-dialog");
    await page.fill("#member-name", `Axe member ${size.name}`);
    await page.click("#member-submit");
    await page.waitForSelector("#new-token-box:not([hidden])");
    await checkAccessible(page, "members-dialog token", size, found);
    // Closing is refused while the token shows: the notice is in the dialog.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.getElementById("members-dialog-notice").textContent !== "");
    await checkAccessible(page, "members-dialog notice", size, found);
    await page.click("#dismiss-member-token");
    await closeDialogs(page);
    await openDialog(page, fromMenu("#agents-button"), "#agents-dialog");
    await page.click("#agent-add");
    await checkAccessible(page, "agents-dialog step one", size, found);
    await page.fill("#agent-name", `Axe agent ${size.name}`);
    await page.selectOption("#agent-kind", "external");
    await page.click("#agent-continue");
    await page.waitForSelector("#agent-step-two:not([hidden])");
    await checkAccessible(page, "agents-dialog step two", size, found);
    await page.click("#agent-save");
    await page.waitForSelector("#agent-token-box:not([hidden])");
    await checkAccessible(page, "agents-dialog token", size, found);
    await page.click("#dismiss-agent-token");
    await closeDialogs(page);

    // The publication dialog with a pending request (its rejection panel open) and for a new
    // run after an approved one, and the request history beside the releases.
    for (const name of published) {
      await openWorkflow(page, name);
      await openDialog(page, (p) => p.click("#release-button"), "#release-dialog");
      if (await page.isVisible("#reject-request-panel")) await page.click("#reject-request-panel summary");
      await checkAccessible(page, `release-dialog of ${name}`, size, found);
      await closeDialogs(page);
      await showView(page, "releases", size);
      await page.waitForSelector("#publication-request-history .request-card");
      await checkAccessible(page, `releases-view of ${name}`, size, found);
      await showView(page, "review", size);
    }

    await page.click("#collaboration-toggle");
    await page.waitForSelector("#collaboration-panel:not([hidden])");
    await checkAccessible(page, "messages", size, found);
    await page.click("#activity-tab");
    await checkAccessible(page, "activity", size, found);
    assert.deepEqual(found, []);
    await context.close();
  });
}
