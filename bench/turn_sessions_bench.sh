#!/usr/bin/env bash
# Database sessions per chat turn: runs turn_sessions_bench on a throwaway database cluster (built
# first when needed). Other builds' programs go beside this one's with --embrix <label>=<program>.
#   bench/turn_sessions_bench.sh [turn_sessions_bench arguments]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" turn_sessions_bench "$@"
