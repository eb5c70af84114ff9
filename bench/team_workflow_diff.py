#!/usr/bin/env python3
"""Old against new, and crashes, for the shared-workflow routes of `tallyport serve`.

    bench/team_workflow_diff.py diff OLD_BUILD NEW_BUILD [--indicators N]
    bench/team_workflow_diff.py kill BUILD [--kills N] [--indicators N]

`diff` runs one scripted sequence of writes and reads (create, configure, validate, prepare,
decisions on one and on thousands of indicators, renew, verify, request, reject, request, approve,
detail, releases, bundle, every feed, a second prepare and publication, refusals, audit) on a run
of N indicators (20,000 by default) against a server of each build, then compares every answer
(status, content type, body; a bundle by its members) and every row of the team database once
times, ids, tokens and digests are normalised: a time becomes <time>, and each distinct UUID,
token, 64- or 32-digit hex digest is named by the order in which it first appears, so that the
two transcripts are equal exactly when they agree up to those values.

`kill` runs the same sequence again and again against one server (a new workflow each time),
killing it with SIGKILL at a random moment and starting it again on the same data directory,
at least N times (20 by default). After every restart: `PRAGMA integrity_check` is ok; every
write the server acknowledged is there (each member, each workflow revision with its audit row,
each release); and every stored run and release agrees with itself (a release row's content hash
is its bundle's SHA-256, the bundle's release.json is the row's release, the release id names the
digest of the run stored with it, and a current workflow's candidate digest is the SHA-256 of its
stored run), so that nothing made ahead was used for a record it does not match.
"""
import argparse
import hashlib
import io
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import team_workflow_load as load  # noqa: E402

TIME = re.compile(rb"\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:[Zz]|[+-]\d{2}:\d{2})?")
TOKEN = re.compile(rb"tl[a-z]{2}_[0-9a-f]{96}")
NAMED = re.compile(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|"
                   rb"(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])|(?<=release-)[0-9a-f]{32}")


class Normaliser:
    def __init__(self):
        self.names = {}

    def __call__(self, data):
        data = TOKEN.sub(b"<token>", data)
        data = TIME.sub(b"<time>", data)

        def name(m):
            return self.names.setdefault(m.group(0), b"<%d>" % len(self.names))
        return NAMED.sub(name, data)


def bundle_text(data, normalise):
    out = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            out.append(b"%s %d %r %o\n" % (info.filename.encode(), info.compress_type,
                                           info.date_time, info.external_attr >> 16))
            out.append(normalise(z.read(info.filename)) + b"\n")
    return b"".join(out)


class Server:
    def __init__(self, build, data):
        self.build = build
        self.data = data
        self.process = None
        self.port = None

    def start(self):
        self.port = load.free_port()
        log = open(os.path.join(self.data, "serve.log"), "a")
        self.process = subprocess.Popen(
            [os.path.join(self.build, "tallyport"), "--data-dir", self.data, "serve", "--bind",
             f"127.0.0.1:{self.port}"], stdout=log, stderr=log)
        for _ in range(1200):
            try:
                with open(os.path.join(self.data, "bootstrap-admin.txt")) as f:
                    token = json.load(f)["token"]
                if load.Client(self.port, token).call("GET", "/api/me")[0] in (200, 401):
                    return token
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.05)
        sys.exit("the server did not start")

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        if self.process:
            self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def snapshot(indicators, changed=False):
    load.INDICATORS = indicators
    text = load.snapshot()
    if changed:
        # Every tenth line gets another sentence: new evidence for a tenth of the indicators, and
        # one indicator gone.
        lines = text.split("\n")
        for i in range(0, len(lines) - 1, 10):
            lines[i] = lines[i][: len(lines[i]) // 2] + " seen again"
        lines[1] = ""
        text = "\n".join(lines)
    return text


class Members:
    def __init__(self, port, admin_token):
        self.admin = load.Client(port, admin_token)
        self.tokens = {}

    def make(self, names):
        for name, role in names:
            status, raw = self.admin.call("POST", "/api/users", {"name": name, "role": role})
            if status == 200:
                self.tokens[name] = json.loads(raw)["token"]
            yield "POST", "/api/users", status, raw, name

    def client(self, port, name):
        return load.Client(port, self.tokens[name])


MEMBERS = [("Rita", "reviewer"), ("Rob", "reviewer"), ("Pia", "publisher"), ("Vic", "viewer"),
           ("Feed", "feed_reader")]


def sequence(port, admin_token, tokens, workflow, indicators, acked):
    """The scripted steps: yields (method, path, status, content type, body) per request, and
    records in `acked` what the server acknowledged."""
    c = {name: load.Client(port, token) for name, token in tokens.items()}
    c["Admin"] = load.Client(port, admin_token)
    base = f"/api/workflows/{workflow}"
    state = {}

    def call(who, method, path, body=None):
        conn = load.http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        headers = {"Authorization": "Bearer " + c[who].token}
        data = None
        if body is not None:
            data = json.dumps(body, separators=(",", ":")).encode()
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        raw = reply.read()
        kind = reply.getheader("Content-Type") or ""
        conn.close()
        return reply.status, kind, raw

    def step(who, method, path, body=None, write=None):
        status, kind, raw = call(who, method, path, body)
        value = None
        if status == 200 and kind.startswith("application/json"):
            value = json.loads(raw)
            if write and isinstance(value, dict) and "revision" in value:
                state["revision"] = value["revision"]
                state["digest"] = value.get("candidate_digest")
                acked.append(("workflow", workflow, value["revision"], write))
                if "release" in value:
                    acked.append(("release", workflow, value["release"]["id"], write))
            elif write == "workflow.create":
                acked.append(("workflow", workflow, 1, write))
        return status, kind, raw, value

    config = json.loads(json.dumps(load.CONFIG))
    config["id"] = workflow
    yield ("GET", "/api/me") + step("Admin", "GET", "/api/me")[:3]
    yield ("POST", "/api/workflows") + step("Admin", "POST", "/api/workflows", {"config": config},
                                            "workflow.create")[:3]
    state.setdefault("revision", 1)
    yield ("GET", "/api/workflows") + step("Vic", "GET", "/api/workflows")[:3]
    config["policy"]["ttl_days"] = 45
    yield ("PUT", base) + step("Admin", "PUT", base, {"expected_revision": state["revision"],
                                                      "config": config}, "workflow.configure")[:3]
    yield ("GET", base + "/validate") + step("Vic", "GET", base + "/validate")[:3]
    text = snapshot(indicators)
    prepared = step("Rita", "POST", base + "/prepare",
                    {"expected_revision": state["revision"],
                     "inputs": [{"name": "report", "content": text, "format": "text"}]},
                    "workflow.prepare")
    yield ("POST", base + "/prepare") + prepared[:3]
    ids = [i["id"] for i in prepared[3]["run"]["review"]["indicators"]]
    yield ("GET", base) + step("Vic", "GET", base)[:3]

    def decide(who, chosen, decision, reason="seen"):
        return ("POST", base + "/decisions") + step(
            who, "POST", base + "/decisions",
            {"expected_revision": state["revision"], "ids": chosen, "state": decision,
             "reason": reason}, "review.decide")[:3]

    yield decide("Rita", ids[:1], "keep")
    yield decide("Rita", ids[: len(ids) // 2], "keep")
    yield decide("Rob", ids[len(ids) // 2: len(ids) // 2 + 500], "exclude", "benign")
    yield decide("Rob", ids[len(ids) // 2 + 500: len(ids) // 2 + 600], "needs_review", "")
    yield ("GET", base) + step("Pia", "GET", base)[:3]
    yield ("POST", base + "/renew") + step(
        "Rita", "POST", base + "/renew",
        {"expected_revision": state["revision"], "ids": ids[:1000], "reason": "still active"},
        "review.renew")[:3]
    yield ("POST", base + "/verify") + step(
        "Pia", "POST", base + "/verify",
        {"expected_revision": state["revision"], "expected_digest": state["digest"],
         "ids": ids[:5000], "note": "checked"}, "review.verify")[:3]
    # A stale revision and a digest that is not the candidate's are refused.
    yield ("POST", base + "/decisions") + step(
        "Rita", "POST", base + "/decisions",
        {"expected_revision": state["revision"] - 1, "ids": ids[:1], "state": "exclude",
         "reason": "stale"})[:3]
    yield decide("Rita", ids[len(ids) // 2 + 500:], "keep")
    yield ("GET", base + "/validate") + step("Vic", "GET", base + "/validate")[:3]
    yield ("POST", base + "/publication-requests") + step(
        "Rita", "POST", base + "/publication-requests",
        {"expected_revision": state["revision"], "expected_digest": state["digest"],
         "note": "ready"}, "publication.request")[:3]
    listed = step("Vic", "GET", base + "/publication-requests")
    yield ("GET", base + "/publication-requests") + listed[:3]
    request_id = listed[3]["requests"][0]["id"] if listed[3] and listed[3].get("requests") else "x"
    yield ("POST", base + "/publication-requests/x/reject") + step(
        "Pia", "POST", f"{base}/publication-requests/{request_id}/reject",
        {"expected_revision": state["revision"], "reason": "not yet"}, "publication.reject")[:3]
    yield ("POST", base + "/publication-requests") + step(
        "Rita", "POST", base + "/publication-requests",
        {"expected_revision": state["revision"], "expected_digest": state["digest"],
         "note": "now"}, "publication.request")[:3]
    listed = step("Vic", "GET", base + "/publication-requests")
    yield ("GET", base + "/publication-requests") + listed[:3]
    pending = [r["id"] for r in (listed[3] or {}).get("requests", []) if r["status"] == "pending"]
    yield ("POST", base + "/publish") + step(
        "Pia", "POST", base + "/publish",
        {"expected_revision": state["revision"], "expected_digest": "0" * 64})[:3]
    approved = step("Pia", "POST",
                    f"{base}/publication-requests/{pending[0] if pending else 'x'}/approve",
                    {"expected_revision": state["revision"], "expected_digest": state["digest"],
                     "note": "approved"}, "release.publish")
    yield ("POST", base + "/publication-requests/x/approve") + approved[:3]
    release_id = approved[3]["release"]["id"] if approved[3] else "x"
    yield ("POST", base + "/publish") + step(
        "Pia", "POST", base + "/publish",
        {"expected_revision": state["revision"], "expected_digest": state["digest"]})[:3]
    yield ("GET", base) + step("Vic", "GET", base)[:3]
    yield ("GET", base + "/releases") + step("Vic", "GET", base + "/releases")[:3]
    yield ("GET", base + "/releases/x") + step("Vic", "GET", f"{base}/releases/{release_id}")[:3]
    yield ("GET", base + "/releases/x/bundle") + step(
        "Vic", "GET", f"{base}/releases/{release_id}/bundle")[:3]
    for form in ("json", "txt", "csv", "stix"):
        yield ("GET", base + "/feed/" + form) + step("Feed", "GET", f"{base}/feed/{form}")[:3]
    prepared = step("Rita", "POST", base + "/prepare",
                    {"expected_revision": state["revision"],
                     "inputs": [{"name": "report", "content": snapshot(indicators, True),
                                 "format": "text"}]}, "workflow.prepare")
    yield ("POST", base + "/prepare") + prepared[:3]
    ids = [i["id"] for i in prepared[3]["run"]["review"]["indicators"]] if prepared[3] else []
    undecided = [i["id"] for i in prepared[3]["run"]["review"]["indicators"]
                 if i["decision"]["state"] == "needs_review"] if prepared[3] else []
    yield decide("Rob", undecided[:100], "exclude", "gone quiet")
    yield decide("Rob", undecided[100:], "keep")
    yield ("POST", base + "/publish") + step(
        "Pia", "POST", base + "/publish",
        {"expected_revision": state["revision"], "expected_digest": state["digest"],
         "note": "second"}, "release.publish")[:3]
    yield ("GET", base + "/releases") + step("Vic", "GET", base + "/releases")[:3]
    for form in ("txt", "json"):
        yield ("GET", base + "/feed/" + form) + step("Feed", "GET", f"{base}/feed/{form}")[:3]
    yield ("GET", base) + step("Rob", "GET", base)[:3]
    yield ("GET", base + "/audit") + step("Admin", "GET", base + "/audit?limit=200")[:3]


def answer_text(method, path, status, kind, raw, normalise):
    head = b"%s %s -> %d %s\n" % (method.encode(), path.encode(), status, kind.encode())
    if kind == "application/zip":
        return head + bundle_text(raw, normalise)
    return head + normalise(raw) + b"\n"


def rows_text(db_path, normalise):
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    db.text_factory = bytes
    out = []
    tables = [r[0] for r in db.execute(
        "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")]
    for table in tables:
        t = table.decode()
        out.append(b"== %s\n" % table)
        try:
            rows = db.execute(f'SELECT * FROM "{t}" ORDER BY rowid').fetchall()
        except sqlite3.OperationalError:  # a table without rowid, in its key's order
            rows = db.execute(f'SELECT * FROM "{t}" ORDER BY 1').fetchall()
        lines = []
        for row in rows:
            cells = []
            for cell in row:
                if isinstance(cell, bytes) and cell[:2] == b"PK":
                    cells.append(bundle_text(cell, normalise))
                elif isinstance(cell, bytes):
                    cells.append(normalise(cell))
                else:
                    cells.append(str(cell).encode())
            lines.append(b"|".join(cells) + b"\n")
        # Keys that are random ids order the rows differently on each server.
        out += sorted(lines)
    db.close()
    return b"".join(out)


def run_diff(args):
    outputs = []
    for build in (args.old, args.new):
        data = tempfile.mkdtemp(prefix="tallyport-diff-")
        server = Server(build, data)
        try:
            admin = server.start()
            normalise = Normaliser()
            members = Members(server.port, admin)
            transcript = []
            for method, path, status, raw, _ in members.make(MEMBERS):
                transcript.append(answer_text(method, path, status, "application/json", raw,
                                              normalise))
            steps = 0
            for method, path, status, kind, raw in sequence(server.port, admin, members.tokens,
                                                             "bench", args.indicators, []):
                transcript.append(answer_text(method, path, status, kind, raw, normalise))
                steps += 1
            server.stop()
            transcript.append(rows_text(os.path.join(data, "team.sqlite3"), normalise))
            outputs.append((build, steps, transcript))
        finally:
            server.stop()
            subprocess.run(["rm", "-rf", data])
    (old_build, steps, old), (new_build, _, new) = outputs
    print(f"{steps + len(MEMBERS)} requests on a run of {args.indicators} indicators, then the rows")
    print("statuses: " + " ".join(t.split(b"\n", 1)[0].split(b" -> ")[1].split(b" ")[0].decode()
                                  for t in new[:-1]))
    differing = 0
    for i, (a, b) in enumerate(zip(old, new)):
        if a != b:
            differing += 1
            where = a.split(b"\n", 1)[0].decode(errors="replace")
            print(f"DIFFERS at {i}: {where}")
            for la, lb in zip(a.split(b"\n"), b.split(b"\n")):
                if la != lb:
                    print("  old:", la[:300])
                    print("  new:", lb[:300])
                    break
    if len(old) != len(new):
        differing += 1
        print("DIFFERS: not the same number of answers")
    for name, transcript in ((old_build, old), (new_build, new)):
        digest = hashlib.sha256(b"".join(transcript)).hexdigest()
        print(f"{name}: {sum(len(t) for t in transcript)} normalised bytes, sha256 {digest}")
    print("IDENTICAL" if differing == 0 else f"{differing} parts differ")
    return 0 if differing == 0 else 1


def check_store(data, acked, users):
    db = sqlite3.connect(f"file:{os.path.join(data, 'team.sqlite3')}?mode=ro", uri=True)
    problems = []
    if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
        problems.append("integrity_check")
    names = {r[0] for r in db.execute("SELECT name FROM users")}
    problems += [f"member {u} lost" for u in users if u not in names]
    for kind, workflow, key, action in acked:
        if kind == "workflow":
            row = db.execute("SELECT revision FROM workflows WHERE id=?", (workflow,)).fetchone()
            if not row or row[0] < key:
                problems.append(f"{workflow} revision {key} lost")
            elif not db.execute("SELECT 1 FROM audit WHERE workflow_id=? AND revision=? AND "
                                "action=?", (workflow, key, action)).fetchone():
                problems.append(f"{workflow} audit {action} at {key} lost")
        elif not db.execute("SELECT 1 FROM releases WHERE id=?", (key,)).fetchone():
            problems.append(f"release {key} lost")
    for rid, release_json, run_json, bundle, content_hash in db.execute(
            "SELECT id,release_json,run_json,bundle,content_hash FROM releases"):
        if hashlib.sha256(bundle).hexdigest() != content_hash:
            problems.append(f"{rid}: content hash")
        with zipfile.ZipFile(io.BytesIO(bundle)) as z:
            if json.loads(z.read("release.json")) != json.loads(release_json):
                problems.append(f"{rid}: bundle's release.json")
        if rid != "release-" + hashlib.sha256(run_json.encode()).hexdigest()[:32]:
            problems.append(f"{rid}: not the release of its run")
    db.close()
    return problems


def run_kill(args):
    data = tempfile.mkdtemp(prefix="tallyport-kill-")
    server = Server(args.build, data)
    acked = []
    kills = 0
    rounds = 0
    rng = random.Random(args.seed)
    try:
        admin = server.start()
        members = Members(server.port, admin)
        for _ in members.make(MEMBERS):
            pass
        users = list(members.tokens)
        while kills < args.kills:
            rounds += 1
            workflow = f"bench-{rounds}"
            delay = rng.uniform(0.2, args.longest)
            timer = threading.Timer(delay, server.kill)
            timer.start()
            completed = True
            try:
                for _ in sequence(server.port, admin, members.tokens, workflow, args.indicators,
                                  acked):
                    pass
            except (OSError, load.http.client.HTTPException, TypeError, KeyError, IndexError,
                    ValueError):
                completed = False
            timer.cancel()
            if server.process.poll() is None and completed:
                print(f"round {rounds}: the sequence ended before its kill at {delay:.1f} s")
                continue
            server.kill()
            kills += 1
            admin = server.start()
            # The detail of a workflow whose run is current names the digest of its stored run.
            db = sqlite3.connect(f"file:{os.path.join(data, 'team.sqlite3')}?mode=ro", uri=True)
            stored = db.execute("SELECT run_json FROM workflows WHERE id=?", (workflow,)).fetchone()
            db.close()
            problems = check_store(data, acked, users)
            if stored and stored[0]:
                status, raw = load.Client(server.port, admin).call("GET",
                                                                   f"/api/workflows/{workflow}")
                digest = json.loads(raw).get("candidate_digest") if status == 200 else None
                if status != 200 or (digest and digest != hashlib.sha256(
                        stored[0].encode()).hexdigest()):
                    problems.append(f"{workflow}: candidate digest of the stored run")
            print(f"kill {kills} at {delay:.1f} s (round {rounds}): {len(acked)} acknowledged "
                  f"writes so far, " + ("all present, integrity ok, records consistent"
                                        if not problems else "PROBLEMS: " + "; ".join(problems)),
                  flush=True)
            if problems:
                return 1
        print(f"{kills} kills, {len(acked)} acknowledged writes, every one present; "
              "integrity_check ok; every release and run consistent")
        return 0
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", data])


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    diff = sub.add_parser("diff")
    diff.add_argument("old")
    diff.add_argument("new")
    diff.add_argument("--indicators", type=int, default=20_000)
    kill = sub.add_parser("kill")
    kill.add_argument("build")
    kill.add_argument("--kills", type=int, default=20)
    kill.add_argument("--indicators", type=int, default=20_000)
    kill.add_argument("--longest", type=float, default=12.0,
                      help="latest moment of a kill after a round starts, in seconds")
    kill.add_argument("--seed", type=int, default=79)
    args = parser.parse_args()
    sys.exit(run_diff(args) if args.mode == "diff" else run_kill(args))


if __name__ == "__main__":
    main()
