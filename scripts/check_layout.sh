#!/usr/bin/env bash
# Checks that includes run downwards between the stage folders of collector/ and the concern
# folders of jmb/: a source file of a folder includes no header of a folder listed after its
# own. Tests (tests/ folders) may include what they like. Prints every wrong include as
# "file: includes header of folder" and exits 1 when there is one.
# Usage: scripts/check_layout.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Each family of folders, from the bottom.
families=(
  "collector: core ctl expr run exits process"
  "jmb: text log settings files runner exchange"
)

wrong=0
for family in "${families[@]}"; do
  base=${family%%:*}
  read -r -a folders <<<"${family#*:}"
  # The folder index of every header of the family.
  declare -A rank=()
  for i in "${!folders[@]}"; do
    for header in "$top/$base/${folders[$i]}"/*.h; do
      [ -e "$header" ] && rank[$(basename "$header")]=$i
    done
  done
  for i in "${!folders[@]}"; do
    for file in "$top/$base/${folders[$i]}"/*.h "$top/$base/${folders[$i]}"/*.cpp; do
      [ -e "$file" ] || continue
      while read -r name; do
        [ -n "${rank[$name]+set}" ] || continue
        if [ "${rank[$name]}" -gt "$i" ]; then
          echo "${file#"$top"/}: includes $name of $base/${folders[${rank[$name]}]}"
          wrong=1
        fi
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    done
  done
  unset rank
done
exit $wrong
