// The reputation providers as a loopback HTTPS fake, and the real server whose providers lead
// to it: `tallyport-fake-providers` pins the providers' names to the fake's port and trusts the
// test authority that signed its certificate. Only the VirusTotal key is configured.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { sourceRoot, startServer } from "./server.mjs";

export const FAKE_PROVIDERS_BIN =
  process.env.TALLYPORT_FAKE_PROVIDERS_BIN || path.join(sourceRoot, "build", "tallyport-fake-providers");

const HOSTS = ["www.virustotal.com", "api.abuseipdb.com", "urlhaus-api.abuse.ch"];

// A test authority and a server certificate for the providers' names, made with the openssl
// program into `dir`.
function certificates(dir) {
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2",
    "-subj", "/CN=Tallyport browser test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", file("leaf.key"), "-out", file("leaf.csr"), "-subj", `/CN=${HOSTS[0]}`);
  writeFileSync(
    file("leaf.ext"),
    `subjectAltName=${HOSTS.map((h) => `DNS:${h}`).join(",")}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`
  );
  openssl("x509", "-req", "-in", file("leaf.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", file("leaf.ext"), "-out", file("leaf.pem"));
  return { ca: file("ca.pem"), key: readFileSync(file("leaf.key")), cert: readFileSync(file("leaf.pem")) };
}

// A VirusTotal object answer: `stats(value)` gives the engine counts of one looked-up value.
const virusTotalAnswer = (stats) => ({
  data: { attributes: { last_analysis_stats: stats, last_analysis_date: 1767225600, first_submission_date: 1735689600 } },
});

export class FakeProviders {
  constructor() {
    this.requests = [];
    this.stats = () => ({ malicious: 0, suspicious: 0, harmless: 60, undetected: 10 });
    this.held = null;
    this.release = null;
  }

  // Until the returned function is called, every lookup waits: the job stays running.
  hold() {
    let release;
    this.held = new Promise((resolve) => (release = resolve));
    this.release = () => {
      this.held = null;
      this.release = null;
      release();
    };
    return this.release;
  }

  async start() {
    this.dir = mkdtempSync(path.join(tmpdir(), "tallyport-providers-"));
    const { ca, key, cert } = certificates(this.dir);
    this.caFile = ca;
    this.https = createServer({ key, cert }, async (request, response) => {
      const url = new URL(request.url, `https://${request.headers.host}`);
      this.requests.push({ host: request.headers.host, path: url.pathname, key: request.headers["x-apikey"] || null });
      if (this.held) await this.held;
      const match = /^\/api\/v3\/(domains|ip_addresses|files)\/([^/]+)$/.exec(url.pathname);
      if (!match) {
        response.writeHead(404, { "Content-Type": "application/json" });
        response.end('{"error":{"code":"NotFoundError"}}');
        return;
      }
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify(virusTotalAnswer(this.stats(decodeURIComponent(match[2])))));
    });
    await new Promise((resolve, reject) => {
      this.https.once("error", reject);
      this.https.listen(0, "127.0.0.1", resolve);
    });
    return this;
  }

  get port() {
    return this.https.address().port;
  }

  // The real server, started through the program that pins the providers to this fake.
  // With `env`, the server takes its VirusTotal key from env's TALLYPORT_VT_API_KEY, as an
  // operator's server does; without, the key is "vt-test-key".
  startServer({ env } = {}) {
    const key = env ? "-" : "vt-test-key";
    return startServer({ program: FAKE_PROVIDERS_BIN, prefix: [String(this.port), this.caFile, key], env });
  }

  async stop() {
    this.release?.();
    await new Promise((resolve) => {
      this.https.closeAllConnections();
      this.https.close(resolve);
    });
    rmSync(this.dir, { recursive: true, force: true });
  }
}
