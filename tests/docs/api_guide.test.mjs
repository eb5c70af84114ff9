// Every example of docs/API.md, run in order with the real curl against a real `tallyport serve`
// on a fresh data directory: each must answer the status its "# expect:" names, and an answer
// the guide shows must have the real answer's shape (members, elements, fixed texts and
// numbers; ids, tokens and times by their form). The server is the one whose reputation
// providers are a loopback fake, so that the enrichment examples run without leaving the
// machine.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { FakeProviders } from "../browser/fake-providers.mjs";
import { BINARY, callApi, sourceRoot } from "../browser/server.mjs";
import { parseGuide, parseShownJson, shapeDifferences, textMatches, valueAt } from "./guide.mjs";

const run = promisify(execFile);
const GUIDE = path.join(sourceRoot, "docs", "API.md");
// The address the guide's examples are written for.
const GUIDE_ORIGIN = "http://127.0.0.1:4783";

// Each example runs in bash with curl wrapped so that the status, headers and body land in
// files, whatever output options the example itself gives (-i, -s, -o).
const CURL_WRAPPER = `
curl() {
  local args=() skip=0
  for a in "$@"; do
    if ((skip)); then skip=0; continue; fi
    case "$a" in
      -i|--include|-s|--silent|-sS) ;;
      -o|--output) skip=1 ;;
      *) args+=("$a") ;;
    esac
  done
  command curl -sS -D "$GUIDE_HEADERS" -o "$GUIDE_BODY" -w '%{http_code}' "\${args[@]}" > "$GUIDE_STATUS"
}
`;

let providers;
let server;
let scratch;

before(async () => {
  providers = await new FakeProviders().start();
  server = await providers.startServer();
  scratch = mkdtempSync(path.join(tmpdir(), "tallyport-guide-"));
});

after(async () => {
  await server?.stop();
  await providers?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function lastHeaderBlock(text) {
  const blocks = text.split(/\r\n\r\n/u).filter((block) => block.startsWith("HTTP/"));
  const lines = (blocks.at(-1) || "").split("\r\n");
  const headers = new Map();
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(":");
    if (colon > 0) headers.set(line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim());
  }
  return { statusLine: lines[0], headers };
}

async function runExample(example, env) {
  const files = {
    GUIDE_HEADERS: path.join(scratch, "headers"),
    GUIDE_BODY: path.join(scratch, "body"),
    GUIDE_STATUS: path.join(scratch, "status"),
  };
  for (const file of Object.values(files)) writeFileSync(file, "");
  const script = CURL_WRAPPER + example.script.replaceAll(GUIDE_ORIGIN, server.origin);
  await run("bash", ["-c", script], { cwd: scratch, env: { ...process.env, ...env, ...files } }).catch((error) =>
    assert.fail(`line ${example.line}: the example failed to run:\n${error.stderr}`)
  );
  const body = readFileSync(files.GUIDE_BODY);
  const { statusLine, headers } = lastHeaderBlock(readFileSync(files.GUIDE_HEADERS, "utf8"));
  let json;
  try {
    json = JSON.parse(body.toString("utf8"));
  } catch {
    json = undefined;
  }
  return { status: Number(readFileSync(files.GUIDE_STATUS, "utf8")), statusLine, headers, body, json };
}

// What differs between the answer the guide shows and the real one.
function answerDifferences(shown, real) {
  if (shown.kind === "json") {
    if (real.json === undefined) return ["the guide shows JSON, the server answered no JSON"];
    return shapeDifferences(parseShownJson(shown.text), real.json);
  }
  const [head, ...rest] = shown.text.split("\n\n");
  const [statusLine, ...headerLines] = head.split("\n");
  const out = [];
  if (statusLine !== real.statusLine) out.push(`the guide shows "${statusLine}", the server answered "${real.statusLine}"`);
  for (const line of headerLines) {
    const colon = line.indexOf(":");
    const name = line.slice(0, colon).toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (!real.headers.has(name)) out.push(`${name}: shown, but not in the answer`);
    else if (!textMatches(value, real.headers.get(name))) out.push(`${name}: the guide shows "${value}", the server answered "${real.headers.get(name)}"`);
  }
  const bodyText = rest.join("\n\n");
  if (!bodyText) return out;
  const type = real.headers.get("content-type") || "";
  if (type.startsWith("application/json")) {
    out.push(...shapeDifferences(parseShownJson(bodyText), real.json));
  } else if (!textMatches(bodyText.trimEnd(), real.body.toString("utf8").trimEnd())) {
    out.push(`the body differs:\n${real.body.toString("utf8").slice(0, 1500)}`);
  }
  return out;
}

// Requests of `token` whose heads have arrived and whose bodies never follow: each holds one
// of the account's permits until its connection closes.
async function holdUploads(count, token) {
  const { host, hostname, port } = new URL(server.origin);
  const open = async () => {
    const socket = connect({ host: hostname, port: Number(port) });
    await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
    socket.on("error", () => {});
    socket.answered = false;
    socket.on("data", () => (socket.answered = true));
    socket.write(
      `POST /api/workflows HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${token}\r\n` +
        "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"
    );
    return socket;
  };
  const sockets = [];
  const release = () => sockets.forEach((socket) => socket.destroy());
  // The server has taken their permits once the account's next request is refused. An upload
  // that came while an earlier request of the account was still finishing was refused itself,
  // and is made again.
  for (let tries = 0; ; tries += 1) {
    for (let i = 0; i < count; i += 1) {
      if (sockets[i]?.answered === false) continue;
      sockets[i]?.destroy();
      sockets[i] = await open();
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    if (sockets.some((socket) => socket.answered)) continue;
    const probe = await callApi(server, token, "GET", "/api/me");
    if (probe.status === 503) return release;
    if (tries >= 100) {
      release();
      assert.fail(`the held uploads took no permit: the account's next request answered ${probe.status}`);
    }
  }
}

// The chat messages of `token` that use up its allowance for the current minute.
async function spendChatAllowance(token, workflowId) {
  for (let i = 0; i < 30; i += 1) {
    const sent = await callApi(server, token, "POST", "/api/chat/messages", {
      client_message_id: crypto.randomUUID(),
      workflow_id: workflowId,
      body: `Checking the budget, message ${i + 1}`,
    });
    if (sent.status === 429) return;
    assert.equal(sent.status, 200, sent.text);
  }
}

// Until the workflow's enrichment job has ended.
async function waitForEnrichment(env, workflowId) {
  for (let tries = 0; ; tries += 1) {
    const status = await callApi(server, env.TOKEN, "GET", `/api/workflows/${workflowId}/enrichment`);
    if (status.json?.job?.status !== "running") return;
    assert.ok(tries < 400, "the enrichment job did not end");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The review file a member makes with `tallyport scan` before sharing it.
async function scanReport(output) {
  writeFileSync(
    path.join(scratch, "mail-report.txt"),
    "Phishing mail from billing-update@mail-relay.com linking hxxps://files.cdn-drop[.]org/payload, sent through 45.77.10.20\n"
  );
  const dataDir = path.join(scratch, "scan-data");
  await run(path.resolve(BINARY), ["--data-dir", dataDir, "scan", "--title", "Mail report 4711", "mail-report.txt", "-o", output], { cwd: scratch });
}

const SETUPS = {
  "scan-report": (env, output) => scanReport(output),
  "wait-enrichment": (env, workflowId) => waitForEnrichment(env, workflowId),
  "hold-uploads": (env, count, variable) => holdUploads(Number(count), env[variable.replace(/^\$/u, "")]),
  "spend-chat-allowance": (env, variable, workflowId) => spendChatAllowance(env[variable.replace(/^\$/u, "")], workflowId),
};

test("every example of the API guide answers as the guide shows", async () => {
  const examples = parseGuide(readFileSync(GUIDE, "utf8"));
  assert.ok(examples.length > 0, "the guide has no example");
  const env = { TOKEN: server.adminToken };
  const record = process.env.TALLYPORT_GUIDE_RECORD ? [] : null;
  // Every example runs, so that one failure report names all that drifted.
  const failures = [];
  for (const example of examples) {
    const undo = [];
    for (const setup of example.setups) {
      const perform = SETUPS[setup.name];
      assert.ok(perform, `line ${example.line}: no test setup is called ${setup.name}`);
      const done = await perform(env, ...setup.args);
      if (typeof done === "function") undo.push(done);
    }
    let real;
    try {
      real = await runExample(example, env);
    } finally {
      undo.forEach((done) => done());
    }
    const where = `line ${example.line}: ${example.script.split("\n")[0]}`;
    if (record) {
      const shown = real.json === undefined ? real.body.toString("utf8").slice(0, 300) : JSON.stringify(real.json, null, 2);
      record.push(`=== line ${example.line} ${real.statusLine}\n${[...real.headers].map(([k, v]) => `${k}: ${v}`).join("\n")}\n\n${shown}\n`);
    }
    if (real.status !== example.expect) {
      failures.push(`${where}\n  answered ${real.status}, the guide expects ${example.expect}: ${real.body.toString("utf8").slice(0, 600)}`);
    } else if (example.answer) {
      const differences = answerDifferences(example.answer, real);
      if (differences.length) failures.push(`${where}\n  the answer at line ${example.answer.line} differs:\n  ${differences.join("\n  ")}`);
    }
    for (const save of example.saves) {
      try {
        const value = save.path.startsWith("header:")
          ? real.headers.get(save.path.slice("header:".length))
          : valueAt(real.json, save.path);
        assert.notEqual(value, undefined, `no ${save.path}`);
        env[save.name] = typeof value === "string" ? value : JSON.stringify(value);
      } catch (error) {
        failures.push(`${where}\n  nothing to save as ${save.name}: ${error.message}`);
      }
    }
  }
  if (record) writeFileSync(process.env.TALLYPORT_GUIDE_RECORD, record.join("\n"));
  assert.deepEqual(failures, [], failures.join("\n\n"));
});
