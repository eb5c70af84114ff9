// The shared-workflow routes, answered in the server's own record shapes (WorkflowDetail with
// its run, review, changes, lifecycle and gate) for as long as the real server lacks them:
// every route goes to the real server first and is answered here only on its 404 not_found.
import { createHash, randomUUID } from "node:crypto";
import { fallbackRoute } from "./support.mjs";

const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const TIME = "2026-03-01T12:00:00+00:00";
const UNTIL = "2026-03-31T12:00:00+00:00";

export function defaultConfig(id, name) {
  return {
    schema_version: 1,
    id,
    name,
    profile: {
      schema_version: 1,
      id: "default",
      name: "Standard review",
      allowed_types: ["ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256", "sha512"],
      warning_lists: [],
      require_reason_for_warnings: true,
      require_all_reviewed: true,
      export: {
        defang: true,
        columns: [
          { field: "type", heading: "type" },
          { field: "value", heading: "indicator" },
          { field: "decision", heading: "decision" },
          { field: "reason", heading: "reason" },
          { field: "sources", heading: "sources" },
        ],
      },
    },
    sources: [
      {
        id: "intake",
        format: "csv",
        complete_snapshot: true,
        mapping: { value_field: "indicator", type_field: "type", fixed_kind: null },
      },
    ],
    policy: {
      client_id: "acme",
      ttl_days: 30,
      max_removal_percent: 25,
      allow_empty: false,
      require_separate_publisher: true,
      require_reason_for_kept: true,
      block_import_issues: true,
    },
  };
}

export function indicator(kind, value, { source = "intake", context, flagged = false, observations = 1 } = {}) {
  const list = [];
  for (let i = 0; i < observations; i += 1) {
    list.push({
      source_id: "11111111-1111-4111-8111-111111111111",
      source_name: source,
      source_sha256: sha256(source),
      location: `line ${i + 2}`,
      raw: value,
      context: context ?? `seen ${value} in ${source}`,
      decision_evidence_sha256: sha256(value + i),
    });
  }
  return {
    id: sha256(`${kind}:${value}`),
    kind,
    value,
    observations: list,
    findings: flagged
      ? [{ code: "warning_list", severity: "warning", message: "Matches the local allow list", list: "allow" }]
      : [],
    decision: { state: "needs_review", reason: "", updated_at: TIME, context_fingerprint: null, inherited_from: null },
  };
}

// A generated run of `count` indicators of every kind, with one baseline indicator that is
// absent from it.
export function generatedIndicators(count) {
  const kinds = ["domain", "ipv4", "url", "email", "sha256"];
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const kind = kinds[i % kinds.length];
    const n = i.toString(36);
    const value =
      kind === "domain"
        ? `host-${n}.example.net`
        : kind === "ipv4"
          ? `198.51.${(i >> 8) & 255}.${i & 255}`
          : kind === "url"
            ? `https://files-${n}.example.org/payload`
            : kind === "email"
              ? `user-${n}@example.com`
              : sha256(`file-${i}`);
    out.push(indicator(kind, value, { source: i % 3 ? "proxy-log" : "edr-alerts", flagged: i % 17 === 0 }));
  }
  return out;
}

function runFor(config, indicators, baseline) {
  const lifecycle = {};
  const changes = [];
  for (const item of indicators) {
    lifecycle[item.id] = {
      stix_id: `indicator--${randomUUID()}`,
      created_at: TIME,
      modified_at: TIME,
      valid_from: TIME,
      valid_until: UNTIL,
      renewals: [],
    };
    changes.push({ indicator_id: item.id, kind: "new", previous_state: null });
  }
  return {
    schema_version: 1,
    id: randomUUID(),
    workflow: config,
    as_of: TIME,
    review: {
      schema_version: 1,
      engine_version: "0.5.3",
      id: randomUUID(),
      title: config.name,
      created_at: TIME,
      profile: config.profile,
      profile_hash: sha256("profile"),
      sources: [],
      indicators,
      issues: [],
    },
    changes,
    prior_decisions: {},
    lifecycle,
    baseline,
  };
}

function gateOf(run) {
  if (!run) return null;
  const indicators = run.review.indicators;
  const pending = indicators.filter((i) => i.decision.state === "needs_review").length;
  const kept = indicators.filter((i) => i.decision.state === "keep").length;
  const blockers = [];
  for (const item of indicators) {
    if (item.decision.state === "needs_review") {
      blockers.push({ code: "pending_review", message: "An explicit review decision is required", indicator_id: item.id });
    }
  }
  return { passed: blockers.length === 0, blockers, pending, kept, expired: 0, removals: 0 };
}

export class WorkflowFake {
  constructor() {
    this.workflows = new Map();
    this.requests = [];
    // The reputation providers configured on the server; none unless a test names them.
    this.providers = [];
    this.reputation = (items) => ({
      checked_at: TIME,
      indicators: items.map((item) => ({
        caution: null,
        indicator_id: item.id,
        kind: item.kind,
        signals: [],
        value: item.value,
      })),
      lookups: items.length,
    });
  }

  // A workflow with a prepared run of the given indicators; `absent` baseline ids are added.
  add(id, name, indicators = null, absent = []) {
    const config = defaultConfig(id, name);
    let run = null;
    if (indicators) {
      const baseline = absent.length
        ? {
            schema_version: 1,
            id: "release-" + "a".repeat(32),
            workflow_id: id,
            client_id: "acme",
            candidate_digest: "a".repeat(64),
            created_at: TIME,
            indicators: absent.map((item) => ({
              id: item.id,
              kind: item.kind,
              value: item.value,
              stix_id: `indicator--${randomUUID()}`,
              created_at: TIME,
              modified_at: TIME,
              valid_from: TIME,
              valid_until: UNTIL,
            })),
            delta: { baseline_id: null, added: [], updated: [], removed: [] },
            digest: "b".repeat(64),
          }
        : undefined;
      run = runFor(config, indicators, baseline);
    }
    this.workflows.set(id, { config, run, revision: 1, actors: {} });
    return this.detail(id);
  }

  detail(id) {
    const w = this.workflows.get(id);
    return {
      candidate_digest: w.run ? sha256(`${id}:${w.content || 1}`) : null,
      config: w.config,
      config_stale: false,
      decision_actors: w.actors,
      decision_approvals: {},
      expected_digest: w.run ? sha256(`${id}:${w.content || 1}`) : null,
      gate: gateOf(w.run),
      latest_release: w.releases && w.releases.length ? { id: w.releases[0].id, candidate_digest: w.releases[0].candidate_digest } : null,
      publication_request: w.request || null,
      reanalysis_required: false,
      revision: w.revision,
      run: w.run,
    };
  }

  // Answers one request of a route this fake stands in for, or null for any other path.
  async answer(server, { method, url, body, authorization }) {
    const parts = new URL(url).pathname.split("/").map(decodeURIComponent);
    if (parts[1] !== "api" || parts[2] !== "workflows") return null;
    const id = parts[3];
    const w = id === undefined ? null : this.workflows.get(id);
    const conflict = () => ({
      status: 409,
      body: {
        error: {
          code: "revision_conflict",
          message: "The workflow changed after you loaded it. Reload it and review the new revision before retrying.",
        },
        revision: w.revision,
      },
    });
    const notFound = { status: 404, body: { error: { code: "not_found", message: "The requested record was not found." } } };
    if (parts.length === 3) {
      if (method === "GET") {
        return {
          body: {
            workflows: [...this.workflows.entries()].map(([key, item]) => ({
              has_run: Boolean(item.run),
              id: key,
              name: item.config.name,
              pending_publication_request: Boolean(item.request && item.request.status === "pending"),
              revision: item.revision,
            })),
          },
        };
      }
      const sent = JSON.parse(body);
      this.requests.push({ route: "create", body: sent });
      this.workflows.set(sent.config.id, { config: sent.config, run: null, revision: 1, actors: {} });
      return { text: this.detailText(sent.config.id) };
    }
    if (!w) return notFound;
    const route = parts[4];
    if (parts.length === 4) {
      if (method === "PUT") {
        const sent = JSON.parse(body);
        this.requests.push({ route: "configure", body: sent });
        if (sent.expected_revision !== w.revision) return conflict();
        w.config = sent.config;
        w.revision += 1;
        w.content = (w.content || 1) + 1;
      }
      return { text: this.detailText(id) };
    }
    if (route === "decisions" && parts.length === 5) {
      const sent = JSON.parse(body);
      this.requests.push({ route: "decisions", body: sent });
      if (sent.expected_revision !== w.revision) return conflict();
      const who = await fetch(server.origin + "/api/me", { headers: { Authorization: authorization || "" } });
      const user = (await who.json()).user;
      const ids = new Set(sent.ids);
      for (const item of w.run.review.indicators) {
        if (ids.has(item.id)) {
          item.decision = { ...item.decision, state: sent.state, reason: sent.reason, updated_at: new Date().toISOString() };
          w.actors[item.id] = user.id;
        }
      }
      w.revision += 1;
      w.content = (w.content || 1) + 1;
      return { text: this.detailText(id) };
    }
    if (route === "validate" && parts.length === 5 && method === "GET") {
      const d = this.detail(id);
      return {
        body: {
          candidate_digest: d.candidate_digest,
          expected_digest: d.expected_digest,
          gate: d.gate,
          publication_request: d.publication_request,
          revision: d.revision,
        },
      };
    }
    if (route === "publication-requests" && parts.length === 5 && method === "GET") {
      return { body: { requests: w.request ? [w.request] : [], has_more: false } };
    }
    if ((route === "publish" || route === "publication-requests") && parts.length === 5 && method === "POST") {
      const sent = JSON.parse(body);
      this.requests.push({ route, body: sent });
      if (sent.expected_revision !== w.revision) return conflict();
      const user = await this.whoIs(server, authorization);
      if (route === "publish") this.release(w, id, user, sent.note);
      else {
        w.request = {
          id: randomUUID(),
          requester_id: user.id,
          requester_name: user.name,
          requested_at: TIME,
          requested_revision: w.revision,
          candidate_digest: sent.expected_digest,
          note: sent.note,
          status: "pending",
          resolved_by: null,
          resolver_name: null,
          resolved_at: null,
          resolution_note: null,
          release_id: null,
        };
      }
      w.revision += 1;
      return { text: this.detailText(id) };
    }
    if (route === "publication-requests" && parts.length === 7 && method === "POST") {
      const sent = JSON.parse(body);
      this.requests.push({ route: parts[6], body: sent });
      if (sent.expected_revision !== w.revision || !w.request || w.request.id !== parts[5]) return conflict();
      const user = await this.whoIs(server, authorization);
      const resolved = { resolved_by: user.id, resolver_name: user.name, resolved_at: TIME };
      if (parts[6] === "approve") {
        const release = this.release(w, id, user, sent.note);
        w.request = { ...w.request, ...resolved, status: "approved", resolution_note: sent.note, release_id: release.id };
      } else {
        w.request = { ...w.request, ...resolved, status: "rejected", resolution_note: sent.reason };
      }
      w.revision += 1;
      return { text: this.detailText(id) };
    }
    if (route === "releases" && method === "GET") {
      const releases = w.releases || [];
      if (parts.length === 5) {
        return { body: { releases: releases.map(({ id, created_at, digest, indicator_count, actor_id, note, revision }) => ({ id, created_at, digest, indicator_count, actor_id, note, revision })) } };
      }
      const release = releases.find((r) => r.id === parts[5]);
      if (!release) return notFound;
      if (parts.length === 6) return { body: { release: { id: release.id, indicators: release.indicators, delta: release.delta } } };
      if (parts.length === 7 && parts[6] === "bundle") return { bytes: release.bundle, contentType: "application/zip" };
    }
    if (route === "feed" && parts.length === 6 && method === "GET") {
      const latest = (w.releases || [])[0];
      if (!latest) return notFound;
      return { bytes: Buffer.from(`${parts[5]} feed of ${latest.id}\n`), contentType: "text/plain" };
    }
    if (route === "audit" && parts.length === 5 && method === "GET") {
      const query = new URL(url).searchParams;
      const after = Number(query.get("after") || 0);
      const limit = Number(query.get("limit") || 100);
      const later = (w.audit || []).filter((event) => event.id > after);
      const events = later.slice(0, limit);
      return {
        body: {
          events,
          has_more: later.length > limit,
          next_after: events.length ? events[events.length - 1].id : after,
        },
      };
    }
    if ((route === "verify" || route === "renew") && parts.length === 5) {
      const sent = JSON.parse(body);
      this.requests.push({ route, body: sent });
      if (sent.expected_revision !== w.revision) return conflict();
      for (const key of sent.ids) {
        const life = w.run.lifecycle[key];
        if (route === "renew") {
          life.renewals.push({ renewed_at: TIME, reason: sent.reason, previous_valid_until: life.valid_until });
          life.valid_until = "2026-04-30T12:00:00+00:00";
        }
      }
      if (route === "renew") w.content = (w.content || 1) + 1;
      w.revision += 1;
      return { text: this.detailText(id) };
    }
    if (route === "prepare" && parts.length === 5) {
      const sent = JSON.parse(body);
      this.requests.push({ route: "prepare", body: sent });
      if (sent.expected_revision !== w.revision) return conflict();
      this.prepare(w, sent.inputs);
      return { text: this.detailText(id) };
    }
    if (route === "enrichment" && parts.length === 5) {
      if (method === "POST") {
        const sent = JSON.parse(body);
        this.requests.push({ route: "enrichment", body: sent });
        if (sent.expected_revision !== w.revision) return conflict();
        w.job = {
          actor_name: "Administrator",
          error: null,
          finished_at: null,
          id: randomUUID(),
          report: null,
          requested_at: TIME,
          review_revision: w.revision,
          stale: false,
          status: "running",
        };
        w.jobIds = sent.ids;
        return { status: 202, body: { job: w.job } };
      }
      // A running job finishes at the next status request, with the report `reputation` makes.
      if (w.job && w.job.status === "running") {
        const items = w.jobIds.map((key) => w.run.review.indicators.find((item) => item.id === key));
        w.job = { ...w.job, status: "succeeded", finished_at: TIME, report: this.reputation(items) };
      }
      const job = w.job ? { ...w.job, stale: w.job.review_revision !== w.revision } : null;
      return { body: { job, providers: this.providers, workflow_id: id } };
    }
    return null;
  }

  async whoIs(server, authorization) {
    const who = await fetch(server.origin + "/api/me", { headers: { Authorization: authorization || "" } });
    return (await who.json()).user;
  }

  // A new release of the workflow's kept indicators, newest first in its list.
  release(w, id, user, note) {
    const indicators = w.run.review.indicators
      .filter((item) => item.decision.state === "keep")
      .map((item) => ({ id: item.id, kind: item.kind, value: item.value }));
    const release = {
      id: randomUUID(),
      created_at: TIME,
      digest: sha256(`release:${id}:${w.revision}`),
      candidate_digest: sha256(`${id}:${w.content || 1}`),
      indicator_count: indicators.length,
      actor_id: user.id,
      note,
      revision: w.revision,
      indicators,
      delta: { baseline_id: null, added: indicators.map((item) => item.id), updated: [], removed: [] },
      bundle: Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04]), Buffer.from(`bundle of ${id} at ${w.revision}`)]),
    };
    w.releases = [release, ...(w.releases || [])];
    return release;
  }

  // A prepared run of the supplied snapshot: every line of a text source is a domain, every row
  // of a CSV source one indicator by its mapping; the context is the line. Indicators seen with
  // the same context as before are unchanged and keep their decision.
  prepare(w, inputs) {
    const previous = new Map(((w.run && w.run.review.indicators) || []).map((item) => [item.id, item]));
    const found = new Map();
    for (const input of inputs) {
      const source = w.config.sources.find((s) => s.id === input.name);
      const lines = input.content.split(/\r?\n/u).filter((line) => line.trim() !== "");
      let header = null;
      if (source.format === "csv") header = (lines.shift() || "").split(",");
      for (const line of lines) {
        let kind = "domain";
        let value = line.trim();
        if (header) {
          const cells = line.split(",");
          value = cells[header.indexOf(source.mapping.value_field)];
          kind = source.mapping.fixed_kind || cells[header.indexOf(source.mapping.type_field)];
        }
        const item = indicator(kind, value, { source: input.name, context: line });
        if (found.has(item.id)) found.get(item.id).observations.push(...item.observations);
        else found.set(item.id, item);
      }
    }
    const items = [...found.values()];
    const changes = [];
    for (const item of items) {
      const before = previous.get(item.id);
      const evidence = (i) => i.observations.map((o) => o.context).join("\n");
      const kind = !before ? "new" : evidence(before) === evidence(item) ? "unchanged" : "evidence_changed";
      if (kind === "unchanged") item.decision = before.decision;
      changes.push({ indicator_id: item.id, kind, previous_state: before ? before.decision.state : null });
    }
    w.run = runFor(w.config, items);
    w.run.changes = changes;
    w.revision += 1;
    w.content = (w.content || 1) + 1;
  }

  detailText(id) {
    return JSON.stringify(this.detail(id));
  }

  // Through page.route, only while the real server answers 404 not_found for the path.
  async install(page, server) {
    const handler = (request) =>
      this.answer(server, {
        method: request.method(),
        url: request.url(),
        body: request.postData(),
        authorization: request.headers()["authorization"],
      }).then((answer) => answer || { status: 404, body: { error: { code: "not_found", message: "Not faked." } } });
    await fallbackRoute(page, "**/api/workflows", handler);
    await fallbackRoute(page, "**/api/workflows/**", handler);
  }

  // Through a front server (startFront), for answers too large for page.route.
  front(server) {
    return (request) =>
      this.answer(server, {
        method: request.method,
        url: request.url,
        body: request.body,
        authorization: request.headers.authorization,
      });
  }
}
