#!/usr/bin/env bash
# Code-workspace speed: runs workspaces_bench on a throwaway database cluster (the test cluster).
#   bench/workspaces_bench.sh [workspaces_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" workspaces_bench "$@"
