#!/usr/bin/env bash
# The programs from a tree installed as README says (cmake --install into a prefix), each with
# what it reads beside its bin directory: jstconfg --setup makes an instance by script, its
# installation key written only once all it ships is there; the demo runs on the installed
# programs and control files against a server given to it (the recorded server, which stays in
# the build), and the installed jafq samples it. The instance's name is an address of this
# script's own.
set -euo pipefail
build=$(dirname "$JMB_BIN_DIR")
prefix=$SCRATCH/opt/jmb
install_key='HKLM\Software\Ostrel\Common\CurrentVersion\Primary\Configuration'
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/err "$SCRATCH"/demo.out "$SCRATCH"/tds.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
demo() { # words...; the password on standard input
  BUILD_DIR=$prefix JSV_DEMO_DIR=$SCRATCH/demo timeout 300 \
    bash "$JMB_SOURCE_DIR/scripts/demo.sh" "$@"
}
server=''
cleanup() {
  [ ! -f "$SCRATCH/demo/instance" ] || demo stop > /dev/null 2>&1 || true
  [ -z "$server" ] || kill "$server" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 1' TERM INT

cmake --install "$build" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1 ||
  fail "cmake --install: $(tail -n 5 "$SCRATCH/install.log")"

# The set-up, as installation.md runs it, from the installed bin directory.
export OSTREL_HOME=$SCRATCH/home KEYFILE_DIR=$SCRATCH/keys
"$prefix/bin/jmbkey" create --dir "$KEYFILE_DIR" > /dev/null
printf '%s\n' "click 1002" "set 1004 dbhost1" "set 1005 sa" "set 1006 pw" "click 1" "click 1" \
  > "$SCRATCH/script"
setup() {
  rc=0
  JSVSETX_SCRIPT=$SCRATCH/script timeout 120 "$prefix/bin/jstconfg" --setup mssql \
    > "$SCRATCH/out" 2> "$SCRATCH/err" || rc=$?
}
setup
[ "$rc" = 0 ] || fail "the set-up from the installed tree gave $rc"
etc=$OSTREL_HOME/RUNHUB6_x64
for f in jsvrza.ini jsvcoll.ctl jsvdict.ctl jsvproc.ctl jsvtrac.ctl JSVRZA_DBHOST1.ini; do
  [ -s "$etc/$f" ] || fail "no $f in etc: $(ls "$etc")"
done
[ "$("$prefix/bin/jmbreg" get "$install_key" BinPath)" = "$prefix/bin" ] ||
  fail "the installation key: $("$prefix/bin/jmbreg" list "$install_key" 2>&1)"
[ "$("$prefix/bin/jmbreg" get 'HKLM\SOFTWARE\Ostrel\JSV\610\DBHOST1\Environment' \
  COLL_CTL_HOME)" = "$etc" ] || fail "DBHOST1 was not made"
# A file it ships that is missing fails a first set-up before anything is recorded: no
# installation key points to an etc directory without it.
mkdir -p "$SCRATCH/registry-missing"
mv "$prefix/ctl/jsvrza.ini" "$SCRATCH/jsvrza.ini"
JMB_REGISTRY_ROOT=$SCRATCH/registry-missing OSTREL_HOME=$SCRATCH/home-missing setup
[ "$rc" = 3 ] && grep -q "cannot copy $prefix/bin/../ctl/jsvrza.ini" "$SCRATCH/err" ||
  fail "the set-up without jsvrza.ini gave $rc"
! JMB_REGISTRY_ROOT=$SCRATCH/registry-missing "$prefix/bin/jmbreg" list "$install_key" \
  > /dev/null 2>&1 || fail "a set-up that failed wrote the installation key"
mv "$SCRATCH/jsvrza.ini" "$prefix/ctl/jsvrza.ini"
unset OSTREL_HOME KEYFILE_DIR

# The demo on the installed tree, against the recorded server on an address of this script's
# own; its process stands for SQL Server's, with a ready line after its start.
address="127.$((1 + ($$ >> 16 & 127))).$(($$ >> 8 & 255)).$(($$ & 255))"
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
printf '%s\n' "$password" | "$JMB_BIN_DIR/tds_recorded" \
  --answers "$JMB_SOURCE_DIR/tests/fixtures/tds/prod/sql2022.tds" --address "$address" \
  --port-file "$SCRATCH/tds.port" --journal "$SCRATCH/journal" --max-seconds 600 \
  --password-file - > "$SCRATCH/tds.log" 2>&1 &
server=$!
for _ in $(seq 1200); do [ -s "$SCRATCH/tds.port" ] && break; sleep 0.1; done
[ -s "$SCRATCH/tds.port" ] || fail "tds_recorded on $address did not start"
echo "$server" > "$SCRATCH/server.pid"
printf '%s spid11s     SQL Server is now ready for client connections.\r\n' \
  "$(date '+%Y-%m-%d %H:%M:%S.00')" > "$SCRATCH/errorlog"
rc=0
demo start --server "$address,$(cat "$SCRATCH/tds.port")" --login sa \
  --pid-file "$SCRATCH/server.pid" --errorlog "$SCRATCH/errorlog" \
  --odbc-extra 'TDS_Version=7.4;Encryption=off' <<< "$password" > "$SCRATCH/demo.out" 2>&1 ||
  rc=$?
[ "$rc" = 0 ] || fail "the demo on the installed tree gave $rc"
grep -q "^demo: collector and agent of $address run" "$SCRATCH/demo.out" ||
  fail "the demo did not say that it runs"
out=$(. "$SCRATCH/demo/env" && "$prefix/bin/jafq" sample JSVDBD --format csv 2>&1) ||
  fail "jafq: $out"
case $out in *,master,*) ;; *) fail "no database master in the sample: $out" ;; esac
out=$(demo stop 2>&1) || fail "the demo's stop: $out"
[ "$out" = "demo: stopped" ] || fail "the demo's stop said: $out"
echo ok
