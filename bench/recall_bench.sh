#!/usr/bin/env bash
# Recall speed: installs this checkout's `vector` extension, starts a throwaway database cluster
# (the test cluster; its query settings are the embedded database's) and runs recall_bench on it.
#   bench/recall_bench.sh [recall_bench arguments]    IRVO_BUILD_DIR names another build folder
# The extension is installed machine-wide, so another checkout's build may replace it while the
# table fills; when the nearest rows then disagree (exit 2) it is installed again and the
# measurement repeated on the rows already stored.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/testdb.sh"

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" "$build_dir" >/dev/null
bash "$root/scripts/install-vector.sh" "$build_dir"

trap testdb_stop EXIT
testdb_start
status=0
"$build_dir/recall_bench" --keep "$@" || status=$?
if [ "$status" -eq 2 ]; then
  bash "$root/scripts/install-vector.sh" "$build_dir"
  status=0
  "$build_dir/recall_bench" --keep "$@" || status=$?
fi
exit "$status"
