#!/usr/bin/env bash
# The PostgreSQL fixture keeps its data directory and the superuser's password file private
# while initdb runs: a stand-in initdb reports what it finds and fails, so the fixture has to
# clean up after it too.
set -u
fixture="$JMB_SOURCE_DIR/scripts/pg-fixture.sh"
# Reachable by the server's account when root runs the fixture as that account.
place=$(mktemp -d "/tmp/jmbpgtest.XXXXXX")
trap 'rm -rf "$place"' EXIT
chmod 0755 "$place"
mkdir -m 0755 "$place/bin" "$place/tmp"
cat > "$place/bin/initdb" <<'SCRIPT'
#!/bin/sh
for a in "$@"; do
  case $a in --pwfile=*) pw=${a#--pwfile=} ;; esac
done
stat -c 'data %a %U' "$(dirname "$pw")"
stat -c 'pwfile %a %U' "$pw"
exit 1
SCRIPT
printf '#!/bin/sh\nexit 1\n' > "$place/bin/pg_ctl"
chmod 0755 "$place/bin/initdb" "$place/bin/pg_ctl"

owner=$(id -un)
[ "$(id -u)" -eq 0 ] && owner=postgres
report=$(JMB_PG_BINDIR="$place/bin" JMB_PG_TMP="$place/tmp" \
         bash "$fixture" start "$SCRATCH/state" 2>&1 >/dev/null)
status=$?
fail=0
[ "$status" -ne 0 ] || { echo "the fixture reported success over a failed initdb"; fail=1; }
for want in "data 700 $owner" "pwfile 600 $owner"; do
  grep -qx "$want" <<<"$report" || { echo "expected '$want' while initdb runs"; fail=1; }
done
if [ -n "$(ls -A "$place/tmp")" ]; then
  echo "the fixture left its data directory behind"; fail=1
fi
[ "$fail" -eq 0 ] || { echo "initdb saw:"; echo "$report"; }
exit "$fail"
