#!/usr/bin/env python3
"""Peak memory, time and output digests of every workflow command on one large run.

    bench/workflow_memory.py [BUILD_DIR] [--rows N] [--keep DIR]

Writes a CSV source of N unique rows (default 99,000: 62 % IPv4 addresses, 28 % domains, 5 %
URLs, 5 % MD5 hashes), then runs BUILD_DIR/tallyport (default "build") through init, prepare,
validate, inspect, export, decide (--all to a new file, and in place), renew and publish, each
under /usr/bin/time -v. It prints one line per step: exit status, wall and CPU seconds, peak
RSS, the run file's size and twice it, and the SHA-256 of the step's standard output and of
the file it wrote. The random ids are made repeatable by preloading bench/repeatable_random.c,
so two builds can be compared line by line by their digests (the times and sizes aside).
The load average is printed before and after: figures taken on a busy machine are inflated.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
AS_OF = "2025-03-01T08:00:00Z"
RENEWED_AS_OF = "2025-03-02T08:00:00Z"


def source_csv(rows):
    lines = ["type,indicator"]
    for i in range(rows):
        bucket = i % 100
        if bucket < 62:
            lines.append(f"ipv4,45.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}")
        elif bucket < 90:
            lines.append(f"domain,host{i}.bench-example.net")
        elif bucket < 95:
            lines.append(f"url,http://dl{i}.bench-cdn.org/p/{i}.bin")
        else:
            lines.append("md5," + hashlib.md5(str(i).encode()).hexdigest())
    return ("\n".join(lines) + "\n").encode()


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def load():
    return open("/proc/loadavg").read().split()[:3]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rows", type=int, default=99_000)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    binary = Path(args.build).resolve() / "tallyport"
    if not Path("/usr/bin/time").exists():
        sys.exit("needs /usr/bin/time (apt-get install time)")

    work = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="wf-memory-"))
    if work.exists() and args.keep:
        shutil.rmtree(work)
    work.mkdir(parents=True, exist_ok=True)
    stand_in = work / "repeatable_random.so"
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", str(stand_in),
                    str(HERE / "repeatable_random.c"), "-lpthread"], check=True)
    (work / "feed.csv").write_bytes(source_csv(args.rows))
    env = dict(os.environ, LD_PRELOAD=str(stand_in), TZ="UTC", LC_ALL="C.UTF-8",
               HOME=str(work / "home"))
    data = ["--data-dir", str(work / "data")]

    print(f"load before: {' '.join(load())}; {args.rows} rows, "
          f"{(work / 'feed.csv').stat().st_size} bytes of CSV")
    print(f"{'step':<16} {'exit':>4} {'wall s':>7} {'cpu s':>7} {'peak MB':>8} "
          f"{'2x run MB':>9}  stdout sha256 / output sha256")

    def step(name, argv, output=None, copy=None):
        if copy:
            shutil.copyfile(work / copy[0], work / copy[1])
        stdout = work / f"{name}.stdout"
        with open(stdout, "wb") as out, open(work / f"{name}.time", "wb") as err:
            status = subprocess.run(["/usr/bin/time", "-v", str(binary), *data, *argv],
                                    cwd=work, env=env, stdout=out, stderr=err).returncode
        timing = (work / f"{name}.time").read_text(errors="replace")
        field = lambda label: re.search(re.escape(label) + r": (.*)", timing).group(1)
        cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
        wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")
        seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
        # time -v reports KiB; the run's size beside it is in 10^6 bytes, so the peak is too.
        peak = int(field("Maximum resident set size (kbytes)")) * 1024 / 1e6
        run_size = (work / "run.json").stat().st_size if (work / "run.json").exists() else 0
        written = sha256_file(work / output) if output and (work / output).exists() else "-"
        print(f"{name:<16} {status:>4} {seconds:>7.2f} {cpu:>7.2f} {peak:>8.0f} "
              f"{2 * run_size / 1e6:>9.0f}  {sha256_file(stdout)} / {written}", flush=True)
        return stdout

    step("init", ["workflow", "init", "--id", "bench", "--name", "Bench", "--client", "acme",
                  "-o", "wf.json", "--local-publication"], "wf.json")
    step("prepare", ["workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv",
                     "--as-of", AS_OF, "-o", "run.json"], "run.json")
    step("validate", ["workflow", "validate", "run.json"])
    step("inspect", ["workflow", "inspect", "run.json"])
    step("export", ["workflow", "export", "run.json", "-o", "run.csv", "--all"], "run.csv")
    step("decide-all-o", ["workflow", "decide", "run.json", "--all", "--decision", "keep",
                          "--reason", "confirmed", "-o", "decided.json"], "decided.json")
    first_id = re.search(rb'"indicator_id": "([0-9a-f]{64})"',
                         (work / "prepare.stdout").read_bytes())
    step("renew-o", ["workflow", "renew", "decided.json", "--id",
                     first_id.group(1).decode() if first_id else "-", "--reason", "still active",
                     "--as-of", RENEWED_AS_OF, "-o", "renewed.json"], "renewed.json")
    step("decide-in-place", ["workflow", "decide", "in-place.json", "--all", "--decision",
                             "keep", "--reason", "confirmed"], "in-place.json",
         copy=("run.json", "in-place.json"))
    digest = re.search(rb'"candidate_digest": "([0-9a-f]{64})"',
                       (work / "decide-all-o.stdout").read_bytes())
    step("publish", ["workflow", "publish", "decided.json", "--expected-digest",
                     digest.group(1).decode() if digest else "-", "-o", "release.zip"],
         "release.zip")
    print(f"load after: {' '.join(load())}")
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
