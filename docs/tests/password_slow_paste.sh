#!/usr/bin/env bash
# The service page's password line pasted together with the line after it at a terminal that
# hands a paste over slowly, a few characters at a time (a serial console without bracketed
# paste): the line behind it is dropped and said, never taken for the password, and the
# password typed at its prompt is the one kept, never run as a command, shown or kept in the
# shell's history.
set -euo pipefail
. "$JMB_SOURCE_DIR/docs/tests/service_section.sh"
fail() {
  echo "FAIL: $*" >&2
  [ -f "${out:-}" ] && tail -c 3000 "$out" >&2
  exit 1
}
service_blocks "$JMB_SOURCE_DIR/docs/production.md" "$SCRATCH/blocks"
block=
for f in "$SCRATCH"/blocks/??; do
  [ "$(role_of "$f")" != password ] || block=$f
done
[ -n "$block" ] || fail "no password block in the page's service section"

export LOGIN=sa
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
out=$SCRATCH/shell.out history=$SCRATCH/shell.history
{
  cat "$block"
  echo 'echo "the line after it ran"'
} > "$SCRATCH/paste"
printf '%s\n' 'echo "kept: [$PASSWORD]"' > "$SCRATCH/show"
cleanup() { [ -z "${pasting:-}" ] || $pasting kill-server 2> /dev/null || true; }
trap cleanup EXIT
status=0
cd "$SCRATCH"
pasting_start "$out" "$history" && pasting_paste_slowly "$SCRATCH/paste" &&
  pasting_type_at "Password of $LOGIN: " 1 "$password" &&
  pasting_wait 120 pasting_shown "$pasting_prompt" 2 && pasting_paste "$SCRATCH/show" &&
  pasting_wait 120 pasting_shown "kept: [" 2 || status=1
pasting_end "$status" || fail "the pasted password line"

! grep -qF -- "$password" "$history" || fail "the shell kept the password in its history"
! grep -qF "command not found" "$out" || fail "the password typed ran as a command"
! grep -q "^the line after it ran" "$out" || fail "the line pasted after the password's ran"
grep -qF "kept: [$password]" "$out" || fail "the password kept is not the one typed"
dropped_said "$out" || fail "the line pasted after the password's was not said dropped"
echo "ok: the slowly pasted password line asked for the password alone"
