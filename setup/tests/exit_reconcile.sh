#!/usr/bin/env bash
# Reconciliation after the list dialog, through jstconfg --setup driven by scripts: a removed
# instance loses its files, key, services and include line; an edited one keeps its number and
# gets its key and services made again; one removed and added again keeps its number; Cancel
# changes nothing; a key file that cannot encrypt, or a name that names no instance, keeps the
# properties dialog open, and so does a value too long for a line of the files; a run that cannot
# write an edited instance's files ends with 3; runs at once wait for each other; an instance
# added again after its include line was lost, or renamed onto its name, keeps its one pair of
# services; a renamed instance and its old name added again take a number each; a renamed
# instance leaves its old name only once its files under the new one are written; an Informix
# instance, which has no files, is added and edited.
set -euo pipefail
B=$JMB_BIN_DIR
export OSTREL_HOME=$SCRATCH/home KEYFILE_DIR=$SCRATCH/keys LC_ALL=C.UTF-8
unset COMPUTERNAME
ETC=$OSTREL_HOME/RUNHUB6_x64
ENV='HKLM\SOFTWARE\Ostrel\JSV\610'
SERVICES='HKLM\SYSTEM\CurrentControlSet\Services'
fail() { echo "FAIL: $*" >&2; for f in out err; do echo "--- $f" >&2; tail -40 "$SCRATCH/$f" >&2; done; exit 1; }
# Runs jstconfg --setup (of $PRODUCT, else mssql) with the script lines given; its exit code in $rc.
configure() {
  printf '%s\n' "$@" > "$SCRATCH/script"
  rc=0
  JSVSETX_SCRIPT=$SCRATCH/script timeout 60 "$B/jstconfg" --setup "${PRODUCT:-mssql}" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
}
new() { printf '%s\n' "click 1002" "set 1004 $1" "set 1005 sa" "set 1006 pw" "click 1"; }
value() { "$B/jmbreg" get "$ENV\\$1\\Environment" "$2" 2>/dev/null || echo "<none>"; }
has_key() { "$B/jmbreg" list "$ENV\\$1" >/dev/null 2>&1; }
has_service() { "$B/jmbreg" list "$SERVICES\\$1" >/dev/null 2>&1; }
store() { "$B/jmbreg" --show-secrets export 'HKLM\SOFTWARE'; "$B/jmbreg" export 'HKLM\SYSTEM'; }

# What the installation needs first: its home and the key file, each named when missing.
rc=0; env -u OSTREL_HOME "$B/jstconfg" --setup mssql >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
[ "$rc" = 2 ] && grep -q OSTREL_HOME "$SCRATCH/err" || fail "without OSTREL_HOME: $rc"
configure "click 1"
[ "$rc" = 2 ] && grep -qF "no key file $KEYFILE_DIR/default.key" "$SCRATCH/err" ||
  fail "without the key file: $rc"
[ ! -e "$ETC" ] || fail "etc was made without the key file"
rc=0; "$B/jstconfg" --setup db2 >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
[ "$rc" = 1 ] || fail "an unknown product gave $rc"
"$B/jmbkey" create --dir "$KEYFILE_DIR" >/dev/null
INSTALL_KEY='HKLM\Software\Ostrel\Common\CurrentVersion\Primary\Configuration'
# The installation's bin directory is this test's own: the set-up writes its environment file
# JSVENV there, never into the build's bin/, which later set-ups run from the build would keep.
own_bin() { mkdir -p "$1" && "$B/jmbreg" set "$INSTALL_KEY" BinPath REG_SZ "$1"; }
own_bin "$SCRATCH/bin"

configure "$(new one)" "$(new two)" "click 1"
[ "$rc" = 0 ] || fail "first run gave $rc"
[ "$(value ONE COLL_SERVICENUMBER)" = 0 ] && [ "$(value TWO COLL_SERVICENUMBER)" = 1 ] ||
  fail "numbers $(value ONE COLL_SERVICENUMBER) $(value TWO COLL_SERVICENUMBER)"
for s in JSVAGENT0 JSVCOLL0 JSVAGENT1 JSVCOLL1; do has_service $s || fail "no service $s"; done

# Informix has no instance files, which fails nothing: an instance added and edited in the
# dialog ends 0 and is listed.
PRODUCT=informix configure "$(new ifx1)" "focus 1000" "select 1000 ifx1" "click 1006" \
  "set 1005 other" "set 1006 pw" "click 1" "click 1"
[ "$rc" = 0 ] || fail "an Informix instance gave $rc"
! grep -q "could not" "$SCRATCH/err" "$ETC/logs/jsvsetx.log" || fail "Informix files reported unwritten"
grep -q "^Add=$ETC/JFMRZA_IFX1.ini" "$ETC/jfminc.ini" || fail "IFX1 not listed"

# Cancel changes no file of etc and nothing in the store.
cp -a "$ETC" "$SCRATCH/etc.before"
store > "$SCRATCH/store.before"
configure "focus 1000" "select 1000 ONE" "click 1003" "click 2"
[ "$rc" = 1 ] || fail "Cancel gave $rc"
diff -r "$SCRATCH/etc.before" "$ETC" --exclude=logs || fail "Cancel changed etc"
store | diff "$SCRATCH/store.before" - || fail "Cancel changed the store"

# A key file that cannot encrypt: OK keeps the properties dialog open, Cancel ends it.
mv "$KEYFILE_DIR/default.key" "$SCRATCH/default.key"
echo "not a key" > "$KEYFILE_DIR/default.key"
configure "click 1002" "set 1004 three" "set 1006 pw" "click 1" "show" "click 2" "click 2"
mv "$SCRATCH/default.key" "$KEYFILE_DIR/default.key"
[ "$rc" = 1 ] || fail "a failed encryption gave $rc"
grep -q "^MessageBox: The password cannot be encrypted: no usable key file in KEYFILE_DIR ($KEYFILE_DIR)" \
  "$SCRATCH/out" || fail "no message naming KEYFILE_DIR"
grep -q '^dialog 202 ' "$SCRATCH/out" || fail "the properties dialog did not stay open"
[ ! -e "$ETC/JSVRZA_THREE.ini" ] || fail "an instance was made without its password"

# A name that the writers and the installer tool would refuse keeps the dialog open too.
configure "click 1002" "set 1004 bad~name" "set 1005 sa" "set 1006 pw" "click 1" "show" \
  "click 2" "click 2"
[ "$rc" = 1 ] || fail "a refused name gave $rc"
grep -q "^MessageBox: Invalid server name 'bad~name': it holds '~'" "$SCRATCH/out" ||
  fail "no message for the refused name"
! ls "$ETC" | grep -qi bad || fail "files were made for a refused name"

# An edited instance keeps its number; its key and services are made again.
configure "focus 1000" "select 1000 TWO" "click 1006" "set 1005 other" "set 1006 pw" "click 1" "click 1"
[ "$rc" = 0 ] || fail "edit gave $rc"
[ "$(value TWO COLL_SERVICENUMBER)" = 1 ] || fail "edited TWO has number $(value TWO COLL_SERVICENUMBER)"
[ "$(value TWO COLL_LOGON)" = other ] || fail "edited TWO logs on as $(value TWO COLL_LOGON)"
# The installer makes every listed instance again: the edited one's services, which the exit
# removed, anew; the untouched one's over those it kept.
grep -q '^Service JSVAGENT1 made: ' "$SCRATCH/out" || fail "edited TWO's services were kept"
grep -q '^Service JSVCOLL1 made: ' "$SCRATCH/out" || fail "edited TWO's services were kept"
grep -q '^Service JSVAGENT0 rewritten: ' "$SCRATCH/out" || fail "untouched ONE's services were removed"

# A removed instance loses files, key, services and its include line.
configure "focus 1000" "select 1000 ONE" "click 1003" "click 1"
[ "$rc" = 0 ] || fail "removal gave $rc"
[ ! -e "$ETC/JSVRZA_ONE.ini" ] && [ ! -e "$ETC/MSMSQL_ONE.bat" ] || fail "ONE's files stay"
! has_key ONE || fail "ONE's key stays"
! has_service JSVAGENT0 && ! has_service JSVCOLL0 || fail "ONE's services stay"
! grep -q ONE "$ETC/jsvinc.ini" || fail "the include file still names ONE"
grep -q "^Add=$ETC/JSVRZA_TWO.ini" "$ETC/jsvinc.ini" || fail "the include file lost TWO"

# Removed and added again in one dialog: the old number, though a lower one is free.
configure "focus 1000" "select 1000 TWO" "click 1003" "focus 1005" "select 1005 TWO" \
  "click 1001" "set 1005 sa" "set 1006 pw" "click 1" "click 1"
[ "$rc" = 0 ] || fail "remove and add gave $rc"
[ "$(value TWO COLL_SERVICENUMBER)" = 1 ] || fail "re-added TWO has number $(value TWO COLL_SERVICENUMBER)"
has_service JSVAGENT1 || fail "re-added TWO has no service"

# An instance made before the rule for new names grew stricter (here from TWO's files, under
# the name Q"T and number 7) is read back: an unchanged OK keeps it listed and makes it again.
QT='Q"T'
sed -e "s/TWO/$QT/g" \
  -e 's/\(DGAMSSQLAgent\|DGAMSSQLCollector\|JSVAGENT\|JSVCOLL\|COLL_SERVICENUMBER=\)1\b/\17/g' \
  "$ETC/JSVRZA_TWO.ini" > "$ETC/JSVRZA_$QT.ini"
printf 'Add=%s\r\n' "$ETC/JSVRZA_$QT.ini" >> "$ETC/jsvinc.ini"
"$B/jstconfg" "-ciJSV~$ETC/JSVRZA_$QT.ini~$QT" >"$SCRATCH/out" 2>"$SCRATCH/err" ||
  fail "jstconfg did not make $QT"
configure "click 1"
[ "$rc" = 0 ] || fail "an OK beside $QT gave $rc"
grep -qF "Add=$ETC/JSVRZA_$QT.ini" "$ETC/jsvinc.ini" || fail "the include file lost $QT"
[ "$(value "$QT" COLL_SERVICENUMBER)" = 7 ] || fail "$QT has number $(value "$QT" COLL_SERVICENUMBER)"
has_service JSVAGENT7 || fail "$QT lost its service"

# A value too long for a line of the files keeps the properties dialog open. A run that cannot
# write the files of an edited instance (a directory stands where its batch file goes) ends
# with 3 and says so on standard error; the instance is made again from its files.
configure "focus 1000" "select 1000 TWO" "click 1006" "set 1005 $(head -c 760 /dev/zero | tr '\0' x)" \
  "set 1006 pw" "click 1" "show" "click 2" "click 2"
[ "$rc" = 1 ] || fail "a refused value gave $rc"
grep -qF "MessageBox: The line 'COLL_LOGON...' of the files of 'TWO' would be longer than 767 characters" \
  "$SCRATCH/out" || fail "no message for the long login"
rm "$ETC/MSMSQL_TWO.bat"
mkdir -p "$ETC/MSMSQL_TWO.bat/in_the_way"
configure "focus 1000" "select 1000 TWO" "click 1006" "set 1005 third" "set 1006 pw" "click 1" "click 1"
[ "$rc" = 3 ] || fail "a run that could not write TWO's files gave $rc"
grep -q "could not write" "$SCRATCH/err" || fail "nothing on standard error"
[ "$(value TWO COLL_SERVICENUMBER)" = 1 ] || fail "TWO was not made again"
rm -r "$ETC/MSMSQL_TWO.bat"

# A run waits while another holds the configuration directory and then reads what it made:
# jstconfg --setup and a put of sv_xa, both started while this script holds the lock, take
# numbers of their own.
wait_for() {
  for _ in $(seq 600); do eval "$1" && return 0; sleep 0.1; done
  fail "waited a minute for: $1"
}
MSSQL=$SCRATCH/mssql
mkdir -p "$MSSQL/bin" "$MSSQL/log"
: > "$MSSQL/bin/sqlservr"
: > "$MSSQL/log/errorlog"
printf '[instance FIVE]\n[section DBSETTINGS]\ndb_login=sa\ndb_password=pw\ndb_home=%s\ndb_errorlog=%s\n' \
  "$MSSQL" "$MSSQL/log/errorlog" > "$SCRATCH/five"
printf '%s\n' "$(new four)" "click 1" > "$SCRATCH/script"
exec 9>"$ETC/jmbcfg.lock"
flock 9
JSVSETX_SCRIPT=$SCRATCH/script timeout 120 "$B/jstconfg" --setup mssql >"$SCRATCH/out" 2>"$SCRATCH/err" 9>&- &
setup_pid=$!
timeout 120 "$B/sv_xa" -p <"$SCRATCH/five" >"$SCRATCH/xa.out" 2>"$SCRATCH/xa.err" 9>&- &
xa_pid=$!
wait_for "grep -q 'waiting for another configuration run in $ETC' '$SCRATCH/err'"
wait_for "grep -q 'Waiting for another configuration run' '$ETC/logs/dbcfg_FIVE.log' 2>/dev/null"
[ ! -e "$ETC/JSVRZA_FOUR.ini" ] && [ ! -e "$ETC/JSVRZA_FIVE.ini" ] || fail "a run went on under the lock"
flock -u 9
exec 9>&-
wait "$setup_pid" || fail "jstconfg --setup beside sv_xa gave $?"
wait "$xa_pid" || { cat "$SCRATCH/xa.err" >&2; fail "sv_xa beside jstconfg --setup gave $?"; }
numbers="$(value FOUR COLL_SERVICENUMBER) $(value FIVE COLL_SERVICENUMBER)"
[ "$numbers" = "0 2" ] || [ "$numbers" = "2 0" ] || fail "FOUR and FIVE have numbers $numbers"
for n in TWO FOUR FIVE; do grep -q "^Add=$ETC/JSVRZA_$n.ini" "$ETC/jsvinc.ini" || fail "$n not listed"; done
for s in JSVAGENT0 JSVAGENT1 JSVAGENT2; do has_service $s || fail "no service $s"; done

# The instance runs on one pair of services, those of the number its key holds; no service of
# another number is left running it.
runs_on_its_number() {
  local number n s image
  number=$(value "$1" COLL_SERVICENUMBER)
  for n in $(seq 0 9); do
    for s in JSVAGENT JSVCOLL; do
      image=$("$B/jmbreg" get "$SERVICES\\$s$n" ImagePath 2>/dev/null || true)
      case "$image" in
        *"\\$1\""*) [ "$n" = "$number" ] || fail "$s$n still runs $1, whose key holds $number" ;;
        *) [ "$n" != "$number" ] || fail "$s$n does not run $1, whose key holds $number" ;;
      esac
    done
  done
}

# TWO's include line lost: added again under its name, it keeps its one pair of services.
grep -v "JSVRZA_TWO.ini" "$ETC/jsvinc.ini" > "$SCRATCH/inc" && mv "$SCRATCH/inc" "$ETC/jsvinc.ini"
configure "$(new two)" "click 1"
[ "$rc" = 0 ] || fail "adding TWO again gave $rc"
runs_on_its_number TWO
number=$(value TWO COLL_SERVICENUMBER)

# Renamed in the dialog: TWO becomes SIX on TWO's number and services, and TWO is gone. A
# rename whose files cannot be written (a directory stands where SEVEN's batch file goes)
# ends with 3 and leaves SIX as it was, listed and made again.
configure "focus 1000" "select 1000 TWO" "click 1006" "set 1004 SIX" "set 1005 sa" "set 1006 pw" \
  "click 1" "click 1"
[ "$rc" = 0 ] || fail "renaming TWO gave $rc"
[ "$(value SIX COLL_SERVICENUMBER)" = "$number" ] || fail "SIX has number $(value SIX COLL_SERVICENUMBER)"
! has_key TWO && [ ! -e "$ETC/JSVRZA_TWO.ini" ] || fail "TWO's key or files stay"
! grep -q TWO "$ETC/jsvinc.ini" || fail "the include file still names TWO"
case "$("$B/jmbreg" get "$SERVICES\JSVAGENT$number" ImagePath)" in
  *'\SIX"'*) ;; *) fail "JSVAGENT$number does not run SIX" ;;
esac
mkdir -p "$ETC/MSMSQL_SEVEN.bat/in_the_way"
configure "focus 1000" "select 1000 SIX" "click 1006" "set 1004 SEVEN" "set 1005 sa" \
  "set 1006 pw" "click 1" "click 1"
[ "$rc" = 3 ] || fail "a rename that could not be written gave $rc"
grep -q "^Add=$ETC/JSVRZA_SIX.ini" "$ETC/jsvinc.ini" && ! grep -q SEVEN "$ETC/jsvinc.ini" ||
  fail "the include file does not list SIX alone"
[ "$(value SIX COLL_SERVICENUMBER)" = "$number" ] && has_service "JSVAGENT$number" ||
  fail "SIX was not kept"
! has_key SEVEN || fail "SEVEN was made"

# Renamed onto the name of an instance whose include line was lost (FOUR): the services of the
# number FOUR's key held go, the renamed one runs as FOUR on SIX's. Renamed (FOUR to EIGHT)
# and its old name added again in one run: each on a number of its own.
grep -v "JSVRZA_FOUR.ini" "$ETC/jsvinc.ini" > "$SCRATCH/inc" && mv "$SCRATCH/inc" "$ETC/jsvinc.ini"
configure "focus 1000" "select 1000 SIX" "click 1006" "set 1004 FOUR" "set 1005 sa" \
  "set 1006 pw" "click 1" "click 1"
[ "$rc" = 0 ] || fail "renaming SIX to FOUR gave $rc"
[ "$(value FOUR COLL_SERVICENUMBER)" = "$number" ] || fail "FOUR has number $(value FOUR COLL_SERVICENUMBER)"
runs_on_its_number FOUR
configure "focus 1000" "select 1000 FOUR" "click 1006" "set 1004 EIGHT" "set 1005 sa" \
  "set 1006 pw" "click 1" "$(new four)" "click 1"
[ "$rc" = 0 ] || fail "renaming FOUR to EIGHT and adding FOUR gave $rc"
[ "$(value EIGHT COLL_SERVICENUMBER)" = "$number" ] || fail "EIGHT has number $(value EIGHT COLL_SERVICENUMBER)"
runs_on_its_number EIGHT
runs_on_its_number FOUR
echo ok
