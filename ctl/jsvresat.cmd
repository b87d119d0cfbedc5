#!/bin/sh
# jsvresat.cmd SERVERID HOME
#
# Restarts the collector service of an instance. The collector runs it, without a shell and
# with its own environment, when its connection to SQL Server was lost, and then ends; the
# service starts afresh with every cursor, connection and control file new.
#
# The service is JSVCOLL<COLL_SERVICENUMBER>. A collector that is the main process of a systemd
# unit does not run this script: it ends with a failure, and its unit starts it again. Under
# systemd its unit is restarted (queued, as this script runs inside the unit being restarted)
# when the script is run by hand, or by a collector inside the unit that is not its main
# process: the installed template's instance jsvcoll@<SERVERID>.service, else a unit of its
# own, jsvcoll<n>.service, whichever runs the collector that started the script. Otherwise the
# script waits until the collector it replaces has ended (the one that started it, named by
# COLL_RESTARTED_FROM, and the one the service's pid file names) and starts the collector as
# the service host runs it: "jsvcoll -hkey JSV\610\<SERVERID>" from the bin directory
# (COLL_BINPATH, else the bin/ beside this script's directory, where the programs are
# installed beside ctl/), in the home directory, detached. It writes where the old one wrote
# (its output file, say), as the script has the old one's standard output and error. Should
# the old one still hold its locks, the new one waits too.
set -u

if [ $# -ne 2 ] || [ -z "$1" ]; then
  echo "usage: $0 SERVERID HOME" >&2
  exit 2
fi
server=$1
home=$2
number=${COLL_SERVICENUMBER:-0}
case $number in
  ''|*[!0-9]*) number=0 ;;
esac

# Whether this script runs in the unit, as it does when the unit's collector started it: the
# unit's control group is this process's own (each hierarchy's path after the second colon).
in_unit() { # unit
  group=$(systemctl show -p ControlGroup --value "$1" 2>/dev/null)
  [ -n "$group" ] && cut -d: -f3- "/proc/$$/cgroup" 2>/dev/null | grep -qxF "$group"
}

# The unit counts only when it runs the collector that started the script, or when the script
# was run by hand: the template has an instance of every name, so a unit is found also for a
# collector run without systemd on a machine where the template is installed.
if command -v systemctl >/dev/null 2>&1; then
  for unit in "jsvcoll@${server}.service" "jsvcoll${number}.service"; do
    systemctl cat "$unit" >/dev/null 2>&1 || continue
    if [ -z "${COLL_RESTARTED_FROM:-}" ] || in_unit "$unit"; then
      exec systemctl --no-block restart "$unit"
    fi
  done
fi

bin=${COLL_BINPATH:-$(dirname "$0")/../bin}
pidfile="${JMB_RUN_DIR:-/run/jmb}/svc/JSVCOLL${number}.pid"

# Whether the process of that pid lives. One that has ended but is not yet reaped (a zombie)
# holds no lock any more: it counts as ended.
lives() {
  case $1 in
    ''|*[!0-9]*) return 1 ;;
  esac
  state=$(sed -n 's/^.*) \([A-Za-z]\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The collectors this one replaces: the one that started the script and the service's.
old=${COLL_RESTARTED_FROM:-}
recorded=$(head -n 1 "$pidfile" 2>/dev/null)
# They end within seconds; the wait is bounded by a minute.
tries=0
while lives "$old" || lives "$recorded"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 120 ]; then
    echo "$0: JSVCOLL${number} did not stop" >&2
    exit 1
  fi
  sleep 0.5
done

cd "$home" 2>/dev/null || cd /
exec setsid "$bin/jsvcoll" -hkey "JSV\\610\\${server}" </dev/null
