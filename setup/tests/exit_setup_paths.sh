#!/usr/bin/env bash
# jstconfg --setup's own options and paths: --log names the configuration log and --desc the
# description, in either order; a home and a log path that hold blanks reach the exit whole, so
# an instance is configured there and no file outside the installation is opened; a failed run
# says why on standard error.
set -euo pipefail
B=$JMB_BIN_DIR
export KEYFILE_DIR=$SCRATCH/keys LC_ALL=C.UTF-8
unset COMPUTERNAME JSVSETX_SCRIPT
fail() { echo "FAIL: $*" >&2; for f in out err; do echo "--- $f" >&2; tail -20 "$SCRATCH/$f" >&2; done; exit 1; }
# Runs jstconfg --setup mssql with the options given and the script in $SCRATCH/script (or the
# one SCRIPT names); its exit code in $rc.
configure() {
  rc=0
  JSVSETX_SCRIPT=${SCRIPT:-$SCRATCH/script} timeout 60 "$B/jstconfg" --setup mssql "$@" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
}
"$B/jmbkey" create --dir "$KEYFILE_DIR" >/dev/null
INSTALL_KEY='HKLM\Software\Ostrel\Common\CurrentVersion\Primary\Configuration'
# The installation's bin directory is this test's own: the set-up writes its environment file
# JSVENV there, never into the build's bin/, which later set-ups run from the build would keep.
own_bin() { mkdir -p "$1" && "$B/jmbreg" set "$INSTALL_KEY" BinPath REG_SZ "$1"; }
own_bin "$SCRATCH/bin"

# --log and --desc in either order: the log where --log says (the default one not written), the
# description handed to the exit as given (its trace shows the parameter text).
export OSTREL_HOME=$SCRATCH/home
printf 'click 2\n' > "$SCRATCH/script"
for order in log-first desc-first; do
  log=$SCRATCH/$order.log trace=$SCRATCH/trace-$order
  mkdir -p "$trace"
  if [ "$order" = log-first ]; then set -- --log "$log" --desc "my description"
  else set -- --desc "my description" --log "$log"; fi
  COLL_DEBUG=-dz COLL_OUT=$trace configure "$@"
  [ "$rc" = 1 ] || fail "$order: Cancel gave $rc"
  grep -q "Starting Database Monitor Installation" "$log" 2>/dev/null || fail "$order: no log at $log"
  [ ! -e "$OSTREL_HOME/RUNHUB6_x64/logs/jsvsetx.log" ] || fail "$order: the default log was written"
  cat "$trace"/*ixcfg.out* | grep -aqF "Passed parms from INI $log mssql 610 my description." ||
    fail "$order: the exit was passed $(cat "$trace"/*ixcfg.out* | grep -a 'Passed parms')"
done

# A home and a log path with blanks. A file at the path's first word keeps its mode and text.
export JMB_REGISTRY_ROOT=$SCRATCH/registry-blank OSTREL_HOME="$SCRATCH/my home"
mkdir -p "$JMB_REGISTRY_ROOT"
own_bin "$OSTREL_HOME/bin"
ETC=$OSTREL_HOME/RUNHUB6_x64
printf 'not the log\n' > "$SCRATCH/my"
chmod 0644 "$SCRATCH/my"
untouched() {
  [ "$(cat "$SCRATCH/my")" = "not the log" ] && [ "$(stat -c %a "$SCRATCH/my")" = 644 ] ||
    fail "$1: $SCRATCH/my was opened: $(stat -c %a "$SCRATCH/my") $(head -c 200 "$SCRATCH/my")"
  [ ! -e "$SCRATCH/a" ] || fail "$1: $SCRATCH/a was made"
}
printf '%s\n' "click 1002" "set 1004 blank1" "set 1005 sa" "set 1006 pw" "click 1" "click 1" \
  > "$SCRATCH/script"
configure
[ "$rc" = 0 ] || fail "under a home with a blank: $rc"
untouched "the first run"
grep -q "Starting Database Monitor Installation" "$ETC/logs/jsvsetx.log" || fail "no log in $ETC/logs"
grep -qF "Add=$ETC/JSVRZA_BLANK1.ini" "$ETC/jsvinc.ini" || fail "BLANK1 is not listed"
[ "$("$B/jmbreg" get 'HKLM\SOFTWARE\Ostrel\JSV\610\BLANK1\Environment' COLL_SERVICENUMBER)" = 0 ] ||
  fail "BLANK1 was not made"
mkdir -p "$SCRATCH/a log dir"
printf 'show\nclick 2\n' > "$SCRATCH/script"
configure --log "$SCRATCH/a log dir/setup log.txt"
[ "$rc" = 1 ] || fail "Cancel with a log path with blanks gave $rc"
untouched "the second run"
grep -q 'entries=\[BLANK1\]' "$SCRATCH/out" || fail "BLANK1 was not read back"
grep -q "Starting Database Monitor Installation" "$SCRATCH/a log dir/setup log.txt" ||
  fail "no log at the path given"
# A run that ends 1 says why.
[ "$(wc -l < "$SCRATCH/err")" = 1 ] && grep -q "cancelled" "$SCRATCH/err" ||
  fail "Cancel said: $(cat "$SCRATCH/err")"
# A log path that the exit's parameters cannot carry (a blank and a double quote) is refused
# before the exit, naming it.
quoted="$SCRATCH/a log dir/the \"setup\" log"
configure --log "$quoted"
[ "$rc" = 1 ] && [ "$(wc -l < "$SCRATCH/err")" = 1 ] && grep -qF "$quoted" "$SCRATCH/err" ||
  fail "a log path with a blank and a quote gave $rc: $(cat "$SCRATCH/err")"
[ ! -e "$quoted" ] && ! grep -q "dialog 201" "$SCRATCH/out" || fail "the exit ran with $quoted"

# A relative log path names a file of the directory jstconfg was started in, not of etc, where
# the exit runs.
mkdir -p "$SCRATCH/started here"
cd "$SCRATCH/started here"
printf 'click 2\n' > "$SCRATCH/script"
configure --log "relative setup.log"
cd "$SCRATCH"
[ "$rc" = 1 ] || fail "Cancel with a relative log path gave $rc"
grep -q "Starting Database Monitor Installation" "$SCRATCH/started here/relative setup.log" \
  2>/dev/null || fail "no log in the starting directory: $(ls "$ETC")"
[ ! -e "$ETC/relative setup.log" ] || fail "the relative log was written in etc"
# So does a relative JSVSETX_SCRIPT: the script is read from the starting directory.
cd "$SCRATCH/started here"
printf 'show\nclick 2\n' > "relative script.txt"
SCRIPT="relative script.txt" configure
cd "$SCRATCH"
[ "$rc" = 1 ] && grep -q "dialog 201" "$SCRATCH/out" && ! grep -q JSVSETX_SCRIPT "$SCRATCH/err" ||
  fail "a relative JSVSETX_SCRIPT gave $rc: $(cat "$SCRATCH/err")"
echo ok
