#!/usr/bin/env bash
# docs/installation.md's walk-through from nothing, on a tree installed with cmake --install and
# with this machine's ODBC configuration (its odbcinst.ini and freetds.conf, as README's set-up
# leaves them): the key file, the set-up with the dialog by script for a new server described by
# name, login and password alone (no port), the service entry OTHERHOSTS for a server on another
# host, then the collector and the agent in the foreground (-console -hkey) and as services
# (-Hkey), each sampled with jafq, each through a lost link after which the collector restarts
# and collects again. A service
# collector whose restart command cannot be started ends with a failure status for its
# supervisor, said in one line. The server is tds_recorded on port 1433, the server's default,
# of a loopback address of this script's own, which is also the server's name in the dialog;
# it drops the link where the test plants it.
set -euo pipefail
build=$(dirname "$JMB_BIN_DIR")
prefix=$SCRATCH/opt/jmb
bin=$prefix/bin
pid=$$
address="127.$((128 + (pid >> 16 & 127))).$((pid >> 8 & 255)).$((pid & 255))"
instance=$address
key="JSV\\610\\$instance"
environment="HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$instance\\Environment"
export OSTREL_HOME=$SCRATCH/home KEYFILE_DIR=$SCRATCH/keys
etc=$OSTREL_HOME/RUNHUB6_x64
logs=$etc/logs
server=''
children=()
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/*.out "$SCRATCH"/err "$SCRATCH"/tds.log "$logs"/*_col.ou? "$logs"/*_agt.out; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}
cleanup() {
  local f p
  for p in "${children[@]}"; do kill -KILL "$p" 2> /dev/null || true; done
  for f in "$JMB_RUN_DIR"/svc/JSVAGENT*.pid "$JMB_RUN_DIR"/svc/JSVCOLL*.pid; do
    p=$(head -n 1 "$f" 2> /dev/null || true)
    [ -n "$p" ] && kill -KILL "$p" 2> /dev/null || true
  done
  [ -z "$server" ] || kill "$server" 2> /dev/null || true
  "$JMB_BIN_DIR/jmbipc" remove "$(printf 'JSV_%s' "$instance")" --force > /dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# README's set-up registers the driver name the instance uses for FreeTDS, once, and keeps a
# driver that has the name already; this machine was set up so.
odbc=$SCRATCH/odbc
mkdir -p "$odbc"
for _ in 1 2; do
  ODBCSYSINI=$odbc bash "$JMB_SOURCE_DIR/scripts/register_driver.sh" || fail "register_driver.sh"
done
[ "$(grep -c '^\[SQL Server\]' "$odbc/odbcinst.ini")" = 1 ] &&
  grep -qx 'Driver=.*/libtdsodbc\.so' "$odbc/odbcinst.ini" || fail "$(cat "$odbc/odbcinst.ini")"
mkdir -p "$SCRATCH/own"
: > "$SCRATCH/own/libown.so"
printf '[SQL Server]\nDriver=%s\n' "$SCRATCH/own/libown.so" > "$odbc/odbcinst.ini"
cp "$odbc/odbcinst.ini" "$SCRATCH/own.odbcinst.ini"
ODBCSYSINI=$odbc bash "$JMB_SOURCE_DIR/scripts/register_driver.sh" || fail "register_driver.sh"
cmp -s "$odbc/odbcinst.ini" "$SCRATCH/own.odbcinst.ini" ||
  fail "a driver of the name was not kept: $(cat "$odbc/odbcinst.ini")"
# One whose library is not there (a driver package removed since) is kept too, but the set-up
# does not end as if the name could be used: it says which file names which library.
printf '[SQL Server]\nDriver=%s\n' "$SCRATCH/gone/libgone.so" > "$odbc/odbcinst.ini"
cp "$odbc/odbcinst.ini" "$SCRATCH/own.odbcinst.ini"
rc=0
ODBCSYSINI=$odbc bash "$JMB_SOURCE_DIR/scripts/register_driver.sh" 2> "$SCRATCH/err" || rc=$?
[ "$rc" != 0 ] && grep -qF "$odbc/odbcinst.ini" "$SCRATCH/err" &&
  grep -qF "$SCRATCH/gone/libgone.so" "$SCRATCH/err" ||
  fail "a driver 'SQL Server' without its library gave $rc: $(cat "$SCRATCH/err")"
cmp -s "$odbc/odbcinst.ini" "$SCRATCH/own.odbcinst.ini" ||
  fail "a driver of the name was not kept: $(cat "$odbc/odbcinst.ini")"
odbcinst -q -d -n 'SQL Server' > /dev/null 2>&1 ||
  fail "this machine's ODBC configuration has no driver 'SQL Server': README's set-up" \
    "(scripts/deps.sh) registers it"

cmake --install "$build" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1 ||
  fail "cmake --install: $(tail -n 5 "$SCRATCH/install.log")"

# The recorded server on the default port of its address, with a fault file for lost links.
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
echo "start none" > "$SCRATCH/fault"
printf '%s\n' "$password" | "$JMB_BIN_DIR/tds_recorded" \
  --answers "$JMB_SOURCE_DIR/tests/fixtures/tds/prod/sql2022.tds" --address "$address" \
  --port 1433 --port-file "$SCRATCH/tds.port" --journal "$SCRATCH/journal" --max-seconds 900 \
  --fail-file "$SCRATCH/fault" --password-file - > "$SCRATCH/tds.log" 2>&1 &
server=$!
for _ in $(seq 600); do [ -s "$SCRATCH/tds.port" ] && break; sleep 0.1; done
[ -s "$SCRATCH/tds.port" ] || fail "tds_recorded on $address:1433 did not start"

# "Configure an instance", as the page runs it: the key file, then the set-up with the dialog
# by script (the page's script, the server named by its address).
"$bin/jmbkey" create --dir "$KEYFILE_DIR" > /dev/null
printf '%s\n' "click 1002" "set 1004 $address" "set 1005 sa" "set 1006 $password" "click 1" \
  "click 1" > "$SCRATCH/script"
rc=0
JSVSETX_SCRIPT=$SCRATCH/script timeout 120 "$bin/jstconfg" --setup mssql > "$SCRATCH/setup.out" \
  2> "$SCRATCH/err" || rc=$?
[ "$rc" = 0 ] || fail "the set-up gave $rc"
number=$("$bin/jmbreg" get "$environment" COLL_SERVICENUMBER) || fail "no key of $instance"

# The service entry of a server on another host, as the page gives it (the pid file in this
# test's directory). The recorded server speaks no TLS: its instance asks for none, where the
# shipped settings require it of a real server.
echo 1 > "$SCRATCH/init.pid"
"$bin/jmbreg" set 'HKLM\SYSTEM\CurrentControlSet\Services\OTHERHOSTS' PidFile REG_SZ \
  "$SCRATCH/init.pid"
"$bin/jmbreg" set "$environment" JSV_SERVER_SERVICE REG_SZ OTHERHOSTS
"$bin/jmbreg" set "$environment" JSV_ODBC_EXTRA REG_SZ 'TDS_Version=7.4;Encryption=off'

# The collector's message files: each start of a collector moves the last one's to a backup,
# and the test keeps as many backups as it starts collectors.
"$bin/jmbreg" set "$environment" COLL_NUMOUTBAK REG_SZ 9
count() { # text: how many lines of the message files hold it
  cat "$logs"/*_SV_"$instance"_col.ou? 2> /dev/null | grep -cF -- "$1" || true
}
# Waits until the message file holds the text at least N times.
wait_for() { # text, n, seconds
  local began=$SECONDS
  while [ $((SECONDS - began)) -lt "$3" ]; do
    [ "$(count "$1")" -ge "$2" ] && return 0
    sleep 0.5
  done
  return 1
}
# A sample of the databases with the recorded server's rows, asked until they come.
sample_rows() { # what
  local began=$SECONDS out=''
  while [ $((SECONDS - began)) -lt 240 ]; do
    out=$(cd "$SCRATCH" && COLL_SERVERID=$instance timeout 90 "$bin/jafq" sample JSVDBD \
      --format csv 2>&1) || true
    case $out in *,master,*) return 0 ;; esac
    sleep 1
  done
  fail "$1: no rows of the recorded server: $out"
}
# A lost link: the server drops the link in the answer to the next statement (a fault planted
# as the server takes a connection of its own), as a server that ends or a network that cuts
# the session; samples of a table of one statement of the collector's own connection (the
# statistics' detail) meet it, and the collector restarts, waits for the server and collects.
plants=0
lose_link() { # what
  local began=$SECONDS
  until [ "$(count "Restarting collector")" -gt "$restarts" ]; do
    [ $((SECONDS - began)) -lt 240 ] || fail "$1: no restart after the lost link"
    plants=$((plants + 1))
    echo "cut$plants 1:drop:0" > "$SCRATCH/fault.new"
    mv "$SCRATCH/fault.new" "$SCRATCH/fault"
    (exec 3<> "/dev/tcp/$address/1433") 2> /dev/null || fail "the recorded server took no connection"
    sleep 0.5
    for _ in 1 2; do
      (cd "$SCRATCH" && COLL_SERVERID=$instance timeout 90 "$bin/jafq" sample JSVSTATD \
        > /dev/null 2>&1) || true
    done
  done
  restarts=$(count "Restarting collector")
}
started() { # program, arguments...: in the background, a child of this script
  local program=$1
  shift
  (cd "$logs" && exec "$bin/$program" "$@" < /dev/null >> "$SCRATCH/$program.$mode.out" 2>&1) &
  children+=($!)
}
# Whether the process lives (one that ended and is not yet reaped does not).
lives() { # pid
  local state
  state=$(sed -n 's/^.*) \([A-Za-z]\).*$/\1/p' "/proc/$1/stat" 2> /dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
ends() { # pid, seconds: waits for the end of a child; its status in $status
  local began=$SECONDS
  while lives "$1"; do
    [ $((SECONDS - began)) -lt "$2" ] || fail "process $1 did not end"
    sleep 0.2
  done
  status=0
  wait "$1" || status=$?
}
restarts=0

# In the foreground, as the page starts them; the lost link restarts the collector in place.
mode=console
started jsvcoll -console -hkey "$key"
collector=$!
started jsvagent -console -hkey "$key"
agent=$!
wait_for "Start collecting." 1 240 || fail "the console collector did not collect"
(cd "$SCRATCH" && COLL_SERVERID=$instance timeout 60 "$bin/jafq" info > "$SCRATCH/info.out" 2>&1) ||
  fail "jafq info: $(cat "$SCRATCH/info.out")"
grep -qF "$instance:" "$SCRATCH/info.out" || fail "jafq info: $(cat "$SCRATCH/info.out")"
sample_rows "console"
lose_link "console"
wait_for "Start collecting." 2 240 || fail "the console collector did not collect again"
sample_rows "console, after the lost link"
kill -TERM "$agent" "$collector"
ends "$agent" 60
ends "$collector" 90

# As services (-Hkey): the restart after a lost link goes through the restart command, which
# starts the next collector of the service once this one has ended.
mode=service
started jsvcoll -Hkey "$key"
collector=$!
started jsvagent -Hkey "$key"
agent=$!
wait_for "Start collecting." 3 240 || fail "the service collector did not collect"
sample_rows "service"
lose_link "service"
ends "$collector" 120
[ "$status" = 0 ] || fail "the service collector restarting ended with $status"
wait_for "Start collecting." 4 240 || fail "no service collector collected after the restart"
sample_rows "service, after the lost link"
next=$(head -n 1 "$JMB_RUN_DIR/svc/JSVCOLL$number.pid" 2> /dev/null || true)
[ -n "$next" ] && [ "$next" != "$collector" ] && lives "$next" ||
  fail "the service runs no collector after the restart: '$next'"

# A restart command that cannot be started (a DBA's own in etc, not executable): the
# collector says so in one line and ends with a failure status, for its supervisor to start
# it again.
kill -TERM "$next"
for _ in $(seq 300); do lives "$next" || break; sleep 0.2; done
! lives "$next" || fail "the restarted collector did not stop"
printf '#!/bin/sh\nexit 0\n' > "$etc/jsvresat.cmd"
chmod 0644 "$etc/jsvresat.cmd"
started jsvcoll -Hkey "$key"
collector=$!
wait_for "Start collecting." 5 240 || fail "the service collector did not collect again"
lose_link "restart command not executable"
ends "$collector" 120
[ "$status" != 0 ] || fail "a collector whose restart command was not started ended with 0"
[ "$(count "Restart command $etc/jsvresat.cmd not started: Permission denied")" = 1 ] ||
  fail "the restart command's failure was not said once"
kill -TERM "$agent"
ends "$agent" 60
echo ok
