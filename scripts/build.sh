#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or the folder given as BUILD_DIR).
# Extra arguments go to CMake, e.g. scripts/build.sh -DJMB_SANITIZE=ON
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
