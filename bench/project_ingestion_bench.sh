#!/usr/bin/env bash
# Project uploads and their background ingestion through the running embrix: runs
# project_ingestion_bench on a throwaway database cluster.
#   bench/project_ingestion_bench.sh [project_ingestion_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" project_ingestion_bench "$@"
