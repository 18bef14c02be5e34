#!/usr/bin/env bash
# A chat turn with one attachment: the server's peak memory with a 70 MiB attachment and the first
# byte with 1 MiB and 8 MiB ones; runs attachment_turn_bench on a throwaway database cluster (built
# first when needed).
#   bench/attachment_turn_bench.sh [--mib M] [--peaks P] [--turns N]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" attachment_turn_bench "$@"
