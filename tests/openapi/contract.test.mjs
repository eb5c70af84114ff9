// The OpenAPI document as the real server serves it: accepted by the tools integrators use
// (@redocly/cli lint and @seriousme/openapi-schema-validator), and describing what the server
// actually answers: real answers of a fresh server are checked against the document's response
// schemas with a JSON Schema 2020-12 validator.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { inflateRawSync } from "node:zlib";
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";
import { BINARY, callApi, startServer } from "../browser/server.mjs";
import { TeamWorkflows, csvText, warningList, workflowConfig } from "../browser/workflows.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const run = promisify(execFile);

let server;
let documentText;
let contract;
let scratch;

before(async () => {
  server = await startServer();
  const served = await callApi(server, server.adminToken, "GET", "/api/openapi.json");
  assert.equal(served.status, 200, served.text.slice(0, 300));
  documentText = served.text;
  contract = served.json;
  scratch = mkdtempSync(path.join(tmpdir(), "tallyport-openapi-"));
});

after(async () => {
  await server?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function servedFile() {
  const file = path.join(scratch, "openapi.json");
  writeFileSync(file, documentText);
  return file;
}

test("redocly lint finds no error in the served document", async () => {
  const cli = path.join(here, "node_modules", ".bin", "redocly");
  const args = ["lint", "--config", path.join(here, "redocly.yaml"), "--format", "json", servedFile()];
  const env = { ...process.env, REDOCLY_TELEMETRY: "off", REDOCLY_SUPPRESS_UPDATE_NOTICE: "true" };
  const { stdout } = await run(cli, args, { cwd: here, env }).catch((error) =>
    assert.fail(`redocly lint failed:\n${error.stdout}\n${error.stderr}`)
  );
  const report = JSON.parse(stdout);
  // The recommended rules that do not apply are switched off in redocly.yaml, so a warning is
  // news too.
  assert.deepEqual(report.problems, []);
  assert.deepEqual(report.totals, { errors: 0, warnings: 0, ignored: 0 });
  assert.match(report.version, /^2\./);
});

test("the OpenAPI 3.1 schema validator accepts the served document", async () => {
  const validator = new Validator();
  const result = await validator.validate(structuredClone(contract));
  assert.deepEqual(result, { valid: true });
  assert.equal(validator.version, "3.1");
});

// Response schemas, compiled once against the document's components.
const ajv = new Ajv2020({ allErrors: true, strict: true, strictTypes: false });
addFormats(ajv);
let compiled = false;

function responseSchema(method, pattern, status) {
  if (!compiled) {
    const text = JSON.stringify({ $id: "urn:tallyport:components", $defs: contract.components.schemas });
    ajv.addSchema(JSON.parse(text.replaceAll("#/components/schemas/", "urn:tallyport:components#/$defs/")));
    compiled = true;
  }
  const operation = contract.paths[pattern]?.[method.toLowerCase()];
  assert.ok(operation, `${method} ${pattern} is not documented`);
  const schema = operation.responses[String(status)]?.content?.["application/json"]?.schema;
  assert.ok(schema, `${method} ${pattern} documents no JSON answer for ${status}`);
  return JSON.parse(JSON.stringify(schema).replaceAll("#/components/schemas/", "urn:tallyport:components#/$defs/"));
}

// Calls the server and checks its answer against the operation's documented schema.
async function checked(token, method, route, pattern, body, status = 200) {
  const answer = await callApi(server, token, method, route, body);
  assert.equal(answer.status, status, `${method} ${route}: ${answer.text.slice(0, 400)}`);
  const validate = ajv.compile(responseSchema(method, pattern, status));
  assert.ok(validate(answer.json), `${method} ${route}: ${ajv.errorsText(validate.errors, { separator: "\n" })}`);
  return answer.json;
}

test("real answers of the running server match the document's schemas", async () => {
  const admin = server.adminToken;
  await checked(admin, "GET", "/api", "/api");
  await checked(admin, "GET", "/api/me", "/api/me");

  // Members: a new account's one-time credential, the listing and a role change.
  const created = await checked(admin, "POST", "/api/users", "/api/users", { name: "Rowan Reviewer", role: "reviewer" });
  const reviewer = created.token;
  await checked(admin, "GET", "/api/users", "/api/users");
  const viewer = await checked(admin, "POST", "/api/users", "/api/users", { name: "Vera Viewer", role: "reviewer" });
  await checked(admin, "PUT", `/api/users/${viewer.user.id}`, "/api/users/{id}", { role: "viewer" });

  // A workflow before and after its first snapshot, with a decision and its validation.
  const workflows = new TeamWorkflows(server);
  const config = workflowConfig("contract-check", "Contract check");
  await checked(admin, "POST", "/api/workflows", "/api/workflows", { config });
  const rows = [
    { kind: "domain", value: "login-check.example-feed.net" },
    { kind: "ipv4", value: "45.77.10.20" },
  ];
  const inputs = [{ name: "intake", content: csvText(rows), format: "csv" }];
  const prepared = await checked(reviewer, "POST", "/api/workflows/contract-check/prepare", "/api/workflows/{id}/prepare", {
    expected_revision: 1,
    inputs,
  });
  const ids = prepared.run.review.indicators.map((indicator) => indicator.id);
  await checked(reviewer, "POST", "/api/workflows/contract-check/decisions", "/api/workflows/{id}/decisions", {
    expected_revision: prepared.revision,
    ids,
    state: "keep",
    reason: "Seen in the intake",
  });
  await checked(admin, "GET", "/api/workflows/contract-check", "/api/workflows/{id}");
  await checked(admin, "GET", "/api/workflows", "/api/workflows");
  await checked(admin, "GET", "/api/workflows/contract-check/validate", "/api/workflows/{id}/validate");
  await checked(admin, "GET", "/api/workflows/contract-check/audit", "/api/workflows/{id}/audit");
  await checked(admin, "GET", "/api/audit?limit=5", "/api/audit");

  // Agents: an external one with its one-time token, a managed one, the listing.
  const external = await checked(admin, "POST", "/api/agents", "/api/agents", { name: "Triage runner", kind: "external" });
  assert.equal(typeof external.token, "string");
  const managed = await checked(admin, "POST", "/api/agents", "/api/agents", {
    name: "Summariser",
    kind: "managed",
    endpoint: "http://127.0.0.1:9/v1",
    model: "local-model",
    instructions: "Summarise briefly.",
  });
  await checked(admin, "PUT", `/api/agents/${managed.agent.id}`, "/api/agents/{id}", {
    name: "Summariser",
    kind: "managed",
    endpoint: "http://127.0.0.1:9/v1",
    model: "local-model",
    enabled: false,
  });
  await checked(reviewer, "GET", "/api/agents", "/api/agents");

  // Chat: a message that asks the external agent and mentions a member, a reply, an edit, and
  // the rooms, notifications and history that follow.
  const asked = await checked(admin, "POST", "/api/chat/messages", "/api/chat/messages", {
    client_message_id: crypto.randomUUID(),
    workflow_id: "contract-check",
    body: "Please look at these, Rowan.",
    indicator_id: ids[0],
    agent_id: external.agent.id,
    mention_user_ids: [created.user.id],
  });
  assert.ok(asked.agent_job);
  const reply = await checked(reviewer, "POST", "/api/chat/messages", "/api/chat/messages", {
    client_message_id: crypto.randomUUID(),
    workflow_id: "contract-check",
    body: "On it.",
    reply_to: asked.message.id,
  });
  await checked(reviewer, "PUT", `/api/chat/messages/${reply.message.id}`, "/api/chat/messages/{id}", {
    body: "On it now.",
    expected_edit_version: 0,
  });
  await checked(admin, "GET", "/api/chat/rooms", "/api/chat/rooms");
  await checked(admin, "GET", "/api/chat/notifications?workflow_id=contract-check", "/api/chat/notifications");
  await checked(reviewer, "GET", "/api/chat/messages?workflow_id=contract-check", "/api/chat/messages");
  await checked(reviewer, "POST", "/api/chat/read", "/api/chat/read", { workflow_id: "contract-check" });
  await checked(admin, "GET", "/api/agent-jobs?workflow_id=contract-check", "/api/agent-jobs");

  // The external worker's side: its claim with lease and context, then its answer.
  const claim = await checked(external.token, "POST", "/api/agent-jobs/claim", "/api/agent-jobs/claim", {
    client_claim_id: crypto.randomUUID(),
  });
  assert.ok(claim.job && claim.lease_token);
  await checked(external.token, "POST", `/api/agent-jobs/${claim.job.id}/complete`, "/api/agent-jobs/{id}/complete", {
    lease_token: claim.lease_token,
    body: "Both indicators appear in last week's intake.",
  });
  await checked(external.token, "POST", "/api/agent-jobs/claim", "/api/agent-jobs/claim", {
    client_claim_id: crypto.randomUUID(),
  });

  // The live sync of a member in the workflow's room, from the start, with presence.
  const session = crypto.randomUUID();
  const sync = await checked(reviewer, "POST", "/api/collaboration/sync", "/api/collaboration/sync", {
    session_id: session,
    workflow_id: "contract-check",
    view: "chat",
    selected_ioc: ids[0],
    typing: true,
  });
  assert.ok(sync.messages.length >= 3 && sync.activity.length > 0 && sync.presence.length === 1);
  await checked(reviewer, "POST", "/api/collaboration/leave", "/api/collaboration/leave", { session_id: session });

  // Tokens, revocation, and the error body.
  await checked(admin, "POST", `/api/users/${created.user.id}/rotate`, "/api/users/{id}/rotate");
  await checked(admin, "DELETE", `/api/users/${viewer.user.id}`, "/api/users/{id}");
  await checked(admin, "GET", "/api/workflows/absent", "/api/workflows/{id}", undefined, 404);
  await checked(admin, "POST", "/api/users", "/api/users", { name: "" , role: "viewer" }, 422);
});

// Bodies the server refuses before reading them, on the routes limited to 32 KiB: each answer
// is one the operation documents, fits its schema, and a 413 says what the document says of it.
test("refused bodies of the 32 KiB routes are answered as the document lists them", async () => {
  const big = "x".repeat(40000);
  const enrichment = ["POST", "/api/workflows/contract-check/enrichment", "/api/workflows/{id}/enrichment"];
  const cases = [
    [...enrichment, "application/json", "not JSON", 400],
    [...enrichment, "text/plain", JSON.stringify({ expected_revision: 1, ids: ["a"], consent: true }), 415],
    [...enrichment, "application/json", JSON.stringify({ expected_revision: 1, ids: [big], consent: true }), 413],
    ["POST", "/api/chat/messages", "/api/chat/messages", "application/json", JSON.stringify({ client_message_id: crypto.randomUUID(), body: big }), 413],
    ["POST", "/api/agents", "/api/agents", "application/json", JSON.stringify({ name: big, kind: "external" }), 413],
    ["POST", "/api/collaboration/sync", "/api/collaboration/sync", "application/json", JSON.stringify({ session_id: big }), 413],
  ];
  for (const [method, route, pattern, type, body, status] of cases) {
    const response = await fetch(server.origin + route, {
      method,
      headers: { Accept: "application/json", Authorization: `Bearer ${server.adminToken}`, "Content-Type": type },
      body,
    });
    const answer = await response.json();
    const shown = `${method} ${route} (${type}, ${body.length} bytes)`;
    assert.equal(response.status, status, `${shown}: ${JSON.stringify(answer)}`);
    const validate = ajv.compile(responseSchema(method, pattern, status));
    assert.ok(validate(answer), `${shown}: ${ajv.errorsText(validate.errors, { separator: "\n" })}`);
    if (status === 413) {
      assert.equal(answer.error.message, contract.paths[pattern][method.toLowerCase()].responses["413"].description, shown);
    }
  }
});

// A run with every kind of record the detail can carry: a baseline release, findings of a
// warning list, an import issue, a renewal, decisions carried over and one to make again, and
// blockers of one indicator and of the whole run. Made once; the tests that read it share it.
let rich = null;
const richDetail = () => (rich ??= makeRichDetail());

async function makeRichDetail() {
  const team = new TeamWorkflows(server);
  const id = "typed-detail";
  await team.create(workflowConfig(id, "Typed detail", { warningLists: [warningList("watch", ["watched.example-feed.net"])] }));
  const csv = (rows) => "indicator,type,note\n" + rows.join("\n") + "\n";
  const first = await team.prepare(id, [
    { name: "intake", content: csv(["watched.example-feed.net,domain,", "kept.example-feed.net,domain,", "45.77.10.21,ipv4,", "dropped.example-feed.net,domain,"]), format: "csv" },
  ]);
  const ids = first.run.review.indicators.map((indicator) => indicator.id);
  await team.decide(id, ids, "keep", "Seen in the intake");
  const published = await team.publish(id);
  const renewed = await callApi(server, server.adminToken, "POST", `/api/workflows/${id}/renew`, {
    expected_revision: published.revision,
    ids: [ids[1]],
    reason: "Still active",
  });
  assert.equal(renewed.status, 200, renewed.text.slice(0, 300));
  await team.prepare(id, [
    { name: "intake", content: csv(["watched.example-feed.net,domain,", "kept.example-feed.net,domain,", "45.77.10.21,ipv4,seen again", "not-an-address,ipv4,"]), format: "csv" },
  ]);
  const detail = await checked(server.adminToken, "GET", `/api/workflows/${id}`, "/api/workflows/{id}");
  const { run, gate } = detail;
  const kinds = new Set(run.changes.map((change) => change.kind));
  assert.ok(["absent", "unchanged", "evidence_changed"].every((kind) => kinds.has(kind)), [...kinds].join());
  assert.ok(run.baseline && run.review.issues.length === 1 && Object.keys(run.prior_decisions).length === 1);
  assert.ok(run.review.indicators.some((indicator) => indicator.findings.some((finding) => finding.list === "watch")));
  assert.ok(Object.values(run.lifecycle).some((life) => life.renewals.length === 1));
  assert.ok(gate.blockers.some((blocker) => blocker.indicator_id) && gate.blockers.some((blocker) => blocker.indicator_id === null));
  return detail;
}

test("a real workflow detail with a run matches the typed WorkflowDetail, and one that breaks a record does not", async () => {
  const detail = await richDetail();
  const validate = ajv.compile(responseSchema("GET", "/api/workflows/{id}", 200));
  assert.ok(validate(detail), ajv.errorsText(validate.errors, { separator: "\n" }));
  // Each change breaks one rule of the run's or the gate's records; the error names its place.
  const cases = [
    ["/run/review/indicators/0/decision/state", (d) => (d.run.review.indicators[0].decision.state = "maybe")],
    ["/run/review/indicators/0/kind", (d) => (d.run.review.indicators[0].kind = "ipv5")],
    ["/run/changes/0/kind", (d) => (d.run.changes[0].kind = "moved")],
    ["/run/changes/0/previous_state", (d) => (d.run.changes[0].previous_state = "kept")],
    ["/run/review", (d) => delete d.run.review.issues],
    ["/run/review/sources/0", (d) => (d.run.review.sources[0].encoding = "utf-8")],
    ["/run/lifecycle/" + Object.keys(detail.run.lifecycle)[0] + "/renewals", (d) => (Object.values(d.run.lifecycle)[0].renewals = null)],
    ["/run/prior_decisions/" + Object.keys(detail.run.prior_decisions)[0] + "/state", (d) => (Object.values(d.run.prior_decisions)[0].state = "maybe")],
    ["/run/baseline", (d) => delete d.run.baseline.digest],
    ["/gate/blockers/0/code", (d) => (d.gate.blockers[0].code = "looks_bad")],
    ["/gate/blockers/0/indicator_id", (d) => (d.gate.blockers[0].indicator_id = 7)],
    ["/gate/passed", (d) => (d.gate.passed = "no")],
  ];
  for (const [place, change] of cases) {
    const broken = structuredClone(detail);
    change(broken);
    assert.equal(validate(broken), false, place);
    assert.ok(validate.errors.some((error) => error.instancePath === place), `${place}: ${ajv.errorsText(validate.errors)}`);
  }
});

test("a real validation answer carries the detail's typed gate, and one whose gate breaks its record does not validate", async () => {
  const detail = await richDetail();
  const validation = await checked(server.adminToken, "GET", "/api/workflows/typed-detail/validate", "/api/workflows/{id}/validate");
  assert.deepEqual(validation.gate, detail.gate);
  assert.ok(validation.gate.blockers.length > 1 && !validation.gate.passed);
  // Before its first snapshot a workflow has no gate.
  await checked(server.adminToken, "POST", "/api/workflows", "/api/workflows", { config: workflowConfig("gate-unset", "Gate unset") });
  const unset = await checked(server.adminToken, "GET", "/api/workflows/gate-unset/validate", "/api/workflows/{id}/validate");
  assert.equal(unset.gate, null);

  const validate = ajv.compile(responseSchema("GET", "/api/workflows/{id}/validate", 200));
  const cases = [
    ["/gate", (v) => (v.gate = {})],
    ["/gate", (v) => delete v.gate.removals],
    ["/gate", (v) => (v.gate.score = 1)],
    ["/gate/passed", (v) => (v.gate.passed = "no")],
    ["/gate/pending", (v) => (v.gate.pending = -1)],
    ["/gate/blockers/0/code", (v) => (v.gate.blockers[0].code = "looks_bad")],
    ["/gate/blockers/1/indicator_id", (v) => (v.gate.blockers[1].indicator_id = "not-a-digest")],
    ["/gate/blockers/0", (v) => delete v.gate.blockers[0].message],
  ];
  for (const [place, change] of cases) {
    const broken = structuredClone(validation);
    change(broken);
    assert.equal(validate(broken), false, place);
    assert.ok(validate.errors.some((error) => error.instancePath === place), `${place}: ${ajv.errorsText(validate.errors)}`);
  }
});

// One member of a ZIP whose local headers carry their sizes, as the program's bundles do.
function zipMember(bytes, wanted) {
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const flags = bytes.readUInt16LE(at + 6);
    const method = bytes.readUInt16LE(at + 8);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extraLength = bytes.readUInt16LE(at + 28);
    assert.equal(flags & 8, 0, "sizes follow the data");
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString("utf8");
    const start = at + 30 + nameLength + extraLength;
    const data = bytes.subarray(start, start + size);
    if (name === wanted) return method === 8 ? inflateRawSync(data) : data;
    at = start + size;
  }
  assert.fail(`${wanted} is not in the bundle`);
}

// Until the server publishes, the release is the one the program's local publication makes:
// the same record the server's release answers carry.
test("a release of the program's own publication matches the Release schema", async () => {
  const dir = path.join(scratch, "local-release");
  const tallyport = (...args) => run(path.resolve(BINARY), ["--data-dir", path.join(dir, "data"), ...args], { cwd: dir });
  // A prepared run that still needs its review exits with status 3.
  const needingReview = (error) => {
    if (error.code !== 3) throw error;
  };
  mkdirSync(dir, { recursive: true });
  await tallyport("workflow", "init", "--id", "local-check", "--name", "Local check", "--client", "acme", "--local-publication", "-o", "workflow.json");
  writeFileSync(path.join(dir, "feed.csv"), "indicator,type\nlogin-check.example-feed.net,domain\n45.77.10.20,ipv4\n");
  await tallyport("workflow", "prepare", "--workflow", "workflow.json", "--input", "feed=feed.csv", "-o", "run.json").catch(needingReview);
  await tallyport("workflow", "decide", "--all", "--decision", "keep", "--reason", "Seen in the intake", "-o", "run.json", "run.json");
  const { stdout } = await tallyport("workflow", "validate", "run.json");
  const digest = JSON.parse(stdout).candidate_digest;
  await tallyport("workflow", "publish", "--expected-digest", digest, "-o", "release.zip", "run.json");
  const release = JSON.parse(zipMember(readFileSync(path.join(dir, "release.zip")), "release.json").toString("utf8"));
  assert.equal(release.indicators.length, 2);
  responseSchema("GET", "/api", 200);  // the components are compiled with the first schema
  const validate = ajv.getSchema("urn:tallyport:components#/$defs/Release");
  assert.ok(validate(release), ajv.errorsText(validate.errors, { separator: "\n" }));
});

test("a release answer of the server matches the document once the server publishes", async (t) => {
  const probe = await callApi(server, server.adminToken, "GET", "/api/workflows/contract-check/releases");
  if (probe.status === 404 && probe.json?.error?.code === "not_found") {
    t.skip("GET /api/workflows/{id}/releases is not served yet");
    return;
  }
  await checked(server.adminToken, "GET", "/api/workflows/contract-check/releases", "/api/workflows/{id}/releases");
});
