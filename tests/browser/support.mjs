// Shared pieces of the browser tests: a real `tallyport serve` on loopback with a fresh data
// directory, Debian's Chromium through playwright-core, and the checks every page must pass
// (no script error, no console error of the page's own, no Content-Security-Policy violation,
// no browser dialog that a test did not expect).
import { mkdirSync } from "node:fs";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { sourceRoot, startServer } from "./server.mjs";
import { recordRequests } from "./workflows.mjs";

export { BINARY, callApi, startServer } from "./server.mjs";

export const OUTPUT_DIR =
  process.env.TALLYPORT_BROWSER_OUTPUT || path.join(sourceRoot, "build", "test-output", "browser");
export const CHROMIUM = process.env.TALLYPORT_CHROMIUM || "/usr/bin/chromium";

export const DESKTOP = { width: 1366, height: 768 };
export const NARROW = { width: 390, height: 844 };

// Waits until the notice line reads `text`: a notice that follows an awaited step of the page
// (the clipboard, a request) shows a moment after the click that started it. A notice raised
// while a dialog is open shows in that dialog's own line (`dialog` names the dialog).
export const notice = (page, text, dialog = null) =>
  page.waitForFunction(
    ([id, want]) => document.getElementById(id).textContent === want,
    [dialog ? `${dialog}-notice` : "notice-text", text]
  );

// One server and one browser for the tests of a file: started before them, stopped after.
export function serverAndBrowser() {
  const shared = {};
  before(async () => {
    const [server, browser] = await Promise.allSettled([startServer(), launchBrowser()]);
    // Whatever did start is kept, so that `after` stops it even when the other part failed:
    // a browser left open would keep the test process alive until its time-out.
    if (server.status === "fulfilled") shared.server = server.value;
    if (browser.status === "fulfilled") shared.browser = browser.value;
    if (server.status === "rejected") throw server.reason;
    if (browser.status === "rejected") throw browser.reason;
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.stop();
  });
  return shared;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    // Playwright gives every launch a fresh temporary profile (--user-data-dir) of its own.
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Opens the client in a new browser context and watches it for anything a page must never do.
export async function openClient(browser, server, { viewport = DESKTOP, clipboard = false } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  if (clipboard) {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
  }
  const page = await context.newPage();
  const problems = [];
  const dialogs = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    // A refused request is logged by the browser itself; the page reports it in its own way.
    if (message.text().startsWith("Failed to load resource:")) return;
    problems.push(`console error: ${message.text()}`);
  });
  page.on("dialog", async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (!page.expectedDialogs || page.expectedDialogs.length === 0) {
      problems.push(`unexpected ${dialog.type()} dialog: ${dialog.message()}`);
      await dialog.dismiss();
      return;
    }
    const answer = page.expectedDialogs.shift();
    if (answer) await dialog.accept();
    else await dialog.dismiss();
  });
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page.problems = problems;
  page.dialogs = dialogs;
  page.expectedDialogs = [];
  return { context, page };
}

// Fails the test on any problem the page showed, CSP violations included.
export async function assertClean(page) {
  const violations = await page.evaluate(() => window.__cspViolations || []).catch(() => []);
  assert.deepEqual([...page.problems, ...violations.map((v) => `CSP violation: ${v}`)], []);
}

export async function signIn(page, server, token = server.adminToken) {
  await page.goto(server.origin + "/");
  await page.fill("#access-token", token);
  await page.click("#signin-submit");
  await page.waitForSelector("#workspace:not([hidden])");
}

// A member's page in a context of its own, signed in with `token` (the administrator's by
// default), with the API writes it sends recorded in `sent`. `before(page)` runs before the
// sign-in (to route or watch requests from the start); `fallback` answers the collaboration
// routes from a fixture should the server lack them; with `open` the page then shows the
// workflow of that name.
export async function memberPage(
  browser,
  server,
  { token = server.adminToken, viewport = DESKTOP, clipboard = false, fallback = true, before = null, open = null } = {}
) {
  const { context, page } = await openClient(browser, server, { viewport, clipboard });
  const sent = recordRequests(page);
  if (fallback) await fallbackCollaboration(page, server);
  if (before) await before(page);
  await signIn(page, server, token);
  if (open) await openWorkflow(page, open);
  return { context, page, sent };
}

// Opens the workflow named `name` from the sidebar, once sign-in has shown the first one.
export async function openWorkflow(page, name) {
  await page.waitForSelector("#workflow:not([hidden])");
  await page.locator(".workflow-item", { hasText: name }).click();
  await page.waitForFunction((want) => document.getElementById("workflow-name").textContent === want, name);
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  const file = path.join(OUTPUT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Answers a route of the real server from a fixture only while that server does not have the
// route yet (404 not_found); once the route exists, its real answer goes through unchanged, or,
// with `amend`, a JSON answer of 200 goes through as `amend(request, body)` returns it.
export async function fallbackRoute(page, pattern, handler, { amend = null } = {}) {
  await page.route(pattern, (route) =>
    answerOrPass(route, handler, amend).catch((error) => {
      // A request still in flight when its page or context closes has nobody left to answer;
      // the close may reach the route before the page counts itself closed.
      if (!page.isClosed() && !/disposed|has been closed/.test(String(error?.message))) throw error;
    })
  );
}

async function answerOrPass(route, handler, amend) {
  // The server may hold a request while it writes a large workflow's answer.
  const response = await route.fetch({ timeout: 180000 });
  if (response.status() === 404) {
    let code = null;
    try {
      code = (await response.json()).error.code;
    } catch {
      code = null;
    }
    if (code === "not_found") {
      const answer = await handler(route.request());
      await route.fulfill({
        status: answer.status || 200,
        contentType: answer.contentType || "application/json",
        body: answer.bytes || (typeof answer.text === "string" ? answer.text : JSON.stringify(answer.body)),
      });
      return;
    }
  }
  if (amend && response.status() === 200 && (response.headers()["content-type"] || "").startsWith("application/json")) {
    const body = amend(route.request(), await response.json());
    await route.fulfill({ response, body: JSON.stringify(body) });
    return;
  }
  await route.fulfill({ response });
}

// The collaboration routes that later server work adds, answered as the server will while it
// lacks them: a sync answer without activity.
export async function fallbackCollaboration(page, server, extra = {}) {
  await fallbackRoute(page, "**/api/collaboration/sync", async (request) => {
    const me = await fetch(server.origin + "/api/me", {
      headers: { Authorization: request.headers()["authorization"] || "" },
    });
    const identity = await me.json();
    const sent = JSON.parse(request.postData() || "{}");
    return {
      body: {
        activity: [],
        activity_has_more: false,
        agent_catalog_revision: extra.catalogRevision ? extra.catalogRevision() : 0,
        agent_jobs: [],
        edits: [],
        edits_has_more: false,
        has_more: false,
        messages: [],
        messages_has_more: false,
        messages_has_older: false,
        next_activity: sent.after_activity || 0,
        next_edit: sent.after_edit || 0,
        next_message: sent.after_message || 0,
        notifications: [],
        presence: [
          {
            kind: "human",
            last_seen_at: new Date().toISOString(),
            name: identity.user.name,
            role: identity.user.role,
            selected_ioc: null,
            session_id: sent.session_id,
            typing: false,
            user_id: identity.user.id,
            view: sent.view,
            workflow_id: sent.workflow_id,
          },
        ],
        rooms: [],
        server_time: new Date().toISOString(),
        user: identity.user,
        workflow_id: sent.workflow_id,
        workflow_revision: null,
      },
    };
  });
  await fallbackRoute(page, "**/api/collaboration/leave", async () => ({ body: {} }));
}
