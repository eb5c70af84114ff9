// The collaboration panel against the real server: two members in the room of all members,
// one in the page and one through the API; replies, mentions, an edit, notifications and their
// read mark, an agent request card and presence.
import { beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { DESKTOP, NARROW, assertClean, callApi, openClient, screenshot, signIn, serverAndBrowser } from "./support.mjs";

const shared = serverAndBrowser();
let server;
let browser;
beforeEach(() => ({ server, browser } = shared));

const send = (token, body) =>
  callApi(server, token, "POST", "/api/chat/messages", { client_message_id: randomUUID(), workflow_id: null, ...body });

const messageText = (page) =>
  page.$$eval("#chat-messages .chat-message", (items) => items.map((item) => item.textContent));

test("two members chat: reply, mention, edit, notification and read mark, an agent request and presence", async () => {
  const added = await callApi(server, server.adminToken, "POST", "/api/users", { name: "Rosa <b>Analyst</b>", role: "reviewer" });
  assert.ok(added.status < 300, JSON.stringify(added.json));
  const rosa = { id: added.json.user.id, token: added.json.token, name: "Rosa <b>Analyst</b>" };
  const agent = await callApi(server, server.adminToken, "POST", "/api/agents", { name: "Night relay", kind: "external" });
  assert.ok(agent.status < 300, JSON.stringify(agent.json));

  const { page } = await openClient(browser, server);
  await signIn(page, server);
  const me = (await callApi(server, server.adminToken, "GET", "/api/me")).json.user;

  // Rosa keeps a presence session in the room of all members, as her own client would.
  const rosaSession = randomUUID();
  const rosaSync = (typing = false) =>
    callApi(server, rosa.token, "POST", "/api/collaboration/sync", { session_id: rosaSession, view: "chat", workflow_id: null, typing });
  await rosaSync(true);
  const keepAlive = setInterval(() => rosaSync(true).catch(() => {}), 1500);
  try {

  await page.click("#team-room-link");
  await page.waitForSelector("#collaboration-panel:not([hidden])");
  assert.equal(await page.textContent("#collaboration-toggle"), "Close chat");
  await page.waitForFunction(() => document.querySelector("#live-members .presence-chip"));
  assert.equal(await page.textContent("#live-members .presence-chip"), rosa.name);
  assert.match(await page.getAttribute("#live-members .presence-chip", "title"), /^Rosa <b>Analyst<\/b> · reviewer · in chat/);
  await page.waitForFunction((name) => document.getElementById("chat-typing").textContent === `${name} typing…`, rosa.name);

  // A message through the page; Rosa sees it through the API and replies with markup in the text.
  await page.fill("#chat-body", "First look at the <script>alert(1)</script> campaign");
  await page.press("#chat-body", "Enter");
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 1);
  assert.equal(await page.inputValue("#chat-body"), "");
  const history = await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100");
  const first = history.json.messages.find((m) => m.body.startsWith("First look"));
  assert.ok(first, JSON.stringify(history.json));
  const reply = await send(rosa.token, { body: "Agreed, <img src=x onerror=alert(2)> @Admin", reply_to: first.id, mention_user_ids: [me.id] });
  assert.ok(reply.status < 300, JSON.stringify(reply.json));

  // The reply arrives by the sync loop as text, with its reply line and the mention of the signed-in member.
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 2);
  const second = page.locator("#chat-messages .chat-message").nth(1);
  assert.equal(await second.locator(".chat-body-text").textContent(), "Agreed, <img src=x onerror=alert(2)> @Admin");
  assert.equal(await second.locator(".chat-reply-line").textContent(), `↳ ${me.name}: First look at the <script>alert(1)</script> campaign`);
  assert.equal(await second.locator(".mention.mine").textContent(), `@${me.name} · you`);
  assert.equal(await page.locator("#chat-messages img, #chat-messages script").count(), 0);

  // The notification and the unread count under the server's own names; the read mark clears them.
  // On the activity pane the chat is not read, so a new message stays unread until marked.
  await page.click("#activity-tab");
  await send(rosa.token, { body: "Another one while you were away" });
  await page.waitForFunction(() => /^\(\d+\)$/.test(document.getElementById("chat-unread").textContent));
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

  // A reply with a mention from the page: "@" after a letter opens nothing, after a space it does.
  await page.locator("#chat-messages .chat-message").nth(1).locator("button", { hasText: "Reply" }).click();
  assert.match(await page.textContent("#chat-context"), /^Replying to Rosa <b>Analyst<\/b>: Agreed/);
  await page.click("#chat-body");
  await page.keyboard.type("mail a@");
  assert.equal(await page.isVisible("#mention-picker"), false);
  await page.keyboard.type(" thanks @Ro");
  await page.waitForSelector("#mention-picker:not([hidden])");
  await page.click("#mention-picker button", { hasText: rosa.name });
  assert.equal(await page.inputValue("#chat-body"), `mail a@ thanks @${rosa.name} `);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("#chat-messages .chat-message").length === 4);
  const mine = (await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100")).json.messages.at(-1);
  assert.equal(mine.reply_to, reply.json.message.id);
  assert.deepEqual(mine.mentions.map((m) => m.user_id), [rosa.id]);
  const rosaNotes = (await callApi(server, rosa.token, "GET", "/api/chat/notifications")).json.notifications;
  assert.ok(rosaNotes.some((n) => n.message_id === mine.id && n.mention && n.unread), JSON.stringify(rosaNotes));

  // An edit of the member's own message; Rosa sees the new text.
  const own = page.locator(`#chat-messages .chat-message[data-id="${mine.id}"]`);
  await own.locator("button", { hasText: "Edit" }).click();
  const box = page.getByLabel(`Edit message ${mine.id}`);
  await box.fill("Thanks, corrected text");
  await box.press("Enter");
  await page.waitForFunction((id) => {
    const item = document.querySelector(`#chat-messages .chat-message[data-id="${id}"]`);
    return item && item.querySelector(".chat-body-text")?.textContent === "Thanks, corrected text" && item.textContent.includes("Edited");
  }, mine.id);
  const edited = (await callApi(server, rosa.token, "GET", "/api/chat/messages?limit=100")).json.messages.find((m) => m.id === mine.id);
  assert.equal(edited.body, "Thanks, corrected text");
  assert.equal(edited.edit_version, 1);

  // An agent request from the page shows its card under the message.
  await page.selectOption("#chat-agent", { label: "Night relay" });
  await page.fill("#chat-body", "Summarise the campaign");
  await page.click("#chat-send");
  await page.waitForSelector("#chat-messages .agent-job-card");
  const card = await page.textContent("#chat-messages .agent-job-card");
  assert.ok(card.startsWith("Night relay Queued · attempt 1/3"), card);
  assert.ok(card.includes(`Asked by ${me.name}`), card);
  assert.equal(await page.locator("#chat-messages .agent-job-card button", { hasText: "Cancel request" }).count(), 1);

  await screenshot(page, "chat-panel-1366x768");
  await page.setViewportSize(NARROW);
  await page.waitForTimeout(200);
  await screenshot(page, "chat-panel-390x844");
  await page.setViewportSize(DESKTOP);
  } finally {
    clearInterval(keepAlive);
  }
  await assertClean(page);
});

test("a send refused by the server leaves the text; one that fails is retried under the same message id", async () => {
  const { page } = await openClient(browser, server);
  await signIn(page, server);
  await page.click("#team-room-link");
  await page.waitForSelector("#collaboration-panel:not([hidden])");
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

  await page.waitForSelector("#chat-send:not([disabled])");
  // Over the length the server refuses it: the attempt is dropped and the text stays.
  await page.unroute("**/api/chat/messages");
  await page.evaluate(() => {
    const body = document.getElementById("chat-body");
    body.removeAttribute("maxlength");
    body.value = "x".repeat(4001);
  });
  await page.click("#chat-send");
  await page.waitForFunction(() => document.getElementById("chat-error").textContent.startsWith("Messages need 1–4,000 characters"));
  assert.equal(await page.textContent("#chat-send"), "Send");
  assert.equal((await page.inputValue("#chat-body")).length, 4001);
  await assertClean(page);
});
