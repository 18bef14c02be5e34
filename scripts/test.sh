#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite against a throwaway database cluster.
# IRVO_BUILD_DIR names another build folder (default build/); arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}

# Listing the tests (ctest -N, --show-only) needs no set-up, build or database once the test
# programs are built: the names are those of the last build.
for arg in "$@"; do
  case "$arg" in
    -N | --show-only | --show-only=*)
      if [ -f "$build_dir/CTestTestfile.cmake" ] && compgen -G "$build_dir/test_*" >/dev/null; then
        cd "$build_dir"
        exec ctest "$@"
      fi ;;
  esac
done

irvo_say "tests in $build_dir: checking the packages, building, starting a test database, then running ctest"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build_dir"

scratch=$(mktemp -d /tmp/irvo-tests.XXXXXX)
cleanup() { testdb_stop; rm -rf "$scratch"; }
trap cleanup EXIT
testdb_start

mkdir -p "$scratch/home" "$scratch/tmp"
export HOME=$scratch/home TMPDIR=$scratch/tmp
unset IRVO_LOCAL_PACK IRVO_PORT IRVO_CLOUD_BASE_URL IRVO_GENERATED_DIR IRVO_TEMPLATES_DIR IRVO_DB_NAME
irvo_say "running the tests"
cd "$build_dir"
ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@"
