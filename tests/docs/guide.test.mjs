// How the guide's examples are read and how a shown answer is held against a real one: the
// check must let run-to-run values and trimmed parts through and catch everything else.
import { test } from "node:test";
import assert from "node:assert/strict";
import { parseGuide, parseShownJson, shapeDifferences } from "./guide.mjs";

test("a shown answer matches a real one by members, fixed values and the forms of volatile ones", () => {
  const real = {
    id: "5a1178ab-3479-4af2-9ff5-8139b1942e51",
    created_at: "2026-12-24T19:47:56.487042833+00:00",
    token: "tlpt_" + "ab".repeat(48),
    release_id: "release-0857d4a9288e815368082c4718c69289",
    state: "keep",
    revision: 4,
    items: [{ kind: "new" }, { kind: "unchanged" }],
  };
  const cases = [
    // shown, differences expected
    [`{"id": "775c966c-fb3e-4c36-b699-a68d1791801f", "created_at": "2025-01-01T00:00:00Z", "token": "tlpt_…", "release_id": "release-ffffffffffffffffffffffffffffffff", "state": "keep", "revision": 4, "items": [{"kind": "new"}, …]}`, 0],
    [`{"id": "…", …}`, 0],
    [`{"state": "exclude", …}`, 1],
    [`{"revision": 5, …}`, 1],
    [`{"revision": "4", …}`, 1],
    [`{"missing": null, …}`, 1],
    [`{"state": "keep"}`, 6],
    [`{"items": [{"kind": "new"}], …}`, 1],
    [`{"items": [{"kind": "new"}, {"kind": "unchanged"}, {"kind": "new"}], …}`, 1],
    [`{"items": [{"kind": "unchanged"}, …], …}`, 1],
    [`{"items": […], "token": "tlpt_…", …}`, 0],
    [`{"id": "not-an-id", …}`, 1],
  ];
  for (const [shown, count] of cases) {
    assert.equal(shapeDifferences(parseShownJson(shown), real).length, count, shown);
  }
});

test("the guide's blocks read as examples and steps, and one that the test could not check is refused", () => {
  const guide = [
    "```bash",
    "printf 'x' > note.txt",
    "```",
    "```json",
    "{\"shown\": \"after a step, so no answer\"}",
    "```",
    "```sh",
    "# expect: 503",
    "# save: A=.a B=header:etag",
    "curl http://127.0.0.1:4783/api/me",
    "```",
    "",
    "```http",
    "HTTP/1.1 503 Service Unavailable",
    "```",
    "```console",
    "$ tallyport serve",
    "```",
  ].join("\n");
  const [step, example] = parseGuide(guide);
  assert.deepEqual([step.kind, step.script], ["step", "printf 'x' > note.txt"]);
  assert.deepEqual(
    [example.kind, example.expect, example.saves, example.script, example.answer.kind],
    ["example", 503, [{ name: "A", path: ".a" }, { name: "B", path: "header:etag" }], "curl http://127.0.0.1:4783/api/me", "http"]
  );
  assert.throws(() => parseGuide("```sh\ncurl http://127.0.0.1:4783/api\n```\n"), /has no "# expect: STATUS"/u);
  assert.throws(() => parseGuide("```sh\n# expect: 200\nls\n```\n"), /runs no curl command/u);
  assert.throws(() => parseGuide("```bash\n# expect: 200\ncurl x\n```\n"), /a bash step expects and saves nothing/u);
  // Set-up the rendered page would hide is refused.
  assert.throws(() => parseGuide("<!-- test: wait-enrichment x -->\n```sh\n# expect: 200\ncurl x\n```\n"), /hidden from the reader/u);
});
