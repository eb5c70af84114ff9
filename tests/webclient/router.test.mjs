// The router between the browser client's views: once every module of the page has run, each
// entry it forwards has been provided by a view; a view providing an entry twice, or one the
// router does not forward, fails as its module runs.
import { test } from "node:test";
import assert from "node:assert/strict";

test("every entry the router forwards is provided once the page's modules have run", async () => {
  await import("../../assets/webclient/main.mjs");
  const router = await import("../../assets/webclient/router.mjs");
  assert.deepEqual(router.unprovidedEntries(), []);
  assert.throws(() => router.provide({ selectWorkflow: () => {} }), /entry selectWorkflow is provided twice/u);
  assert.throws(() => router.provide({ noSuchEntry: () => {} }), /forwards no entry noSuchEntry/u);
});
