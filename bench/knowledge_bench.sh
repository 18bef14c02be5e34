#!/usr/bin/env bash
# Project knowledge speed: runs knowledge_bench on a throwaway database cluster.
#   bench/knowledge_bench.sh [knowledge_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" knowledge_bench "$@"
