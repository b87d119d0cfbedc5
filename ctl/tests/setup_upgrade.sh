#!/usr/bin/env bash
# An upgrade of an installation whose instances were made with the set-up's dialogs: the set-up
# run again from the new tree renews the files it copied into etc (the agent ini file and the
# control files) that are as it copied them, keeps those a DBA changed and says so once for
# each file a release delivers; an etc that a release before the set-up's record made has its
# copies renewed when they equal a version that release delivered. The trees are installed
# with cmake --install; the new release is the same tree with its files changed.
set -euo pipefail
build=$(dirname "$JMB_BIN_DIR")
prefix=$SCRATCH/opt/jmb
export OSTREL_HOME=$SCRATCH/home KEYFILE_DIR=$SCRATCH/keys
etc=$OSTREL_HOME/RUNHUB6_x64
fail() {
  echo "FAIL: $*" >&2
  for f in "$SCRATCH"/out "$SCRATCH"/err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
cmake --install "$build" --prefix "$prefix" > "$SCRATCH/install.log" 2>&1 ||
  fail "cmake --install: $(tail -n 5 "$SCRATCH/install.log")"
"$prefix/bin/jmbkey" create --dir "$KEYFILE_DIR" > /dev/null
setup() { # the dialog's events
  printf '%s\n' "$@" > "$SCRATCH/script"
  rc=0
  JSVSETX_SCRIPT=$SCRATCH/script timeout 120 "$prefix/bin/jstconfg" --setup mssql \
    > "$SCRATCH/out" 2> "$SCRATCH/err" || rc=$?
  [ "$rc" = 0 ] || fail "the set-up gave $rc"
}
same() { cmp -s "$1" "$2"; }
kept_lines() { grep -c "kept $etc/" "$SCRATCH/err" || true; }

# The first release: an instance made with the dialogs.
setup "click 1002" "set 1004 dbhost1" "set 1005 sa" "set 1006 pw" "click 1" "click 1"
for f in jsvrza.ini jsvcoll.ctl jsvdict.ctl jsvproc.ctl jsvtrac.ctl; do
  same "$prefix/ctl/$f" "$etc/$f" || fail "$f was not copied as delivered"
done

# The DBA changes the trace file; the next release changes the collection file, the trace file
# and the agent ini file.
echo ';; traced by the DBA' >> "$etc/jsvtrac.ctl"
cp "$etc/jsvtrac.ctl" "$SCRATCH/own.jsvtrac.ctl"
for f in jsvcoll.ctl jsvtrac.ctl; do echo ';; the next release' >> "$prefix/ctl/$f"; done
echo '; the next release' >> "$prefix/ctl/jsvrza.ini"
setup "click 1"
for f in jsvcoll.ctl jsvrza.ini; do
  same "$prefix/ctl/$f" "$etc/$f" || fail "$f was not renewed"
  grep -qxF "jstconfg: renewed $etc/$f from $prefix/bin/../ctl/$f" "$SCRATCH/out" ||
    fail "the renewal of $f was not said"
done
# Standard output tells the DBA what changed, the renewed files and the services written, and
# nothing of the exit's trace, which stays in the configuration log.
traced=$(grep -v -e '^jstconfg: renewed ' -e '^Service JSV[A-Z]*[0-9]* \(made\|rewritten\): ' \
  "$SCRATCH/out" || true)
[ -z "$traced" ] || fail "the upgrade's standard output holds $(wc -l <<< "$traced") lines more," \
  "the first: $(head -n 3 <<< "$traced")"
grep -q 'ScanPreConfig' "$etc/logs/jsvsetx.log" || fail "the configuration log lost the exit's trace"
same "$SCRATCH/own.jsvtrac.ctl" "$etc/jsvtrac.ctl" || fail "the DBA's jsvtrac.ctl was not kept"
[ "$(kept_lines)" = 1 ] && grep -qF "kept $etc/jsvtrac.ctl" "$SCRATCH/err" ||
  fail "the DBA's jsvtrac.ctl was not said once"
(cd "$etc" && sha256sum -c --quiet copied.sha256 2> /dev/null) > "$SCRATCH/check" || true
[ "$(cat "$SCRATCH/check")" = "jsvtrac.ctl: FAILED" ] ||
  fail "sha256sum -c of the record: $(cat "$SCRATCH/check")"
"$prefix/bin/jmbreg" get 'HKLM\SOFTWARE\Ostrel\JSV\610\DBHOST1\Environment' COLL_SERVERID \
  > /dev/null || fail "DBHOST1 is gone"

# The same release again: nothing renewed, nothing said.
setup "click 1"
[ "$(kept_lines)" = 0 ] && ! grep -q renewed "$SCRATCH/out" ||
  fail "the same release said $(cat "$SCRATCH/out" "$SCRATCH/err")"

# An etc made before the record: a copy that equals a version a release delivered (the
# dictionary of the last release) is renewed; one that equals none is a DBA's, kept and said.
rm "$etc/copied.sha256"
cp "$JMB_SOURCE_DIR/ctl/tests/landed/217e7a8/jsvdict.ctl" "$etc/jsvdict.ctl"
same "$etc/jsvdict.ctl" "$prefix/ctl/jsvdict.ctl" && fail "the last release's dictionary is this one"
echo ';; the DBA' >> "$etc/jsvproc.ctl"
cp "$etc/jsvproc.ctl" "$SCRATCH/own.jsvproc.ctl"
setup "click 1"
same "$prefix/ctl/jsvdict.ctl" "$etc/jsvdict.ctl" || fail "the last release's jsvdict.ctl was not renewed"
same "$SCRATCH/own.jsvproc.ctl" "$etc/jsvproc.ctl" || fail "the DBA's jsvproc.ctl was not kept"
same "$SCRATCH/own.jsvtrac.ctl" "$etc/jsvtrac.ctl" || fail "the DBA's jsvtrac.ctl was not kept"
[ "$(kept_lines)" = 2 ] || fail "without a record the DBA's files were said $(kept_lines) times"
same "$prefix/ctl/jsvcoll.ctl" "$etc/jsvcoll.ctl" || fail "jsvcoll.ctl changed"
# A copy the DBA made a link to a file of their own (shared by hosts, say) is theirs: kept, the
# link and its file as they were, and said; a file of the DBA's beside a copy in etc, named as
# a staged edit is (jsvdict.ctl.new), is not the set-up's to write or remove.
mkdir -p "$SCRATCH/shared"
mv "$etc/jsvcoll.ctl" "$SCRATCH/shared/jsvcoll.ctl"
ln -s "$SCRATCH/shared/jsvcoll.ctl" "$etc/jsvcoll.ctl"
cp "$SCRATCH/shared/jsvcoll.ctl" "$SCRATCH/own.jsvcoll.ctl"
echo ';; staged by the DBA' > "$etc/jsvdict.ctl.new"
for f in jsvcoll.ctl jsvdict.ctl; do echo ';; a later release' >> "$prefix/ctl/$f"; done
setup "click 1"
[ "$(readlink "$etc/jsvcoll.ctl")" = "$SCRATCH/shared/jsvcoll.ctl" ] ||
  fail "the DBA's link $etc/jsvcoll.ctl was replaced: $(ls -l "$etc/jsvcoll.ctl")"
same "$SCRATCH/own.jsvcoll.ctl" "$SCRATCH/shared/jsvcoll.ctl" || fail "the DBA's linked file changed"
grep -qF "kept $etc/jsvcoll.ctl" "$SCRATCH/err" || fail "the DBA's link was not said"
same "$prefix/ctl/jsvdict.ctl" "$etc/jsvdict.ctl" || fail "jsvdict.ctl was not renewed"
[ "$(cat "$etc/jsvdict.ctl.new" 2> /dev/null)" = ';; staged by the DBA' ] ||
  fail "the DBA's jsvdict.ctl.new was overwritten or removed"
# A record the DBA opened and saved in an editor that ends its lines with CR LF still names the
# set-up's copies: an unchanged copy is renewed, not taken for the DBA's.
sed -i 's/$/\r/' "$etc/copied.sha256"
echo '; a release after that' >> "$prefix/ctl/jsvrza.ini"
setup "click 1"
same "$prefix/ctl/jsvrza.ini" "$etc/jsvrza.ini" ||
  fail "jsvrza.ini was not renewed after a record with CR LF: $(cat "$SCRATCH/err")"
! grep -q "kept $etc/jsvrza.ini" "$SCRATCH/err" || fail "the set-up's jsvrza.ini was said as the DBA's"
# A record that is no file the set-up can read: each is said (the file and why) and the run goes
# on as without a record, a copy equal to a version a release delivered renewed. A directory or
# a FIFO in its place is left as it is (nothing is removed that the set-up did not make; a FIFO
# is never waited on); a link to nowhere is replaced by the record. Each case: why, how it is
# made, and what stands at the record's name afterwards.
record=$etc/copied.sha256
odd_records=(
  "a directory|mkdir|-d"
  "a FIFO|mkfifo|-p"
  "a link to nowhere|ln -s $SCRATCH/nowhere|-f"
)
for c in "${odd_records[@]}"; do
  IFS='|' read -r why make after <<< "$c"
  rm -rf "$record"
  $make "$record"
  cp "$JMB_SOURCE_DIR/ctl/tests/landed/217e7a8/jsvdict.ctl" "$etc/jsvdict.ctl"
  setup "click 1"
  grep -F "$record" "$SCRATCH/err" | grep -qF "$why" || fail "$why as the record was not said"
  same "$prefix/ctl/jsvdict.ctl" "$etc/jsvdict.ctl" || fail "$why as the record: jsvdict.ctl not renewed"
  [ ! -L "$record" ] && [ "$after" "$record" ] || fail "$why as the record: $(ls -ld "$record")"
done
grep -q ' jsvdict.ctl$' "$record" || fail "the record written in place of a link to nowhere: $(cat "$record")"
# A copy in etc that is no file (a FIFO in place of jsvproc.ctl), and a release that delivers
# another jsvproc.ctl: kept as it is and said, never waited on.
rm "$etc/jsvproc.ctl"
mkfifo "$etc/jsvproc.ctl"
echo ';; yet another release' >> "$prefix/ctl/jsvproc.ctl"
setup "click 1"
[ -p "$etc/jsvproc.ctl" ] && grep -qF "kept $etc/jsvproc.ctl, which is a FIFO" "$SCRATCH/err" ||
  fail "a FIFO in place of jsvproc.ctl: $(ls -l "$etc/jsvproc.ctl")"
echo ok
