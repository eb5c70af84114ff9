// The Review view: table paging, filters and sorting, the inspector, single and bulk decisions,
// conflicts with a teammate's change, and evidence that holds markup.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  NARROW,
  assertClean,
  callApi,
  memberPage,
  notice,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";
import {
  TeamWorkflows,
  csvSource,
  generatedRows,
  snapshotInputs,
  textSource,
  warningList,
  workflowConfig,
} from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

// A member's page on the workflow named `open` (the file's tests share one server).
const reviewPage = (open, { token, viewport } = {}) => memberPage(browser, server, { token, viewport, clipboard: true, open });

const sources = [csvSource("edr-alerts"), csvSource("proxy-log")];

// A workflow prepared on the server from `rows`; its run's indicators by value and in order.
async function preparedWorkflow(team, id, name, rows, options = {}) {
  const config = workflowConfig(id, name, { sources, ...options });
  const detail = await team.prepared(config, rows, options.texts);
  const list = detail.run.review.indicators;
  return { detail, list, byValue: new Map(list.map((item) => [item.value, item])) };
}

const summary = (page) => page.textContent("#table-summary");

test("the table pages, filters and sorts in memory", async () => {
  const rows = generatedRows(600);
  // Every 17th value is on a warning list, so flagged.
  const flagged = warningList("watch", rows.filter((row, i) => i % 17 === 0).map((row) => row.value));
  const { list } = await preparedWorkflow(new TeamWorkflows(server), "phishing-q3", "Phishing Q3", rows, { warningLists: [flagged] });
  const { context, page } = await reviewPage("Phishing Q3");
  assert.equal(await page.textContent("#workflow-meta"), "acme / phishing-q3  ·  Revision 2");
  assert.equal(await summary(page), "1–100 of 600 matching");
  assert.equal(await page.textContent("#page-summary"), "1 / 6");
  assert.ok(await page.isDisabled("#previous-page"));
  assert.equal(
    await page.textContent("#review-status"),
    "600 current · 0 kept · 0 excluded · 600 pending601 publication blockers"
  );

  // Sorted by value: the first row is the smallest value in the browser's order.
  const values = list.map((i) => i.value);
  const collator = new Intl.Collator(undefined);
  values.sort((a, b) => collator.compare(a, b));
  assert.equal(await page.textContent("#indicator-rows tr:first-child .value-button"), values[0]);
  await page.click('[data-sort="value"]');
  assert.equal(await page.textContent("#indicator-rows tr:first-child .value-button"), values[values.length - 1]);
  assert.equal(await page.getAttribute('th:has([data-sort="value"])', "aria-sort"), "descending");

  await page.click("#next-page");
  assert.equal(await page.textContent("#page-summary"), "2 / 6");
  await page.selectOption("#type-filter", "ipv4");
  assert.equal(await summary(page), "1–100 of 120 matching / 600 total");
  assert.equal(await page.textContent("#page-summary"), "1 / 2");
  await page.fill("#indicator-search", "EDR-ALERTS");
  assert.equal(await summary(page), "1–40 of 40 matching / 600 total");
  await page.selectOption("#type-filter", "");
  await page.fill("#indicator-search", "");
  await page.check("#flag-filter");
  assert.equal(await summary(page), "1–36 of 36 matching / 600 total");
  await page.uncheck("#flag-filter");
  await page.selectOption("#page-size", "250");
  assert.equal(await page.textContent("#page-summary"), "1 / 3");
  await assertClean(page);
  await context.close();
});

test("an indicator of the last release that the new snapshot lacks is an absent row that cannot be ticked", async () => {
  const team = new TeamWorkflows(server);
  const rows = [
    { kind: "domain", value: "withdrawn.lab-feed.net", source: "edr-alerts" },
    { kind: "domain", value: "kept.lab-feed.net", source: "proxy-log" },
  ];
  const { list } = await preparedWorkflow(team, "withdrawals", "Withdrawals", rows);
  await team.decide("withdrawals", list.map((item) => item.id), "keep", "Seen in the campaign");
  const validation = (await team.call("GET", "/api/workflows/withdrawals/validate")).json;
  const published = await team.call("POST", "/api/workflows/withdrawals/publish", {
    expected_revision: validation.revision,
    expected_digest: validation.expected_digest,
  });
  assert.equal(published.status, 200, published.text);
  await team.prepare("withdrawals", snapshotInputs(workflowConfig("withdrawals", "", { sources }), rows.slice(1)));
  const { context, page } = await reviewPage("Withdrawals");
  await page.selectOption("#change-filter", "absent");
  assert.equal(await summary(page), "1–1 of 1 matching / 2 total");
  const absent = page.locator("#indicator-rows tr").first();
  assert.equal(await absent.locator(".value-button").textContent(), rows[0].value);
  assert.equal(await absent.locator(".col-change").textContent(), "Absent");
  assert.ok(await absent.locator("input[type=checkbox]").isDisabled());
  assert.ok(await page.isDisabled("#select-page"));
  await absent.locator(".value-button").click();
  assert.ok(
    (await page.textContent("#inspector-content")).includes(
      "This indicator is absent from the current complete snapshot. It will be withdrawn if the next release passes publication checks."
    )
  );
  await assertClean(page);
  await context.close();
});

test("one decision from the inspector, then 500 in bulk; a reason is needed for Keep", async () => {
  const { byValue } = await preparedWorkflow(new TeamWorkflows(server), "daily", "Daily feed", generatedRows(700));
  const { context, page, sent } = await reviewPage("Daily feed");

  await page.click("#indicator-rows tr:first-child .value-button");
  const first = await page.textContent("#indicator-rows tr:first-child .value-button");
  await page.click('[data-inspector-decision="keep"]');
  assert.equal(await page.textContent("#notice-text"), "Enter a reason for Keep. Your selection and draft stay here while you do.");
  assert.equal(await page.getAttribute("#inspector-reason", "aria-invalid"), "true");
  assert.equal(await page.evaluate(() => document.activeElement.id), "inspector-reason");
  await page.fill("#inspector-reason", "Seen in the phishing wave");
  await page.click('[data-inspector-decision="keep"]');
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "1 indicator marked kept.");
  assert.equal(await page.textContent("#indicator-rows tr:first-child .col-decision"), "Kept");
  // The inspector was drawn again: keyboard focus goes back to the decided row.
  assert.equal(await page.evaluate(() => document.activeElement.matches("#indicator-rows tr:first-child .value-button")), true);
  assert.deepEqual(sent.to("/decisions")[0], {
    expected_revision: 2,
    ids: [byValue.get(first).id],
    state: "keep",
    reason: "Seen in the phishing wave",
  });

  // 500 ticked over two pages of 250, excluded at once.
  await page.selectOption("#page-size", "250");
  await page.check("#select-page");
  await page.click("#next-page");
  await page.check("#select-page");
  assert.equal(await page.textContent("#selection-summary"), "500 selected");
  assert.equal(
    await page.textContent("#review-action-help"),
    "Enter a reason for Keep. Use the checkboxes for a batch, or the evidence panel for one indicator."
  );
  await page.fill("#decision-reason", "Internal test ranges");
  assert.equal(await page.textContent("#review-action-help"), "Ready to review 500 selected indicators.");
  await page.click("#exclude-button");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "500 indicators marked excluded.");
  const bulk = sent.to("/decisions")[1];
  assert.equal(bulk.ids.length, 500);
  assert.equal(bulk.expected_revision, 3);
  assert.equal(bulk.state, "exclude");
  assert.equal(await page.inputValue("#decision-reason"), "");
  assert.ok((await page.textContent("#review-status")).startsWith("700 current · 0 kept · 500 excluded · 200 pending"));
  // The decided rows left the selection: one more ticked row is all the next action changes.
  assert.equal(await page.textContent("#selection-summary"), "0 selected");
  assert.equal(await page.isChecked("#select-page"), false);
  await page.check("#indicator-rows tr:first-child input[type=checkbox]");
  const more = await page.textContent("#indicator-rows tr:first-child .value-button");
  await page.click("#exclude-button");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "1 indicator marked excluded.");
  assert.deepEqual(sent.to("/decisions")[2].ids, [byValue.get(more).id]);
  await assertClean(page);
  await context.close();
});

test("the inspector's controls act on the indicator it shows: copy, selection for bulk review, its graph", async () => {
  await preparedWorkflow(new TeamWorkflows(server), "inspected", "Inspected case", generatedRows(8));
  const { context, page } = await reviewPage("Inspected case");
  const inspector = (name) => page.locator("#inspector-content button", { hasText: name });
  await page.click("#indicator-rows tr:nth-child(3) .value-button");
  const value = await page.textContent("#indicator-rows tr:nth-child(3) .value-button");
  await page.click("#indicator-rows tr:nth-child(5) .value-button");
  const shown = await page.textContent("#indicator-rows tr:nth-child(5) .value-button");
  assert.equal(await page.textContent("#inspector-content .inspector-value"), shown);
  assert.notEqual(shown, value);

  await inspector("Copy value").click();
  await notice(page, "Indicator copied.");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);

  // Selecting from the inspector ticks that row, and the same control takes it back.
  await inspector("Select for bulk review").click();
  assert.equal(await page.textContent("#selection-summary"), "1 selected");
  assert.ok(await page.isChecked("#indicator-rows tr:nth-child(5) input[type=checkbox]"));
  await inspector("Deselect").click();
  assert.equal(await page.textContent("#selection-summary"), "0 selected");
  assert.ok(!(await page.isChecked("#indicator-rows tr:nth-child(5) input[type=checkbox]")));

  await inspector("Graph").click();
  await page.waitForSelector("#graph-view:not([hidden])");
  assert.equal(await page.inputValue("#graph-search"), shown);
  await assertClean(page);
  await context.close();
});

test("a teammate's change is a conflict: the draft stays, reloading resolves it", async () => {
  const { list } = await preparedWorkflow(new TeamWorkflows(server), "shared", "Shared case", generatedRows(30));
  const { context, page } = await reviewPage("Shared case");
  await page.check("#indicator-rows tr:nth-child(1) input[type=checkbox]");
  await page.check("#indicator-rows tr:nth-child(2) input[type=checkbox]");
  await page.fill("#decision-reason", "Confirmed by the mail gateway");
  // This page's synchronisation is held until the refused decision has been seen: otherwise
  // the live activity may tell it of the teammate's change first, and Keep is disabled before
  // it could be refused.
  let releaseSync;
  const syncHeld = new Promise((resolve) => (releaseSync = resolve));
  await page.route("**/api/collaboration/sync", async (route) => {
    await syncHeld;
    await route.fallback().catch(() => {});
  });
  // A teammate in a second browser context excludes another row first.
  const other = await reviewPage("Shared case");
  await other.page.fill("#indicator-search", list[5].value);
  await other.page.click("#indicator-rows tr:first-child .value-button");
  await other.page.click('[data-inspector-decision="exclude"]');
  await other.page.waitForFunction(() => document.getElementById("notice-text").textContent === "1 indicator marked excluded.");
  await assertClean(other.page);
  await other.context.close();
  await page.click("#keep-button");
  await page.waitForSelector("#notice-reload:not([hidden])");
  assert.equal(
    await page.textContent("#notice-text"),
    "This workflow changed. Reload the current revision and inspect it before submitting again. Your draft is kept."
  );
  assert.equal(await page.inputValue("#decision-reason"), "Confirmed by the mail gateway");
  assert.equal(await page.textContent("#selection-summary"), "2 selected");
  assert.equal(
    await page.getAttribute("#keep-button", "title"),
    "This workflow changed. Reload the current revision and inspect it before making another change."
  );
  releaseSync();
  await page.click("#notice-reload");
  await page.waitForFunction(
    () => document.getElementById("notice-text").textContent === "Current revision loaded. Review changes before submitting your action again."
  );
  assert.equal(await page.textContent("#workflow-meta"), "acme / shared  ·  Revision 3");
  assert.equal(await page.inputValue("#decision-reason"), "Confirmed by the mail gateway");
  await page.click("#keep-button");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "2 indicators marked kept.");
  await assertClean(page);
  await context.close();
});

test("a reason typed before any row is ticked stays while rows are ticked and unticked", async () => {
  for (const viewport of [NARROW, { width: 1400, height: 900 }]) {
    const id = `reason-first-${viewport.width}`;
    await preparedWorkflow(new TeamWorkflows(server), id, `Reason first ${viewport.width}`, generatedRows(8));
    const { context, page, sent } = await reviewPage(`Reason first ${viewport.width}`, { viewport });
    const box = (n) => `#indicator-rows tr:nth-child(${n}) input[type=checkbox]`;
    const reason = () => page.inputValue("#decision-reason");
    const first = "Seen in the proxy log";
    await page.fill("#decision-reason", first);
    await page.check(box(1));
    assert.equal(await reason(), first);
    await page.check(box(2));
    assert.equal(await reason(), first);
    assert.equal(await page.textContent("#review-action-help"), "Ready to review 2 selected indicators.");
    await screenshot(page, `review-reason-first-ticked-${viewport.width}x${viewport.height}`);
    await page.uncheck(box(1));
    await page.uncheck(box(2));
    assert.equal(await reason(), first);
    // Ticking the whole page and taking it back keeps it too.
    await page.check("#select-page");
    assert.equal(await reason(), first);
    await page.uncheck("#select-page");
    assert.equal(await reason(), first);

    // A reason written for a ticked row is that row's; the first one comes back without it.
    await page.check(box(3));
    await page.fill("#decision-reason", "Only the third row");
    await page.uncheck(box(3));
    assert.equal(await reason(), first);
    await page.check(box(3));
    assert.equal(await reason(), "Only the third row");
    await page.uncheck(box(3));

    // Sent, it is gone: the bar is empty with nothing ticked and for the next rows ticked.
    await page.check(box(1));
    await page.check(box(2));
    const ticked = await page.$$eval("#indicator-rows tr:nth-child(-n+2)", (rows) => rows.map((row) => row.dataset.id));
    await page.click("#keep-button");
    await notice(page, "2 indicators marked kept.");
    const decided = sent.to("/decisions").at(-1);
    assert.deepEqual([decided.ids.slice().sort(), decided.reason], [ticked.slice().sort(), first]);
    assert.equal(await page.textContent("#selection-summary"), "0 selected");
    assert.equal(await reason(), "");
    await page.check(box(4));
    assert.equal(await reason(), "");
    await page.uncheck(box(4));

    // Emptying a reason carried onto ticked rows discards it.
    await page.fill("#decision-reason", "Wrong workflow");
    await page.check(box(5));
    await page.fill("#decision-reason", "");
    await page.uncheck(box(5));
    assert.equal(await reason(), "");
    await assertClean(page);
    await context.close();
  }
});

test("Enter on or a click of a value button keeps keyboard focus on its row's button; the arrows move on from it", async () => {
  const { list } = await preparedWorkflow(new TeamWorkflows(server), "keyboard", "Keyboard case", generatedRows(6));
  const { context, page } = await reviewPage("Keyboard case");
  const rowValues = await page.$$eval("#indicator-rows .value-button", (buttons) => buttons.map((b) => b.textContent));
  assert.equal(rowValues.length, list.length);
  // Which row's value button has keyboard focus, and which row the inspector shows.
  const where = () =>
    page.evaluate(() => ({
      focused: document.activeElement.matches("#indicator-rows .value-button") ? document.activeElement.textContent : null,
      inspected: document.querySelector("#inspector-content .inspector-value")?.textContent ?? null,
    }));
  const at = (n) => ({ focused: rowValues[n], inspected: rowValues[n] });

  await page.focus("#indicator-rows tr:first-child .value-button");
  await page.keyboard.press("Enter");
  assert.deepEqual(await where(), at(0));
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await where(), at(1));
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await where(), at(2));
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await where(), at(1));
  await page.click("#indicator-rows tr:nth-child(4) .value-button");
  assert.deepEqual(await where(), at(3));
  await page.keyboard.press("ArrowDown");
  assert.deepEqual(await where(), at(4));
  await assertClean(page);
  await context.close();
});

test("keyboard focus: to the table on opening a workflow, arrows after a click anywhere in a row, the reason a few Tabs away", async () => {
  await preparedWorkflow(new TeamWorkflows(server), "keyboard-64", "Keyboard sixty-four", generatedRows(64));
  const { context, page } = await reviewPage("Keyboard sixty-four");
  const focused = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      const row = active.closest("#indicator-rows tr[data-id]");
      return { id: active.id || active.className || active.tagName, row: row ? row.rowIndex : null };
    });
  // Opening the workflow redrew the list that held the chosen entry.
  assert.deepEqual(await focused(), { id: "value-button", row: 1 });

  // A click on a row's plain cell, or its checkbox, and the arrows go on from that row.
  for (const [part, row] of [
    [".col-kind", 4],
    [".col-expires", 9],
    ["input[type=checkbox]", 20],
  ]) {
    await page.click(`#indicator-rows tr:nth-child(${row}) ${part}`);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await focused(), { id: "value-button", row: row + 1 }, part);
    assert.equal(
      await page.textContent("#inspector-content .inspector-value"),
      await page.textContent(`#indicator-rows tr:nth-child(${row + 1}) .value-button`)
    );
  }

  // Tab leaves the table for the footer and the decision bar: the bulk reason, then the
  // inspector's own reason, are a few presses away from any row.
  const tabsTo = async (id) => {
    for (let presses = 1; presses <= 40; presses += 1) {
      await page.keyboard.press("Tab");
      if ((await focused()).id === id) return presses;
    }
    return Infinity;
  };
  await page.focus("#indicator-rows tr:nth-child(30) .value-button");
  const bulk = await tabsTo("decision-reason");
  assert.ok(bulk <= 5, `${bulk} presses to the decision bar's reason`);
  const single = await tabsTo("inspector-reason");
  assert.ok(single <= 12, `${single} more presses to the inspector's reason`);
  // Back into the table, Shift+Tab lands on the row that was left.
  await page.focus("#page-size");
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await focused(), { id: "value-button", row: 30 });
  await assertClean(page);
  await context.close();
});

test("at 390 by 844 the selected workflow entry is whole and the Decision column is in view", async () => {
  const team = new TeamWorkflows(server);
  for (const [id, name] of [
    ["narrow-a", "Narrow screens: an investigation with a long name that wraps"],
    ["narrow-b", "Narrow second"],
    ["narrow-c", "Narrow third"],
  ]) {
    await preparedWorkflow(team, id, name, generatedRows(8));
  }
  const { context, page } = await reviewPage("Narrow second", { viewport: NARROW });
  const boxes = await page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const value = document.querySelector("#indicator-rows tr:first-child .value-button");
    return {
      width: window.innerWidth,
      list: box(document.getElementById("workflow-list")),
      // The selected entry: the list scrolls to it, so it is the one in view.
      entry: box(document.querySelector("#workflow-list .workflow-item.current").closest(".workflow-entry")),
      header: box(document.querySelector('th:has([data-sort="decision"])')),
      cell: box(document.querySelector("#indicator-rows tr:first-child .col-decision")),
      value: { clipped: value.scrollWidth > value.clientWidth, overflow: getComputedStyle(value).textOverflow },
    };
  });
  assert.ok(boxes.entry.top >= boxes.list.top && boxes.entry.bottom <= boxes.list.bottom, JSON.stringify(boxes));
  assert.ok(boxes.entry.bottom - boxes.entry.top > 30, "an entry shows its name and its revision line");
  for (const place of [boxes.header, boxes.cell]) {
    assert.ok(place.left >= 0 && place.right <= boxes.width, JSON.stringify(place));
  }
  // The longest values (URLs, SHA-256 digests) end in an ellipsis instead of pushing it out.
  await page.selectOption("#type-filter", "sha256");
  const sha = await page.evaluate(() => {
    const value = document.querySelector("#indicator-rows tr:first-child .value-button");
    const decision = document.querySelector("#indicator-rows tr:first-child .col-decision").getBoundingClientRect();
    return { clipped: value.scrollWidth > value.clientWidth, overflow: getComputedStyle(value).textOverflow, right: decision.right };
  });
  assert.deepEqual([sha.clipped, sha.overflow], [true, "ellipsis"]);
  assert.ok(sha.right <= boxes.width);
  await page.selectOption("#type-filter", "");
  await screenshot(page, "review-list-390x844");
  await assertClean(page);
  await context.close();
});

test("at 390 by 844 a selected workflow further down the list is scrolled into view, and the header keeps the member's name", async () => {
  const team = new TeamWorkflows(server);
  for (let n = 1; n <= 12; n += 1) {
    await preparedWorkflow(team, `listed-${n}`, `Listed case ${String(n).padStart(2, "0")}`, generatedRows(4));
  }
  const { context, page } = await reviewPage("Listed case 11", { viewport: NARROW });
  const seen = await page.evaluate(() => {
    const box = (element) => element.getBoundingClientRect();
    const list = box(document.getElementById("workflow-list"));
    const current = box(document.querySelector("#workflow-list .workflow-item.current"));
    const name = document.getElementById("account-name");
    return {
      inList: current.top >= list.top && current.bottom <= list.bottom,
      name: name.textContent,
      nameCut: name.scrollWidth > name.clientWidth,
      headerInside: box(document.querySelector(".header-actions")).right <= window.innerWidth,
    };
  });
  const file = await screenshot(page, "workflow-list-selected-390x844");
  assert.deepEqual(seen, { inList: true, name: "Administrator", nameCut: false, headerInside: true }, file);
  await assertClean(page);
  await context.close();

  // A name longer than the header can hold is cut, and the header still fits the screen.
  const long = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Maximiliana Featherstonehaugh-Reviewer", role: "reviewer" });
  const other = await reviewPage("Listed case 02", { token: long.json.token, viewport: NARROW });
  const fits = await other.page.evaluate(() => document.querySelector(".header-actions").getBoundingClientRect().right <= window.innerWidth);
  assert.equal(fits, true);
  await assertClean(other.page);
  await other.context.close();
});

test("evidence with markup and bidirectional overrides shows as text; narrow screens use the select", async () => {
  // Thirty lines of a text source, each naming the same URL inside markup.
  const line = 'Click <a href="https://evil.example">here</a><script>alert(1)</script> \u202Egnp.exe';
  const { byValue } = await preparedWorkflow(new TeamWorkflows(server), "markup", "Markup <b>case</b>", generatedRows(12), {
    sources: [...sources, textSource("mail")],
    texts: { mail: `${line}\n`.repeat(30) },
  });
  const hostile = byValue.get("https://evil.example");
  assert.equal(hostile.observations.length, 30);
  const { context, page } = await reviewPage("Markup <b>case</b>");
  await page.fill("#indicator-search", "https://evil.example");
  await page.click("#indicator-rows tr:first-child .value-button");
  const context0 = page.locator("#inspector-content .observation-context").first();
  assert.equal(await context0.textContent(), line);
  assert.equal(await page.locator("#inspector-content a, #inspector-content script, #workflow-name b").count(), 0);
  assert.equal(await page.locator("#inspector-content .observation").count(), 25);
  await page.click("#inspector-content button:text('Show more evidence')");
  assert.equal(await page.locator("#inspector-content .observation").count(), 30);
  await page.fill("#inspector-reason", "Draft reason kept per row");
  await page.evaluate(() => {
    for (const id of ["inspector", "inspector-content"]) document.getElementById(id).scrollTop = 0;
  });
  await screenshot(page, "review-inspector-1366x768");

  await page.setViewportSize(NARROW);
  assert.equal(await page.isVisible(".view-tabs"), false);
  assert.ok(await page.isVisible("#workflow-view-select"));
  assert.ok(await page.isVisible("#inspector"));
  await screenshot(page, "review-inspector-390x844");
  await page.click("#clear-focus");
  assert.equal(await page.isVisible("#inspector"), false);
  await page.selectOption("#workflow-view-select", "configuration");
  assert.ok(await page.isVisible("#configuration-view"));
  assert.equal(await page.textContent("#more-views-label"), "Configuration");
  await assertClean(page);
  await context.close();
});

// The lookup itself runs against fake providers in intelligence.test.mjs; this server has none.
test("without provider keys on the server the Intelligence view says so and starts nothing", async () => {
  await preparedWorkflow(new TeamWorkflows(server), "intel", "Intel case", generatedRows(5));
  const { context, page, sent } = await reviewPage("Intel case");
  await page.click('.view-tabs [data-view="intel"]');
  await page.waitForFunction(() => document.getElementById("enrichment-providers").textContent.startsWith("No providers"));
  assert.equal(
    await page.textContent("#enrichment-providers"),
    "No providers configured. Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in the team server environment."
  );
  await page.check("#enrichment-consent");
  assert.ok(await page.isDisabled("#enrichment-check"));
  assert.equal(
    await page.textContent("#enrichment-help"),
    "No reputation providers are configured on this team server. Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in its environment and restart it."
  );
  assert.equal(
    await page.textContent("#enrichment-results"),
    "No report yet. Select an IOC in Review, authorize its external lookup, then run its intel report."
  );
  assert.equal(sent.to("/enrichment").length, 0);
  await assertClean(page);
  await context.close();
});

test("a publisher verifies another member's decisions; renewing needs a reason", async () => {
  const team = new TeamWorkflows(server);
  const { list: indicators } = await preparedWorkflow(team, "verify", "Verification case", generatedRows(10));
  // A teammate kept the first three.
  const teammate = await team.call("POST", "/api/users", { name: "Tessa Teammate", role: "reviewer" });
  await team.decide("verify", indicators.slice(0, 3).map((item) => item.id), "keep", "Confirmed", teammate.json.token);
  const { context, page, sent } = await reviewPage("Verification case");
  const tick = (item) => page.check(`#indicator-rows tr[data-id="${item.id}"] input[type=checkbox]`);
  await tick(indicators[0]);
  await tick(indicators[5]);
  assert.ok(await page.isDisabled("#verify-button"));
  assert.equal(
    await page.getAttribute("#verify-button", "title"),
    "Optional verification checks another person's completed decisions. You can publish your own reviewed release without this step."
  );
  await page.uncheck(`#indicator-rows tr[data-id="${indicators[5].id}"] input[type=checkbox]`);
  await tick(indicators[1]);
  await page.fill("#decision-reason", "Checked the mail gateway logs");
  const digest = (await team.detail("verify")).candidate_digest;
  await page.click(".menu-up summary");
  await page.click("#verify-button");
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-title"), "Independent verification");
  assert.equal(await page.textContent("#confirm-submit"), "Verify");
  assert.equal(await page.getAttribute("#confirm-submit", "class"), "primary");
  await page.click("#confirm-submit");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "Independent verification recorded.");
  assert.deepEqual(sent.to("/verify")[0], {
    expected_revision: 3,
    expected_digest: digest,
    ids: [indicators[0].id, indicators[1].id],
    note: "Checked the mail gateway logs",
  });

  // Renewal: a blank reason is refused and focused; then the confirmation and the request.
  await page.fill("#decision-reason", "");
  await page.click(".menu-up summary");
  await page.click("#renew-button");
  assert.equal(await page.textContent("#notice-text"), "Enter a reason before renewing validity.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "decision-reason");
  await page.fill("#decision-reason", "Still active in the campaign");
  await page.click(".menu-up summary");
  await page.click("#renew-button");
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(
    await page.textContent("#confirm-message"),
    "Extend 2 selected indicators from the server’s current time using the configured 30-day validity. The reason is retained with the renewal, and a new release is required to update published feeds."
  );
  await page.click("#confirm-submit");
  await page.waitForFunction(
    () => document.getElementById("notice-text").textContent === "Validity renewed. Review the resulting changes before publication."
  );
  assert.deepEqual(sent.to("/renew")[0], {
    expected_revision: 4,
    ids: [indicators[0].id, indicators[1].id],
    reason: "Still active in the campaign",
  });
  await page.click(`#indicator-rows tr[data-id="${indicators[0].id}"] .value-button`);
  const inspector = await page.textContent("#inspector-content");
  assert.ok(inspector.includes("Renewals1"), inspector);
  const renewed = (await team.detail("verify")).run.lifecycle[indicators[0].id];
  assert.equal(renewed.renewals.length, 1);
  assert.equal(
    await page.textContent(`#indicator-rows tr[data-id="${indicators[0].id}"] .col-expires`),
    renewed.valid_until.slice(0, 10)
  );
  await assertClean(page);
  await context.close();
});

test("the audit history pages by its cursor and shows each event's details as text", async () => {
  // An administrator whose name holds markup creates, prepares and decides 130 times, the
  // first decision with a reason that holds markup too.
  const admin = await callApi(server, server.adminToken, "POST", "/api/users", { name: "<i>Ada</i> Admin", role: "admin" });
  const team = new TeamWorkflows(server, admin.json.token);
  const { list } = await preparedWorkflow(team, "audited", "Audited case", generatedRows(3));
  for (let i = 1; i <= 130; i += 1) {
    await team.decide("audited", [list[i % 3].id], "exclude", i === 1 ? "<script>alert(1)</script>" : "noise");
  }
  await preparedWorkflow(team, "quiet", "Quiet case", generatedRows(2));
  const events = [];
  for (let after = 0, more = true; more; ) {
    const answer = (await callApi(server, server.adminToken, "GET", `/api/workflows/audited/audit?limit=100&after=${after}`)).json;
    events.push(...answer.events);
    [after, more] = [answer.next_after, answer.has_more];
  }
  assert.equal(events.length, 132);
  const { context, page } = await reviewPage("Audited case");
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="audit"]');
  await page.waitForSelector("#audit-list .audit-event");
  assert.equal(await page.locator("#audit-list .audit-event").count(), 100);
  const first = page.locator("#audit-list .audit-event").first();
  assert.equal(await first.locator("strong").textContent(), "<i>Ada</i> Admin");
  assert.ok((await first.textContent()).includes("Created workflow"));
  assert.ok((await first.textContent()).includes("Revision 1"));
  await first.locator("summary").click();
  assert.equal(await first.locator("summary").textContent(), `Event ${events[0].id} · Details and content digest`);
  const decided = page.locator("#audit-list .audit-event").nth(2);
  assert.ok((await decided.textContent()).includes("Recorded review decisions"));
  assert.ok((await decided.textContent()).includes("Revision 3"));
  await decided.locator("summary").click();
  assert.ok((await decided.locator("pre").textContent()).includes('"reason": "<script>alert(1)</script>"'));
  assert.ok((await decided.textContent()).includes(`SHA-256 ${events[2].content_hash}`));
  assert.equal(await page.locator("#audit-list i, #audit-list script").count(), 0);
  assert.ok(await page.isVisible("#more-audit"));
  await page.click("#more-audit");
  await page.waitForFunction(() => document.querySelectorAll("#audit-list .audit-event").length === 132);
  assert.equal(await page.isVisible("#more-audit"), false);
  await screenshot(page, "audit-view-1366x768");
  assert.equal(
    await page.locator("#audit-list .audit-event").last().locator("summary").textContent(),
    `Event ${events[131].id} · Details and content digest`
  );

  // Another workflow starts again from the beginning: its own creation and snapshot only.
  await page.click(".workflow-item:has-text('Quiet case')");
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Quiet case");
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="audit"]');
  await page.waitForFunction(() => document.querySelectorAll("#audit-list .audit-event").length === 2);
  assert.ok((await page.locator("#audit-list .audit-event").first().textContent()).includes("Created workflow"));
  assert.equal(await page.isVisible("#more-audit"), false);
  await assertClean(page);
  await context.close();
});

test("feeds and releases: stable feed URLs without tokens, release history in pages, downloads byte for byte", async () => {
  const team = new TeamWorkflows(server);
  await preparedWorkflow(team, "fresh", "Fresh case", generatedRows(2));
  const { list } = await preparedWorkflow(team, "published", "Published case", generatedRows(2));
  // Sixty releases, each of a new candidate (the reason changes), newest first.
  const releases = [];
  for (let i = 1; i <= 60; i += 1) {
    await team.decide("published", list.map((item) => item.id), "keep", `Confirmed ${i}`);
    releases.unshift((await team.publish("published", i === 60 ? "<b>Ticket</b> SEC-42" : "")).release);
  }
  const { context, page } = await reviewPage("Fresh case");
  await page.click('.view-tabs [data-view="releases"]');
  await page.waitForSelector("#release-list .feed-table");
  assert.ok((await page.textContent("#release-list")).includes("Release history will appear after the first publication."));
  assert.ok(await page.isDisabled('[aria-label="Download CSV feed"]'));
  await page.click('[aria-label="Copy STIX 2.1 feed URL"]');
  await notice(
    page,
    "STIX 2.1 feed URL copied. Send a Feed reader token in the Authorization header; do not add it to the URL."
  );
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, `${server.origin}/api/workflows/fresh/feed/stix`);
  assert.ok(!copied.includes(server.adminToken));

  await page.click(".workflow-item:has-text('Published case')");
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Published case");
  await page.click('.view-tabs [data-view="releases"]');
  await page.waitForSelector("#release-list .release-table");
  assert.equal(await page.locator("#release-list .release-table tbody tr").count(), 50);
  const newest = page.locator("#release-list .release-table tbody tr").first();
  assert.equal(await newest.locator(".release-id .mono-small").textContent(), releases[0].id.slice(0, 12));
  assert.equal(await newest.locator(".release-note-text").textContent(), "<b>Ticket</b> SEC-42");
  assert.equal(await page.locator("#release-list b").count(), 0);
  await page.click("#release-list button:text('Show more releases (10 remaining)')");
  assert.equal(await page.locator("#release-list .release-table tbody tr").count(), 60);
  assert.equal(await page.isVisible("#release-list button:has-text('Show more releases')"), false);

  const saved = async (action) => {
    const [download] = await Promise.all([page.waitForEvent("download"), action()]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
  };
  const zip = await saved(() => newest.locator("button:text('ZIP + report')").click());
  assert.equal(zip.name, `published-${releases[0].id}.zip`);
  const stored = await fetch(`${server.origin}/api/workflows/published/releases/${releases[0].id}/bundle`, {
    headers: { Authorization: `Bearer ${server.adminToken}` },
  });
  assert.deepEqual(zip.bytes, Buffer.from(await stored.arrayBuffer()));
  const delta = await saved(() => newest.locator("button:text('Delta')").click());
  assert.equal(delta.name, `published-${releases[0].id}-delta.json`);
  assert.deepEqual(JSON.parse(delta.bytes.toString("utf8")), releases[0].delta);
  const snapshot = await saved(() => newest.locator("button:text('Snapshot')").click());
  assert.deepEqual(JSON.parse(snapshot.bytes.toString("utf8")), {
    schema_version: 1,
    release_id: releases[0].id,
    indicators: releases[0].indicators,
  });
  const feed = await saved(() => page.click('[aria-label="Download Text feed"]'));
  assert.equal(feed.name, "published-txt.txt");
  assert.equal(feed.bytes.toString("utf8"), releases[0].indicators.map((item) => `${item.value}\n`).join(""));
  await screenshot(page, "releases-view-1366x768");
  // An administrator makes each integration's token from here.
  await page.click("#release-list button:text('Create feed-reader token')");
  await page.waitForSelector("#members-dialog[open]");
  assert.equal(await page.inputValue("#member-role"), "feed_reader");
  await assertClean(page);
  await context.close();
});
