#!/usr/bin/env bash
# Finds every place that takes a time in the host's zone in the code that reads SQL Server's
# times (the agent, the exits, the request library, the stand-ins): a server's date and time
# are its own clock's, in its zone, and are read through platform/win/server_clock.h (the
# zone its error log's header names, or its offset from UTC with the time it answers). A call
# of the C library's local-time functions (mktime, timelocal, localtime, localtime_r) or the
# family's (str2timet, jmb_mktime, jmb_localtime, local_time) is right only for the host's own
# time: its line, or the line before it, says so with "host's own clock". Tests are not looked
# at. Prints every other call as "file:line: text" and exits 1 when there is one.
# Usage: scripts/check_server_times.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"

calls='(^|[^A-Za-z0-9_.>:])(mktime|timelocal|localtime_r|localtime|str2timet|jmb_mktime|jmb_localtime|local_time)[[:space:]]*\('
wrong=0
while IFS= read -r file; do
  # The one unit where a server's digits meet the host's zone.
  [ "$file" = platform/win/server_clock.cpp ] && continue
  previous=''
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    code=${line%%//*}
    if [[ $code =~ $calls ]] && [[ $line != *"host's own clock"* ]] &&
       [[ $previous != *"host's own clock"* ]]; then
      echo "$file:$number: ${line#"${line%%[![:space:]]*}"}"
      wrong=1
    fi
    previous=$line
  done <"$file"
done < <(find jsv exits sqlreq dbaccess platform/win -name '*.cpp' -o -name '*.h' | grep -v '/tests/' |
         grep -v '/fuzz/' | sort)
exit $wrong
