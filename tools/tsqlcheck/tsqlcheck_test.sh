#!/usr/bin/env bash
# The SQL texts of the production control files parse as T-SQL, and a misspelt keyword planted
# in a copy of the collection file is found and named by its cursor.
set -u
node=${JMB_NODE:-}
[ -n "$node" ] && [ -x "$node" ] || node=$(command -v node || command -v nodejs || true)
if [ -z "$node" ]; then
  echo "node is not installed: skipped"
  exit 77
fi
fail() { echo "FAILED: $*"; exit 1; }
[ -f "$TSQLCHECK_JS" ] || fail "$TSQLCHECK_JS missing (the tsqlcheck target runs npm ci)"
work=$(mktemp -d "${TMPDIR:-/tmp}/tsqlcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/log"
texts() { "$TSQLCHECK_TEXTS" "$1" "$work/log" >"$2" || { cat "$work/log"/*; fail "$1 did not load"; }; }
texts "$JMB_CTL_SOURCE" "$work/texts"
[ -s "$work/texts" ] || fail "no SQL texts"
"$node" "$TSQLCHECK_JS" "$work/texts" || fail "the control files' SQL does not parse"

# The first "FROM" of a cursor's text misspelt: the check fails and names that cursor.
mkdir "$work/typo"
cp "$JMB_CTL_SOURCE"/*.ctl "$work/typo/"
line=$(grep -n -m1 -E '^[^;].* FROM ' "$work/typo/jsvcoll.ctl" | cut -d: -f1)
[ -n "$line" ] || fail "no FROM in the collection file"
cursor=$(head -n "$line" "$work/typo/jsvcoll.ctl" | grep -E '^cursor ' | tail -1 | sed -E 's/^cursor +([^ ;]+).*/\1/')
sed -i "${line}s/ FROM / FORM /" "$work/typo/jsvcoll.ctl"
texts "$work/typo" "$work/typo.texts"
"$node" "$TSQLCHECK_JS" "$work/typo.texts" >"$work/typo.out"
rc=$?
cat "$work/typo.out"
[ "$rc" -eq 1 ] || fail "a misspelt FROM gave exit status $rc"
grep -q "^FAIL $cursor:" "$work/typo.out" || fail "cursor $cursor not named"
[ "$(grep -c '^FAIL ' "$work/typo.out")" -eq 1 ] || fail "more than one text failed"
echo "tsqlcheck: passed"
