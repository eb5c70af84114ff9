// Publication, each member in a browser of their own: a reviewer requests approval of the pinned
// candidate, a publisher approves it, the release appears in Feeds & releases and its feed URL
// answers; a rejection with its reason.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { NARROW, assertClean, callApi, memberPage, notice, screenshot, serverAndBrowser } from "./support.mjs";
import { TeamWorkflows, generatedRows, snapshotInputs, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

// A member's page on the workflow named `open`.
const workflowPage = (token, open) => memberPage(browser, server, { token, open });

// The stored archive of a release, as the server sends it.
async function bundleOf(workflowId, releaseId) {
  const response = await fetch(`${server.origin}/api/workflows/${workflowId}/releases/${releaseId}/bundle`, {
    headers: { Authorization: `Bearer ${server.adminToken}` },
  });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer());
}

// A workflow prepared from `count` rows; with `keep`, every indicator kept with a reason.
async function workflow(id, name, count, { keep }) {
  const team = new TeamWorkflows(server);
  const detail = await team.prepared(workflowConfig(id, name), generatedRows(count).map((row) => ({ ...row, source: "intake" })));
  if (!keep) return detail;
  return team.decide(id, detail.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
}

test("a reviewer requests publication, a publisher approves it, and the release and its bundle appear", async () => {
  const { candidate_digest: digest, revision } = await workflow("campaign", "Campaign", 6, { keep: true });
  const reviewer = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Rhea Reviewer", role: "reviewer" });
  const review = await workflowPage(reviewer.json.token, "Campaign");
  assert.equal(await review.page.textContent("#release-button"), "Review publication");
  await review.page.click("#release-button");
  await review.page.waitForSelector("#release-dialog[open]");
  assert.equal(await review.page.textContent("#release-dialog-title"), "Review publication request");
  assert.equal(await review.page.textContent("#publish-button"), "Submit for approval");
  const preview = await review.page.textContent("#release-preview");
  for (const text of ["Publication checks passed", "6 additions", `Pinned candidate · revision ${revision}`, digest]) {
    assert.ok(preview.includes(text), `${text} in ${preview}`);
  }
  assert.equal(await review.page.isVisible("#reject-request-panel"), false);
  await review.page.fill("#release-note", "Ticket SEC-42");
  await screenshot(review.page, "publication-dialog-1366x768");
  await review.page.click("#publish-button");
  await notice(review.page, "Publication requested. A Publisher or Administrator must approve it before the feed changes.");
  assert.deepEqual(review.sent.to("/publication-requests")[0], {
    expected_revision: revision,
    expected_digest: digest,
    note: "Ticket SEC-42",
  });
  assert.equal(
    await review.page.textContent("#publication-status"),
    "Awaiting publication approval · requested by Rhea Reviewer"
  );

  // The publisher sees the pending request in the list and in the dialog, and approves it.
  const publisher = await workflowPage(server.adminToken, "Campaign");
  assert.ok((await publisher.page.textContent(".workflow-item:has-text('Campaign')")).includes("Awaiting publication approval"));
  await publisher.page.click("#release-button");
  await publisher.page.waitForSelector("#release-dialog[open]");
  assert.equal(await publisher.page.textContent("#release-dialog-title"), "Approve publication request");
  assert.equal(await publisher.page.textContent("#publish-button"), "Approve and publish");
  assert.ok((await publisher.page.textContent("#release-preview .request-card h3")).startsWith("Awaiting publication approval"));
  assert.ok(await publisher.page.isVisible("#reject-request-panel"));
  await publisher.page.fill("#release-note", "Approved for the retail feed");
  await publisher.page.click("#publish-button");
  await notice(publisher.page, "Release approved and published. The workflow's feeds now serve this reviewed snapshot.");
  // Filing the request saved the workflow as its next revision.
  const approve = publisher.sent.to("/approve")[0];
  assert.equal(approve.expected_revision, revision + 1);
  assert.equal(approve.expected_digest, digest);
  assert.ok(await publisher.page.isVisible("#releases-view"));
  await publisher.page.waitForSelector("#release-list .release-table");
  const { releases } = (await callApi(server, server.adminToken, "GET", "/api/workflows/campaign/releases")).json;
  assert.equal(releases.length, 1);
  assert.equal(releases[0].note, "Approved for the retail feed");
  assert.equal(await publisher.page.locator("#release-list .release-table tbody tr").count(), 1);
  await publisher.page.waitForSelector("#publication-request-history .request-card");
  assert.equal(
    await publisher.page.textContent("#publication-request-history .request-card h4"),
    "Approved and published by Administrator · requested by Rhea Reviewer"
  );
  assert.ok((await publisher.page.textContent("#publication-request-history")).includes("Approved for the retail feed"));
  const [download] = await Promise.all([
    publisher.page.waitForEvent("download"),
    publisher.page.click("#release-list button:text('ZIP + report')"),
  ]);
  assert.deepEqual(readFileSync(await download.path()), await bundleOf("campaign", releases[0].id));

  // Each feed URL shown for copying carries no token; the text feed's answers a feed reader's
  // token in the Authorization header with the published indicators.
  const shown = await publisher.page.$$eval("#release-list .feed-table .feed-url", (cells) => cells.map((c) => c.textContent));
  assert.equal(shown.length, 5);
  for (const url of shown) {
    assert.ok(url.startsWith(`${server.origin}/api/workflows/campaign/feed/`), url);
    assert.ok(!url.includes("?") && !url.includes(server.adminToken) && !url.includes(reviewer.json.token), url);
  }
  const textFeed = shown.find((url) => url.endsWith("/feed/txt"));
  const reader = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Feed Reader", role: "feed_reader" });
  assert.equal(reader.status, 200, reader.text);
  const feed = await fetch(textFeed, { headers: { Authorization: `Bearer ${reader.json.token}` } });
  assert.equal(feed.status, 200);
  const published = (await callApi(server, server.adminToken, "GET", `/api/workflows/campaign/releases/${releases[0].id}`)).json.release;
  assert.equal(await feed.text(), published.indicators.map((item) => `${item.value}\n`).join(""));
  assert.equal((await fetch(textFeed)).status, 401);
  assert.equal(
    await publisher.page.textContent("#publication-status"),
    "Approved and published by Administrator · requested by Rhea Reviewer"
  );

  // The same candidate cannot be published twice.
  await publisher.page.click("#release-button");
  await publisher.page.waitForSelector("#release-dialog[open]");
  assert.ok(await publisher.page.isDisabled("#publish-button"));
  assert.equal(
    await publisher.page.textContent("#publication-action-help"),
    "This exact candidate is already published. Import or review a changed snapshot for another release."
  );

  // A new snapshot after that release: no request names its candidate yet, so neither the
  // heading's line nor the reviewer's dialog shows the approved request of the last one.
  const team = new TeamWorkflows(server);
  const rows = generatedRows(8).map((row) => ({ ...row, source: "intake" }));
  const next = await team.prepare("campaign", snapshotInputs(workflowConfig("campaign", "Campaign"), rows));
  await team.decide("campaign", next.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  const again = await workflowPage(reviewer.json.token, "Campaign");
  assert.equal(await again.page.isVisible("#publication-status"), false);
  await again.page.click("#release-button");
  await again.page.waitForSelector("#release-dialog[open]");
  assert.equal(await again.page.textContent("#release-dialog-title"), "Review publication request");
  assert.equal(await again.page.locator("#release-preview .request-card").count(), 0);
  assert.ok((await again.page.textContent("#release-preview")).startsWith("Publication checks passed"));
  assert.equal(await again.page.textContent("#publish-button"), "Submit for approval");
  await again.page.click("#publish-button");
  await notice(again.page, "Publication requested. A Publisher or Administrator must approve it before the feed changes.");
  assert.equal(await again.page.textContent("#publication-status"), "Awaiting publication approval · requested by Rhea Reviewer");
  await assertClean(review.page);
  await assertClean(publisher.page);
  await assertClean(again.page);
  await review.context.close();
  await publisher.context.close();
  await again.context.close();
});

test("a publisher rejects a pending request with a reason; blockers are listed and lead to the row", async () => {
  const { revision } = await workflow("rejectable", "Rejectable", 4, { keep: true });
  const blocked = await workflow("blocked", "Blocked case", 3, { keep: false });
  const reviewer = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Rita Reviewer", role: "reviewer" });
  const review = await workflowPage(reviewer.json.token, "Rejectable");
  await review.page.click("#release-button");
  await review.page.waitForSelector("#release-dialog[open]");
  await review.page.click("#publish-button");
  await notice(review.page, "Publication requested. A Publisher or Administrator must approve it before the feed changes.");

  const publisher = await workflowPage(server.adminToken, "Rejectable");
  await publisher.page.click("#release-button");
  await publisher.page.waitForSelector("#release-dialog[open]");
  await publisher.page.click("#reject-request-panel summary");
  await publisher.page.click("#reject-publication-request");
  assert.equal(await publisher.page.textContent("#publish-error"), "Enter a reason so the requester knows what to change.");
  assert.equal(await publisher.page.evaluate(() => document.activeElement.id), "publication-reject-reason");
  await publisher.page.fill("#publication-reject-reason", "Two sources are missing from the snapshot");
  await publisher.page.click("#reject-publication-request");
  await notice(
    publisher.page,
    "Publication request rejected. The reason is saved with the request; the published feed is unchanged."
  );
  assert.deepEqual(publisher.sent.to("/reject")[0], {
    expected_revision: revision + 1,
    reason: "Two sources are missing from the snapshot",
  });
  assert.equal(await publisher.page.textContent("#publication-status"), "Publication request rejected by Administrator");

  // A workflow with pending decisions: the blockers are grouped, and Inspect reveals the row.
  await publisher.page.click(".workflow-item:has-text('Blocked case')");
  await publisher.page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Blocked case");
  await publisher.page.click("#release-button");
  await publisher.page.waitForSelector("#release-dialog[open]");
  const preview = await publisher.page.textContent("#release-preview");
  assert.ok(preview.includes("Publication blocked"), preview);
  assert.ok(preview.includes("An explicit review decision is required (3 indicators)"), preview);
  assert.ok(await publisher.page.isDisabled("#publish-button"));
  await publisher.page.click("#release-preview button:text('Inspect')");
  assert.equal(await publisher.page.isVisible("#release-dialog"), false);
  const first = blocked.gate.blockers.find((b) => b.code === "pending_review").indicator_id;
  const value = blocked.run.review.indicators.find((item) => item.id === first).value;
  assert.ok((await publisher.page.textContent("#inspector-content")).includes(value));
  await assertClean(review.page);
  await assertClean(publisher.page);
  await review.context.close();
  await publisher.context.close();
});

test("an import issue blocks the release, and View issues shows it in place of the dialog", async () => {
  const team = new TeamWorkflows(server);
  const rows = [...generatedRows(2), { kind: "ipv4", value: "999.1.1.1" }].map((row) => ({ ...row, source: "intake" }));
  const detail = await team.prepared(workflowConfig("flawed", "Flawed import"), rows);
  const issue = detail.run.review.issues[0];
  assert.equal(detail.run.review.issues.length, 1);
  await team.decide("flawed", detail.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  const { context, page } = await workflowPage(server.adminToken, "Flawed import");
  await page.click("#release-button");
  await page.waitForSelector("#release-dialog[open]");
  assert.ok((await page.textContent("#release-preview")).includes("Publication blocked"));
  await page.click("#release-preview button:text('View issues')");
  await page.waitForSelector("#issues-dialog[open]");
  assert.equal(await page.isVisible("#release-dialog"), false);
  assert.equal(await page.textContent("#issues-list .issue p"), issue.message);
  await assertClean(page);
  await context.close();
});

// The open dialog's boxes that scroll sideways: the dialog itself, or any box in it that scrolls.
const sidewaysIn = (page, id) =>
  page.evaluate((dialogId) => {
    const dialog = document.getElementById(dialogId);
    if (!dialog.open) return [`${dialogId} is not open`];
    return [dialog, ...dialog.querySelectorAll("*")]
      .filter((box) => box === dialog || ["auto", "scroll"].includes(getComputedStyle(box).overflowX))
      .filter((box) => box.scrollWidth > box.clientWidth)
      .map((box) => `${box.id || box.className || box.tagName}: ${box.scrollWidth} > ${box.clientWidth}`);
  }, id);

test("at 390 px the release dialog and the dialog it opens wrap their long texts and never scroll sideways", async () => {
  const team = new TeamWorkflows(server);
  const longUrl = `https://downloads.example-cdn.net/${"a1b2c3d4".repeat(20)}/payload.bin`;
  const rows = [...generatedRows(19), { kind: "url", value: longUrl }].map((row) => ({ ...row, source: "intake" }));
  const first = await team.prepared(workflowConfig("narrow", "Narrow release"), rows);
  await team.decide("narrow", first.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  await team.publish("narrow");
  // The next snapshot drops the long URL and a domain, under the removal limit: both are proposed
  // withdrawals.
  const next = await team.prepare("narrow", snapshotInputs(workflowConfig("narrow", "Narrow release"), rows.slice(1, 19)));
  await team.decide("narrow", next.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  const reviewer = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Nadia Narrow", role: "reviewer" });
  const { revision, candidate_digest: digest } = await team.detail("narrow");
  const requested = await callApi(server, reviewer.json.token, "POST", "/api/workflows/narrow/publication-requests", {
    expected_revision: revision,
    expected_digest: digest,
    note: `Ticket ${"SEC-42/".repeat(30)}`,
  });
  assert.equal(requested.status, 200, requested.text);

  const { context, page } = await workflowPage(server.adminToken, "Narrow release");
  await page.setViewportSize(NARROW);
  await page.click("#release-button");
  await page.waitForSelector("#release-dialog[open]");
  assert.equal(await page.textContent("#release-dialog-title"), "Approve publication request");
  assert.ok((await page.textContent("#release-preview")).includes(digest));
  await page.click("#release-preview details.collapsible summary");
  assert.ok((await page.textContent("#release-preview")).includes(longUrl));
  assert.deepEqual(await sidewaysIn(page, "release-dialog"), []);
  // The digest wraps inside the column instead of running past it.
  const digestBox = await page.evaluate((want) => {
    const line = [...document.querySelectorAll("#release-preview p")].find((p) => p.textContent === want);
    const column = document.getElementById("release-preview").getBoundingClientRect();
    const box = line.getBoundingClientRect();
    return { inside: box.left >= column.left && box.right <= column.right, lines: Math.round(box.height / parseFloat(getComputedStyle(line).lineHeight)) };
  }, digest);
  assert.ok(digestBox.inside && digestBox.lines >= 2, JSON.stringify(digestBox));
  await screenshot(page, "release-dialog-390x844");

  // A blocked workflow's dialog, and the import issues it opens in its place.
  const flawed = [...generatedRows(2), { kind: "ipv4", value: `999.1.1.1${"9".repeat(120)}` }].map((row) => ({ ...row, source: "intake" }));
  const blocked = await team.prepared(workflowConfig("narrow-issues", "Narrow issues"), flawed);
  await team.decide("narrow-issues", blocked.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  await assertClean(page);
  await context.close();
  const issues = await workflowPage(server.adminToken, "Narrow issues");
  await issues.page.setViewportSize(NARROW);
  await issues.page.click("#release-button");
  await issues.page.waitForSelector("#release-dialog[open]");
  assert.ok((await issues.page.textContent("#release-preview")).includes("Publication blocked"));
  assert.deepEqual(await sidewaysIn(issues.page, "release-dialog"), []);
  await issues.page.click("#release-preview button:text('View issues')");
  await issues.page.waitForSelector("#issues-dialog[open]");
  assert.deepEqual(await sidewaysIn(issues.page, "issues-dialog"), []);
  await screenshot(issues.page, "issues-dialog-from-release-390x844");
  await assertClean(issues.page);
  await issues.context.close();
});
