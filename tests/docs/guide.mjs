// Reading the API guide's examples and comparing the answers it shows with real ones.
//
// An example is a ```sh block: shell comments `# expect: STATUS` and `# save: NAME=PATH`, then
// one curl command. The ```json or ```http block that follows it (before the next ```sh block)
// is the answer it shows. A ```bash block is a step the reader runs before the next example
// (a file to make, a job to wait for, uploads to hold open): the page shows it like any
// command, and the test runs it as it stands. Nothing the test does stands hidden in the page's
// source: an HTML comment that names a test setup is refused.
//
// A shown answer may be trimmed with "…": a bare … in place of a value stands for any value,
// in place of a member for further members, as an array's last element for further elements; a
// text containing … matches any text in its place. Ids, tokens, times, dates and digests differ
// from run to run, so they match any value of the same form.

export function parseGuide(markdown) {
  const lines = markdown.split("\n");
  const examples = [];
  let current = null;
  for (let i = 0; i < lines.length; i += 1) {
    if (/<!--.*\btest:/u.test(lines[i])) {
      throw new Error(`line ${i + 1}: a test setup in an HTML comment is hidden from the reader; show it as a bash step`);
    }
    const fence = /^```(\S*)\s*$/u.exec(lines[i]);
    if (!fence || !fence[1]) continue;
    const start = i + 1;
    let end = start;
    while (end < lines.length && lines[end] !== "```") end += 1;
    if (end === lines.length) throw new Error(`line ${i + 1}: the ${fence[1]} block is not closed`);
    const text = lines.slice(start, end).join("\n");
    if (fence[1] === "sh") {
      current = { kind: "example", line: i + 1, ...parseCommand(text, i + 1), answer: null };
      examples.push(current);
    } else if (fence[1] === "bash") {
      if (/^#\s*(expect|save):/mu.test(text)) throw new Error(`line ${i + 1}: a bash step expects and saves nothing; make it a sh example`);
      examples.push({ kind: "step", line: i + 1, script: text.trim() });
      current = null;
    } else if ((fence[1] === "json" || fence[1] === "http") && current && !current.answer) {
      current.answer = { kind: fence[1], text, line: i + 1 };
    }
    i = end;
  }
  return examples;
}

function parseCommand(text, line) {
  let expect = null;
  const saves = [];
  const command = [];
  for (const row of text.split("\n")) {
    const comment = /^#\s*(expect|save):\s*(.*)$/u.exec(row);
    if (comment?.[1] === "expect") {
      expect = Number(comment[2].trim());
    } else if (comment?.[1] === "save") {
      for (const item of comment[2].trim().split(/\s+/u)) {
        const eq = item.indexOf("=");
        if (eq < 1) throw new Error(`line ${line}: "${item}" is not NAME=PATH`);
        saves.push({ name: item.slice(0, eq), path: item.slice(eq + 1) });
      }
    } else {
      command.push(row);
    }
  }
  const script = command.join("\n").trim();
  if (!Number.isInteger(expect)) throw new Error(`line ${line}: the example has no "# expect: STATUS"`);
  if (!/\bcurl\b/u.test(script)) throw new Error(`line ${line}: the example runs no curl command`);
  return { expect, saves, script };
}

// The shown JSON with each bare … replaced by the marker text "…" (a member "…": "…" where a
// member is due), so that it reads as JSON.
export function parseShownJson(text) {
  let out = "";
  const stack = [];
  let expectKey = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j;
      continue;
    }
    if (c === "…") {
      out += expectKey ? '"…": "…"' : '"…"';
      expectKey = false;
      continue;
    }
    if (c === "{" || c === "[") stack.push(c);
    if (c === "}" || c === "]") stack.pop();
    if (c === "{") expectKey = true;
    else if (c === ",") expectKey = stack.at(-1) === "{";
    else if (!/\s/u.test(c)) expectKey = false;
    out += c;
  }
  return JSON.parse(out);
}

const VOLATILE = [
  [/tlpt_[0-9a-f]{96}/gu, "<token>"],
  [/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gu, "<uuid>"],
  [/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)/gu, "<time>"],
  [/\d{4}-\d\d-\d\d/gu, "<date>"],
  [/\b[0-9a-f]{32,}\b/gu, "<digest>"],
];

function normalise(text) {
  return VOLATILE.reduce((value, [pattern, name]) => value.replace(pattern, name), text);
}

// Whether a real text matches a shown one: equal once volatile parts are named, each … of
// the shown text standing for any run of characters.
export function textMatches(shown, real) {
  if (!shown.includes("…")) return normalise(shown) === normalise(real);
  // "tlpt_…" or "release-…" keep the start of a value whose form would otherwise be named.
  return wildcardMatch(shown, real) || wildcardMatch(normalise(shown), normalise(real));
}

function wildcardMatch(pattern, text) {
  const parts = pattern.split("…").map((part) => part.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&"));
  return new RegExp(`^${parts.join("[\\s\\S]*")}$`, "u").test(text);
}

const kind = (value) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value);

// The differences between a shown answer and the real one, each with its place.
export function shapeDifferences(shown, real, place = "") {
  if (shown === "…") return [];
  if (kind(shown) !== kind(real)) {
    return [`${place || "/"}: the guide shows ${kind(shown)}, the server answered ${kind(real)} ${JSON.stringify(real)?.slice(0, 200)}`];
  }
  if (Array.isArray(shown)) {
    const more = shown.at(-1) === "…";
    const items = more ? shown.slice(0, -1) : shown;
    const out = [];
    if (more ? real.length < items.length : real.length !== items.length) {
      out.push(`${place}: the guide shows ${items.length}${more ? " or more" : ""} elements, the server answered ${real.length}`);
    }
    items.forEach((item, i) => i < real.length && out.push(...shapeDifferences(item, real[i], `${place}/${i}`)));
    return out;
  }
  if (kind(shown) === "object") {
    const out = [];
    const more = "…" in shown;
    for (const key of Object.keys(shown)) {
      if (key === "…") continue;
      if (!(key in real)) out.push(`${place}/${key}: shown, but not in the answer`);
      else out.push(...shapeDifferences(shown[key], real[key], `${place}/${key}`));
    }
    if (!more) {
      for (const key of Object.keys(real)) {
        if (!(key in shown)) out.push(`${place}/${key}: in the answer, but not shown`);
      }
    }
    return out;
  }
  if (typeof shown === "string") {
    return textMatches(shown, real) ? [] : [`${place}: the guide shows ${JSON.stringify(shown)}, the server answered ${JSON.stringify(real)}`];
  }
  return shown === real ? [] : [`${place}: the guide shows ${JSON.stringify(shown)}, the server answered ${JSON.stringify(real)}`];
}

// A value of a JSON answer by a jq-style path: `.a.b[0].c`, or `[.a[].b]` to collect the `b`
// of every element of `a`.
export function valueAt(value, path) {
  const collect = /^\[(.*)\]$/u.exec(path);
  if (collect) {
    const [before, after] = collect[1].split("[]");
    if (after === undefined) throw new Error(`${path}: a collecting path needs one []`);
    return valueAt(value, before || ".").map((item) => valueAt(item, after || "."));
  }
  if (!path.startsWith(".")) throw new Error(`${path}: a path starts with "."`);
  let at = value;
  for (const step of path.slice(1).match(/[^.[\]]+|\[\d+\]/gu) || []) {
    const key = step.startsWith("[") ? Number(step.slice(1, -1)) : step;
    if (at === null || typeof at !== "object" || !(key in at)) throw new Error(`${path}: no ${step} in the answer`);
    at = at[key];
  }
  return at;
}
