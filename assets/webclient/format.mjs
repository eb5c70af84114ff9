// Labels and text forms shared by the views: indicator kinds, decision and change labels,
// roles, dates, numbers and safe file names. Pure: nothing here touches the page.

export const TYPES = ["ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256", "sha512"];
export const HUMAN_ROLES = ["viewer", "reviewer", "publisher", "admin", "feed_reader"];

export const roleDescriptions = {
  viewer: "Read reviews, releases, and audit history. Cannot change the workflow.",
  reviewer:
    "Import snapshots, review indicators, and submit releases for Publisher or Administrator approval.",
  publisher: "Review indicators and approve and publish releases, including your own work.",
  admin:
    "Manage members and workflows, review indicators, and approve and publish any reviewed release, including your own.",
  feed_reader:
    "Integration credential: read published feeds only. Cannot read private reviews, evidence, members, or audit history.",
};
export const roleLabels = {
  viewer: "Viewer",
  reviewer: "Reviewer",
  publisher: "Publisher",
  admin: "Administrator",
  feed_reader: "Feed reader (integration)",
};

// A request path: a route of the API as the server's table spells it, each "{name}" segment
// filled, in order, by the next id, encoded as one path segment.
export function apiPath(pattern, ...ids) {
  let next = 0;
  return pattern.replace(/\{[a-z_]+\}/gu, () => encodeURIComponent(ids[next++]));
}

export function decisionLabel(state) {
  if (state === "keep") return "Kept";
  if (state === "exclude") return "Excluded";
  if (state === "needs_review") return "Pending";
  if (state === undefined || state === null || state === "") return "—";
  return String(state);
}

export function changeLabel(kind) {
  return (
    { new: "New", unchanged: "Unchanged", evidence_changed: "Evidence changed", absent: "Absent" }[
      kind
    ] || "—"
  );
}

export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function dateTime(value) {
  if (value === undefined || value === null || value === "") return "—";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return dateFormat.format(date);
}

export function shortDate(value) {
  return value ? String(value).slice(0, 10) : "—";
}

export function shortId(value) {
  return value ? String(value).slice(0, 12) : "—";
}

export function formatNumber(value) {
  return Number(value || 0).toLocaleString();
}

export function plural(count, one, many) {
  return count === 1 ? one : many;
}

export function lower(text) {
  return String(text || "").toLocaleLowerCase();
}

export function safeName(value) {
  const name = String(value === undefined || value === null ? "" : value)
    .replace(/[^A-Za-z0-9_.-]/gu, "_")
    .slice(0, 100);
  return name || "tallyport";
}

export function unreadText(count) {
  return count > 99 ? "99+" : String(count);
}

export const collator = new Intl.Collator(undefined);

export function messageTime(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

export const ACTION_NAMES = {
  "workflow.create": "Created workflow",
  "workflow.configure": "Changed workflow policy",
  "workflow.update": "Changed workflow policy",
  "workflow.prepare": "Imported complete snapshot",
  "workflow.decide": "Recorded decisions",
  "workflow.renew": "Renewed validity",
  "review.renew": "Renewed validity",
  "workflow.publish": "Published release",
  "release.publish": "Published release",
  "review.decide": "Recorded review decisions",
  "review.verify": "Independently verified decisions",
  "publication.request": "Requested publication approval",
  "publication.approve": "Approved publication",
  "publication.reject": "Rejected publication request",
  "publication.outdated": "Publication request became outdated",
  "user.bootstrap": "Created the first administrator",
  "user.create": "Added a team member",
  "user.rotate_token": "Reset a member's access token",
  "user.change_role": "Changed a member's role",
  "user.revoke": "Revoked a member's access",
  "chat.message": "Sent a message",
  "chat.edit": "Edited a chat message",
  "agent.create": "Added an agent",
  "agent.update": "Updated an agent",
  "agent.request": "Asked an agent",
  "agent.retry": "Retried an agent request",
  "agent.cancel": "Cancelled an agent request",
  "agent.complete": "Answered an agent request",
  "agent.fail": "Agent request failed",
};

export function actionName(action) {
  return Object.prototype.hasOwnProperty.call(ACTION_NAMES, action) ? ACTION_NAMES[action] : String(action || "");
}
