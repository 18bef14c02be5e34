#!/usr/bin/env bash
# Runs the chat turn benchmark against a throwaway database cluster (built first when needed),
# once over TCP and once over the cluster's Unix socket.
# IRVO_BUILD_DIR names another build folder (default build/); arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build_dir"

trap testdb_stop EXIT
testdb_start
echo "== database over TCP with a password (as the run command connects today)"
"$build_dir/chat_turn_bench" "$@"
echo
echo "== database over its Unix socket without a password (connections nearly free of client work)"
IRVO_DB_HOST=$TESTDB_DIR/sockets "$build_dir/chat_turn_bench" "$@"
