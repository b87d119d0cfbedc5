#!/usr/bin/env bash
# The demo instance under a polled deployment's load through a stop of its SQL Server: how long
# after the server is back each client waits for its first answered sample.
#   bench/demo_outage.sh [--address 127.A.B.C] [--steady S] [--outage S] [--after S]
#                        [--clients N] [--fast-table ID] [--out DIR]
# After scripts/build.sh. It starts scripts/demo.sh on recorded answers on the loopback address
# given (default 127.0.93.1; the demo's directory is JSV_DEMO_DIR, default BUILD_DIR/demo-outage),
# then runs N clients (default 8), each sampling the agent's tables in turn from its own place
# in the list, one sample every 0.5 s, and one client sampling ID (default JSVSRVS) every
# 100 ms; a sample that takes longer is followed at once by the next. After S seconds of steady
# load (--steady, default 60) it stops the recorded server (`demo.sh server stop`: its process
# gone, its connections closed), asks the agent INFO and TABLES every two seconds meanwhile,
# starts the server again after --outage seconds (default 60) on the same address, port and
# login, and keeps the load on for --after seconds (default 150). Then, the clients stopped: a
# lone sample, `jmbipc list` of the instance (the request slot's two semaphores back at their
# one token: Avail 1/1, Fill 0/1) and both programs' message files, followed through the
# collector's own restarts, looked through for NSH0002E; then the demo is stopped.
# It prints for each client the seconds from the server's start to its first answered sample,
# from the server's ready line (the time of its new error log) to that sample, and from the
# restarted collector's first "Start collecting" line, to the second
# (exit 0 with a row that is neither the no-data row nor a server table's status row saying the
# collector is "Inactive"), the samples begun after the start that failed and how many of them
# waited 40 s or more (the agent's wait is 45 s), the longest sample begun after the start, the
# longest begun from the server's stop until the client's first answered sample after it, and
# for the stop the slowest INFO and TABLES. It ends with 1 when a client had no answered sample
# after the start, NSH0002E was written, the semaphores are not at their one token, or INFO or
# TABLES took a second or more during the stop. A collector that lost its server restarts itself
# and looks for the server once a minute (COLL_MSSQL_RETRY_INTERVAL), so the first answers come
# up to a minute or so after the server's ready line whatever the exchange does; while it waits
# the agent answers at once. A fail-over is a short outage: --outage 5.
# Its records stay in --out (default BUILD_DIR/demo-outage-runs/<UTC time>): client-*.log (a line
# a sample: begin and end in microseconds since the epoch, exit status, rows, of them the rows
# not the collector's, table, the first line of jafq's error), probes.log (the same for INFO and
# TABLES), events.log, messages.log, jmbipc.txt and summary.txt.
set -uo pipefail
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$top/build}")
bin=$build/bin
export BUILD_DIR=$build
export JSV_DEMO_DIR=$(realpath -m "${JSV_DEMO_DIR:-$build/demo-outage}")
demo=$JSV_DEMO_DIR
address=127.0.93.1 steady=60 outage=60 after=150 clients=8 fast_table=JSVSRVS out=''

usage() {
  echo "usage: bench/demo_outage.sh [--address 127.A.B.C] [--steady S] [--outage S]" \
    "[--after S] [--clients N] [--fast-table ID] [--out DIR]"
  exit "${1:-1}"
}
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage 0 ;;
    --address | --steady | --outage | --after | --clients | --fast-table | --out)
      [ $# -ge 2 ] || usage
      case $1 in
        --address) address=$2 ;; --steady) steady=$2 ;; --outage) outage=$2 ;;
        --after) after=$2 ;; --clients) clients=$2 ;; --fast-table) fast_table=$2 ;;
        --out) out=$2 ;;
      esac
      shift 2 ;;
    *) usage ;;
  esac
done
for n in "$steady" "$outage" "$after" "$clients"; do
  [[ $n =~ ^[0-9]+$ ]] || usage
done
out=$(realpath -m "${out:-$build/demo-outage-runs/$(date -u +%Y%m%dT%H%M%SZ)}")
mkdir -p "$out" || exit 1
demo_sh=$top/scripts/demo.sh

now_us() { echo "${EPOCHREALTIME/./}"; }
event() { echo "$1 $(now_us)" >> "$out/events.log"; }
say() { echo "outage: $*"; }

pids=()
finish() {
  touch "$out/stop"
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null; done
  pids=()
  bash "$demo_sh" stop > "$out/demo-stop.log" 2>&1 || cat "$out/demo-stop.log" >&2
}
trap finish EXIT
trap 'exit 130' INT TERM

# Sleeps until the microsecond given, if it lies ahead.
sleep_until() { # us
  local left=$(($1 - $(now_us)))
  [ "$left" -le 0 ] || sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
}

# One client: a sample at a time, each begun an interval after the one before or, when that
# took longer, as soon as it ended.
client() { # name interval_us table...
  local name=$1 every=$2
  shift 2
  local tables=("$@") i=0 t0 t1 rc rows nodata table line lines err
  while [ ! -e "$out/stop" ]; do
    table=${tables[i % ${#tables[@]}]}
    t0=$(now_us)
    "$bin/jafq" sample "$table" --format csv > "$out/$name.rows" 2> "$out/$name.err"
    rc=$?
    t1=$(now_us)
    # Counted without a process of its own: on a loaded machine each costs a good part of the
    # half second between samples.
    mapfile -t lines < "$out/$name.rows"
    rows=0 nodata=0
    for line in "${lines[@]:1}"; do
      rows=$((rows + 1))
      # Not the collector's rows: the no-data row, and the status row of a server table whose
      # collector gave no answer ("Inactive").
      case ,$line, in *,nodata,* | *,\"nodata\",* | *,Inactive,*) nodata=$((nodata + 1)) ;; esac
    done
    err=''
    IFS= read -r err < "$out/$name.err"
    printf '%s %s %s %s %s %s %s\n' "$t0" "$t1" "$rc" "$rows" "$nodata" "$table" "$err" \
      >> "$out/$name.log"
    i=$((i + 1))
    sleep_until $((t0 + every))
  done
}

# INFO and TABLES every two seconds while the server is stopped.
probes() {
  local what t0 t1 rc
  while [ ! -e "$out/probes.stop" ]; do
    for what in info tables; do
      t0=$(now_us)
      timeout 130 "$bin/jafq" "$what" > /dev/null 2> "$out/probe.err"
      rc=$?
      t1=$(now_us)
      printf '%s %s %s 0 0 %s %s\n' "$t0" "$t1" "$rc" "$what" "$(head -n 1 "$out/probe.err")" \
        >> "$out/probes.log"
    done
    sleep 2
  done
}

say "records in $out"
bash "$demo_sh" start --address "$address" > "$out/demo-start.log" 2>&1 || {
  cat "$out/demo-start.log" >&2
  exit 1
}
# shellcheck disable=SC1091
. "$demo/env"
instance=$COLL_SERVERID
host=$(uname -n)
mapfile -t tables < <("$bin/jafq" tables --format csv | tail -n +2 | cut -d, -f1 | tr -d '"')
[ "${#tables[@]}" -gt 0 ] || { echo "outage: the agent named no table" >&2; exit 1; }
say "demo of $instance runs; ${#tables[@]} tables; $clients clients every 0.5 s and" \
  "$fast_table every 0.1 s"

# Every line of both message files, also those of the files a restart moves aside.
tail -n +1 -F "$demo/out/${host}_SV_${instance}_col.out" "$demo/out/${host}_SV_${instance}_agt.out" \
  > "$out/messages.log" 2> /dev/null &
pids+=($!)

event load
for c in $(seq "$clients"); do
  start=$(((c - 1) * ${#tables[@]} / clients))
  client "client-$c" 500000 "${tables[@]:start}" "${tables[@]:0:start}" &
  pids+=($!)
done
client client-fast 100000 "$fast_table" &
pids+=($!)

sleep "$steady"
event stop
bash "$demo_sh" server stop >> "$out/demo-server.log" 2>&1 || { cat "$out/demo-server.log" >&2; exit 1; }
event down
say "server stopped after $steady s of load; started again in $outage s"
probes &
probe_pid=$!
sleep "$outage"
touch "$out/probes.stop"
bash "$demo_sh" server start >> "$out/demo-server.log" 2>&1 || { cat "$out/demo-server.log" >&2; exit 1; }
event start
# The ready line: the new error log is written whole, the ready line last, as the server
# starts; its time is the file's.
echo "ready $(date -r "$demo/mssql/log/errorlog" +%s%6N)" >> "$out/events.log"
wait "$probe_pid"
say "server started again; load goes on for $after s"
sleep "$after"
touch "$out/stop"
event end
for pid in "${pids[@]:1}"; do wait "$pid"; done

sleep 2
t0=$(now_us)
timeout 130 "$bin/jafq" sample "$fast_table" --format csv > "$out/lone.rows" 2>&1
lone_rc=$?
lone_ms=$((($(now_us) - t0) / 1000))
# The request slot between requests: Avail 1/1 and Fill 0/1. The agent's own periodic samples
# may be in flight at one look: up to ten looks a second apart.
slot=''
for _ in $(seq 10); do
  "$bin/jmbipc" list "JSV_$instance" > "$out/jmbipc.txt" 2>&1
  if grep -q 'JMBReqSemAvail.*count 1/1' "$out/jmbipc.txt" &&
    grep -q 'JMBReqSemFill.*count 0/1' "$out/jmbipc.txt"; then
    slot=ok
    break
  fi
  sleep 1
done
cp "$demo/collector.log" "$demo/agent.log" "$out/" 2> /dev/null
nsh2=$(cat "$out/messages.log" "$demo"/out/*_col.ou[1-9] "$demo"/out/*_agt.ou[1-9] \
  "$out/collector.log" "$out/agent.log" 2> /dev/null | grep -c NSH0002E)
restarts=$(grep -c 'Start collecting\.' "$out/messages.log")
kill "${pids[0]}" 2> /dev/null

# The figures, from the records.
at() { awk -v e="$1" '$1 == e { print $2 }' "$out/events.log"; }
# When the collector collected again after the server's start: its last "Start collecting" line
# (its message files give the local time of day to the second).
back=$(grep -o '^CML1530I ([0-9]\{6\})' "$out/messages.log" | tail -n 1 | tr -dc '0-9' | cut -c5-)
if [ -n "$back" ]; then
  back=$(date -d "$(date -d "@$(($(at start) / 1000000))" +%F) ${back:0:2}:${back:2:2}:${back:4:2}" \
    +%s)000000
  [ "$back" -ge "$(at down)" ] || back=''
fi
read -r median p95 < <(awk -v stop="$(at stop)" '$2 <= stop { print ($2 - $1) / 1000 }' \
  "$out"/client-*.log | sort -n | awk '{ ms[NR] = $1 }
  END { printf "%.0f %.0f\n", ms[int((NR + 1) / 2)], ms[int(NR * 0.95 + 0.5)] }')
awk -v stop="$(at stop)" -v down="$(at down)" -v start="$(at start)" -v end="$(at end)" \
  -v ready="$(at ready)" -v median="$median" -v back="$back" \
  -v p95="$p95" '
  function answered() { return $3 == 0 && $4 > $5 }
  FNR == 1 { n = split(FILENAME, p, "/"); name = p[n]; sub(/\.log$/, "", name); names[++k] = name }
  name == "probes" {
    if ($6 == "info" || $6 == "tables") {
      ms = ($2 - $1) / 1000
      if (ms > slow[$6]) slow[$6] = ms
      asked[$6]++
      if ($3 != 0 || ms >= 1000) late[$6]++
    }
    next
  }
  {
    ms = ($2 - $1) / 1000
    if ($2 <= stop) {
      steady_n++; if ($3 != 0) steady_failed++; else if (!answered()) steady_empty++
    } else if ($1 < start) {
      if (answered()) during_ok[name]++; else during_bad[name]++
    }
    # The outage as the client lives it: from the stop of the server to its first rows after
    # the start (its lines come in time order).
    if ($1 >= stop && !(name in first) && ms > outage_longest[name]) outage_longest[name] = ms
    if ($2 >= start && answered() && !(name in first)) {
      first[name] = ($2 - start) / 1e6
      from_ready[name] = ($2 - ready) / 1e6
    }
    if ($1 >= start) {
      after_n[name]++
      if ($3 != 0) { failed[name]++; if (ms >= 40000) timeouts[name]++ }
      else if (!answered()) empty[name]++
      if (ms > longest[name]) longest[name] = ms
    }
  }
  END {
    printf "steady load: %d samples, median %s ms, p95 %s ms, %d failed, %d without rows\n",
      steady_n, median, p95, steady_failed, steady_empty
    printf "server gone %.1f s; load after its start %.0f s\n", (start - down) / 1e6,
      (end - start) / 1e6
    if (back != "")
      printf "the collector collected again %.0f s after the server started\n", (back - start) / 1e6
    printf "its ready line written %.2f s before \"server start\" returned\n", (start - ready) / 1e6
    printf "%-12s %14s %8s %8s %9s %9s %9s %9s %11s %11s %10s\n", "client", "first_answer_s",
      "ready_s", "-coll_s", "after", "failed", "timeouts", "no_rows", "longest_ms",
      "outage_ms", "stop_ok/bad"
    for (i = 1; i <= k; i++) {
      c = names[i]
      if (c == "probes") continue
      f = (c in first) ? sprintf("%.2f", first[c]) : "never"
      r = (c in first) ? sprintf("%.2f", from_ready[c]) : "never"
      g = (c in first && back != "") ? sprintf("%.1f", first[c] - (back - start) / 1e6) : "-"
      if (!(c in first)) dead++
      else {
        if (!seen_ready++ || from_ready[c] < ready_min) ready_min = from_ready[c]
        if (from_ready[c] > ready_max) ready_max = from_ready[c]
      }
      if (outage_longest[c] > outage_max) outage_max = outage_longest[c]
      printf "%-12s %14s %8s %8s %9d %9d %9d %9d %11.0f %11.0f %5d/%d\n", c, f, r, g, after_n[c],
        failed[c], timeouts[c], empty[c], longest[c], outage_longest[c], during_ok[c],
        during_bad[c]
    }
    if (seen_ready)
      printf "from the ready line to the first rows of each client: %.1f to %.1f s\n", ready_min,
        ready_max
    printf "the longest sample from the stop to the first rows of its client: %.0f ms\n", outage_max
    for (w in asked)
      printf "during the stop: %s asked %d times, slowest %.0f ms, %d failed or 1 s or more\n",
        w, asked[w], slow[w], late[w]
    exit (dead > 0 || late["info"] > 0 || late["tables"] > 0)
  }' "$out"/client-*.log "$out/probes.log" > "$out/summary.txt"
figures=$?
{
  echo "a lone sample after the load: exit $lone_rc in $lone_ms ms"
  echo "request slot: $(grep -o '[^ ]*JMBReqSem[A-Za-z]*.*count [0-9]*/[0-9]*' "$out/jmbipc.txt" |
    sed 's/^.*\(JMBReqSem[A-Za-z]*\).*\(count [0-9]*\/[0-9]*\)$/\1 \2/' | tr '\n' ';')"
  echo "NSH0002E lines: $nsh2; collector starts seen: $restarts"
} >> "$out/summary.txt"
cat "$out/summary.txt"
status=0
[ "$figures" = 0 ] || status=1
[ "$slot" = ok ] || { echo "outage: the request slot is not at its one token" >&2; status=1; }
[ "$nsh2" = 0 ] || { echo "outage: NSH0002E was written" >&2; status=1; }
exit $status
