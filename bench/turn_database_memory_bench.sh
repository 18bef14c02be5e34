#!/usr/bin/env bash
# The database backends' peak memory per chat turn in a conversation holding a 20 MiB message,
# beside an ordinary conversation: runs turn_database_memory_bench on a throwaway database
# cluster (built first when needed).
#   bench/turn_database_memory_bench.sh [--turns N] [--huge-mib M] [--own-mib M]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" turn_database_memory_bench "$@"
