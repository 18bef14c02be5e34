#!/usr/bin/env bash
# A chat turn's first byte with a 2 MiB and a 32 MiB own message beside an ordinary turn's: runs
# huge_message_turn_bench on a throwaway database cluster (built first when needed).
#   bench/huge_message_turn_bench.sh [--turns N] [--mib M]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" huge_message_turn_bench "$@"
