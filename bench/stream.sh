#!/usr/bin/env bash
# The listing's figures and bars in one interleaved run per size
# (bench/compare.py: medians of wall time, CPU time and peak memory), for
#   curl fetching the answer to /dev/null, `kelpctl list`, `list -o wide`,
#   `list -o json`, `list -o raw`, and `jq -r ... | column -t` building the
#   wide table from the saved answer;
# and, when OLD_BUILD is set, `list -o wide` of that build as well.
# Small listings (below 10,000 nodes) are served by the API emulator, which
# checks the signature of each call. Large ones are served by nginx from the
# emulator's saved answer (a location that answers the POST with the file),
# because the emulator's own CPU time would dominate the transfer.
# Usage: [OLD_BUILD=DIR] bench/stream.sh [BUILD_DIR] [ROUNDS] [N...]
#        (defaults: build, 30, then 10 10000 100000)
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROUNDS=${2:-30}
shift 2 || shift $#
SIZES=("${@:-10 10000 100000}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$WORK/nginx/nginx.pid" ] && kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

. "$ROOT/bench/listing_env.sh"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

for n in ${SIZES[@]}; do
  state="$WORK/emulator-$n"
  python3 "$ROOT/emulator/server.py" --state-dir "$state" --access-key "$KEY:$SECRET" --region "$REGION" \
    --seed "$n" --allow-replayed-nonces >"$WORK/ready-$n" 2>"$WORK/emulator-$n.err" &
  emulator=$!
  PIDS+=("$emulator")
  for _ in $(seq 1 600); do [ -s "$WORK/ready-$n" ] && break; sleep 0.1; done
  port=$(cut -d' ' -f2 "$WORK/ready-$n")
  export SSL_CERT_FILE="$state/ca.pem"
  url=$(python3 "$ROOT/emulator/sign.py" --domain "localhost:$port" --region "$REGION" \
    --key "$KEY:$SECRET" --action DescribeVirtualNodes --method POST)
  host=$(echo "$url" | sed -E 's#https://([^/:]+).*#\1#')
  answer="$WORK/www/answer-$n.json"
  mkdir -p "$WORK/www"
  chmod 755 "$WORK" "$WORK/www"  # nginx reads the answer as an unprivileged user
  curl -sS --fail -X POST --cacert "$SSL_CERT_FILE" --resolve "$host:$port:127.0.0.1" -o "$answer" "$url"
  size=$(stat -c %s "$answer")

  server="emulator"
  if ((n >= 10000)); then
    kill "$emulator"; wait "$emulator" 2>/dev/null || true
    port=$(free_port)
    mkdir -p "$WORK/nginx"
    cat >"$WORK/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $state/server.pem;
    ssl_certificate_key $state/server.key;
    root $WORK/www;
    default_type application/json;
    # The static module refuses POST; the refusal is turned into the file.
    location / {
      error_page 405 =200 /answer-$n.json;
      return 405;
    }
    location = /answer-$n.json {}
  }
}
NGINX
    nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf"
    server="nginx"
    url=$(echo "$url" | sed -E "s#(https://[^/:]+):[0-9]+#\\1:$port#")
  fi
  export KELPCTL_SERVICE_DOMAIN="localhost:$port"
  curl_cmd="curl -sS --fail -X POST --cacert $SSL_CERT_FILE --resolve $host:$port:127.0.0.1 -o /dev/null '$url'"
  # The raw listing is the saved answer and a line feed (the emulator's
  # answers differ in their request ids).
  if [ "$server" = nginx ] && ! "$BUILD/kelpctl" list -o raw | head -c -1 | cmp -s - "$answer"; then
    echo "the listing does not print the saved answer" >&2
    exit 1
  fi
  printf 'jq -r %q %q | column -t -s "$(printf "\\t")"\n' "$JQ_TABLE" "$answer" >"$WORK/jq-table.sh"

  commands=("$curl_cmd" "$BUILD/kelpctl list" "$BUILD/kelpctl list -o wide" "$BUILD/kelpctl list -o json"
            "$BUILD/kelpctl list -o raw" "bash $WORK/jq-table.sh")
  [ -n "${OLD_BUILD:-}" ] && commands+=("$(realpath "$OLD_BUILD")/kelpctl list -o wide")
  echo "== $n nodes, answer $size bytes ($(awk "BEGIN{printf \"%.1f\", $size/1048576}") MiB), served by $server"
  python3 "$ROOT/bench/compare.py" "$ROUNDS" "${commands[@]}"

  if [ "$server" = nginx ]; then
    kill "$(cat "$WORK/nginx/nginx.pid")"
    while [ -f "$WORK/nginx/nginx.pid" ]; do sleep 0.1; done
  else
    kill "$emulator"; wait "$emulator" 2>/dev/null || true
  fi
done
