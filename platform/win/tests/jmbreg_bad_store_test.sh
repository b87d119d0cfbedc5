# jmbreg on a store file that is not a sound store of ours: every command fails with one line
# that names the file and says what is wrong with it, the trace says the same, and the file
# is left as it was (an empty file is not taken for a new store).
set -u
R="$JMB_BIN_DIR/jmbreg"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

"$R" set 'HKLM\SOFTWARE\Real' v REG_SZ real || fail "set in a sound store"
real="$JMB_REGISTRY_ROOT/registry.db"

make_empty() { : > "$1"; }
make_garbage() { head -c 8192 /dev/zero | tr '\0' 'x' > "$1"; }
make_link() { ln -s "$real" "$1"; }
make_directory() { mkdir "$1"; }
make_foreign() { sqlite3 "$1" 'CREATE TABLE notes(id INTEGER, text TEXT)'; }

# case name|maker|reason in the message
cases='empty file|make_empty|corrupt
garbage|make_garbage|corrupt
symbolic link|make_link|symbolic link
directory|make_directory|directory
another program'"'"'s database|make_foreign|not a settings store'

n=0
while IFS='|' read -r what maker reason; do
  n=$((n + 1))
  dir="$SCRATCH/bad$n"
  mkdir -p "$dir"
  "$maker" "$dir/registry.db"
  before=$(stat -c '%F %s' "$dir/registry.db")
  for cmd in "get HKLM\\SOFTWARE\\Real v" "set HKLM\\SOFTWARE\\X v REG_SZ x" "list HKLM" \
             "delete HKLM\\SOFTWARE\\Real"; do
    # shellcheck disable=SC2086
    err=$(JMB_REGISTRY_ROOT="$dir" JUT_TRC1="ERROR > $dir/trace" "$R" $cmd 2>&1 >/dev/null)
    rc=$?
    [ $rc -eq 1 ] || fail "$what, $cmd: exit $rc"
    case "$err" in
      *"$dir/registry.db cannot be opened: "*"$reason"*) ;;
      *) fail "$what, $cmd: '$err' does not say the store cannot be opened because of '$reason'";;
    esac
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what, $cmd: more than one line: $err"
    case "$err" in *"result 1016"*) fail "$what, $cmd: only a result number: $err";; esac
  done
  grep -q "$dir/registry.db cannot be opened: .*$reason" "$dir/trace" ||
    fail "$what: the trace does not say why: $(cat "$dir/trace" 2>/dev/null)"
  [ "$(stat -c '%F %s' "$dir/registry.db")" = "$before" ] || fail "$what: the file was changed"
  [ ! -e "$dir/registry.db-wal" ] || fail "$what: a log was made beside it"
done <<< "$cases"

[ "$("$R" get 'HKLM\SOFTWARE\Real' v)" = real ] || fail "the store behind the link was changed"
exit $failed
