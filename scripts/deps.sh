#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent and quiet; run as root on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git ca-certificates locales procps psmisc file tzdata
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3
  libssl-dev libsimdjson-dev
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc tdsodbc
  postgresql postgresql-contrib
  clang libclang-rt-14-dev time
  libncurses-dev tmux
  nodejs npm
)
missing=()
for p in "${packages[@]}"; do
  # A nodejs package from elsewhere brings its own npm and conflicts with Debian's.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The ODBC driver name instances use by default, for FreeTDS.
bash "$(dirname "$0")/register_driver.sh"
