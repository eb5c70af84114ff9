// Every main view and dialog of the client, checked by axe-core (from the package lock) at a
// phone's, a laptop's and a large screen's size: any rule it reports fails the test, except
// the accessible names the product gives on purpose (the feed table's "Copy URL" buttons are
// named after their feed).
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { memberPage, openClient, screenshot, serverAndBrowser } from "./support.mjs";
import { TeamWorkflows, csvSource, generatedRows, workflowConfig } from "./workflows.mjs";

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
    const viewport = { width: size.width, height: size.height };
    const { context, page } = await memberPage(browser, server, { viewport, open: "Accessibility check" });
    await page.waitForSelector("#review-view:not([hidden]) tbody tr");
    const found = [];
    await checkAccessible(page, "review", size, found);

    for (const view of ["intel", "graph", "releases", "audit", "configuration"]) {
      await showView(page, view, size);
      await checkAccessible(page, `${view}-view`, size, found);
    }
    await showView(page, "review", size);

    const dialogs = [
      ["release-dialog", (p) => p.click("#release-button")],
      ["import-dialog", (p) => p.click("#import-button")],
      ["config-dialog", (p) => p.click("#new-workflow-button")],
      ["members-dialog", async (p) => (await p.click("#workspace-menu summary"), p.click("#members-button"))],
      ["agents-dialog", async (p) => (await p.click("#workspace-menu summary"), p.click("#agents-button"))],
      ["api-help-dialog", async (p) => (await p.click("#workspace-menu summary"), p.click("#api-help-button"))],
      ["admin-dialog", (p) => p.click("#admin-center-button")],
    ];
    for (const [dialog, opener] of dialogs) {
      await openDialog(page, opener, `#${dialog}`);
      await checkAccessible(page, dialog, size, found);
      await closeDialogs(page);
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
