#!/usr/bin/env bash
# The commands of the page's "Run it as a service", run in order as they stand: the installation
# into a temporary prefix, the state directory and key file, the instance's settings from the
# installed template, a server on another host, the pair started as the units run it (without
# systemd), a sample, the stop. The server is tds_recorded on an address of this script's own,
# taken for a server of another host; the account is the current user. The two blocks that need
# root and systemd (the account, the units) are not run: the installed units are checked to run
# what was run here. Nothing may be left running after the stop: no process, no exchange object
# in use, no socket.
set -euo pipefail
page=$JMB_SOURCE_DIR/docs/production.md
build=$(dirname "$JMB_BIN_DIR")
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/state/logs/* "$SCRATCH"/tds.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# The section's indented blocks, a file each, in order.
blocks=$SCRATCH/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^## / { inside = $0 == "## Run it as a service"; next }
  !inside { next }
  /^    / { if (!open) { n++; open = 1 } print substr($0, 5) > sprintf("%s/%02d", dir, n); next }
  /^$/ { next }
  { open = 0 }
' "$page"
count=$(find "$blocks" -type f | wc -l)
[ "$count" -ge 8 ] || fail "the section has $count command blocks"

# The instance: a loopback address of this process's own is its server and its name.
pid=$$
export PREFIX=$SCRATCH/opt/jmb STATE=$SCRATCH/state RUN=$SCRATCH/run/jmb RUN_AS=$(id -un)
export INSTANCE=127.$((1 + (pid >> 16 & 127))).$((pid >> 8 & 255)).$((pid & 255))
export NUMBER=1 LOGIN=sa DBVERSION=16.0 ERRORLOG=$SCRATCH/errorlog
export ODBC_EXTRA='TDS_Version=7.4;Encryption=off'
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
printf '%s\n' "$password" | "$JMB_BIN_DIR/tds_recorded" \
  --answers "$JMB_SOURCE_DIR/tests/fixtures/tds/prod/sql2022.tds" --address "$INSTANCE" \
  --port-file "$SCRATCH/tds.port" --journal "$SCRATCH/journal" --max-seconds 600 \
  --password-file - > "$SCRATCH/tds.log" 2>&1 &
server=$!
prefix_upper=$(printf 'JSV_%s' "$INSTANCE" | tr '[:lower:]' '[:upper:]')
cleanup() {
  local f p
  for f in "$RUN/svc/JSVAGENT$NUMBER.pid" "$RUN/svc/JSVCOLL$NUMBER.pid"; do
    p=$(head -n 1 "$f" 2> /dev/null || true)
    [ -n "$p" ] && kill -KILL "$p" 2> /dev/null || true
  done
  kill "$server" 2> /dev/null || true
  "$JMB_BIN_DIR/jmbipc" remove "$prefix_upper" --force > /dev/null 2>&1 || true
  [ -n "${JMB_KEEP_SCRATCH:-}" ] || rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
for _ in $(seq 300); do [ -s "$SCRATCH/tds.port" ] && break; sleep 0.1; done
[ -s "$SCRATCH/tds.port" ] || fail "tds_recorded did not start"
export PORT
PORT=$(cat "$SCRATCH/tds.port")
# The server's error log as a copy here would hold it; its ready line is this start's.
printf '%s spid11s     SQL Server is now ready for client connections.\r\n' \
  "$(date '+%Y-%m-%d %H:%M:%S.00')" > "$ERRORLOG"

# The driver: each block a function, run in order from the top of a tree whose build is this
# one. Not being root, the account's runuser is the current user's plain run.
mkdir -p "$SCRATCH/top"
ln -s "$build" "$SCRATCH/top/build"
driver=$SCRATCH/driver.sh
{
  echo 'set -euo pipefail'
  [ "$(id -u)" = 0 ] ||
    echo 'runuser() { [ "$1 $2 $3" = "-u $(id -un) --" ] || return 1; shift 3; "$@"; }'
  skipped=0
  for f in "$blocks"/*; do
    n=${f##*/}
    if grep -q -e '^useradd ' -e '^systemctl ' "$f"; then
      skipped=$((skipped + 1))
      continue
    fi
    printf 'block_%s() {\n%s\n}\n' "$n" "$(cat "$f")"
    if grep -q 'read -r -s' "$f"; then
      printf 'block_%s <<< %q\n' "$n" "$password"
    elif grep -q 'jafq" sample' "$f"; then
      # Run until the collector has connected and the rows of the recorded server come.
      printf 'began=$SECONDS; while [ $((SECONDS - began)) -lt 180 ]; do out=$(block_%s 2>&1) || true\n' "$n"
      printf '  case $out in *master*) break ;; esac; sleep 1; done\n'
      printf 'printf "%%s\\n" "$out" > %q\n' "$SCRATCH/sample.out"
    else
      printf 'block_%s\n' "$n"
    fi
  done
  [ "$skipped" = 2 ] || echo "echo 'the blocks of root and systemd are not two but $skipped' >&2; exit 1"
} > "$driver"
(cd "$SCRATCH/top" && bash "$driver") || fail "a block of the section failed"

# The sample: the recorded server's databases in a table.
grep -q master "$SCRATCH/sample.out" || fail "no databases in the sample: $(cat "$SCRATCH/sample.out")"
head -n 1 "$SCRATCH/sample.out" | grep -q dbname || fail "not a table: $(head -n 3 "$SCRATCH/sample.out")"
# The pair ran from the installation, its library found in lib/ beside bin/.
[ -f "$PREFIX/lib/libjsvsqld.so" ] && [ ! -e "$PREFIX/bin/libjsvsqld.so" ] ||
  fail "the request library is not in lib/ alone"
grep -q '"user":"sa"' "$SCRATCH/journal" || fail "the collector never logged in"
# The password lives only encrypted.
if grep -rqF "$password" "$STATE" "$PREFIX/bin/JSVENV"; then fail "the password in the clear"; fi

# Every installed program answers --help and -h with its usage, starting nothing (no file in
# its directory); the exits and the counter reader whose usage text ends them with 1 end so.
declare -A help_status=([jsvfgrp]=1 [jsvserv]=1 [jsvsrvc]=1 [sv_xa]=1 [ntregcmd]=1)
mkdir "$SCRATCH/help"
for program in "$PREFIX"/bin/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=${program##*/}
  for word in --help -h; do
    status=0
    out=$(cd "$SCRATCH/help" && timeout 30 "$program" "$word" 2>&1 < /dev/null) || status=$?
    [ "$status" = "${help_status[$name]:-0}" ] || fail "$name $word: exit $status: ${out:0:300}"
    # sv_xa reads "-h" as a switch of its own, which it refuses.
    case $out in
      *[Uu]sage* | *Options:* | *"help text"* | "Unknown switch: -h.") ;;
      *) fail "$name $word: no usage: ${out:0:300}" ;;
    esac
  done
done
[ -z "$(ls -A "$SCRATCH/help")" ] || fail "--help left files: $(ls -A "$SCRATCH/help")"

# The units run what ran here: the installed programs, with the key of the unit's instance.
units=$PREFIX/lib/systemd/system
grep -qxF "ExecStart=\"$PREFIX/bin/jsvcoll\" -hkey \"JSV\\\\610\\\\%i\"" "$units/jsvcoll@.service" ||
  fail "jsvcoll@.service: $(grep ExecStart "$units/jsvcoll@.service")"
grep -qxF "ExecStart=\"$PREFIX/bin/jsvagent\" -Hkey \"JSV\\\\610\\\\%i\"" "$units/jsvagent@.service" ||
  fail "jsvagent@.service: $(grep ExecStart "$units/jsvagent@.service")"
# A prefix with a blank in it: systemd splits ExecStart at blanks outside quotes, so the
# program it runs is the first word taken so.
spaced="$SCRATCH/opt two/jmb"
cmake --install "$build" --prefix "$spaced" > /dev/null || fail "install into \"$spaced\""
for unit in jsvcoll@.service jsvagent@.service; do
  line=$(sed -n 's/^ExecStart=//p' "$spaced/lib/systemd/system/$unit")
  case $line in
    \"*) program=${line#\"} program=${program%%\"*} ;;
    *) program=${line%%[[:blank:]]*} ;;
  esac
  [ -f "$program" ] && [ -x "$program" ] || fail "$unit in \"$spaced\" runs \"$program\": ExecStart=$line"
done
for unit in jsvcoll@.service jsvagent@.service; do
  grep -qxF 'Environment=JMB_REGISTRY_ROOT=/var/lib/jmb JMB_RUN_DIR=/run/jmb' "$units/$unit" ||
    fail "$unit: another state or run directory than the page's"
  grep -qxF 'Environment=LANG=C.UTF-8' "$units/$unit" || fail "$unit: no UTF-8 locale"
done

# The stop ended both, and they took their exchange objects and socket with them.
for _ in $(seq 300); do
  pgrep -f "$PREFIX/bin/jsv" > /dev/null || break
  sleep 0.1
done
if pgrep -f "$PREFIX/bin/jsv" > /dev/null; then fail "still running: $(pgrep -af "$PREFIX/bin/jsv")"; fi
# The last of them to leave took the exchange's objects with it: nothing is left, and nothing
# is removed here before the look.
left=$(find /dev/shm -maxdepth 1 -name "$prefix_upper*" | head -n 3)
[ -z "$left" ] || fail "exchange objects left: $left"
grep -q "Collector ended" "$STATE"/logs/*_col.out || fail "the collector did not end in order"
[ ! -e "$RUN/jaf-$INSTANCE/agent.sock" ] || fail "the agent's socket is left"
echo "ok: installed, run as the units run it, sampled and stopped"
