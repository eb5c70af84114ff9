// The configuration editor's rules without the page: the id that follows a name, a source's
// mapping in words, the checks before sending, and what a source confirmed empty sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  configShapeError,
  defaultConfig,
  emptySnapshotContent,
  formConfig,
  idFromName,
  mappingDescription,
} from "../../assets/webclient/config-form.mjs";

test("a new workflow's id follows its name", () => {
  const cases = [
    ["Phishing Q3 / Retail", "phishing-q3-retail"],
    ["  --Ops__team.v2--  ", "ops__team.v2"],
    ["Ünïcode Case", "n-code-case"],
    ["a".repeat(120), "a".repeat(100)],
    ["///", ""],
  ];
  for (const [name, id] of cases) assert.equal(idFromName(name), id, name);
});

test("a source's mapping in words", () => {
  const csv = (mapping) => ({ format: "csv", mapping });
  const cases = [
    [{ format: "text", mapping: null }, "Extract supported indicators from all text."],
    [csv(null), "Explicit indicator mapping required."],
    [csv({ value_field: "ioc", type_field: "kind", fixed_kind: null }), "Value: ioc · Type: kind · Header row required"],
    [{ format: "json", mapping: { value_field: "v", type_field: null, fixed_kind: "sha256" } }, "Value: v · Fixed type: sha256 · Top-level array of objects"],
  ];
  for (const [source, text] of cases) assert.equal(mappingDescription(source), text);
});

const form = {
  id: " phish-retail ",
  name: " Phishing Q3 ",
  clientId: " acme ",
  ttlDays: "45",
  maxRemovalPercent: "10",
  allowEmpty: true,
  requireReasonForKept: false,
  blockImportIssues: true,
  requireReasonForWarnings: true,
  requireAllReviewed: false,
};
const source = (id) => ({ id, format: "text", complete_snapshot: true, mapping: null });

test("the form goes over its base: members it does not show pass unchanged", () => {
  const base = defaultConfig();
  base.profile.warning_lists = [{ name: "watch", list: ["a.example"] }];
  base.policy.require_separate_publisher = false;
  base.extra = { kept: true };
  const config = formConfig(base, form, [source("notes")], null);
  assert.equal(config.id, "phish-retail");
  assert.equal(config.name, "Phishing Q3");
  assert.deepEqual(config.policy, {
    client_id: "acme",
    ttl_days: 45,
    max_removal_percent: 10,
    allow_empty: true,
    require_separate_publisher: false,
    require_reason_for_kept: false,
    block_import_issues: true,
  });
  assert.deepEqual(config.profile.warning_lists, base.profile.warning_lists);
  assert.equal(config.profile.require_all_reviewed, false);
  assert.deepEqual(config.extra, { kept: true });
  assert.deepEqual(config.sources, [source("notes")]);
  assert.equal(base.policy.ttl_days, 30, "the base itself is not changed");
});

test("the checks before sending, each with its message", () => {
  const cases = [
    [[], null, "Add at least one complete-snapshot source."],
    [[source("intake"), source("intake")], null, "Each source needs a unique ID."],
    [[source("intake")], "another-id", "An existing workflow’s ID cannot be changed."],
  ];
  for (const [sources, editing, message] of cases) {
    assert.throws(() => formConfig(null, form, sources, editing), { message });
  }
  assert.equal(formConfig(null, form, [source("intake")], "phish-retail").id, "phish-retail");
  assert.equal(configShapeError(defaultConfig()), "");
  for (const config of [null, [], { sources: [], profile: {} }, { sources: {}, profile: {}, policy: {} }]) {
    assert.equal(configShapeError(config), "Configuration must contain profile, sources, and policy objects.");
  }
});

test("a source confirmed empty: a mapped CSV source sends its header row, JSON an empty array, text nothing", () => {
  const mapped = (value_field, type_field, fixed_kind = null) => ({ format: "csv", mapping: { value_field, type_field, fixed_kind } });
  const cases = [
    [mapped("indicator", "type"), "indicator,type\n"],
    [mapped("indicator", null, "domain"), "indicator\n"],
    [mapped("ioc", "ioc"), "ioc\n"],
    [mapped("value, raw", 'the "kind"'), '"value, raw","the ""kind"""\n'],
    [mapped("\uFEFFioc", "type"), '"\uFEFFioc",type\n'],
    [{ format: "csv", mapping: null }, ""],
    [{ format: "text", mapping: null }, ""],
    [{ format: "json", mapping: { value_field: "v", type_field: "t", fixed_kind: null } }, "[]"],
  ];
  for (const [source, content] of cases) assert.equal(emptySnapshotContent(source), content, JSON.stringify(source));
});
