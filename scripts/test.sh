#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite against a throwaway database cluster.
# IRVO_BUILD_DIR names another build folder (default build/); arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build_dir"

scratch=$(mktemp -d /tmp/irvo-tests.XXXXXX)
cleanup() { testdb_stop; rm -rf "$scratch"; }
trap cleanup EXIT
testdb_start

mkdir -p "$scratch/home" "$scratch/tmp"
export HOME=$scratch/home TMPDIR=$scratch/tmp
unset IRVO_LOCAL_PACK IRVO_PORT IRVO_CLOUD_BASE_URL IRVO_GENERATED_DIR IRVO_TEMPLATES_DIR IRVO_DB_NAME
cd "$build_dir"
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
