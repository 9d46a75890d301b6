#!/usr/bin/env bash
# Installs what the Windows cross build and its tests need, when any is
# missing: Debian's MinGW-w64 compilers, Wine, and the tools that fetch and
# build the libraries' source packages (scripts/windows-sysroot.sh). The
# -dev packages whose versions the sysroot matches come from
# scripts/install-deps.sh, which runs first. Runs as root.
set -euo pipefail

"$(dirname "${BASH_SOURCE[0]}")/install-deps.sh"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  dpkg-dev autoconf automake libtool m4 make perl python3 python3-six unicode-data
  cmake ninja-build pkg-config util-linux zip
  libfyaml-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
