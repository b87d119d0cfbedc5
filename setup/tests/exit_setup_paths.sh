#!/usr/bin/env bash
# jstconfg --setup's own options and paths: --log names the configuration log and --desc the
# description, in either order.
set -euo pipefail
B=$JMB_BIN_DIR
export KEYFILE_DIR=$SCRATCH/keys LC_ALL=C.UTF-8
unset COMPUTERNAME JSVSETX_SCRIPT
fail() { echo "FAIL: $*" >&2; for f in out err; do echo "--- $f" >&2; tail -20 "$SCRATCH/$f" >&2; done; exit 1; }
# Runs jstconfg --setup mssql with the options given and the script in $SCRATCH/script; its exit
# code in $rc.
configure() {
  rc=0
  JSVSETX_SCRIPT=$SCRATCH/script timeout 60 "$B/jstconfg" --setup mssql "$@" \
    >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
}
"$B/jmbkey" create --dir "$KEYFILE_DIR" >/dev/null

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
echo ok
