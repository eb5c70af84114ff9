// The real `tallyport serve` on loopback with a fresh data directory, and plain API calls to it,
// for the browser tests and for the contract checks that read its answers.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceRoot = path.resolve(here, "..", "..");

export const BINARY = process.env.TALLYPORT_BIN || path.join(sourceRoot, "build", "tallyport");

// Starts the server on a port the system chooses and waits for its "listening on" line.
// `program` and its leading `prefix` arguments stand in for the plain binary where a test runs
// the server through a wrapper (the one whose reputation providers are a loopback fake). With
// `database`, the server opens a copy of that team database (one an earlier build left), whose
// members' tokens the caller has: no first administrator is made then.
export async function startServer({ program = BINARY, prefix = [], env = {}, database = null } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), "tallyport-browser-"));
  if (database) {
    copyFileSync(database, path.join(dataDir, "team.sqlite3"));
    chmodSync(path.join(dataDir, "team.sqlite3"), 0o600);
  }
  const child = spawn(program, [...prefix, "--data-dir", dataDir, "serve", "--bind", "127.0.0.1:0"], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${stderr}`)), 15000);
    child.stderr.on("data", (chunk) => {
      stderr += chunk.toString();
      const match = /listening on (127\.0\.0\.1:\d+)/u.exec(stderr);
      if (match) {
        clearTimeout(timer);
        resolve(`http://${match[1]}`);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${stderr}`));
    });
    // A program that cannot be started at all (not built, not executable) says so at once.
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(new Error(`server could not be started from ${program}: ${error.message}`));
    });
  });
  const credential = database
    ? { token: null, user: null }
    : JSON.parse(readFileSync(path.join(dataDir, "bootstrap-admin.txt"), "utf8"));
  return {
    origin,
    dataDir,
    adminToken: credential.token,
    admin: credential.user,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A plain API call from the test itself (setup and checks), with the bearer header.
export async function callApi(server, token, method, route, body) {
  const headers = { Accept: "application/json", Authorization: `Bearer ${token}` };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(server.origin + route, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: response.status, json, text };
}

