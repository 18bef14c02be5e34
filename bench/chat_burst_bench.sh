#!/usr/bin/env bash
# A burst of concurrent chat turns: runs chat_burst_bench on a throwaway database cluster (built
# first when needed).
#   bench/chat_burst_bench.sh [--clients N] [--delay-ms D]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" chat_burst_bench "$@"
