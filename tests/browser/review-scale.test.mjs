// The Review view on a 100,000-indicator run: workflow load to the first table page, filter
// keystrokes, ticking the filtered rows and deciding them, and ten single decisions from the
// evidence panel, timed inside the page, with the page's heap after them (each write's answer
// is the whole detail again: the one it replaces must not stay reachable). None of these own
// writes is announced as a teammate's change; another member's decision then is. The figures
// go to the test output (review-scale.json beside the screenshots).
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { OUTPUT_DIR, assertClean, callApi, memberPage, serverAndBrowser } from "./support.mjs";
import { TeamWorkflows, generatedRows, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

// Runs `action` in the page and returns the milliseconds until the next frame after it, and
// those of the page's own handlers alone.
function timedParts(page, action, arg) {
  return page.evaluate(
    async ({ source, arg }) => {
      const run = new Function("arg", source);
      const start = performance.now();
      run(arg);
      const handlers = performance.now() - start;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { frame: performance.now() - start, handlers };
    },
    { source: action, arg }
  );
}
const timed = async (page, action, arg) => (await timedParts(page, action, arg)).frame;

// The resource timing of the `count`th answer (1 for the first) from a path that ends in
// `suffix`, read in the page's worker: when its request went, its first and last bytes came
// (on the page's clock, in milliseconds since the epoch) and its size.
async function workerTiming(page, suffix, count = 1) {
  for (const deadline = Date.now() + 30000; Date.now() < deadline; ) {
    for (const worker of page.workers()) {
      const entry = await worker.evaluate(
        ({ suffix, count }) => {
          const found = performance
            .getEntriesByType("resource")
            .filter((e) => new URL(e.name).pathname.endsWith(suffix) && e.responseEnd > 0)[count - 1];
          const at = (t) => performance.timeOrigin + t;
          return (
            found && {
              requestStart: at(found.requestStart),
              responseStart: at(found.responseStart),
              responseEnd: at(found.responseEnd),
              bytes: found.decodedBodySize,
            }
          );
        },
        { suffix, count }
      );
      if (entry) return entry;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`the worker has no resource timing of answer ${count} of ${suffix}`);
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("100,000 indicators: load, filter keystrokes, and deciding the filtered rows", async () => {
  const team = new TeamWorkflows(server);
  const intake = (rows) => rows.map((row) => ({ ...row, source: "intake" }));
  await team.prepared(workflowConfig("small", "A small case"), intake(generatedRows(5)));
  // The server's answers for this run are about 150 MB each.
  await team.prepared(workflowConfig("large", "Large feed"), intake(generatedRows(100000)));
  const { context, page, sent } = await memberPage(browser, server);
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "A small case");

  // Workflow load: from the click on its entry to the first page of the table on screen.
  await page.evaluate(() => {
    window.__loaded = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.getElementById("table-summary").textContent === "1–100 of 100,000 matching") {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now()));
        }
      });
      observer.observe(document.getElementById("table-summary"), { childList: true, characterData: true, subtree: true });
    });
  });
  const clicked = await page.evaluate(() => {
    const entry = [...document.querySelectorAll(".workflow-item")].find((b) => b.textContent.startsWith("Large feed"));
    const start = performance.now();
    entry.click();
    return start;
  });
  const loaded = await page.evaluate(() => window.__loaded);
  const load = loaded - clicked;
  // The part that is the page's own: from the last byte of the detail to the first page. The
  // page reads the detail in its worker, so the worker's resource timing has the detail's last
  // byte (Playwright's "requestfinished" event for a worker's request sometimes never comes).
  const detailEntry = await workerTiming(page, "/api/workflows/large");
  const timeOrigin = await page.evaluate(() => performance.timeOrigin);
  const client = timeOrigin + loaded - detailEntry.responseEnd;

  // Filter keystrokes: each adds one character to the search, as typing does.
  const keystrokes = [];
  const keystrokeHandlers = [];
  for (const text of ["h", "ho", "hos", "host-1", "host-1a"]) {
    const { frame, handlers } = await timedParts(
      page,
      `const box = document.getElementById("indicator-search"); box.value = arg; box.dispatchEvent(new Event("input", { bubbles: true }));`,
      text
    );
    keystrokes.push(frame);
    keystrokeHandlers.push(handlers);
  }
  const matching = await page.textContent("#table-summary");
  assert.match(matching, / of [\d,]+ matching \/ 100,000 total$/u);

  // Tick every filtered row (they fit on one page of 250) and keep them.
  await page.selectOption("#page-size", "250");
  const filtered = await page.evaluate(() => document.querySelectorAll("#indicator-rows tr").length);
  assert.ok(filtered > 0 && filtered <= 250, `${filtered} rows`);
  const tick = await timed(page, `const box = document.getElementById("select-page"); box.click();`);
  await page.fill("#decision-reason", "Confirmed in the proxy log");
  // Every notice the page shows from here on: the synchronisation sees each write's revision
  // while the write's large answer is still arriving, and that revision is the member's own.
  await page.evaluate(() => {
    window.__notices = [];
    const text = document.getElementById("notice-text");
    new MutationObserver(() => window.__notices.push(text.textContent)).observe(text, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  const teammateNotices = () =>
    page.evaluate(() => window.__notices.filter((t) => t.startsWith("A teammate changed this workflow.")).length);
  const decideStart = Date.now();
  await page.click("#keep-button");
  await page.waitForFunction(
    (n) => document.getElementById("notice-text").textContent === `${n.toLocaleString()} indicators marked kept.`,
    filtered,
    { timeout: 180000 }
  );
  // From the click to the notice: the server's write and its whole answer included.
  const decide = Date.now() - decideStart;
  const decided = sent.to("/decisions").at(-1);
  assert.equal(decided.ids.length, filtered);

  // Ten single Keeps from the evidence panel, each answered by the whole detail, each of the
  // first pending row (a kept row leaves the filtered rows). Each round trip is split into the
  // server's time to its first byte, the answer's arrival through the worker, and the page's
  // own work after the last byte until the notice. The heap is taken after a full collection,
  // once after the first and once after the tenth.
  await page.fill("#indicator-search", "");
  await page.selectOption("#state-filter", "needs_review");
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const keeps = [];
  const parts = { server: [], arrival: [], page: [] };
  const heaps = [];
  for (let n = 1; n <= 10; n += 1) {
    await page.click("#indicator-rows tr:first-child .value-button");
    await page.fill("#inspector-reason", `Confirmed in the proxy log, ${n}`);
    const started = Date.now();
    await page.click('[data-inspector-decision="keep"]');
    await page.waitForFunction(
      (want) =>
        document.getElementById("notice-text").textContent === "1 indicator marked kept." &&
        document.getElementById("review-status").textContent.includes(want),
      `${(filtered + n).toLocaleString()} kept`,
      { timeout: 180000 }
    );
    const shown = Date.now();
    keeps.push(shown - started);
    const answer = await workerTiming(page, "/decisions", n + 1);
    parts.server.push(answer.responseStart - answer.requestStart);
    parts.arrival.push(answer.responseEnd - answer.responseStart);
    parts.page.push(shown - answer.responseEnd);
    if (n === 1 || n === 10) heaps.push(await heap());
  }
  assert.equal(sent.to("/decisions").length, 11);
  assert.equal(await teammateNotices(), 0);

  // Another member's decision is a teammate's change.
  const other = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Scale Reviewer", role: "reviewer" });
  const revision = Number(/Revision (\d+)$/u.exec(await page.textContent("#workflow-meta"))[1]);
  const pending = await page.getAttribute("#indicator-rows tr:first-child", "data-id");
  const theirs = await callApi(server, other.json.token, "POST", "/api/workflows/large/decisions", {
    expected_revision: revision,
    ids: [pending],
    state: "exclude",
    reason: "Internal scanner",
  });
  assert.equal(theirs.status, 200, theirs.text.slice(0, 400));
  const teammate = () => window.__notices.some((t) => t.startsWith("A teammate changed this workflow."));
  await page.waitForFunction(teammate, null, { timeout: 30000 });

  const figures = {
    indicators: 100000,
    load_to_first_page_ms: Math.round(load),
    detail_received_to_first_page_ms: Math.round(client),
    detail_bytes: detailEntry.bytes,
    keystroke_ms: keystrokes.map((t) => Math.round(t)),
    keystroke_handlers_ms: keystrokeHandlers.map((t) => Math.round(t)),
    tick_filtered_rows_ms: Math.round(tick),
    decided_rows: filtered,
    decide_round_trip_ms: decide,
    single_keep_round_trip_ms: keeps,
    single_keep_median_ms: {
      round_trip: median(keeps),
      server_to_first_byte: Math.round(median(parts.server)),
      answer_arrival: Math.round(median(parts.arrival)),
      page_after_last_byte: Math.round(median(parts.page)),
    },
    heap_after_first_keep_mb: Math.round(heaps[0] / 1e5) / 10,
    heap_after_tenth_keep_mb: Math.round(heaps[1] / 1e5) / 10,
  };
  mkdirSync(OUTPUT_DIR, { recursive: true });
  writeFileSync(path.join(OUTPUT_DIR, "review-scale.json"), JSON.stringify(figures, null, 2) + "\n");
  console.log(`review at 100,000 indicators: ${JSON.stringify(figures)}`);
  // Bounds five times the aims (2 s to the first page, 100 ms a keystroke's own work), so a
  // machine shared with other builds does not fail the run while a page gone quadratic still
  // does; the frame after a keystroke waits on the loaded machine's scheduling too.
  assert.ok(client < 10000, `detail to first page ${client} ms`);
  assert.ok(Math.max(...keystrokeHandlers.slice(1)) < 500, `keystroke handlers ${keystrokeHandlers} ms`);
  assert.ok(Math.max(...keystrokes.slice(1)) < 2000, `keystrokes ${keystrokes} ms`);
  assert.ok(heaps[1] <= 1.5 * heaps[0], `heap ${heaps[0]} bytes after the first keep, ${heaps[1]} after the tenth`);
  await assertClean(page);
  await context.close();
});
