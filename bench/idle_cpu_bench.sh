#!/usr/bin/env bash
# The running server's CPU over idle seconds, without a relay in the cloud and with a relay
# connected: runs idle_cpu_bench on a throwaway database cluster (built first when needed).
#   bench/idle_cpu_bench.sh [--seconds 60] [--settle 15] [--only 1|2] [--embrix <program>]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" idle_cpu_bench "$@"
