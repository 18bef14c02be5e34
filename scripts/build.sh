#!/usr/bin/env bash
# Configures and builds everything into the build folder ($1, default build/), then makes sure the
# database server has the `vector` type.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=${1:-$IRVO_ROOT/build}
mkdir -p "$build_dir"
# One build at a time in a folder: two runs writing the same archives would break each other.
exec 9>"$build_dir/.build-lock"
flock 9
# A compiler cache, when the machine has one, makes rebuilds in several checkouts cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$IRVO_ROOT CCACHE_NOHASHDIR=1
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$IRVO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
if ! ninja -C "$build_dir" >"$build_dir/ninja.log" 2>&1; then
  grep -vE '^\[[0-9]+/[0-9]+\] ' "$build_dir/ninja.log" >&2 || true
  irvo_say "build failed"
  exit 1
fi
irvo_say "built in $build_dir"
bash "$IRVO_ROOT/scripts/install-vector.sh" "$build_dir"
bash "$IRVO_ROOT/scripts/tokenizer-data.sh" "$build_dir"
