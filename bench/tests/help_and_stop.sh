#!/usr/bin/env bash
# Every benchmark program answers -h and --help with its usage in one line and 0, before it
# starts anything; the benchmarks that make exchange objects and start peers leave none of
# either when SIGTERM or SIGINT stops them.
set -uo pipefail
fail=0
say() { echo "FAIL: $*" >&2; fail=1; }
programs=$(find "$JMB_BIN_DIR" -maxdepth 1 -type f -executable \
  \( -name '*_bench' -o -name 'jaf_plain_client' -o -name 'jaf_sample_agent' \) -printf '%f\n' | sort)
[ -n "$programs" ] || { echo "FAIL: no benchmark in $JMB_BIN_DIR" >&2; exit 1; }
for program in $programs; do
  for word in -h --help; do
    out=$(cd "$SCRATCH" && timeout 60 "$JMB_BIN_DIR/$program" "$word" 2> "$SCRATCH/err")
    status=$?
    [ "$status" = 0 ] || say "$program $word: exit $status $(cat "$SCRATCH/err")"
    case $out in "usage: $program"* | "usage: JAF_SOCKET=PATH $program"*) ;; *) say "$program $word: $out" ;; esac
    [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || say "$program $word: more than one line"
  done
done

# Each of these names its exchange after its pid (LETTER and the pid): it is stopped once its
# objects are there, in its run directory (this script's, or one it makes under /tmp).
objects_of() { # letter pid
  find "$JMB_RUN_DIR" /tmp -maxdepth 3 -name "JSV_$1$2*" 2> /dev/null
}
for case in "exchange_bench B TERM" "status_sample_bench S INT" "tables_sample_bench B TERM"; do
  read -r program letter signal <<< "$case"
  "$JMB_BIN_DIR/$program" --benchmark_min_time=60 > "$SCRATCH/$program.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -n "$(objects_of "$letter" "$pid")" ] && pgrep -P "$pid" > /dev/null && break
    sleep 0.1
  done
  [ -n "$(objects_of "$letter" "$pid")" ] || say "$program made no exchange objects"
  peers=$(pgrep -P "$pid" | tr '\n' ' ')
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -ne 0 ] || say "$program ended with 0 on SIG$signal"
  for _ in $(seq 100); do
    left=$(for p in $peers; do kill -0 "$p" 2> /dev/null && echo "$p"; done)
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || say "$program left its peers $left"
  left=$(objects_of "$letter" "$pid" | tr '\n' ' ')
  [ -z "$left" ] || say "$program left $left"
  for p in $left; do rm -f "$p"; done
done
exit $fail
