#!/usr/bin/env bash
# Start-up cost of commands that make no API call, as ratios against a
# hello-world C++ program built with the same compiler flags, measured in the
# same hyperfine run. Usage: bench/startup.sh [BUILD_DIR]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/bench/results"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Same flags as the project's release build.
flags=$(grep -m1 -o '"command": "[^"]*' "$BUILD/compile_commands.json" | sed 's/"command": "//' |
  tr ' ' '\n' | grep -E '^-(O|std=|g$|W|D)' | tr '\n' ' ')
g++ $flags -o "$WORK/hello" "$ROOT/bench/hello.cpp"

export HOME="$WORK/home"
mkdir -p "$HOME/.kelp"
"$BUILD/kelpctl" config default >"$HOME/.kelp/config"
# The ids completion offers after describe, update and delete: a region's
# cache of 500 nodes, as list leaves it.
mkdir -p "$HOME/.kelp/cache"
for i in $(seq 1 500); do printf 'vnd-%020d\tnode-%d\n' "$i" "$i"; done >"$HOME/.kelp/cache/nodes-cn-lakeside"

hyperfine -N --warmup 20 --runs 300 --export-json "$OUT/startup.json" \
  -n hello-world "$WORK/hello" \
  -n "kelpctl version" "$BUILD/kelpctl version" \
  -n "kelpctl config default" "$BUILD/kelpctl config default" \
  -n "kelpctl __complete (context names)" "$BUILD/kelpctl __complete --context ''" \
  -n "kelpctl __complete (commands)" "$BUILD/kelpctl __complete ''" \
  -n "kelpctl __complete (500 node ids)" "$BUILD/kelpctl __complete describe --region-id cn-lakeside ''"

python3 - "$OUT/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
print("\n%-36s %10s %8s" % ("command", "median", "ratio"))
for r in results:
    print("%-36s %8.2f ms %7.2fx" % (r["command"], r["median"] * 1000, r["median"] / base))
PY

echo
echo "shared objects loaded by 'kelpctl version':"
LD_DEBUG=libs "$BUILD/kelpctl" version 2>&1 >/dev/null | grep -c "calling init" || true
if LD_DEBUG=libs "$BUILD/kelpctl" version 2>&1 >/dev/null | grep -q libcurl; then
  echo "FAIL: libcurl was loaded by a command that makes no call"; exit 1
fi
echo "libcurl not loaded: ok"
