// The relationship graph view: drawing, filters, selection, evidence and the layout's time.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  NARROW,
  OUTPUT_DIR,
  assertClean,
  fallbackCollaboration,
  fallbackRoute,
  openClient,
  screenshot,
  serverAndBrowser,
  signIn,
} from "./support.mjs";
import { PublicationFake } from "./publication-fake.mjs";
import { TeamWorkflows, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const TIME = "2026-03-01T12:00:00+00:00";
const LABELS = {
  in_workflow: "Included in workflow",
  observed_in: "Observed in source",
  reviewed_by: "Reviewed by",
  verified_by: "Independently verified by",
  url_host: "Host parsed from URL",
};

// An indicator record as a run holds it, for graph answers about indicators of no workflow here.
function fixtureIndicator(kind, value) {
  return {
    id: sha256(`${kind}:${value}`),
    kind,
    value,
    observations: [{ source_name: "feed", source_sha256: sha256("feed"), location: "line 1", raw: value, context: value }],
    decision: { state: "keep", reason: "" },
  };
}

// Prepares a workflow on the server from CSV rows of [kind, value] and returns its indicators
// in the order of `rows` (a value given twice is one indicator observed twice).
async function workflowOf(team, id, name, rows) {
  const csv = "indicator,type\n" + rows.map(([kind, value]) => `${value},${kind}`).join("\n") + "\n";
  await team.create(workflowConfig(id, name));
  await team.prepare(id, [{ name: "intake", content: csv, format: "csv" }]);
  return indicatorsOf(team, id, rows);
}

async function indicatorsOf(team, id, rows) {
  const byValue = await team.indicators(id);
  return [...new Set(rows.map(([, value]) => value))].map((value) => byValue.get(value));
}

// A graph answer in the server's record shapes: the workflow, its sources, the indicators with
// their decisions and occurrences, the members who reviewed them, and URL hosts.
// `revision` is the workflow revision the graph was read at.
function graphAnswer(workflowId, items, { revision, sources = 2, members = [], truncation = null } = {}) {
  const nodes = [];
  const edges = [];
  const edge = (source, target, kind, evidence = {}) =>
    edges.push({ id: sha256(`${source}|${target}|${kind}`), source, target, kind, label: LABELS[kind], workflow_id: workflowId, evidence });
  const workflowNode = `workflow:${workflowId}`;
  nodes.push({
    id: workflowNode,
    kind: "workflow",
    label: workflowId,
    indicator_id: null,
    indicator_kind: null,
    workflow_id: workflowId,
    state: null,
    details: { revision, indicator_count: items.length },
  });
  const sourceIds = [];
  for (let s = 0; s < sources; s += 1) {
    const id = `source:${sha256(`${workflowId}\u0000feed-${s}`)}`;
    sourceIds.push(id);
    nodes.push({
      id,
      kind: "source",
      label: `feed-${s}.csv`,
      indicator_id: null,
      indicator_kind: null,
      workflow_id: workflowId,
      state: null,
      details: { name: `feed-${s}.csv`, sha256: sha256(`feed-${s}`) },
    });
  }
  for (const member of members) {
    nodes.push({
      id: `member:${member.id}`,
      kind: "member",
      label: member.name,
      indicator_id: null,
      indicator_kind: null,
      workflow_id: null,
      state: null,
      details: { user_id: member.id, role: "reviewer", revoked_at: null },
    });
  }
  items.forEach((item, i) => {
    const id = `ioc:${item.id}`;
    const source = sourceIds[i % sourceIds.length];
    const reviewer = members.length ? members[i % members.length] : null;
    const state = item.decision.state;
    nodes.push({
      id,
      kind: "ioc",
      label: item.value,
      indicator_id: item.id,
      indicator_kind: item.kind,
      workflow_id: null,
      state,
      details: {
        workflow_ids: [workflowId],
        occurrence_count: item.observations.length,
        occurrences: item.observations.slice(0, 20).map((o) => ({
          workflow_id: workflowId,
          source_name: o.source_name,
          source_sha256: o.source_sha256,
          location: o.location,
          raw: o.raw,
          context: o.context,
        })),
        decisions: [
          {
            workflow_id: workflowId,
            state,
            reason: item.decision.reason,
            updated_at: TIME,
            actor_id: reviewer && state !== "needs_review" ? reviewer.id : null,
            actor_name: reviewer && state !== "needs_review" ? reviewer.name : null,
            verifier_id: null,
            verifier_name: null,
            verified_at: null,
          },
        ],
      },
    });
    edge(id, workflowNode, "in_workflow");
    edge(id, source, "observed_in", { location: item.observations[0].location });
    if (reviewer && state !== "needs_review") edge(id, `member:${reviewer.id}`, "reviewed_by", { state });
    if (item.kind === "url") {
      const host = new URL(item.value).hostname;
      const hostId = `host:${sha256(host)}`;
      if (!nodes.some((n) => n.id === hostId)) {
        nodes.push({
          id: hostId,
          kind: "host",
          label: host,
          indicator_id: null,
          indicator_kind: null,
          workflow_id: null,
          state: null,
          details: { derived: true, observed: false, value: host, derivation: "url_host" },
        });
      }
      edge(id, hostId, "url_host", { value: item.value });
    }
  });
  return {
    workflow_id: workflowId,
    workflow_revision: revision,
    nodes,
    edges,
    counts: { shown_iocs: items.length, matched_iocs: items.length + (truncation ? truncation.omitted_iocs : 0) },
    truncated: Boolean(truncation),
    truncation: truncation || { omitted_iocs: 0, omitted_edges: 0, workflows_not_scanned: 0, response_bytes_limited: false },
    notice: null,
  };
}

// The page on the workflow named `open`, with GET /api/graph answered by `answer`.
async function graphPage(open, answer, viewport) {
  const { context, page } = await openClient(browser, server, { viewport, clipboard: true });
  await fallbackCollaboration(page, server);
  // Opening a workflow reads its enrichment state too.
  await new PublicationFake(server).install(page);
  const queries = [];
  await fallbackRoute(
    page,
    (url) => url.pathname === "/api/graph",
    async (request) => {
      const query = new URL(request.url()).searchParams;
      queries.push(query);
      const body = answer();
      if (!query.get("workflow_id")) body.workflow_id = null;
      return { body };
    }
  );
  await signIn(page, server);
  await page.waitForSelector("#workflow:not([hidden])");
  await page.locator(".workflow-item", { hasText: open }).click();
  await page.waitForFunction((name) => document.getElementById("workflow-name").textContent === name, open);
  return { context, page, queries };
}

const nodeCount = (page) => page.locator("#graph-svg .graph-node").count();

test("a workflow's graph draws, filters, selects an indicator and shows its evidence", async () => {
  const team = new TeamWorkflows(server);
  const rows = [
    ["domain", "bad.example"],
    ["domain", "bad.example"],
    ["url", "https://files.example.org/a.exe"],
    ["url", "https://files.example.org/b.exe"],
    ["ipv4", "203.0.113.9"],
    ["domain", "lure.example"],
  ];
  let items = await workflowOf(team, "phish", "Phishing", rows);
  await team.decide("phish", [items[0].id], "keep", "Seen in the phishing wave");
  await team.decide("phish", [items[3].id], "exclude", "Scanner");
  items = await indicatorsOf(team, "phish", rows);
  assert.equal(items[0].observations.length, 2);
  const members = [
    { id: "11111111-2222-4333-8444-555555555555", name: "Rhea Reviewer" },
    { id: "66666666-7777-4888-8999-aaaaaaaaaaaa", name: "<b>Ben</b> Analyst" },
  ];
  const { revision } = await team.detail("phish");
  const { context, page, queries } = await graphPage("Phishing", () => graphAnswer("phish", items, { revision, members }));
  await page.click('.view-tabs [data-view="graph"]');
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  // 1 workflow, 2 sources, 2 members, 5 indicators, 1 derived host.
  assert.equal(await page.textContent("#graph-summary"), "11 entities · 14 relationships · 5 of 5 matching indicators");
  assert.equal(queries[0].get("limit"), "250");
  assert.equal(queries[0].get("workflow_id"), "phish");
  assert.equal(queries[0].get("q"), null);
  assert.equal(await nodeCount(page), 11);
  assert.equal(await page.locator("#graph-svg .graph-edge").count(), 14);
  assert.equal(await page.locator("#graph-svg b").count(), 0);
  assert.equal(
    await page.textContent("#graph-notice"),
    "Relationships use saved evidence and review records; they are not external enrichment."
  );

  // People + context: the two members and the indicators they reviewed.
  await page.selectOption("#graph-kind", "member");
  assert.equal(await nodeCount(page), 4);
  await page.selectOption("#graph-edge", "url_host");
  assert.equal(await nodeCount(page), 0);
  assert.ok(await page.isVisible("#graph-empty"));
  await page.selectOption("#graph-kind", "");
  assert.equal(await nodeCount(page), 3);
  await page.selectOption("#graph-edge", "");

  // Selecting the kept indicator shows its decision and evidence; neighbours stay lit.
  const kept = page.locator(`#graph-svg [data-node="ioc:${items[0].id}"]`);
  await kept.click();
  assert.equal(await page.locator("#graph-svg .graph-node.selected").count(), 1);
  assert.equal(await page.locator("#graph-svg .graph-node:not(.dimmed)").count(), 4);
  const detail = await page.textContent("#graph-detail");
  for (const text of [
    "Kept · phish",
    "Reviewed by Rhea Reviewer",
    "Seen in the phishing wave",
    "Source evidence · 2 occurrences",
    "Connections · 3",
  ]) {
    assert.ok(detail.includes(text), `${text} in ${detail}`);
  }
  await screenshot(page, "graph-view-1366x768");

  // A connection button selects the edge and shows its recorded evidence.
  await page.click("#graph-detail button:text('Observed in source: feed-0.csv')");
  assert.ok((await page.textContent("#graph-detail")).includes(`bad.example → feed-0.csv`));
  assert.equal(await page.locator("#graph-svg .graph-edge.selected").count(), 1);

  // A click on the background (a 2 px move still counts as a click) clears the selection.
  const box = await page.locator("#graph-svg").boundingBox();
  await page.mouse.move(box.x + 6, box.y + box.height - 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 8, box.y + box.height - 40);
  await page.mouse.up();
  assert.ok((await page.textContent("#graph-detail")).startsWith("Select an entity or an edge."));
  // A real drag pans instead.
  const before = await page.getAttribute("#graph-svg", "viewBox");
  await page.mouse.move(box.x + 6, box.y + box.height - 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 80, box.y + box.height - 60, { steps: 4 });
  await page.mouse.up();
  assert.notEqual(await page.getAttribute("#graph-svg", "viewBox"), before);
  await page.click("#graph-zoom-in");
  await page.click("#graph-fit");

  // The derived host says what it is; Open review reveals the indicator in the Review view.
  await page.locator("#graph-svg .graph-node.kind-host").click();
  assert.ok((await page.textContent("#graph-detail")).includes("Derived from a URL or email."));
  await kept.click();
  await page.click("#graph-detail button:text('Open review')");
  await page.waitForSelector("#review-view:not([hidden])");
  assert.ok((await page.textContent("#inspector-content")).includes("bad.example"));

  await page.setViewportSize(NARROW);
  await page.selectOption("#workflow-view-select", "graph");
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  await page.locator("#graph-canvas").scrollIntoViewIfNeeded();
  await screenshot(page, "graph-view-390x844");
  await assertClean(page);
  await context.close();
});

test("600 nodes draw 500, a truncated answer says so, and 500 nodes lay out within the bound", async () => {
  const items = [];
  for (let i = 0; i < 599; i += 1) {
    items.push(fixtureIndicator(i % 2 ? "domain" : "url", i % 2 ? `h${i}.example.net` : `https://u${i}.example.com/x`));
  }
  const team = new TeamWorkflows(server);
  await workflowOf(team, "large", "Large", [["domain", "h1.example.net"]]);
  const { revision } = await team.detail("large");
  const members = [{ id: "11111111-2222-4333-8444-555555555555", name: "Rhea Reviewer" }];
  const truncation = { omitted_iocs: 40, omitted_edges: 120, workflows_not_scanned: 2, response_bytes_limited: true };
  const { context, page } = await graphPage("Large", () => graphAnswer("large", items, { revision, sources: 20, members, truncation }));
  await page.evaluate(() => {
    window.__drawn = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.getElementById("graph-summary").textContent.includes("entities")) {
          observer.disconnect();
          resolve(performance.now());
        }
      });
      observer.observe(document.getElementById("graph-summary"), { childList: true, characterData: true, subtree: true });
    });
  });
  await page.click('.view-tabs [data-view="graph"]');
  const drawn = await page.evaluate(() => window.__drawn);
  assert.equal(await nodeCount(page), 500);
  const received = await page.evaluate(() => {
    const entry = performance
      .getEntriesByType("resource")
      .filter((e) => e.name.includes("/api/graph?"))
      .at(-1);
    return entry ? entry.responseEnd : null;
  });
  assert.ok((await page.textContent("#graph-notice")).endsWith(
    " Limited view: 40 indicators and 120 edges omitted; 2 workflows not scanned. The graph reached the response size limit; some evidence connections are omitted. Choose a workflow or narrow the search to inspect a smaller set."
  ));
  const layout = received === null ? null : Math.round(drawn - received);
  mkdirSync(OUTPUT_DIR, { recursive: true });
  writeFileSync(path.join(OUTPUT_DIR, "graph-layout.json"), JSON.stringify({ nodes: 500, answer_received_to_drawn_ms: layout }, null, 2) + "\n");
  console.log(`graph of 500 nodes: answer received to drawn ${layout} ms`);
  // Five times the aim of 1 s, so a loaded machine does not fail the run.
  assert.ok(layout !== null && layout < 5000, `layout ${layout} ms`);

  await assertClean(page);
  await context.close();
});

test("across the team, a teammate's change in another workflow reloads the graph through the revision probe", async () => {
  const team = new TeamWorkflows(server);
  const items = [
    ...(await workflowOf(team, "alpha", "Alpha", [["domain", "one.example"]])),
    ...(await workflowOf(team, "beta", "Beta", [["domain", "two.example"]])),
  ];
  const { revision } = await team.detail("alpha");
  const { context, page, queries } = await graphPage("Alpha", () => graphAnswer("alpha", items, { revision }));
  await page.click('.view-tabs [data-view="graph"]');
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  await page.selectOption("#graph-scope", "team");
  await page.waitForFunction(() => !document.getElementById("graph-refresh").disabled);
  const loads = queries.length;
  assert.equal(queries[loads - 1].get("workflow_id"), null);
  // Quiet probes of the workflow list change nothing while the revisions stay the same.
  await page.waitForTimeout(2500);
  assert.equal(queries.length, loads);
  // The chat follows the Alpha room; Beta's revision moves, as a teammate's decision does.
  await team.decide("beta", [items[1].id], "exclude", "Internal test host");
  const started = Date.now();
  while (queries.length === loads && Date.now() - started < 12000) await page.waitForTimeout(100);
  assert.equal(queries.length, loads + 1, "the graph reloaded");
  assert.ok(Date.now() - started < 8000, `reloaded after ${Date.now() - started} ms`);
  await assertClean(page);
  await context.close();
});
