#!/usr/bin/env bash
# The SQL texts of the production control files parse as T-SQL, and a misspelt keyword planted
# in a copy of the collection file is found and named by its cursor; the own-copy edits of the
# SQL load or are refused as the collector takes them, and a text holding a comment fails.
# The grammar takes seconds to load: the texts that must parse go to it in one run, those that
# must fail in another.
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

# The own-copy test's edits of the SQL (ctl/tests/own_copy_sql_edits.tsv): a "--" comment would
# end the SQL there (a statement's lines are joined by blanks), so those files do not load and
# the message file names the comment's line; the others load and their texts parse.
edit() {  # FILE FIND REPLACE: replaces the first FIND, prints the line it stood on
  "$node" -e '
    const fs = require("fs");
    const [file, find, replace] = process.argv.slice(1).map((s, i) => i ? s.replace(/\\n/g, "\n") : s);
    const text = fs.readFileSync(file, "utf8");
    const at = text.indexOf(find);
    if (at < 0) process.exit(1);
    fs.writeFileSync(file, text.slice(0, at) + replace + text.slice(at + find.length));
    console.log(text.slice(0, at).split("\n").length);' "$@"
}
edits=0
: >"$work/loaded.texts"
while IFS=$'\t' read -r name find replace comment _; do
  case $name in '' | '#'*) continue ;; esac
  edits=$((edits + 1))
  mkdir "$work/$name" "$work/$name.log"
  cp "$JMB_CTL_SOURCE"/*.ctl "$work/$name/"
  line=$(edit "$work/$name/jsvcoll.ctl" "$find" "$replace") || fail "$name: its text is not found"
  if [ "$comment" = loads ]; then
    texts "$work/$name" "$work/$name.texts"
    sed "s/^/$name:/" "$work/$name.texts" >>"$work/loaded.texts"
    continue
  fi
  if "$TSQLCHECK_TEXTS" "$work/$name" "$work/$name.log" >"$work/$name.texts"; then
    fail "$name: a -- comment in the SQL loaded"
  fi
  grep -h "PCC0462E .*Comment -- on line $((line + comment)) of jsvcoll.ctl is refused" \
    "$work/$name.log"/* || { cat "$work/$name.log"/*; fail "$name: the comment's line is not named"; }
done <"$JMB_CTL_SOURCE/tests/own_copy_sql_edits.tsv"
[ "$edits" -gt 0 ] || fail "no edits read"

# The delivered files' texts and those of the edits that load, each named by its edit.
"$node" "$TSQLCHECK_JS" "$work/texts" "$work/loaded.texts" >"$work/parsed.out" ||
  { grep -A3 '^FAIL ' "$work/parsed.out"; fail "the SQL of the files or of an edit that loads does not parse"; }

# The configuration cursor's "FROM" misspelt: the check fails and names that cursor alone. And a
# text that holds a "--" comment fails however it got here: the server would lose the rest.
mkdir "$work/typo"
cp "$JMB_CTL_SOURCE"/*.ctl "$work/typo/"
grep -q ' FROM sys.configurations' "$work/typo/jsvcoll.ctl" || fail "no configuration cursor"
sed -i '0,/ FROM sys.configurations/s// FORM sys.configurations/' "$work/typo/jsvcoll.ctl"
texts "$work/typo" "$work/typo.texts"
printf 'CMT\tSELECT 1 FROM t WHERE a = 1 -- x AND b = 2\n' >"$work/comment.texts"
"$node" "$TSQLCHECK_JS" "$work/typo.texts" "$work/comment.texts" >"$work/failing.out"
rc=$?
cat "$work/failing.out"
[ "$rc" -eq 1 ] || fail "a misspelt FROM and a comment gave exit status $rc"
grep -q "^FAIL JSVSCFG:" "$work/failing.out" || fail "cursor JSVSCFG not named"
grep -q "^FAIL CMT:" "$work/failing.out" || fail "the text with a -- comment passed"
[ "$(grep -c '^FAIL ' "$work/failing.out")" -eq 2 ] || fail "another text failed"
echo "tsqlcheck: passed"
