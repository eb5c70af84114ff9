// The review table's rows and rules, without the page: rows of a detail (absent ones from the
// baseline), order, filters, pages, expiry, the Keep reason rule and the unsent-reason store.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  buildRows,
  clampPage,
  draftKey,
  isExpired,
  keepReasonRequired,
  matchRows,
  narrows,
  pageCount,
  pageSlice,
  sortRows,
  storeDraft,
  tableSummary,
} from "../../assets/webclient/review-rows.mjs";

const id = (n) => n.toString(16).padStart(64, "0");

function indicator(n, value, extra = {}) {
  return { id: id(n), kind: "domain", value, decision: { state: "needs_review", reason: "" }, findings: [], observations: [], ...extra };
}

const detail = {
  run: {
    review: {
      indicators: [
        indicator(1, "b.example", {
          decision: { state: "keep", reason: "Seen In Campaign" },
          findings: [{ severity: "info" }, { severity: "warning" }, { severity: "error" }],
          observations: [{ source_name: "EDR-Alerts" }],
        }),
        indicator(2, "a.example"),
      ],
    },
    baseline: { indicators: [indicator(2, "a.example"), { id: id(3), kind: "ipv4", value: "45.76.0.1", valid_until: "2026-01-01T00:00:00Z" }] },
    changes: [
      { indicator_id: id(1), kind: "unchanged" },
      { indicator_id: id(1), kind: "evidence_changed" },
      { indicator_id: id(2), kind: "new" },
      { indicator_id: id(3), kind: "unchanged" },
    ],
    lifecycle: { [id(1)]: { valid_until: "2027-01-01T00:00:00Z" } },
  },
};

test("rows: the review's indicators, then the baseline's missing ones as absent rows", () => {
  const { rows, rowMap } = buildRows(detail);
  assert.deepEqual(
    rows.map((row) => [row.value, row.absent, row.state, row.change, row.flags, row.expires]),
    [
      ["b.example", false, "keep", "evidence_changed", 2, "2027-01-01T00:00:00Z"],
      ["a.example", false, "needs_review", "new", 0, ""],
      ["45.76.0.1", true, "absent", "absent", 0, "2026-01-01T00:00:00Z"],
    ]
  );
  assert.equal(rowMap.get(id(3)).decision.state, "absent");
  assert.deepEqual(buildRows({ run: null }).rows, []);
});

test("order: numbers for flags, text otherwise, ties by id; descending reverses all", () => {
  const { rows } = buildRows(detail);
  const collator = new Intl.Collator("en");
  const order = (sort, ascending) => sortRows(rows, sort, ascending, collator).map((row) => row.value);
  assert.deepEqual(order("value", true), ["45.76.0.1", "a.example", "b.example"]);
  assert.deepEqual(order("flags", true), ["a.example", "45.76.0.1", "b.example"]);
  assert.deepEqual(order("flags", false), ["b.example", "45.76.0.1", "a.example"]);
  assert.deepEqual(order("kind", true), ["b.example", "a.example", "45.76.0.1"]);
  const sorted = sortRows(rows, "decision", false, collator);
  assert.equal(sorted.sortKey, "decision");
  assert.equal(sorted.ascending, false);
});

test("filters: every set filter must match; the search looks at value, reason and source names", () => {
  const { rows } = buildRows(detail);
  const none = { search: "", type: "", state: "", change: "", flagged: false };
  const cases = [
    [{}, ["b.example", "a.example", "45.76.0.1"]],
    [{ type: "ipv4" }, ["45.76.0.1"]],
    [{ state: "keep" }, ["b.example"]],
    [{ change: "absent" }, ["45.76.0.1"]],
    [{ flagged: true }, ["b.example"]],
    [{ search: "campaign" }, ["b.example"]],
    [{ search: "edr-alerts" }, ["b.example"]],
    [{ search: "a.example" }, ["a.example"]],
    [{ search: "example", state: "needs_review" }, ["a.example"]],
  ];
  for (const [filter, values] of cases) {
    assert.deepEqual(matchRows(rows, { ...none, ...filter }).map((row) => row.value), values, JSON.stringify(filter));
  }
  assert.equal(narrows({ ...none, search: "exa" }, { ...none, search: "examp" }), true);
  assert.equal(narrows({ ...none, search: "examp" }, { ...none, search: "exa" }), false);
  assert.equal(narrows({ ...none, search: "exa" }, { ...none, search: "exam", type: "ipv4" }), false);
  assert.equal(narrows(null, none), false);
});

test("pages: at least one, the page clamped to them, and the summary line", () => {
  assert.equal(pageCount(0, 100), 1);
  assert.equal(pageCount(250, 100), 3);
  assert.equal(clampPage(5, 250, 100), 2);
  assert.equal(clampPage(3, 0, 100), 0);
  assert.deepEqual(pageSlice([1, 2, 3, 4, 5], 1, 2), [3, 4]);
  const format = (n) => n.toLocaleString("en");
  assert.equal(tableSummary(0, 100, 600, 600, format), "1–100 of 600 matching");
  assert.equal(tableSummary(1, 100, 120, 600, format), "101–120 of 120 matching / 600 total");
  assert.equal(tableSummary(0, 100, 0, 2, format), "0–0 of 0 matching / 2 total");
});

test("an indicator whose validity ends at the snapshot or before is expired", () => {
  const asOf = "2026-06-01T00:00:00+00:00";
  const cases = [
    ["2026-06-01T00:00:00Z", true],
    ["2026-05-31T23:59:59Z", true],
    ["2026-06-01T00:00:01Z", false],
    ["", false],
  ];
  for (const [until, expired] of cases) assert.equal(isExpired(until, asOf), expired, until);
  assert.equal(isExpired("2026-01-01T00:00:00Z", undefined), false);
});

test("Keep needs a reason by policy, or for a flagged indicator when the profile asks", () => {
  const { rowMap } = buildRows(detail);
  const flagged = [id(1)];
  const plain = [id(2)];
  const config = (kept, warnings) => ({ policy: { require_reason_for_kept: kept }, profile: { require_reason_for_warnings: warnings } });
  const cases = [
    [config(true, false), plain, true],
    [config(undefined, true), plain, true],
    [config(false, true), flagged, true],
    [config(false, true), plain, false],
    [config(false, undefined), flagged, true],
    [config(false, false), flagged, false],
  ];
  for (const [settings, ids, required] of cases) {
    assert.equal(keepReasonRequired(settings, ids, rowMap), required, JSON.stringify([settings, ids]));
  }
});

test("unsent reasons: keyed by workflow and sorted ids, newest last, bounded by count and size", () => {
  assert.equal(draftKey("wf", ["b", "a"], "bulk"), "wf|a,b|bulk");
  const drafts = new Map();
  storeDraft(drafts, "first", "one", 3);
  storeDraft(drafts, "second", "two", 3);
  storeDraft(drafts, "first", "one again", 4);
  assert.deepEqual([...drafts.keys()], ["second", "first"]);
  assert.deepEqual(drafts.get("first"), { value: "one again", revision: 4 });
  storeDraft(drafts, "second", "", 4);
  assert.deepEqual([...drafts.keys()], ["first"]);

  for (let i = 0; i < 101; i += 1) storeDraft(drafts, `k${i}`, "v", 1);
  assert.equal(drafts.size, 100);
  assert.equal(drafts.has("first"), false);
  assert.equal(drafts.has("k0"), false);

  const big = new Map();
  storeDraft(big, "a", "x".repeat(300 * 1024), 1);
  storeDraft(big, "b", "y".repeat(300 * 1024), 1);
  assert.deepEqual([...big.keys()], ["b"]);
});
