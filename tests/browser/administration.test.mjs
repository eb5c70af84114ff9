// Members, agents, the admin center and the API help of the browser client.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import {
  DESKTOP,
  NARROW,
  assertClean,
  callApi,
  memberPage,
  notice,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const TOKEN_FORM = /^tlpt_[0-9a-f]{96}$/u;

async function openFromMenu(page, id) {
  await page.click("#workspace-menu summary");
  await page.click(id);
}

async function confirm(page, label) {
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-submit"), label);
  await page.click("#confirm-submit");
  await page.waitForSelector("#confirm-dialog:not([open])", { state: "attached" });
}

async function memberByName(name) {
  const list = await callApi(server, server.adminToken, "GET", "/api/users");
  return list.json.users.find((user) => user.name === name);
}

test("members: markup in a name is text; create, role, reset and revoke; the one-time token box holds", async () => {
  const { context, page } = await memberPage(browser, server, { clipboard: true, fallback: false });
  await openFromMenu(page, "#members-button");
  await page.waitForSelector("#members-dialog[open]");
  assert.equal(
    await page.textContent("#role-description"),
    "Import snapshots, review indicators, and submit releases for Publisher or Administrator approval."
  );

  const hostile = "<img src=x onerror=alert(1)>";
  await page.fill("#member-name", hostile);
  await page.click("#member-submit");
  await page.waitForSelector("#new-token-box:not([hidden])");
  const firstToken = await page.inputValue("#new-member-token");
  assert.match(firstToken, TOKEN_FORM);
  assert.equal(await page.evaluate(() => document.activeElement.id), "new-member-token");
  assert.equal(await page.inputValue("#member-name"), "");
  const cell = page.locator("#member-list td.member-name", { hasText: hostile });
  assert.equal(await cell.textContent(), hostile);
  assert.equal(await page.locator("#member-list img").count(), 0);

  // While the token shows, neither another member nor closing is allowed.
  await page.fill("#member-name", "Second person");
  await page.click("#member-submit");
  assert.equal(
    await page.textContent("#member-error"),
    "Save or dismiss the current one-time token before creating another member."
  );
  assert.equal((await memberByName("Second person")) ?? null, null);
  await page.keyboard.press("Escape");
  assert.ok(await page.isVisible("#members-dialog"));
  assert.equal(
    await page.textContent("#members-dialog-notice"),
    "Save the one-time token and choose “I have saved it” before closing."
  );
  await page.click("#members-dialog [data-close]");
  assert.ok(await page.isVisible("#members-dialog"));
  await page.click("#copy-member-token");
  await notice(page, "Member token copied. Store it securely before dismissing it.", "members-dialog");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), firstToken);
  await page.click("#dismiss-member-token");
  assert.equal(await page.isVisible("#new-token-box"), false);

  // The new member's token works; a role change asks first and is not styled as danger.
  const member = await memberByName(hostile);
  assert.equal(member.role, "reviewer");
  assert.equal((await callApi(server, firstToken, "GET", "/api/me")).status, 200);
  await page.selectOption(`#member-list select[aria-label="Role for ${hostile}"]`, "publisher");
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-message"), `Change ${hostile} to Publisher?`);
  assert.equal(await page.getAttribute("#confirm-submit", "class"), "primary");
  await confirm(page, "Change role");
  await page.waitForFunction(
    (name) =>
      [...document.querySelectorAll("#member-list select")].some(
        (s) => s.getAttribute("aria-label") === `Role for ${name}` && s.value === "publisher"
      ),
    hostile
  );
  assert.equal((await memberByName(hostile)).role, "publisher");

  // Resetting replaces the token: the old one stops working.
  const row = page.locator("#member-list tr", { hasText: hostile });
  await row.locator("button", { hasText: "Reset token" }).click();
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(
    await page.textContent("#confirm-message"),
    `Replace ${hostile}’s token? Their existing identity and review history will be preserved.`
  );
  await confirm(page, "Reset token");
  await page.waitForSelector("#new-token-box:not([hidden])");
  const secondToken = await page.inputValue("#new-member-token");
  assert.match(secondToken, TOKEN_FORM);
  assert.notEqual(secondToken, firstToken);
  assert.equal((await callApi(server, firstToken, "GET", "/api/me")).status, 401);
  assert.equal((await callApi(server, secondToken, "GET", "/api/me")).status, 200);
  await row.locator("button", { hasText: "Reset token" }).click();
  assert.equal(await page.textContent("#member-error"), "Save or dismiss the current token first.");
  await page.click("#dismiss-member-token");

  // The administrator's own row offers no role change or reset, and its Revoke is disabled.
  const own = page.locator("#member-list tr", { hasText: `${server.admin.name} (you)` });
  assert.equal(await own.locator("select").count(), 0);
  assert.equal(await own.locator("button", { hasText: "Reset token" }).count(), 0);
  const ownRevoke = own.locator("button", { hasText: "Revoke" });
  assert.ok(await ownRevoke.isDisabled());
  assert.equal(await ownRevoke.getAttribute("title"), "Use another administrator to revoke your current account.");
  await page.setViewportSize(DESKTOP);
  await screenshot(page, "members-dialog-1366x768");

  // Revoking asks with a danger button, and the row then shows when.
  await row.locator("button", { hasText: "Revoke" }).click();
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.getAttribute("#confirm-submit", "class"), "danger");
  await confirm(page, "Revoke access");
  await notice(page, `Access revoked for ${hostile}.`, "members-dialog");
  const revoked = await memberByName(hostile);
  assert.ok(revoked.revoked_at);
  assert.equal(
    await row.locator("td.member-access").textContent(),
    `Revoked ${revoked.revoked_at.slice(0, 10)}`
  );
  assert.equal((await callApi(server, secondToken, "GET", "/api/me")).status, 401);

  // The search keeps rows whose name, role or kind hold the text.
  await page.fill("#member-search", "ADMIN");
  assert.equal(await page.locator("#member-list tr").count(), 1);
  await page.fill("#member-search", "");
  await page.setViewportSize(NARROW);
  await screenshot(page, "members-dialog-390x844");
  assert.deepEqual(page.dialogs, []);
  await assertClean(page);
  await context.close();
});

test("members: the server's last-administrator refusal shows in the dialog", async () => {
  // The refusal, as the real server words it, for the one administrator revoking itself.
  const refusal = await callApi(server, server.adminToken, "DELETE", `/api/users/${server.admin.id}`);
  assert.equal(refusal.status, 409);
  assert.equal(refusal.json.error.code, "last_admin");
  const other = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Ada Admin", role: "admin" });
  assert.equal(other.status, 200);

  // The page offers no way to revoke oneself, so the other administrator's revocation is
  // answered with that refusal, as a server that lost an administrator meanwhile would.
  const before = (page) =>
    page.route(`**/api/users/${other.json.user.id}`, (route) =>
      route.request().method() === "DELETE"
        ? route.fulfill({ status: 409, contentType: "application/json", body: refusal.text })
        : route.fallback()
    );
  const { context, page } = await memberPage(browser, server, { fallback: false, before });
  await openFromMenu(page, "#members-button");
  const row = page.locator("#member-list tr", { hasText: "Ada Admin" });
  await row.locator("button", { hasText: "Revoke" }).click();
  await confirm(page, "Revoke access");
  await page.waitForFunction(() => document.getElementById("member-error").textContent !== "");
  assert.equal(await page.textContent("#member-error"), refusal.json.error.message);
  assert.equal((await memberByName("Ada Admin")).revoked_at, null);
  await assertClean(page);
  await context.close();
});

test("members at 1280 by 800: every creation date stays on one line", async () => {
  for (const name of ["Quinn Alexandra Montgomery-Fairweather (threat intelligence, EMEA night shift)", "Li"]) {
    const made = await callApi(server, server.adminToken, "POST", "/api/users", { name, role: "reviewer" });
    assert.equal(made.status, 200, made.text);
  }
  const { context, page } = await memberPage(browser, server, { viewport: { width: 1280, height: 800 }, fallback: false });
  await openFromMenu(page, "#members-button");
  await page.waitForFunction(() => document.querySelectorAll("#member-list tr").length >= 3);
  const lines = await page.$$eval("#member-list td:nth-child(3)", (cells) =>
    cells.map((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      return { text: cell.textContent, lines: new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size };
    })
  );
  assert.ok(lines.length >= 3);
  for (const cell of lines) {
    assert.match(cell.text, /^\d{4}-\d{2}-\d{2}$/u);
    assert.equal(cell.lines, 1, cell.text);
  }
  await screenshot(page, "members-1280x800");
  await assertClean(page);
  await context.close();
});

// An agent as the server lists it to the administrator.
async function agentByName(name) {
  const list = await callApi(server, server.adminToken, "GET", "/api/agents");
  assert.equal(list.status, 200, list.text);
  return list.json.agents.find((agent) => agent.name === name);
}

// An external worker's claim with `token`: 200 (idle, no job) while the token works.
const claimWith = (token) => callApi(server, token, "POST", "/api/agent-jobs/claim", { client_claim_id: randomUUID() });

test("agents: a managed and an external agent are added, edited and disabled; the service token shows once", async () => {
  const { context, page } = await memberPage(browser, server, { fallback: false });
  await openFromMenu(page, "#agents-button");
  await page.waitForSelector("#agents-dialog[open]");
  await page.waitForFunction(() => document.getElementById("agent-list").textContent.startsWith("No agents yet"));

  // A managed agent on a local model.
  await page.click("#agent-add");
  assert.equal(await page.evaluate(() => document.activeElement.id), "agent-name");
  assert.equal(await page.textContent("#agent-step-label"), "Step 1 of 2 · Connection");
  await page.fill("#agent-name", "Case analyst");
  await page.fill("#agent-model", "llama3");
  await page.fill("#agent-endpoint", "http://models.example.com/v1");
  await page.click("#agent-continue");
  assert.equal(
    await page.textContent("#agent-form-error"),
    "Use HTTPS for a remote provider or HTTP for loopback, without credentials, a query, or a fragment in the URL."
  );
  await page.selectOption("#agent-preset", "local");
  assert.equal(await page.inputValue("#agent-endpoint"), "http://127.0.0.1:11434/v1");
  await page.click("#agent-continue");
  assert.equal(await page.textContent("#agent-step-label"), "Step 2 of 2 · Instructions");
  assert.equal(
    await page.textContent("#agent-save-summary"),
    "Case analyst will use llama3 at http://127.0.0.1:11434/v1. It receives the question, explicitly replied-to messages, and attached IOC evidence. Answers are suggestions; people still review and publish."
  );
  for (const [value, error] of [
    ["4097", "Maximum output tokens must be from 128 to 4,096."],
    ["127", "Maximum output tokens must be from 128 to 4,096."],
  ]) {
    await page.fill("#agent-max-tokens", value);
    await page.click("#agent-save");
    assert.equal(await page.textContent("#agent-form-error"), error);
  }
  await page.fill("#agent-max-tokens", "4096");
  await page.click("#agent-save");
  await page.waitForSelector("#agent-form", { state: "hidden" });
  assert.equal(
    await page.textContent("#agents-dialog-notice"),
    "Case analyst created. In Team chat, type @ and choose the agent, or select it from To, then ask your question."
  );
  const stored = await agentByName("Case analyst");
  assert.equal(stored.kind, "managed");
  assert.equal(stored.endpoint, "http://127.0.0.1:11434/v1");
  assert.equal(stored.model, "llama3");
  assert.equal(stored.max_output_tokens, 4096);
  assert.equal(stored.api_key_configured, false);
  const managed = page.locator(".agent-card", { hasText: "Case analyst" });
  assert.equal(await managed.locator(".mono-small").textContent(), "llama3 · http://127.0.0.1:11434/v1");
  assert.ok((await managed.textContent()).includes("Provider key: not configured"));
  assert.ok((await managed.textContent()).includes("Available"));

  // Editing keeps the kind and the stored settings, and an agent can be made unavailable.
  await managed.locator("button", { hasText: "Edit" }).click();
  assert.equal(await page.textContent("#agent-form-title"), "Edit Case analyst");
  assert.equal(await page.isDisabled("#agent-kind"), true);
  assert.equal(await page.inputValue("#agent-model"), "llama3");
  await page.fill("#agent-description", "Explains evidence for the night shift");
  await page.click("#agent-continue");
  assert.equal(await page.inputValue("#agent-max-tokens"), "4096");
  await page.uncheck("#agent-enabled");
  await page.click("#agent-save");
  await page.waitForSelector("#agent-form", { state: "hidden" });
  assert.equal(
    await page.textContent("#agents-dialog-notice"),
    "Case analyst updated. In Team chat, type @ and choose the agent, or select it from To, then ask your question."
  );
  const edited = await agentByName("Case analyst");
  assert.equal(edited.description, "Explains evidence for the night shift");
  assert.equal(edited.enabled, false);
  assert.equal(edited.config_revision, stored.config_revision + 1);
  assert.ok((await managed.textContent()).includes("Disabled"));
  assert.equal(await managed.locator("button", { hasText: "Ask in chat" }).count(), 0);

  // An external agent: its token is shown once, works at the server and holds the dialog open.
  await page.click("#agent-add");
  await page.fill("#agent-name", "SOC bot");
  await page.selectOption("#agent-kind", "external");
  assert.equal(await page.isVisible("#agent-managed-fields"), false);
  assert.ok(await page.isVisible("#agent-external-note"));
  await page.click("#agent-continue");
  await page.click("#agent-save");
  await page.waitForSelector("#agent-token-box:not([hidden])");
  const serviceToken = await page.inputValue("#agent-token");
  assert.match(serviceToken, TOKEN_FORM);
  assert.equal((await claimWith(serviceToken)).status, 200);
  const external = page.locator(".agent-card", { hasText: "SOC bot" });
  assert.ok((await external.textContent()).includes("Your service claims assigned requests and replies under this name."));
  await external.locator("button", { hasText: "Reset service token" }).click();
  assert.equal(
    await page.textContent("#agent-list-error"),
    "Save the token currently shown before resetting another service token."
  );
  await page.keyboard.press("Escape");
  assert.ok(await page.isVisible("#agents-dialog"));
  assert.equal(
    await page.textContent("#agents-dialog-notice"),
    "Save the service token and choose “I have saved it” before closing."
  );
  await screenshot(page, "agents-dialog-1366x768");
  await page.setViewportSize(NARROW);
  await screenshot(page, "agents-dialog-390x844");
  await page.setViewportSize(DESKTOP);
  await page.click("#dismiss-agent-token");
  assert.equal(await page.isVisible("#agent-token-box"), false);
  assert.equal(await page.inputValue("#agent-token"), "");

  // A reset replaces the service token after a danger confirmation: the old one stops working.
  await external.locator("button", { hasText: "Reset service token" }).click();
  await confirm(page, "Reset token");
  await page.waitForSelector("#agent-token-box:not([hidden])");
  const replacement = await page.inputValue("#agent-token");
  assert.match(replacement, TOKEN_FORM);
  assert.notEqual(replacement, serviceToken);
  assert.equal((await claimWith(serviceToken)).status, 401);
  assert.equal((await claimWith(replacement)).status, 200);
  await page.click("#dismiss-agent-token");

  // An agent another administrator adds reaches the open list through the synchronisation,
  // which sees the agent catalogue's revision change.
  const added = await callApi(server, server.adminToken, "POST", "/api/agents", { name: "Night relay", kind: "external" });
  assert.equal(added.status, 200, added.text);
  await page.waitForSelector('#agent-list .agent-card:has-text("Night relay")', { timeout: 10000 });

  // "Ask in chat" leaves the dialog for the chosen agent.
  await external.locator("button", { hasText: "Ask in chat" }).click();
  assert.equal(await page.isVisible("#agents-dialog"), false);
  await openFromMenu(page, "#agents-button");
  await page.waitForSelector("#agents-dialog[open]");
  await page.click("#agents-close");
  assert.equal(await page.isVisible("#agents-dialog"), false);
  await assertClean(page);
  await context.close();
});

test("admin center counts and API help: base URL, example and the contract download", async () => {
  const { context, page } = await memberPage(browser, server, { fallback: false });
  await page.click("#admin-center-button");
  await page.waitForSelector("#admin-dialog[open]");
  const users = (await callApi(server, server.adminToken, "GET", "/api/users")).json.users;
  const active = users.filter((u) => !u.revoked_at && u.kind === "human").length;
  const cards = await page.locator("#admin-summary .summary-card").allTextContents();
  assert.deepEqual(cards, ["0workflows", `${active}active people`, "0pending approvals"]);
  await page.click("#admin-open-audit");
  assert.equal(await page.isVisible("#admin-dialog"), false);
  assert.equal(await page.textContent("#notice-text"), "Select a workflow to inspect its audit log.");

  await openFromMenu(page, "#api-help-button");
  await page.waitForSelector("#api-help-dialog[open]");
  assert.equal(await page.textContent("#api-base-url"), `${server.origin}/api`);
  assert.equal(
    await page.textContent("#api-example"),
    `GET ${server.origin}/api/workflows\nAuthorization: Bearer <access-token>\nAccept: application/json`
  );
  assert.ok(!(await page.textContent("#api-help-dialog")).includes(server.adminToken));
  assert.equal(await page.textContent("#api-download-spec"), "Download OpenAPI specification");
  assert.ok(
    (await page.textContent("#api-help-dialog")).includes("Import the JSON into your API client, or use the API guide supplied with Tallyport."),
  );
  const served = await callApi(server, server.adminToken, "GET", "/api/openapi.json");
  assert.equal(served.status, 200, served.text.slice(0, 300));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#api-download-spec")]);
  assert.equal(download.suggestedFilename(), "tallyport-openapi.json");
  const text = readFileSync(await download.path(), "utf8");
  // The served contract, indented for reading.
  assert.deepEqual(JSON.parse(text), served.json);
  assert.equal(text, JSON.stringify(served.json, null, 2) + "\n");
  assert.equal(served.json.info.title, "Tallyport team API");
  assert.equal(await page.isEnabled("#api-download-spec"), true);
  assert.equal(await page.textContent("#api-help-error"), "");
  await assertClean(page);
  await context.close();
});
