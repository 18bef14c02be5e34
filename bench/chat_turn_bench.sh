#!/usr/bin/env bash
# Chat turn speed: runs chat_turn_bench on a throwaway database cluster (built first when needed),
# once over TCP and once over the cluster's Unix socket.
#   bench/chat_turn_bench.sh [chat_turn_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" --tcp-and-socket chat_turn_bench "$@"
