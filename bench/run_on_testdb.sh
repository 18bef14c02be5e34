#!/usr/bin/env bash
# Builds, starts a throwaway database cluster (the test cluster) and runs one benchmark on it.
#   bench/run_on_testdb.sh <benchmark program> [its arguments]    IRVO_BUILD_DIR names another build folder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

program=$1
shift
build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

trap testdb_stop EXIT
testdb_start
"$build_dir/$program" "$@"
