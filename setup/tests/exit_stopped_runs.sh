#!/usr/bin/env bash
# Set-up runs killed at a bad moment, and the run after: the process stops itself at the named
# step (JMB_STOP_AT) and is killed there with SIGKILL, as a kill -9 or a dropped session finds
# it. An instance added and listed whose key was not made yet is made by the next run; a
# removal killed between the deletions of its key tree leaves an empty key that the next run
# clears; an Oracle run killed before listing its instance SHARED leaves nothing that a SQL
# Server run takes for its own leftovers. A listed instance whose key cannot be made stops the
# run before anything changes.
set -euo pipefail
B=$JMB_BIN_DIR
export OSTREL_HOME=$SCRATCH/home KEYFILE_DIR=$SCRATCH/keys LC_ALL=C.UTF-8
unset COMPUTERNAME JMB_STOP_AT
ETC=$OSTREL_HOME/RUNHUB6_x64
ENV='HKLM\SOFTWARE\Ostrel\JSV\610'
fail() { echo "FAIL: $*" >&2; for f in out err; do echo "--- $f" >&2; tail -40 "$SCRATCH/$f" >&2; done; exit 1; }
new() { printf '%s\n' "click 1002" "set 1004 $1" "set 1005 sa" "set 1006 pw" "click 1"; }
drop() { printf '%s\n' "focus 1000" "select 1000 $1" "click 1003"; }
configure() { # product, script lines; the exit code in $rc
  local product=$1; shift
  printf '%s\n' "$@" > "$SCRATCH/script"
  rc=0
  JSVSETX_SCRIPT=$SCRATCH/script timeout 60 "$B/jstconfg" --setup "$product" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
}
# The same run stopped at the step and killed there.
killed_at() { # step, product, script lines
  local step=$1 product=$2 pid state=
  shift 2
  printf '%s\n' "$@" > "$SCRATCH/script"
  JMB_STOP_AT=$step JSVSETX_SCRIPT=$SCRATCH/script "$B/jstconfg" --setup "$product" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" &
  pid=$!
  for _ in $(seq 600); do
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null || true)
    [ "$state" != T ] || break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$state" = T ] || { kill -KILL "$pid" 2>/dev/null || true; wait "$pid" || true; fail "$step: the run did not stop there"; }
  kill -KILL "$pid"
  wait "$pid" || true
}
has_key() { "$B/jmbreg" list "$1" >/dev/null 2>&1; }
listed() { grep -qF "Add=$ETC/$2" "$ETC/$1" 2>/dev/null; }
"$B/jmbkey" create --dir "$KEYFILE_DIR" >/dev/null
INSTALL_KEY='HKLM\Software\Ostrel\Common\CurrentVersion\Primary\Configuration'
# The installation's bin directory is this test's own: the set-up writes its environment file
# JSVENV there, never into the build's bin/, which later set-ups run from the build would keep.
own_bin() { mkdir -p "$1" && "$B/jmbreg" set "$INSTALL_KEY" BinPath REG_SZ "$1"; }
own_bin "$SCRATCH/bin"

# (a) An add killed after the exit listed it, before its key was made: the next run makes the
# key from its files, says so, and the dialog shows it.
configure mssql "$(new one)" "click 1"
[ "$rc" = 0 ] || fail "the first run gave $rc"
killed_at instances mssql "$(new two)" "click 1"
listed jsvinc.ini JSVRZA_TWO.ini && [ -f "$ETC/MSMSQL_TWO.bat" ] || fail "TWO not listed with its files"
! has_key "$ENV\\TWO" || fail "the run was killed after TWO's key was made"
configure mssql "show" "click 1"
[ "$rc" = 0 ] || fail "the run after the kill gave $rc"
grep -qF "the instance TWO that jsvinc.ini lists has no key (a run stopped before it was made): made from $ETC/JSVRZA_TWO.ini" \
  "$SCRATCH/err" || fail "the key's making not said"
grep -q '1000 listbox .*entries=\[ONE|TWO\]' "$SCRATCH/out" || fail "TWO not in the dialog"
listed jsvinc.ini JSVRZA_TWO.ini || fail "TWO dropped from the list"
[ "$("$B/jmbreg" get "$ENV\\TWO\\Environment" COLL_SERVICENUMBER)" = 1 ] || fail "TWO's key not made on its number"
"$B/jmbreg" list 'HKLM\SYSTEM\CurrentControlSet\Services\JSVCOLL1' >/dev/null || fail "TWO's services not made"

# (b) A drop killed inside the deletions of its key tree, its Environment gone and its key not:
# the next run clears the empty key; the instance is not made again, and its files go.
killed_at delete_key_tree mssql "$(drop TWO)" "click 1"
has_key "$ENV\\TWO" && ! has_key "$ENV\\TWO\\Environment" || fail "not killed between the deletions"
configure mssql "click 1"
[ "$rc" = 0 ] || fail "the run after the killed drop gave $rc"
! has_key "$ENV\\TWO" || fail "the empty key of TWO is left: $("$B/jmbreg" export "$ENV")"
grep -qF "The empty key of 'TWO', left by a run that was stopped, is removed" "$ETC/logs/jsvsetx.log" ||
  fail "the key's removal not said"
! grep -qF "lists has no key" "$SCRATCH/err" || fail "the dropped TWO was made again"
configure mssql "click 1"
[ ! -e "$ETC/JSVRZA_TWO.ini" ] && [ ! -e "$ETC/MSMSQL_TWO.bat" ] || fail "TWO's files are left"
has_key "$ENV\\ONE" && listed jsvinc.ini JSVRZA_ONE.ini || fail "ONE was touched"

# (c) SQL Server files of SHARED that no run of its type left (neither listed nor keyed: a
# DBA's restored copy), then an Oracle run of SHARED killed before its include file listed it:
# the next SQL Server runs keep them; the next Oracle run removes the Oracle leftovers.
printf '[DGAMSSQLAgent7]\r\n' > "$ETC/JSVRZA_SHARED.ini"
printf 'SET COLL_SERVERID=SHARED\r\n' > "$ETC/MSMSQL_SHARED.bat"
cp "$ETC/jsvrza.ini" "$ETC/jncrza.ini"
killed_at include_file oracle "$(new shared)" "click 1"
[ -f "$ETC/JNCRZA_SHARED.ini" ] && ! listed jncinc.ini JNCRZA_SHARED.ini || fail "not killed before the Oracle list"
for run in first second; do
  configure mssql "click 1"
  [ "$rc" = 0 ] || fail "the $run SQL Server run gave $rc"
  [ -f "$ETC/JSVRZA_SHARED.ini" ] && [ -f "$ETC/MSMSQL_SHARED.bat" ] ||
    fail "the $run SQL Server run removed SQL Server's SHARED for an Oracle run's leftover"
done
configure oracle "click 1"
[ "$rc" = 0 ] || fail "the Oracle run gave $rc"
[ ! -e "$ETC/JNCRZA_SHARED.ini" ] && [ ! -e "$ETC/Oracle_SHARED.bat" ] || fail "the Oracle leftovers stay"
[ -f "$ETC/JSVRZA_SHARED.ini" ] || fail "the Oracle run removed SQL Server's files"

# (d) An instance removed by the installer tool (jstconfg -ui, as the page shows and as sv_xa -r
# does before it deletes the files and writes the include file again): its ini file and include
# line stay while sv_xa is stopped there, or always by hand. The next run does not make the
# removed instance again, nor its services.
configure mssql "$(new three)" "click 1"
[ "$rc" = 0 ] && has_key "$ENV\\THREE" || fail "THREE not made"
number=$("$B/jmbreg" get "$ENV\\THREE\\Environment" COLL_SERVICENUMBER)
"$B/jstconfg" -uiJSVTHREE >"$SCRATCH/out" 2>"$SCRATCH/err" || fail "-ui THREE failed"
! has_key "$ENV\\THREE" && listed jsvinc.ini JSVRZA_THREE.ini || fail "-ui did not leave THREE listed without key"
configure mssql "click 1"
[ "$rc" = 0 ] || fail "the run after the removal gave $rc"
! has_key "$ENV\\THREE" || fail "the removed THREE was made again: $(grep THREE "$SCRATCH/err")"
! "$B/jmbreg" list "HKLM\\SYSTEM\\CurrentControlSet\\Services\\JSVCOLL$number" >/dev/null 2>&1 ||
  fail "the removed THREE's services were made again"
grep -qF "the instance THREE that jsvinc.ini lists has no key, and no stopped run left it so (it was removed, as jstconfg -ui does, or listed by hand or by an earlier build's run): it is not made again; its files stay" \
  "$SCRATCH/err" || fail "the removed THREE not said"

# A listed instance without key whose files cannot make one: the run ends with 3 before the
# dialog, says why, and changes nothing; the list keeps it for the DBA to mend or drop.
# (an add killed after its listing, its ini file then spoilt)
killed_at instances mssql "$(new bad)" "click 1"
listed jsvinc.ini JSVRZA_BAD.ini && ! has_key "$ENV\\BAD" || fail "BAD not listed without key"
printf '[Local Settings]\r\n' > "$ETC/JSVRZA_BAD.ini"
cp "$ETC/jsvinc.ini" "$SCRATCH/jsvinc.before"
configure mssql "$(drop ONE)" "click 1"
[ "$rc" = 3 ] || fail "a listed instance that cannot be made gave $rc"
grep -qF "$ETC/JSVRZA_BAD.ini' has no [Identity]" "$SCRATCH/err" &&
  grep -qF "nothing was configured: a listed instance without key could not be made" "$SCRATCH/err" ||
  fail "the refusal not said"
cmp -s "$SCRATCH/jsvinc.before" "$ETC/jsvinc.ini" && has_key "$ENV\\ONE" ||
  fail "the refused run changed the instances"
echo ok
