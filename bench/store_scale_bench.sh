#!/usr/bin/env bash
# Store scale: runs store_scale_bench on a throwaway database cluster (built first when needed)
# whose buffer pool is the one the embedded database has on this machine.
#   bench/store_scale_bench.sh [store_scale_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" --embedded-pool store_scale_bench "$@"
