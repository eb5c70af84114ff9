// The Review view: table paging, filters and sorting, the inspector, single and bulk decisions,
// conflicts with a teammate's change, and evidence that holds markup.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  DESKTOP,
  NARROW,
  assertClean,
  fallbackCollaboration,
  notice,
  openClient,
  screenshot,
  serverAndBrowser,
  signIn,
} from "./support.mjs";
import { WorkflowFake, generatedIndicators, indicator } from "./workflow-fake.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

async function reviewPage(fake, viewport = DESKTOP) {
  const { context, page } = await openClient(browser, server, { viewport, clipboard: true });
  await fallbackCollaboration(page, server);
  await fake.install(page, server);
  await signIn(page, server);
  await page.waitForSelector("#workflow:not([hidden])");
  return { context, page };
}

const summary = (page) => page.textContent("#table-summary");

test("the table pages, filters and sorts in memory; absent baseline rows cannot be ticked", async () => {
  const fake = new WorkflowFake();
  const indicators = generatedIndicators(600);
  const gone = indicator("domain", "withdrawn.example.com");
  fake.add("phishing-q3", "Phishing Q3", indicators, [gone]);
  const { context, page } = await reviewPage(fake);
  assert.equal(await page.textContent("#workflow-name"), "Phishing Q3");
  assert.equal(await page.textContent("#workflow-meta"), "acme / phishing-q3  ·  Revision 1");
  assert.equal(await summary(page), "1–100 of 601 matching");
  assert.equal(await page.textContent("#page-summary"), "1 / 7");
  assert.ok(await page.isDisabled("#previous-page"));
  assert.equal(
    await page.textContent("#review-status"),
    "600 current · 0 kept · 0 excluded · 600 pending600 publication blockers"
  );

  // Sorted by value: the first row is the smallest value in the browser's order.
  const values = indicators.map((i) => i.value).concat(gone.value);
  const collator = new Intl.Collator(undefined);
  values.sort((a, b) => collator.compare(a, b));
  assert.equal(await page.textContent("#indicator-rows tr:first-child .value-button"), values[0]);
  await page.click('[data-sort="value"]');
  assert.equal(await page.textContent("#indicator-rows tr:first-child .value-button"), values[values.length - 1]);
  assert.equal(await page.getAttribute('th:has([data-sort="value"])', "aria-sort"), "descending");

  await page.click("#next-page");
  assert.equal(await page.textContent("#page-summary"), "2 / 7");
  await page.selectOption("#type-filter", "ipv4");
  assert.equal(await summary(page), "1–100 of 120 matching / 601 total");
  assert.equal(await page.textContent("#page-summary"), "1 / 2");
  await page.fill("#indicator-search", "EDR-ALERTS");
  assert.equal(await summary(page), "1–40 of 40 matching / 601 total");
  await page.selectOption("#type-filter", "");
  await page.fill("#indicator-search", "");
  await page.check("#flag-filter");
  assert.equal(await summary(page), "1–36 of 36 matching / 601 total");
  await page.uncheck("#flag-filter");

  await page.selectOption("#change-filter", "absent");
  assert.equal(await summary(page), "1–1 of 1 matching / 601 total");
  const absent = page.locator("#indicator-rows tr").first();
  assert.equal(await absent.locator(".value-button").textContent(), gone.value);
  assert.equal(await absent.locator(".col-change").textContent(), "Absent");
  assert.ok(await absent.locator("input[type=checkbox]").isDisabled());
  assert.ok(await page.isDisabled("#select-page"));
  await absent.locator(".value-button").click();
  assert.ok(
    (await page.textContent("#inspector-content")).includes(
      "This indicator is absent from the current complete snapshot. It will be withdrawn if the next release passes publication checks."
    )
  );
  await page.selectOption("#change-filter", "");
  await page.selectOption("#page-size", "250");
  assert.equal(await page.textContent("#page-summary"), "1 / 3");
  await assertClean(page);
  await context.close();
});

test("one decision from the inspector, then 500 in bulk; a reason is needed for Keep", async () => {
  const fake = new WorkflowFake();
  const indicators = generatedIndicators(700);
  fake.add("daily", "Daily feed", indicators);
  const { context, page } = await reviewPage(fake);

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
  const sent = fake.requests.filter((r) => r.route === "decisions");
  assert.deepEqual(sent[0].body, {
    expected_revision: 1,
    ids: [indicators.find((i) => i.value === first).id],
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
  const bulk = fake.requests.filter((r) => r.route === "decisions")[1].body;
  assert.equal(bulk.ids.length, 500);
  assert.equal(bulk.expected_revision, 2);
  assert.equal(bulk.state, "exclude");
  assert.equal(await page.inputValue("#decision-reason"), "");
  assert.ok((await page.textContent("#review-status")).startsWith("700 current · 0 kept · 500 excluded · 200 pending"));
  await assertClean(page);
  await context.close();
});

test("a teammate's change is a conflict: the draft stays, reloading resolves it", async () => {
  const fake = new WorkflowFake();
  const indicators = generatedIndicators(30);
  fake.add("shared", "Shared case", indicators);
  const { context, page } = await reviewPage(fake);
  await page.check("#indicator-rows tr:nth-child(1) input[type=checkbox]");
  await page.check("#indicator-rows tr:nth-child(2) input[type=checkbox]");
  await page.fill("#decision-reason", "Confirmed by the mail gateway");
  // A teammate in a second browser context excludes another row first.
  const other = await reviewPage(fake);
  await other.page.fill("#indicator-search", indicators[5].value);
  await other.page.click("#indicator-rows tr:first-child .value-button");
  await other.page.click('[data-inspector-decision="exclude"]');
  await other.page.waitForFunction(() => document.getElementById("notice-text").textContent === "1 indicator marked excluded.");
  await assertClean(other.page);
  await other.context.close();
  await page.click("#keep-button");
  await page.waitForSelector("#notice-reload:not([hidden])");
  assert.equal(
    await page.textContent("#notice-text"),
    "The workflow changed after you loaded it. Reload it and review the new revision before retrying. Reload the current revision and inspect it before submitting again. Your draft is kept."
  );
  assert.equal(await page.inputValue("#decision-reason"), "Confirmed by the mail gateway");
  assert.equal(await page.textContent("#selection-summary"), "2 selected");
  assert.equal(
    await page.getAttribute("#keep-button", "title"),
    "This workflow changed. Reload the current revision and inspect it before making another change."
  );
  await page.click("#notice-reload");
  await page.waitForFunction(
    () => document.getElementById("notice-text").textContent === "Current revision loaded. Review changes before submitting your action again."
  );
  assert.equal(await page.textContent("#workflow-meta"), "acme / shared  ·  Revision 2");
  assert.equal(await page.inputValue("#decision-reason"), "Confirmed by the mail gateway");
  await page.click("#keep-button");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "2 indicators marked kept.");
  await assertClean(page);
  await context.close();
});

test("evidence with markup and bidirectional overrides shows as text; narrow screens use the select", async () => {
  const fake = new WorkflowFake();
  const hostile = indicator("domain", "evil.example", {
    context: 'Click <a href="https://evil.example">here</a><script>alert(1)</script> \u202Egnp.exe',
    observations: 30,
  });
  fake.add("markup", "Markup <b>case</b>", [hostile, ...generatedIndicators(12)]);
  const { context, page } = await reviewPage(fake);
  assert.equal(await page.textContent("#workflow-name"), "Markup <b>case</b>");
  await page.fill("#indicator-search", "evil.example");
  await page.click("#indicator-rows tr:first-child .value-button");
  const context0 = page.locator("#inspector-content .observation-context").first();
  assert.equal(await context0.textContent(), hostile.observations[0].context);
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

test("shared intelligence: the lookup needs consent, runs on the first rows or the focus, and its report is text", async () => {
  const fake = new WorkflowFake();
  fake.providers = ["virustotal", "urlhaus"];
  fake.reputation = (items) => ({
    checked_at: "2026-03-01T12:05:00+00:00",
    indicators: items.map((item) => ({
      caution: null,
      indicator_id: item.id,
      kind: item.kind,
      signals: [
        {
          description: "Flagged by 12 engines <b>today</b>",
          provider: "virustotal",
          source_url: "https://www.virustotal.example/gui/domain/" + item.value,
          status: "malicious",
        },
        { description: "Listed", provider: "urlhaus", source_url: "http://urlhaus.example/host", status: "suspicious" },
      ],
      value: item.value,
    })),
    lookups: items.length * 2,
  });
  const indicators = generatedIndicators(120);
  fake.add("intel", "Intel case", indicators);
  const { context, page } = await reviewPage(fake);
  await page.click('.view-tabs [data-view="intel"]');
  assert.equal(await page.textContent("#enrichment-providers"), "Configured on team server: virustotal, urlhaus");
  assert.equal(
    await page.textContent("#enrichment-selection"),
    "First 25 current indicator(s) will be submitted. Select or focus an IOC in Review to target it."
  );
  for (const [limit, count] of [
    ["0", 25],
    ["500", 100],
    ["-4", 1],
  ]) {
    await page.fill("#enrichment-limit", limit);
    assert.ok((await page.textContent("#enrichment-selection")).startsWith(`First ${count} current`), limit);
  }
  assert.ok(await page.isDisabled("#enrichment-check"));
  assert.equal(await page.textContent("#enrichment-help"), "Explicitly authorize external submission before starting.");
  await page.check("#enrichment-consent");
  await page.click("#enrichment-check");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent.startsWith("Reputation lookup started"));
  assert.equal(
    await page.textContent("#notice-text"),
    "Reputation lookup started for 1 IOC. Results will appear in the evidence inspector."
  );
  assert.deepEqual(fake.requests.find((r) => r.route === "enrichment").body, {
    expected_revision: 1,
    ids: [indicators[0].id],
    consent: true,
  });
  assert.equal(await page.isChecked("#enrichment-consent"), false);
  await page.waitForSelector("#enrichment-results .report-card");
  const card = page.locator("#enrichment-results .report-card").first();
  assert.equal(await card.locator("summary").textContent(), `DOMAIN · ${indicators[0].value}`);
  await card.locator("summary").click();
  assert.ok((await card.textContent()).includes("Flagged by 12 engines <b>today</b>"));
  // Only the https evidence address becomes a link.
  assert.equal(await card.locator("a").count(), 1);
  assert.equal(await card.locator("a").getAttribute("href"), `https://www.virustotal.example/gui/domain/${indicators[0].value}`);

  // In Review: more than 100 ticked rows are refused; the inspector shows the saved report.
  await page.click('.view-tabs [data-view="review"]');
  await page.selectOption("#page-size", "250");
  await page.check("#select-page");
  assert.equal(await page.textContent("#review-enrichment-check"), "Run intel on 120 IOCs");
  assert.ok(await page.isDisabled("#review-enrichment-check"));
  assert.equal(await page.getAttribute("#review-enrichment-check", "title"), "Select 1 to 100 current indicators.");
  await page.click("#clear-selection");
  await page.fill("#indicator-search", indicators[0].value);
  await page.click("#indicator-rows tr:first-child .value-button");
  const inspector = await page.textContent("#inspector-content");
  assert.ok(inspector.includes("virustotal: malicious"), inspector);
  assert.equal(await page.locator("#inspector-content a:text('Provider evidence')").count(), 1);

  // Run intel report from the inspector asks the browser's own confirmation first.
  // (The notice of the first lookup still shows, so the test waits for the request itself.)
  page.expectedDialogs.push(true);
  const started = page.waitForResponse((r) => r.url().endsWith("/enrichment") && r.request().method() === "POST");
  await page.click("#inspector-content button:text('Run intel report')");
  await started;
  assert.equal(page.dialogs.at(-1).message.split("\n")[0], "Submit 1 selected IOC to virustotal, urlhaus for reputation checks?");
  assert.equal(fake.requests.filter((r) => r.route === "enrichment").length, 2);
  await assertClean(page);
  await context.close();
});

test("a publisher verifies another member's decisions; renewing needs a reason", async () => {
  const fake = new WorkflowFake();
  const indicators = generatedIndicators(10);
  fake.add("verify", "Verification case", indicators);
  const teammate = "0f0f0f0f-1111-4222-8333-444444444444";
  const w = fake.workflows.get("verify");
  for (const item of indicators.slice(0, 3)) {
    item.decision = { ...item.decision, state: "keep", reason: "Confirmed" };
    w.actors[item.id] = teammate;
  }
  const { context, page } = await reviewPage(fake);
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
  const digest = fake.detail("verify").candidate_digest;
  await page.click(".menu-up summary");
  await page.click("#verify-button");
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-title"), "Independent verification");
  assert.equal(await page.textContent("#confirm-submit"), "Verify");
  assert.equal(await page.getAttribute("#confirm-submit", "class"), "primary");
  await page.click("#confirm-submit");
  await page.waitForFunction(() => document.getElementById("notice-text").textContent === "Independent verification recorded.");
  const verify = fake.requests.find((r) => r.route === "verify").body;
  assert.deepEqual(verify, {
    expected_revision: 1,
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
  assert.deepEqual(fake.requests.find((r) => r.route === "renew").body, {
    expected_revision: 2,
    ids: [indicators[0].id, indicators[1].id],
    reason: "Still active in the campaign",
  });
  await page.click(`#indicator-rows tr[data-id="${indicators[0].id}"] .value-button`);
  const inspector = await page.textContent("#inspector-content");
  assert.ok(inspector.includes("Renewals1"), inspector);
  assert.equal(await page.textContent(`#indicator-rows tr[data-id="${indicators[0].id}"] .col-expires`), "2026-04-30");
  await assertClean(page);
  await context.close();
});

test("the audit history pages by its cursor and shows each event's details as text", async () => {
  const fake = new WorkflowFake();
  fake.add("audited", "Audited case", generatedIndicators(3));
  fake.add("quiet", "Quiet case", generatedIndicators(2));
  const events = [];
  for (let i = 1; i <= 130; i += 1) {
    events.push({
      id: i * 2,
      workflow_id: "audited",
      actor_id: server.admin.id,
      actor_name: i === 1 ? "<i>Admin</i>" : "Administrator",
      action: i % 3 ? "workflow.decide" : "agent.custom",
      revision: i % 10 ? i : null,
      created_at: timeOf(i),
      content_hash: "c".repeat(64),
      details: { ids: ["x"], reason: i === 1 ? "<script>alert(1)</script>" : "noise", state: "exclude" },
      details_truncated: false,
      details_bytes: 60,
    });
  }
  fake.workflows.get("audited").audit = events;
  const { context, page } = await reviewPage(fake);
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="audit"]');
  await page.waitForSelector("#audit-list .audit-event");
  assert.equal(await page.locator("#audit-list .audit-event").count(), 100);
  const first = page.locator("#audit-list .audit-event").first();
  assert.equal(await first.locator("strong").textContent(), "<i>Admin</i>");
  assert.ok((await first.textContent()).includes("Recorded decisions"));
  assert.ok((await first.textContent()).includes("Revision 1"));
  await first.locator("summary").click();
  assert.equal(await first.locator("summary").textContent(), "Event 2 · Details and content digest");
  assert.ok((await first.locator("pre").textContent()).includes('"reason": "<script>alert(1)</script>"'));
  assert.equal(await page.locator("#audit-list i, #audit-list script").count(), 0);
  assert.ok((await page.locator("#audit-list .audit-event").nth(2).textContent()).includes("agent.custom"));
  assert.ok(await page.isVisible("#more-audit"));
  await page.click("#more-audit");
  await page.waitForFunction(() => document.querySelectorAll("#audit-list .audit-event").length === 130);
  assert.equal(await page.isVisible("#more-audit"), false);
  await screenshot(page, "audit-view-1366x768");
  assert.equal(
    await page.locator("#audit-list .audit-event").last().locator("summary").textContent(),
    "Event 260 · Details and content digest"
  );

  // Another workflow starts again from the beginning; it has no events.
  await page.click(".workflow-item:has-text('Quiet case')");
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Quiet case");
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="audit"]');
  await page.waitForFunction(() => document.getElementById("audit-list").textContent === "No events recorded for this workflow.");
  await assertClean(page);
  await context.close();
});

function timeOf(i) {
  return new Date(Date.UTC(2026, 2, 1, 12, 0, i)).toISOString();
}

test("feeds and releases: stable feed URLs without tokens, release history in pages, downloads byte for byte", async () => {
  const fake = new WorkflowFake();
  fake.add("fresh", "Fresh case", generatedIndicators(2));
  fake.add("published", "Published case", generatedIndicators(2));
  const releases = [];
  for (let i = 60; i >= 1; i -= 1) {
    releases.push({
      id: `rel-${String(i).padStart(4, "0")}-${"f".repeat(24)}`,
      created_at: timeOf(i),
      digest: "d".repeat(64),
      indicator_count: i * 10,
      actor_id: server.admin.id,
      note: i === 60 ? "<b>Ticket</b> SEC-42" : "",
      revision: i,
      indicators: [{ id: "a".repeat(64), kind: "domain", value: `r${i}.example` }],
      delta: { baseline_id: null, added: ["a".repeat(64)], updated: [], removed: [] },
      bundle: Buffer.from([0x50, 0x4b, 0x03, 0x04, i, 0xff, 0x00, 0x7f]),
    });
  }
  fake.workflows.get("published").releases = releases;
  const { context, page } = await reviewPage(fake);
  assert.equal(await page.textContent("#workflow-name"), "Fresh case");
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
  assert.equal(await newest.locator(".release-id .mono-small").textContent(), "rel-0060-fff");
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
  assert.deepEqual(zip.bytes, releases[0].bundle);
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
  assert.equal(feed.bytes.toString("utf8"), `txt feed of ${releases[0].id}\n`);
  await screenshot(page, "releases-view-1366x768");
  await assertClean(page);
  await context.close();
});
