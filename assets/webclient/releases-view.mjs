// The Feeds & releases view: stable feed URLs, feed downloads, release history in pages,
// release bundles, and the shown workflow's publication requests.

import { dateTime, formatNumber, safeName, shortId } from "./format.mjs";
import { $, actionButton, append, delegate, empty, node } from "./dom.mjs";
import { account, isAdmin, signedIn } from "./session-store.mjs";
import { workflowPath, workspace } from "./workflow-store.mjs";
import { collaboration } from "./collaboration-store.mjs";
import { copy, downloadBlob, downloadJson } from "./ui.mjs";
import { api, report } from "./api.mjs";
import { memberName } from "./member-store.mjs";
import { publicationActivityHooks } from "./sync.mjs";
import { openMembers, renderPublicationStatus, requestCard, viewLoaders } from "./router.mjs";

const FEED_FORMATS = [
  ["csv", "CSV"],
  ["txt", "Text"],
  ["json", "JSON"],
  ["stix", "STIX 2.1"],
  ["delta", "Latest delta"],
];
const RELEASES_STEP = 50;
let releaseRequest = 0;

// The release list on show: its workflow, its releases and how many of them have rows.
const releaseList = { workflow: null, releases: [], shown: 0 };

function publishedFeedUrl(workflow, format) {
  if (!FEED_FORMATS.some(([value]) => value === format)) throw new Error("Choose a supported published feed format.");
  return new URL(workflowPath("/feed/{format}", workflow, format), window.location.origin).href;
}

function feedExtension(format) {
  return format === "csv" || format === "txt" ? format : "json";
}

async function downloadFeed(workflow, format) {
  try {
    const bytes = await api(workflowPath("/feed/{format}", workflow, format), { binary: true, accept: "*/*" });
    downloadBlob(new Blob([bytes]), `${safeName(workflow)}-${format}.${feedExtension(format)}`);
  } catch (error) {
    report(error);
  }
}

async function downloadRelease(workflow, releaseId, what) {
  const base = `${safeName(workflow)}-${safeName(releaseId)}`;
  try {
    if (what === "bundle") {
      const bytes = await api(workflowPath("/releases/{release_id}/bundle", workflow, releaseId), { binary: true });
      downloadBlob(new Blob([bytes], { type: "application/zip" }), `${base}.zip`);
      return;
    }
    const answer = await api(workflowPath("/releases/{release_id}", workflow, releaseId));
    const full = (answer && answer.release) || {};
    if (what === "delta") downloadJson(full.delta, `${base}-delta.json`);
    else downloadJson({ schema_version: 1, release_id: releaseId, indicators: full.indicators }, `${base}-indicators.json`);
  } catch (error) {
    report(error);
  }
}

function feedTable(workflow, published) {
  const table = node("table", null, "feed-table");
  const head = node("tr");
  for (const text of ["Format", "Feed URL", "Actions"]) head.append(node("th", text));
  const body = node("tbody");
  for (const [format, label] of FEED_FORMATS) {
    const url = publishedFeedUrl(workflow, format);
    const download = actionButton("Download", "feed-download");
    download.disabled = !published;
    download.setAttribute("aria-label", `Download ${label} feed`);
    const copyUrl = actionButton("Copy URL", "feed-copy");
    copyUrl.setAttribute("aria-label", `Copy ${label} feed URL`);
    const actions = node("div", null, "row-buttons");
    append(actions, download, copyUrl);
    const actionCell = node("td");
    actionCell.append(actions);
    const row = node("tr");
    row.dataset.format = format;
    append(row, node("td", label), node("td", url, "mono-small feed-url"), actionCell);
    body.append(row);
  }
  const thead = node("thead");
  thead.append(head);
  append(table, thead, body);
  return table;
}

function releaseRows(releases, body, from) {
  const fragment = document.createDocumentFragment();
  for (const release of releases.slice(from, from + RELEASES_STEP)) {
    const id = node("div", null, "release-id");
    const idCell = node("td");
    idCell.title = `${release.id}\nSHA-256 ${release.digest || ""}`;
    idCell.append(id);
    append(
      id,
      node("span", String(release.id || "").slice(0, 12), "mono-small"),
      node("span", typeof release.revision === "number" ? `Revision ${release.revision}` : "—", "muted"),
      release.note ? node("span", release.note, "release-note-text") : null
    );
    const downloads = node("div", null, "row-buttons");
    const downloadCell = node("td");
    downloadCell.append(downloads);
    for (const [label, what] of [
      ["Snapshot", "snapshot"],
      ["Delta", "delta"],
      ["ZIP + report", "bundle"],
    ]) {
      const download = actionButton(label, "release-download");
      download.dataset.what = what;
      download.setAttribute("aria-label", `${label} of release ${shortId(release.id)}`);
      downloads.append(download);
    }
    const row = node("tr");
    row.dataset.release = String(release.id || "");
    append(
      row,
      idCell,
      node("td", dateTime(release.created_at)),
      node("td", memberName(release.actor_id)),
      node("td", formatNumber(release.indicator_count || 0)),
      downloadCell
    );
    fragment.append(row);
  }
  body.append(fragment);
}

function renderReleases(workflow, releases) {
  releaseList.workflow = workflow;
  releaseList.releases = releases;
  releaseList.shown = 0;
  const holder = $("release-list");
  const fragment = document.createDocumentFragment();
  const published = releases.length > 0;
  fragment.append(node("h4", "Published IOC feeds"));
  fragment.append(
    node(
      "p",
      published
        ? "Stable authenticated URLs for your latest published release. Draft imports and review edits do not change published output."
        : "These stable URLs become available after the first publication. Complete a review and resolve publication blockers to publish the first feed.",
      "muted"
    )
  );
  fragment.append(feedTable(workflow, published));
  fragment.append(
    node(
      "p",
      "Use a separate Feed reader token for each integration. Send Authorization: Bearer <access-token> in the request header; keep credentials out of feed URLs.",
      "help"
    )
  );
  if (isAdmin()) fragment.append(actionButton("Create feed-reader token", "feed-reader-token"));
  fragment.append(
    node(
      "p",
      "Consumers must enforce IOC validity and apply withdrawals. Published snapshots stay pinned, and TXT omits validity metadata. Start with a full snapshot and resync after missed release deltas.",
      "help"
    ),
    node(
      "p",
      "Feeds expose approved indicators and validity. Release ZIPs also contain a private review report with analyst notes and source context.",
      "help"
    )
  );
  if (!published) {
    fragment.append(node("p", "Release history will appear after the first publication.", "muted"));
  } else {
    const table = node("table", null, "release-table");
    const head = node("tr");
    for (const text of ["Release", "Published", "By", "Active", "Downloads"]) head.append(node("th", text));
    const thead = node("thead");
    thead.append(head);
    const body = node("tbody");
    append(table, thead, body);
    fragment.append(table);
    const more = actionButton("", "releases-more");
    releaseRows(releases, body, 0);
    releaseList.shown = Math.min(releases.length, RELEASES_STEP);
    refreshMore(more);
    fragment.append(more);
  }
  empty(holder).append(fragment);
}

function refreshMore(more) {
  more.hidden = releaseList.shown >= releaseList.releases.length;
  more.textContent = `Show more releases (${formatNumber(releaseList.releases.length - releaseList.shown)} remaining)`;
}

function showMoreReleases(more) {
  const body = $("release-list").querySelector(".release-table tbody");
  releaseRows(releaseList.releases, body, releaseList.shown);
  releaseList.shown = Math.min(releaseList.releases.length, releaseList.shown + RELEASES_STEP);
  refreshMore(more);
}

async function loadReleases() {
  const workflow = workspace.currentId;
  if (!signedIn() || !workflow) return;
  const request = ++releaseRequest;
  const token = account.token;
  const session = collaboration.session;
  try {
    const answer = await api(workflowPath("/releases", workflow));
    if (request !== releaseRequest || workspace.currentId !== workflow || account.token !== token || collaboration.session !== session) return;
    renderReleases(workflow, (answer && Array.isArray(answer.releases) && answer.releases) || []);
  } catch (error) {
    if (account.token === token) report(error);
  }
}

async function loadPublicationRequests() {
  const workflow = workspace.currentId;
  if (!signedIn() || !workflow) return;
  const counter = workspace.publicationStatusRequest;
  const token = account.token;
  const session = collaboration.session;
  const answer = await api(workflowPath("/publication-requests", workflow), { quiet: true });
  if (workspace.currentId !== workflow || account.token !== token || collaboration.session !== session || workspace.publicationStatusRequest !== counter) return;
  const requests = (answer && Array.isArray(answer.requests) && answer.requests) || [];
  if (workspace.detail) {
    workspace.detail.publication_request = requests[0] || null;
    renderPublicationStatus();
  }
  const holder = $("publication-request-history");
  const fragment = document.createDocumentFragment();
  fragment.append(node("h4", "Publication requests"));
  if (!requests.length) {
    fragment.append(
      node(
        "p",
        "Reviewers can submit a reviewed candidate here for Publisher or Administrator approval. Publishers may publish their own reviewed work directly.",
        "muted"
      )
    );
  }
  for (const request of requests) fragment.append(requestCard(request));
  if (answer && answer.has_more) fragment.append(node("p", "Showing the latest 100 publication requests.", "help"));
  empty(holder).append(fragment);
}

export function mountReleases() {
  publicationActivityHooks.push(() => {
    if (workspace.view === "releases") loadPublicationRequests().catch((error) => report(error));
  });
  viewLoaders.push((view) => {
    if (view === "releases") {
      loadReleases().catch(() => {});
      loadPublicationRequests().catch((error) => report(error));
    }
  });
  // A feed's row names its format, a release's row its release.
  const feedFormat = (control) => control.closest("tr").dataset.format;
  delegate($("releases-view"), {
    click: {
      "#refresh-releases": () => {
        loadReleases().catch(() => {});
        loadPublicationRequests().catch((error) => report(error));
      },
      '#release-list [data-action="feed-download"]': (event, download) =>
        downloadFeed(releaseList.workflow, feedFormat(download)),
      '#release-list [data-action="feed-copy"]': (event, copyUrl) => {
        const format = feedFormat(copyUrl);
        const label = FEED_FORMATS.find(([value]) => value === format)[1];
        copy(
          publishedFeedUrl(releaseList.workflow, format),
          `${label} feed URL copied. Send a Feed reader token in the Authorization header; do not add it to the URL.`
        );
      },
      '#release-list [data-action="release-download"]': (event, download) =>
        downloadRelease(releaseList.workflow, download.closest("tr").dataset.release, download.dataset.what),
      '#release-list [data-action="releases-more"]': (event, more) => showMoreReleases(more),
      '#release-list [data-action="feed-reader-token"]': () => openMembers("feed_reader"),
    },
  });
}
