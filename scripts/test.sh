#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite against a throwaway database cluster.
# IRVO_BUILD_DIR names another build folder (default build/); arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}

# Listing the tests (ctest -N, --show-only) needs no set-up, build or database: the names are
# those of the last build. A test program that is not built yet (the run command builds none) has
# only a placeholder, "<program>_NOT_BUILT", in ctest's list: its names come with the test build.
for arg in "$@"; do
  case "$arg" in
    -N | --show-only | --show-only=*)
      listed=""
      if [ -f "$build_dir/CTestTestfile.cmake" ]; then
        listed=$(cd "$build_dir" && ctest -N 2>/dev/null) || listed=""
      fi
      if [ -n "$listed" ] && ! grep -q '_NOT_BUILT$' <<<"$listed"; then
        cd "$build_dir"
        exec ctest "$@"
      fi
      irvo_say "the test names come with the test build, and the test programs in $build_dir are not all built yet: build them with 'bash scripts/build.sh $build_dir' (every test program; about 8 minutes on 2 cores the first time), or run them all with 'bash scripts/test.sh', then list them again"
      exit 1 ;;
  esac
done

irvo_say "tests in $build_dir: checking the packages, building, starting a test database, then running ctest"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build_dir"

scratch=$(mktemp -d /tmp/irvo-tests.XXXXXX)
cleanup() { testdb_stop; rm -rf "$scratch"; }
trap cleanup EXIT
# Tests run this many more at a time than there are cores: many of them spend much of their time
# waiting (on a server's time limits, child programs, the database), and on two busy cores six at a
# time end the suite clearly sooner than two, with no test failing for it.
test_jobs_over_cores=4
# Each test program takes up to this many database connections at once (the back end's database
# operations at once): the test database takes that many for each, and some to spare (never fewer
# than TESTDB_MAX_CONNECTIONS in all).
test_program_connections=64
test_spare_connections=88
# One test's longest run; ctest ends it then.
test_timeout_s=900
jobs=$(( $(nproc) + test_jobs_over_cores ))
connections=$(( jobs * test_program_connections + test_spare_connections ))
testdb_start -c max_connections=$(( connections > TESTDB_MAX_CONNECTIONS ? connections : TESTDB_MAX_CONNECTIONS ))

mkdir -p "$scratch/home" "$scratch/tmp"
export HOME=$scratch/home TMPDIR=$scratch/tmp
unset IRVO_LOCAL_PACK IRVO_PORT IRVO_CLOUD_BASE_URL IRVO_GENERATED_DIR IRVO_TEMPLATES_DIR IRVO_DB_NAME
irvo_say "running the tests"
cd "$build_dir"
ctest --output-on-failure --timeout "$test_timeout_s" -j "$jobs" "$@"
