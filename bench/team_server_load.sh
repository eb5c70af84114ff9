#!/usr/bin/env bash
# Load bench of the team server: authenticated throughput, overload, and stalled uploads.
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
url="http://127.0.0.1:$port/api/me"
echo "== 8 connections, authenticated GET /api/me, ${seconds}s"
wrk -t4 -c8 -d"${seconds}s" --latency -s "$here/team_server_auth.lua" "$url"
echo "== 256 connections, authenticated GET /api/me, ${seconds}s"
wrk -t8 -c256 -d"${seconds}s" --latency -s "$here/team_server_statuses.lua" "$url"
echo "== 8 stalled uploads"
python3 "$here/team_server_uploads.py" "$port" "$TALLYPORT_BENCH_TOKEN"
