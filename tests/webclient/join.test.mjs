// The build's joiner of the browser client's modules (cmake/webclient.cmake): the served
// script is the same bytes on every join, each module keeps its own names and comes after the
// modules it imports, modules that import each other in a cycle are refused naming the cycle,
// and what the joiner cannot join faithfully is refused with its reason.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import vm from "node:vm";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "..", "..");
const cmake = process.env.CMAKE_COMMAND || "cmake";
const script = path.join(root, "cmake", "webclient.cmake");

function join(sourceDir, output) {
  return spawnSync(cmake, [`-DSOURCE_DIR=${sourceDir}`, `-DOUTPUT=${output}`, "-P", script], { encoding: "utf8" });
}

function writeModules(dir, modules) {
  for (const [name, text] of Object.entries(modules)) writeFileSync(path.join(dir, `${name}.mjs`), text);
}

// The modules of a joined script, in the order it holds them.
function joinedOrder(text) {
  return Array.from(text.matchAll(/^\/\/ ([a-z][a-z0-9-]*)\.mjs\n__modules\["\1"\]/gmu), (match) => match[1]);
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

// The served script (the build's app.js, which CTest names) holds every module of the folder,
// each after all the modules it imports as its text reads, main last, and is the join of
// those modules.
test("the served app.js joins every module after the modules it imports", { skip: !process.env.TALLYPORT_WEBCLIENT_APP }, () =>
  withDir((dir) => {
    const sources = path.join(root, "assets", "webclient");
    const served = readFileSync(process.env.TALLYPORT_WEBCLIENT_APP);
    const order = joinedOrder(served.toString("utf8"));
    const modules = readdirSync(sources).filter((file) => file.endsWith(".mjs")).map((file) => file.slice(0, -4));
    assert.deepEqual([...order].sort(), modules.sort());
    assert.equal(order.at(-1), "main");
    for (const [at, name] of order.entries()) {
      const text = readFileSync(path.join(sources, `${name}.mjs`), "utf8");
      for (const [, from] of text.matchAll(/^import \{[^}]*\} from "\.\/([a-z][a-z0-9-]*)\.mjs";/gmu)) {
        assert.ok(order.indexOf(from) < at, `${name}.mjs comes before ${from}.mjs, which it imports`);
      }
    }
    const again = join(sources, path.join(dir, "app.js"));
    assert.equal(again.status, 0, again.stderr);
    assert.ok(served.equals(readFileSync(path.join(dir, "app.js"))), "the served app.js is not the join of the modules");
  }));

test("each module keeps its own names and reads the bindings of the modules it imports", () =>
  withDir((dir) => {
    writeModules(dir, {
      // `shared` is declared by two modules and exported by neither.
      store: `export const counts = { started: 0 };
const shared = "store";
export function name() { return shared; }
`,
      view: `import { counts, name } from "./store.mjs";
const shared = "view";
export function later() { return name() + "+" + shared; }
export const atLoad = name();
`,
      main: `import { counts } from "./store.mjs";
import { later, atLoad } from "./view.mjs";
export function start() {
  counts.started += 1;
  report(JSON.stringify([later(), atLoad, counts.started, typeof shared]));
}
`,
    });
    const output = path.join(dir, "app.js");
    const joined = join(dir, output);
    assert.equal(joined.status, 0, joined.stderr);
    const seen = [];
    vm.runInNewContext(readFileSync(output, "utf8"), { report: (value) => seen.push(value) });
    assert.deepEqual(seen.map((text) => JSON.parse(text)), [["store+view", "store", 1, "undefined"]]);
  }));

test("modules are joined after what they import, the first ready by name, main last", () =>
  withDir((dir) => {
    writeModules(dir, {
      alpha: 'import { z } from "./zeta.mjs";\nexport function a() { return z(); }\n',
      beta: "export function b() {}\n",
      zeta: 'import {\n  b,\n} from "./beta.mjs";\nexport function z() { return b(); }\n',
      aardvark: "export function q() {}\n",
      main: 'import { a } from "./alpha.mjs";\nexport function start() { a(); }\n',
    });
    const output = path.join(dir, "app.js");
    const joined = join(dir, output);
    assert.equal(joined.status, 0, joined.stderr);
    assert.deepEqual(joinedOrder(readFileSync(output, "utf8")), ["aardvark", "beta", "zeta", "alpha", "main"]);
  }));

test("modules that import each other in a cycle are refused, naming the cycle", () => {
  const cases = [
    [{ a: 'import { b } from "./b.mjs";\nexport function a() {}\n', b: 'import { a } from "./a.mjs";\nexport function b() {}\n' },
      "a.mjs -> b.mjs -> a.mjs"],
    [
      {
        free: "export function f() {}\n",
        a: 'import { f } from "./free.mjs";\nimport { b } from "./b.mjs";\nexport function a() {}\n',
        b: 'import { c } from "./c.mjs";\nexport function b() {}\n',
        c: 'import { a } from "./a.mjs";\nexport function c() {}\n',
      },
      "a.mjs -> b.mjs -> c.mjs -> a.mjs",
    ],
    [{ a: 'import { start } from "./main.mjs";\nexport function a() {}\n' }, "a.mjs -> main.mjs -> a.mjs"],
  ];
  for (const [modules, cycle] of cases) {
    withDir((dir) => {
      writeModules(dir, { main: 'import { a } from "./a.mjs";\nexport function start() {}\n', ...modules });
      const joined = join(dir, path.join(dir, "app.js"));
      assert.notEqual(joined.status, 0, cycle);
      assert.match(joined.stderr.replace(/\s+/gu, " "), new RegExp(`modules import each other in a cycle: ${cycle.replace(/[.]/gu, "\\.")}`), cycle);
    });
  }
});

test("a module the joiner cannot join faithfully is refused with the reason", () => {
  const cases = [
    ["export let state = 0;\nexport function start() {}\n", "exports are functions, classes and constants"],
    ["export { start };\nfunction start() {}\n", "exports are functions, classes and constants"],
    ['import { missing } from "./other.mjs";\nexport function start() {}\n', "imports missing, which other.mjs does not export"],
    ['import { helper as aid } from "./other.mjs";\nexport function start() {}\n', "renames an import"],
    ['import { helper } from "../other.mjs";\nexport function start() {}\n', "only named imports of a module of this folder"],
    ['import { helper } from "./absent.mjs";\nexport function start() {}\n', "imports absent.mjs, which is not a module of"],
    ["export function begin() {}\n", "the last module, main.mjs, exports no start function"],
    ["const __modules = 1;\nexport function start() {}\n", "uses a name the joined script keeps for itself"],
  ];
  for (const [main, reason] of cases) {
    withDir((dir) => {
      writeFileSync(path.join(dir, "other.mjs"), "export function helper() {}\n");
      writeFileSync(path.join(dir, "main.mjs"), main);
      const output = path.join(dir, "app.js");
      const joined = join(dir, output);
      assert.notEqual(joined.status, 0, main);
      assert.match(joined.stderr.replace(/\s+/gu, " "), new RegExp(reason.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&")), main);
    });
  }
});
