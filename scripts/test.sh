#!/usr/bin/env bash
# Installs what is needed, builds with the sanitizers and runs the whole suite through CTest.
# Extra arguments go to ctest, e.g. scripts/test.sh -L registry
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
export LC_ALL=C.UTF-8
export BUILD_DIR=${BUILD_DIR:-$top/build-sanitize}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The suite's build: line tables are enough for the sanitizers' reports, and the benchmarks are
# left to the run command's build (scripts/build.sh), which keeps the suite quick on two cores.
# A compiler warning fails it. GCC's flow checks (array bounds, string overflows, maybe
# uninitialized) run only when it optimises: they show in scripts/build.sh's -O2 build alone, as
# an optimised sanitizer build misses that build's reports and makes false ones of its own.
bash "$top/scripts/build.sh" -DJMB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DJMB_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
# The whole suite also runs the fuzz targets for a bounded time each (not a run of chosen tests):
# a short run by default, so that the whole suite fits two processors; JMB_FUZZ_SECONDS runs
# each target longer.
if [ $# -eq 0 ]; then
  bash "$top/scripts/fuzz.sh" "${JMB_FUZZ_SECONDS:-30}"
fi
