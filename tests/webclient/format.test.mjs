// The browser client's text forms: labels, short forms, unread counts and download names.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  changeLabel,
  dateTime,
  decisionLabel,
  safeName,
  shortDate,
  shortId,
  unreadText,
} from "../../assets/webclient/format.mjs";

test("decision and change labels, unknown states as themselves or a dash", () => {
  const decisions = [
    ["keep", "Kept"],
    ["exclude", "Excluded"],
    ["needs_review", "Pending"],
    [undefined, "—"],
    ["", "—"],
    ["absent", "absent"],
  ];
  for (const [state, label] of decisions) assert.equal(decisionLabel(state), label, String(state));
  const changes = [
    ["new", "New"],
    ["unchanged", "Unchanged"],
    ["evidence_changed", "Evidence changed"],
    ["absent", "Absent"],
    ["moved", "—"],
    [undefined, "—"],
  ];
  for (const [kind, label] of changes) assert.equal(changeLabel(kind), label, String(kind));
});

test("short forms of dates, ids and unread counts; a value that is no date stays as it is", () => {
  assert.equal(shortDate("2026-12-19T10:00:00+00:00"), "2026-12-19");
  assert.equal(shortDate(null), "—");
  assert.equal(shortId("0123456789abcdef"), "0123456789ab");
  assert.equal(shortId(""), "—");
  assert.equal(dateTime(""), "—");
  assert.equal(dateTime("not a date"), "not a date");
  assert.equal(unreadText(99), "99");
  assert.equal(unreadText(100), "99+");
});

test("download names keep A-Z, a-z, 0-9, _ . - and at most 100 characters", () => {
  const cases = [
    ["campaign/q3 retail", "campaign_q3_retail"],
    ["../etc/passwd", ".._etc_passwd"],
    ["naïve", "na_ve"],
    ["", "tallyport"],
    [null, "tallyport"],
    ["x".repeat(150), "x".repeat(100)],
  ];
  for (const [value, name] of cases) assert.equal(safeName(value), name, String(value));
});
