#!/usr/bin/env bash
# README's demo against a given server, its start pasted into an interactive shell at a terminal
# without bracketed paste together with the line after it, and the password typed where the
# start asks for it: the lines pasted behind the start are dropped and said, never taken for
# the password; the password typed is the one stored (the server takes its logon) and never runs
# as a command of the shell, shown or kept in its history. The server is tds_recorded on a
# loopback address of this script's own, standing for one of another host.
set -euo pipefail
. "$JMB_SOURCE_DIR/tests/fixtures/pasting_shell.sh"
build=$(dirname "$JMB_BIN_DIR")
pid=$$
address="127.$((1 + (pid >> 16 & 127))).$((pid >> 8 & 255)).$((pid & 255))"
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
demo=$SCRATCH/demo out=$SCRATCH/shell.out history=$SCRATCH/shell.history
server=''
demo_script() {
  BUILD_DIR=$build JSV_DEMO_DIR=$demo bash "$JMB_SOURCE_DIR/scripts/demo.sh" "$@"
}
cleanup() {
  [ -z "${pasting:-}" ] || $pasting kill-server 2> /dev/null || true
  demo_script stop > /dev/null 2>&1 || true
  [ -z "$server" ] || kill "$server" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 1' TERM INT
fail() {
  echo "FAIL: $*" >&2
  for f in "$out" "$demo/collector.log" "$SCRATCH/tds.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -c 3000 "$f" >&2; }
  done
  exit 1
}

printf '%s\n' "$password" | "$JMB_BIN_DIR/tds_recorded" \
  --answers "$JMB_SOURCE_DIR/tests/fixtures/tds/prod/sql2022.tds" --address "$address" \
  --port-file "$SCRATCH/tds.port" --journal "$SCRATCH/journal" --max-seconds 600 \
  --password-file - > "$SCRATCH/tds.log" 2>&1 &
server=$!
pasting_wait 120 test -s "$SCRATCH/tds.port" || fail "tds_recorded on $address did not start"
echo "$server" > "$SCRATCH/server.pid"
printf '%s spid11s     SQL Server is now ready for client connections.\r\n' \
  "$(date '+%Y-%m-%d %H:%M:%S.00')" > "$SCRATCH/errorlog"

# The start and the line after it in one paste; the password typed at the start's prompt.
{
  # The recorded server speaks no TLS: the driver is told not to ask for it.
  printf 'BUILD_DIR=%q JSV_DEMO_DIR=%q bash %q start --server %s,%s --login sa --errorlog %q --pid-file %q --odbc-extra %q\n' \
    "$build" "$demo" "$JMB_SOURCE_DIR/scripts/demo.sh" "$address" "$(cat "$SCRATCH/tds.port")" \
    "$SCRATCH/errorlog" "$SCRATCH/server.pid" 'TDS_Version=7.4;Encryption=off'
  echo 'echo "the line after the start ran"'
} > "$SCRATCH/paste"
status=0
cd "$SCRATCH"
pasting_start "$out" "$history" && pasting_paste "$SCRATCH/paste" &&
  pasting_type_at "Password for sa: " 1 "$password" || status=1
# The start's end, which gives the shell's prompt back: it runs, or it says why not.
pasting_wait 300 pasting_shown "$pasting_prompt" 2 || status=1
pasting_end "$status" || fail "the pasted start"

! grep -qF -- "$password" "$out" "$history" || fail "the password was shown or kept by the shell"
! grep -q "^the line after the start ran" "$out" || fail "the line pasted after the start ran"
grep -F "demo: dropped, not run: the lines pasted after the start" "$out" | grep -qvF 'echo "' ||
  fail "the lines pasted after the start were not said dropped"
grep -q "^demo: collector and agent of $address run" "$out" || fail "the demo did not start"
grep -q '"user":"sa"' "$SCRATCH/journal" || fail "the collector never logged in"
echo "ok: the pasted start asked for the password alone"
