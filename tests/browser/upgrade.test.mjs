// A page left open while its team server is upgraded. The team database is one an earlier build
// left (tests/fixtures/earlier-engine/9e9aa6e): its workflow was prepared, decided and published
// there, and this build reads the run's sources otherwise, so it answers a decision on that run
// with 409 `prepare_required`. The page was loaded before the upgrade: its first answer for the
// workflow is the one the earlier server gave (a current run whose publication checks passed).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { NARROW, assertClean, launchBrowser, memberPage, notice, screenshot, startServer } from "./support.mjs";
import { sourceRoot } from "./server.mjs";

const earlier = path.join(sourceRoot, "tests/fixtures/earlier-engine/9e9aa6e/server");
const tokens = JSON.parse(readFileSync(path.join(earlier, "tokens.json"), "utf8"));

let server;
let browser;
before(async () => {
  [server, browser] = await Promise.all([startServer({ database: path.join(earlier, "team.sqlite3") }), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// Until `upgraded()` is called, the workflow's detail is answered as the server answered it
// before the upgrade; after that, as this server gives it.
async function loadedBeforeUpgrade(page) {
  let upgraded = false;
  await page.context().route("**/api/workflows/wf", async (route) => {
    if (upgraded || route.request().method() !== "GET") return route.fallback();
    const response = await route.fetch();
    const detail = await response.json();
    detail.reanalysis_required = false;
    detail.gate = { ...detail.gate, passed: true, blockers: [] };
    await route.fulfill({ response, body: JSON.stringify(detail) });
  });
  return () => (upgraded = true);
}

test("a decision the upgraded server answers with prepare_required marks the page stale and keeps the draft", async () => {
  for (const viewport of [NARROW, { width: 1400, height: 900 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    let upgraded;
    const { context, page, sent } = await memberPage(browser, server, {
      token: tokens.reviewer,
      viewport,
      before: async (page) => (upgraded = await loadedBeforeUpgrade(page)),
      open: "Daily",
    });
    upgraded();
    assert.ok((await page.textContent("#review-status")).endsWith("Publication checks passed"));
    await page.check("#indicator-rows tr:nth-child(1) input[type=checkbox]");
    const reason = "Still seen in the capture";
    await page.fill("#decision-reason", reason);
    assert.ok(await page.isEnabled("#keep-button"));
    await page.click("#keep-button");
    await page.waitForSelector("#notice-reload:not([hidden])");
    assert.equal(
      await page.textContent("#notice-text"),
      "Prepare complete source snapshots again before reviewing or publishing: this engine reads the saved run's sources otherwise. Decisions whose evidence is unchanged carry over. Reload the current revision and inspect it before submitting again. Your draft is kept."
    );
    assert.equal(sent.to("/decisions").length, 1);
    assert.equal(await page.inputValue("#decision-reason"), reason);
    assert.equal(await page.textContent("#selection-summary"), "1 selected");
    for (const button of ["#keep-button", "#exclude-button", "#pending-button"]) {
      assert.ok(await page.isDisabled(button), button);
      assert.equal(
        await page.getAttribute(button, "title"),
        "This workflow changed. Reload the current revision and inspect it before making another change."
      );
    }
    // On a narrow screen the notice is at the top of the page, above the table.
    await page.locator("#notice").scrollIntoViewIfNeeded();
    await screenshot(page, `upgrade-prepare-required-${size}`);

    // The current revision says what the run needs; the draft and the selection stay.
    await page.click("#notice-reload");
    await notice(page, "Current revision loaded. Review changes before submitting your action again.");
    assert.ok((await page.textContent("#review-status")).endsWith("1 publication blockers"));
    assert.equal(
      await page.getAttribute("#keep-button", "title"),
      "Import a complete snapshot again to review against the current configuration and analysis."
    );
    assert.ok(await page.isDisabled("#keep-button"));
    assert.equal(await page.inputValue("#decision-reason"), reason);
    assert.equal(await page.textContent("#selection-summary"), "1 selected");
    await screenshot(page, `upgrade-reloaded-${size}`);
    await assertClean(page);
    await context.close();
  }
});
