#!/usr/bin/env bash
# Cross-builds for Windows on x86-64: makes (or reuses) the sysroot of
# third-party libraries, builds and runs the toolchain's smoke test under
# Wine, then configures and builds the program with
# cmake/mingw-w64-x86_64.cmake.
#
#   scripts/windows-build.sh [BUILD_DIR [smoke]]
#
# BUILD_DIR defaults to build-windows; with "smoke" only the smoke test is
# built and run. The program's build keeps going past failing translation
# units (ninja -k 0) and its log is BUILD_DIR/build.log; when it fails,
# BUILD_DIR/compile-report.txt lists every unit that does not compile
# (scripts/windows-compile-report.sh) and the script fails. Environment:
# JOBS (default: all cores).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build-windows}
what=${2:-all}
jobs=${JOBS:-$(nproc)}
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

step() { echo "windows-build: $*" >&2; }
seconds() { echo $(($(date +%s) - $1)); }

t=$(date +%s)
sysroot=$(JOBS=$jobs "$repo/scripts/windows-sysroot.sh" | tail -n 1)
step "sysroot $sysroot ready in $(seconds "$t") s"

configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELP_WINDOWS_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release)

# Configures the project in $1 into $2 afresh when the build directory was
# made with another sysroot: the cache keeps the old sysroot's library paths
# (pkg-config's results among them).
configure() {
  local fresh=()
  if [[ -f $2/CMakeCache.txt && $(cat "$2/kelp-sysroot.txt" 2>/dev/null) != "$sysroot" ]]; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S "$1" -B "$2" "${configure[@]}"
  echo "$sysroot" >"$2/kelp-sysroot.txt"
}

t=$(date +%s)
configure "$repo/tests/windows" "$build/smoke" >/dev/null
cmake --build "$build/smoke" -j "$jobs"
(cd "$build/smoke" && ctest --output-on-failure)
step "smoke test built and passed in $(seconds "$t") s"
[[ $what == smoke ]] && exit 0

t=$(date +%s)
configure "$repo" "$build" || { step "configuring the program for Windows failed"; exit 1; }
status=0
cmake --build "$build" -j "$jobs" -- -k 0 2>&1 | tee "$build/build.log" || status=$?
if ((status != 0)); then
  step "program build failed after $(seconds "$t") s (see $build/build.log)"
  JOBS=$jobs "$repo/scripts/windows-compile-report.sh" "$build" >&2
  exit "$status"
fi
step "program built in $(seconds "$t") s: $build/kelpctl.exe"
