#!/usr/bin/env bash
# A demo instance on this machine, after scripts/build.sh: the collector (jsvcoll, as the
# service JSVCOLL0 in the foreground, so that the agent's server tables see it run) on the
# production control files and the agent (jsvagent -console), with their settings in a
# private settings store. By default they talk to recorded answers:
# tds_recorded serving tests/fixtures/tds/prod/sql2022.tds on 127.0.0.1 (no SQL Server), its
# login a random password that only the demo's key file can read back. Nothing outside the
# demo directory is touched.
#   scripts/demo.sh [start [--address A]]
#                                      starts it (again) on recorded answers; it says "run"
#                                      only once the collector's first connection to the
#                                      server succeeded, else it shows why, stops what it
#                                      started and ends with 1. --address: the loopback
#                                      address the answers are served on (default 127.0.0.1)
#   scripts/demo.sh start --server HOST[,PORT] --login NAME [--errorlog FILE] [--pid-file FILE]
#                         [--dbversion V] [--odbc-extra TEXT]
#                                      starts it on a SQL Server instead; the password is read
#                                      from standard input. The collector waits for SQL
#                                      Server's process on this machine: a server on another
#                                      host, or one here while no sqlservr process runs, needs
#                                      --pid-file, naming a process here to wait for
#                                      --odbc-extra: FreeTDS's settings, by default
#                                      TDS_Version=7.4;Encryption=require (TLS or nothing)
#   scripts/demo.sh stop               ends it (its collector too when it restarted itself)
#                                      and removes its exchange objects and socket; it says
#                                      "stopped" only then, else it names what runs and ends 1
#   scripts/demo.sh server stop|start  on recorded answers: ends the recorded server alone (its
#                                      connections close, as a stopped SQL Server's do), or
#                                      starts it again on the address and port of the last
#                                      start with the same login, the error log started afresh
#                                      (the old one moved to errorlog.1) with a new ready line.
#                                      The password for that is held by a small process of the
#                                      demo's in its memory only, handed over through a pipe
# The instance is named after its server ("localhost" on recorded answers, or the address given
# with --address). Its exchange objects lie in its run directory, so that demos of one name in
# two directories stand side by side.
# BUILD_DIR (default build/) names the build, or the prefix of a tree cmake --install made (a
# given server only: the recorded server stays in the build); JSV_DEMO_DIR (default BUILD_DIR/demo) the demo's
# directory, which holds all its state: settings store, key file, run directory, the programs'
# output and, on recorded answers, the server's journal.
set -euo pipefail
umask 077
top=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: the programs run in the demo's home, and the lines it prints work from anywhere.
build=$(realpath -m "${BUILD_DIR:-$top/build}")
bin=$build/bin
demo=$(realpath -m "${JSV_DEMO_DIR:-$build/demo}")
answers=$top/tests/fixtures/tds/prod/sql2022.tds
services='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services'

export JMB_REGISTRY_ROOT=$demo/registry JMB_RUN_DIR=$demo/run

say() { echo "demo: $*"; }
fail() { echo "demo: $*" >&2; exit 1; }

# This script as a command for a later shell: the settings that are not the defaults in front,
# so that it reaches this demo and no other, from any directory.
this_demo() {
  local words=''
  [ "$build" = "$top/build" ] || words="BUILD_DIR=$(printf '%q' "$build") "
  [ "$demo" = "$build/demo" ] || words="${words}JSV_DEMO_DIR=$(printf '%q' "$demo") "
  # With settings of its own the demo is most likely run from elsewhere: the script by its path.
  if [ -n "$words" ]; then printf '%sbash %q' "$words" "$top/scripts/${0##*/}"
  else printf 'bash %q' "$0"; fi
}

# Whether the server lies on this machine: an address it resolves to is a loopback one or one
# of this machine's own. Ends 0 if so, 1 if not, 2 when the name resolves to no address.
on_this_machine() { # host
  local address addresses own
  addresses=$(getent ahosts "$1" 2> /dev/null | awk '{ print $1 }' | sort -u)
  [ -n "$addresses" ] || return 2
  own=" $(hostname -I 2> /dev/null || true) "
  for address in $addresses; do
    case $address in 127.* | ::1 | ::ffff:127.*) return 0 ;; esac
    case $own in *" $address "*) return 0 ;; esac
  done
  return 1
}

# The instance of the last start, for stop (its server id names the exchange's objects).
instance_of_last_start() { if [ -f "$demo/instance" ]; then cat "$demo/instance"; fi; }

# The pid of a program of the demo that is alive, or nothing. Right after its start the
# process may still be the shell that wrote the pid file.
live_pid() { # name
  local pid
  pid=$(cat "$demo/$1.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
}

# Whether the process runs the program (by its command name) with the demo's run directory in
# its environment. A pid file may name a program that has gone (a collector that restarted
# itself runs under another pid) and whose pid another process took since.
demo_process() { # pid, command name
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || return 1
  grep -qxzF "JMB_RUN_DIR=$demo/run" "/proc/$1/environ" 2>/dev/null
}

# The pid of the demo's program its pid file names, when that process is still the program.
own_pid() { # name
  local pid command=$1
  case $1 in collector) command=jsvcoll ;; agent) command=jsvagent ;; keeper) command=bash ;; esac
  pid=$(live_pid "$1")
  if [ -n "$pid" ] && demo_process "$pid" "$command"; then echo "$pid"; fi
}

# The first of the collector and the agent that is no longer alive, or nothing.
ended_program() {
  local p
  for p in collector agent; do
    if [ -z "$(live_pid "$p")" ]; then echo "$p"; return; fi
  done
}

# Ends the process: SIGTERM, and SIGKILL when it has not ended within 40 seconds (a
# collector's stop waits up to 25 seconds for its work to end).
end_process() { # pid
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 400); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && kill -KILL "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
}

stop_one() { # name
  local pidfile=$demo/$1.pid pid
  [ -f "$pidfile" ] || return 0
  pid=$(own_pid "$1")
  [ -z "$pid" ] || end_process "$pid"
  rm -f "$pidfile"
}

# The pid of this demo's collector that holds the instance's lock (its pid file in the run
# directory's svc/), whatever pid it started with, or nothing. A pid file that a killed
# collector left names no collector of this demo's run directory.
lock_holder() { # instance
  local pid
  pid=$(head -n 1 "$demo/run/svc/JSVCOLL-$(printf 'JSV_%s' "$1" | tr '[:lower:]' '[:upper:]').pid" \
    2>/dev/null || true)
  case $pid in '' | *[!0-9]*) return 0 ;; esac
  if demo_process "$pid" jsvcoll; then echo "$pid"; fi
}

# This demo's collectors, the ones its start never knew among them, and the restarts of them
# under way: a collector restarts itself after a lost connection through the restart script,
# which waits for the old one to end and then becomes the new one (through setsid). They are
# told by their names and the demo's run directory in their environment, which a collector's
# copy that is about to run the script has too. The scripts come first. The names are read by
# the shell itself and the environments of those of these names by one grep: a scan starts one
# program however many processes of these names run (other demos', other instances').
restart_processes() {
  local entry comm environ environs=() scripts='' collectors=''
  for entry in /proc/[0-9]*; do
    comm=''
    read -r comm 2>/dev/null < "$entry/comm" || continue
    case $comm in jsvcoll | jsvresat.cmd | setsid) environs+=("$entry/environ") ;; esac
  done
  [ ${#environs[@]} -gt 0 ] || return 0
  while IFS= read -r environ; do
    entry=${environ%/environ}
    # Its name now: a restart's setsid may have become the collector since.
    comm=''
    read -r comm 2>/dev/null < "$entry/comm" || continue
    case $comm in
      jsvcoll) collectors="$collectors ${entry#/proc/}" ;;
      jsvresat.cmd | setsid) scripts="$scripts ${entry#/proc/}" ;;
    esac
  done < <(grep -lxzF "JMB_RUN_DIR=$demo/run" "${environs[@]}" 2> /dev/null)
  echo $scripts $collectors
}

# Ends this demo's collector, whatever pid it started with, and any restart of it under way;
# the scripts first, as each would start a collector once the one it waits for has ended. Done
# once none has been seen for two seconds; fails naming the collector that still holds the
# instance's lock.
stop_restarts() { # instance
  local pid pids quiet=0 rounds=0
  while [ "$quiet" -lt 20 ] && [ "$rounds" -lt 10 ]; do
    pids=$(restart_processes)
    if [ -z "$pids" ]; then
      quiet=$((quiet + 1))
      sleep 0.1
      continue
    fi
    quiet=0
    rounds=$((rounds + 1))
    for pid in $pids; do end_process "$pid"; done
  done
  pid=$(lock_holder "$1")
  [ -z "$pid" ] || fail "the collector of $1 (pid $pid) did not end"
}

stop() {
  local instance
  instance=$(instance_of_last_start)
  # The agent first, then the collector (the last user of the exchange removes its objects),
  # then the server it talks to.
  stop_one agent
  stop_one collector
  [ -z "$instance" ] || stop_restarts "$instance"
  stop_one tds_recorded
  stop_one keeper
  rm -f "$demo/keys/recorded.password"
  if [ -n "$instance" ]; then
    # A process that was killed leaves the objects behind in the run directory.
    [ -x "$bin/jmbipc" ] && "$bin/jmbipc" remove "JSV_$instance" --own > /dev/null 2>&1 || true
    rm -f "$demo/run/jaf-$instance/agent.sock" "$demo/run/jaf-$instance/agent.sock.lock"
  fi
  rm -f "$demo/tds.port"
}

# Empty when the server id is free for this demo (objects left by processes that are gone are
# removed), else why not.
taken_by() { # server id
  local why
  why=$("$bin/jmbipc" remove "JSV_$1" --own 2>&1 > /dev/null) && return 0
  why=${why#jmbipc: }
  echo "${why%%; *}"
}

# The instance's server id, which is also the address the collector connects to. Its exchange's
# objects lie in the demo's run directory, where no other demo makes any: the name is taken only
# while a process of another instance (one that reaches the directory by another path) uses
# them, and the start then fails with the reason.
choose_instance() { # server id
  local why
  why=$(taken_by "$1")
  [ -z "$why" ] || fail "$1 is taken: $why; stop that instance first"
  instance=$1
}

# One line of standard input, echo off on a terminal; never an argument or a file. On a
# terminal, lines pasted behind the start (one without bracketed paste hands them over as if
# typed) would be taken for the password, and the password typed then would run as a command
# of the shell: they are dropped unread, and said, before the password is asked.
read_password() {
  local pw= line=
  if [ -t 0 ]; then
    if read -r -t 0; then
      while IFS= read -r -s -t 1 line || [ -n "$line" ]; do :; done
      echo "demo: dropped, not run: the lines pasted after the start; paste them once it runs" >&2
    fi
    IFS= read -r -s -p "Password for $login: " pw || true
    echo >&2
  else
    IFS= read -r pw || true
  fi
  [ -n "$pw" ] || fail "no password on standard input"
  password=$pw
}

# A SQL Server error-log line stamped now (local time), as the server writes one: its source
# padded to 12 characters, then its text.
errorlog_line() { # source text...
  local source=$1
  shift
  printf '%s %-12s%s\r\n' "$(date '+%Y-%m-%d %H:%M:%S.00')" "$source" "$*"
}

# The five entries a SQL Server error log opens with, as a server on Linux writes them: its
# version (the recorded answers' @@VERSION, over four lines), the zone its stamps are in, the
# copyright, the rights and its process id. The agent's watch reads from the first line after
# them.
errorlog_header() { # pid
  local zone sign
  zone=$(date +%z)
  sign=${zone:0:1}
  [ "$sign" = - ] || sign=
  errorlog_line Server "Microsoft SQL Server 2022 (RTM-CU12) (KB5033663) - 16.0.4135.4 (X64) "
  printf '\t%s\r\n' "Mar 29 2024 07:50:01 " "Copyright (C) 2022 Microsoft Corporation" \
    "Developer Edition (64-bit) on Linux (Ubuntu 22.04.4 LTS) <X64>"
  errorlog_line Server "UTC adjustment: $sign$((10#${zone:1:2})):${zone:3:2}"
  errorlog_line Server "(c) Microsoft Corporation."
  errorlog_line Server "All rights reserved."
  errorlog_line Server "Server process ID is $1."
}

# The password for "server start", never in a file or an argument: a process of the demo's holds
# it in its memory and writes it into a named pipe of the key directory whenever the pipe is
# opened to be read (only by the demo's account, which reads the key file too). A reader that
# closed the pipe before the line came (a write refused) only costs that line.
keep_password() {
  local pipe=$demo/keys/recorded.password
  rm -f "$pipe"
  mkfifo -m 0600 "$pipe"
  printf '%s\n' "$password" | (cd "$demo" &&
    exec setsid bash -c 'IFS= read -r pw; echo $$ > keeper.pid; trap "" PIPE
      while [ -p "$1" ]; do printf "%s\n" "$pw" 2> /dev/null > "$1"; done' keeper "$pipe" \
      > /dev/null 2>&1 9>&-) &
  for _ in $(seq 100); do
    [ -z "$(own_pid keeper)" ] || return 0
    sleep 0.1
  done
  fail "the password's keeper did not start"
}

# The recorded-answer server, its password on its standard input, on the port given or a free
# one; sets port.
start_recorded() { # [port]
  say "recorded answers from $answers," \
    "served by tds_recorded on $address (test server, no SQL Server)"
  local on_port=()
  [ -z "${1:-}" ] || on_port=(--port "$1")
  rm -f "$demo/tds.port"
  printf '%s\n' "$password" | (cd "$demo" &&
    exec setsid bash -c 'echo $$ > tds_recorded.pid; exec "$@"' tds_recorded "$bin/tds_recorded" \
      --answers "$answers" --address "$address" --port-file "$demo/tds.port" \
      --journal "$demo/journal.jsonl" "${on_port[@]}" \
      --max-seconds 0 --password-file - >> "$demo/tds_recorded.log" 2>&1 9>&-) &
  for _ in $(seq 300); do
    [ -s "$demo/tds.port" ] && break
    sleep 0.1
  done
  if [ ! -s "$demo/tds.port" ]; then
    cat "$demo/tds_recorded.log" >&2
    fail "tds_recorded did not start"
  fi
  port=$(cat "$demo/tds.port")
  # Written after the server started, so the collector takes the ready line as this run's and
  # never waits for the server; its header as a server writes one, so that the agent's watch
  # takes no event of the log for a part of it.
  {
    errorlog_header "$(cat "$demo/tds_recorded.pid")"
    errorlog_line Server "Logging SQL Server messages in file '$errorlog'."
    errorlog_line Server "recorded answers from $answers (tds_recorded, no SQL Server)"
    errorlog_line spid11s "SQL Server is now ready for client connections. This is an" \
      "informational message; no user action is required."
  } > "$errorlog"
}

# The programs, the environment file JSVENV and the key directory: the collector runs its
# exits from COLL_BINPATH, which is the demo's bin directory of links to the build's programs.
prepare_bin() {
  rm -rf "${demo:?}/bin"
  mkdir -p "$demo/bin" "$demo/keys"
  local f
  # The build's own JSVENV (an installation run on the build writes one) is never linked: the
  # demo's would be written through the link, into the file every other demo of the build reads.
  for f in "$bin"/*; do
    [ -f "$f" ] && [ "${f##*/}" != JSVENV ] && ln -s "$f" "$demo/bin/"
  done
  printf '%s\r\n' "* the demo's environment file" "QVXRTE_DIR=$demo/bin" "KEYFILE_DIR=$demo/keys" \
    > "$demo/bin/JSVENV"
  [ -f "$demo/keys/default.key" ] || "$bin/jmbkey" create --dir "$demo/keys" > /dev/null
}

reg_text() { # quoted for the store's file form
  local v=${1//\\/\\\\}
  printf '"%s"' "${v//\"/\\\"}"
}

write_settings() {
  local encrypted host_name
  encrypted=$(printf '%s\n' "$password" | "$bin/jmbkey" encrypt --dir "$demo/keys")
  password=
  host_name=$(uname -n)
  {
    echo "; The demo instance's settings, read by the collector and the agent through -hkey."
    echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\JSV\\610\\$instance\\Environment]"
    local line
    # Split at the first "=" only: an encrypted value ends in base64's "=" padding.
    while IFS= read -r line; do
      printf '"%s"=REG_SZ:%s\n' "${line%%=*}" "$(reg_text "${line#*=}")"
    done <<SETTINGS
COLL_VERSION=JSV
COLL_SERVERID=$instance
COLL_PORT=$port
COLL_LOGON=$login
COLL_PASSWORD=$encrypted
COLL_DBVERSION=$dbversion
COLL_ERRORLOG=$errorlog
COLL_HOME=$demo/home
COLL_CTL_HOME=$build/ctl
COLL_BINPATH=$demo/bin
COLL_OUT=$demo/out
COLL_HOSTNAME=$host_name
JSV_ODBC_DRIVER=SQL Server
JSV_ODBC_EXTRA=$odbc_extra
COLL_TBLD_DAILY_FREQUENCY=1
COLL_TBLD_CTIME_HRS=2
COLL_TBLD_CTIME_MINS=0
WAIT_TIMEOUT=45
SETTINGS
    echo "[$services\\MSSQLSERVER]"
    if [ -n "$pid_file" ]; then
      printf '"PidFile"=REG_SZ:%s\n' "$(reg_text "$pid_file")"
      [ -n "$process_name" ] && printf '"ProcessName"=REG_SZ:%s\n' "$(reg_text "$process_name")"
    else
      echo '"ProcessName"=REG_SZ:"sqlservr"'
    fi
    # SQL Server Agent's entry, which the services exit lists beside the server's.
    echo "[$services\\SQLSERVERAGENT]"
    echo '"ImagePath"=REG_SZ:"/opt/mssql/bin/sqlagent"'
    echo "[$services\\JSVCOLL0]"
    printf '"ImagePath"=REG_SZ:%s\n' "$(reg_text "$demo/bin/jsvcoll")"
    echo "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Setup]"
    printf '"SQLPath"=REG_SZ:%s\n' "$(reg_text "$demo/mssql")"
  } > "$demo/instance.reg"
  "$bin/jmbreg" import "$demo/instance.reg"
}

# Why a program of the demo ended early: the one line that refused the exchange's objects
# (another instance's, or not to be trusted), else its output and the message file, their last
# lines or whole.
show_ended() { # program, message file, lines ("" for all)
  local refused
  refused=$(grep -h -m 1 -E 'NSH004[01]E' "$demo/$1.log" "$2" 2> /dev/null | head -n 1 || true)
  if [ -n "$refused" ]; then
    echo "demo: the $1 was refused: $refused" >&2
    return
  fi
  echo "demo: the $1 ended; its output:" >&2
  if [ -n "$3" ]; then
    tail -n "$3" "$demo/$1.log" "$2" >&2 2> /dev/null || true
  else
    each_line_once "$demo/$1.log" "$2" >&2
  fi
}

# The files' lines, each once: the collector writes its operator lines both to its output and
# to its message file.
each_line_once() { # files
  cat "$@" 2> /dev/null | awk '!seen[$0]++' || true
}

# The collector connects to the server when a table is first asked for: the database table is
# asked until it gives a row of a database (connected) or the collector's message file says that
# the connection failed. On failure the collector's reason, its last diagnostic and its failure
# line, go to standard error. Bounded: a server that never answers ends the wait too.
first_connection() { # message file
  local began=$SECONDS rows ended
  while [ $((SECONDS - began)) -lt 30 ]; do
    # A sample waits for the collector's answer; the bound keeps one slow answer from
    # holding the start.
    rows=$(COLL_SERVERID=$instance timeout 10 "$bin/jafq" sample JSVDBD --format csv \
      2> /dev/null || true)
    # A row of a database: its dbname is neither empty nor the no-data row's "nodata".
    if printf '%s\n' "$rows" | awk -F, '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "dbname") c = i }
        NR > 1 && c && $c != "" && $c != "nodata" { f = 1 }
        END { exit !f }'; then
      return 0
    fi
    if grep -qs -e '^MSU0425E' -e '^YCD0130E' "$1"; then
      echo "demo: the collector cannot connect to ${server:-the recorded server} as $login:" >&2
      # The server's own answer (a native error number) says more than the driver's last line.
      awk '/^MSU0500I.*SQLSTATE/ { last = $0; if ($0 !~ /Native error: 0,/) own = $0 }
        END { if (own != "") print own; else if (last != "") print last }' "$1" >&2
      grep -e '^MSU0425E' -e '^YCD0130E' "$1" | head -n 1 >&2
      # Why the driver refused the link for encryption or the driver settings, when that was why.
      grep -E '^MSU04(2[789]|3[123])E' "$1" | head -n 1 >&2
      return 1
    fi
    ended=$(ended_program)
    if [ -n "$ended" ]; then
      show_ended "$ended" "$1" 20
      return 1
    fi
    sleep 0.5
  done
  echo "demo: the collector's first connection to ${server:-the recorded server} gave no" \
    "answer within $((SECONDS - began)) seconds; the end of its messages:" >&2
  tail -n 10 "$1" >&2 2>/dev/null || true
  return 1
}

start() {
  local server='' dbversion=16.0 errorlog='' pid_file='' process_name='' odbc_extra=''
  local login='' password='' port='' instance address=''
  while [ $# -gt 0 ]; do
    case $1 in
      --server|--login|--errorlog|--pid-file|--dbversion|--odbc-extra|--address)
        [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value"
        case $1 in
          --server) server=$2 ;; --login) login=$2 ;; --errorlog) errorlog=$2 ;;
          --pid-file) pid_file=$2 ;; --dbversion) dbversion=$2 ;; --odbc-extra) odbc_extra=$2 ;;
          --address) address=$2 ;;
        esac
        shift 2 ;;
      *) usage ;;
    esac
  done
  local programs="jsvcoll jsvagent jafq jmbreg jmbkey jmbipc"
  if [ -z "$server" ]; then
    [ -z "$login$errorlog$pid_file$odbc_extra" ] ||
      fail "--login, --errorlog, --pid-file and --odbc-extra go with --server"
    address=${address:-127.0.0.1}
    [[ $address =~ ^127\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] &&
      [ "${BASH_REMATCH[1]}" -le 255 ] && [ "${BASH_REMATCH[2]}" -le 255 ] &&
      [ "${BASH_REMATCH[3]}" -le 255 ] && [[ ! $address =~ \.0[0-9] ]] ||
      fail "--address must be a loopback address 127.A.B.C"
    programs="$programs tds_recorded"
  else
    [ -n "$login" ] || fail "--server needs --login"
    [ -z "$address" ] || fail "--address goes without --server"
    # A comma promises a port: none, or no port number, would be stored as given.
    if [ "${server%%,*}" != "$server" ]; then
      port=${server#*,}
      [[ $port =~ ^[0-9]{1,5}$ ]] && [ $((10#$port)) -ge 1 ] && [ $((10#$port)) -le 65535 ] ||
        fail "--server $server: the port after the comma must be a number from 1 to 65535"
    fi
    local where=0
    [ -n "$pid_file" ] || on_this_machine "${server%%,*}" || where=$?
    # A typing error in the name is told as such, not sent for a pid file.
    [ "$where" != 2 ] || fail "${server%%,*} is an unknown host: it resolves to no address"
    [ "$where" = 0 ] ||
      fail "${server%%,*} is not an address of this machine, and the collector waits for" \
        "SQL Server's process on this machine: give --pid-file FILE holding the pid of a" \
        "process here that runs as long as you monitor the server" \
        "(e.g. sleep infinity & echo \$! > ~/sql1.pid)"
    # On this machine, without a pid file, the collector waits for the process sqlservr (as the
    # service entry names it): while none runs it would wait for good.
    [ -n "$pid_file" ] || pgrep -x sqlservr > /dev/null ||
      fail "no sqlservr process runs on this machine, and the collector waits for SQL" \
        "Server's process before it connects: start SQL Server, or give --pid-file FILE" \
        "holding the pid of the process to wait for"
  fi
  local p pid
  for p in $programs; do
    [ -x "$bin/$p" ] || fail "$bin/$p is missing; build first: bash scripts/build.sh"
  done
  [ -f "$build/ctl/jsvcoll.ctl" ] || fail "$build/ctl/jsvcoll.ctl is missing; build first"
  # The demo's state never goes into the source tree (a build inside it is fine).
  case $demo in
    "$build"/*) ;;
    "$top"|"$top"/*) fail "JSV_DEMO_DIR must not lie in the source tree" ;;
  esac

  local running=''
  for p in collector agent; do
    pid=$(own_pid "$p")
    # One that restarted itself runs under a pid of its own: its lock names it.
    if [ -z "$pid" ] && [ "$p" = collector ] && [ -n "$(instance_of_last_start)" ]; then
      pid=$(lock_holder "$(instance_of_last_start)")
    fi
    [ -z "$pid" ] || running="$running${running:+, }$p pid $pid"
  done
  [ -z "$running" ] || say "it runs already in $demo ($running); stopping it to start it again"
  stop
  # Only what this start is given stays: no setting of an earlier start lingers in the store.
  rm -f "$demo/registry/registry.db" "$demo/registry/registry.db-"*
  mkdir -p "$demo/registry" "$demo/run" "$demo/out" "$demo/home" "$demo/mssql/log" "$demo/odbc"
  chmod 0700 "$demo"
  chmod 0750 "$demo/run"
  prepare_bin
  # The driver, by the name the settings give, and no system-wide FreeTDS settings.
  printf '[SQL Server]\nDescription=FreeTDS for SQL Server\nDriver=%s\n' \
    /usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so > "$demo/odbc/odbcinst.ini"
  printf '[global]\n' > "$demo/odbc/freetds.conf"
  export ODBCSYSINI=$demo/odbc FREETDSCONF=$demo/odbc/freetds.conf

  if [ -z "$server" ]; then
    if [ "$address" = 127.0.0.1 ]; then
      choose_instance localhost
    else
      choose_instance "$address"
    fi
    login=sa
    errorlog=$demo/mssql/log/errorlog
    pid_file=$demo/tds_recorded.pid
    process_name=tds_recorded
    odbc_extra='TDS_Version=7.4;Encryption=off'
    # A fresh random password at each start, known to the server and, encrypted, to the store.
    password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
    keep_password
    printf '%s\n' "$address" > "$demo/tds.address"
    printf '%s\n' "$instance" > "$demo/instance"
    : > "$demo/tds_recorded.log"
    start_recorded
  else
    choose_instance "${server%%,*}"
    errorlog=${errorlog:-/var/opt/mssql/log/errorlog}
    odbc_extra=${odbc_extra:-TDS_Version=7.4;Encryption=require}
    read_password
    printf '%s\n' "$instance" > "$demo/instance"
  fi
  write_settings
  install -d -m 0700 "$demo/home/tmp/JSV/$instance"
  printf 'export JMB_RUN_DIR=%q COLL_SERVERID=%q\n' "$JMB_RUN_DIR" "$instance" > "$demo/env"

  local message_file earlier_messages
  message_file=$demo/out/$(uname -n)_SV_${instance}_col.out
  earlier_messages=$(stat -c %i "$message_file" 2>/dev/null || true)
  # Each in a session of its own, so that the terminal's hang-up does not end it; the shell
  # that writes the pid file becomes the program.
  local key="JSV\\610\\$instance"
  cd "$demo/home"
  setsid bash -c 'echo $$ > ../collector.pid; exec "$@"' collector "$demo/bin/jsvcoll" \
    -hkey "$key" > "$demo/collector.log" 2>&1 < /dev/null 9>&- &
  setsid bash -c 'echo $$ > ../agent.pid; exec "$@"' agent "$demo/bin/jsvagent" -console \
    -hkey "$key" > "$demo/agent.log" 2>&1 < /dev/null 9>&- &
  cd - > /dev/null
  local up='' ended began=$SECONDS
  while [ $((SECONDS - began)) -lt 60 ]; do
    # The earlier start's file is moved aside when the collector opens its own: only lines of
    # a file other than that one count.
    if [ "$(stat -c %i "$message_file" 2>/dev/null)" != "$earlier_messages" ] &&
      grep -qs "Start collecting." "$message_file" &&
      COLL_SERVERID=$instance "$bin/jafq" tables > /dev/null 2>&1; then
      up=yes
      break
    fi
    ended=$(ended_program)
    if [ -n "$ended" ]; then
      show_ended "$ended" "$message_file" ''
      stop
      exit 1
    fi
    sleep 0.1
  done
  exec 9>&-
  if [ -z "$up" ]; then
    echo "demo: the collector and agent did not come up within $((SECONDS - began))" \
      "seconds; their output:" >&2
    each_line_once "$demo/collector.log" "$demo/agent.log" "$message_file" >&2
    stop
    exit 1
  fi
  if ! first_connection "$message_file"; then
    stop
    exit 1
  fi
  say "collector and agent of $instance run" \
    "(pids $(cat "$demo/collector.pid") and $(cat "$demo/agent.pid")); ask them with"
  echo "  . $(printf '%q' "$demo/env")"
  echo "  $(printf '%q' "$bin/jafq") tables"
  echo "  $(printf '%q' "$bin/jafq") sample JSVDBD"
  say "end it with: $(this_demo) stop"
}

# The recorded server alone: stopped as a SQL Server is (its process gone, its connections
# closed), or started again where it listened, as the server a collector waits for comes back.
server() { # stop | start
  [ $# = 1 ] || usage
  local pid address port password errorlog=$demo/mssql/log/errorlog
  [ -p "$demo/keys/recorded.password" ] && [ -n "$(own_pid keeper)" ] &&
    [ -s "$demo/tds.address" ] && [ -s "$demo/tds.port" ] ||
    fail "no demo on recorded answers runs in $demo"
  pid=$(own_pid tds_recorded)
  case $1 in
    stop)
      [ -n "$pid" ] || fail "the recorded server does not run"
      stop_one tds_recorded
      say "the recorded server (pid $pid) stopped" ;;
    start)
      [ -z "$pid" ] || fail "the recorded server runs already (pid $pid)"
      address=$(cat "$demo/tds.address")
      port=$(cat "$demo/tds.port")
      IFS= read -r password < "$demo/keys/recorded.password" || true
      [ -n "$password" ] || fail "the password's keeper gave none"
      # A server's start moves its last error log aside and writes a new one.
      [ ! -f "$errorlog" ] || mv -f "$errorlog" "$errorlog.1"
      start_recorded "$port"
      password=
      [ "$port" = "$(cat "$demo/tds.port")" ] || fail "the recorded server took another port"
      say "the recorded server (pid $(cat "$demo/tds_recorded.pid")) runs again on $address,$port" ;;
    *) usage ;;
  esac
}

usage() {
  echo "usage: scripts/demo.sh [start [--address A | --server HOST[,PORT] --login NAME" \
    "[--errorlog FILE] [--pid-file FILE] [--dbversion V] [--odbc-extra TEXT]] | stop" \
    "| server stop|start]" >&2
  exit 1
}

case ${1:-start} in
  start) [ $# -gt 0 ] && shift; start "$@" ;;
  stop) stop; say "stopped" ;;
  server) shift; server "$@" ;;
  *) usage ;;
esac
