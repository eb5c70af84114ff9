// The build's joiner of the browser client's modules (cmake/webclient.cmake): the served
// script is the same bytes on every join, each module keeps its own names, bindings reach
// modules earlier and later in the order, and what the joiner cannot join faithfully is
// refused with its reason.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import vm from "node:vm";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "..", "..");
const cmake = process.env.CMAKE_COMMAND || "cmake";
const script = path.join(root, "cmake", "webclient.cmake");

function join(sourceDir, output, modules) {
  const args = [`-DSOURCE_DIR=${sourceDir}`, `-DOUTPUT=${output}`];
  if (modules) args.push(`-DMODULES=${modules.join(",")}`);
  return spawnSync(cmake, [...args, "-P", script], { encoding: "utf8" });
}

function withDir(body) {
  const dir = mkdtempSync(path.join(tmpdir(), "tallyport-join-"));
  try {
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("two joins of the client's modules give the same bytes, which parse as one script", () =>
  withDir((dir) => {
    const first = join(path.join(root, "assets", "webclient"), path.join(dir, "first.js"));
    const second = join(path.join(root, "assets", "webclient"), path.join(dir, "second.js"));
    assert.equal(first.status, 0, first.stderr);
    assert.equal(second.status, 0, second.stderr);
    const bytes = readFileSync(path.join(dir, "first.js"));
    assert.ok(bytes.equals(readFileSync(path.join(dir, "second.js"))));
    assert.doesNotThrow(() => new vm.Script(bytes.toString("utf8"), { filename: "app.js" }));
  }));

test("each module keeps its own names; bindings of earlier and later modules are linked", () =>
  withDir((dir) => {
    const modules = {
      // `shared` is declared by two modules and exported by neither; `later` is reached only
      // once every module has run.
      store: `export const counts = { started: 0 };
const shared = "store";
export function name() { return shared; }
export function callLater() { return later(); }
import { later } from "./view.mjs";
`,
      view: `import { counts, name } from "./store.mjs";
const shared = "view";
export function later() { return name() + "+" + shared; }
export const atLoad = name();
`,
      main: `import { counts, callLater } from "./store.mjs";
import { later, atLoad } from "./view.mjs";
export function start() {
  counts.started += 1;
  report(JSON.stringify([callLater(), later(), atLoad, counts.started, typeof shared]));
}
`,
    };
    for (const [name, text] of Object.entries(modules)) writeFileSync(path.join(dir, `${name}.mjs`), text);
    const output = path.join(dir, "app.js");
    const joined = join(dir, output, ["store", "view", "main"]);
    assert.equal(joined.status, 0, joined.stderr);
    const seen = [];
    vm.runInNewContext(readFileSync(output, "utf8"), { report: (value) => seen.push(value) });
    assert.deepEqual(seen.map((text) => JSON.parse(text)), [["store+view", "store+view", "store", 1, "undefined"]]);
  }));

test("a module the joiner cannot join faithfully is refused with the reason", () => {
  const cases = [
    ["export let state = 0;\nexport function start() {}\n", "exports are functions, classes and constants"],
    ["export { start };\nfunction start() {}\n", "exports are functions, classes and constants"],
    ['import { missing } from "./other.mjs";\nexport function start() {}\n', "imports missing, which other.mjs does not export"],
    ['import { helper as aid } from "./other.mjs";\nexport function start() {}\n', "renames an import"],
    ['import { helper } from "../other.mjs";\nexport function start() {}\n', "only named imports of a module of this folder"],
    ['import { helper } from "./absent.mjs";\nexport function start() {}\n', "imports absent.mjs, which is not joined"],
    ["export function begin() {}\n", "the last module, main.mjs, exports no start function"],
    ["const __links = 1;\nexport function start() {}\n", "uses a name the joined script keeps for itself"],
  ];
  for (const [main, reason] of cases) {
    withDir((dir) => {
      writeFileSync(path.join(dir, "other.mjs"), "export function helper() {}\n");
      writeFileSync(path.join(dir, "main.mjs"), main);
      const output = path.join(dir, "app.js");
      const joined = join(dir, output, ["other", "main"]);
      assert.notEqual(joined.status, 0, main);
      assert.match(joined.stderr.replace(/\s+/gu, " "), new RegExp(reason.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&")), main);
    });
  }
});
