#!/usr/bin/env bash
# Project knowledge speed: starts a throwaway database cluster and runs knowledge_bench on it.
#   bench/knowledge_bench.sh [knowledge_bench arguments]    IRVO_BUILD_DIR names another build folder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null
bash "$root/scripts/install-vector.sh" "$build_dir"

trap testdb_stop EXIT
testdb_start
"$build_dir/knowledge_bench" "$@"
