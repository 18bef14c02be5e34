#!/usr/bin/env bash
# Builds, starts a throwaway database cluster (the test cluster) and runs one benchmark on it.
#   bench/run_on_testdb.sh [--tcp-and-socket] [--embedded-pool] <benchmark program> [its arguments]
# --tcp-and-socket runs it twice: over TCP with a password (as a user's own server is reached), then over
# the cluster's Unix socket without one. --embedded-pool gives the cluster the buffer pool the embedded
# database has on this machine (scripts/embedded-db.sh), in place of PostgreSQL's default.
# IRVO_BUILD_DIR names another build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

both_roads=false
server_options=()
while :; do
  case "${1:-}" in
    --tcp-and-socket) both_roads=true; shift ;;
    --embedded-pool) read -r -d '' -a server_options < <(irvo_pg_pool_options) || true; shift ;;
    *) break ;;
  esac
done
program=$1
shift
build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

trap testdb_stop EXIT
testdb_start "${server_options[@]}"
if ! $both_roads; then
  "$build_dir/$program" "$@"
  exit
fi
echo "== database over TCP with a password (as a user's own server is reached)"
IRVO_DB_HOST=127.0.0.1 IRVO_DB_PASSWORD=$TESTDB_PASSWORD "$build_dir/$program" "$@"
echo
echo "== database over its Unix socket without a password (as the run command connects)"
"$build_dir/$program" "$@"
