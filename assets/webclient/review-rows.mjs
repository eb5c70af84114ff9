// The review table's rows and the pure rules over them: building the rows of a detail,
// ordering, filtering and paging them, the expiry test, whether Keep needs a reason, and the
// bounded store of unsent decision reasons.

const DRAFT_LIMIT = 100;
const DRAFT_CHARS = 512 * 1024;

// A row's change and expiry are filled in by `buildRows` once every row is made.
function makeRow(indicator, absent) {
  const decision = absent ? { state: "absent", reason: "" } : indicator.decision || {};
  const findings = absent ? [] : Array.isArray(indicator.findings) ? indicator.findings : [];
  const observations = absent ? [] : Array.isArray(indicator.observations) ? indicator.observations : [];
  let flags = 0;
  for (let k = 0; k < findings.length; k += 1) if (findings[k].severity !== "info") flags += 1;
  return {
    id: indicator.id,
    indicator,
    absent,
    kind: indicator.kind || "",
    value: String(indicator.value || ""),
    state: decision.state || "",
    decision,
    findings,
    observations,
    change: absent ? "absent" : "",
    flags,
    expires: absent ? indicator.valid_until || "" : "",
    search: searchText(indicator.value, decision.reason, observations),
  };
}

// A row's search text, lower-cased once per detail. It is joined by hand: a parts array and
// its join cost more than the text itself, for every row of every write's answer.
function searchText(value, reason, observations) {
  let text = (value || "") + "\u0000" + (reason || "");
  for (let k = 0; k < observations.length; k += 1) text += "\u0000" + (observations[k].source_name || "");
  return text.toLowerCase();
}

// The rows of a detail's run: its review's indicators, then those of the baseline release the
// new snapshot lacks (absent rows); the change records by indicator id; the run's lifecycle.
export function buildRows(detail) {
  const run = detail && detail.run;
  const rows = [];
  const rowMap = new Map();
  const changeMap = new Map();
  const lifecycle = (run && run.lifecycle) || {};
  if (!run) return { rows, rowMap, changeMap, lifecycle };
  const indicators = (run.review && run.review.indicators) || [];
  for (const indicator of indicators) {
    const row = makeRow(indicator, false);
    rows.push(row);
    rowMap.set(row.id, row);
  }
  for (const released of (run.baseline && run.baseline.indicators) || []) {
    if (rowMap.has(released.id)) continue;
    const row = makeRow(released, true);
    rows.push(row);
    rowMap.set(row.id, row);
  }
  // Each change and each lifecycle finds its row by id (the row map's lookups are cheaper
  // than the lifecycle object's); the last change of an id is the one its row shows.
  for (const change of run.changes || []) changeMap.set(change.indicator_id, change);
  for (const [id, change] of changeMap) {
    const row = rowMap.get(id);
    if (row && !row.absent) row.change = change.kind || "";
  }
  for (const id in lifecycle) {
    const row = rowMap.get(id);
    const life = row && lifecycle[id];
    if (life && life.valid_until) row.expires = life.valid_until;
  }
  return { rows, rowMap, changeMap, lifecycle };
}

function sortKey(row, sort) {
  switch (sort) {
    case "decision":
      return row.state;
    case "change":
      return row.change;
    case "flags":
      return row.flags;
    case "expires":
      return row.expires;
    case "kind":
      return row.kind;
    default:
      return row.value;
  }
}

// The rows in the order of `sort` (flags as numbers, every other key as text in `collator`'s
// order), equal keys by indicator id; descending reverses the whole order. The result says
// which order it is in.
export function sortRows(rows, sort, ascending, collator) {
  const numeric = sort === "flags";
  const keyed = rows.map((row) => ({ row, key: sortKey(row, sort) }));
  keyed.sort((a, b) => {
    const order = numeric ? a.key - b.key : collator.compare(a.key, b.key);
    if (order !== 0) return order;
    return a.row.id < b.row.id ? -1 : a.row.id > b.row.id ? 1 : 0;
  });
  const sorted = keyed.map((entry) => entry.row);
  if (!ascending) sorted.reverse();
  sorted.sortKey = sort;
  sorted.ascending = ascending;
  return sorted;
}

// The rows that match every set filter: `type` (kind), `state` (decision), `change`,
// `flagged` (a finding that is not info) and `search` (lower-case text found in the value,
// the decision reason or a source name).
export function matchRows(rows, { search, type, state, change, flagged }) {
  const matched = [];
  for (const row of rows) {
    if (type && row.kind !== type) continue;
    if (state && row.state !== state) continue;
    if (change && row.change !== change) continue;
    if (flagged && row.flags === 0) continue;
    if (search && !row.search.includes(search)) continue;
    matched.push(row);
  }
  return matched;
}

// Whether filter `next` only narrows `last` (the same other filters, a search text that holds
// the last one), so that the rows matching it are among those that matched before.
export function narrows(last, next) {
  return (
    Boolean(last) &&
    last.type === next.type &&
    last.state === next.state &&
    last.change === next.change &&
    last.flagged === next.flagged &&
    next.search.includes(last.search)
  );
}

export function pageCount(total, pageSize) {
  return Math.max(1, Math.ceil(total / pageSize));
}

// The page `page` of `rows`, clamped to the pages there are.
export function clampPage(page, total, pageSize) {
  return Math.min(Math.max(0, page), pageCount(total, pageSize) - 1);
}

export function pageSlice(rows, page, pageSize) {
  const start = page * pageSize;
  return rows.slice(start, start + pageSize);
}

// The summary under the table: "{first}–{last} of {matching} matching", and " / {total}
// total" while a filter hides rows; `format` writes a number.
export function tableSummary(page, pageSize, matching, total, format) {
  const first = matching ? page * pageSize + 1 : 0;
  const last = Math.min(matching, (page + 1) * pageSize);
  let summary = `${format(first)}–${format(last)} of ${format(matching)} matching`;
  if (matching !== total) summary += ` / ${format(total)} total`;
  return summary;
}

// An indicator is expired at a snapshot when its validity does not end after the snapshot.
export function isExpired(validUntil, asOf) {
  if (!validUntil || !asOf) return false;
  return !(Date.parse(validUntil) > Date.parse(asOf));
}

// Keep needs a reason unless the policy says not; then still for an indicator with a finding
// that is not info, unless the profile says not either.
export function keepReasonRequired(config, ids, rowMap) {
  const policy = (config && config.policy) || {};
  if (policy.require_reason_for_kept !== false) return true;
  const profile = (config && config.profile) || {};
  return (
    profile.require_reason_for_warnings !== false &&
    ids.some((id) => {
      const row = rowMap.get(id);
      return row && row.flags > 0;
    })
  );
}

// The key of an unsent reason: the workflow, the indicator ids in order, and where it was
// written ("bulk" for the decision bar, "single" for the inspector).
export function draftKey(workflowId, ids, where) {
  return `${workflowId}|${ids.slice().sort().join(",")}|${where}`;
}

// Keeps `value` (written at `revision`) as the newest draft under `key`, or forgets the key for
// an empty value; the oldest go first past 100 drafts or 512 KiB of keys and values.
export function storeDraft(drafts, key, value, revision) {
  drafts.delete(key);
  if (value) drafts.set(key, { value, revision });
  let chars = 0;
  for (const [k, v] of drafts) chars += k.length + v.value.length;
  while (drafts.size > DRAFT_LIMIT || (chars > DRAFT_CHARS && drafts.size)) {
    const [oldest, entry] = drafts.entries().next().value;
    chars -= oldest.length + entry.value.length;
    drafts.delete(oldest);
  }
}
