#!/usr/bin/env bash
# A private PostgreSQL cluster on a loopback port, for tests of the ODBC layer.
#
#   pg-fixture.sh start STATE_DIR   initialises and starts a cluster; writes STATE_DIR/env
#                                   (PGHOST PGPORT PGUSER PGPASSWORD PGDATA_DIR) and prints the port
#   pg-fixture.sh stop STATE_DIR    stops the cluster and removes its files
#
# The server runs as the `postgres` system user when started by root (initdb refuses root),
# with its data in a private directory of its own under JMB_PG_TMP (default /tmp); every wait
# is bounded. JMB_PG_BINDIR names the server's programs in place of the newest installed ones
# (a seam for the fixture's own test).
set -euo pipefail

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }

bindir=${JMB_PG_BINDIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}
[ -x "$bindir/pg_ctl" ] || { echo "pg-fixture: no PostgreSQL server binaries" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  mkdir -p "$state"
  # A cluster left behind by a run that never reached its stop goes first.
  if [ -f "$state/env" ]; then stop; fi
  local data
  # Not under TMPDIR: a private temporary directory there may be closed to the server's user.
  # Private from the start: the superuser's password lies in it while initdb runs.
  data=$(mktemp -d "${JMB_PG_TMP:-/tmp}/jmbpg.XXXXXX")
  chmod 0700 "$data"
  local password
  password="Fx$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077 && printf '%s\n' "$password" > "$data/pwfile")
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$data"; fi
  as_server "$bindir/initdb" -D "$data/db" -U postgres --auth=scram-sha-256 \
    --pwfile="$data/pwfile" -E UTF8 --locale=C.UTF-8 >"$data/initdb.log" 2>&1 || {
    cat "$data/initdb.log" >&2; rm -rf "$data"; exit 1; }
  rm -f "$data/pwfile"
  local port tries=0
  while :; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 30000 ))
    tries=$((tries + 1))
    if ! port_in_use "$port"; then
      if as_server "$bindir/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 30 \
          -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$data" \
          start >/dev/null 2>&1; then
        break
      fi
    fi
    if [ "$tries" -ge 10 ]; then
      echo "pg-fixture: could not start a server" >&2
      cat "$data/server.log" >&2 2>/dev/null || true
      rm -rf "$data"
      exit 1
    fi
  done
  {
    echo "PGHOST=127.0.0.1"
    echo "PGPORT=$port"
    echo "PGUSER=postgres"
    echo "PGPASSWORD=$password"
    echo "PGDATA_DIR=$data"
  } > "$state/env"
  chmod 0600 "$state/env"
  echo "$port"
}

stop() {
  [ -f "$state/env" ] || exit 0
  local data
  data=$(sed -n 's/^PGDATA_DIR=//p' "$state/env")
  if [ -n "$data" ] && [ -d "$data/db" ]; then
    as_server "$bindir/pg_ctl" -D "$data/db" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  case "$(basename "$data")" in
    jmbpg.*) rm -rf "$data" ;;
  esac
  rm -f "$state/env"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
