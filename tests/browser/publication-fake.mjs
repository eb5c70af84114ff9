// Enrichment jobs, answered in the server's record shapes: the real server's lookups would go
// to the outside reputation providers, so the browser tests answer both enrichment routes here
// and never send them to it. Other workflow routes go to the real server first and are answered
// here only on its 404 not_found; workflows, publication requests, releases and feeds are the
// real server's.
import { randomUUID } from "node:crypto";
import { fallbackRoute } from "./support.mjs";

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
    if (!this.state.has(id)) this.state.set(id, { job: null, jobIds: [] });
    return this.state.get(id);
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
    const sent = method === "POST" ? JSON.parse(body || "{}") : null;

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

  // Through page.route: the missing routes on the real server's 404 not_found.
  async install(page) {
    const handler = (request) =>
      this.answer({
        method: request.method(),
        url: request.url(),
        body: request.postData(),
        authorization: request.headers()["authorization"],
      }).then((answer) => answer || { status: 404, body: { error: { code: "not_found", message: "Not faked." } } });
    await fallbackRoute(page, "**/api/workflows/**", handler);
    // Registered last, so it is asked first.
    await page.route("**/api/workflows/*/enrichment", async (route) => {
      try {
        const answer = await handler(route.request());
        await route.fulfill({ status: answer.status || 200, contentType: "application/json", body: JSON.stringify(answer.body) });
      } catch (error) {
        // As for the fallback routes: a page that closed meanwhile has nobody left to answer.
        if (!page.isClosed() && !/disposed|has been closed/.test(String(error?.message))) throw error;
      }
    });
  }
}
