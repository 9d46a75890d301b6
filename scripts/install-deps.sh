#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing; with the argument "bench", also those of the benchmarks.
# Runs as root on the project's machines.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git python3 openssl
  libcli11-dev libfyaml-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev
  libre2-dev libfmt-dev libutf8proc-dev libgtest-dev libgmock-dev
  tinyproxy curl jq hyperfine valgrind bsdextrautils zsh
  man-db groff-base dpkg-dev lintian fish
  clang-19 libclang-rt-19-dev
)
# The benchmarks also serve saved answers with nginx (bench/stream.sh runs
# its own on 127.0.0.1); only `make bench` asks for it, so that the tests
# never install a web server whose package may start one on port 80.
if [[ "${1:-}" == bench ]]; then
  packages+=(nginx-light)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# kubectl comes with the machine; Debian's kubernetes-client provides it otherwise.
if ! command -v kubectl >/dev/null 2>&1; then
  missing+=(kubernetes-client)
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
