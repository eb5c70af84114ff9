// Every path the browser client requests, read from its modules, held to the route table the
// server is built from (printed by tallyport-vocabulary): a path is written as its route's
// pattern and filled by `apiPath` or `workflowPath`, which encode each id, so a path that is
// no route, or one put together by hand, fails here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { apiPath } from "../../assets/webclient/format.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const client = path.resolve(here, "..", "..", "assets", "webclient");
const program = process.env.TALLYPORT_VOCABULARY_BIN;
const skip = program ? false : "TALLYPORT_VOCABULARY_BIN names no program (run through ctest)";
const patterns = program
  ? new Set(JSON.parse(execFileSync(program, { encoding: "utf8" })).routes.map((route) => route.pattern))
  : new Set();

const modules = readdirSync(client)
  .filter((name) => name.endsWith(".mjs"))
  .map((name) => ({ name, text: readFileSync(path.join(client, name), "utf8") }));

// Where each match of `pattern` in the modules is, with its first group.
function found(pattern) {
  const out = [];
  for (const { name, text } of modules) {
    for (const match of text.matchAll(pattern)) {
      const line = text.slice(0, match.index).split("\n").length;
      out.push({ where: `${name}:${line}`, text: match[1] });
    }
  }
  return out;
}

// What is wrong with `written` as the path of a request, or null: the part before any query
// must be a route's pattern as the table spells it, with nothing put into it.
function problem(written) {
  const route = written.split("?")[0];
  if (route.includes("${")) return `"${written}" puts a value into the path; fill the pattern with apiPath`;
  if (!patterns.has(route)) return `"${route}" is no route of the server`;
  return null;
}

function problems(uses) {
  return uses.flatMap(({ where, text }) => {
    const wrong = problem(text);
    return wrong ? [`${where}: ${wrong}`] : [];
  });
}

test("every API path written in the client is a route's pattern", { skip }, () => {
  const literals = found(/["'`](\/api(?:[/?][^"'`\s\\]*)?)/gu);
  assert.ok(literals.length > 0, "the client writes no API path");
  assert.deepEqual(problems(literals), []);
});

test("every path below a workflow is a route's pattern", { skip }, () => {
  const suffixes = found(/(?<!function )workflowPath\(([^,)]*)/gu).map(({ where, text }) => {
    const literal = text.trim().match(/^(["'`])(.*)\1$/u);
    return { where, text: text.trim() === "" || literal ? "/api/workflows/{id}" + (literal ? literal[2] : "") : text };
  });
  assert.ok(suffixes.length > 0, "the client names no workflow path");
  assert.deepEqual(
    suffixes.flatMap(({ where, text }) => {
      if (!text.startsWith("/api/workflows/{id}")) return [`${where}: the suffix ${text} is not written out`];
      const wrong = problem(text);
      return wrong ? [`${where}: ${wrong}`] : [];
    }),
    [],
  );
});

test("no path is put together by hand from a value and a segment", { skip }, () => {
  // Only absolute URLs shown to the member (the origin and an API path) are joined so.
  const joined = [
    ...found(/\$\{[^}]*\}(\/[A-Za-z{][^\s`"'?\\]*)/gu),
    ...found(/\+\s*["'](\/[A-Za-z{][^"'?]*)/gu),
  ];
  assert.deepEqual(
    joined.flatMap(({ where, text }) => {
      if (!text.startsWith("/api")) return [`${where}: "${text}" is joined to a value by hand`];
      const wrong = problem(text);
      return wrong ? [`${where}: ${wrong}`] : [];
    }),
    [],
  );
});

test("apiPath fills the pattern's segments in order, each id encoded as one segment", () => {
  const cases = [
    ["/api/users/{id}/rotate", ["a/b c"], "/api/users/a%2Fb%20c/rotate"],
    ["/api/workflows/{id}/releases/{release_id}", ["w?1", "r#%2"], "/api/workflows/w%3F1/releases/r%23%252"],
    ["/api/chat/messages/{id}", [12], "/api/chat/messages/12"],
    ["/api/agents", [], "/api/agents"],
  ];
  for (const [pattern, ids, want] of cases) assert.equal(apiPath(pattern, ...ids), want, pattern);
});
