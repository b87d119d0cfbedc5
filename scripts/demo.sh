#!/usr/bin/env bash
# A demo instance on this machine, after scripts/build.sh: the agent in the foreground mode
# ("-console") with its settings in a private settings store, fed by the test collector
# (exchange_peer) with the fixed rows of tests/fixtures/demo/. Nothing outside the demo
# directory is touched.
#   scripts/demo.sh [start]   starts it (again) and tells how to ask it
#   scripts/demo.sh stop      ends it
# BUILD_DIR (default build/) names the build; JSV_DEMO_DIR (default BUILD_DIR/demo) the demo's
# directory: settings store, run directory, message files and the programs' output.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bin=$build/bin
demo=${JSV_DEMO_DIR:-$build/demo}
instance=DEMO1
key="JSV\\610\\$instance"

export JMB_REGISTRY_ROOT=$demo/registry JMB_RUN_DIR=$demo/run

stop_one() { # name
  local pidfile=$demo/$1.pid pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$pidfile"
}

stop() {
  # The agent first; then the collector is asked to end as the exchange's last user, which
  # removes its objects.
  stop_one agent
  if [ -f "$demo/collector.pid" ] && kill -0 "$(cat "$demo/collector.pid")" 2>/dev/null; then
    COLL_VERSION=jsv COLL_SERVERID=$instance WAIT_TIMEOUT=5 \
      timeout 10 "$bin/exchange_peer" agent SHUTDOWN > /dev/null 2>&1 || true
  fi
  stop_one collector
}

start() {
  for p in jsvagent exchange_peer jmbreg jafq; do
    [ -x "$bin/$p" ] || { echo "demo: $bin/$p is missing; build first: bash scripts/build.sh" >&2; exit 1; }
  done
  stop
  mkdir -p "$demo/registry" "$demo/run" "$demo/out"
  chmod 0750 "$demo/run"
  # The error-log table keeps its state file here; the agent does not make the directory.
  install -d -m 0700 "$demo/tmp/jsv/$instance"
  cat > "$demo/instance.reg" <<REG
; The demo instance's settings, read by the agent through -hkey.
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\Environment]
"COLL_VERSION"=REG_SZ:"jsv"
"COLL_HOME"=REG_SZ:"$demo"
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\$instance\\Environment]
"COLL_SERVERID"=REG_SZ:"$instance"
"COLL_OUT"=REG_SZ:"$demo/out"
"WAIT_TIMEOUT"=REG_SZ:"15"
REG
  "$bin/jmbreg" import "$demo/instance.reg"
  printf 'export JMB_RUN_DIR=%q COLL_SERVERID=%q\n' "$JMB_RUN_DIR" "$instance" > "$demo/env"

  echo "demo: the rows come from the test collector's fixture files in tests/fixtures/demo/ (no SQL Server)"
  # Each in a session of its own, so that the terminal's hang-up does not end it; the shell
  # that writes the pid file becomes the program.
  cd "$demo"
  COLL_VERSION=jsv COLL_SERVERID=$instance setsid bash -c 'echo $$ > collector.pid; exec "$@"' \
    collector "$bin/exchange_peer" collector --scenario "$top/tests/fixtures/demo/scenario" \
    --idle-exit 31536000 > collector.log 2>&1 < /dev/null &
  setsid bash -c 'echo $$ > agent.pid; exec "$@"' agent "$bin/jsvagent" -console -hkey "$key" \
    > agent.log 2>&1 < /dev/null &
  cd - > /dev/null
  for _ in $(seq 300); do
    if COLL_SERVERID=$instance "$bin/jafq" tables > /dev/null 2>&1; then
      echo "demo: agent $instance answers (pid $(cat "$demo/agent.pid")); ask it with"
      echo "  . $demo/env"
      echo "  $bin/jafq tables"
      echo "  $bin/jafq sample JSVDBD"
      echo "demo: end it with: bash scripts/demo.sh stop"
      return 0
    fi
    [ -f "$demo/agent.pid" ] && ! kill -0 "$(cat "$demo/agent.pid")" 2>/dev/null && break
    sleep 0.1
  done
  echo "demo: the agent did not come up; its output:" >&2
  cat "$demo/agent.log" >&2
  stop
  exit 1
}

case ${1:-start} in
  start) start ;;
  stop) stop; echo "demo: stopped" ;;
  *) echo "usage: scripts/demo.sh [start|stop]" >&2; exit 1 ;;
esac
