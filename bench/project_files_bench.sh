#!/usr/bin/env bash
# Project files speed: runs project_files_bench on a throwaway database cluster (for the semantic
# context part).
#   bench/project_files_bench.sh [project_files_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" project_files_bench "$@"
