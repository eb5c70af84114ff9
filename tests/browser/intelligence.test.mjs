// The Intelligence view and the inspector's reputation section against the real server, whose
// reputation providers are a loopback fake: a lookup needs consent, runs on the server while the
// page follows it, and its report shows as text, stale once the review moves on.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { FAKE_PROVIDERS_BIN, FakeProviders } from "./fake-providers.mjs";
import { assertClean, callApi, launchBrowser, memberPage, notice, screenshot } from "./support.mjs";
import { TeamWorkflows, generatedRows, workflowConfig } from "./workflows.mjs";

// A tree that builds no server tests has no program with fake providers.
const skip = existsSync(FAKE_PROVIDERS_BIN) ? false : `no ${FAKE_PROVIDERS_BIN} in this tree`;

let providers;
let server;
let browser;
before(async () => {
  if (skip) return;
  providers = await new FakeProviders().start();
  [server, browser] = await Promise.all([providers.startServer(), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await providers?.stop();
});

// The report card headed by the indicator's kind and value, exactly.
const reportCard = (page, item) =>
  page
    .locator("#enrichment-results .report-card")
    .filter({ has: page.getByText(`${item.kind.toUpperCase()} · ${item.value}`, { exact: true }) });

const lookupStatus = (page) => page.textContent("#enrichment-results h4").catch(() => null);

test("a consented lookup runs on the server against the providers and its report shows as text", { skip }, async () => {
  const team = new TeamWorkflows(server);
  const rows = generatedRows(120).map((row) => ({ ...row, source: "intake" }));
  const detail = await team.prepared(workflowConfig("intel", "Intel case"), rows);
  const indicators = detail.run.review.indicators;
  // The lookup takes the first 100 in the review's order: kinds VirusTotal reads and others.
  const first = indicators.slice(0, 100);
  const domain = first.find((item) => ["domain", "ipv4", "sha256"].includes(item.kind));
  const unread = first.find((item) => ["url", "email"].includes(item.kind));
  const segment = { domain: "domain", ipv4: "ip-address", sha256: "file" }[domain.kind];
  providers.stats = (value) =>
    value === domain.value
      ? { malicious: 3, suspicious: 1, harmless: 50, undetected: 16 }
      : { malicious: 0, suspicious: 0, harmless: 60, undetected: 10 };

  const { context, page } = await memberPage(browser, server, { fallback: false, open: "Intel case" });
  await page.waitForFunction(() => document.getElementById("table-summary").textContent === "1–100 of 120 matching");
  await page.click('.view-tabs [data-view="intel"]');
  await page.waitForFunction(() => document.getElementById("enrichment-providers").textContent.startsWith("Configured"));
  assert.equal(await page.textContent("#enrichment-providers"), "Configured on team server: VirusTotal");
  assert.equal(
    await page.textContent("#enrichment-selection"),
    "First 25 current indicator(s) will be submitted. Select or focus an IOC in Review to target it."
  );
  for (const [limit, count] of [
    ["0", 25],
    ["", 25],
    ["500", 100],
    ["-4", 1],
  ]) {
    await page.fill("#enrichment-limit", limit);
    assert.ok((await page.textContent("#enrichment-selection")).startsWith(`First ${count} current`), limit);
  }
  await page.fill("#enrichment-limit", "100");
  assert.ok(await page.isDisabled("#enrichment-check"));
  assert.equal(await page.textContent("#enrichment-help"), "Explicitly authorize external submission before starting.");

  // While the providers hold their answers the job runs, and the page says so.
  const release = providers.hold();
  await page.check("#enrichment-consent");
  const started = page.waitForResponse((r) => r.url().endsWith("/enrichment") && r.request().method() === "POST");
  await page.click("#enrichment-check");
  const start = await started;
  assert.equal(start.status(), 202);
  assert.deepEqual(JSON.parse(start.request().postData()), {
    expected_revision: detail.revision,
    ids: first.map((item) => item.id),
    consent: true,
  });
  await notice(page, "Reputation lookup started for 100 IOCs. Results will appear in the evidence inspector.");
  assert.equal(await page.isChecked("#enrichment-consent"), false);
  await page.waitForFunction(() => document.querySelector("#enrichment-results h4")?.textContent === "Lookup running");
  assert.ok(
    (await page.textContent("#enrichment-results")).includes(
      "Checking external providers on the server. Results update automatically; you can continue using other views."
    )
  );
  await page.check("#enrichment-consent");
  assert.ok(await page.isDisabled("#enrichment-check"));
  assert.equal(await page.textContent("#enrichment-help"), "A provider lookup is already running for this investigation.");

  // Released, the job finishes on the server and the page's next poll shows the report.
  release();
  await page.waitForFunction(() => document.querySelector("#enrichment-results h4")?.textContent === "Lookup succeeded", null, {
    timeout: 30000,
  });
  const answer = (await callApi(server, server.adminToken, "GET", "/api/workflows/intel/enrichment")).json;
  const report = answer.job.report;
  assert.equal(report.indicators.length, 100);
  assert.ok(
    (await page.textContent("#enrichment-results .row-buttons span")).startsWith(`100 indicators · ${report.lookups} provider lookups · `)
  );
  assert.deepEqual(
    await page.$$eval("#enrichment-results .report-card summary", (items) => items.map((item) => item.textContent)),
    first.map((item) => `${item.kind.toUpperCase()} · ${item.value}`)
  );
  const card = reportCard(page, domain);
  await card.locator("summary").click();
  assert.equal(await card.locator(".signal-head").textContent(), "VirusTotal — reported_suspicious");
  assert.ok((await card.textContent()).includes("Malicious 3, suspicious 1, harmless 50, undetected 16 engines."));
  assert.equal(await card.locator("a").getAttribute("href"), `https://www.virustotal.com/gui/${segment}/${domain.value}`);
  // Kinds VirusTotal does not look up have no signal.
  const unreadCard = reportCard(page, unread);
  await unreadCard.locator("summary").click();
  assert.ok((await unreadCard.textContent()).includes("No applicable provider results."));
  // The controls follow the consent box and every permission change; the report's cards stay
  // where they are, open as the analyst left them.
  const opened = await card.elementHandle();
  await page.check("#enrichment-consent");
  await page.uncheck("#enrichment-consent");
  assert.deepEqual(await opened.evaluate((item) => [item.isConnected, item.open]), [true, true]);
  // The key went to the provider and nowhere near the page.
  assert.ok(providers.requests.length > 0 && providers.requests.every((r) => r.key === "vt-test-key"));
  assert.equal((await page.content()).includes("vt-test-key"), false);
  await page.locator("#intel-view").evaluate((view) => view.scrollIntoView());
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, "intel-view-1366x768");

  // The saved report is the server's.
  const download = page.waitForEvent("download");
  await page.click("#enrichment-results button:text('Save report JSON')");
  const file = await download;
  assert.equal(file.suggestedFilename(), "intel-reputation.json");
  assert.deepEqual(JSON.parse(readFileSync(await file.path(), "utf8")), report);

  // In Review: more than 100 ticked rows are refused; the inspector shows the saved report.
  await page.click('.view-tabs [data-view="review"]');
  await page.selectOption("#page-size", "250");
  await page.check("#select-page");
  assert.equal(await page.textContent("#review-enrichment-check"), "Run intel on 120 IOCs");
  assert.ok(await page.isDisabled("#review-enrichment-check"));
  assert.equal(await page.getAttribute("#review-enrichment-check", "title"), "The number of selected current indicators must be from 1 to 100.");
  await page.click("#clear-selection");
  await page.fill("#indicator-search", domain.value);
  await page.click("#indicator-rows tr:first-child .value-button");
  await page.waitForFunction(() => document.getElementById("inspector-content").textContent.includes("VirusTotal: reported_suspicious"));
  assert.equal(await page.locator("#inspector-content a:text('Provider evidence')").count(), 1);

  // "Run intel report" in the inspector asks the browser's own confirmation, then runs that one.
  page.expectedDialogs.push(true);
  const again = page.waitForResponse((r) => r.url().endsWith("/enrichment") && r.request().method() === "POST");
  await page.click("#inspector-content button:text('Run intel report')");
  assert.equal((await again).status(), 202);
  assert.equal(page.dialogs.at(-1).message.split("\n")[0], "Submit 1 selected IOC to VirusTotal for reputation checks?");
  await page.waitForFunction(
    () => !document.getElementById("inspector-content").textContent.includes("A team reputation lookup is in progress"),
    null,
    { timeout: 30000 }
  );
  const single = (await callApi(server, server.adminToken, "GET", "/api/workflows/intel/enrichment")).json.job;
  assert.equal(single.status, "succeeded");
  assert.deepEqual(single.report.indicators.map((item) => item.indicator_id), [domain.id]);

  // A decision moves the review on: the report is then marked as an earlier revision's.
  await page.click("#inspector-content button:text('Exclude')");
  await notice(page, "1 indicator marked excluded.");
  await page.waitForFunction(() => document.getElementById("inspector-content").textContent.includes("This report predates the current review."));
  await page.click('.view-tabs [data-view="intel"]');
  await page.waitForFunction(() =>
    document.getElementById("enrichment-results").textContent.includes("This report is for an earlier review revision.")
  );
  assert.equal(await lookupStatus(page), "Lookup succeeded");
  await assertClean(page);
  await context.close();
});
