#!/usr/bin/env bash
# Runs after the ODBC suites and after the recorded-server suites: no test password may appear
# in an output or file they left behind (the recorded servers' journals and standard error, the
# answer files), and no file may be named after a driver string.
set -u
state=$1
build=$2
fixtures=$(cd "$(dirname "$0")/../../tests/fixtures/tds" 2>/dev/null && pwd)
passwords=('Odbc;Te}st{Pw7' 'Tds;Pass}word' 'Recorded-Pw-7' 'Refused};Pw9' 'Exits;Pw}-33')
places=("$state" "$build/Testing/Temporary" "$build/tests" "$build/tds-state" "$PWD")
[ -n "$fixtures" ] && places+=("$fixtures")
data=$(sed -n 's/^PGDATA_DIR=//p' "$state/env" 2>/dev/null || true)
[ -n "$data" ] && places+=("$data")
status=0
for place in "${places[@]}"; do
  [ -e "$place" ] || continue
  for password in "${passwords[@]}"; do
    # Text files only: the test programs themselves carry the passwords as constants.
    if grep -rIlF --exclude-dir=db -- "$password" "$place" 2>/dev/null | grep -v -E '\.(cpp|h|sh)$'; then
      echo "secret_scan: a test password appears in the files above" >&2
      status=1
    fi
  done
  if find "$place" \( -name '*DRIVER=*' -o -name '*PWD=*' -o -name '*Trusted_Connection*' \) \
       -print 2>/dev/null | grep .; then
    echo "secret_scan: files named after a driver string" >&2
    status=1
  fi
done
exit $status
