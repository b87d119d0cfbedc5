#!/usr/bin/env bash
# The service page's installation and instance blocks, run as they stand, with values that a
# sed replacement or the stored text's quoting would change: a domain login's backslash, an
# ampersand and a bar in the paths, sed's case escapes and a double quote in the driver's extra
# text. The settings store, the service entry and the environment file then hold each value as
# it was given; a value of two lines writes nothing and fails.
set -euo pipefail
page=$JMB_SOURCE_DIR/docs/production.md
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
. "$JMB_SOURCE_DIR/docs/tests/service_section.sh"
service_blocks "$page" "$SCRATCH/blocks"

# The variables' block, the installation and the instance's settings in the page's order, as
# the current user (its runuser a plain run), from the top of a tree whose build is this one.
driver=$SCRATCH/driver.sh
{
  echo 'set -euo pipefail'
  echo 'runuser() { [ "$1 $2 $3" = "-u $RUN_AS --" ] || return 1; shift 3; "$@"; }'
  for f in "$SCRATCH"/blocks/??; do
    case $(role_of "$f") in where | installation | password | instance) cat "$f" ;; esac
  done
} > "$driver"
grep -q 'read -r -s' "$driver" && grep -q 'jmbkey" create' "$driver" ||
  fail "no installation or instance block in the section"
mkdir -p "$SCRATCH/top"
ln -s "$(dirname "$JMB_BIN_DIR")" "$SCRATCH/top/build"

export RUN_AS=$(id -un) INSTANCE=sql9.example.com NUMBER=9 PORT=14339 DBVERSION=15.0
export PREFIX="$SCRATCH/opt a&b|c/jmb" STATE="$SCRATCH/state \\u&|"
export LOGIN='CORP\jmb_monitor' ERRORLOG='/srv/a&b/\lerror|log'
export ODBC_EXTRA='TDS_Version=7.4;APP="a\ub"' SERVER_SERVICE='MSSQL$SALES'
(cd "$SCRATCH/top" && bash "$driver" <<< 'pass\word&1') > "$SCRATCH/driver.out" 2>&1 ||
  fail "the blocks failed: $(tail -n 20 "$SCRATCH/driver.out")"

reg_get() { JMB_REGISTRY_ROOT=$STATE "$PREFIX/bin/jmbreg" get "$@"; }
key="HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$INSTANCE\\Environment"
declare -A expected=(
  [COLL_SERVERID]=$INSTANCE [COLL_SERVICENUMBER]=$NUMBER [COLL_HOSTNAME]=$(uname -n)
  [COLL_PORT]=$PORT [COLL_LOGON]=$LOGIN [COLL_DBVERSION]=$DBVERSION [COLL_ERRORLOG]=$ERRORLOG
  [JSV_SERVER_SERVICE]=$SERVER_SERVICE [COLL_HOME]=$STATE/$INSTANCE [COLL_CTL_HOME]=$PREFIX/ctl
  [COLL_BINPATH]=$PREFIX/bin [COLL_OUT]=$STATE/logs [JSV_ODBC_EXTRA]=$ODBC_EXTRA
)
for name in "${!expected[@]}"; do
  value=$(reg_get "$key" "$name" 2>&1) || true
  [ "$value" = "${expected[$name]}" ] || fail "$name is stored as '$value', given '${expected[$name]}'"
done
value=$(reg_get "HKLM\\SYSTEM\\CurrentControlSet\\Services\\JSVCOLL$NUMBER" ImagePath 2>&1) || true
[ "$value" = "$PREFIX/bin/jsvcoll" ] || fail "the service entry's program is '$value'"
for line in "QVXRTE_DIR=$PREFIX/bin" "KEYFILE_DIR=$STATE/keys"; do
  grep -qxF -- "$line" "$PREFIX/bin/JSVENV" ||
    fail "JSVENV lacks '$line': $(grep _DIR= "$PREFIX/bin/JSVENV")"
done

# A value of two lines stops sed: the instance block, run as a pasting shell runs it (without -e
# or pipefail), writes nothing for that instance and ends with a failure that says so.
block=$SCRATCH/instance.sh
{
  echo 'runuser() { [ "$1 $2 $3" = "-u $RUN_AS --" ] || return 1; shift 3; "$@"; }'
  for f in "$SCRATCH"/blocks/??; do
    case $(role_of "$f") in password | instance) cat "$f" ;; esac
  done
} > "$block"
status=0
(cd "$SCRATCH/top" && INSTANCE=sql10.example.com NUMBER=10 ERRORLOG=$'/srv/one\n/srv/two' \
  bash "$block" <<< 'pass1') > "$SCRATCH/two_lines.out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a value of two lines ended 0: $(cat "$SCRATCH/two_lines.out")"
grep -q "No settings written for sql10.example.com" "$SCRATCH/two_lines.out" ||
  fail "a value of two lines was not said: $(cat "$SCRATCH/two_lines.out")"
if value=$(reg_get "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\sql10.example.com\\Environment" COLL_SERVERID 2>&1); then
  fail "a value of two lines still wrote settings: COLL_SERVERID $value"
fi
# The blocks below are pasted into an interactive shell, as the current user.
runuser() { [ "$1 $2 $3" = "-u $RUN_AS --" ] || return 1; shift 3; "$@"; }
export -f runuser
# The instance's block without the password's line before it writes nothing and says so.
status=0
(cd "$SCRATCH/top" && INSTANCE=sql12.example.com NUMBER=12 \
  paste_blocks "$SCRATCH/blocks" '' "$SCRATCH/no_password.out" "$SCRATCH/no_password.history" \
  where instance) || status=$?
[ "$status" -ne 0 ] || fail "the block without a password ended 0: $(cat "$SCRATCH/no_password.out")"
grep -q "No settings written for sql12.example.com: no password" "$SCRATCH/no_password.out" ||
  fail "the block without a password did not say so: $(tail -n 20 "$SCRATCH/no_password.out")"
if value=$(reg_get "HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\sql12.example.com\\Environment" COLL_SERVERID 2>&1); then
  fail "the block without a password wrote settings: COLL_SERVERID $value"
fi
# Pasted into a shell at a terminal that hands the lines over one by one (no bracketed paste),
# the user typing the password where the page asks for it: the block runs whole and stores the
# settings with the password encrypted, and the password is never run as a command, shown or
# kept in the shell's history. Each case: the pastes, the terminal's line end, and whether lines
# pasted behind the password's line are dropped and said (the block then pasted again).
cases=(
  "11 where,password,instance CR alone"
  "13 where,password+instance,instance LF dropped"
)
for c in "${cases[@]}"; do
  read -r n pastes end dropped <<< "$c"
  name=sql$n.example.com out=$SCRATCH/pasted$n.out
  [ "$end" = CR ] && line_end=$'\r' || line_end=$'\n'
  status=0
  (cd "$SCRATCH/top" && INSTANCE=$name NUMBER=$n ERRORLOG=/srv/errorlog PASTE_LINE_END=$line_end \
    paste_blocks "$SCRATCH/blocks" 'pasted pass 7' "$out" "$SCRATCH/pasted$n.history" \
    ${pastes//,/ }) || status=$?
  password_kept_secret 'pasted pass 7' "$out" "$SCRATCH/pasted$n.history" ||
    fail "$name: the pasted block showed or kept the password: $(grep -F 'pasted pass 7' "$out")"
  [ "$status" -eq 0 ] || fail "$name: the pasted block ended $status: $(tail -n 20 "$out")"
  said=alone
  ! dropped_said "$out" || said=dropped
  [ "$said" = "$dropped" ] || fail "$name: lines pasted behind the password's: $said, not $dropped"
  key="HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\$name\\Environment"
  value=$(reg_get "$key" COLL_SERVERID 2>&1) || true
  [ "$value" = "$name" ] || fail "$name: the pasted block stored no settings: $value"
  value=$(reg_get "$key" COLL_PASSWORD 2>&1) || true
  case $value in '{AES256:'*) ;; *) fail "$name: the pasted block stored the password as '$value'" ;; esac
done
echo "ok: every value stored as given, a value of two lines or no password writes nothing, and the pasted blocks store the settings"
