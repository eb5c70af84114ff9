#!/usr/bin/env python3
"""Load bench of the shared-workflow routes through a real `tallyport serve` on loopback.

A run of N indicators (100,000 by default) from a snapshot of 200 bytes an indicator: prepare,
GET the detail, decide one indicator, decide 50,000 ids (all of a smaller run), verify them as
another member, decide the rest and publish. While the prepare, the two decisions and the
publication run, another member asks GET /api/me every 20 ms; the worst wait of those answers
is reported beside each write's own time to its answer (its headers).

The floor the store phase cannot go below is measured in the same run, on a copy of the
server's database taken through SQLite's backup: the bare UPDATE and COMMIT of the workflow's
row with a run text of another length (what a decision writes), and a publication's writes (the
row at the same length, a second release row of the published one's size, the approval rows the
publication stored, COMMIT; and the same without the approval rows), with the log left in place
as the server leaves it.

Every write and every floor is timed on a quiet store: once the server has copied its log back
into the database after the write before (a checkpoint that runs after the answer, and that
would otherwise share the disk with the next write), and on a copy that is on the disk.

The publication is sent PUBLISH_PAUSE seconds (default 10) after the last decision, as a
publisher who reloads and clicks would.

Then, with --wrk SECONDS, wrk measures the published feed's throughput for 200 and 304 answers.

Usage: bench/team_workflow_load.py [BUILD_DIR] [--indicators N] [--wrk SECONDS]
       [--publish-pause SECONDS] [--server-log FILE]
Its last line is one summary: RESULT name=seconds ...
"""
import argparse
import hashlib
import http.client
import json
import os
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

INDICATORS = 100_000
BYTES_PER_INDICATOR = 200
DECIDED = 50_000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    def __init__(self, port, token):
        self.port = port
        self.token = token

    def call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        headers = {"Authorization": "Bearer " + self.token}
        data = None
        if body is not None:
            data = json.dumps(body, separators=(",", ":")).encode()
            headers["Content-Type"] = "application/json"
        start = time.monotonic()
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        # The server's share: its answer is made whole before its headers are sent.
        self.headers_after = time.monotonic() - start
        payload = reply.read()
        conn.close()
        return reply.status, payload

    def json(self, method, path, body=None, what=""):
        status, payload = self.call(method, path, body)
        if status != 200:
            sys.exit(f"{what or path}: {status} {payload[:400]!r}")
        return json.loads(payload)


def snapshot():
    """One indicator per line, six kinds in turn, each line padded to the same length."""
    per_line = BYTES_PER_INDICATOR - 1
    padding = " was observed beaconing at a fixed interval with jitter, consistent with the kit; "
    lines = []
    for i in range(INDICATORS):
        digest = hashlib.sha256(str(i).encode()).hexdigest()
        kind = i % 6
        if kind == 0:
            line = f"host{i}.bench-example.net"
        elif kind == 1:
            line = f"10.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}"
        elif kind == 2:
            line = f"2001:db8:{i % 9000 + 1000}::{i // 9000 + 1}"
        elif kind == 3:
            line = digest[:32]
        elif kind == 4:
            line = digest[:40]
        else:
            line = digest
        while len(line) < per_line:
            line += padding
        lines.append(line[: per_line - 1] + " ")
    return "\n".join(lines) + "\n"


CONFIG = {
    "schema_version": 1,
    "id": "bench",
    "name": "Bench",
    "profile": {
        "schema_version": 1,
        "id": "default",
        "name": "Standard review",
        "allowed_types": ["ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256",
                          "sha512"],
        "warning_lists": [],
        "require_all_reviewed": True,
        "require_reason_for_warnings": True,
        "export": {
            "defang": True,
            "columns": [
                {"field": "type", "heading": "type"},
                {"field": "value", "heading": "indicator"},
                {"field": "decision", "heading": "decision"},
                {"field": "reason", "heading": "reason"},
                {"field": "sources", "heading": "sources"},
            ],
        },
    },
    "sources": [{"id": "report", "format": "text", "complete_snapshot": True, "mapping": None}],
    "policy": {
        "client_id": "bench",
        "ttl_days": 30,
        "max_removal_percent": 25,
        "allow_empty": False,
        "block_import_issues": True,
        "require_reason_for_kept": True,
        "require_separate_publisher": True,
    },
}


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def timed(what, work):
    start = time.monotonic()
    result = work()
    print(f"{what}: {time.monotonic() - start:.3f} s")
    return result


class Probe:
    """GET /api/me by another member every 20 ms while a write runs; the worst wait."""

    def __init__(self, client):
        self.client = client
        self.latencies = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.done.is_set():
            start = time.monotonic()
            status, _ = self.client.call("GET", "/api/me")
            self.latencies.append((time.monotonic() - start, status))
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()

    def worst(self):
        return max(s for s, _ in self.latencies) if self.latencies else 0.0

    def summary(self):
        seconds = sorted(s for s, _ in self.latencies)
        statuses = sorted({st for _, st in self.latencies})
        return (f"{len(seconds)} answers {statuses}, median "
                f"{statistics.median(seconds) * 1000:.1f} ms, max {seconds[-1] * 1000:.1f} ms")


def copy_database(data, into):
    """A consistent copy of the server's database while it runs (SQLite's online backup)."""
    source = sqlite3.connect(f"file:{os.path.join(data, 'team.sqlite3')}?mode=ro", uri=True)
    target = sqlite3.connect(into)
    source.backup(target)
    source.close()
    target.close()


def quiet(data, timeout=60.0):
    """Waits until the server has copied its log back into the database, as far as it copies
    it after a large write (its checkpoint leaves only a few pages of small writes behind)."""
    shm = os.path.join(data, "team.sqlite3-shm")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(shm, "rb") as f:
                header = f.read(136)
        except FileNotFoundError:
            return
        if len(header) < 100:
            return
        # The log index's header: the last frame written, then how far the log is copied back.
        written = int.from_bytes(header[16:20], sys.byteorder)
        copied = int.from_bytes(header[96:100], sys.byteorder)
        if written - copied <= 1024:
            return
        time.sleep(0.02)
    print("warning: the server's log was not copied back in time", flush=True)


def on_disk(path):
    """The copy's pages written out, so that their writing back shares nothing with a floor."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def newest_approval(data):
    """The rowid of the newest stored approval (0 without any), read before a publication."""
    db = sqlite3.connect(f"file:{os.path.join(data, 'team.sqlite3')}?mode=ro", uri=True)
    newest = db.execute("SELECT coalesce(max(rowid),0) FROM decision_approvals").fetchone()[0]
    db.close()
    return newest


def floor_writes(path, with_release, approvals_after=None):
    """The store phase's bare writes on a copy: the row's UPDATE with a text of another length
    and its COMMIT; with `with_release`, a publication's (same length, a second release row);
    with `approvals_after`, also the approval rows stored after that rowid, written again."""
    db = sqlite3.connect(path, isolation_level=None)
    # Bytes in and out, so that no text is converted inside the timed writes.
    db.text_factory = bytes
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    # The server copies the log back after its answers, not in the commit.
    db.execute("PRAGMA wal_autocheckpoint=0")
    approvals = 0
    if approvals_after is not None:
        # The publication's approval rows are taken out (untimed) and written again in the
        # timed transaction, from memory, in the order they were stored.
        db.execute("PRAGMA temp_store=MEMORY")
        db.execute("BEGIN IMMEDIATE")
        db.execute("CREATE TEMP TABLE floor_approvals AS SELECT workflow_id,indicator_id,"
                   "decision_hash,author_id,verifier_id,approved_at FROM decision_approvals "
                   "WHERE rowid>?1 ORDER BY rowid", (approvals_after,))
        approvals = db.execute("DELETE FROM decision_approvals WHERE rowid>?1",
                               (approvals_after,)).rowcount
        db.execute("COMMIT")
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    row = db.execute("SELECT run_json,revision,actors_json,config_json,name FROM workflows "
                     "WHERE id='bench'").fetchone()
    run_json, revision, actors_json, config_json, name = row
    update = ("UPDATE workflows SET name=?1,revision=revision+1,config_json=?2,run_json=?3,"
              "actors_json=?4,updated_at=?5 WHERE id=?6 AND revision=?7")
    if not with_release:
        text = run_json + b" "
        start = time.monotonic()
        db.execute("BEGIN IMMEDIATE")
        changed = db.execute(update, (name, config_json, text, actors_json, "t", "bench",
                                      revision)).rowcount
        db.execute("COMMIT")
        took = time.monotonic() - start
        db.close()
        if changed != 1:
            sys.exit("floor: the row was not written")
        return took, 0
    release = db.execute("SELECT revision,actor_id,note,created_at,release_json,run_json,bundle,"
                         "content_hash FROM releases WHERE workflow_id='bench' ORDER BY revision "
                         "DESC LIMIT 1").fetchone()
    text = run_json[:-1] + (b"\t" if run_json[-1:] != b"\t" else b" ")
    start = time.monotonic()
    db.execute("BEGIN IMMEDIATE")
    changed = db.execute(update, (name, config_json, text, actors_json, "t", "bench",
                                  revision)).rowcount
    db.execute("INSERT INTO releases(id,workflow_id,revision,actor_id,note,created_at,"
               "release_json,run_json,bundle,content_hash) VALUES('r-floor','bench',?1,?2,?3,"
               "?4,?5,?6,?7,?8)", (release[0] + 1000,) + tuple(release[1:]))
    if approvals:
        db.execute("INSERT INTO decision_approvals(workflow_id,indicator_id,decision_hash,"
                   "author_id,verifier_id,approved_at) SELECT * FROM temp.floor_approvals "
                   "ORDER BY rowid")
    db.execute("COMMIT")
    took = time.monotonic() - start
    db.close()
    if changed != 1:
        sys.exit("floor: the row was not written")
    return took, approvals


def floor_of(data, with_release, approvals_after=None):
    """A floor on a copy of the server's database taken now, timed once the store is quiet."""
    copy = os.path.join(data, "floor.sqlite3")
    copy_database(data, copy)
    quiet(data)
    on_disk(copy)
    try:
        return floor_writes(copy, with_release, approvals_after)
    finally:
        os.remove(copy)
        for suffix in ("-wal", "-shm"):
            if os.path.exists(copy + suffix):
                os.remove(copy + suffix)


def main():
    global INDICATORS
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--indicators", type=int, default=INDICATORS)
    parser.add_argument("--wrk", type=int, default=0)
    parser.add_argument("--publish-pause", type=float, default=10.0)
    parser.add_argument("--server-log", help="where the server's standard error is kept")
    args = parser.parse_args()
    INDICATORS = args.indicators
    decided = min(DECIDED, INDICATORS)
    results = {}
    build = args.build
    data = tempfile.mkdtemp(prefix="tallyport-workflow-load-")
    port = free_port()
    log = open(args.server_log or os.path.join(data, "serve.log"), "w")
    server = subprocess.Popen(
        [os.path.join(build, "tallyport"), "--data-dir", data, "serve", "--bind",
         f"127.0.0.1:{port}"], stdout=log, stderr=log)
    try:
        admin = None
        for _ in range(600):
            try:
                with open(os.path.join(data, "bootstrap-admin.txt")) as f:
                    admin = Client(port, json.load(f)["token"])
                if admin.call("GET", "/api/me")[0] == 200:
                    break
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.05)

        def member(name, role):
            made = admin.json("POST", "/api/users", {"name": name, "role": role})
            return Client(port, made["token"])

        rita = member("Rita", "reviewer")
        pia = member("Pia", "publisher")
        vic = member("Vic", "viewer")
        admin.json("POST", "/api/workflows", {"config": CONFIG}, "create")
        text = snapshot()
        body = {"expected_revision": 1,
                "inputs": [{"name": "report", "content": text, "format": "text"}]}

        def write(name, method, path, payload, client):
            quiet(data)
            with Probe(vic) as probe:
                status, raw = client.call(method, path, payload)
            if status != 200:
                sys.exit(f"{name}: {status} {raw[:400]!r}")
            results[name] = client.headers_after
            results[name + "_wait"] = probe.worst()
            print(f"{name}: {client.headers_after:.3f} s to the answer's headers; GET /api/me "
                  f"of another member meanwhile: {probe.summary()}", flush=True)
            return json.loads(raw)

        detail = write(f"prepare ({len(text) / 1e6:.1f} MB)", "POST",
                       "/api/workflows/bench/prepare", body, rita)
        results["prepare"] = results.pop(f"prepare ({len(text) / 1e6:.1f} MB)")
        results["prepare_wait"] = results.pop(f"prepare ({len(text) / 1e6:.1f} MB)_wait")
        ids = [i["id"] for i in detail["run"]["review"]["indicators"]]
        print(f"  {len(ids)} indicators, revision {detail['revision']}")
        results["floor"] = floor_of(data, False)[0]
        print(f"floor: the row's UPDATE with a text of another length and COMMIT: "
              f"{results['floor']:.3f} s", flush=True)

        status, raw = timed("GET detail", lambda: vic.call("GET", "/api/workflows/bench"))
        print(f"  {status}, {len(raw) / 1e6:.1f} MB; headers after {vic.headers_after:.3f} s")
        one = write("decide_one", "POST", "/api/workflows/bench/decisions",
                    {"expected_revision": detail["revision"], "ids": ids[:1], "state": "keep",
                     "reason": "seen"}, rita)
        many = write(f"decide_{decided}", "POST", "/api/workflows/bench/decisions",
                     {"expected_revision": one["revision"], "ids": ids[:decided],
                      "state": "keep", "reason": "seen"}, rita)
        results["decide_many"] = results.pop(f"decide_{decided}")
        results["decide_many_wait"] = results.pop(f"decide_{decided}_wait")
        verified = timed(f"verify {decided} ids", lambda: pia.json(
            "POST", "/api/workflows/bench/verify",
            {"expected_revision": many["revision"], "ids": ids[:decided],
             "expected_digest": many["candidate_digest"], "note": "bench"}, "verify"))
        print(f"  {len(verified['decision_approvals'])} approvals, revision {verified['revision']}; "
              f"headers after {pia.headers_after:.3f} s")
        last = verified
        if decided < len(ids):
            last = timed(f"decide the other {len(ids) - decided} ids", lambda: rita.json(
                "POST", "/api/workflows/bench/decisions",
                {"expected_revision": verified["revision"], "ids": ids[decided:], "state": "keep",
                 "reason": "seen"}, "decide"))
        print(f"server peak memory so far: {peak_mib(server.pid):.0f} MiB")
        time.sleep(args.publish_pause)
        approvals_before = newest_approval(data)
        # The high-water mark restarts here, so it is the publication's own.
        with open(f"/proc/{server.pid}/clear_refs", "w") as f:
            f.write("5")
        published = write("publish", "POST", "/api/workflows/bench/publish",
                          {"expected_revision": last["revision"],
                           "expected_digest": last["candidate_digest"]}, pia)
        print(f"  {len(published['release']['indicators'])} indicators released; server peak "
              f"memory {peak_mib(server.pid):.0f} MiB")
        results["floor_publish"], rows = floor_of(data, True, approvals_before)
        print(f"floor of a publication: the row's UPDATE at the same length, a second release "
              f"row, its {rows} approval rows and COMMIT: {results['floor_publish']:.3f} s",
              flush=True)
        results["floor_publish_rows"] = floor_of(data, True)[0]
        print(f"  the same without the approval rows: {results['floor_publish_rows']:.3f} s",
              flush=True)
        if args.wrk:
            run_wrk(port, member, args.wrk)
    finally:
        server.terminate()
        server.wait()
        subprocess.run(["rm", "-rf", data])
    print("RESULT indicators=%d " % INDICATORS +
          " ".join(f"{k}={v:.3f}" for k, v in results.items()), flush=True)


def run_wrk(port, member, seconds):
    # One account has at most 4 requests in progress at once: the runs over 8 and 64
    # connections spread them over feed readers of their own, one a wrk thread, 2 or 4
    # connections each.
    readers = [member(f"Feed {i}", "feed_reader") for i in range(16)]
    etags = {}
    for path in ("txt", "json"):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("GET", f"/api/workflows/bench/feed/{path}",
                     headers={"Authorization": "Bearer " + readers[0].token})
        reply = conn.getresponse()
        reply.read()
        etags[path] = reply.getheader("ETag")
        conn.close()
    here = os.path.dirname(os.path.abspath(__file__))
    runs = [("304 feed/txt", "txt", etags["txt"], 4, 8), ("304 feed/txt", "txt", etags["txt"], 16, 64),
            ("304 feed/txt", "txt", etags["txt"], 1, 4),
            ("304 feed/json", "json", etags["json"], 4, 8), ("200 feed/txt", "txt", "", 4, 8),
            ("200 feed/json", "json", "", 4, 8)]
    for label, path, tag, accounts, connections in runs:
        print(f"== wrk {label}, {connections} connections of {accounts} feed readers, "
              f"{seconds}s", flush=True)
        tokens = ",".join(r.token for r in readers[:accounts])
        env = dict(os.environ, TALLYPORT_BENCH_TOKENS=tokens, TALLYPORT_BENCH_ETAG=tag)
        threads = max(accounts, 4) if accounts > 1 else 4
        if accounts == 1:
            # One account's own limit: 4 connections on threads that share its token.
            env["TALLYPORT_BENCH_TOKENS"] = ",".join([readers[0].token] * threads)
        subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout",
                        "60s", "--latency", "-s", os.path.join(here, "team_accounts.lua"),
                        f"http://127.0.0.1:{port}/api/workflows/bench/feed/{path}"],
                       env=env, check=False)


if __name__ == "__main__":
    main()
