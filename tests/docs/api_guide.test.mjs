// Every example of docs/API.md, run in order with the real curl against a real `tallyport serve`
// on a fresh data directory: each must answer the status its "# expect:" names, and an answer
// the guide shows must have the real answer's shape (members, elements, fixed texts and
// numbers; ids, tokens and times by their form). The steps the guide shows between examples
// (files to make, a job to wait for, uploads held open) run as they stand, and nothing else is
// done for the reader: the guide's commands alone make each example answer as shown. The
// server is started as the guide says, with a VirusTotal key in its environment; its
// reputation providers are a loopback fake, so that the enrichment examples run without
// leaving the machine.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { FakeProviders } from "../browser/fake-providers.mjs";
import { BINARY, sourceRoot } from "../browser/server.mjs";
import { parseGuide, parseShownJson, shapeDifferences, textMatches, valueAt } from "./guide.mjs";

const run = promisify(execFile);
const GUIDE = path.join(sourceRoot, "docs", "API.md");
// The address the guide's examples are written for, as an origin and as bash's /dev/tcp path.
const GUIDE_ADDRESS = "127.0.0.1:4783";
const GUIDE_SOCKET = "127.0.0.1/4783";
// The key the guide's server is started with (any text does for the fake providers).
const VT_KEY = "guide-virustotal-key";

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
  server = await providers.startServer({ env: { TALLYPORT_VT_API_KEY: VT_KEY } });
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

// The guide's text for the server the test started: its address in place of the default one.
function onServer(script) {
  const { host } = new URL(server.origin);
  return script.replaceAll(GUIDE_ADDRESS, host).replaceAll(GUIDE_SOCKET, host.replace(":", "/"));
}

// `tallyport` as the reader has it on the PATH.
function readerEnvironment(env) {
  const bin = path.dirname(path.resolve(BINARY));
  return { ...process.env, ...env, PATH: `${bin}:${process.env.PATH}` };
}

// A step runs in bash as the guide shows it.
async function runStep(step, env) {
  await run("bash", ["-c", onServer(step.script)], { cwd: scratch, env: readerEnvironment(env) });
}

async function runExample(example, env) {
  const files = {
    GUIDE_HEADERS: path.join(scratch, "headers"),
    GUIDE_BODY: path.join(scratch, "body"),
    GUIDE_STATUS: path.join(scratch, "status"),
  };
  for (const file of Object.values(files)) writeFileSync(file, "");
  const script = CURL_WRAPPER + onServer(example.script);
  await run("bash", ["-c", script], { cwd: scratch, env: { ...readerEnvironment(env), ...files } }).catch((error) =>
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

test("every example of the API guide answers as the guide shows", async () => {
  const examples = parseGuide(readFileSync(GUIDE, "utf8"));
  assert.ok(examples.length > 0, "the guide has no example");
  const env = { TOKEN: server.adminToken };
  const record = process.env.TALLYPORT_GUIDE_RECORD ? [] : null;
  // Every example runs, so that one failure report names all that drifted.
  const failures = [];
  for (const example of examples) {
    if (example.kind === "step") {
      try {
        await runStep(example, env);
      } catch (error) {
        failures.push(`line ${example.line}: the step failed:\n${error.stderr || error.message}`);
      }
      continue;
    }
    const real = await runExample(example, env);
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
  // The lookups went out with the key the server was started with.
  if (!providers.requests.length || providers.requests.some((request) => request.key !== VT_KEY)) {
    failures.push(`the providers were not asked with the key of the server's environment: ${JSON.stringify(providers.requests)}`);
  }
  if (record) writeFileSync(process.env.TALLYPORT_GUIDE_RECORD, record.join("\n"));
  assert.deepEqual(failures, [], failures.join("\n\n"));
});
