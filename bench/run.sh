#!/usr/bin/env bash
# Runs every benchmark: start-up of commands that make no API call, then
# listings of 10 to 100,000 virtual nodes. Usage: bench/run.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
DIR=$(cd "$(dirname "$0")" && pwd)
"$DIR/startup.sh" "$BUILD"
"$DIR/list.sh" "$BUILD"
