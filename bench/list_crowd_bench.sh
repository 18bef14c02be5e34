#!/usr/bin/env bash
# The server's memory and an ordinary request's latency beside crowds of message-list clients (256
# and 1,000 readers at 1 kB/s, 512 never-readers of a 16 MiB list) against the same with no crowd:
# runs list_crowd_bench on a throwaway database cluster (built first when needed).
#   bench/list_crowd_bench.sh [--small 256] [--large 1000] [--never 512] [--seconds 8]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" list_crowd_bench "$@"
