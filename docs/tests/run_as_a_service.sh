#!/usr/bin/env bash
# The commands of the page's "Run it as a service", run as they stand and in the page's order:
# the account (run as root: an account of this test's own, removed at the end), the installation
# into a temporary prefix with the state directory and key file, SQL Server's entry for servers
# on another host, an instance's settings from the installed template, the pair started as the
# units run it (without systemd) and a sample. Then a second instance with the instance's blocks
# again, and both stopped and started again at once with the page's stop and start: each
# instance has one collector and one agent, and rows. Then both upgraded as the previous
# template and page left a machine of both kinds, run again with this machine's server down,
# and the second, whose pair was killed, removed after an empty and a mistyped name were
# refused. A third instance, whose name holds a character that its agent's socket directory
# writes %XX, has its agent alone run, its name in other case refused before anything is
# written, and is removed. The servers are tds_recorded on addresses of this script's own, taken for servers of
# another host. What needs systemd (the units) or SQL Server on this machine (its group, its
# process) is not run: the installed units are checked to run what was run here. Nothing may be
# left running after the stop: no process, no exchange object in use, no socket.
set -euo pipefail
page=$JMB_SOURCE_DIR/docs/production.md
build=$(dirname "$JMB_BIN_DIR")
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/state/logs/* "$SCRATCH"/tds.*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# The section's blocks, a file each, in order, and what each is for. Skipped: systemd's, and the
# account in SQL Server's group. The blocks of a removal and of an upgrade run at the end. SQL
# Server's entry on this machine is made once both instances run: SQL Server comes to the
# machine beside them, and is down (no process of its program runs here as its account).
. "$JMB_SOURCE_DIR/docs/tests/service_section.sh"
blocks=$SCRATCH/blocks
service_blocks "$page" "$blocks"
count=$(find "$blocks" -type f ! -name '*.in' | wc -l)
[ "$count" -ge 8 ] || fail "the section has $count command blocks"

# Two instances, each a loopback address of this process's own: its server and its name.
pid=$$
address() { echo "127.$((1 + (pid >> 16 & 127))).$((pid >> 8 & 255)).$(($1 + (pid & 127) * 2))"; }
first=$(address 0) second=$(address 1)
# The third's name is its own, not its server's: it has none here.
third="Inst\$$pid"
export PREFIX=$SCRATCH/opt/jmb STATE=$SCRATCH/state RUN=$SCRATCH/run/jmb
export LOGIN=sa DBVERSION=16.0 ODBC_EXTRA='TDS_Version=7.4;Encryption=off'
# As root the account is one of this test's own, made by the page's block; else the current
# user, whose runuser is a plain run.
if [ "$(id -u)" = 0 ]; then
  export RUN_AS=jmbsvc$pid
  ! id "$RUN_AS" > /dev/null 2>&1 || fail "an account $RUN_AS is there already"
  # The account reaches the scratch directory's prefix and state, nothing else of it.
  chmod 0711 "$SCRATCH"
else
  export RUN_AS=$(id -un)
fi
declare -A password server port
password[$third]=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
for name in "$first" "$second"; do
  password[$name]=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
  printf '%s\n' "${password[$name]}" | "$JMB_BIN_DIR/tds_recorded" \
    --answers "$JMB_SOURCE_DIR/tests/fixtures/tds/prod/sql2022.tds" --address "$name" \
    --port-file "$SCRATCH/tds.$name.port" --journal "$SCRATCH/journal.$name" --max-seconds 900 \
    --password-file - > "$SCRATCH/tds.$name.log" 2>&1 &
  server[$name]=$!
done
object_prefix() { printf 'JSV_%s' "$1" | tr '[:lower:]' '[:upper:]'; }
cleanup() {
  local f p name
  for f in "$RUN"/svc/JSVAGENT*.pid "$RUN"/svc/JSVCOLL*.pid; do
    p=$(head -n 1 "$f" 2> /dev/null || true)
    [ -n "$p" ] && kill -KILL "$p" 2> /dev/null || true
  done
  for name in "$first" "$second"; do
    kill "${server[$name]}" 2> /dev/null || true
    "$JMB_BIN_DIR/jmbipc" remove "$(object_prefix "$name")" --force > /dev/null 2>&1 || true
  done
  # The account is this test's: there was none of its name before.
  if [ "$(id -u)" = 0 ] && id "$RUN_AS" > /dev/null 2>&1; then
    for _ in $(seq 50); do pgrep -u "$RUN_AS" > /dev/null || break; sleep 0.1; done
    userdel "$RUN_AS" > /dev/null 2>&1 || true
  fi
  [ -n "${JMB_KEEP_SCRATCH:-}" ] || rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
for name in "$first" "$second"; do
  for _ in $(seq 300); do [ -s "$SCRATCH/tds.$name.port" ] && break; sleep 0.1; done
  [ -s "$SCRATCH/tds.$name.port" ] || fail "tds_recorded on $name did not start"
  port[$name]=$(cat "$SCRATCH/tds.$name.port")
  # The server's error log as a copy here would hold it; its ready line is this start's.
  printf '%s spid11s     SQL Server is now ready for client connections.\r\n' \
    "$(date '+%Y-%m-%d %H:%M:%S.00')" > "$SCRATCH/errorlog.$name"
done

# The driver: each block a function, run from the top of a tree whose build is this one.
mkdir -p "$SCRATCH/top"
ln -s "$build" "$SCRATCH/top/build"
driver=$SCRATCH/driver.sh
{
  echo 'set -euo pipefail'
  [ "$(id -u)" = 0 ] ||
    echo 'runuser() { [ "$1 $2 $3" = "-u $(id -un) --" ] || return 1; shift 3; "$@"; }
export -f runuser'
  echo 'declare -A role password port'
  for f in "$blocks"/??; do
    n=${f##*/}
    role=$(role_of "$f")
    [ "$role" != unknown ] || fail "a block this test does not know: $(head -n 3 "$f")"
    printf 'block_%s() {\n%s\n}\nrole[%s]=%s\n' "$n" "$(cat "$f")" "$n" "$role"
  done
  for name in "$first" "$second"; do
    printf 'password[%s]=%q port[%s]=%s\n' "$name" "${password[$name]}" "$name" "${port[$name]}"
  done
  for name in "$third" "${third,,}"; do
    printf 'password[%q]=%q port[%q]=1\n' "$name" "${password[$third]}" "$name"
  done
  printf 'scratch=%q blocks_dir=%q source_dir=%q\n' "$SCRATCH" "$blocks" "$JMB_SOURCE_DIR"
  echo '. "$source_dir/docs/tests/service_section.sh"'
  cat << 'SCENARIO'
blocks() { printf '%s\n' "${!role[@]}" | sort; }
# An instance's settings for the page's blocks: the page takes them from the environment. Both
# are servers of another host.
use() { # instance, number
  INSTANCE=$1 NUMBER=$2 PORT=${port[$1]} ERRORLOG=$scratch/errorlog.$1 SERVER_SERVICE=OTHERHOSTS
  run where
}
# One block as the scenario runs it.
run_block() { # block
  local out began
  case ${role[$1]} in
    # The password is asked as the instance's block is pasted, below.
    password) ;;
    # The variables', the password's and the instance's blocks pasted into a shell at a
    # terminal without bracketed paste (each a paste of its own unless PASTES says otherwise),
    # the password typed where it is asked: the pasted shell must neither run it as a command
    # nor keep it, and must write the settings. The password's and the instance's blocks
    # pasted together: the lines behind the password's are dropped unread and said, the
    # password asked all the same, and the instance's block pasted again after it.
    instance)
      out=$scratch/pasted.$INSTANCE.out
      (
        export INSTANCE NUMBER PORT ERRORLOG SERVER_SERVICE
        # shellcheck disable=SC2086 # one paste a word
        paste_blocks "$blocks_dir" "${password[$INSTANCE]}" "$out" \
          "$scratch/pasted.$INSTANCE.history" ${PASTES:-where password instance}
      ) || { echo "the pasted blocks of $INSTANCE failed: $(tail -n 20 "$out")" >&2; return 1; }
      password_kept_secret "${password[$INSTANCE]}" "$out" "$scratch/pasted.$INSTANCE.history" ||
        { echo "the pasted blocks of $INSTANCE showed or kept the password" >&2; return 1; }
      case ${PASTES:-} in
        *password+*)
          dropped_said "$out" ||
            { echo "the lines pasted behind the password's were not said dropped: $(tail -c 3000 "$out")" >&2; return 1; } ;;
      esac ;;
    sample)
      # Until the collector has connected and the rows of the recorded server come.
      began=$SECONDS
      while [ $((SECONDS - began)) -lt 180 ]; do
        out=$("block_$1" 2>&1) || true
        case $out in *master*) break ;; esac
        sleep 1
      done
      printf '%s\n' "$out" > "$scratch/sample.$INSTANCE.out"
      case $out in *master*) ;; *) echo "no rows of $INSTANCE: $out" >&2; return 1 ;; esac ;;
    *) "block_$1" ;;
  esac
}
# Each block of the role, in the page's order.
run() { # role
  local n
  for n in $(blocks); do
    [ "${role[$n]}" != "$1" ] || run_block "$n"
  done
}
# The programs of the instance that run, by their command line as the page starts them.
running() { # program
  ps -ww -eo args= | grep -cxF "$PREFIX/bin/$1 -$2 JSV\\610\\$INSTANCE" || true
}
SCENARIO
  printf 'first=%q second=%q third=%q\n' "$first" "$second" "$third"
  cat << 'SCENARIO'
# The first instance with every block of the page in its order, up to the stop.
use "$first" 1
for n in $(blocks); do
  case ${role[$n]} in
    systemd | local-group | local-server | stop | remove | upgrade-*) ;;
    account) [ "$(id -u)" != 0 ] || run_block "$n" ;;
    *) run_block "$n" ;;
  esac
done
# A second instance: its own settings, started and sampled; the first runs on. Its password's
# and instance's blocks pasted together, as the page says not to.
use "$second" 2
PASTES='where password+instance instance' run instance
run start
run sample
# SQL Server comes to this machine, with its entry, and is down: the other hosts' instances
# report their own servers, the server statistics coming from their collectors and not the
# status row of a server that is down.
run local-server
servers_active() {
  local pair out
  for pair in "$first 1" "$second 2"; do
    use $pair
    out=$(JMB_RUN_DIR="$RUN" COLL_SERVERID="$INSTANCE" "$PREFIX/bin/jafq" sample JSVSRVS \
      --format json 2>&1) || { echo "JSVSRVS of $INSTANCE: $out" >&2; exit 1; }
    case $out in
      *'"srvstatus":"Active"'*) ;;
      *) echo "JSVSRVS of $INSTANCE calls its server down with this machine's: $out" >&2; exit 1 ;;
    esac
  done
}
servers_active
# Each stopped and at once started again, as a restart without systemd does it: the collectors
# wait for no server of this machine.
for pair in "$first 1" "$second 2"; do
  use $pair
  run stop
  run start
done
each_program_runs_once() {
  local program count
  for program in "jsvcoll hkey" "jsvagent Hkey"; do
    count=$(running $program)
    [ "$count" = 1 ] || { echo "$INSTANCE runs $count ${program% *}" >&2; exit 1; }
  done
}
# Each instance of the pair answers a sample, its programs running once each.
sample_each_pair() {
  local pair
  for pair in "$first 1" "$second 2"; do
    use $pair
    run sample
    each_program_runs_once
  done
}
sample_each_pair
# Started without systemd, a collector's output file holds what its message file cannot, its
# start-up notes and its errors, never a copy of each note of a sample: its samples above wrote
# none of their warnings there (the request library's notes of each database, say).
for pair in "$first 1" "$second 2"; do
  use $pair
  if grep -E '^[A-Z0-9]{7,12}W ' "$STATE/logs/jsvcoll@$INSTANCE.out"; then
    echo "the collector's output file of $INSTANCE copies the notes of its samples" >&2
    exit 1
  fi
done
gone() { # pid
  for _ in $(seq 300); do kill -0 "$1" 2> /dev/null || return 0; sleep 0.1; done
  return 1
}
kill_agent() {
  local agent
  agent=$(head -n 1 "$RUN/svc/JSVAGENT$NUMBER.pid")
  kill -KILL "$agent"
  gone "$agent" || { echo "the agent $agent of $INSTANCE did not end" >&2; exit 1; }
}
# The agent killed and its collector running on: the start starts the agent again, and the
# collector it starts too is refused beside the running one, whose output file it appends to.
use "$first" 1
output=$STATE/logs/jsvcoll@$INSTANCE.out
cp "$output" "$scratch/output.before"
kill_agent
run start
for _ in $(seq 300); do grep -q "another collector of this instance" "$output" && break; sleep 0.1; done
grep -q "another collector of this instance" "$output" ||
  { echo "no refusal in $output: $(tail -n 3 "$output")" >&2; exit 1; }
cmp -s -n "$(wc -c < "$scratch/output.before")" "$scratch/output.before" "$output" ||
  { echo "the running collector's output was cut: $(head -c 300 "$output" | od -c | head)" >&2; exit 1; }
run sample
each_program_runs_once
# A program that died leaves its pid file, whose pid names a process that is gone or, once
# taken again, another one (here a process of this script): the stop goes on past it, signals
# nothing else, and stops the collector beside it.
kill_agent
run stop
use "$second" 2
kill_agent
sleep 300 &
other=$!
sed -i "1s/.*/$other/" "$RUN/svc/JSVAGENT$NUMBER.pid"
run stop
kill -0 "$other" 2> /dev/null || { echo "the stop signalled $other, no agent" >&2; exit 1; }
kill "$other"
for pair in "$first 1" "$second 2"; do
  use $pair
  count=$(running jsvcoll hkey)
  [ "$count" = 0 ] || { echo "$INSTANCE runs $count jsvcoll after the stop" >&2; exit 1; }
done
# The settings store as the account reads it.
reg() { runuser -u "$RUN_AS" -- env JMB_REGISTRY_ROOT="$STATE" "$PREFIX/bin/jmbreg" "$@"; }
use "$second" 2
grep -q "Collector ended" "$STATE"/logs/*_"$INSTANCE"_col.out ||
  { echo "the collector of $INSTANCE did not end in order" >&2; exit 1; }
# Both upgraded, as a machine of both kinds that the previous template and page set up: SQL
# Server's entry of this machine served every instance, so there is no entry OTHERHOSTS and no
# instance has JSV_SERVER_SERVICE; nor LANG, which an earlier template lacked; the first's
# WAIT_TIMEOUT was changed since. The upgrade's blocks, from the top of the source tree and each
# instance's with its kind, give each what the template holds now and keep its own.
settings_key() { echo "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$INSTANCE\\Environment"; }
reg delete 'HKLM\SYSTEM\CurrentControlSet\Services\OTHERHOSTS'
rm "$STATE/init.pid"
for pair in "$first 1" "$second 2"; do
  use $pair
  reg delete "$(settings_key)" LANG
  reg delete "$(settings_key)" JSV_SERVER_SERVICE
done
use "$first" 1
reg set "$(settings_key)" WAIT_TIMEOUT REG_SZ 50
(
  cd "$scratch/top"
  run upgrade-install
  run upgrade-entry
  for pair in "$first 1" "$second 2"; do
    use $pair
    run upgrade-settings
  done
)
for pair in "$first 1" "$second 2"; do
  use $pair
  for setting in "LANG C.UTF-8" "JSV_SERVER_SERVICE OTHERHOSTS"; do
    value=$(reg get "$(settings_key)" "${setting% *}" 2>&1) || true
    [ "$value" = "${setting#* }" ] ||
      { echo "${setting% *} of $INSTANCE after the upgrade: $value" >&2; exit 1; }
  done
done
use "$first" 1
[ "$(reg get "$(settings_key)" WAIT_TIMEOUT)" = 50 ] ||
  { echo "the upgrade undid WAIT_TIMEOUT" >&2; exit 1; }
# With this machine's server down, the other hosts' instances run as before the upgrade: their
# collectors, started again, wait for nothing and give rows, and their server is "Active".
for pair in "$first 1" "$second 2"; do
  use $pair
  run start
done
sample_each_pair
servers_active
# The services' detail of the second: its exit keeps a record of its warnings in the state
# directory's logs, which the removal takes too.
use "$second" 2
JMB_RUN_DIR="$RUN" COLL_SERVERID="$INSTANCE" "$PREFIX/bin/jafq" sample JSVSRVCD > /dev/null
ls "$STATE/logs/"*"_SV_${INSTANCE}_jsvsrvc_answers.txt" > /dev/null ||
  { echo "the services exit of $INSTANCE kept no record: $(ls "$STATE/logs")" >&2; exit 1; }
# A collector told to keep more backups of its message file (COLL_NUMOUTBAK -24) leaves names
# of two digits too.
for f in "$STATE/logs/"*"_SV_${INSTANCE}_col.out"; do runuser -u "$RUN_AS" -- cp "$f" "${f%?}24"; done
# The page's removal block for a name, as a shell at a terminal runs it (going on past a failed
# command), which must refuse it.
removal_refused() { # instance
  local n
  for n in $(blocks); do
    [ "${role[$n]}" = remove ] || continue
    if (INSTANCE=$1; "block_$n") > "$scratch/removal.out" 2>&1; then
      echo "the removal of the name '$1' was not refused: $(cat "$scratch/removal.out")" >&2
      exit 1
    fi
  done
}
# The removal of the second while its pair runs is refused: its key and home stay.
use "$second" 2
removal_refused "$INSTANCE"
reg list "$(settings_key)" > /dev/null && [ -d "$STATE/$INSTANCE" ] ||
  { echo "the removal of the running $INSTANCE deleted its key or home" >&2; exit 1; }
# The first stopped with the page's stop; the second's pair killed, as a pair that did not stop
# cleanly does: its exchange objects stay in the run directory.
use "$first" 1
run stop
use "$second" 2
for program in JSVAGENT JSVCOLL; do
  victim=$(head -n 1 "$RUN/svc/$program$NUMBER.pid")
  kill -KILL "$victim"
  gone "$victim" || { echo "$program$NUMBER of $INSTANCE did not end" >&2; exit 1; }
done
[ -n "$(find "$RUN" -maxdepth 1 -name "JSV_$INSTANCE*")" ] ||
  { echo "the killed pair of $INSTANCE left no exchange objects" >&2; exit 1; }
# The removal of an empty or mistyped name, whose number is still set from another instance, is
# refused and deletes nothing: no settings, no file of the state or run directory.
what_is_there() {
  reg export 'HKLM\SOFTWARE\Ostrel\JSV\610'
  reg export 'HKLM\SYSTEM\CurrentControlSet\Services'
  find "$STATE" "$RUN" | sort
}
before=$(what_is_there)
for name in "" "${second}0"; do
  removal_refused "$name"
  after=$(what_is_there) || true
  [ "$after" = "$before" ] || {
    echo "the removal of the name '$name' deleted:" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 20 >&2
    exit 1
  }
done
# The second removed by the page's blocks, the number of the first still set: nothing of the
# second is left in the settings, the run directory (its exchange objects too) or the state
# directory, and the first keeps all of its own.
first_files() { find "$STATE" "$RUN" -name "*$first*" -o -name "*JSVCOLL1*" -o -name "*JSVAGENT1*" | sort; }
kept=$(first_files)
use "$second" 2
NUMBER=1
run remove
instances=$(reg list 'HKLM\SOFTWARE\Ostrel\JSV\610')
services=$(reg list 'HKLM\SYSTEM\CurrentControlSet\Services')
case $instances in *"$second\\"*) echo "the key of $second is left" >&2; exit 1 ;; esac
case $services in *'JSVCOLL2\'*) echo "the service entry JSVCOLL2 is left" >&2; exit 1 ;; esac
case $instances$services in
  *"$first\\"*'JSVCOLL1\'*) ;;
  *) echo "the first instance lost its key or service entry: $instances $services" >&2; exit 1 ;;
esac
left=$(find "$RUN" "$STATE" -name "*$second*" -o -name "*JSVCOLL2*" -o -name "*JSVAGENT2*")
[ -z "$left" ] || { echo "left of the removed instance: $left" >&2; exit 1; }
[ -n "$kept" ] && [ "$(first_files)" = "$kept" ] ||
  { echo "the first instance's files went: $(comm -23 <(echo "$kept") <(first_files))" >&2; exit 1; }
# A third instance, whose name holds a '$': its settings from the page's blocks, and its agent
# alone started as the page's start starts it (its server is none of this test's). The agent
# answers in a socket directory of its own, the '$' written %24.
use "$third" 3
run instance
(cd "$STATE" && runuser -u "$RUN_AS" -- env JMB_REGISTRY_ROOT="$STATE" JMB_RUN_DIR="$RUN" \
  "$PREFIX/bin/jsvagent" -Hkey "JSV\\610\\$INSTANCE" >> "logs/jsvagent@$INSTANCE.out" 2>&1 < /dev/null &)
escaped=$RUN/jaf-${INSTANCE/\$/%24}
for _ in $(seq 600); do [ -S "$escaped/agent.sock" ] && break; sleep 0.1; done
info=$(JMB_RUN_DIR="$RUN" COLL_SERVERID="$INSTANCE" "$PREFIX/bin/jafq" info --format json 2>&1) ||
  { echo "the agent of $INSTANCE does not answer: $info" >&2; exit 1; }
case $info in
  *"\"serverid\":\"$INSTANCE\""*"\"socket\":\"$escaped/agent.sock\""*) ;;
  *) echo "the agent of $INSTANCE answers as: $info" >&2; exit 1 ;;
esac
# The same name in other case is that instance's in the settings store: the instance's block
# refuses it, as the set-up dialogs do, and writes nothing.
before=$(what_is_there)
lower=${INSTANCE,,}
if (use "$lower" 4 && export INSTANCE NUMBER PORT ERRORLOG SERVER_SERVICE &&
  paste_blocks "$blocks_dir" "${password[$lower]}" "$scratch/pasted.lower.out" \
    "$scratch/pasted.lower.history" where password instance); then
  echo "the instance's block took $lower beside $INSTANCE: $(tail -n 5 "$scratch/pasted.lower.out")" >&2
  exit 1
fi
grep -qF "Server name '$lower' is already in the list of servers to monitor (as $INSTANCE)" \
  "$scratch/pasted.lower.out" ||
  { echo "no refusal of $lower: $(tail -n 5 "$scratch/pasted.lower.out")" >&2; exit 1; }
after=$(what_is_there) || true
[ "$after" = "$before" ] || {
  echo "the refused $lower changed:" >&2
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | head -n 20 >&2
  exit 1
}
# Stopped with the page's stop and removed with the page's block: nothing of it is left, its
# socket directory neither.
use "$third" 3
run stop
[ -d "$escaped" ] || { echo "no socket directory $escaped" >&2; exit 1; }
run remove
case $(reg list 'HKLM\SOFTWARE\Ostrel\JSV\610') in
  *"$INSTANCE\\"*) echo "the key of $INSTANCE is left" >&2; exit 1 ;;
esac
left=$(find "$RUN" "$STATE" -iname "*$INSTANCE*" -o -name "*${escaped##*/jaf-}*" -o -name "*JSVAGENT3*")
[ -z "$left" ] || { echo "left of the removed $INSTANCE: $left" >&2; exit 1; }
[ "$(first_files)" = "$kept" ] ||
  { echo "the first instance's files went: $(comm -23 <(echo "$kept") <(first_files))" >&2; exit 1; }
SCENARIO
} > "$driver"
(cd "$SCRATCH/top" && bash "$driver") || fail "a block of the section failed"

# Each sample: its recorded server's databases in a table.
for name in "$first" "$second"; do
  out=$SCRATCH/sample.$name.out
  grep -q master "$out" || fail "no databases in the sample of $name: $(cat "$out")"
  head -n 1 "$out" | grep -q dbname || fail "not a table: $(head -n 3 "$out")"
  grep -q '"user":"sa"' "$SCRATCH/journal.$name" || fail "the collector of $name never logged in"
  # The password lives only encrypted.
  if grep -rqF "${password[$name]}" "$STATE" "$PREFIX/bin/JSVENV"; then
    fail "the password of $name in the clear"
  fi
done
# The pair ran from the installation, its library found in lib/ beside bin/.
[ -f "$PREFIX/lib/libjsvsqld.so" ] && [ ! -e "$PREFIX/bin/libjsvsqld.so" ] ||
  fail "the request library is not in lib/ alone"

# Every installed program answers --help and -h with its usage, starting nothing (no file in
# its directory or its run directory); the exits and the counter reader whose usage text ends
# them with 1 end so.
declare -A help_status=([jsvfgrp]=1 [jsvserv]=1 [jsvsrvc]=1 [sv_xa]=1 [ntregcmd]=1)
mkdir "$SCRATCH/help"
for program in "$PREFIX"/bin/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=${program##*/}
  for word in --help -h; do
    status=0
    out=$(cd "$SCRATCH/help" && JMB_RUN_DIR=$SCRATCH/help/run timeout 30 "$program" "$word" 2>&1 \
      < /dev/null) || status=$?
    [ "$status" = "${help_status[$name]:-0}" ] || fail "$name $word: exit $status: ${out:0:300}"
    # sv_xa reads "-h" as a switch of its own, which it refuses.
    case $out in
      $'\n'*) fail "$name $word: an empty first line: ${out:0:300}" ;;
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
  # The page names the lines that follow another account, state or run directory: no other
  # line of the unit names them.
  named=$(grep -v '^#' "$units/$unit" | grep -E '/var/lib/jmb|/run/jmb|=jmb$' | sort)
  listed=$(printf '%s\n' 'Environment=JMB_REGISTRY_ROOT=/var/lib/jmb JMB_RUN_DIR=/run/jmb' \
    'RuntimeDirectory=jmb' 'User=jmb' 'WorkingDirectory=/var/lib/jmb' | sort)
  [ "$named" = "$listed" ] || fail "$unit names the account or directories in other lines: $named"
  while IFS= read -r line; do
    grep -qF "\`$line\`" "$page" || fail "the page does not name the line $line of $unit"
  done <<< "$listed"
  # A program ended by a crash or the out-of-memory killer comes back; a stop does not.
  grep -qxF 'Restart=on-failure' "$units/$unit" || fail "$unit: not restarted after a failure"
done
# The collector's pause before a restart and its start limit are the page's.
limits=$(grep -E '^(RestartSec|StartLimitIntervalSec|StartLimitBurst)=' "$units/jsvcoll@.service")
[ "$(printf '%s\n' "$limits" | wc -l)" = 3 ] || fail "jsvcoll@.service: no pause or start limit: $limits"
while IFS= read -r line; do
  grep -qF "\`$line\`" "$page" || fail "the page does not name the line $line of jsvcoll@.service"
done <<< "$limits"

# The stop ended both, and they took their exchange objects and socket with them.
for _ in $(seq 300); do
  pgrep -f "$PREFIX/bin/jsv" > /dev/null || break
  sleep 0.1
done
if pgrep -f "$PREFIX/bin/jsv" > /dev/null; then fail "still running: $(pgrep -af "$PREFIX/bin/jsv")"; fi
# The last of the first's processes to leave took the exchange's objects with it, and the
# removal the killed second's: nothing is left, and nothing is removed here before the look.
for name in "$first" "$second"; do
  prefix_upper=$(object_prefix "$name")
  left=$(find "$RUN" -maxdepth 1 -name "$prefix_upper*" | head -n 3)
  [ -z "$left" ] || fail "exchange objects of $name left: $left"
  [ ! -e "$RUN/jaf-$name/agent.sock" ] || fail "the agent's socket of $name is left"
done
# The second's files went with it, its end in order seen before.
grep -q "Collector ended" "$STATE"/logs/*_"$first"_col.out ||
  fail "the collector of $first did not end in order"
echo "ok: two instances installed, run as the units run them, sampled, restarted and stopped"
