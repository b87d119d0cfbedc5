# The demo as the README tells it: scripts/demo.sh starts it, jafq (with the demo's env file)
# prints the fixture rows, scripts/demo.sh stop ends it and leaves no shared objects behind.
set -u
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
export BUILD_DIR=$(dirname "$JMB_BIN_DIR") JSV_DEMO_DIR=$SCRATCH/demo
demo=$JMB_SOURCE_DIR/scripts/demo.sh
trap 'bash "$demo" stop > /dev/null 2>&1' EXIT

bash "$demo" > "$SCRATCH/demo.out" 2>&1 || { cat "$SCRATCH/demo.out" >&2; fail "demo.sh did not start"; exit 1; }
grep -q "no SQL Server" "$SCRATCH/demo.out" || fail "the demo does not say where its rows come from"
# shellcheck disable=SC1091
. "$JSV_DEMO_DIR/env"
rows=$("$JMB_BIN_DIR/jafq" sample JSVDBD --format csv | cut -d, -f7)
expected=$(printf 'dbname\nmaster\ntempdb\nsales')
[ "$rows" = "$expected" ] || fail "jafq sample JSVDBD gave: $rows"
bash "$demo" stop > /dev/null || fail "demo.sh stop"
trap - EXIT
[ -z "$(ls /dev/shm | grep '^JSV_DEMO1')" ] || fail "shared objects left: $(ls /dev/shm | grep '^JSV_DEMO1')"
exit $failed
