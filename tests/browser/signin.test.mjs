// Sign-in, sign-out and the connection of the browser client against the real server.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import {
  NARROW,
  assertClean,
  callApi,
  fallbackCollaboration,
  memberPage,
  openClient,
  screenshot,
  serverAndBrowser,
  signIn,
} from "./support.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const storedToken = (page) => page.evaluate(() => window.sessionStorage.getItem("tallyport.team.token"));

test("the page is served whole under its security policy", async () => {
  const page = await fetch(server.origin + "/");
  assert.equal(page.headers.get("content-type"), "text/html; charset=utf-8");
  assert.match(page.headers.get("content-security-policy"), /script-src 'self'/u);
  const html = await page.text();
  // No inline script, style attribute or event handler attribute: the policy would refuse them.
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/u);
  assert.doesNotMatch(html, /\sstyle=/u);
  assert.doesNotMatch(html, /\son[a-z]+=/u);
  for (const [route, type] of [
    ["/app.js", "text/javascript; charset=utf-8"],
    ["/style.css", "text/css; charset=utf-8"],
    ["/favicon.svg", "image/svg+xml"],
  ]) {
    const answer = await fetch(server.origin + route);
    assert.equal(answer.status, 200, route);
    assert.equal(answer.headers.get("content-type"), type, route);
  }
});

test("a wrong or blank token is refused with its message and nothing is stored", async () => {
  const { context, page } = await openClient(browser, server);
  await page.goto(server.origin + "/");
  assert.equal(await page.evaluate(() => document.activeElement.id), "access-token");

  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.fill("#access-token", "   ");
  await page.click("#signin-submit");
  await page.waitForFunction(() => document.getElementById("signin-error").textContent !== "");
  assert.equal(await page.textContent("#signin-error"), "Enter your individual access token.");
  assert.deepEqual(requests.filter((url) => url.includes("/api/")), []);

  await page.fill("#access-token", "tpat_" + "0".repeat(96));
  await page.click("#signin-submit");
  // The line is emptied while the request runs; the server's refusal follows.
  await page.waitForFunction(() => {
    const text = document.getElementById("signin-error").textContent;
    return text !== "" && text !== "Enter your individual access token.";
  });
  const refused = await callApi(server, "tpat_" + "0".repeat(96), "GET", "/api/me");
  assert.equal(refused.status, 401);
  assert.equal(await page.textContent("#signin-error"), refused.json.error.message);
  assert.equal(await storedToken(page), null);
  assert.equal(await page.isVisible("#workspace"), false);
  await assertClean(page);
  await context.close();
});

test("a token pasted with what surrounds it is refused, saying to paste only the token", async () => {
  const { context, page } = await openClient(browser, server);
  await page.goto(server.origin + "/");
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const token = server.adminToken;
  const pasted = [
    readFileSync(path.join(server.dataDir, "bootstrap-admin.txt"), "utf8"),
    `Bearer ${token}`,
    `bearer\t${token}`,
    `Authorization: Bearer ${token}`,
    `"token": "${token}",`,
    // The header's or the file's start says it before the token does.
    "Bearer tlpt_0123",
    '{"schema_version": 1, "token": "tlpt_',
  ];
  for (const text of pasted) {
    await page.fill("#access-token", "");
    await page.evaluate(() => (document.getElementById("signin-error").textContent = ""));
    // Typed as a paste lands: the whole text at once, line breaks included.
    await page.focus("#access-token");
    await page.keyboard.insertText(text);
    await page.click("#signin-submit");
    await page.waitForFunction(() => document.getElementById("signin-error").textContent !== "");
    assert.equal(
      await page.textContent("#signin-error"),
      'Paste only the access token (tlpt_…), without "Bearer " or the rest of the credential file.',
      text
    );
  }
  assert.deepEqual(requests.filter((url) => url.includes("/api/")), []);
  assert.equal(await storedToken(page), null);
  await screenshot(page, "signin-pasted-file-1366x768");

  // The token alone, with the white space a copy picks up around it, signs in.
  await page.fill("#access-token", `  ${token}\n`);
  await page.click("#signin-submit");
  await page.waitForSelector("#workspace:not([hidden])");
  assert.equal(await storedToken(page), token);
  await assertClean(page);
  await context.close();
});

test("the administrator signs in, keeps the sign-in on reload, and signing out forgets the token", async () => {
  const { context, page } = await memberPage(browser, server);
  assert.equal(await page.textContent("#team-name"), "Tallyport team");
  assert.equal(await page.textContent("#account-name"), server.admin.name);
  assert.equal(await page.textContent("#account-role"), "Administrator");
  assert.equal(await storedToken(page), server.adminToken);
  assert.equal(await page.inputValue("#access-token"), "");
  for (const id of ["#admin-center-button", "#collaboration-toggle"]) assert.ok(await page.isVisible(id), id);
  await page.waitForFunction(() => document.getElementById("live-state").textContent === "Live · 2 s sync");
  assert.equal(await page.textContent("#connection-status"), "Live · 2 s");
  // The token never travels in a URL.
  const urls = [];
  page.on("request", (request) => urls.push(request.url()));
  await page.reload();
  await page.waitForSelector("#workspace:not([hidden])");
  assert.equal(await page.textContent("#account-name"), server.admin.name);
  assert.ok(urls.every((url) => !url.includes(server.adminToken)));
  await screenshot(page, "signed-in-1366x768");

  await page.click("#workspace-menu summary");
  await page.click("#signout-button");
  await page.waitForSelector("#signin:not([hidden])");
  assert.equal(await storedToken(page), null);
  assert.equal(await page.isVisible("#workspace"), false);
  assert.equal(await page.isVisible("#collaboration-toggle"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "access-token");
  await assertClean(page);
  await context.close();
});

test("a stored token that the server refuses signs out at start-up with the server's message", async () => {
  const { context, page } = await openClient(browser, server);
  await page.goto(server.origin + "/");
  await page.evaluate(() => window.sessionStorage.setItem("tallyport.team.token", "tpat_" + "1".repeat(96)));
  await page.reload();
  await page.waitForFunction(() => document.getElementById("signin-error").textContent !== "");
  const refused = await callApi(server, "tpat_" + "1".repeat(96), "GET", "/api/me");
  assert.equal(await page.textContent("#signin-error"), refused.json.error.message);
  assert.equal(await storedToken(page), null);
  await assertClean(page);
  await context.close();
});

test("a revoked member is signed out by the next request; a feed reader cannot open the workbench", async () => {
  const created = await callApi(server, server.adminToken, "POST", "/api/users", {
    name: "Rita Reviewer",
    role: "reviewer",
  });
  assert.equal(created.status, 200);
  const reader = await callApi(server, server.adminToken, "POST", "/api/users", {
    name: "SIEM job",
    role: "feed_reader",
  });
  assert.equal(reader.status, 200);

  const { context, page } = await openClient(browser, server, { viewport: NARROW });
  await fallbackCollaboration(page, server);
  await page.goto(server.origin + "/");
  await page.fill("#access-token", reader.json.token);
  await page.click("#signin-submit");
  await page.waitForFunction(() => document.getElementById("signin-error").textContent !== "");
  assert.equal(
    await page.textContent("#signin-error"),
    "This token is restricted to published feeds for integrations. Use a viewer, reviewer, publisher, or administrator token to open the team workbench."
  );

  await signIn(page, server, created.json.token);
  assert.equal(await page.textContent("#account-role"), "Reviewer");
  assert.equal(await page.isVisible("#admin-center-button"), false);
  await screenshot(page, "signed-in-390x844");
  const revoked = await callApi(server, server.adminToken, "DELETE", `/api/users/${created.json.user.id}`);
  assert.equal(revoked.status, 200);
  await page.click("#refresh-list-button");
  await page.waitForSelector("#signin:not([hidden])");
  assert.equal(
    await page.textContent("#signin-error"),
    "Your access token is no longer valid. Contact your administrator for a new token."
  );
  assert.equal(await storedToken(page), null);
  await assertClean(page);
  await context.close();
});

test("a member made feed reader is signed out at the next synchronisation", async () => {
  const created = await callApi(server, server.adminToken, "POST", "/api/users", {
    name: "Vera Viewer",
    role: "viewer",
  });
  const { context, page } = await memberPage(browser, server, { token: created.json.token });
  assert.equal(await page.textContent("#account-role"), "Viewer");
  const changed = await callApi(server, server.adminToken, "PUT", `/api/users/${created.json.user.id}`, {
    role: "feed_reader",
  });
  assert.equal(changed.status, 200);
  await page.waitForSelector("#signin:not([hidden])", { timeout: 8000 });
  assert.equal(
    await page.textContent("#signin-error"),
    "Your account no longer has workbench access. Ask an administrator for the appropriate role."
  );
  assert.equal(await storedToken(page), null);
  await assertClean(page);
  await context.close();
});

test("the sync loop: 150 ms after has_more, 2 s after an error, and a delayed answer shows as such", async () => {
  const { context, page } = await openClient(browser, server);
  await fallbackCollaboration(page, server);
  const identity = (await callApi(server, server.adminToken, "GET", "/api/me")).json;
  const times = [];
  let call = 0;
  let release;
  const stalled = new Promise((resolve) => (release = resolve));
  await page.route("**/api/collaboration/sync", async (route) => {
    call += 1;
    times.push(Date.now());
    const sent = JSON.parse(route.request().postData());
    const answer = {
      activity: [],
      activity_has_more: false,
      agent_catalog_revision: 0,
      agent_jobs: [],
      edits: [],
      edits_has_more: false,
      has_more: call === 1,
      messages: [],
      messages_has_more: call === 1,
      messages_has_older: false,
      next_activity: 0,
      next_edit: 0,
      next_message: call,
      notifications: [],
      presence: [],
      rooms: [],
      server_time: new Date().toISOString(),
      user: identity.user,
      workflow_id: null,
      workflow_revision: null,
    };
    if (call === 2) {
      assert.equal(sent.after_message, 1);
      await route.fulfill({ status: 503, contentType: "application/json", body: '{"error":{"code":"server_busy","message":"Busy now."}}' });
    } else if (call === 4) {
      await stalled;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(answer) });
    } else {
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(answer) });
    }
  });
  await signIn(page, server);
  await page.waitForFunction(() => document.getElementById("live-state").textContent.startsWith("Disconnected"));
  assert.equal(await page.textContent("#live-state"), "Disconnected · last sync 0s ago");
  assert.equal(await page.getAttribute("#live-state", "title"), "Busy now.");
  assert.equal(await page.textContent("#connection-status"), "Reconnecting…");
  await page.waitForFunction(() => document.getElementById("live-state").textContent === "Live · 2 s sync");
  // The fourth answer does not come: after 7 s without a success the line says so.
  await page.waitForFunction(() => document.getElementById("live-state").textContent.startsWith("Sync delayed"), null, {
    timeout: 12000,
  });
  assert.match(await page.textContent("#live-state"), /^Sync delayed · [7-9]s ago$/u);
  release();
  assert.ok(times[1] - times[0] < 1000, `after has_more: ${times[1] - times[0]} ms`);
  assert.ok(times[2] - times[1] >= 1900 && times[2] - times[1] < 3500, `after an error: ${times[2] - times[1]} ms`);
  assert.deepEqual(page.problems, []);
  await context.close();
});
