#!/usr/bin/env bash
# Uploads that reach one project at the same moment, through the running embrix: runs
# project_upload_burst_bench on a throwaway database cluster.
#   bench/project_upload_burst_bench.sh [project_upload_burst_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" project_upload_burst_bench "$@"
