#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 server on loopback for the database tests, or stops it.
#   scripts/start-postgres.sh          start (or reuse a running one); prints the env file's path
#   scripts/start-postgres.sh stop     stop it and remove its data
# The env file holds LINESCOPE_PG_HOST, LINESCOPE_PG_PORT and LINESCOPE_PG_USER; the tests read
# these variables, or this file at its default place when they are not set.
set -euo pipefail

dir=${LINESCOPE_PG_DIR:-${TMPDIR:-/tmp}/linescope-postgres}
data="$dir/data"
envfile="$dir/env"

bin=""
for candidate in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
  if [ -x "$candidate/pg_ctl" ]; then bin=$candidate; break; fi
done
if [ -z "$bin" ]; then
  echo "start-postgres: no PostgreSQL server binaries found" >&2
  exit 1
fi

# The server refuses to run as root: run it as the postgres user then.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u postgres --)
fi
run() { "${as_owner[@]}" "$@"; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

running() { [ -f "$data/PG_VERSION" ] && run "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; }

if [ "${1:-}" = "stop" ]; then
  if running; then
    run "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
  fi
  rm -rf "$dir"
  exit 0
fi

mkdir -p "$dir"
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi

if running && [ -f "$dir/port" ]; then
  port=$(cat "$dir/port")
else
  if [ ! -f "$data/PG_VERSION" ]; then
    rm -rf "$data"
    run "$bin/initdb" -D "$data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
  fi
  port=""
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! port_in_use "$candidate"; then port=$candidate; break; fi
  done
  if [ -z "$port" ]; then
    echo "start-postgres: no free loopback port found" >&2
    exit 1
  fi
  # Durability is pointless for a throwaway server and would only slow the tests down.
  run "$bin/pg_ctl" -w -D "$data" -l "$dir/server.log" start \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    >/dev/null || {
    cat "$dir/server.log" >&2
    exit 1
  }
  echo "$port" | run tee "$dir/port" >/dev/null
fi

cat >"$envfile.new" <<ENV
LINESCOPE_PG_HOST=127.0.0.1
LINESCOPE_PG_PORT=$port
LINESCOPE_PG_USER=postgres
ENV
mv "$envfile.new" "$envfile"
chmod a+r "$envfile"
echo "$envfile"
