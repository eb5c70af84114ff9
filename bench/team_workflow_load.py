#!/usr/bin/env python3
"""Load bench of the shared-workflow routes through a real `tallyport serve` on loopback.

A run of 100,000 indicators from a 20 MB snapshot: prepare, GET the detail, decide 50,000 ids,
verify them as another member. While the prepare runs, another member asks GET /api/me every
20 ms; those answers wait for the store lock, and their latency is reported.

Then the rest of the run is decided and published (time, and the server's peak memory during
the publication), and wrk measures the published feed's throughput for 200 and 304 answers.

Usage: bench/team_workflow_load.py [BUILD_DIR] [WRK_SECONDS]   (needs wrk for the feed part)
"""
import hashlib
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

INDICATORS = 100_000
SNAPSHOT_BYTES = 20_000_000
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
    per_line = SNAPSHOT_BYTES // INDICATORS - 1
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    data = tempfile.mkdtemp(prefix="tallyport-workflow-load-")
    port = free_port()
    log = open(os.path.join(data, "serve.log"), "w")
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

        # GET /api/me from another member while the prepare holds the store lock.
        latencies = []
        done = threading.Event()

        def probe():
            while not done.is_set():
                start = time.monotonic()
                status, _ = vic.call("GET", "/api/me")
                latencies.append((time.monotonic() - start, status))
                time.sleep(0.02)

        prober = threading.Thread(target=probe)
        prober.start()
        detail = timed(f"prepare ({len(text) / 1e6:.1f} MB)",
                       lambda: rita.json("POST", "/api/workflows/bench/prepare", body, "prepare"))
        done.set()
        prober.join()
        ids = [i["id"] for i in detail["run"]["review"]["indicators"]]
        print(f"  {len(ids)} indicators, revision {detail['revision']}")
        seconds = sorted(s for s, _ in latencies)
        statuses = sorted({st for _, st in latencies})
        print(f"GET /api/me during the prepare: {len(seconds)} answers {statuses}, "
              f"median {statistics.median(seconds) * 1000:.1f} ms, "
              f"max {seconds[-1] * 1000:.1f} ms")

        status, raw = timed("GET detail", lambda: vic.call("GET", "/api/workflows/bench"))
        print(f"  {status}, {len(raw) / 1e6:.1f} MB; headers after {vic.headers_after:.3f} s")
        decided = timed(f"decide {DECIDED} ids", lambda: rita.json(
            "POST", "/api/workflows/bench/decisions",
            {"expected_revision": detail["revision"], "ids": ids[:DECIDED], "state": "keep",
             "reason": "seen"}, "decide"))
        print(f"  headers after {rita.headers_after:.3f} s (the rest reads and parses the answer)")
        verified = timed(f"verify {DECIDED} ids", lambda: pia.json(
            "POST", "/api/workflows/bench/verify",
            {"expected_revision": decided["revision"], "ids": ids[:DECIDED],
             "expected_digest": decided["candidate_digest"], "note": "bench"}, "verify"))
        print(f"  {len(verified['decision_approvals'])} approvals, revision {verified['revision']}; "
              f"headers after {pia.headers_after:.3f} s")
        print(f"server peak memory so far: {peak_mib(server.pid):.0f} MiB")

        rest = timed(f"decide the other {len(ids) - DECIDED} ids", lambda: rita.json(
            "POST", "/api/workflows/bench/decisions",
            {"expected_revision": verified["revision"], "ids": ids[DECIDED:], "state": "keep",
             "reason": "seen"}, "decide"))
        # The high-water mark restarts here, so it is the publication's own.
        with open(f"/proc/{server.pid}/clear_refs", "w") as f:
            f.write("5")
        before = peak_mib(server.pid)
        published = timed("publish", lambda: pia.json(
            "POST", "/api/workflows/bench/publish",
            {"expected_revision": rest["revision"], "expected_digest": rest["candidate_digest"]},
            "publish"))
        print(f"  headers after {pia.headers_after:.3f} s")
        print(f"  {len(published['release']['indicators'])} indicators released; server peak "
              f"memory {peak_mib(server.pid):.0f} MiB (resident before: {before:.0f} MiB)")
        feed_reader = member("Feed", "feed_reader")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        start = time.monotonic()
        conn.request("GET", "/api/workflows/bench/feed/json",
                     headers={"Authorization": "Bearer " + feed_reader.token})
        reply = conn.getresponse()
        raw = reply.read()
        json_etag = reply.getheader("ETag")
        conn.close()
        print(f"GET feed/json (first): {time.monotonic() - start:.3f} s, {reply.status}, "
              f"{len(raw) / 1e6:.1f} MB")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("GET", "/api/workflows/bench/feed/txt",
                     headers={"Authorization": "Bearer " + feed_reader.token})
        reply = conn.getresponse()
        txt = reply.read()
        etag = reply.getheader("ETag")
        conn.close()
        print(f"feed/txt: {reply.status}, {len(txt) / 1e6:.1f} MB, ETag {etag}")
        here = os.path.dirname(os.path.abspath(__file__))
        seconds = sys.argv[2] if len(sys.argv) > 2 else "10"
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("GET", "/api/workflows/bench/feed/txt",
                     headers={"Authorization": "Bearer " + feed_reader.token,
                              "If-None-Match": etag})
        reply = conn.getresponse()
        print(f"feed/txt with If-None-Match: {reply.status}, {len(reply.read())} bytes")
        conn.close()

        def idle():
            # Requests a run left waiting for the store lock still hold their permits.
            while vic.call("GET", "/api/me")[0] != 200:
                time.sleep(0.5)

        # The revalidations first: the requests a run of full answers leaves waiting for the
        # store lock hold their permits after it ends.
        for label, path, tag in (("304 feed/txt", "txt", etag), ("304 feed/json", "json", json_etag),
                                 ("200 feed/txt", "txt", ""), ("200 feed/json", "json", "")):
            idle()
            print(f"== wrk {label}, 4 threads, 8 connections, {seconds}s", flush=True)
            env = dict(os.environ, TALLYPORT_BENCH_TOKEN=feed_reader.token,
                       TALLYPORT_BENCH_ETAG=tag)
            subprocess.run(["wrk", "-t4", "-c8", f"-d{seconds}s", "--timeout", "60s", "--latency", "-s",
                            os.path.join(here, "team_feed.lua"),
                            f"http://127.0.0.1:{port}/api/workflows/bench/feed/{path}"],
                           env=env, check=False)
    finally:
        server.terminate()
        server.wait()
        subprocess.run(["rm", "-rf", data])


if __name__ == "__main__":
    main()
