#!/usr/bin/env bash
# Code-pack tool rounds: runs code_pack_rounds_bench on a throwaway database cluster (built first
# when needed), once over TCP and once over the cluster's Unix socket.
#   bench/code_pack_rounds_bench.sh [code_pack_rounds_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" --tcp-and-socket code_pack_rounds_bench "$@"
