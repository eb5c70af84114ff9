#!/usr/bin/env bash
# Load bench of the team server: authenticated throughput, overload, and stalled uploads.
# One account has at most 4 requests in progress at once (its next is answered 503 at once), so
# the throughput runs spread their connections over accounts of their own, at most 4 each.
# Usage: bench/team_server_load.sh [BUILD_DIR] [SECONDS]   (needs wrk, curl, python3)
set -euo pipefail
build="${1:-build}"
seconds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
data="$(mktemp -d)"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/tallyport" --data-dir "$data" serve --bind "127.0.0.1:$port" 2>"$data/serve.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
  sleep 0.1
done
export TALLYPORT_BENCH_TOKEN
TALLYPORT_BENCH_TOKEN=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' \
  "$data/bootstrap-admin.txt")
# Viewer accounts, their tokens separated by commas.
viewers() {
  python3 - "$port" "$TALLYPORT_BENCH_TOKEN" "$1" <<'PY'
import http.client, json, sys
port, admin, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
tokens = []
for i in range(count):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("POST", "/api/users", json.dumps({"name": f"Viewer {len(tokens)}-{i}",
                                                    "role": "viewer"}),
                 {"Authorization": "Bearer " + admin, "Content-Type": "application/json"})
    tokens.append(json.loads(conn.getresponse().read())["token"])
print(",".join(tokens))
PY
}
export TALLYPORT_BENCH_TOKENS
url="http://127.0.0.1:$port/api/me"
TALLYPORT_BENCH_TOKENS=$(viewers 4)
echo "== 8 connections of 4 accounts (2 each), authenticated GET /api/me, ${seconds}s"
wrk -t4 -c8 -d"${seconds}s" --latency -s "$here/team_accounts.lua" "$url"
echo "== 4 connections of one account, authenticated GET /api/me, ${seconds}s"
wrk -t4 -c4 -d"${seconds}s" --latency -s "$here/team_server_auth.lua" "$url"
echo "== 256 connections of one account, authenticated GET /api/me, ${seconds}s"
TALLYPORT_BENCH_TOKENS=$TALLYPORT_BENCH_TOKEN \
  wrk -t8 -c256 -d"${seconds}s" --latency -s "$here/team_accounts.lua" "$url"
echo "== 8 stalled uploads of one account"
python3 "$here/team_server_uploads.py" "$port" "$TALLYPORT_BENCH_TOKEN" \
  "${TALLYPORT_BENCH_TOKENS%%,*}"
