// Around the client's dialogs, as keyboard and screen-reader users meet them: notices raised
// while a dialog is open, where the focus goes when one closes or when the focused control is
// disabled, drafts that a dialog keeps, and names that tell repeated controls apart. What
// assistive technology gets is read from the browser's accessibility tree, not the page.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import {
  DESKTOP,
  NARROW,
  assertClean,
  callApi,
  memberPage,
  notice,
  openWorkflow,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";
import { TeamWorkflows, generatedRows, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

// The page's accessibility tree, as the browser gives it to assistive technology: its nodes
// (with `ancestors`, the roles and names above each node, nearest first) and the node that
// has the focus.
async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const shown = nodes
    .filter((n) => !n.ignored)
    .map((n) => {
      const ancestors = [];
      for (let up = byId.get(n.parentId); up; up = byId.get(up.parentId)) {
        if (!up.ignored) ancestors.push({ role: up.role?.value, name: up.name?.value ?? "" });
      }
      const focused = n.properties?.some((p) => p.name === "focused" && p.value.value);
      return { role: n.role?.value, name: n.name?.value ?? "", ancestors, focused };
    });
  // The document itself counts as focused too: the focused control is the innermost one.
  return { nodes: shown, focused: shown.filter((n) => n.focused).at(-1) };
}

// Where the text `text` reaches assistive technology: the status regions and dialogs around
// each place it is exposed.
async function exposedAt(page, text) {
  const { nodes } = await accessibilityTree(page);
  return nodes
    .filter((n) => n.role === "StaticText" && n.name === text)
    .map((n) => ({
      status: n.ancestors.some((a) => a.role === "status"),
      dialog: (n.ancestors.find((a) => a.role === "dialog") || { name: null }).name,
    }));
}

// The focused control once the focus has settled off the page's body, as assistive technology
// names it.
async function focusedControl(page) {
  await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
  const { focused } = await accessibilityTree(page);
  return focused && { role: focused.role, name: focused.name };
}

const openFromMenu = async (page, id, dialog) => {
  await page.click("#workspace-menu summary");
  await page.click(id);
  await page.waitForSelector(`${dialog}[open]`);
};

// The dialog's notice line reads `text`, all of it on screen inside the dialog, and assistive
// technology finds it in that dialog's status line (and nowhere else).
async function assertDialogNotice(page, dialog, title, text) {
  await page.waitForFunction(
    ([id, want]) => document.getElementById(`${id}-notice`).textContent === want,
    [dialog, text]
  );
  const fits = await page.evaluate((id) => {
    const line = document.getElementById(`${id}-notice`).getBoundingClientRect();
    const box = document.getElementById(id).getBoundingClientRect();
    const element = document.getElementById(`${id}-notice`);
    return (
      line.height > 0 &&
      line.top >= box.top &&
      line.bottom <= box.bottom &&
      line.bottom <= window.innerHeight &&
      element.scrollWidth <= element.clientWidth
    );
  }, dialog);
  assert.ok(fits, `the notice of ${dialog} is not wholly on screen`);
  assert.deepEqual(await exposedAt(page, text), [{ status: true, dialog: title }]);
}

test("notices raised in the members and agents dialogs are shown there; closing returns the focus", async () => {
  const { context, page } = await memberPage(browser, server, { clipboard: true });
  await openFromMenu(page, "#members-button", "#members-dialog");
  await page.fill("#member-name", "Noor Notice");
  await page.click("#member-submit");
  await page.waitForSelector("#new-token-box:not([hidden])");

  // Escape is refused while the token shows; copying it says so in the dialog too.
  await page.keyboard.press("Escape");
  assert.ok(await page.isVisible("#members-dialog"));
  const refusal = "Save the one-time token and choose “I have saved it” before closing.";
  await assertDialogNotice(page, "members-dialog", "Team members", refusal);
  assert.equal(await page.isVisible("#notice"), false);
  // Escape again and again (the browser lets a page refuse only the first of several): the
  // dialog stays, and the refusal is said once more.
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await assertDialogNotice(page, "members-dialog", "Team members", refusal);
  assert.ok(await page.evaluate(() => document.getElementById("members-dialog").open));
  await screenshot(page, "members-dialog-notice-1366x768");
  await page.click("#copy-member-token");
  const copied = "Member token copied. Store it securely before dismissing it.";
  await assertDialogNotice(page, "members-dialog", "Team members", copied);
  await page.setViewportSize(NARROW);
  await assertDialogNotice(page, "members-dialog", "Team members", copied);
  await screenshot(page, "members-dialog-notice-390x844");
  await page.setViewportSize(DESKTOP);

  // "I have saved it" hides itself with the token: the focus moves on in the dialog. Closing
  // the dialog clears its notice and returns the focus to the menu that opened it.
  await page.click("#dismiss-member-token");
  assert.deepEqual(await focusedControl(page), { role: "searchbox", name: "Find a member" });
  await page.keyboard.press("Escape");
  await page.waitForSelector("#members-dialog:not([open])", { state: "attached" });
  assert.deepEqual(await focusedControl(page), { role: "DisclosureTriangle", name: "Account & tools" });
  await screenshot(page, "focus-after-members-dialog-1366x768");
  assert.equal(await page.textContent("#members-dialog-notice"), "");
  assert.equal(await page.isVisible("#notice"), false);

  // The agents dialog's refusal while a service token shows, by the close button.
  await openFromMenu(page, "#agents-button", "#agents-dialog");
  await page.click("#agent-add");
  await page.fill("#agent-name", "Notice bot");
  await page.selectOption("#agent-kind", "external");
  await page.click("#agent-continue");
  await page.click("#agent-save");
  await page.waitForSelector("#agent-token-box:not([hidden])");
  await page.click("#agents-close");
  const agentRefusal = "Save the service token and choose “I have saved it” before closing.";
  await assertDialogNotice(page, "agents-dialog", "Team agents", agentRefusal);
  await page.click("#dismiss-agent-token");
  await page.click("#agents-close");
  await page.waitForSelector("#agents-dialog:not([open])", { state: "attached" });
  assert.deepEqual(await focusedControl(page), { role: "DisclosureTriangle", name: "Account & tools" });

  // An agent half typed is there again after Escape, but for its provider key; "Cancel edit"
  // drops it.
  await openFromMenu(page, "#agents-button", "#agents-dialog");
  await page.click("#agent-add");
  await page.fill("#agent-name", "Half typed");
  await page.fill("#agent-key", "provider-key-typed");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#agents-dialog:not([open])", { state: "attached" });
  await openFromMenu(page, "#agents-button", "#agents-dialog");
  assert.ok(await page.isVisible("#agent-form"));
  assert.deepEqual([await page.inputValue("#agent-name"), await page.inputValue("#agent-key")], ["Half typed", ""]);
  await page.click("#agent-cancel");
  assert.equal(await page.isVisible("#agent-form"), false);
  assert.notEqual(await page.evaluate(() => document.activeElement.tagName), "BODY");
  await page.keyboard.press("Escape");

  // The API help, closed by its button and by Escape.
  for (const close of [() => page.click("#api-help-dialog [data-close]"), () => page.keyboard.press("Escape")]) {
    await openFromMenu(page, "#api-help-button", "#api-help-dialog");
    await close();
    await page.waitForSelector("#api-help-dialog:not([open])", { state: "attached" });
    assert.deepEqual(await focusedControl(page), { role: "DisclosureTriangle", name: "Account & tools" });
  }

  // Outside dialogs the notice bar is as it was.
  await page.click("#admin-center-button");
  await page.click("#admin-dialog button:text('Open audit')");
  const outside = "Select a workflow to inspect its audit log.";
  await notice(page, outside);
  assert.deepEqual(await exposedAt(page, outside), [{ status: true, dialog: null }]);
  await assertClean(page);
  await context.close();
});

test("after publishing and after Escape disables a focused Keep, the focus is on a named control", async () => {
  const team = new TeamWorkflows(server);
  const rows = generatedRows(6).map((row) => ({ ...row, source: "intake" }));
  const ready = await team.prepared(workflowConfig("focus-ready", "Ready to publish"), rows);
  await team.decide("focus-ready", ready.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  await team.prepared(workflowConfig("focus-pending", "Pending review"), rows);
  const { context, page, sent } = await memberPage(browser, server, { open: "Ready to publish" });

  // The note typed before an Escape is there again when the dialog reopens.
  await page.click("#release-button");
  await page.waitForSelector("#release-dialog[open]");
  await page.fill("#release-note", "Ticket SEC-7");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#release-dialog:not([open])", { state: "attached" });
  await page.click("#release-button");
  await page.waitForSelector("#release-dialog[open]");
  assert.equal(await page.inputValue("#release-note"), "Ticket SEC-7");
  assert.equal(await page.textContent("#publish-button"), "Publish release");
  await page.click("#publish-button");
  await notice(page, "Release approved and published. The workflow's feeds now serve this reviewed snapshot.");
  assert.deepEqual(await focusedControl(page), { role: "button", name: "Review release" });
  assert.equal(sent.to("/publish").at(-1).note, "Ticket SEC-7");

  // Escape clears the selection and the focused row: the decision bar's Keep and the
  // inspector's are then disabled or gone.
  await openWorkflow(page, "Pending review");
  await page.locator("#indicator-rows tr").first().locator("input[type=checkbox]").check();
  await page.fill("#decision-reason", "Seen in the proxy log");
  await page.focus("#keep-button");
  await page.keyboard.press("Escape");
  assert.ok(await page.isDisabled("#keep-button"));
  assert.deepEqual(await focusedControl(page), { role: "DisclosureTriangle", name: "More actions" });

  const first = page.locator("#indicator-rows tr").first();
  const value = await first.locator(".value-button").textContent();
  await first.locator(".value-button").click();
  await page.focus('[data-inspector-decision="keep"]');
  await page.keyboard.press("Escape");
  assert.equal(await page.locator('[data-inspector-decision="keep"]').count(), 0);
  assert.deepEqual(await focusedControl(page), { role: "button", name: value });
  await assertClean(page);
  await context.close();
});

test("Escape keeps the typed configuration and the pasted snapshot as the dialogs' drafts", async () => {
  const team = new TeamWorkflows(server);
  await team.create(workflowConfig("draft-case", "Draft case"));
  await team.create(workflowConfig("other-case", "Other case"));
  const { context, page, sent } = await memberPage(browser, server, { open: "Draft case" });

  // A new workflow's form: kept through Escape, dropped by Cancel.
  await page.click("#new-workflow-button");
  await page.fill("#config-name", "Typed before Escape");
  await page.fill("#config-ttl", "12");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#config-dialog:not([open])", { state: "attached" });
  await page.click("#new-workflow-button");
  assert.deepEqual(
    [await page.inputValue("#config-name"), await page.inputValue("#config-id"), await page.inputValue("#config-ttl")],
    ["Typed before Escape", "typed-before-escape", "12"]
  );
  // The id still follows the name, as it did before Escape.
  await page.fill("#config-name", "Typed again");
  assert.equal(await page.inputValue("#config-id"), "typed-again");
  await page.click("#config-dialog button:text('Cancel')");
  await page.click("#new-workflow-button");
  assert.deepEqual([await page.inputValue("#config-name"), await page.inputValue("#config-ttl")], ["", "30"]);
  await page.keyboard.press("Escape");

  // The shown workflow's configuration, a source added and the JSON edited: kept, and saved
  // from the draft.
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="configuration"]');
  await page.click("#edit-config");
  await page.fill("#config-ttl", "45");
  await page.click("#add-source");
  await page.locator("#config-source-rows .source-row").nth(1).locator('[data-field="id"]').fill("edr");
  const { nodes } = await accessibilityTree(page);
  const removes = nodes.filter((n) => n.role === "button" && n.name.startsWith("Remove")).map((n) => n.name);
  assert.deepEqual(removes, ["Remove source intake", "Remove source edr"]);
  await page.keyboard.press("Escape");
  await page.click("#edit-config");
  assert.equal(await page.inputValue("#config-ttl"), "45");
  const added = page.locator("#config-source-rows .source-row").nth(1).locator('[data-field="id"]');
  assert.equal(await added.inputValue(), "edr");
  await page.click("#save-config");
  await notice(page, "Configuration saved. Import a complete snapshot to review against the new policy.");
  const saved = sent.to("/api/workflows/draft-case").at(-1);
  assert.equal(saved.config.policy.ttl_days, 45);
  assert.deepEqual(saved.config.sources.map((s) => s.id), ["intake", "edr"]);
  await page.click("#edit-config");
  assert.equal(await page.locator("#config-source-rows .source-row").count(), 2);
  await page.fill("#config-ttl", "60");
  await page.keyboard.press("Escape");

  // The snapshot pasted for each source: kept through Escape, gone once another workflow is
  // selected; prepared from the draft after a reopening.
  const pasted = "indicator,type\nbad.example,domain\n";
  const paste = async (n, text) => {
    const source = page.locator("#import-sources .import-source").nth(n);
    if (!(await source.locator("details").getAttribute("open"))) await source.locator("summary").click();
    await source.locator("textarea").fill(text);
  };
  await page.click("#import-button");
  await paste(0, pasted);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#import-dialog:not([open])", { state: "attached" });
  await page.click("#import-button");
  const first = page.locator("#import-sources .import-source").nth(0);
  assert.equal(await first.locator("textarea").inputValue(), pasted);
  assert.equal(await first.locator(".file-line").textContent(), "Using pasted contents");
  await page.keyboard.press("Escape");

  await openWorkflow(page, "Other case");
  await openWorkflow(page, "Draft case");
  await page.click("#import-button");
  assert.equal(await first.locator("textarea").inputValue(), "");
  await page.keyboard.press("Escape");
  await page.click("#more-views-label");
  await page.click('.more-views [data-view="configuration"]');
  await page.keyboard.press("Escape");
  await page.click("#edit-config");
  assert.equal(await page.inputValue("#config-ttl"), "45");
  await page.keyboard.press("Escape");

  await page.click("#import-button");
  await paste(0, pasted);
  await paste(1, "indicator,type\n203.0.113.9,ipv4\n");
  await page.keyboard.press("Escape");
  await page.click("#import-button");
  await page.click("#prepare-button");
  await notice(page, "Snapshot prepared: 2 new, 0 with changed evidence. Review pending entries and publication checks.");
  assert.deepEqual(
    sent.to("/prepare").at(-1).inputs.map((input) => input.content),
    [pasted, "indicator,type\n203.0.113.9,ipv4\n"]
  );
  await page.click("#import-button");
  assert.equal(await first.locator("textarea").inputValue(), "");
  await page.keyboard.press("Escape");
  await assertClean(page);
  await context.close();
});

test("repeated controls have names that tell them apart, and the filter's match count is announced", async () => {
  const team = new TeamWorkflows(server);
  const rows = generatedRows(8).map((row) => ({ ...row, source: "intake" }));
  const detail = await team.prepared(workflowConfig("names-case", "Named controls"), rows);
  await team.decide("names-case", detail.run.review.indicators.map((item) => item.id), "keep", "Confirmed");
  for (const name of ["Ada Analyst", "Bo Reviewer"]) {
    assert.equal((await callApi(server, server.adminToken, "POST", "/api/users", { name, role: "reviewer" })).status, 200);
  }
  const { context, page } = await memberPage(browser, server, { open: "Named controls" });

  await page.fill("#indicator-search", "host-");
  await page.waitForFunction(() => document.getElementById("filter-status").textContent !== "");
  assert.equal(await page.textContent("#filter-status"), "2 of 8 indicators match.");
  assert.deepEqual(await exposedAt(page, "2 of 8 indicators match."), [{ status: true, dialog: null }]);
  await page.fill("#indicator-search", "no such indicator");
  await page.waitForFunction(() => document.getElementById("filter-status").textContent.startsWith("No "));
  assert.equal(await page.textContent("#filter-status"), "No indicators match these filters.");

  const names = async (role, prefix) =>
    (await accessibilityTree(page)).nodes.filter((n) => n.role === role && n.name.startsWith(prefix)).map((n) => n.name);
  await page.click('.view-tabs [data-view="graph"]');
  await page.waitForSelector("#graph-svg .graph-edge");
  const reviewed = await names("button", "Reviewed by");
  assert.equal(reviewed.length, 8);
  assert.equal(new Set(reviewed).size, 8);
  assert.ok(reviewed.includes(`Reviewed by: ${rows[0].value} → ${server.admin.name}`), reviewed.join("\n"));

  await openFromMenu(page, "#members-button", "#members-dialog");
  await page.waitForSelector("#member-list tr:has-text('Bo Reviewer')");
  // Every member's row has its Revoke (the other tests' members too); the others a reset.
  const revoke = await names("button", "Revoke");
  const reset = await names("button", "Reset token");
  assert.equal(new Set(revoke).size, revoke.length);
  assert.equal(new Set(reset).size, reset.length);
  for (const name of ["Ada Analyst", "Bo Reviewer"]) {
    assert.ok(revoke.includes(`Revoke ${name}`) && reset.includes(`Reset token for ${name}`), `${revoke} / ${reset}`);
  }
  assert.ok(revoke.includes(`Revoke ${server.admin.name}`));
  await assertClean(page);
  await context.close();
});
