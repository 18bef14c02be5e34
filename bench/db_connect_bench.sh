#!/usr/bin/env bash
# Builds, makes a throwaway cluster set up as the run command sets up its embedded database, and
# measures a bare connect beside GET /api/conversations served by embrix (bench/db_connect_bench.cpp),
# then pgbench's own connect figures for reference. Not run by the tests.
#   bash bench/db_connect_bench.sh [--seconds 4] [--starts 5]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/embedded-db.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh" >/dev/null
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

work=$(mktemp -d /tmp/irvo-db-bench.XXXXXX)
chmod 755 "$work"
cleanup() { irvo_pg_stop "$work/data"; rm -rf "$work"; }
trap cleanup EXIT

irvo_pg_initdb "$work/data" "$work/sockets"
port=$(irvo_free_port)
irvo_pg_start "$work/data" "$work/sockets" "$port" "$work/server.log" \
  -c max_connections=$EMBEDDED_DB_MAX_CONNECTIONS
password=$(irvo_random_secret)
irvo_pg_prepare_role "$work/sockets" "$port" irvo "$password"
irvo_pg_sql "$work/sockets" "$port" postgres "CREATE DATABASE irvo_general OWNER irvo" >/dev/null
irvo_say "bench cluster on 127.0.0.1:$port and in $work/sockets"

PGPASSWORD=$password "$build_dir/db_connect_bench" --embrix "$build_dir/embrix" --sockets "$work/sockets" --port "$port" \
  "$@" || status=$?

# pgbench's figures for the same two roads (averages only), beside ours.
bindir=$(irvo_pg_bindir)
printf 'SELECT 1;\n' >"$work/select1.sql"
echo
echo "pgbench -C (connect, SELECT 1, close), 1 client, 3 s:"
for road in socket tcp; do
  if [ "$road" = socket ]; then host=$work/sockets; mode=disable; else host=127.0.0.1; mode=prefer; fi
  printf '  %-7s ' "$road:"
  PGPASSWORD=$password PGSSLMODE=$mode "$bindir/pgbench" -n -C -f "$work/select1.sql" -c 1 -T 3 \
      -h "$host" -p "$port" -U irvo irvo_general 2>/dev/null |
    sed -n 's/^latency average = \(.*\)/latency \1,/p; s/^average connection time = \(.*\)/connect \1/p' | tr '\n' ' '
  echo
done
exit "${status:-0}"
