#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset) when needed and runs each
# for SECONDS on a scratch copy of its committed corpus, which stays
# untouched. Prints "<target>: N execs" per target; exits non-zero when any
# target crashes, leaks, runs out of time or memory, or does not run.
#
#   fuzz/run.sh [BUILD_DIR] [SECONDS]      (defaults: build-fuzz, 20)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-20}
jobs=${FUZZ_JOBS:-2}

targets=(config api_json sdk_json server_error version template form tab_writer table)

if [[ ! -f "$build_dir/build.ninja" ]]; then
  if [[ "$build_dir" == "build-fuzz" ]]; then
    cmake --preset fuzz >/dev/null || exit 1
  else
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
      -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DKELP_FUZZ=ON -DKELP_BUILD_TESTS=OFF \
      >/dev/null || exit 1
  fi
fi
cmake --build "$build_dir" --target kelp_fuzzers -j "$jobs" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  mkdir -p "$corpus" "$scratch/artifacts-$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$scratch/$target.log"
  "$build_dir/fuzz/${target}_fuzzer" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$scratch/artifacts-$target/" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$target: ${execs:-0} execs"
  if ((rc != 0)) || [[ -z "$execs" ]]; then
    failed+=("$target")
    echo "---- $target failed (exit $rc); last lines of its log:" >&2
    tail -n 40 "$log" >&2
    for artifact in "$scratch/artifacts-$target"/*; do
      [[ -e "$artifact" ]] || continue
      mkdir -p "$build_dir/fuzz-artifacts"
      cp "$artifact" "$build_dir/fuzz-artifacts/$target-$(basename "$artifact")"
      echo "input kept as $build_dir/fuzz-artifacts/$target-$(basename "$artifact")" >&2
    done
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
