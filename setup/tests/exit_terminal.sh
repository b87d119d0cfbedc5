#!/usr/bin/env bash
# jstconfg --setup on a terminal of 80 x 24 in tmux, as a person runs it: the list dialog's
# group boxes, "<<" dim until the available list has the focus, the login message box and Esc
# as Cancel; a byte that makes no character, in the C locale and in a UTF-8 one, dropped while
# the keys after it work; Backspace over a Latin-1 character; then a new user's first instance typed in, run as an agent that jafq
# asks, and removed again with ">>". Every wait is bounded at 120 s (a loaded machine draws the screen slowly).
set -euo pipefail
B=$JMB_BIN_DIR
T=
run=0
unset JSVSETX_SCRIPT COMPUTERNAME
export LC_ALL=C.UTF-8 KEYFILE_DIR=$SCRATCH/keys
AGENT=
cleanup() {
  [ -z "$T" ] || tmux -L "$T" kill-server 2>/dev/null || true
  [ -z "$AGENT" ] || { kill "$AGENT" 2>/dev/null; wait "$AGENT" 2>/dev/null || true; }
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  tmux -L "$T" capture-pane -p -t 0 >&2 2>/dev/null || true
  tail -30 "$SCRATCH/out" "$SCRATCH/err" >&2 2>/dev/null || true
  exit 1
}
screen() { tmux -L "$T" capture-pane -p ${1:-} -t 0; }
wait_for() {  # text on the screen
  for _ in $(seq 600); do screen | grep -qF -- "$1" && return 0; sleep 0.2; done
  fail "no '$1' on the screen"
}
keys() { tmux -L "$T" send-keys -t 0 "$@"; sleep 0.3; }
typed() { tmux -L "$T" send-keys -t 0 -l "$1"; sleep 0.3; }
byte() { tmux -L "$T" send-keys -t 0 -H "$1"; sleep 0.3; }
# The locale jstconfg runs in.
LOC=C.UTF-8
# Starts jstconfg --setup mssql in a new tmux session; its exit code lands in $SCRATCH/rc.
start() {
  rm -f "$SCRATCH/rc"
  # A server of its own per run: a new session never meets the previous server on its way out.
  [ -z "$T" ] || tmux -L "$T" kill-server 2>/dev/null || true
  run=$((run + 1))
  T=jmbexit$$-$run
  tmux -L "$T" -f /dev/null new-session -d -x 80 -y 24 \
    "env TERM=screen OSTREL_HOME='$OSTREL_HOME' KEYFILE_DIR='$KEYFILE_DIR' LC_ALL=$LOC \
     JMB_REGISTRY_ROOT='$JMB_REGISTRY_ROOT' JMB_RUN_DIR='$JMB_RUN_DIR' LOCPATH='$SCRATCH/locales' \
     '$B/jstconfg' --setup mssql >'$SCRATCH/out' 2>'$SCRATCH/err'; echo \$? >'$SCRATCH/rc'; sleep 60"
}
result() {
  for _ in $(seq 600); do [ -s "$SCRATCH/rc" ] && { cat "$SCRATCH/rc"; return; }; sleep 0.2; done
  fail "jstconfg did not end"
}
# The attributes of the line that holds the text, as tmux shows them.
line_with() { screen -e | grep -F -- "$1" || true; }
dim='\[2m\[ << \]|\[2m.{0,12}<<'

"$B/jmbkey" create --dir "$KEYFILE_DIR" >/dev/null
INSTALL_KEY='HKLM\Software\Ostrel\Common\CurrentVersion\Primary\Configuration'
# The installation's bin directory is this test's own: the set-up writes its environment file
# JSVENV there, never into the build's bin/, which later set-ups run from the build would keep.
own_bin() { mkdir -p "$1" && "$B/jmbreg" set "$INSTALL_KEY" BinPath REG_SZ "$1"; }
own_bin "$SCRATCH/bin"

# --- A machine where discovery finds one server.
export OSTREL_HOME=$SCRATCH/home1
sql='Software\Microsoft\Microsoft SQL Server'
"$B/jmbreg" import - <<KEYS
[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node]
[HKEY_LOCAL_MACHINE\\$sql\\100]
[HKEY_LOCAL_MACHINE\\$sql\\90]
[HKEY_LOCAL_MACHINE\\$sql\\Instance Names\\SQL]
"DISC1"=REG_SZ:"MSSQL10.DISC1"
[HKEY_LOCAL_MACHINE\\$sql\\MSSQL10.DISC1\\MSSQLServer\\CurrentVersion]
"CurrentVersion"=REG_SZ:"10.0.1"
[HKEY_LOCAL_MACHINE\\$sql\\MSSQL10.DISC1\\Setup]
"SQLPath"=REG_SZ:"/srv/disc1"
[HKEY_LOCAL_MACHINE\\$sql\\MSSQL10.DISC1\\MSSQLServer\\SuperSocketNetLib\\TCP\\IPALL]
"TcpPort"=REG_SZ:"1433"
[HKEY_LOCAL_MACHINE\\$sql\\MSSQL10.DISC1\\MSSQLServer\\Parameters]
"SQLArg1"=REG_SZ:"-e/var/opt/mssql/log/errorlog"
KEYS
start
wait_for "Servers to Monitor"
wait_for "Database Servers Available"
wait_for "DISC1"
line_with "<<" | grep -qE "$dim" || fail "'<<' is not dim while the monitored list has the focus"
keys Tab
for _ in $(seq 600); do line_with "<<" | grep -qE "$dim" || break; sleep 0.2; done
line_with "<<" | grep -qE "$dim" && fail "'<<' stays dim with the focus on the available list"
# "&New", then OK at once with an empty login: the login message box.
keys Tab Tab Enter                 # "<<", then "&New" (">>" is disabled)
wait_for "Database Server Properties"
keys Enter
wait_for "No Login ID entered, using default login ID"
keys Enter
wait_for "No Password entered, using default password"
keys Enter
wait_for "New_Server"
keys Escape
[ "$(result)" = 1 ] || fail "Esc did not give 1"
[ ! -e "$OSTREL_HOME/RUNHUB6_x64/JSVRZA_NEW_SERVER.ini" ] || fail "Esc still made an instance"

# A byte that no character of UTF-8 begins (fc), and one that begins a character whose rest
# never comes (e9, a Latin-1 "é"), are dropped: Tab, Enter and Esc go on working, typing too, and
# a character typed in UTF-8 is taken whole, in a UTF-8 locale and in C.
for LOC in C C.UTF-8; do
  start
  wait_for "Servers to Monitor"
  byte fc
  keys Tab Tab Tab Enter            # the available list, "<<", "&New"
  wait_for "Database Server Properties"
  keys Tab Tab                      # OK, Cancel, the server name
  typed ab
  byte e9
  typed cé
  wait_for "abcé"
  keys Escape
  wait_for "Servers to Monitor"
  byte e9
  keys Escape
  [ "$(result)" = 1 ] || fail "$LOC: Esc after a stray byte gave $(cat "$SCRATCH/rc")"
done

# Under a Latin-1 locale every byte is a character: one in a0..bf ("°", the degree sign) is a
# character of its own, which Backspace takes alone.
mkdir -p "$SCRATCH/locales"
localedef -i en_US -f ISO-8859-1 "$SCRATCH/locales/en_US.ISO-8859-1" 2>/dev/null ||
  [ -d "$SCRATCH/locales/en_US.ISO-8859-1" ] || fail "cannot make a Latin-1 locale"
LOC=en_US.ISO-8859-1
start
wait_for "Servers to Monitor"
keys Tab Tab Tab Enter              # the available list, "<<", "&New"
wait_for "Database Server Properties"
keys Tab Tab                        # OK, Cancel, the server name
typed ab
byte b0
keys BSpace
typed c
wait_for "abc"
keys Escape
wait_for "Servers to Monitor"
keys Escape
[ "$(result)" = 1 ] || fail "$LOC: Esc gave $(cat "$SCRATCH/rc")"
LOC=C.UTF-8

# --- A new user's machine: the two commands of "Configure an instance" (docs/installation.md),
#     one instance typed in.
export JMB_REGISTRY_ROOT=$SCRATCH/registry2 OSTREL_HOME=$SCRATCH/home2
mkdir -p "$JMB_REGISTRY_ROOT"
own_bin "$SCRATCH/bin2"
ETC=$OSTREL_HOME/RUNHUB6_x64
# The instance's name is the exchange's name machine-wide: this run's own.
srv=dbhost$$ SRV=DBHOST$$
ENV="HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$SRV\\Environment"
host=$(hostname -s)
start
wait_for "Servers to Monitor"
keys Tab Tab Enter              # monitored list, available list, "&New"
wait_for "New_Server"
keys Tab Tab                    # OK, Cancel, the server name
typed "$srv"
keys Tab
typed sa
keys Tab
typed 'pa55 word'
keys Enter                      # OK, the default button
wait_for "$srv"
keys Tab Enter                  # OK ("&Edit" went off with the focus on the available list)
[ "$(result)" = 0 ] || fail "the first run gave $(cat "$SCRATCH/rc")"
grep -q $'\r$' "$ETC/JSVRZA_$SRV.ini" || fail "JSVRZA_$SRV.ini is not CRLF"
get() { "$B/jmbreg" get "$ENV" "$1" 2>/dev/null || echo "<none>"; }
[ "$(get COLL_SERVERID)" = "$SRV" ] || fail "COLL_SERVERID $(get COLL_SERVERID)"
[ "$(get COLL_HOSTNAME)" = "$host" ] || fail "COLL_HOSTNAME $(get COLL_HOSTNAME)"
[ "$(get COLL_SERVICENUMBER)" = 0 ] || fail "COLL_SERVICENUMBER $(get COLL_SERVICENUMBER)"
[ "$(get JSV_NAMED_INSTANCE)" = 0 ] || fail "JSV_NAMED_INSTANCE $(get JSV_NAMED_INSTANCE)"
get COLL_PASSWORD | grep -q '^{AES256:keyfile:a}' || fail "COLL_PASSWORD is not marked"
for s in JSVAGENT0 JSVCOLL0; do
  "$B/jmbreg" list "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$s" >/dev/null 2>&1 || fail "no $s"
done
(cd "$SCRATCH" && exec "$B/jsvagent" -console -hkey "JSV\\610\\$SRV" >"$SCRATCH/agent.out" 2>&1) &
AGENT=$!
info=
for _ in $(seq 600); do
  info=$(COLL_SERVERID=$SRV "$B/jafq" info 2>/dev/null || true)
  echo "$info" | grep -qF "$SRV:$host:MSS" && break
  sleep 0.2
done
echo "$info" | grep -qF "$SRV:$host:MSS" || fail "jafq info: $info $(tail -5 "$SCRATCH/agent.out")"
kill "$AGENT"; wait "$AGENT" 2>/dev/null || true; AGENT=

# --- The second run takes it away again: ">>" and OK.
start
wait_for "$SRV"
keys Down                       # the instance becomes the current entry
keys BTab BTab BTab BTab BTab   # Cancel, OK, "&Edit", "&New", ">>"
keys Enter
keys Tab Tab Tab Enter          # "&New", "&Edit", OK
[ "$(result)" = 0 ] || fail "the second run gave $(cat "$SCRATCH/rc")"
[ ! -e "$ETC/JSVRZA_$SRV.ini" ] && [ ! -e "$ETC/MSMSQL_$SRV.bat" ] || fail "files stay"
"$B/jmbreg" list "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$SRV" >/dev/null 2>&1 && fail "the key stays"
for s in JSVAGENT0 JSVCOLL0; do
  "$B/jmbreg" list "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$s" >/dev/null 2>&1 && fail "$s stays"
done
[ "$(tr -d '\r' < "$ETC/jsvinc.ini" | grep -v '^$')" = "[Include]" ] || fail "jsvinc.ini: $(cat "$ETC/jsvinc.ini")"
echo ok
