#!/usr/bin/env bash
# Runs after the ODBC suites: the test user's password must appear in no output or file that
# they left behind, and no file may be named after a driver string.
set -u
state=$1
build=$2
password='Odbc;Te}st{Pw7'
places=("$state" "$build/Testing/Temporary" "$build/tests" "$PWD")
data=$(sed -n 's/^PGDATA_DIR=//p' "$state/env" 2>/dev/null || true)
[ -n "$data" ] && places+=("$data")
status=0
for place in "${places[@]}"; do
  [ -e "$place" ] || continue
  # Text files only: the test programs themselves carry the password as a constant.
  if grep -rIlF --exclude-dir=db -- "$password" "$place" 2>/dev/null | grep -v -E '\.(cpp|h|sh)$'; then
    echo "secret_scan: the test password appears in the files above" >&2
    status=1
  fi
  if find "$place" \( -name '*DRIVER=*' -o -name '*PWD=*' -o -name '*Trusted_Connection*' \) \
       -print 2>/dev/null | grep .; then
    echo "secret_scan: files named after a driver string" >&2
    status=1
  fi
done
exit $status
