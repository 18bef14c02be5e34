#!/usr/bin/env bash
# Code-pack tool rounds: runs code_pack_rounds_bench on a throwaway database cluster (built first
# when needed), once over TCP and once over the cluster's Unix socket.
#   bench/code_pack_rounds_bench.sh [code_pack_rounds_bench arguments]    IRVO_BUILD_DIR names another build folder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

trap testdb_stop EXIT
testdb_start
echo "== database over TCP with a password"
"$build_dir/code_pack_rounds_bench" "$@"
echo
echo "== database over its Unix socket without a password (connections nearly free of client work)"
IRVO_DB_HOST=$TESTDB_DIR/sockets "$build_dir/code_pack_rounds_bench" "$@"
