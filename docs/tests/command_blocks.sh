#!/usr/bin/env bash
# Every command block of the README and the reference pages, as it stands: each is either run
# here (in a scratch settings store and run directory, the build's programs first on PATH, the
# demo on recorded answers running for the blocks that ask it), compared with what it shows (a
# service unit with the installed one, a sample with the columns the demo prints), run by the
# service section's own test, or listed below with the reason it is only shown. A block without an entry,
# and an entry without its block, fail: a page's new command is run or said to be shown only.
set -uo pipefail
top=$JMB_SOURCE_DIR
build=$(dirname "$JMB_BIN_DIR")
failed=0
say() { echo "FAIL: $*" >&2; failed=1; }

# What each block is, by its page and its first line (blanks and a trailing comment trimmed, at
# most 100 characters).
declare -A kind=(
  ["README.md:bash scripts/deps.sh && bash scripts/build.sh"]="shown: the build itself; the suite runs on it"
  ["README.md:bash scripts/demo.sh"]="demo-start"
  ["README.md:bash scripts/demo.sh start --server HOST[,PORT] --login NAME \\"]="shown: a synopsis; DemoScript runs it against recorded answers"
  ["README.md:CREATE LOGIN jmb_monitor WITH PASSWORD = 'Choose a strong one 1!';"]="shown: T-SQL for SQL Server; the grammar of tsqlcheck lacks server permissions (GRANT VIEW SERVER STATE)"
  ["README.md:bash scripts/test.sh"]="shown: the whole suite"
  ["README.md:originnode        sampleno  rowno  timestamp         serverid   hostname  dbname"]="sample"
  ["docs/agent.md:jsvagent -console -hkey 'JSV\\610\\INST1'"]="shown: an instance INST1 of the reader's; the service section runs the pair"
  ["docs/agent.md:[Unit]"]="unit"
  ["docs/agent.md:jafq tables"]="demo"
  ["docs/agent.md:install -d -m 0700 -o <agent user> \"\$COLL_HOME/tmp/\$COLL_VERSION/\$COLL_SERVERID\""]="shown: a synopsis; the demo and the service section make it"
  ["docs/collector.md:jmbreg import instance.reg"]="shown: a synopsis; the service section imports an instance's file"
  ["docs/collector.md:[Unit]"]="unit"
  ["docs/development.md:bash scripts/deps.sh && bash scripts/build.sh"]="shown: the build itself"
  ["docs/development.md:bash scripts/test.sh"]="shown: the whole suite"
  ["docs/exits.md:KEY='HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\INST1\\Environment'"]="demo-exits"
  ["docs/exits.md:jsvfgrp [-S SERVER] [-U USER] [-P PASSWORD] [-D DB] [-O DSN]"]="shown: synopses; the exits' recorded tests run them"
  ["docs/exits.md:jmbreg set 'HKLM\\Software\\Microsoft\\MSSQLServer\\Setup' SQLPath REG_SZ /opt/mssql"]="run"
  ["docs/exits.md:jsvsrvc -S SERVER -V VERSION [-D DB] [-N NAMED]"]="shown: a synopsis; the exit's tests run it"
  ["docs/exits.md:jmbreg set 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER' ProcessName REG_SZ sqlservr"]="run"
  ["docs/exits.md:jsvos [-dbtype TYPE] OSV | PCT PATH | FSI PATH|NUL | TNS ALIAS | DFK WORDS... | CPU |"]="shown: a synopsis; the exit's tests run it"
  ["docs/installation.md:jstconfg '-ciJSV~/opt/ostrel/etc/JSVRZA_SQL1.ini~SQL1'"]="shown: needs an installation's instance file; the installer tool's tests run it"
  ["docs/installation.md:sv_xa -i SQL1:myhost:SV"]="run"
  ["docs/installation.md:cat >inst1.txt <<'END'"]="shown: needs an installation (OSTREL_HOME); the exchange program's tests run it"
  ["docs/installation.md:# comment lines and empty lines are passed over"]="shown: a file's text"
  ["docs/installation.md:export OSTREL_HOME=/opt/ostrel KEYFILE_DIR=/var/lib/jmb/keys"]="shown: the installation dialogs, on a terminal"
  ["docs/installation.md:click 1002"]="shown: a script file's text"
  ["docs/installation.md:jmbreg set 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER' ProcessName REG_SZ sqlservr"]="run"
  ["docs/installation.md:echo 1 > /var/lib/jmb/init.pid"]="run"
  ["docs/installation.md:build/bin/jsvcoll -console -hkey 'JSV\\610\\DBHOST1'"]="shown: needs the instance the dialogs made"
  ["docs/layout.md:platform/          our stand-ins for what Linux lacks: win/ jaf/ jut/ jlocal/ jcore/ jcf/"]="shown: the source tree"
  ["docs/operations.md:jmbreg set 'HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\INST1\\Environment' COLL_SERVERID REG_SZ SRV1"]="run"
  ["docs/operations.md:jmbkey create --dir /var/lib/jmb/keys"]="run"
  ["docs/operations.md:jmbipc list"]="run"
  ["docs/operations.md:DRIVER={<JSV_ODBC_DRIVER>};SERVER={<server>[,<COLL_PORT>]};Trusted_Connection={no};UID=<user>;PWD=<password>[;<JSV_ODBC_EXTRA>]"]="shown: the connection string's form"
  ["docs/operations.md:[SQL Server]"]="shown: a file's text"
  ["docs/operations.md:[sql1-checked]"]="shown: a file's text; TlsLink checks a certificate through such a section"
  ["docs/production.md:bash scripts/demo.sh start --server HOST[,PORT] --login NAME \\"]="shown: a synopsis; DemoScript runs it against recorded answers"
  ["docs/production.md:PREFIX=\${PREFIX:-/opt/jmb} STATE=\${STATE:-/var/lib/jmb} RUN=\${RUN:-/run/jmb}"]="service"
  ["docs/production.md:useradd --system --home-dir \"\$STATE\" --shell /usr/sbin/nologin \"\$RUN_AS\""]="service"
  ["docs/production.md:cmake --install build --prefix \"\$PREFIX\""]="service"
  ["docs/production.md:usermod -a -G mssql \"\$RUN_AS\""]="service"
  ["docs/production.md:runuser -u \"\$RUN_AS\" -- env JMB_REGISTRY_ROOT=\"\$STATE\" \"\$PREFIX/bin/jmbreg\" set \\"]="service"
  ["docs/production.md:echo 1 | runuser -u \"\$RUN_AS\" -- tee \"\$STATE/init.pid\" > /dev/null"]="service"
  ["docs/production.md:if [ -t 0 ] && read -r -s -n 1 -t 1; then"]="service"
  ["docs/production.md:TAKEN=\$(runuser -u \"\$RUN_AS\" -- env JMB_REGISTRY_ROOT=\"\$STATE\" \"\$PREFIX/bin/jmbreg\" list \\"]="service"
  ["docs/production.md:cp \"\$PREFIX/lib/systemd/system/jsvcoll@.service\" \"\$PREFIX/lib/systemd/system/jsvagent@.service\" \\"]="service"
  ["docs/production.md:install -d -m 0755 -o \"\$RUN_AS\" \"\$RUN\" && cd \"\$STATE\""]="service"
  ["docs/production.md:JMB_RUN_DIR=\"\$RUN\" COLL_SERVERID=\"\$INSTANCE\" \"\$PREFIX/bin/jafq\" sample JSVDBD --format table"]="service"
  ["docs/production.md:stop_program() {"]="service"
  ["docs/production.md:NUMBER=\$(runuser -u \"\$RUN_AS\" -- env JMB_REGISTRY_ROOT=\"\$STATE\" \"\$PREFIX/bin/jmbreg\" get \\"]="service"
  ["docs/production.md:runuser -u \"\$RUN_AS\" -- env JMB_REGISTRY_ROOT=\"\$STATE\" \"\$PREFIX/bin/jmbreg\" list \\"]="service"
  ["docs/production.md:KEY=\"HKLM\\\\SOFTWARE\\\\Ostrel\\\\JSV\\\\610\\\\\$INSTANCE\\\\Environment\""]="service"
  ["docs/sql-requests.md:jsvsqlctl [-dLEVELS] [--lib FILE] [--out FILE] [--log FILE] [--repeat N] [--pause S] \\"]="shown: needs a SQL Server; the request library's recorded tests run these requests"
  ["docs/sql-requests.md:JSV_PERF_SOURCE=file:perf.txt jsvsqlctl 22"]="shown: needs a counter fixture; the counter tests run it"
  ["docs/sql-requests.md:COLL_TBLD_DAILY_FREQUENCY=1 COLL_TBLD_CTIME_HRS=2 jsvsqlctl 99"]="shown: needs a SQL Server; the table-detail tests run it"
  ["docs/sql-requests.md:jsvsqlctl 8"]="shown: needs a SQL Server; the recorded tests run these requests"
  ["docs/sql-requests.md:printf '!X I 7\\n!S S select name from sys.databases\\n!Z\\n' | jsvsqlctl I"]="shown: needs a SQL Server; the input-mode tests run it"
  ["docs/sql-requests.md:ntregcmd -cintmptlfl default -dbspaceusage master tempdb"]="shown: needs SQL Server's counters; the counter tests run them"
)

# The entries by the first 100 characters of their first lines, as the index has them.
declare -A entry=()
for key in "${!kind[@]}"; do
  first=${key#*:}
  entry["${key%%:*}:${first:0:100}"]=${kind[$key]}
done

# The blocks: indented by four blanks or more after an empty line (a list item's by six), or
# fenced. Each goes to a file; the index has page, file and first line.
blocks=$SCRATCH/blocks
mkdir -p "$blocks"
index=$blocks/index
: > "$index"
n=0
for page in README.md $(cd "$top" && echo docs/*.md); do
  awk -v page="$page" -v dir="$blocks" -v start="$n" '
    function flush() {
      if (count > 0) {
        n++; file = sprintf("%s/%03d", dir, n)
        for (i = 1; i <= count; i++) print substr(body[i], cut + 1) > file
        close(file)
        first = substr(body[1], cut + 1); sub(/[ \t]+#.*$/, "", first); sub(/[ \t]+$/, "", first)
        first = substr(first, 1, 100); sub(/[ \t]+$/, "", first)
        printf "%s\t%s\t%s\n", page, file, first >> (dir "/index")
      }
      count = 0
    }
    BEGIN { n = start; count = 0 }
    /^[ \t]*```/ {
      if (fenced) { fenced = 0; flush(); next }
      pending = 0; flush(); fenced = 1; cut = match($0, /[^ ]/) - 1; next
    }
    fenced { body[++count] = $0; next }
    /^    / && (count > 0 || previous_empty) {
      if (count == 0) cut = match($0, /[^ ]/) - 1
      for (; pending > 0; pending--) body[++count] = ""
      body[++count] = $0; previous_empty = 0; next
    }
    /^$/ { previous_empty = 1; if (count > 0) pending++; next }
    { pending = 0; flush(); previous_empty = 0 }
    END { pending = 0; flush(); print n > (dir "/count") }
  ' "$top/$page"
  n=$(cat "$blocks/count")
done

# Every block has an entry, every entry a block.
declare -A seen=()
while IFS=$'\t' read -r page file first; do
  key="$page:$first"
  seen[$key]=1
  [ -n "${entry[$key]+set}" ] || say "no entry for the block of $page beginning: $first"
done < "$index"
for key in "${!entry[@]}"; do
  [ -n "${seen[$key]+set}" ] || say "an entry whose block is gone: $key"
done

# The key reaches awk through the environment: -v would take its backslashes for escapes.
file_of() { key=$1 awk -F'\t' '$1 ":" $3 == ENVIRON["key"] { print $2; exit }' "$index"; }

# The scratch environment of the blocks that are run.
work=$SCRATCH/work
mkdir -p "$work" "$SCRATCH/var/lib/jmb"
export PATH="$JMB_BIN_DIR:$PATH"
# The pages' state directory is this scratch's.
as_run() { sed -e "s|/var/lib/jmb|$SCRATCH/var/lib/jmb|g" "$1"; }

while IFS=$'\t' read -r page file first; do
  key="$page:$first"
  case ${entry[$key]:-} in
    run)
      as_run "$file" > "$file.sh"
      # A password read from standard input is this one.
      out=$(cd "$work" && bash -eo pipefail "$file.sh" 2>&1 <<< "secret") || say "$key: $out"
      ;;
    unit)
      name=$(awk -F= '/^ExecStart=/ { n = $2; gsub(/"/, "", n); sub(/ .*/, "", n); sub(/.*\//, "", n); print n "@.service" }' "$file")
      expected=$(sed "s|@PREFIX@|/opt/jmb|g" "$top/ctl/service/$name.in" | grep -v '^#')
      [ "$(cat "$file")" = "$expected" ] || say "$key: not the unit $name as installed in /opt/jmb:
$(diff <(echo "$expected") "$file")"
      ;;
  esac
done < "$index"

# The demo: the README's block (its stop kept for the end), the pages' blocks that ask it, the
# sample the README shows (its columns), and the stop.
export BUILD_DIR=$build JSV_DEMO_DIR=$SCRATCH/demo
demo_script=$SCRATCH/demo.sh
{
  echo 'set -eo pipefail'
  sed -e "s|build/demo/|$JSV_DEMO_DIR/|g" -e "s|build/bin/|$JMB_BIN_DIR/|g" \
    "$(file_of "README.md:bash scripts/demo.sh")" | grep -v 'demo.sh stop'
  echo 'echo "--- the pages'"'"' blocks"'
  while IFS= read -r line; do
    case $line in
      *"until Ctrl-C"*) printf 'timeout -s INT 5 %s || [ $? = 124 ]\n' "${line%%#*}" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done < "$(file_of "docs/agent.md:jafq tables")"
  # The exits run by hand on the demo's instance, its settings store, key file and driver.
  echo 'echo "--- the exits"'
  printf 'export JMB_REGISTRY_ROOT=%q ODBCSYSINI=%q FREETDSCONF=%q\n' "$JSV_DEMO_DIR/registry" \
    "$JSV_DEMO_DIR/odbc" "$JSV_DEMO_DIR/odbc/freetds.conf"
  sed -e "s|INST1|'\"\$COLL_SERVERID\"'|" -e "s|/var/lib/jmb/keys|$JSV_DEMO_DIR/keys|" \
    "$(file_of "docs/exits.md:KEY='HKLM\\SOFTWARE\\Ostrel\\JSV\\610\\INST1\\Environment'")"
  echo 'echo "--- the sample"'
  echo 'jafq sample JSVDBD --format table'
} > "$demo_script"
out=$(cd "$top" && bash "$demo_script" 2>&1)
status=$?
(cd "$top" && bash scripts/demo.sh stop > /dev/null 2>&1)
if [ "$status" != 0 ]; then
  say "the demo's blocks: $out"
else
  case $out in *master*) ;; *) say "the demo's blocks gave no databases: $out" ;; esac
  # The exits by hand: jsvserv's row, and the text of session 52 from jsvtxt.
  exits=${out##*--- the exits}
  exits=${exits%%--- the sample*}
  printf '%s\n' "$exits" | grep -q '^->' && printf '%s\n' "$exits" | grep -qi select ||
    say "the exits run by hand on the demo's instance: $exits"
  # The README's sample has the columns the command prints.
  shown=$(head -n 1 "$(file_of "README.md:originnode        sampleno  rowno  timestamp         serverid   hostname  dbname")")
  printed=$(printf '%s\n' "${out##*--- the sample}" | sed -n 2p)
  [ "$(echo $shown)" = "$(echo $printed)" ] || say "the README's sample shows other columns:
$shown
$printed"
fi
exit $failed
