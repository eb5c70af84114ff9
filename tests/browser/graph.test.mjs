// The relationship graph view: drawing, filters, selection, evidence and the layout's time.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  NARROW,
  OUTPUT_DIR,
  assertClean,
  callApi,
  memberPage,
  notice,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";
import { TeamWorkflows, csvText, generatedRows, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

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

// A reviewer account made by the administrator; its id, name and token.
async function reviewer(name) {
  const made = await callApi(server, server.adminToken, "POST", "/api/users", { name, role: "reviewer" });
  assert.equal(made.status, 200, made.text);
  return { id: made.json.user.id, name, token: made.json.token };
}

// The server's own graph answer, as the page asks for it.
async function realGraph(workflowId) {
  const query = new URLSearchParams({ limit: "250" });
  if (workflowId) query.set("workflow_id", workflowId);
  const answer = await callApi(server, server.adminToken, "GET", `/api/graph?${query}`);
  assert.equal(answer.status, 200, answer.text);
  return answer.json;
}

// The page on the workflow named `open`, recording the graph requests it sends.
async function graphPage(open, viewport) {
  const queries = [];
  const before = (page) =>
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname === "/api/graph") queries.push(url.searchParams);
    });
  const { context, page } = await memberPage(browser, server, { viewport, clipboard: true, before, open });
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
  // Two reviewers decide, one of them with markup in the name: it must stay text.
  const rhea = await reviewer("Rhea Reviewer");
  const ben = await reviewer("<b>Ben</b> Analyst");
  await team.decide("phish", [items[0].id], "keep", "Seen in the phishing wave", rhea.token);
  await team.decide("phish", [items[3].id], "exclude", "Scanner", ben.token);
  items = await indicatorsOf(team, "phish", rows);
  assert.equal(items[0].observations.length, 2);
  const real = await realGraph("phish");
  // 1 workflow, 1 source, 2 members, 5 indicators, 1 derived host; 5 in_workflow, 5
  // observed_in, 1 source_of, 2 reviewed_by and 2 url_host edges.
  assert.deepEqual(real.counts, { edges: 15, matched_iocs: 5, nodes: 10, scanned_workflows: 1, shown_iocs: 5 });
  assert.equal(real.truncated, false);
  const source = real.nodes.find((n) => n.kind === "source");
  const { context, page, queries } = await graphPage("Phishing");
  await page.click('.view-tabs [data-view="graph"]');
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  assert.equal(await page.textContent("#graph-summary"), "10 entities · 15 relationships · 5 of 5 matching indicators");
  assert.equal(queries[0].get("limit"), "250");
  assert.equal(queries[0].get("workflow_id"), "phish");
  assert.equal(queries[0].get("q"), null);
  assert.equal(await nodeCount(page), 10);
  assert.equal(await page.locator("#graph-svg .graph-edge").count(), 15);
  assert.equal(await page.locator("#graph-svg b").count(), 0);
  assert.equal(await page.textContent("#graph-notice"), real.notice);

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

  // The entity's own controls: its value to the clipboard, its neighbourhood alone and back.
  await page.click("#graph-detail button:text('Copy value')");
  await notice(page, "Value copied.");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "bad.example");
  await page.click("#graph-detail button:text('Focus connections')");
  assert.ok((await page.textContent("#graph-summary")).endsWith(" · selected neighborhood"));
  assert.ok((await nodeCount(page)) < 10);
  await page.click("#graph-detail button:text('Show all')");
  assert.equal(await page.textContent("#graph-summary"), "10 entities · 15 relationships · 5 of 5 matching indicators");
  assert.equal(await nodeCount(page), 10);

  // A connection button selects the edge and shows its recorded evidence.
  await page.click(`#graph-detail button:text('Observed in source: ${source.label}')`);
  assert.ok((await page.textContent("#graph-detail")).includes(`bad.example → ${source.label}`));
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
  // Discuss IOC does the same and attaches the indicator to the workflow room's message.
  await page.click('.view-tabs [data-view="graph"]');
  await kept.click();
  await page.click("#graph-detail button:text('Discuss IOC')");
  await page.waitForSelector("#collaboration-panel:not([hidden])");
  assert.equal(await page.textContent("#chat-context .chat-ioc"), "domain: bad.example");
  assert.ok((await page.textContent("#inspector-content")).includes("bad.example"));
  await page.click("#collaboration-close");

  await page.setViewportSize(NARROW);
  await page.selectOption("#workflow-view-select", "graph");
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  await page.locator("#graph-canvas").scrollIntoViewIfNeeded();
  await screenshot(page, "graph-view-390x844");
  await assertClean(page);
  await context.close();
});

// Opens the Graph view and measures, in the page, from the graph answer's arrival to the end of
// the first frame that shows the drawn graph: the layout, the drawing and the browser's own
// style, layout and paint of it (a task queued from the frame's animation callback runs after
// that frame is rendered).
async function timedGraphOpen(page) {
  await page.evaluate(() => {
    window.__drawn = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.getElementById("graph-summary").textContent.includes("entities")) {
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now())));
        }
      });
      observer.observe(document.getElementById("graph-summary"), { childList: true, characterData: true, subtree: true });
    });
  });
  await page.click('.view-tabs [data-view="graph"]');
  const drawn = await page.evaluate(() => window.__drawn);
  const received = await page.evaluate(() => {
    const entry = performance
      .getEntriesByType("resource")
      .filter((e) => e.name.includes("/api/graph?"))
      .at(-1);
    return entry ? entry.responseEnd : null;
  });
  return received === null ? null : Math.round(drawn - received);
}

// The graph's layout as its rule reads, over every pair of nodes: start positions by kind column,
// then 24 steps of repulsion within reach, attraction along the edges and a bounded move.
function relaxedPositions(graph) {
  const columns = { workflow: 90, source: 300, ioc: 580, host: 850, member: 1050 };
  const seen = new Map();
  const at = graph.nodes.map((node) => {
    const n = seen.get(node.kind) || 0;
    seen.set(node.kind, n + 1);
    return { x: (columns[node.kind] ?? 580) + 70 * Math.sin(2.4 * n), y: 80 + 48 * (n % 15) + 13 * Math.floor(n / 15) };
  });
  const index = new Map(graph.nodes.map((node, i) => [node.id, i]));
  const links = graph.edges.filter((e) => index.has(e.source) && index.has(e.target)).map((e) => [index.get(e.source), index.get(e.target)]);
  for (let step = 0; step < 24; step += 1) {
    const move = at.map(() => ({ x: 0, y: 0 }));
    for (let i = 0; i < at.length; i += 1) {
      for (let j = i + 1; j < at.length; j += 1) {
        const dx = at[i].x - at[j].x || 0.25;
        const dy = at[i].y - at[j].y || 0.25;
        const d2 = Math.max(90, dx * dx + dy * dy);
        if (d2 > 60000) continue;
        const strength = Math.min(3, 1700 / d2) / Math.hypot(dx, dy);
        move[i].x += dx * strength;
        move[i].y += dy * strength;
        move[j].x -= dx * strength;
        move[j].y -= dy * strength;
      }
    }
    for (const [s, t] of links) {
      const vx = at[t].x - at[s].x;
      const vy = at[t].y - at[s].y;
      const distance = Math.hypot(vx, vy) || 1;
      const force = Math.min(1.8, Math.max(-1, (distance - 150) * 0.004)) / distance;
      move[s].x += vx * force;
      move[s].y += vy * force;
      move[t].x -= vx * force;
      move[t].y -= vy * force;
    }
    at.forEach((p, i) => {
      p.x += Math.min(6, Math.max(-6, move[i].x));
      p.y += Math.min(6, Math.max(-6, move[i].y));
    });
  }
  return new Map(graph.nodes.map((node, i) => [node.id, at[i]]));
}

test("a graph cut by its node limit says so, and its layout stays within the bound", async () => {
  const team = new TeamWorkflows(server);
  await team.create(workflowConfig("large", "Large"));
  await team.prepare("large", [{ name: "intake", content: csvText(generatedRows(600)), format: "csv" }]);
  const real = await realGraph("large");
  // The page asks for 250 nodes: the rest of the 600 indicators are counted, not drawn.
  assert.equal(real.nodes.length, 250);
  assert.equal(real.counts.matched_iocs, 600);
  assert.equal(real.truncated, true);
  const t = real.truncation;
  assert.equal(t.omitted_iocs, 600 - real.counts.shown_iocs);
  const { context, page } = await graphPage("Large");
  const layout250 = await timedGraphOpen(page);
  assert.equal(await nodeCount(page), 250);
  assert.equal(
    await page.textContent("#graph-notice"),
    `${real.notice} Limited view: ${t.omitted_iocs} indicators and ${t.omitted_edges} edges omitted; 0 workflows not scanned. Choose a workflow or narrow the search to inspect a smaller set.`
  );
  await assertClean(page);
  await context.close();

  // At the server's node limit of 500 (the page's request widened to it), the most the page lays out.
  const wide = await graphPage("Large");
  let answer500 = null;
  await wide.page.route("**/api/graph?*", async (route) => {
    const url = new URL(route.request().url());
    url.searchParams.set("limit", "500");
    const response = await route.fetch({ url: url.toString() });
    answer500 = await response.json();
    return route.fulfill({ response, json: answer500 });
  });
  const layout500 = await timedGraphOpen(wide.page);
  assert.equal(await nodeCount(wide.page), 500);
  // The page finds the pairs within reach through a grid; each node still lands where the
  // relaxation over every pair puts it.
  const drawn = await wide.page.$$eval("#graph-svg .graph-node", (groups) =>
    groups.map((g) => [g.dataset.node, g.getAttribute("transform")])
  );
  const expected = relaxedPositions(answer500);
  let farthest = 0;
  for (const [id, transform] of drawn) {
    const [, x, y] = /^translate\((\S+) (\S+)\)$/.exec(transform).map(Number);
    farthest = Math.max(farthest, Math.abs(x - expected.get(id).x), Math.abs(y - expected.get(id).y));
  }
  assert.ok(farthest <= 0.006, `a node is ${farthest} from its place`);
  await assertClean(wide.page);
  await wide.context.close();

  const figures = {
    nodes_250_received_to_frame_ms: layout250,
    nodes_500_received_to_frame_ms: layout500,
    load_average: readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" "),
  };
  mkdirSync(OUTPUT_DIR, { recursive: true });
  writeFileSync(path.join(OUTPUT_DIR, "graph-layout.json"), JSON.stringify(figures, null, 2) + "\n");
  console.log(`graph layout, answer received to its first frame: ${JSON.stringify(figures)}`);
  // Five times the aim of 1 s, so a loaded machine does not fail the run.
  for (const ms of [layout250, layout500]) assert.ok(ms !== null && ms < 5000, `layout ${ms} ms`);
});

test("across the team, a teammate's change in another workflow reloads the graph through the revision probe", async () => {
  const team = new TeamWorkflows(server);
  const items = [
    ...(await workflowOf(team, "alpha", "Alpha", [["domain", "one.example"]])),
    ...(await workflowOf(team, "beta", "Beta", [["domain", "two.example"]])),
  ];
  const { context, page, queries } = await graphPage("Alpha");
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

test("a long label stays inside the detail panel: its connection buttons wrap there", async () => {
  const team = new TeamWorkflows(server);
  const long = `https://downloads.${"campaign-staging-mirror-".repeat(4)}example.org/${"payload-stage-two-".repeat(6)}archive.zip`;
  await workflowOf(team, "long-labels", "Long labels", [
    ["url", long],
    ["domain", "short.example"],
  ]);
  const source = (await realGraph("long-labels")).nodes.find((n) => n.kind === "source");
  const { context, page } = await graphPage("Long labels", { width: 1280, height: 800 });
  await page.click('.view-tabs [data-view="graph"]');
  await page.waitForFunction(() => document.getElementById("graph-summary").textContent.includes("entities"));
  await page.locator(`#graph-svg [data-node="${source.id}"]`).click();
  await page.waitForFunction(() => document.getElementById("graph-detail").textContent.includes("Connections"));
  const fit = await page.evaluate(() => {
    const side = document.querySelector(".graph-side");
    const inner = side.getBoundingClientRect().right - parseFloat(getComputedStyle(side).paddingRight);
    const buttons = Array.from(document.querySelectorAll("#graph-detail .graph-connections button"));
    return {
      texts: buttons.map((b) => b.textContent),
      outside: buttons.filter((b) => b.getBoundingClientRect().right > inner + 0.5 || b.scrollWidth > b.clientWidth).length,
      sideways: side.scrollWidth > side.clientWidth,
    };
  });
  assert.ok(fit.texts.some((text) => text.includes(long)), fit.texts.join("\n"));
  assert.deepEqual({ outside: fit.outside, sideways: fit.sideways }, { outside: 0, sideways: false });
  await screenshot(page, "graph-long-label-1280x800");
  await assertClean(page);
  await context.close();
});
