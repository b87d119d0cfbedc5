#!/usr/bin/env bash
# Registers FreeTDS's ODBC driver (Debian package tdsodbc) under the name "SQL Server", the
# driver an instance names unless its JSV_ODBC_DRIVER says otherwise (the installation dialogs'
# instances and sv_xa's name it so), in the machine's odbcinst.ini (or ODBCSYSINI's). A driver
# of that name that is there already is kept as it is. Idempotent and quiet; run by deps.sh.
set -euo pipefail
name='SQL Server'
ini=$(odbcinst -j | sed -n 's/^DRIVERS\.*: //p')
if kept=$(odbcinst -q -d -n "$name" 2> /dev/null); then
  # Kept as it is; but one whose library is not there (its package removed since) cannot be
  # used, which the set-up says rather than end as if it could.
  library=$(printf '%s\n' "$kept" | sed -n 's/^Driver[[:blank:]]*=[[:blank:]]*//p' | head -n 1)
  case $library in
    /*) if [ ! -e "$library" ]; then
          echo "register_driver.sh: the ODBC driver '$name' of $ini names $library, which is" \
            "not there; install it or change the driver's Driver= line" >&2
          exit 1
        fi ;;
  esac
  exit 0
fi
library=$(dpkg -L tdsodbc 2> /dev/null | grep '/libtdsodbc\.so$' | head -n 1 || true)
if [ -z "$library" ]; then
  echo "register_driver.sh: FreeTDS's ODBC driver is not installed (Debian package tdsodbc)" >&2
  exit 1
fi
template=$(mktemp)
trap 'rm -f "$template"' EXIT
printf '[%s]\nDescription=FreeTDS for SQL Server\nDriver=%s\n' "$name" "$library" > "$template"
if ! odbcinst -i -d -f "$template" > /dev/null 2>&1; then
  echo "register_driver.sh: the ODBC driver '$name' cannot be registered in $ini (run as root)" >&2
  exit 1
fi
