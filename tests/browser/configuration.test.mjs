// The workflow configuration editor (form and JSON) and the reviewers' snapshot import.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import {
  NARROW,
  assertClean,
  callApi,
  memberPage,
  notice,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";
import { TeamWorkflows, csvSource, textSource, warningList, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const clientPage = (token, viewport) => memberPage(browser, server, { token, viewport });

const workflowWrites = (sent) => sent.filter((r) => r.path.startsWith("/api/workflows"));

const sourceRow = (page, n) => page.locator("#config-source-rows .source-row").nth(n);

test("an administrator creates a workflow from the form and edits it through JSON", async () => {
  const { context, page, sent } = await clientPage(server.adminToken);
  await page.waitForSelector("#welcome:not([hidden])");
  await page.click("#welcome-create");
  await page.waitForSelector("#config-dialog[open]");
  assert.equal(await page.evaluate(() => document.activeElement.id), "config-name");
  assert.equal(await page.textContent("#config-dialog-title"), "Create workflow");

  // The id follows the name until it is typed into by hand.
  await page.fill("#config-name", "Phishing Q3 / Retail");
  assert.equal(await page.inputValue("#config-id"), "phishing-q3-retail");
  await page.fill("#config-id", "phish-retail");
  await page.fill("#config-name", "Phishing Q3 (retail)");
  assert.equal(await page.inputValue("#config-id"), "phish-retail");
  await page.fill("#config-client", "acme");

  // A second source: first under the same id (refused before any request), then a text source.
  await page.click("#add-source");
  const second = sourceRow(page, 1);
  await second.locator('[data-field="id"]').fill("intake");
  await page.click("#save-config");
  assert.equal(await page.textContent("#config-error"), "Each source needs a unique ID.");
  assert.deepEqual(workflowWrites(sent), []);
  await second.locator('[data-field="id"]').fill("analyst-notes");
  await second.locator('[data-field="format"]').selectOption("text");
  assert.equal(await second.locator('[data-field="value_field"]').isVisible(), false);
  // A third source with a fixed type shows the type choice instead of the type column; removed,
  // it is not saved.
  await page.click("#add-source");
  const third = sourceRow(page, 2);
  await third.locator('[data-field="supplied"]').selectOption("fixed");
  const shown = (field) => third.locator(`[data-field="${field}"]`).isVisible();
  assert.deepEqual([await shown("value_field"), await shown("type_field"), await shown("fixed_kind")], [true, false, true]);
  await third.locator("button:text('Remove')").click();
  assert.equal(await page.locator("#config-source-rows .source-row").count(), 2);
  await screenshot(page, "config-dialog-1366x768");
  await page.click("#save-config");
  await notice(page, "Workflow created. Import the first complete snapshot to begin review.");
  const created = sent.to("/api/workflows")[0].config;
  assert.equal(created.id, "phish-retail");
  assert.equal(created.name, "Phishing Q3 (retail)");
  assert.equal(created.policy.client_id, "acme");
  assert.deepEqual(created.sources[1], { id: "analyst-notes", format: "text", complete_snapshot: true, mapping: null });
  assert.equal(await page.textContent("#workflow-meta"), "acme / phish-retail  ·  Revision 1");
  assert.ok(await page.isVisible("#no-run"));

  // Editing: extra profile members put in through JSON survive a save from the form.
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="configuration"]');
  assert.equal(await page.textContent("#config-summary dd:nth-of-type(4)"), "30 days");
  await page.click("#edit-config");
  await page.waitForSelector("#config-dialog[open]");
  assert.equal(await page.textContent("#config-dialog-title"), "Edit workflow configuration");
  assert.ok(await page.getAttribute("#config-id", "readonly") !== null);
  assert.equal(await page.textContent("#config-edit-note"), "Based on revision 1. Import a new snapshot after saving.");
  await page.click("#config-dialog summary:text('JSON configuration and local warning lists')");
  const json = JSON.parse(await page.inputValue("#config-advanced"));
  const warningLists = [warningList("allow", ["example.org"])];
  const columns = [{ field: "value", heading: "ioc" }];
  json.profile.warning_lists = warningLists;
  json.profile.export.columns = columns;
  await page.fill("#config-advanced", JSON.stringify(json, null, 2));
  await page.click("#save-config");
  assert.equal(
    await page.textContent("#config-error"),
    "Apply the edited JSON before saving, or update JSON from the form to discard those JSON edits."
  );
  await page.fill("#config-advanced", JSON.stringify({ ...json, id: "another" }));
  await page.click("#apply-config-json");
  assert.equal(await page.textContent("#config-error"), "Keep the existing workflow ID when editing configuration.");
  await page.fill("#config-advanced", "{ not json");
  await page.click("#apply-config-json");
  assert.notEqual(await page.textContent("#config-error"), "");
  await page.fill("#config-advanced", JSON.stringify(json, null, 2));
  await page.click("#apply-config-json");
  await page.fill("#config-ttl", "45");
  await page.uncheck("#config-keep-reason");
  await page.click("#save-config");
  await notice(page, "Configuration saved. Import a complete snapshot to review against the new policy.");
  const put = sent.to("/api/workflows/phish-retail")[0];
  assert.equal(put.expected_revision, 1);
  assert.deepEqual(put.config.profile.warning_lists, warningLists);
  assert.deepEqual(put.config.profile.export.columns, columns);
  assert.equal(put.config.policy.ttl_days, 45);
  assert.equal(put.config.policy.require_reason_for_kept, false);
  assert.equal(put.config.policy.require_separate_publisher, true);
  assert.ok(await page.isVisible("#configuration-view"));
  assert.equal(await page.textContent("#config-summary dd:nth-of-type(4)"), "45 days");
  assert.equal(await page.textContent("#config-summary dd:nth-of-type(11)"), "1 configured");

  await page.setViewportSize(NARROW);
  await page.click("#edit-config");
  await page.waitForSelector("#config-dialog[open]");
  await screenshot(page, "config-dialog-390x844");
  await page.keyboard.press("Escape");
  await assertClean(page);
  await context.close();
});

test("a reviewer imports two complete snapshots; sizes and encodings are checked in the browser", async () => {
  await new TeamWorkflows(server).create(
    workflowConfig("intake-case", "Intake case", { sources: [csvSource("intake"), textSource("notes")] })
  );
  const reviewer = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Rhea Reviewer", role: "reviewer" });
  assert.equal(reviewer.status, 200);
  const { context, page, sent } = await clientPage(reviewer.json.token);
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Intake case");
  assert.ok(await page.isVisible("#no-run"));
  await page.click("#first-import-button");
  await page.waitForSelector("#import-dialog[open]");
  assert.equal(await page.textContent("#import-revision"), "Based on revision 1");
  const sections = page.locator("#import-sources .import-source");
  assert.equal(await sections.count(), 2);
  const intake = sections.nth(0);
  const notes = sections.nth(1);
  assert.equal(
    await intake.locator(".help").textContent(),
    "Value: indicator · Type: type · Header row required"
  );
  assert.equal(await notes.locator(".help").textContent(), "Extract supported indicators from all text.");

  await page.click("#import-form button[type=submit]");
  assert.equal(await page.textContent("#import-error"), "Supply every configured source, or confirm it is empty: intake, notes.");

  // Not UTF-8, then two sources of 10.5 MiB each: refused before anything is sent.
  await intake.locator("input[type=file]").setInputFiles({
    name: "latin1.csv",
    mimeType: "text/csv",
    buffer: Buffer.from([0x69, 0x6e, 0x64, 0xe9, 0x0a]),
  });
  await page.waitForFunction(() => document.getElementById("import-error").textContent !== "");
  assert.ok((await page.textContent("#import-error")).startsWith("Could not read latin1.csv as UTF-8. "));
  assert.equal(await intake.locator(".file-line").textContent(), "No file selected");
  // The large files are made in the page: sending them through the driver takes far longer.
  await page.evaluate(() => {
    const inputs = document.querySelectorAll("#import-sources input[type=file]");
    const content = "a".repeat(10.5 * 1024 * 1024);
    for (const [input, name] of [
      [inputs[0], "big.csv"],
      [inputs[1], "big.txt"],
    ]) {
      const files = new DataTransfer();
      files.items.add(new File([content], name, { type: "text/plain" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }
  });
  await page.waitForFunction(() => document.querySelectorAll("#import-sources .file-line")[1].textContent.startsWith("big.txt"));
  assert.equal(await intake.locator(".file-line").textContent(), "big.csv · 11,010,048 bytes");
  await page.click("#import-form button[type=submit]");
  assert.equal(await page.textContent("#import-error"), "Combined source contents exceed 20 MiB.");
  assert.deepEqual(workflowWrites(sent), []);

  const first = "indicator,type,note\nbad.example,domain,\n203.0.113.7,ipv4,\nphish.example,domain,\n";
  await intake.locator("input[type=file]").setInputFiles({ name: "intake.csv", mimeType: "text/csv", buffer: Buffer.from(first) });
  await page.waitForFunction(() => document.querySelector("#import-sources .file-line").textContent.startsWith("intake.csv"));
  await notes.locator("summary").click();
  await notes.locator("textarea").fill("c2.example\n");
  assert.equal(await notes.locator(".file-line").textContent(), "Using pasted contents");
  await page.click("#import-form button[type=submit]");
  await notice(page, "Snapshot prepared: 4 new, 0 with changed evidence. Review pending entries and publication checks.");
  assert.equal(await page.isVisible("#import-dialog"), false);
  assert.equal(await page.textContent("#table-summary"), "1–4 of 4 matching");
  assert.deepEqual(sent.to("/prepare")[0], {
    expected_revision: 1,
    inputs: [
      { name: "intake", content: first, format: "csv" },
      { name: "notes", content: "c2.example\n", format: "text" },
    ],
  });

  // The second snapshot: one row's evidence changed, one new row, the notes confirmed empty.
  await page.click("#import-button");
  await page.waitForSelector("#import-dialog[open]");
  assert.equal(await page.textContent("#import-revision"), "Based on revision 2");
  const second = "indicator,type,note\nbad.example,domain,\n203.0.113.7,ipv4,seen again\nfresh.example,domain,\n";
  await intake.locator("input[type=file]").setInputFiles({ name: "intake.csv", mimeType: "text/csv", buffer: Buffer.from(second) });
  await page.waitForFunction(() => document.querySelector("#import-sources .file-line").textContent.startsWith("intake.csv"));
  await notes.locator("input[type=checkbox]").check();
  assert.equal(await notes.locator(".file-line").textContent(), "Intentionally empty complete snapshot");
  await page.click("#import-form button[type=submit]");
  await notice(page, "Snapshot prepared: 1 new, 1 with changed evidence. Review pending entries and publication checks.");
  const again = sent.to("/prepare")[1];
  assert.equal(again.expected_revision, 2);
  assert.deepEqual(again.inputs[1], { name: "notes", content: "", format: "text" });
  await page.selectOption("#change-filter", "evidence_changed");
  assert.equal(await page.textContent("#indicator-rows tr:first-child .value-button"), "203.0.113.7");

  // Reviewers read the configuration but cannot edit it.
  await page.selectOption("#change-filter", "");
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="configuration"]');
  assert.ok(await page.isDisabled("#edit-config"));
  await assertClean(page);
  await context.close();
});

test("sources confirmed empty: mapped CSV sends its header row, JSON an empty array, and the snapshot prepares", async () => {
  const fixed = { id: "blocklist", format: "csv", complete_snapshot: true, mapping: { value_field: "host", type_field: null, fixed_kind: "domain" } };
  const records = { id: "edr", format: "json", complete_snapshot: true, mapping: { value_field: "ioc", type_field: "kind", fixed_kind: null } };
  const team = new TeamWorkflows(server);
  await team.create(workflowConfig("empty-feeds", "Empty feeds", { sources: [csvSource("intake"), fixed, textSource("notes"), records] }));
  const { context, page, sent } = await clientPage(server.adminToken);
  await page.locator(".workflow-item", { hasText: "Empty feeds" }).click();
  await page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Empty feeds");
  await page.click("#first-import-button");
  await page.waitForSelector("#import-dialog[open]");
  const sections = page.locator("#import-sources .import-source");
  for (let n = 0; n < 4; n += 1) await sections.nth(n).locator("input[type=checkbox]").check();
  assert.equal(await sections.nth(0).locator(".file-line").textContent(), "Intentionally empty complete snapshot");
  await page.click("#import-form button[type=submit]");
  await notice(page, "Snapshot prepared: 0 new, 0 with changed evidence. Review pending entries and publication checks.");
  assert.equal(await page.textContent("#import-error"), "");
  assert.deepEqual(sent.to("/prepare")[0].inputs, [
    { name: "intake", content: "indicator,type\n", format: "csv" },
    { name: "blocklist", content: "host\n", format: "csv" },
    { name: "notes", content: "", format: "text" },
    { name: "edr", content: "[]", format: "json" },
  ]);
  const detail = await team.detail("empty-feeds");
  assert.deepEqual([detail.run.review.indicators.length, detail.run.review.issues.length], [0, 0]);
  await assertClean(page);
  await context.close();
});
