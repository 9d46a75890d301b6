#!/usr/bin/env bash
# The main job of kelpctl against local stand-ins, in a throw-away HOME:
# virtual nodes through the API emulator, then cluster preparation and an
# add-on through the real kubectl against a stand-in Kubernetes API server.
set -euo pipefail

KELPCTL=$(realpath "${1:-build/kelpctl}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REGION=cn-lakeside
WORK=$(mktemp -d /tmp/kelpctl-demo.XXXXXX)
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export HOME="$WORK/home"
mkdir -p "$HOME"
cd "$WORK"

# Starts a stand-in in the background and sets READY to the first line it
# prints. Not to be called in a command substitution: its subshell would keep
# the process id from the cleanup.
start() {
  local log=$1; shift
  "$@" >"$log" 2>"$log.err" &
  PIDS+=($!)
  for _ in $(seq 1 300); do
    if [ -s "$log" ]; then READY=$(head -n 1 "$log"); return; fi
    sleep 0.1
  done
  echo "stand-in did not start: $*" >&2; cat "$log.err" >&2; exit 1
}

show() {
  printf '\n\033[1m$ kelpctl %s\033[0m\n' "$*"
  "$KELPCTL" "$@"
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "(exit status $rc)"; exit "$rc"; }
}

echo "== Virtual nodes, against the local API emulator"
start "$WORK/emulator.log" python3 "$ROOT/emulator/server.py" --state-dir "$WORK/emulator" \
  --access-key AKIDdemo:demo-secret-not-real --region "$REGION" --seed 2
port=${READY#ready }
export KELPCTL_SERVICE_DOMAIN="localhost:$port"
export SSL_CERT_FILE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$WORK/emulator/emulator.json")
echo "emulator on 127.0.0.1:$port (KELPCTL_SERVICE_DOMAIN=$KELPCTL_SERVICE_DOMAIN)"

mkdir -p "$HOME/.kelp"
cat >"$HOME/node-kubeconfig" <<KUBE
apiVersion: v1
kind: Config
clusters: [{name: demo, cluster: {server: "https://10.0.0.1:6443"}}]
KUBE
cat >"$HOME/.kelp/config" <<CONFIG
kind: kelp
contexts:
- name: demo
  region-id: $REGION
  access-key-id: AKIDdemo
  access-key-secret: demo-secret-not-real
  network-type: public
  vswitch-id: vsw-demo-a,vsw-demo-b
  security-group-id: sg-demo
  resource-group-id: rg-demo
  kelp-name: demo-node
  kubeconfig: ~/node-kubeconfig
  taints:
  - key: virtual-kubelet.io/provider
    value: corvid
    effect: NoSchedule
  tags:
  - key: team
    value: platform
- name: other
  region-id: $REGION
current-context: other
CONFIG
chmod 600 "$HOME/.kelp/config"

show config set-context demo
show config
show create --cluster-dns 10.96.0.10 --cluster-domain cluster.local
id=$("$KELPCTL" list -o json | python3 -c 'import json,sys; print([n for n in json.load(sys.stdin) if n["VirtualNodeName"]=="demo-node"][0]["VirtualNodeId"])')
show list
show list -o wide
show describe "$id"
show update "$id" --cluster-dns 10.96.0.11
show delete "$id" -f
show list

echo
echo "== Cluster preparation and add-ons, with the real kubectl against a stand-in API server"
start "$WORK/apiserver.log" python3 "$ROOT/tests/e2e/kube_apiserver.py"
server=${READY#listening on }
echo "stand-in API server at $server"
mkdir -p "$HOME/.kube"
cat >"$HOME/.kube/config" <<KUBE
apiVersion: v1
kind: Config
clusters:
- name: stand-in
  cluster:
    server: $server
users:
- name: admin
  user:
    token: admin-token
contexts:
- name: stand-in
  context:
    cluster: stand-in
    user: admin
current-context: stand-in
KUBE
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=demo-cluster-ca" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>/dev/null

show cluster setup --kubeconfig "$HOME/.kube/config" --cluster-ca-path "$WORK/ca.crt" --apiserver-address https://10.0.0.1:6443
echo
printf '\n\033[1m$ cat ~/.kelp/deploy/kubeconfig\033[0m\n'
cat "$HOME/.kelp/deploy/kubeconfig"
show cluster validate --kubeconfig "$HOME/.kube/config"
echo
show addon enable kelp-approver --kubeconfig "$HOME/.kube/config"
show addon list --kubeconfig "$HOME/.kube/config"
show addon disable kelp-approver --kubeconfig "$HOME/.kube/config"
show cluster clean --kubeconfig "$HOME/.kube/config"
echo
echo "demo finished"
