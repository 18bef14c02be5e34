#!/usr/bin/env bash
# Project files speed: starts a throwaway database cluster (for the semantic context part) and runs
# project_files_bench on it.
#   bench/project_files_bench.sh [project_files_bench arguments]    IRVO_BUILD_DIR names another build folder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null

trap testdb_stop EXIT
testdb_start
"$build_dir/project_files_bench" "$@"
