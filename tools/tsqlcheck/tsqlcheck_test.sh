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

# The configuration cursor's "FROM" misspelt: the check fails and names that cursor alone.
mkdir "$work/typo"
cp "$JMB_CTL_SOURCE"/*.ctl "$work/typo/"
grep -q ' FROM sys.configurations' "$work/typo/jsvcoll.ctl" || fail "no configuration cursor"
sed -i '0,/ FROM sys.configurations/s// FORM sys.configurations/' "$work/typo/jsvcoll.ctl"
cursor=JSVSCFG
texts "$work/typo" "$work/typo.texts"
"$node" "$TSQLCHECK_JS" "$work/typo.texts" >"$work/typo.out"
rc=$?
cat "$work/typo.out"
[ "$rc" -eq 1 ] || fail "a misspelt FROM gave exit status $rc"
grep -q "^FAIL $cursor:" "$work/typo.out" || fail "cursor $cursor not named"
[ "$(grep -c '^FAIL ' "$work/typo.out")" -eq 1 ] || fail "more than one text failed"

# A "--" comment in the lock cursor's SQL would end the SQL there (a statement's lines are
# joined by blanks): the files do not load, and the message file names the file and the line.
mkdir "$work/comment" "$work/comment.log"
cp "$JMB_CTL_SOURCE"/*.ctl "$work/comment/"
pattern=' ON s.session_id = r.session_id$'
line=$(grep -n "$pattern" "$work/comment/jsvcoll.ctl" | head -1 | cut -d: -f1)
[ -n "$line" ] || fail "no lock cursor's join"
sed -i "${line}s/\$/ -- waiting ones only/" "$work/comment/jsvcoll.ctl"
if "$TSQLCHECK_TEXTS" "$work/comment" "$work/comment.log" >"$work/comment.texts"; then
  grep JSVLOCK "$work/comment.texts"
  fail "a -- comment in the SQL loaded"
fi
grep -h "PCC0462E .*Comment -- on line $line of jsvcoll.ctl is refused" "$work/comment.log"/* ||
  { cat "$work/comment.log"/*; fail "the comment's line is not named"; }
echo "tsqlcheck: passed"
