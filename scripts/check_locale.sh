#!/usr/bin/env bash
# Checks that every program and library takes its locale through platform/jlocal/host_locale:
# the host's locale for texts and their code pages, numbers always in the C form, since every
# number they write or read goes to another process or a file whose reader expects a decimal
# point. A call of setlocale with LC_ALL or LC_NUMERIC anywhere else (tests/ and bench/ aside,
# which choose their locales) would let a comma locale reach the rows. Prints each such call as
# "file:line: text" and exits 1 when there is one.
# Usage: scripts/check_locale.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"

found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' \
  'setlocale[[:space:]]*\([[:space:]]*LC_(ALL|NUMERIC)\b' . |
  grep -vE '^\./(build[^/]*|bench)/|/tests/|^\./tests/|^\./platform/jlocal/host_locale\.cpp:' || true)
if [ -n "$found" ]; then
  echo "$found" | sed 's|^\./||; s|$|  (take the locale through jlocal::take_host_locale())|'
  exit 1
fi
