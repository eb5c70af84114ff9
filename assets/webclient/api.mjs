// The one request function of the page and its rules: same-origin, bearer token, no cache,
// no redirects; the busy indicator; one write at a time; error and conflict reporting. Large
// answers (a run's whole detail) are read by the JSON worker.

import { Client, errorText, parseWhole } from "./largejson.mjs";
import { setText, show } from "./dom.mjs";
import { account, signedIn } from "./session-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { showNotice, updatePermissions } from "./ui.mjs";

const requestState = { pendingRequests: 0 };

// What an answer means for the session beyond the request: a 401 of the signed-in token signs
// out, a 403 refreshes the identity, and a conflict marks the shown workflow stale. The page
// installs them at start (the session and the workflows sit above this module).
const sessionHooks = { signOut: null, refreshSessionIdentity: null, markStale: null };

export function installSessionHooks(hooks) {
  Object.assign(sessionHooks, hooks);
}

const CONFLICT_CODES = new Set([
  "revision_conflict",
  "digest_conflict",
  "publication_request_pending",
  "publication_request_closed",
  "request_conflict",
  "release_already_published",
  "prepare_required",
]);
// An abort handle that also says whether its own timer fired.
export function deadline(ms, outer) {
  const controller = new AbortController();
  let expired = false;
  const timer = window.setTimeout(() => {
    expired = true;
    controller.abort();
  }, ms);
  if (outer) outer.addEventListener("abort", () => controller.abort(), { once: true });
  return {
    signal: controller.signal,
    controller,
    timedOut: () => expired,
    clear: () => window.clearTimeout(timer),
  };
}

export function isAbort(error) {
  return error && (error.name === "AbortError" || error.aborted === true);
}

function busy(delta) {
  requestState.pendingRequests = Math.max(0, requestState.pendingRequests + delta);
  show("busy-status", requestState.pendingRequests > 0);
}

export class RequestError extends Error {
  constructor(message, status, code, revision) {
    super(message);
    this.status = status;
    this.code = code;
    this.revision = revision;
  }
}

const largeJson = new Client("/app.js");

// The error of an answer that is not a success, after what such an answer means for the
// session has been done.
function requestFailure(status, text, token, path) {
  let data = null;
  try {
    data = JSON.parse(text);
  } catch (_) {
    data = null;
  }
  let message = `Request failed (${status}).`;
  let code;
  if (data && typeof data === "object") {
    if (data.error && typeof data.error === "object") {
      if (typeof data.error.message === "string") message = data.error.message;
      code = data.error.code;
    } else if (typeof data.error === "string") {
      message = data.error;
    }
  }
  const error = new RequestError(message, status, code, data && data.revision);
  const same = signedIn() && account.token === token;
  if (status === 401 && same) {
    sessionHooks.signOut("Your access token is no longer valid. Contact your administrator for a new token.");
  } else if (status === 403 && same && path !== "/api/me") {
    sessionHooks.refreshSessionIdentity().catch(() => {});
  }
  return error;
}

// `large`: an answer that may be a run's whole detail, read by the JSON worker.
export async function api(path, options = {}) {
  const { method = "GET", body, binary = false, quiet = false, signal, accept, large = false } = options;
  const token = account.token;
  const headers = { Accept: accept || (binary ? "application/zip" : "application/json") };
  if (token) headers.Authorization = "Bearer " + token;
  const init = { method, headers, credentials: "same-origin", cache: "no-store", redirect: "error" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const throughWorker = large && !binary && !signal;
  if (signal) init.signal = signal;
  if (!quiet) busy(1);
  try {
    if (throughWorker) {
      const answer = await largeJson.fetch(path, init);
      if (answer.status < 200 || answer.status > 299) throw requestFailure(answer.status, answer.text, token, path);
      return "value" in answer ? answer.value : parseWhole(answer.text);
    }
    const response = await fetch(path, init);
    if (response.status < 200 || response.status > 299) {
      throw requestFailure(response.status, await errorText(response), token, path);
    }
    if (binary) return new Uint8Array(await response.arrayBuffer());
    if (response.status === 204) return null;
    return parseWhole(await response.text());
  } finally {
    if (!quiet) busy(-1);
  }
}

// Run once a write has ended (its answer applied or its failure reported) and the next may
// start.
export const writeEndHooks = [];

export async function mutation(action, target) {
  if (account.mutating) return null;
  const token = account.token;
  const session = collaboration.session;
  account.mutating = true;
  updatePermissions();
  try {
    return await action();
  } catch (error) {
    if (account.token === token && collaboration.session === session) report(error, target);
    return null;
  } finally {
    if (account.token === token && collaboration.session === session) {
      account.mutating = false;
      updatePermissions();
      for (const hook of writeEndHooks) hook();
    }
  }
}

export function report(error, target) {
  const message = (error && error.message) || "The request could not be completed.";
  if (target) setText(target, message);
  if (error && error.status === 409 && CONFLICT_CODES.has(error.code)) {
    sessionHooks.markStale();
    // The server's revision conflict already says to reload; the notice says it once.
    const what = error.code === "revision_conflict" ? "This workflow changed." : message;
    showNotice(
      `${what} Reload the current revision and inspect it before submitting again. Your draft is kept.`,
      "warning",
      true
    );
  } else if (!target) {
    showNotice(message, "error");
  }
}
