#!/usr/bin/env bash
# The full index of a copy of real source folders beside `rg -c .`: runs workspace_index_bench on a
# throwaway database cluster (the test cluster).
#   bench/workspace_index_bench.sh [--runs <n>] [<folder> ...]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" workspace_index_bench "$@"
