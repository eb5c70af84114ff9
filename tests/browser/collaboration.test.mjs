// The collaboration panel against the real server: two members in the room of all members,
// each in a browser of their own; replies, mentions, an edit, notifications and their read mark,
// earlier history, an agent request card, presence and typing.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import {
  DESKTOP,
  NARROW,
  assertClean,
  callApi,
  memberPage,
  screenshot,
  serverAndBrowser,
} from "./support.mjs";
import { TeamWorkflows, generatedRows, workflowConfig } from "./workflows.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const send = (token, body) =>
  callApi(server, token, "POST", "/api/chat/messages", { client_message_id: randomUUID(), workflow_id: null, ...body });

// Posts `count` messages to a room from reviewers made for it, named `{name} {n}`: the server
// allows each member 30 chat writes a minute. Each body is `text(i)`.
async function postFromMembers(name, members, count, text, workflowId = null) {
  const tokens = [];
  for (let n = 0; n < members; n += 1) {
    const made = await callApi(server, server.adminToken, "POST", "/api/users", { name: `${name} ${n}`, role: "reviewer" });
    assert.equal(made.status, 200, made.text);
    tokens.push(made.json.token);
  }
  for (let i = 0; i < count; i += 1) {
    const posted = await send(tokens[i % members], { workflow_id: workflowId, body: text(i) });
    assert.equal(posted.status, 200, posted.text);
  }
}

const messageText = (page) =>
  page.$$eval("#chat-messages .chat-message", (items) => items.map((item) => item.textContent));

// A member's page with the room of all members open in the collaboration panel.
async function teamRoomPage(token) {
  const { context, page } = await memberPage(browser, server, { token, fallback: false });
  await page.click("#team-room-link");
  await page.waitForSelector("#collaboration-panel:not([hidden])");
  return { context, page };
}

const chatItem = (page, text) => page.locator("#chat-messages .chat-message", { hasText: text });

// Keeps `typist` typing (a space and its removal, so that the text stays) until `reader` shows
// the typing line: the line lasts a few seconds and reaches the reader through two
// synchronisations, which a loaded machine may spread out.
async function typingSeen(typist, reader, want) {
  const seen = reader.waitForFunction((text) => document.getElementById("chat-typing").textContent === text, want, { timeout: 30000 });
  let done = false;
  seen.then(
    () => (done = true),
    () => (done = true)
  );
  while (!done) {
    await typist.keyboard.press("Space");
    await typist.keyboard.press("Backspace");
    await Promise.race([seen, typist.waitForTimeout(700)]).catch(() => {});
  }
  await seen;
}

test("two members chat from two browsers: presence and typing, reply, mention with its notification and unread count, edit, earlier history, an agent request", async () => {
  const added = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Rosa <b>Analyst</b>", role: "reviewer" });
  assert.ok(added.status < 300, JSON.stringify(added.json));
  const rosa = { id: added.json.user.id, token: added.json.token, name: "Rosa <b>Analyst</b>" };
  const agent = await callApi(server, server.adminToken, "POST", "/api/agents", { name: "Night relay", kind: "external" });
  assert.ok(agent.status < 300, JSON.stringify(agent.json));
  const me = (await callApi(server, server.adminToken, "GET", "/api/me")).json.user;

  const admin = await teamRoomPage(server.adminToken);
  const page = admin.page;
  assert.equal(await page.textContent("#collaboration-toggle"), "Close chat");
  await page.fill("#chat-body", "First look at the <script>alert(1)</script> campaign");
  await page.press("#chat-body", "Enter");
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 1);
  assert.equal(await page.inputValue("#chat-body"), "");

  // A hundred later messages of the room's backlog leave the first one to its earlier history.
  await postFromMembers("Backlog", 4, 100, (i) => `Backlog line ${i}`);

  // Rosa signs in in a browser of her own; each member sees the other present.
  const other = await teamRoomPage(rosa.token);
  const rosaPage = other.page;
  // Her first synchronisation may be sent before her panel opens: the chip follows her into the chat.
  await page.waitForFunction(
    () => document.querySelector("#live-members .presence-chip")?.title.includes(" · in chat"),
    null,
    { timeout: 15000 }
  );
  assert.equal(await page.textContent("#live-members .presence-chip"), rosa.name);
  assert.match(await page.getAttribute("#live-members .presence-chip", "title"), /^Rosa <b>Analyst<\/b> · reviewer · in chat/);
  await rosaPage.waitForFunction((name) => document.querySelector("#live-members .presence-chip")?.textContent === name, me.name, { timeout: 15000 });

  // Her first page is the newest 100; the earlier history brings the first message, as text.
  await rosaPage.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 100, null, { timeout: 15000 });
  assert.equal(await chatItem(rosaPage, "First look").count(), 0);
  await rosaPage.click("#chat-menu summary");
  await rosaPage.click("#chat-older");
  await rosaPage.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 101);
  const earliest = rosaPage.locator("#chat-messages .chat-message").first();
  assert.equal(await earliest.locator(".chat-body-text").textContent(), "First look at the <script>alert(1)</script> campaign");
  assert.equal(await rosaPage.isVisible("#chat-older"), false);
  await rosaPage.click("#chat-menu summary");
  const firstId = Number(await earliest.getAttribute("data-id"));

  // She replies to it from the history; the administrator sees her typing, then the reply with
  // its reply line and the mention of the administrator, all as text.
  await earliest.locator("button", { hasText: "Reply" }).click();
  assert.match(await rosaPage.textContent("#chat-context"), new RegExp(`^Reply to ${me.name}: First look`));
  await rosaPage.keyboard.type("Agreed, <img src=x onerror=alert(2)> ");
  await typingSeen(rosaPage, page, `${rosa.name} typing…`);
  await rosaPage.keyboard.type("@Admin");
  await rosaPage.waitForSelector("#mention-picker:not([hidden])");
  await rosaPage.click("#mention-picker button", { hasText: me.name });
  await rosaPage.keyboard.press("Enter");
  await rosaPage.waitForFunction(() => document.getElementById("chat-body").value === "");
  const reply = page.locator("#chat-messages .chat-message", { hasText: "Agreed," });
  await reply.waitFor({ timeout: 15000 });
  assert.equal(await reply.locator(".chat-body-text").textContent(), `Agreed, <img src=x onerror=alert(2)> @${me.name}`);
  assert.equal(await reply.locator(".chat-reply-line").textContent(), `↳ ${me.name}: First look at the <script>alert(1)</script> campaign`);
  assert.equal(await reply.locator(".mention.mine").textContent(), `@${me.name} · you`);
  for (const p of [page, rosaPage]) assert.equal(await p.locator("#chat-messages img, #chat-messages script").count(), 0);
  const listed = (await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100")).json.messages;
  const rosaReply = listed.find((m) => m.body.startsWith("Agreed,"));
  assert.equal(rosaReply.reply_to, firstId);
  assert.deepEqual(rosaReply.mentions.map((m) => m.user_id), [me.id]);

  // On the activity pane the chat is not read: her next message stays unread until marked, and
  // the mention is among the notifications.
  await page.click("#activity-tab");
  await rosaPage.fill("#chat-body", "Another one while you were away");
  await rosaPage.press("#chat-body", "Enter");
  await page.waitForFunction(() => /^\(\d+\)$/.test(document.getElementById("chat-unread").textContent), null, { timeout: 15000 });
  await page.waitForSelector("#team-room-unread:not([hidden])");
  assert.equal(await page.textContent("#collaboration-toggle"), "Close activity");
  await page.click("#chat-notifications-toggle");
  await page.waitForSelector("#chat-notification-list .notification-item.unread");
  const notes = await page.$$eval("#chat-notification-list .notification-item strong", (items) => items.map((i) => i.textContent));
  assert.ok(notes.includes(`Mention · ${rosa.name}`), JSON.stringify(notes));
  await page.click("#chat-mark-read");
  await page.waitForFunction(() => document.getElementById("chat-notification-count").textContent === "");
  const rooms = (await callApi(server, server.adminToken, "GET", "/api/chat/rooms")).json.rooms;
  assert.equal(rooms.find((r) => r.room_key === "team").unread, 0);
  assert.equal(await page.locator("#chat-notification-list .notification-item.unread").count(), 0);
  await page.click("#chat-notifications-toggle");
  await page.click("#chat-tab");

  // The administrator answers with a mention picked after a space ("@" after a letter opens
  // nothing) while Rosa is on her activity pane: her page counts the unread message and lists
  // the mention.
  await rosaPage.click("#activity-tab");
  await chatItem(page, "Agreed,").locator("button", { hasText: "Reply" }).click();
  assert.match(await page.textContent("#chat-context"), /^Reply to Rosa <b>Analyst<\/b>: Agreed/);
  await page.click("#chat-body");
  await page.keyboard.type("mail a@");
  assert.equal(await page.isVisible("#mention-picker"), false);
  await page.keyboard.type(" thanks @Ro");
  await page.waitForSelector("#mention-picker:not([hidden])");
  await page.click("#mention-picker button", { hasText: rosa.name });
  assert.equal(await page.inputValue("#chat-body"), `mail a@ thanks @${rosa.name} `);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("chat-body").value === "");
  await rosaPage.waitForFunction(() => document.getElementById("chat-unread").textContent === "(1)", null, { timeout: 15000 });
  assert.equal(await rosaPage.isVisible("#team-room-unread"), true);
  await rosaPage.click("#chat-notifications-toggle");
  const mention = rosaPage.locator("#chat-notification-list .notification-item.unread", { hasText: `Mention · ${me.name}` });
  await mention.waitFor({ timeout: 15000 });
  assert.ok((await mention.textContent()).includes("mail a@ thanks"), await mention.textContent());
  await rosaPage.click("#chat-notifications-toggle");
  await rosaPage.click("#chat-tab");
  const answer = chatItem(rosaPage, "mail a@ thanks");
  await answer.waitFor();
  assert.equal(await answer.locator(".mention.mine").textContent(), `@${rosa.name} · you`);
  await rosaPage.waitForFunction(() => document.getElementById("chat-unread").textContent === "", null, { timeout: 15000 });
  const mine = (await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100")).json.messages.at(-1);
  assert.equal(mine.reply_to, rosaReply.id);
  assert.deepEqual(mine.mentions.map((m) => m.user_id), [rosa.id]);

  // An edit of the administrator's own message reaches Rosa's page.
  const own = page.locator(`#chat-messages .chat-message[data-id="${mine.id}"]`);
  await own.locator("button", { hasText: "Edit" }).click();
  const box = page.getByLabel(`Edit message ${mine.id}`);
  await box.fill("Thanks, corrected text");
  await box.press("Enter");
  const editedIn = (p) =>
    p.waitForFunction(
      (id) => {
        const item = document.querySelector(`#chat-messages .chat-message[data-id="${id}"]`);
        return item && item.querySelector(".chat-body-text")?.textContent === "Thanks, corrected text" && item.textContent.includes("Edited");
      },
      mine.id,
      { timeout: 15000 }
    );
  await editedIn(page);
  await editedIn(rosaPage);
  const edited = (await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100")).json.messages.find((m) => m.id === mine.id);
  assert.equal(edited.body, "Thanks, corrected text");
  assert.equal(edited.edit_version, 1);
  // The edit box's own buttons: Cancel keeps the message as it is, Save edit sends the new text.
  await own.locator("button", { hasText: "Edit" }).click();
  await box.fill("Not this after all");
  await own.locator("button", { hasText: "Cancel" }).click();
  assert.equal(await box.count(), 0);
  assert.equal(await own.locator(".chat-body-text").textContent(), "Thanks, corrected text");
  await own.locator("button", { hasText: "Edit" }).click();
  await box.fill("Thanks, corrected twice");
  await own.locator("button", { hasText: "Save edit" }).click();
  await page.waitForFunction(
    (id) => document.querySelector(`#chat-messages .chat-message[data-id="${id}"] .chat-body-text`)?.textContent === "Thanks, corrected twice",
    mine.id,
    { timeout: 15000 }
  );

  // An agent request from the page shows its card under the message.
  await page.selectOption("#chat-agent", { label: "Night relay" });
  await page.fill("#chat-body", "Summarise the campaign");
  await page.click("#chat-send");
  await page.waitForSelector("#chat-messages .agent-job-card");
  const card = await page.textContent("#chat-messages .agent-job-card");
  assert.ok(card.startsWith("Night relay Queued · attempt 1/3"), card);
  assert.ok(card.includes(`Asked by ${me.name}`), card);
  assert.equal(await page.locator("#chat-messages .agent-job-card button", { hasText: "Cancel request" }).count(), 1);
  await chatItem(rosaPage, "Summarise the campaign").waitFor({ timeout: 15000 });

  await screenshot(page, "chat-panel-1366x768");
  await screenshot(rosaPage, "chat-panel-second-member-1366x768");
  await page.setViewportSize(NARROW);
  await page.waitForTimeout(200);
  await screenshot(page, "chat-panel-390x844");
  await page.setViewportSize(DESKTOP);
  // Cancelled, the request can be tried again: a second attempt, queued.
  const job = page.locator("#chat-messages .agent-job-card");
  await job.locator("button", { hasText: "Cancel request" }).click();
  await job.locator("button", { hasText: "Try again" }).waitFor({ timeout: 15000 });
  assert.ok((await job.textContent()).startsWith("Night relay Cancelled · attempt 1/3"), await job.textContent());
  await job.locator("button", { hasText: "Try again" }).click();
  await page.waitForFunction(
    () => document.querySelector("#chat-messages .agent-job-card")?.textContent.startsWith("Night relay Queued · attempt 2/3"),
    null,
    { timeout: 15000 }
  );
  await assertClean(page);
  await assertClean(rosaPage);
  await admin.context.close();
  await other.context.close();
});

test("a send refused by the server leaves the text; one that fails is retried under the same message id", async () => {
  const { page } = await teamRoomPage();
  const ids = [];
  let failNext = true;
  // While the answer is lost no synchronisation confirms the send either.
  await page.route("**/api/collaboration/sync", (route) => route.abort());
  await page.route("**/api/chat/messages", async (route) => {
    if (route.request().method() !== "POST") return route.continue();
    ids.push(JSON.parse(route.request().postData()).client_message_id);
    // The first attempt reaches the server, but its answer is lost.
    const response = await route.fetch();
    if (failNext) {
      failNext = false;
      return route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: { code: "unavailable", message: "Busy" } }) });
    }
    return route.fulfill({ response });
  });
  await page.fill("#chat-body", "Delivered once");
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-send").textContent === "Retry send");
  assert.equal(
    await page.textContent("#chat-error"),
    "Delivery is not confirmed. Retry send uses the same message ID and will not create a duplicate."
  );
  assert.equal(await page.getAttribute("#chat-body", "readonly"), "");
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-body").value === "");
  await page.unroute("**/api/collaboration/sync");
  assert.equal(ids.length, 2);
  assert.equal(ids[0], ids[1]);
  const list = (await callApi(server, server.adminToken, "GET", "/api/chat/messages?limit=100")).json.messages;
  assert.equal(list.filter((m) => m.body === "Delivered once").length, 1);

  await page.waitForFunction(() => document.getElementById("chat-send").textContent === "Send");
  // A pending attempt is discarded through the page's own confirmation (a browser dialog would
  // fail the test); the text stays to be rewritten.
  await page.route("**/api/collaboration/sync", (route) => route.abort());
  failNext = true;
  await page.fill("#chat-body", "Maybe delivered");
  await page.waitForSelector("#chat-send:not([disabled])");
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-send").textContent === "Retry send");
  await page.click("#chat-menu summary");
  await page.click("#chat-discard-pending");
  await page.waitForSelector("#confirm-dialog[open]");
  assert.equal(await page.textContent("#confirm-title"), "Discard pending send");
  assert.equal(
    await page.textContent("#confirm-message"),
    "The server may already have accepted this message. Retrying is safe and deduplicated. Discarding lets you write a different message; it does not delete a message already delivered."
  );
  await page.click("#confirm-submit");
  await page.waitForFunction(() => document.getElementById("chat-send").textContent === "Send");
  assert.equal(await page.getAttribute("#chat-body", "readonly"), null);
  assert.equal(await page.inputValue("#chat-body"), "Maybe delivered");
  assert.equal(await page.isVisible("#chat-discard-pending"), false);
  await page.unroute("**/api/collaboration/sync");
  // Over the length the server refuses it: the attempt is dropped and the text stays.
  await page.unroute("**/api/chat/messages");
  await page.evaluate(() => {
    const body = document.getElementById("chat-body");
    body.removeAttribute("maxlength");
    body.value = "x".repeat(4001);
    body.dispatchEvent(new Event("input"));
  });
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-error").textContent.startsWith("Messages must be from 1 to 4,000 characters"));
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal((await page.inputValue("#chat-body")).length, 4001);
  await assertClean(page);
});

// A member's page with the workflow named `open` shown (its room is the chat's room).
async function workflowPage(token, open) {
  const { context, page } = await memberPage(browser, server, { token, fallback: false, open });
  return { context, page };
}

const atBottom = (page) =>
  page.evaluate(() => {
    const list = document.getElementById("chat-messages");
    return list.scrollHeight - list.scrollTop - list.clientHeight <= 32;
  });

test("two members in a workflow room: an attached indicator, the room's unread in the heading, activity in full", async () => {
  const team = new TeamWorkflows(server);
  const rows = generatedRows(600).map((row) => ({ ...row, source: "intake" }));
  const detail = await team.prepared(workflowConfig("ioc-room", "IOC room"), rows);
  const indicators = detail.run.review.indicators;
  await team.create(workflowConfig("side-case", "Side case"));
  const added = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Milo Reviewer", role: "reviewer" });
  assert.equal(added.status, 200, added.text);
  const milo = { id: added.json.user.id, token: added.json.token };

  const admin = await workflowPage(server.adminToken, "IOC room");
  const other = await workflowPage(milo.token, "IOC room");

  // "Discuss IOC" in the inspector attaches the focused row to the workflow room's draft.
  const target = indicators[0];
  await admin.page.fill("#indicator-search", target.value);
  await admin.page.click("#indicator-rows tr:first-child .value-button");
  await admin.page.click("#inspector-content button:text('Discuss IOC')");
  await admin.page.waitForSelector("#collaboration-panel:not([hidden])");
  assert.equal(await admin.page.inputValue("#collaboration-room"), "workflow:ioc-room");
  assert.equal(await admin.page.textContent("#chat-context .chat-ioc"), `${target.kind}: ${target.value}`);
  assert.equal(await admin.page.evaluate(() => document.activeElement.id), "chat-body");
  await admin.page.keyboard.type("Is this <b>one</b> ours?");
  await admin.page.keyboard.press("Enter");
  await admin.page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 1);
  assert.equal(await admin.page.isVisible("#chat-context"), false);
  const sent = (await callApi(server, milo.token, "GET", "/api/chat/messages?limit=100&workflow_id=ioc-room")).json.messages;
  assert.deepEqual(sent.at(-1).indicator, { id: target.id, kind: target.kind, value: target.value });

  // Milo's panel is closed: the workflow heading counts the room's unread message.
  await other.page.waitForFunction(() => document.getElementById("workflow-chat-unread").textContent === "(1)", null, { timeout: 15000 });
  assert.equal(await other.page.isVisible("#workflow-chat-unread"), true);
  await other.page.click("#workflow-chat-button");
  await other.page.waitForSelector("#chat-messages .chat-message");
  const message = other.page.locator("#chat-messages .chat-message").first();
  assert.equal(await message.locator(".chat-body-text").textContent(), "Is this <b>one</b> ours?");
  // The attached indicator opens its row in Review.
  await message.locator("button.chat-ioc").click();
  await other.page.waitForFunction((value) => document.querySelector("#inspector-content .inspector-value")?.textContent === value, target.value);
  await other.page.waitForFunction(() => document.getElementById("workflow-chat-unread").hidden, null, { timeout: 15000 });

  // "Attach selected IOC" takes the focused row; it is off in the room of all members.
  const second = indicators[1];
  await other.page.click("#clear-focus");
  await other.page.fill("#indicator-search", second.value);
  await other.page.click("#indicator-rows tr:first-child .value-button");
  // The menu works out the button's state when its toggle event comes, a task after the click.
  await other.page.click("#chat-menu summary");
  await other.page.waitForFunction(() => !document.getElementById("chat-attach").disabled);
  await other.page.click("#chat-attach");
  assert.equal(await other.page.textContent("#chat-context .chat-ioc"), `${second.kind}: ${second.value}`);
  await screenshot(other.page, "chat-workflow-room-1366x768");
  await other.page.click("#chat-context button:text('Clear')");
  assert.equal(await other.page.isVisible("#chat-context"), false);
  await other.page.selectOption("#collaboration-room", "team");
  await other.page.click("#chat-menu summary");
  await other.page.waitForFunction(() => document.getElementById("chat-attach").disabled);
  await other.page.click("#chat-menu summary");

  // Milo excludes 500 indicators: the live activity omits the large details and loads them on request.
  await team.decide("ioc-room", indicators.slice(0, 500).map((item) => item.id), "exclude", "Sinkholed <i>range</i>", milo.token);
  await admin.page.click("#activity-tab");
  const big = admin.page.locator("#live-activity .activity-card", { hasText: "Recorded review decisions" }).first();
  await big.waitFor({ timeout: 15000 });
  assert.equal(
    await big.locator(".activity-summary").textContent(),
    "This event has more detail than the live view can include. Open the full event below to inspect every affected indicator and reason."
  );
  const eventId = Number(await big.getAttribute("data-id"));
  const full = (await callApi(server, server.adminToken, "GET", `/api/workflows/ioc-room/audit?after=${eventId - 1}&limit=1`)).json.events[0];
  assert.equal(full.id, eventId);
  await big.locator("summary").click();
  const omitted = /This event contains (\d+) KiB of details\. The full audit record is retained\./.exec(await big.textContent());
  // 500 ids of 64 characters each are over 31 KiB.
  assert.ok(omitted && Number(omitted[1]) > 31, await big.textContent());
  await big.locator("button:text('Load full audit event')").click();
  await big.locator("summary:text('Full audit event')").waitFor();
  assert.equal(await big.locator("summary").textContent(), `Full audit event ${eventId} · details and content digest`);
  assert.equal(await big.locator(".activity-summary").textContent(), "500 indicators: Excluded. Sinkholed <i>range</i>");
  const download = admin.page.waitForEvent("download");
  await big.locator("button:text('Download event JSON')").click();
  const file = await download;
  assert.equal(file.suggestedFilename(), `tallyport-audit-event-${eventId}.json`);
  assert.deepEqual(JSON.parse(readFileSync(await file.path(), "utf8")), full);
  // The card is the same element across synchronisations: still open, still full.
  await admin.page.waitForTimeout(4500);
  assert.equal(await big.locator("details").evaluate((d) => d.open), true);
  assert.equal(await big.locator("summary").textContent(), `Full audit event ${eventId} · details and content digest`);
  assert.equal(await admin.page.locator("#live-activity i").count(), 0);

  // In the room of all members a card names its workflow, and its button opens that workflow.
  await admin.page.selectOption("#collaboration-room", "team");
  await admin.page.click(".workflow-item:has-text('Side case')");
  await admin.page.waitForFunction(() => document.getElementById("workflow-name").textContent === "Side case");
  const named = admin.page.locator("#live-activity .activity-workflow", { hasText: "IOC room" }).first();
  await named.waitFor({ timeout: 15000 });
  await named.click();
  await admin.page.waitForFunction(() => document.getElementById("workflow-name").textContent === "IOC room");

  await assertClean(admin.page);
  await assertClean(other.page);
  await admin.context.close();
  await other.context.close();
});

test("earlier history; the chat keeps its place when the list changes size; a thirteenth room drops the oldest cache", async () => {
  const team = new TeamWorkflows(server);
  const ids = [];
  for (let i = 1; i <= 13; i += 1) {
    const id = `room-${String(i).padStart(2, "0")}`;
    await team.create(workflowConfig(id, `Room ${String(i).padStart(2, "0")}`));
    ids.push(id);
  }
  // 130 messages from five members.
  await postFromMembers("Poster", 5, 130, (i) => `Line ${i}: ` + "a long line of notes that wraps on a narrow screen ".repeat(3), ids[0]);
  const syncs = [];
  const before = (page) =>
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/collaboration/sync") syncs.push(JSON.parse(request.postData()));
    });
  const { context, page } = await memberPage(browser, server, { fallback: false, before });
  const room = async (id) => {
    const before = syncs.length;
    await page.selectOption("#collaboration-room", id ? `workflow:${id}` : "team");
    for (let waited = 0; !syncs.slice(before).some((body) => body.workflow_id === id); waited += 50) {
      assert.ok(waited < 15000, `no synchronisation of room ${id}`);
      await page.waitForTimeout(50);
    }
    return syncs.slice(before).find((body) => body.workflow_id === id);
  };
  await page.click("#team-room-link");
  await page.waitForSelector("#collaboration-panel:not([hidden])");
  await room(ids[0]);
  // The first synchronisation brings the newest 100.
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 100);
  assert.ok(await atBottom(page));

  // With the synchronisation held, only the list's own resize can keep the newest in view.
  await page.route("**/api/collaboration/sync", (route) => route.abort());
  await page.setViewportSize(NARROW);
  await page.waitForTimeout(300);
  assert.ok(await atBottom(page));
  await page.setViewportSize(DESKTOP);
  await page.waitForTimeout(300);
  assert.ok(await atBottom(page));
  await page.unroute("**/api/collaboration/sync");

  // The older page holds the other 30; the list leaves the newest until the reader returns.
  await page.click("#chat-menu summary");
  await page.click("#chat-older");
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 130);
  assert.ok((await page.textContent("#chat-messages .chat-message .chat-body-text")).startsWith("Line 0: "));
  assert.equal(await page.isVisible("#chat-older"), false);
  await page.click("#chat-menu summary");
  assert.equal(await page.textContent("#chat-new-messages"), "Return to latest messages");
  await page.click("#chat-new-messages");
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 100);
  assert.ok(await atBottom(page));

  // Twelve rooms are kept (the room of all members is one): the first room continues from its cursor.
  for (const id of ids.slice(1, 11)) await room(id);
  assert.ok((await room(ids[0])).after_message > 0);
  // Two more rooms drop the two oldest caches, the room of all members' and then the first room's.
  await room(ids[11]);
  await room(ids[12]);
  assert.equal((await room(ids[0])).after_message, 0);
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 100);
  await assertClean(page);
  await context.close();
});

// A chat-completions provider on loopback: it records what it is asked and answers `reply`.
async function fakeCompletions(reply) {
  const calls = [];
  const fake = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      calls.push({ path: request.url, authorization: request.headers.authorization || null, body: JSON.parse(body || "null") });
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(
        JSON.stringify({
          id: "chatcmpl-1",
          object: "chat.completion",
          model: "triage-model-2",
          choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content: reply } }],
        })
      );
    });
  });
  await new Promise((resolve) => fake.listen(0, "127.0.0.1", resolve));
  return { calls, origin: `http://127.0.0.1:${fake.address().port}`, close: () => new Promise((r) => fake.close(r)) };
}

test("an agent request from chat is answered by a managed agent through its provider", async () => {
  const provider = await fakeCompletions("Likely a <b>sinkhole</b>; check the resolver logs.");
  try {
    const made = await callApi(server, server.adminToken, "POST", "/api/agents", {
      name: "Triage helper",
      kind: "managed",
      endpoint: `${provider.origin}/v1`,
      model: "triage-model",
      api_key: "sk-browser-test-key",
      instructions: "Answer briefly.",
    });
    assert.equal(made.status, 200, made.text);
    // A member of its own, so that the chat writes of the other tests leave this one's allowance.
    const asker = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Ines Asker", role: "reviewer" });
    assert.equal(asker.status, 200, asker.text);
    const { context, page } = await teamRoomPage(asker.json.token);
    await page.selectOption("#chat-agent", { label: "Triage helper" });
    await page.fill("#chat-body", "Who runs resolver-7.example?");
    assert.equal(await page.textContent("#chat-send"), "Ask agent");
    await page.click("#chat-send");
    // The room of all members holds the other tests' requests too.
    const card = page.locator("#chat-messages .chat-message", { hasText: "Who runs resolver-7.example?" }).first().locator(".agent-job-card");
    await card.waitFor();
    // The runner asks the provider and posts its answer as the agent's message.
    await page.waitForFunction(() => document.querySelector("#chat-messages .chat-message.agent"), null, { timeout: 30000 });
    const answer = page.locator("#chat-messages .chat-message.agent");
    assert.equal(await answer.locator(".chat-body-text").textContent(), "Likely a <b>sinkhole</b>; check the resolver logs.");
    assert.equal(await answer.locator("b").count(), 0);
    assert.ok((await answer.textContent()).includes("AI agent"));
    assert.match(await answer.textContent(), /triage-model(-2)? · .*Suggestion for human review/u);
    await card.filter({ hasText: "Triage helper Completed · attempt 1/3" }).waitFor({ timeout: 15000 });
    assert.equal(provider.calls.length, 1);
    assert.equal(provider.calls[0].path, "/v1/chat/completions");
    assert.equal(provider.calls[0].authorization, "Bearer sk-browser-test-key");
    assert.ok(JSON.stringify(provider.calls[0].body.messages).includes("Who runs resolver-7.example?"));
    // The provider key never reaches the page.
    assert.equal((await page.content()).includes("sk-browser-test-key"), false);
    await assertClean(page);
    await context.close();
  } finally {
    await provider.close();
  }
});

test("the composer: Send needs text, the mention picker by keyboard with role labels, removable mentions, an agent's context and an unavailable target", async () => {
  const made = async (path, body) => {
    const answer = await callApi(server, server.adminToken, "POST", path, body);
    assert.equal(answer.status, 200, answer.text);
    return answer.json;
  };
  const quinn = (await made("/api/users", { name: "Quinn Publisher", role: "publisher" })).user;
  await made("/api/users", { name: "Quentin Feed", role: "feed_reader" });
  const relay = (await made("/api/agents", { name: "Quill relay", kind: "external" })).agent;
  await made("/api/agents", { name: "Quasar helper", kind: "managed", endpoint: "http://127.0.0.1:9/v1", model: "q-model", api_key: "sk-q" });
  await made("/api/agents", { name: "Quiet bot", kind: "external", enabled: false });
  const { context, page } = await teamRoomPage();

  // A blank text cannot be sent.
  assert.equal(await page.isDisabled("#chat-send"), true);
  await page.fill("#chat-body", "   ");
  assert.equal(await page.isDisabled("#chat-send"), true);
  assert.equal(await page.textContent("#chat-help"), "Enter sends · Shift+Enter adds a line. Ordinary messages stay on this team server.");

  // The picker lists people by role and available agents by kind; the feed reader and the
  // disabled agent are not offered. Arrows wrap; the highlight follows its entry as the query grows.
  const entries = () =>
    page.$$eval("#mention-picker .mention-option", (items) => items.map((i) => [i.textContent, i.getAttribute("aria-selected")]));
  await page.fill("#chat-body", "");
  await page.click("#chat-body");
  await page.keyboard.type("Hi @qu");
  await page.waitForSelector("#mention-picker:not([hidden])");
  assert.deepEqual(await entries(), [
    ["Quasar helperAI agent", "true"],
    ["Quill relayExternal agent", "false"],
    ["Quinn PublisherPublisher", "false"],
  ]);
  await page.keyboard.press("ArrowUp");
  assert.equal((await entries())[2][1], "true");
  await page.keyboard.press("ArrowDown");
  assert.equal((await entries())[0][1], "true");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.type("i");
  assert.deepEqual(await entries(), [
    ["Quill relayExternal agent", "false"],
    ["Quinn PublisherPublisher", "true"],
  ]);
  await page.keyboard.press("Tab");
  assert.equal(await page.inputValue("#chat-body"), "Hi @Quinn Publisher ");
  assert.equal(await page.isVisible("#mention-picker"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "chat-body");

  // Enter chooses an agent: it becomes the target, with what it receives spelled out.
  await page.keyboard.type("and @quas");
  await page.keyboard.press("Enter");
  assert.equal(await page.inputValue("#chat-body"), "Hi @Quinn Publisher and @Quasar helper ");
  assert.equal(await page.textContent("#chat-send"), "Ask agent");
  assert.equal(await page.textContent("#chat-agent-context"), "Sends question + selected context to http://127.0.0.1:9/v1 · More for details");
  assert.equal(
    await page.textContent("#chat-agent-full-context"),
    "Only Quasar helper will answer. Your question, explicit reply chain, and attached IOC evidence go to http://127.0.0.1:9/v1 using q-model. Other room history is not included."
  );
  assert.equal(await page.textContent("#chat-help"), "Enter asks this agent · Shift+Enter adds a line. Replies are suggestions for human review.");
  // Escape closes the picker and nothing else; an unmatched query says so.
  await page.keyboard.type("@zz");
  await page.waitForSelector("#mention-picker:not([hidden])");
  assert.equal(await page.textContent("#mention-picker"), "No matching people or available agents.");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#mention-picker"), false);
  assert.equal(await page.isVisible("#collaboration-panel"), true);
  for (let i = 0; i < 3; i += 1) await page.keyboard.press("Backspace");

  // "×" drops a mention and the target it chose.
  const chips = () => page.$$eval("#chat-mentions .mention-chip", (items) => items.map((c) => c.firstChild.textContent));
  assert.deepEqual(await chips(), ["@Quinn Publisher", "@Quasar helper"]);
  await page.getByRole("button", { name: "Remove mention of Quasar helper" }).click();
  assert.deepEqual(await chips(), ["@Quinn Publisher"]);
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal(await page.inputValue("#chat-agent"), "");

  // A target disabled elsewhere stays shown but cannot be asked; one no longer listed reads
  // "Selected agent unavailable".
  await page.selectOption("#chat-agent", { label: "Quill relay" });
  assert.equal(await page.textContent("#chat-agent-context"), "Sends question + selected context to external service · More for details");
  const update = (enabled) => callApi(server, server.adminToken, "PUT", `/api/agents/${relay.id}`, { name: "Quill relay", kind: "external", enabled });
  assert.equal((await update(false)).status, 200);
  const unavailable = "The selected agent is unavailable. Choose another recipient or ask an administrator to enable it.";
  await page.waitForFunction((text) => document.getElementById("chat-error").textContent === text, unavailable, { timeout: 15000 });
  assert.equal(await page.$eval("#chat-agent", (s) => s.selectedOptions[0].textContent), "Quill relay (disabled)");
  assert.equal(await page.isDisabled("#chat-send"), true);
  await page.route("**/api/agents", async (route) => {
    const response = await route.fetch();
    const json = await response.json();
    json.agents = json.agents.filter((a) => a.id !== relay.id);
    return route.fulfill({ response, json });
  });
  assert.equal((await update(true)).status, 200);
  await page.waitForFunction(
    () => document.getElementById("chat-agent").selectedOptions[0]?.textContent === "Selected agent unavailable",
    null,
    { timeout: 15000 }
  );
  assert.equal(await page.textContent("#chat-error"), unavailable);
  assert.equal(await page.isDisabled("#chat-send"), true);
  await page.unroute("**/api/agents");

  // Back to everyone: the message goes with its one remaining mention.
  await page.selectOption("#chat-agent", "");
  assert.equal(await page.isVisible("#chat-error"), false);
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-body").value === "");
  const sent = (await callApi(server, server.adminToken, "GET", "/api/chat/messages?limit=100")).json.messages.at(-1);
  assert.equal(sent.body, "Hi @Quinn Publisher and @Quasar helper");
  assert.deepEqual(sent.mentions.map((m) => m.user_id), [quinn.id]);
  assert.equal(sent.agent_request, null);
  await assertClean(page);
  await context.close();
});

test("the activity pane holds the card the reader was looking at while newer events arrive, shown or hidden", async () => {
  const team = new TeamWorkflows(server);
  const detail = await team.prepared(workflowConfig("activity-hold", "Activity hold"), generatedRows(40).map((row) => ({ ...row, source: "intake" })));
  const indicators = detail.run.review.indicators;
  for (const item of indicators.slice(0, 30)) await team.decide("activity-hold", [item.id], "keep", "checked");
  const { context, page } = await workflowPage(server.adminToken, "Activity hold");
  await page.click("#live-activity-button");
  await page.waitForFunction(() => document.querySelectorAll("#live-activity .activity-card").length >= 30, null, { timeout: 15000 });
  // The reader scrolls part-way into a card.
  const place = () =>
    page.evaluate(() => {
      const list = document.getElementById("live-activity");
      const top = list.getBoundingClientRect().top;
      const card = Array.from(list.querySelectorAll(".activity-card")).find((c) => c.getBoundingClientRect().bottom > top);
      return { id: card.dataset.id, offset: Math.round(card.getBoundingClientRect().top - top) };
    });
  await page.$eval("#live-activity", (list) => (list.scrollTop = list.querySelectorAll(".activity-card")[10].offsetTop - list.offsetTop + 7));
  await page.waitForTimeout(100);
  const before = await place();
  const count = await page.locator("#live-activity .activity-card").count();
  await team.decide("activity-hold", [indicators[30].id], "keep", "newer");
  await page.waitForFunction((n) => document.querySelectorAll("#live-activity .activity-card").length === n + 1, count, { timeout: 15000 });
  assert.deepEqual(await place(), before);
  // Hidden behind the chat while two more arrive, it comes back at the same place.
  await page.click("#chat-tab");
  await team.decide("activity-hold", [indicators[31].id], "keep", "newer");
  await team.decide("activity-hold", [indicators[32].id], "keep", "newer");
  await page.waitForTimeout(4500);
  await page.click("#activity-tab");
  await page.waitForFunction((n) => document.querySelectorAll("#live-activity .activity-card").length === n + 3, count, { timeout: 15000 });
  assert.deepEqual(await place(), before);
  await assertClean(page);
  await context.close();
});
