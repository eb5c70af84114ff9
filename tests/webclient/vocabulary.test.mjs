// The browser's and the API contract's copies of the shared vocabularies, held to the kinds,
// the audit actions, the roles and a new workflow's defaults that the server and the desktop
// are built from (printed by tallyport-vocabulary): a kind, an action or a role added there and
// missing here fails, and so does a name here that the server does not know.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { ACTION_NAMES, HUMAN_ROLES, TYPES, actionName, roleDescriptions, roleLabels } from "../../assets/webclient/format.mjs";
import { defaultConfig } from "../../assets/webclient/config-form.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "..", "..");
const program = process.env.TALLYPORT_VOCABULARY_BIN;
const skip = program ? false : "TALLYPORT_VOCABULARY_BIN names no program (run through ctest)";
const vocabulary = program ? JSON.parse(execFileSync(program, { encoding: "utf8" })) : null;
const kindTexts = () => vocabulary.indicator_kinds.map((kind) => kind.text);

// The actions that the activity list shows as their own text, as the browser's labels leave
// them out; every other action has a label.
const UNLABELLED_ACTIONS = [
  "investigation.save",
  "investigation.submit",
  "enrichment.request",
  "enrichment.complete",
  "workflow.verify",
];
// The actions whose activity card shows the event's own summary (details.summary) instead of
// one the browser writes.
const UNSUMMARISED_ACTIONS = [
  "investigation.save",
  "investigation.submit",
  "enrichment.request",
  "enrichment.complete",
];

// Each action holds its place in exactly one of `listed` and `left`, and `listed` names only
// actions there are.
function assertCovers(what, listed, left) {
  const actions = vocabulary.audit_actions;
  for (const action of actions) {
    assert.ok(listed.includes(action) !== left.includes(action),
      `${what}: "${action}" ${listed.includes(action) ? "is listed and also left out" : "is missing"}`);
  }
  for (const name of [...listed, ...left]) {
    assert.ok(actions.includes(name), `${what}: "${name}" is no audit action of the server`);
  }
}

test("the browser's kinds are the kinds, in their order", { skip }, () => {
  assert.deepEqual(TYPES, kindTexts());
});

test("every list of kinds in the API contract is the kinds, in their order", { skip }, () => {
  const contract = JSON.parse(readFileSync(path.join(root, "assets", "openapi", "openapi.json"), "utf8"));
  const kinds = new Set(kindTexts());
  const lists = [];
  const walk = (value, where) => {
    if (Array.isArray(value)) {
      value.forEach((item, i) => walk(item, `${where}/${i}`));
    } else if (value && typeof value === "object") {
      for (const [key, item] of Object.entries(value)) {
        if (key === "enum" && Array.isArray(item) && item.some((text) => kinds.has(text))) {
          lists.push([where, item]);
        } else {
          walk(item, `${where}/${key}`);
        }
      }
    }
  };
  walk(contract, "");
  assert.ok(lists.length > 0, "the contract lists no kinds");
  for (const [where, list] of lists) assert.deepEqual(list, kindTexts(), where);
});

test("the activity labels name every audit action but those shown as their own text", { skip }, () => {
  assertCovers("format.mjs ACTION_NAMES", Object.keys(ACTION_NAMES), UNLABELLED_ACTIONS);
  for (const action of UNLABELLED_ACTIONS) assert.equal(actionName(action), action);
  assert.equal(actionName("team.unheard_of"), "team.unheard_of");
});

test("the activity summaries name every audit action but those that carry their own", { skip }, () => {
  const text = readFileSync(path.join(root, "assets", "webclient", "activity-view.mjs"), "utf8");
  const body = text.match(/\nfunction activitySummary\(event\) \{\n([\s\S]*?)\n\}\n/u);
  assert.ok(body, "activity-view.mjs has no function activitySummary");
  const cases = Array.from(body[1].matchAll(/^\s*case "([^"]+)":/gmu), (match) => match[1]);
  assertCovers("activity-view.mjs activitySummary", cases, UNSUMMARISED_ACTIONS);
});

test("the browser names every role as the desktop does, and knows no other", { skip }, () => {
  const labels = Object.fromEntries(vocabulary.roles.map((role) => [role.text, role.label]));
  assert.deepEqual(roleLabels, labels);
  const texts = Object.keys(labels).sort();
  assert.deepEqual([...HUMAN_ROLES].sort(), texts);
  assert.deepEqual(Object.keys(roleDescriptions).sort(), texts);
  // The page's own list of roles for a new member.
  const page = readFileSync(path.join(root, "assets", "webclient", "index.html"), "utf8");
  const select = page.match(/<select id="member-role">([\s\S]*?)<\/select>/u);
  assert.ok(select, "index.html has no member-role list");
  const options = Array.from(select[1].matchAll(/<option value="([^"]+)"[^>]*>([^<]*)<\/option>/gu));
  assert.deepEqual(options.map(([, value]) => value).sort(), texts);
  for (const [, value, label] of options) assert.equal(label, labels[value], value);
});

test("a new workflow in the browser starts from the server's defaults", { skip }, () => {
  const defaults = vocabulary.new_workflow;
  const config = defaultConfig();
  assert.equal(config.schema_version, defaults.schema_version);
  assert.deepEqual(config.profile, defaults.profile);
  assert.deepEqual(config.policy, defaults.policy);
  for (const source of config.sources) {
    assert.deepEqual(source.mapping, { fixed_kind: null, ...defaults.mapping }, source.id);
  }
});
