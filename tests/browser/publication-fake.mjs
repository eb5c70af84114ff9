// The workflow routes the server does not have yet, answered in its record shapes: publication
// (publish, publication requests, approval, rejection), release history, release detail and
// bundle, published feeds, and enrichment jobs. Every request goes to the real server first
// and is answered here only on its 404 not_found. The workflows themselves are the real
// server's; what these routes would change in the records of the real routes (the workflow's
// newest release and publication request, the list's pending request and newest release id)
// is added to the real answers for the workflows this stand-in holds such state for.
import { createHash, randomUUID } from "node:crypto";
import { fallbackRoute } from "./support.mjs";

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

const notFound = { status: 404, body: { error: { code: "not_found", message: "The requested record was not found." } } };

export class PublicationFake {
  constructor(server) {
    this.server = server;
    this.state = new Map();
    this.requests = [];
    // The reputation providers configured on the server; none unless a test names them.
    this.providers = [];
    this.reputation = (items) => ({
      checked_at: new Date().toISOString(),
      indicators: items.map((item) => ({ caution: null, indicator_id: item.id, kind: item.kind, signals: [], value: item.value })),
      lookups: items.length,
    });
  }

  of(id) {
    if (!this.state.has(id)) this.state.set(id, { request: null, releases: [], job: null, jobIds: [] });
    return this.state.get(id);
  }

  // A release as the server stores it: the kept indicators of `detail`'s run at its revision.
  makeRelease(workflowId, detail, { actorId, note = "", indicators } = {}) {
    const kept =
      indicators ||
      detail.run.review.indicators
        .filter((item) => item.decision.state === "keep")
        .map((item) => ({ id: item.id, kind: item.kind, value: item.value }));
    const id = randomUUID();
    return {
      id,
      schema_version: 1,
      workflow_id: workflowId,
      client_id: detail.config.policy.client_id,
      candidate_digest: detail.candidate_digest,
      created_at: new Date().toISOString(),
      digest: sha256(`release:${id}`),
      indicator_count: kept.length,
      actor_id: actorId,
      note,
      revision: detail.revision,
      indicators: kept,
      delta: { baseline_id: null, added: kept.map((item) => item.id), updated: [], removed: [] },
      bundle: Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04]), Buffer.from(`bundle of ${workflowId} release ${id}`)]),
    };
  }

  releaseRecord(release) {
    const { bundle, actor_id, note, revision, indicator_count, ...stored } = release;
    return stored;
  }

  // The members the missing routes own, added to a real answer of the workflow `id`.
  amendDetail(id, body) {
    const w = this.state.get(id);
    if (!w || !body || typeof body !== "object" || !("publication_request" in body)) return body;
    if (w.request) body.publication_request = w.request;
    if ("latest_release" in body && w.releases.length) body.latest_release = this.releaseRecord(w.releases[0]);
    return body;
  }

  amendList(body) {
    for (const item of body.workflows || []) {
      const w = this.state.get(item.id);
      if (!w) continue;
      if (w.request && w.request.status === "pending") {
        const { candidate_digest, id, requested_at, requester_id, requester_name } = w.request;
        item.pending_publication_request = { candidate_digest, id, requested_at, requester_id, requester_name };
      } else if (w.request) {
        item.pending_publication_request = null;
      }
      if (w.releases.length) item.latest_release_id = w.releases[0].id;
    }
    return body;
  }

  async real(route, authorization) {
    const response = await fetch(this.server.origin + route, { headers: { Authorization: authorization || "" } });
    return { status: response.status, body: await response.json() };
  }

  async whoIs(authorization) {
    return (await this.real("/api/me", authorization)).body.user;
  }

  // Answers one request of a route this stand-in serves, or null for any other path.
  async answer({ method, url, body, authorization }) {
    const parts = new URL(url).pathname.split("/").map(decodeURIComponent);
    if (parts[1] !== "api" || parts[2] !== "workflows" || parts.length < 5) return null;
    const id = parts[3];
    const route = parts[4];
    const path = `/api/workflows/${encodeURIComponent(id)}`;
    // The enrichment state of a workflow without a job is answered without reading the
    // workflow (a large run's detail is slow to fetch for every status poll).
    if (route === "enrichment" && parts.length === 5 && method === "GET" && !this.state.get(id)?.job) {
      return { body: { job: null, providers: this.providers, workflow_id: id } };
    }
    const current = await this.real(path, authorization);
    if (current.status !== 200) return current;
    const detail = current.body;
    const w = this.of(id);
    const conflict = () => ({
      status: 409,
      body: {
        error: { code: "revision_conflict", message: "This workflow changed. Reload it and review the new revision before retrying." },
        revision: detail.revision,
      },
    });
    const answerDetail = (extra = {}) => ({ body: { ...this.amendDetail(id, detail), ...extra } });
    const sent = method === "POST" ? JSON.parse(body || "{}") : null;

    if (route === "publish" && parts.length === 5 && method === "POST") {
      this.requests.push({ route, body: sent });
      if (sent.expected_revision !== detail.revision) return conflict();
      const user = await this.whoIs(authorization);
      const release = this.makeRelease(id, detail, { actorId: user.id, note: sent.note || "" });
      w.releases.unshift(release);
      return answerDetail({ release: this.releaseRecord(release) });
    }
    if (route === "publication-requests" && parts.length === 5) {
      if (method === "GET") return { body: { has_more: false, requests: w.request ? [w.request] : [] } };
      this.requests.push({ route, body: sent });
      if (sent.expected_revision !== detail.revision) return conflict();
      const user = await this.whoIs(authorization);
      w.request = {
        id: randomUUID(),
        workflow_id: id,
        requester_id: user.id,
        requester_name: user.name,
        requested_at: new Date().toISOString(),
        requested_revision: detail.revision,
        candidate_digest: sent.expected_digest,
        note: (sent.note || "").trim(),
        status: "pending",
        resolved_by: null,
        resolver_name: null,
        resolved_at: null,
        resolution_note: null,
        release_id: null,
      };
      return answerDetail();
    }
    if (route === "publication-requests" && parts.length === 7 && method === "POST") {
      this.requests.push({ route: parts[6], body: sent });
      if (sent.expected_revision !== detail.revision) return conflict();
      if (!w.request || w.request.id !== parts[5]) return notFound;
      const user = await this.whoIs(authorization);
      const resolved = { resolved_by: user.id, resolver_name: user.name, resolved_at: new Date().toISOString() };
      if (parts[6] === "approve") {
        const release = this.makeRelease(id, detail, { actorId: user.id, note: sent.note || "" });
        w.releases.unshift(release);
        w.request = { ...w.request, ...resolved, status: "approved", resolution_note: sent.note || "", release_id: release.id };
        return answerDetail({ release: this.releaseRecord(release) });
      }
      w.request = { ...w.request, ...resolved, status: "rejected", resolution_note: sent.reason.trim() };
      return answerDetail();
    }
    if (route === "releases" && method === "GET") {
      if (parts.length === 5) {
        return {
          body: {
            releases: w.releases.map(({ actor_id, candidate_digest, created_at, digest, id: key, indicator_count, note, revision }) => ({
              actor_id,
              candidate_digest,
              created_at,
              digest,
              id: key,
              indicator_count,
              note,
              revision,
            })),
          },
        };
      }
      const release = w.releases.find((r) => r.id === parts[5]);
      if (!release) return notFound;
      if (parts.length === 6) {
        return { body: { actor_id: release.actor_id, note: release.note, release: this.releaseRecord(release), revision: release.revision } };
      }
      if (parts.length === 7 && parts[6] === "bundle") return { bytes: release.bundle, contentType: "application/zip" };
    }
    if (route === "feed" && parts.length === 6 && method === "GET") {
      const latest = w.releases[0];
      if (!latest) return notFound;
      return { bytes: Buffer.from(`${parts[5]} feed of ${latest.id}\n`), contentType: "text/plain" };
    }
    if (route === "enrichment" && parts.length === 5) {
      if (method === "POST") {
        this.requests.push({ route, body: sent });
        if (sent.expected_revision !== detail.revision) return conflict();
        const user = await this.whoIs(authorization);
        w.job = {
          actor_name: user.name,
          error: null,
          finished_at: null,
          id: randomUUID(),
          report: null,
          requested_at: new Date().toISOString(),
          review_revision: detail.revision,
          stale: false,
          status: "running",
        };
        w.jobIds = sent.ids;
        return { status: 202, body: { job: w.job } };
      }
      // A running job finishes at the next status request, with the report `reputation` makes.
      if (w.job && w.job.status === "running") {
        const items = w.jobIds.map((key) => detail.run.review.indicators.find((item) => item.id === key));
        w.job = { ...w.job, status: "succeeded", finished_at: new Date().toISOString(), report: this.reputation(items) };
      }
      const job = w.job ? { ...w.job, stale: w.job.review_revision !== detail.revision } : null;
      return { body: { job, providers: this.providers, workflow_id: id } };
    }
    return null;
  }

  // Through page.route: the missing routes on the real server's 404 not_found, and the real
  // answers of the workflow list and of one workflow with this stand-in's members added.
  async install(page) {
    const amend = (request, body) => {
      const parts = new URL(request.url()).pathname.split("/").map(decodeURIComponent);
      if (parts.length === 3) return this.amendList(body);
      return this.amendDetail(parts[3], body);
    };
    const handler = (request) =>
      this.answer({
        method: request.method(),
        url: request.url(),
        body: request.postData(),
        authorization: request.headers()["authorization"],
      }).then((answer) => answer || { status: 404, body: { error: { code: "not_found", message: "Not faked." } } });
    await fallbackRoute(page, "**/api/workflows", handler, { amend });
    await fallbackRoute(page, "**/api/workflows/**", handler, { amend });
  }
}
