#!/usr/bin/env bash
# Code-workspace speed: starts a throwaway database cluster (the test cluster) and runs
# workspaces_bench on it.
#   bench/workspaces_bench.sh [workspaces_bench arguments]    IRVO_BUILD_DIR names another build folder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

trap testdb_stop EXIT
testdb_start
"$build_dir/workspaces_bench" "$@"
