#!/usr/bin/env bash
# `kelpctl list` against the local API emulator, compared in the same run with
# curl making the same signed HTTPS request (signed by the emulator's own
# code). For each listing size N (default: 10 1000 10000 100000), it measures
#   - wall time of `kelpctl list`, `kelpctl list -o wide` and of curl fetching
#     the answer to /dev/null (hyperfine, medians; fewer runs past 50,000
#     nodes);
#   - the same three again in interleaved rounds, with CPU time (user +
#     system) and peak memory (bench/compare.py), so that a machine whose
#     speed drifts slows all three alike;
#   - `jq -r ... | column -t` building the same wide table from a saved answer.
# Usage: bench/list.sh [BUILD_DIR] [N...]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
shift || true
SIZES=("${@:-10 1000 10000 100000}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/bench/results"
mkdir -p "$OUT"
WORK=$(mktemp -d)
PID=""
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT

. "$ROOT/bench/listing_env.sh"

for n in ${SIZES[@]}; do
  state="$WORK/emulator-$n"
  python3 "$ROOT/emulator/server.py" --state-dir "$state" --access-key "$KEY:$SECRET" --region "$REGION" \
    --seed "$n" --allow-replayed-nonces >"$WORK/ready-$n" 2>"$WORK/emulator-$n.err" &
  PID=$!
  for _ in $(seq 1 600); do [ -s "$WORK/ready-$n" ] && break; sleep 0.1; done
  port=$(cut -d' ' -f2 "$WORK/ready-$n")
  export KELPCTL_SERVICE_DOMAIN="localhost:$port"
  export SSL_CERT_FILE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$state/emulator.json")
  url=$(python3 "$ROOT/emulator/sign.py" --domain "$KELPCTL_SERVICE_DOMAIN" --region "$REGION" \
    --key "$KEY:$SECRET" --action DescribeVirtualNodes --method POST)
  host=$(echo "$url" | sed -E 's#https://([^/:]+).*#\1#')
  curl_cmd="curl -sS --fail -X POST --cacert $SSL_CERT_FILE --resolve $host:$port:127.0.0.1 -o /dev/null '$url'"
  curl -sS --fail -X POST --cacert "$SSL_CERT_FILE" --resolve "$host:$port:127.0.0.1" -o "$WORK/answer-$n.json" "$url"
  size=$(stat -c %s "$WORK/answer-$n.json")
  "$BUILD/kelpctl" list -o wide >/dev/null  # warm the emulator's cache

  echo "== $n nodes, answer $size bytes"
  runs=20
  ((n > 50000)) && runs=5
  hyperfine --warmup 3 --runs "$runs" --export-json "$OUT/list-$n.json" \
    -n curl "$curl_cmd" \
    -n "kelpctl list" "$BUILD/kelpctl list >/dev/null" \
    -n "kelpctl list -o wide" "$BUILD/kelpctl list -o wide >/dev/null" \
    -n "jq | column -t (from file)" "jq -r '$JQ_TABLE' $WORK/answer-$n.json | column -t -s \$'\\t' >/dev/null" \
    >"$WORK/hyperfine-$n.log"
  # Wall and CPU time (user + system) and peak memory in interleaved rounds,
  # read with wait4's resource usage at microsecond precision.
  python3 "$ROOT/bench/compare.py" --json "$WORK/compare-$n.json" "$runs" "$curl_cmd" \
    "$BUILD/kelpctl list" "$BUILD/kelpctl list -o wide" >"$WORK/compare-$n.log"
  python3 - "$OUT/list-$n.json" "$WORK/compare-$n.json" "$size" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
curl_run, plain_run, wide_run = json.load(open(sys.argv[2]))
curl = results["curl"]["median"]
plain = results["kelpctl list"]["median"]
kelp = results["kelpctl list -o wide"]["median"]
jq = results["jq | column -t (from file)"]["median"]
size = int(sys.argv[3])
print("  wall median (hyperfine): curl %.1f ms; kelpctl list %.1f ms (%.2fx curl); kelpctl list -o wide %.1f ms"
      " (%.2fx curl); jq|column %.1f ms (wide %.1fx faster)"
      % (curl * 1e3, plain * 1e3, plain / curl, kelp * 1e3, kelp / curl, jq * 1e3, jq / kelp))
print("  interleaved medians: wall curl %.1f ms, list %.2fx, wide %.2fx; cpu (user+sys) curl %.1f ms, list %.2fx,"
      " wide %.2fx"
      % (curl_run["wall_ms"], plain_run["wall_ms"] / curl_run["wall_ms"], wide_run["wall_ms"] / curl_run["wall_ms"],
         curl_run["cpu_ms"], plain_run["cpu_ms"] / curl_run["cpu_ms"], wide_run["cpu_ms"] / curl_run["cpu_ms"]))
print("  peak RSS kelpctl list -o wide: %.1f MiB; bar 2.5 x answer + 10 MiB = %.1f MiB"
      % (wide_run["maxrss_kib"] / 1024, 2.5 * size / 2**20 + 10))
PY
  kill "$PID"; wait "$PID" 2>/dev/null || true; PID=""
done
