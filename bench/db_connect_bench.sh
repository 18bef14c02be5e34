#!/usr/bin/env bash
# Builds, makes a throwaway cluster set up as the run command sets up its embedded database, and
# measures a bare connect beside GET /api/conversations served by embrix (bench/db_connect_bench.cpp),
# then pgbench's own connect figures for reference and the server's CPU per connection for each kind
# of work a request's connection does. Not run by the tests.
#   bash bench/db_connect_bench.sh [--seconds 4] [--starts 5]
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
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
pgbench() { "$bindir/pgbench" -n -p "$port" -U irvo "$@" irvo_general 2>/dev/null; }
printf 'SELECT 1;\n' >"$work/select1.sql"
echo
echo "pgbench -C (connect, SELECT 1, close), 1 client, 3 s:"
for road in socket tcp; do
  if [ "$road" = socket ]; then host=$work/sockets; mode=disable; else host=127.0.0.1; mode=prefer; fi
  printf '  %-7s ' "$road:"
  PGPASSWORD=$password PGSSLMODE=$mode pgbench -C -f "$work/select1.sql" -c 1 -T 3 -h "$host" |
    sed -n 's/^latency average = \(.*\)/latency \1,/p; s/^average connection time = \(.*\)/connect \1/p' | tr '\n' ' '
  echo
done

# Where the server's CPU goes, per connection, without embrix: pgbench -C making 2,000 connections
# that each run one kind of work, with the session options embrix sends; the server's CPU is its
# main process's count of its ended sessions. The BEGIN that travels with the check is left out
# (pgbench does not let a connection end inside a transaction; it costs nothing measurable).
postmaster=$(head -n 1 "$work/data/postmaster.pid")
server_cpu_ticks() { awk '{ print $16 + $17 }' "/proc/$postmaster/stat"; }
user_id=$(irvo_pg_sql "$work/sockets" "$port" irvo_general "\\pset tuples_only on
SELECT user_id FROM local_settings ORDER BY id LIMIT 1;" | tr -d ' \n')
lookup='SELECT user_id FROM local_settings ORDER BY id LIMIT 1;'
list="SELECT id, title, created_at FROM conversations WHERE user_id = ${user_id:-1} AND project_id IS NULL ORDER BY id DESC;"
check="SELECT to_regtype('vector') IS NOT NULL;"
printf '%s\n' "$check" >"$work/check.sql"
printf '%s\n' "$lookup" >"$work/lookup.sql"
printf '%s\n' "$list" >"$work/list.sql"
printf '%s\n%s\n' "$check" "$lookup" >"$work/check_lookup.sql"
printf '%s\n%s\n' "$check" "$list" >"$work/check_list.sql"
cpu_per_connection() {
  local before after
  before=$(server_cpu_ticks)
  # A failed run would count as a cheap one: stop instead.
  PGOPTIONS='-c DateStyle=ISO -c jit=off' pgbench -C -h "$work/sockets" -c 4 -j 4 -t 500 "$@" >/dev/null ||
    { echo "pgbench failed: $*" >&2; return 1; }
  sleep 0.3
  after=$(server_cpu_ticks)
  awk -v a="$before" -v b="$after" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (b - a) / hz * 1000 / 2000 }'
}
echo
echo "Server CPU per connection (ms), pgbench -C, 2,000 connections each, in 3 turns (median):"
declare -A kinds=(
  [1-bare]="connect, SELECT 1, close|-f $work/select1.sql"
  [2-check]="connect, the vector check, close|-f $work/check.sql"
  [3-statements]="connect, the request's statement (look-up or list, half each), close|-f $work/lookup.sql -f $work/list.sql"
  [4-request]="connect, the check, then the statement, close (the request's connections)|-f $work/check_lookup.sql -f $work/check_list.sql"
)
declare -A samples=()
for turn in 1 2 3; do
  for kind in $(printf '%s\n' "${!kinds[@]}" | sort); do
    # shellcheck disable=SC2086
    samples[$kind]+="$(cpu_per_connection ${kinds[$kind]#*|}) "
  done
done
median() { printf '%s\n' $1 | sort -g | sed -n 2p; }
bare=$(median "${samples[1-bare]}")
for kind in $(printf '%s\n' "${!kinds[@]}" | sort); do
  value=$(median "${samples[$kind]}")
  awk -v v="$value" -v b="$bare" -v what="${kinds[$kind]%%|*}" \
    'BEGIN { printf "  %6.3f  %.2fx  %s\n", v, v / b, what }'
done
exit "${status:-0}"
