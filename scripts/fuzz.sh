#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s; every fuzz_* target)
# Findings (crash-*, leak-*, timeout-*) are kept in build-fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$root/build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_errlog_lines fuzz_config_stream fuzz_input_records fuzz_expr fuzz_exit_output)
fi
# Line tables are enough for the sanitizers' reports of a finding, and build in less time.
cmake -S "$root" -B "$build" -DJMB_FUZZ=ON -DJMB_TESTS=OFF -DJMB_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j4 -t "${targets[@]}"
# One target's bounded run; its output goes to its findings directory.
run_target() {
  local target=$1 findings=$build/findings/$1 corpus=$build/corpus/$1
  mkdir -p "$findings" "$corpus"
  # A target's seeds live beside its source in fuzz/seeds/<target>/ (read, never written).
  local seeds=() dict=() dir file
  while IFS= read -r dir; do seeds+=("$dir"); done < <(find "$root" -path "$root/build*" -prune \
    -o -type d -name "$target" -path "*/fuzz/seeds/*" -print)
  # A dictionary of the input's words, when the target has one: fuzz/<target>.dict.
  while IFS= read -r file; do dict=(-dict="$file"); done < <(find "$root" -path "$root/build*" \
    -prune -o -type f -name "$target.dict" -path "*/fuzz/*" -print)
  # What the target makes in TMPDIR goes with the run, however it ends.
  local scratch status=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.$target.XXXXXX")
  TMPDIR=$scratch "$build/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" \
    >"$findings/run.log" 2>&1 || status=$?
  rm -rf "$scratch"
  return $status
}
# The targets run side by side, as many at once as there are processors, each for its own time.
jobs=$(nproc)
pids=()
names=()
status=0
wait_first() {
  local target=${names[0]}
  if ! wait "${pids[0]}"; then
    echo "fuzz: $target found a fault; see $build/findings/$target" >&2
    tail -40 "$build/findings/$target/run.log" >&2
    status=1
  fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for target in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$jobs" ] && wait_first
  echo "fuzz: $target for $seconds s"
  run_target "$target" &
  pids+=($!)
  names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do wait_first; done
exit $status
