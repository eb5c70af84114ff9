// The page's reader of large JSON answers, run in node on the code the page runs: whatever
// the text and however its bytes arrive, the value is the one JSON.parse gives for the whole
// text as the page decoded it before, and a text JSON.parse refuses is refused.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as LargeJson from "../../assets/webclient/largejson.mjs";

const encoder = new TextEncoder();

// A response whose body arrives in the given chunks.
function response(chunks) {
  let next = 0;
  return {
    body: {
      getReader: () => ({
        read: async () => (next < chunks.length ? { done: false, value: chunks[next++] } : { done: true }),
      }),
    },
  };
}

// Splits `bytes` into chunks of the sizes `sizes` gives in turn.
function chunked(bytes, sizes) {
  const chunks = [];
  for (let at = 0, k = 0; at < bytes.length; k += 1) {
    const size = Math.max(1, sizes[k % sizes.length]);
    chunks.push(bytes.slice(at, at + size));
    at += size;
  }
  return chunks;
}

// What the page made of a text before: the whole text decoded, then parsed.
function expected(bytes) {
  try {
    return { value: LargeJson.parseWhole(new TextDecoder().decode(bytes)) };
  } catch (error) {
    return { error: error.name };
  }
}

// Reads `bytes` as the page does (`batch` undefined) or with batches of `batch` bytes; with a
// `window`, the splitter reads back only into the last `window` bytes, as the worker's does.
async function read(bytes, sizes, batch, window) {
  const chunks = chunked(bytes, sizes);
  try {
    if (batch === undefined) return { value: await LargeJson.readHere(response(chunks)) };
    const store = new LargeJson.Bytes();
    const seen = window === undefined ? store : new LargeJson.Window(window);
    const assembler = new LargeJson.Assembler(store);
    const splitter = new LargeJson.Splitter(seen, (...event) => assembler.event(...event), batch);
    for (const chunk of chunks) {
      const base = store.length;
      store.push(chunk);
      if (seen !== store) seen.push(chunk);
      splitter.scanned(chunk, base);
    }
    const cut = splitter.complete() && !assembler.failed;
    return { value: assembler.result(splitter.complete()), cut };
  } catch (error) {
    return { error: error.name };
  }
}

// Whether a valid value has a container of two members or more: a splitter that cuts at every
// comma must then have put the value together without parsing the whole text.
const mustCut = (outcome) =>
  "value" in outcome && JSON.stringify(outcome.value, (_, v) => (typeof v === "string" ? "" : v)).includes(",");

// Own property names with their values, so that a "__proto__" member and the order of
// members are compared too; whether the text was cut is not part of the outcome.
function shape({ value, error }) {
  return JSON.stringify({ value, error }, (_, v) =>
    v && typeof v === "object" && !Array.isArray(v) ? Object.getOwnPropertyNames(v).map((n) => [n, v[n]]) : v
  );
}

test("texts of every kind read as JSON.parse reads the whole text", async () => {
  const cases = [
    ["members cut across chunks", '{"a":[1,2,3,4,5,6],"b":{"x":1,"y":[{"k":"v"},{"k":"w"}]},"c":"end"}'],
    ["a top-level array", '[{"id":"1"},{"id":"2"},{"id":"3"},[4,5],"six",null,true]'],
    ["white space everywhere", ' \n{ "a" :\t[ 1 ,\r\n 2 ] , "b" : { } , "c" : [ ] }\n '],
    ["escapes, brackets and commas inside strings", '{"a":["x\\"],[{,","\\\\",",]}"],"b\\"{":"\\u0041"}'],
    ["characters of several bytes cut anywhere", '{"é":["🚨","𠮟","ü",",ß,"],"k":"日本語"}'],
    ["a __proto__ member and repeated keys", '{"__proto__":{"x":1},"a":1,"a":2,"b":[{"__proto__":[1]}]}'],
    ["a byte order mark before the text", "\ufeff" + '{"a":[1,2,3]}'],
    ["a value that is no container", '"just a string"'],
    ["an empty text", ""],
    ["invalid UTF-8 replaced as before", null],
    ["a trailing comma in an array", '{"a":[1,2,3,]}'],
    ["a trailing comma in an object", '{"a":{"x":1,"y":2,}}'],
    ["a missing comma after a container", '{"a":[[1,2][3]]}'],
    ["an empty member", '{"a":[1,,2]}'],
    ["a second value after the first", '{"a":[1,2]} {"b":3}'],
    ["text before the value", 'x{"a":[1,2]}'],
    ["text after the value", '{"a":[1,2]} 5'],
    ["an element before a container without a comma", '{"a":[1 [2,3]]}'],
    ["a member before a container without a comma", '{"b":{"c":1 "d":{"e":[1,2]}}}'],
    ["brackets that do not match", '{"a":[1,2}}'],
    ["a value left open", '{"a":[1,2'],
    ["a key without a colon", '{"a" [1,2]}'],
    ["white space JSON does not allow", '{"a":\u00a0[1,2]}'],
  ];
  for (const [name, text] of cases) {
    const bytes =
      text === null ? new Uint8Array([...encoder.encode('{"a":["x'), 0xff, 0xc3, ...encoder.encode('"],"b":[1]}')]) : encoder.encode(text);
    const want = shape(expected(bytes));
    for (const batch of [0, 1, 4, undefined]) {
      for (const sizes of [[1], [2, 3, 1], [7], [1 << 20]]) {
        for (const window of [undefined, 1, 5, 1 << 20]) {
          if (batch === undefined && window !== undefined) continue;
          const got = await read(bytes, sizes, batch, window);
          const at = `${name}, batch ${batch}, chunks ${sizes}, window ${window}`;
          assert.equal(shape(got), want, at);
          if (batch === 0 && (window === undefined || window > bytes.length) && mustCut(got)) assert.ok(got.cut, `cut: ${at}`);
        }
      }
    }
  }
});

test("random texts and random mistakes read as the whole text does", async () => {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const space = () => pick(["", "", " ", "\n", "\t "]);
  function value(depth) {
    const r = random();
    if (depth > 4 || r < 0.3) return JSON.stringify(pick([1, -2.5e3, 'a"b\\', "é🚨", true, null, "", "__proto__", ",]}"]));
    const n = Math.floor(random() * 6);
    if (r < 0.65) return "[" + Array.from({ length: n }, () => space() + value(depth + 1) + space()).join(",") + "]";
    const keys = Array.from({ length: n }, (_, k) => JSON.stringify(pick(["a", "b", "__proto__", 'k"q', "1", `x${k}`])));
    return "{" + keys.map((key) => space() + key + space() + ":" + space() + value(depth + 1)).join(",") + "}";
  }
  let refused = 0;
  for (let round = 0; round < 3000; round += 1) {
    let text = value(0);
    if (random() < 0.3) {
      const at = Math.floor(random() * text.length);
      const mistake = pick(["", ",", "]", "}", "{", "[", '"', ":", " ", "1", ",]", "\u00a0", "x"]);
      text = text.slice(0, at) + mistake + text.slice(at + (random() < 0.5 ? 0 : 1));
    }
    const bytes = encoder.encode(text);
    const want = expected(bytes);
    if (want.error) refused += 1;
    const batch = pick([0, 1, 3, 8]);
    const window = pick([undefined, 2, 9, 1 << 20]);
    const got = await read(bytes, [1 + Math.floor(random() * 9)], batch, window);
    assert.equal(shape(got), shape(want), `${JSON.stringify(text)}, window ${window}`);
    const whole = window === undefined || window > bytes.length;
    if (batch === 0 && whole && mustCut(got)) assert.ok(got.cut, `cut: ${JSON.stringify(text)}`);
  }
  assert.ok(refused > 100, `${refused} refused texts`);
});

test("a large detail is put together from batches and equals its whole parse", async () => {
  const indicators = Array.from({ length: 20000 }, (_, i) => ({
    decision: { reason: i % 7 ? "" : `reason ${i}, with "quotes" and [brackets]`, state: "needs_review" },
    id: i.toString(16).padStart(64, "0"),
    observations: [{ context: `{"indicator":"host-${i}.example"}`, source_name: "intake" }],
    value: `host-${i}.example`,
  }));
  const lifecycle = Object.fromEntries(indicators.map((row) => [row.id, { renewals: [], valid_until: "2027-01-16T00:00:00Z" }]));
  const text = JSON.stringify({ gate: { blockers: [] }, revision: 3, run: { lifecycle, review: { indicators } } });
  const bytes = encoder.encode(text);
  // The page's own store, and windows as small as one chunk (each key is kept as its chunk
  // ends: the lifecycle's is cut some 256 KiB after it) and smaller (keys are lost, so the
  // whole text is parsed).
  for (const window of [undefined, 65536, 4096]) {
    const opened = [];
    const store = new LargeJson.Bytes();
    const seen = window === undefined ? store : new LargeJson.Window(window);
    const assembler = new LargeJson.Assembler(store);
    const splitter = new LargeJson.Splitter(seen, (type, d, a, b) => {
      if (type === 0) opened.push(`${d}:${b}`);
      assembler.event(type, d, a, b);
    });
    for (const chunk of chunked(bytes, [65536])) {
      const base = store.length;
      store.push(chunk);
      if (seen !== store) seen.push(chunk);
      splitter.scanned(chunk, base);
    }
    assert.equal(splitter.complete(), window !== 4096, `window ${window}`);
    if (window !== 4096) {
      // The run's two large containers were cut, and what holds them.
      assert.deepEqual(opened, ["0:null", "1:run", "2:lifecycle", "2:review", "3:indicators"]);
    }
    assert.equal(JSON.stringify(assembler.result(splitter.complete())), text);
  }
});
