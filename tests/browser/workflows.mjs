// Shared workflows set up on the real server through its API, as a team's administrator and
// reviewers would: a configuration, complete snapshots prepared from CSV and text, decisions.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { callApi } from "./server.mjs";

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

export function csvSource(id) {
  return { id, format: "csv", complete_snapshot: true, mapping: { value_field: "indicator", type_field: "type", fixed_kind: null } };
}

export function textSource(id) {
  return { id, format: "text", complete_snapshot: true, mapping: null };
}

// A complete configuration record: CSV sources by default, the policy a publishing team uses.
export function workflowConfig(id, name, { sources = [csvSource("intake")], warningLists = [] } = {}) {
  return {
    schema_version: 1,
    id,
    name,
    profile: {
      schema_version: 1,
      id: "team-review",
      name: "Team review",
      allowed_types: ["ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256", "sha512"],
      warning_lists: warningLists,
      require_reason_for_warnings: true,
      require_all_reviewed: true,
      export: { defang: true, columns: [{ field: "value", heading: "indicator" }] },
    },
    sources,
    // Members in the order the server writes them.
    policy: {
      allow_empty: false,
      block_import_issues: true,
      client_id: "acme",
      max_removal_percent: 20,
      require_reason_for_kept: true,
      require_separate_publisher: true,
      ttl_days: 30,
    },
  };
}

// A warning list of exact values, in the profile's record shape.
export function warningList(name, values) {
  return { name, description: "", type: "string", list: values, version: null };
}

// Rows of `count` indicators of five kinds, none of them in a reserved or special-use range,
// each from one of two CSV sources.
export function generatedRows(count) {
  const kinds = ["domain", "ipv4", "url", "email", "sha256"];
  const rows = [];
  for (let i = 0; i < count; i += 1) {
    const kind = kinds[i % kinds.length];
    const n = i.toString(36);
    const value =
      kind === "domain"
        ? `host-${n}.lab-feed.net`
        : kind === "ipv4"
          ? `45.${76 + ((i >> 16) & 127)}.${(i >> 8) & 255}.${i & 255}`
          : kind === "url"
            ? `https://files-${n}.cdn-drop.org/payload`
            : kind === "email"
              ? `user-${n}@mail-relay.com`
              : sha256(`file-${i}`);
    rows.push({ kind, value, source: i % 3 ? "proxy-log" : "edr-alerts" });
  }
  return rows;
}

export const csvText = (rows) => "indicator,type\n" + rows.map((row) => `${row.value},${row.kind}`).join("\n") + "\n";

// Every configured source's snapshot: the rows naming it, as CSV; text sources from `texts`.
export function snapshotInputs(config, rows, texts = {}) {
  return config.sources.map((source) =>
    source.format === "text"
      ? { name: source.id, content: texts[source.id] || "", format: "text" }
      : { name: source.id, content: csvText(rows.filter((row) => (row.source || config.sources[0].id) === source.id)), format: "csv" }
  );
}

async function ok(answer, what) {
  assert.equal(answer.status, 200, `${what}: ${answer.text.slice(0, 400)}`);
  return answer.json;
}

export class TeamWorkflows {
  constructor(server, token = server.adminToken) {
    this.server = server;
    this.token = token;
  }

  call(method, route, body, token = this.token) {
    return callApi(this.server, token, method, route, body);
  }

  create(config) {
    return this.call("POST", "/api/workflows", { config }).then((a) => ok(a, `create ${config.id}`));
  }

  detail(id) {
    return this.call("GET", `/api/workflows/${encodeURIComponent(id)}`).then((a) => ok(a, `read ${id}`));
  }

  async prepare(id, inputs, token) {
    const { revision } = await this.detail(id);
    const body = { expected_revision: revision, inputs };
    return ok(await this.call("POST", `/api/workflows/${encodeURIComponent(id)}/prepare`, body, token), `prepare ${id}`);
  }

  // Creates the workflow and prepares its first snapshot from `rows` (and `texts`).
  async prepared(config, rows, texts) {
    await this.create(config);
    return this.prepare(config.id, snapshotInputs(config, rows, texts));
  }

  async decide(id, ids, state, reason = "", token) {
    const { revision } = await this.detail(id);
    const body = { expected_revision: revision, ids, state, reason };
    return ok(await this.call("POST", `/api/workflows/${encodeURIComponent(id)}/decisions`, body, token), `decide ${id}`);
  }

  // Publishes the workflow's current candidate at its current revision.
  async publish(id, note = "", token) {
    const { revision, candidate_digest } = await this.detail(id);
    const body = { expected_revision: revision, expected_digest: candidate_digest, note };
    return ok(await this.call("POST", `/api/workflows/${encodeURIComponent(id)}/publish`, body, token), `publish ${id}`);
  }

  // The indicator records of the workflow's run by value.
  async indicators(id) {
    const detail = await this.detail(id);
    return new Map(detail.run.review.indicators.map((item) => [item.value, item]));
  }
}

// The API requests a page sends, with their JSON bodies, in the order sent.
export function recordRequests(page) {
  const sent = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/api/") || request.method() === "GET") return;
    let body = null;
    try {
      body = JSON.parse(request.postData() || "null");
    } catch {
      body = request.postData();
    }
    sent.push({ method: request.method(), path: url.pathname, body });
  });
  // The bodies sent to paths ending in `suffix` (e.g. "/decisions"), in order.
  sent.to = (suffix) => sent.filter((r) => r.path.endsWith(suffix)).map((r) => r.body);
  return sent;
}
